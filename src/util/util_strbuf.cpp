#include "util/util_strbuf.h"

#include "sys/sys_mem.h"

#include <cstdint>
#include <cstring>
#include <new>

vtr_CUtilStrBuf::vtr_CUtilStrBuf(const vtr_CUtilStrBuf& other) : vtr_CUtilStrBuf() {
  AppendChars(other.Chars, other.Length);
}

vtr_CUtilStrBuf& vtr_CUtilStrBuf::operator=(const vtr_CUtilStrBuf& other) {
  if (this != &other) {
    Clear();
    AppendChars(other.Chars, other.Length);
  }
  return *this;
}

void vtr_CUtilStrBuf::FreeStorage() noexcept { vtr_SysFreeArray(Chars); }

void vtr_CUtilStrBuf::Grow(int needed) {
  // needed excludes the terminating zero; keep the total within int.
  if (needed > INT32_MAX - 64) throw std::bad_alloc();
  int capacity = Capacity;
  while (capacity <= needed) capacity = capacity > (INT32_MAX - 64) / 2 ? INT32_MAX - 64 : capacity * 2;
  char* chars = static_cast<char*>(vtr_SysAllocArray(std::size_t(capacity)));
  std::memcpy(chars, Chars, std::size_t(Length) + 1);
  if (Chars != Inline) vtr_SysFreeArray(Chars);
  Chars = chars;
  Capacity = capacity;
}

void vtr_CUtilStrBuf::AppendCharsGeneral(const char* chars, int count) {
  if (count <= 0) return;
  if (count > INT32_MAX - 64 - Length) throw std::bad_alloc();
  if (Length + count >= Capacity) {
    // chars may be this buffer's own bytes, which Grow releases: carry the
    // offset over to the new storage. Compared as integers, since ordering
    // pointers into different blocks is not defined.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(Chars);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(chars);
    const bool inside = at >= begin && at < begin + std::uintptr_t(Capacity);
    const std::uintptr_t offset = at - begin;
    Grow(Length + count);
    if (inside) chars = Chars + offset;
  }
  std::memmove(Chars + Length, chars, std::size_t(count));
  Length += count;
  Chars[Length] = '\0';
}

void vtr_CUtilStrBuf::AppendChars(const char* chars) {
  if (chars != nullptr) AppendChars(chars, int(std::strlen(chars)));
}

char* vtr_CUtilStrBuf::DigitsBefore(char* end, uint64_t magnitude) noexcept {
  do {
    *--end = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return end;
}

void vtr_CUtilStrBuf::AppendInt(int64_t value, int minDigits, int signMode) {
  // The magnitude in unsigned arithmetic, so INT64_MIN has one too. The
  // digits go into the buffer in one append.
  char digits[24];
  char* const end = digits + sizeof digits;
  const char* const first = DigitsBefore(end, value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value));
  if (signMode == 0 && value < 0) AppendChar('-');
  if (signMode == 1) AppendChar(value < 0 ? '-' : '+');
  for (int pad = int(end - first); pad < minDigits; ++pad) AppendChar('0');
  AppendChars(first, int(end - first));
}

void vtr_CUtilStrBuf::DeleteRest(int length) noexcept {
  if (length < 0) length = 0;
  if (length >= Length) return;
  Length = length;
  Chars[Length] = '\0';
}
