// Text types.
//
// vtr_CUtilStr is an immutable 8-bit text (UTF-8 by convention) in shared,
// reference-counted storage. Copies share the storage; the count is not
// atomic. The empty text holds no storage at all, and its GetChars gives
// null; a non-empty text is always followed by a terminating zero byte.
// Lengths count bytes. A text may hold zero bytes inside when it is built
// from a pointer and a length.
//
// vtr_CUtilCoStr is a view of zero-terminated 8-bit text, passed by value; a
// null pointer is the empty text. It never owns what it shows.
#ifndef VTR_UTIL_STR_H
#define VTR_UTIL_STR_H

#include "util/util_export.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

class vtr_CUtilStrBuf;

class VTR_UTIL_API vtr_CUtilCoStr {
 public:
  vtr_CUtilCoStr() noexcept : Chars(nullptr) {}
  vtr_CUtilCoStr(const char* chars) noexcept : Chars(chars) {}

  // The text, never null: the empty text gives "".
  const char* GetChars() const noexcept { return Chars != nullptr ? Chars : ""; }
  bool IsEmpty() const noexcept { return Chars == nullptr || Chars[0] == '\0'; }

 private:
  const char* Chars;
};

class VTR_UTIL_API vtr_CUtilStr {
 public:
  vtr_CUtilStr() noexcept : Rep(nullptr) {}
  // Copies the zero-terminated text; null gives the empty text.
  vtr_CUtilStr(const char* chars);
  // Copies length bytes; a length of 0 or less gives the empty text.
  vtr_CUtilStr(const char* chars, int length);
  explicit vtr_CUtilStr(vtr_CUtilCoStr text);
  // Copies the buffer's current contents.
  explicit vtr_CUtilStr(const vtr_CUtilStrBuf& buf);
  vtr_CUtilStr(const vtr_CUtilStr& other) noexcept : Rep(other.Rep) {
    if (Rep != nullptr) ++Rep->RefCnt;
  }
  vtr_CUtilStr(vtr_CUtilStr&& other) noexcept : Rep(other.Rep) { other.Rep = nullptr; }
  ~vtr_CUtilStr() { Release(Rep); }

  vtr_CUtilStr& operator=(const vtr_CUtilStr& other) noexcept {
    if (Rep == other.Rep) return *this;  // positions copy names that are shared already
    if (other.Rep != nullptr) ++other.Rep->RefCnt;
    RepType* old = Rep;
    Rep = other.Rep;
    Release(old);
    return *this;
  }
  vtr_CUtilStr& operator=(vtr_CUtilStr&& other) noexcept {
    if (this != &other) {
      RepType* old = Rep;
      Rep = other.Rep;
      other.Rep = nullptr;
      Release(old);
    }
    return *this;
  }
  vtr_CUtilStr& operator=(const char* chars);

  // The bytes followed by a zero byte, or null for the empty text.
  const char* GetChars() const noexcept { return Rep != nullptr ? Rep->Chars : nullptr; }
  // The bytes, never null ("" for the empty text).
  const char* GetCharsOrEmpty() const noexcept { return Rep != nullptr ? Rep->Chars : ""; }
  int GetLength() const noexcept { return Rep != nullptr ? Rep->Length : 0; }
  bool IsEmpty() const noexcept { return Rep == nullptr; }
  operator vtr_CUtilCoStr() const noexcept { return vtr_CUtilCoStr(GetChars()); }

  // Total order: bytes compared as unsigned values, a prefix before the
  // longer text. Returns <0, 0 or >0; 0 exactly for equal texts.
  int Compare(const vtr_CUtilStr& other) const noexcept {
    return Rep == other.Rep ? 0 : CompareSlow(other);  // shared storage: equal without a call
  }
  int CompareSlow(const vtr_CUtilStr& other) const noexcept;
  // The same against zero-terminated text (null is empty).
  int Compare(vtr_CUtilCoStr other) const noexcept;
  // The same against length bytes at chars (the hot form for lookups: no
  // length to measure per comparison).
  int Compare(const char* chars, int length) const noexcept {
    int own = GetLength();
    int common = own < length ? own : length;
    if (common > 0) {
      const unsigned char* a = reinterpret_cast<const unsigned char*>(Rep->Chars);
      const unsigned char* b = reinterpret_cast<const unsigned char*>(chars);
      // Most keys differ in their first byte; settle those without a call.
      if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
      if (common <= ShortCompareMax) {
        // Names and tokens are short, and those that share a first byte
        // often share a longer prefix ("OBJ_12", "OBJ_17"): eight bytes at a
        // time, then a byte loop, beat the call. Same order as memcmp: the
        // first differing byte, unsigned.
        int i = 1;
        for (; i + 8 <= common; i += 8) {
          uint64_t wa, wb;
          std::memcpy(&wa, a + i, 8);
          std::memcpy(&wb, b + i, 8);
          if (wa != wb) break;  // the byte loop below finds where
        }
        for (; i < common; ++i) {
          if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        }
      } else {
        int r = std::memcmp(a, b, std::size_t(common));
        if (r != 0) return r;
      }
    }
    return own < length ? -1 : (own > length ? 1 : 0);
  }
  bool operator==(const vtr_CUtilStr& other) const noexcept { return Compare(other) == 0; }
  bool operator!=(const vtr_CUtilStr& other) const noexcept { return Compare(other) != 0; }

  // count bytes from start; both are clamped to the text, so any arguments
  // give a (possibly empty) part of it.
  vtr_CUtilStr GetSub(int start, int count) const;
  // The bytes from start to the end (clamped like GetSub).
  vtr_CUtilStr GetTail(int start) const;
  // Index of the last byte equal to c, or -1.
  int SearchCharRev(char c) const noexcept;

  vtr_CUtilStr operator+(const vtr_CUtilStr& other) const;
  // The one-byte text c (c = 0 gives the empty text).
  static vtr_CUtilStr ByChar(char c);

 private:
  // The longest common part that Compare with a length settles in a byte loop.
  static constexpr int ShortCompareMax = 16;

  struct RepType {
    int RefCnt;
    int Length;
    char Chars[1];
  };
  static RepType* NewRep(const char* chars, int length);
  // The count is dropped inline; only the last release calls out.
  static void Release(RepType* rep) noexcept {
    if (rep != nullptr && --rep->RefCnt == 0) Free(rep);
  }
  static void Free(RepType* rep) noexcept;

  RepType* Rep;
};

#endif
