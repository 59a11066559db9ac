// A growable 8-bit text buffer. Its storage is always zero-terminated, so
// GetChars is a valid C string (never null). The first InlineCapacity bytes
// (the terminating zero included) live inside the object, so that a short
// text (a token, a name, a short value) needs no allocation at all; longer
// ones take storage from the system layer's array hooks, and growth doubles,
// so appending is amortised constant time. A buffer holds a pointer into
// itself: it is copied by its copy operations only, never moved bytewise.
#ifndef VTR_UTIL_STRBUF_H
#define VTR_UTIL_STRBUF_H

#include "util/util_export.h"
#include "util/util_shortcopy.h"

#include <cstdint>

class VTR_UTIL_API vtr_CUtilStrBuf {
 public:
  // Inline: the preprocessor makes one for every text it runs.
  vtr_CUtilStrBuf() noexcept : Chars(Inline), Length(0), Capacity(InlineCapacity) { Inline[0] = '\0'; }
  vtr_CUtilStrBuf(const vtr_CUtilStrBuf& other);
  vtr_CUtilStrBuf& operator=(const vtr_CUtilStrBuf& other);
  ~vtr_CUtilStrBuf() {
    if (Chars != Inline) FreeStorage();
  }

  // Empties the buffer; the storage is kept for reuse.
  void Clear() noexcept {
    Length = 0;
    Chars[0] = '\0';
  }
  void AppendChar(char c) {
    if (Length + 1 >= Capacity) Grow(Length + 1);
    Chars[Length++] = c;
    Chars[Length] = '\0';
  }
  // Appends count bytes (count <= 0 appends nothing). chars may point into
  // this buffer's own contents.
  void AppendChars(const char* chars, int count) {
    // Tokens and short values fit without growing: copied inline, without
    // the call. The short copy reads every byte before it writes one, so
    // the buffer's own bytes may be appended too.
    if (count > 0 && count <= ShortAppendMax && count < Capacity - Length) {
      vtr_UtilCopyShort(Chars + Length, chars, count);
      Length += count;
      Chars[Length] = '\0';
      return;
    }
    AppendCharsGeneral(chars, count);
  }
  void AppendChars(const char* chars);
  // Appends value in decimal. minDigits pads with leading zeros to at least
  // that many digits (0 or less: no padding). signMode: 0 writes '-' before
  // a negative value only, 1 writes '+' or '-' always, 2 writes the digits of
  // the magnitude with no sign at all.
  void AppendInt(int64_t value, int minDigits, int signMode);
  // Writes the decimal digits of magnitude so that they end just before
  // end (at most 20 of them) and returns where they begin: for a caller
  // that puts a number together in a block of its own.
  static char* DigitsBefore(char* end, uint64_t magnitude) noexcept;
  // Cuts the buffer back to length bytes; a length beyond the contents, or
  // below 0, is clamped.
  void DeleteRest(int length) noexcept;

  const char* GetChars() const noexcept { return Chars; }
  int GetLength() const noexcept { return Length; }
  bool IsEmpty() const noexcept { return Length == 0; }

  // Bytes a buffer holds without an allocation, the terminating zero
  // included: a token or a macro name fits, and the buffer stays a small
  // object on the stack of every nested preprocessing run.
  static constexpr int InlineCapacity = 64;

 private:
  // The longest append that AppendChars copies inline.
  static constexpr int ShortAppendMax = vtr_UtilCopyShortMax;

  void Grow(int needed);
  void FreeStorage() noexcept;  // the storage from the array hooks
  void AppendCharsGeneral(const char* chars, int count);

  char* Chars;   // Inline, or a block from the array hooks
  int Length;
  int Capacity;  // bytes at Chars, the terminating zero included
  char Inline[InlineCapacity];
};

#endif
