/*
 * Builds, compares, cuts and joins immutable shared texts. New storage starts with a count of 1,
 * owned by the text that receives it, and its bytes are not changed afterwards, which is why
 * copies can share it. An empty result is a null Rep, so code here must test the length before it
 * touches Rep->Chars.
 */
#include "util/util_str.h"

#include "sys/sys_mem.h"
#include "util/util_strbuf.h"

#include <cstring>
#include <new>

vtr_CUtilStr::RepType* vtr_CUtilStr::NewRep(const char* chars, int length) {
  if (length <= 0) return nullptr;
  // One block holds header, bytes and terminating zero: a text of 5 bytes takes the offset of
  // Chars plus 6.
  void* mem = vtr_SysAllocArray(offsetof(RepType, Chars) + std::size_t(length) + 1);
  RepType* rep = static_cast<RepType*>(mem);
  rep->RefCnt = 1;
  rep->Length = length;
  std::memcpy(rep->Chars, chars, std::size_t(length));
  rep->Chars[length] = '\0';
  return rep;
}

void vtr_CUtilStr::Free(RepType* rep) noexcept { vtr_SysFreeArray(rep); }

namespace {
int LengthOf(const char* chars) {
  if (chars == nullptr) return 0;
  std::size_t n = std::strlen(chars);
  if (n > std::size_t(INT32_MAX) - 64) throw std::bad_alloc();
  return int(n);
}
}  // namespace

vtr_CUtilStr::vtr_CUtilStr(const char* chars) : Rep(NewRep(chars, LengthOf(chars))) {}

vtr_CUtilStr::vtr_CUtilStr(const char* chars, int length) : Rep(NewRep(chars, length)) {}

vtr_CUtilStr::vtr_CUtilStr(vtr_CUtilCoStr text) : vtr_CUtilStr(text.GetChars()) {}

vtr_CUtilStr::vtr_CUtilStr(const vtr_CUtilStrBuf& buf) : Rep(NewRep(buf.GetChars(), buf.GetLength())) {}

vtr_CUtilStr& vtr_CUtilStr::operator=(const char* chars) {
  // The new storage is made before the old is released: chars may point into this text, and a
  // throw leaves it unchanged.
  RepType* rep = NewRep(chars, LengthOf(chars));
  Release(Rep);
  Rep = rep;
  return *this;
}

namespace {
int CompareBytes(const char* a, int lengthA, const char* b, int lengthB) noexcept {
  int common = lengthA < lengthB ? lengthA : lengthB;
  if (common > 0) {
    int r = std::memcmp(a, b, std::size_t(common));  // memcmp compares as unsigned char
    if (r != 0) return r;
  }
  // The common part is equal here, so length decides: "ab" against "abc" gives -1.
  return lengthA < lengthB ? -1 : (lengthA > lengthB ? 1 : 0);
}
}  // namespace

int vtr_CUtilStr::CompareSlow(const vtr_CUtilStr& other) const noexcept {
  return CompareBytes(GetCharsOrEmpty(), GetLength(), other.GetCharsOrEmpty(), other.GetLength());
}

int vtr_CUtilStr::Compare(vtr_CUtilCoStr other) const noexcept {
  const char* b = other.GetChars();
  return CompareBytes(GetCharsOrEmpty(), GetLength(), b, int(std::strlen(b)));
}

vtr_CUtilStr vtr_CUtilStr::GetSub(int start, int count) const {
  int length = GetLength();
  if (start < 0) start = 0;
  if (start > length) start = length;
  // Subtracting avoids the overflow that start + count could cause. With length 5, start 3 and
  // count 10, count becomes 2.
  if (count > length - start) count = length - start;
  if (count <= 0) return vtr_CUtilStr();
  // The whole text is returned as a shared copy, without an allocation.
  if (start == 0 && count == length) return *this;
  return vtr_CUtilStr(Rep->Chars + start, count);
}

vtr_CUtilStr vtr_CUtilStr::GetTail(int start) const { return GetSub(start, GetLength()); }

int vtr_CUtilStr::SearchCharRev(char c) const noexcept {
  // An empty text starts at -1, so its null Rep is never read.
  for (int i = GetLength() - 1; i >= 0; --i)
    if (Rep->Chars[i] == c) return i;
  return -1;
}

vtr_CUtilStr vtr_CUtilStr::operator+(const vtr_CUtilStr& other) const {
  if (IsEmpty()) return other;
  if (other.IsEmpty()) return *this;
  int a = GetLength(), b = other.GetLength();
  // Tested by subtraction because a + b itself could overflow int.
  if (a > INT32_MAX - 64 - b) throw std::bad_alloc();
  vtr_CUtilStr result;
  result.Rep = static_cast<RepType*>(vtr_SysAllocArray(offsetof(RepType, Chars) + std::size_t(a) + b + 1));
  result.Rep->RefCnt = 1;
  result.Rep->Length = a + b;
  std::memcpy(result.Rep->Chars, Rep->Chars, std::size_t(a));
  std::memcpy(result.Rep->Chars + a, other.Rep->Chars, std::size_t(b));
  result.Rep->Chars[a + b] = '\0';
  return result;
}

// c has no terminating zero after it, so the length must be passed.
vtr_CUtilStr vtr_CUtilStr::ByChar(char c) { return vtr_CUtilStr(&c, c != '\0' ? 1 : 0); }
