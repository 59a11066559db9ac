#include "util/util_textstreampos.h"

#include "util/util_strbuf.h"

#include <cstring>

namespace {

// value in decimal (a minus first when negative, which SetLine and SetCol
// allow), written to end at end; returns where it begins. At most 11 bytes.
char* DecimalBefore(char* end, int32_t value) noexcept {
  char* first = vtr_CUtilStrBuf::DigitsBefore(end, value < 0 ? 0u - uint32_t(value) : uint32_t(value));
  if (value < 0) *--first = '-';
  return first;
}

}  // namespace

// Every definition of a macro formats the position of its name, so the
// usual short text is put together on the stack and copied once.
vtr_CUtilStr vtr_CUtilTextStreamPos::FormatStd() const {
  char numbers[2 * 12];  // ":line:col"
  char* const end = numbers + sizeof numbers;
  char* first = DecimalBefore(end, Col);
  *--first = ':';
  first = DecimalBefore(first, Line);
  *--first = ':';
  const int tail = int(end - first);
  const int nameLength = Name.GetLength();
  char text[256];
  if (nameLength <= int(sizeof text) - tail) {
    if (nameLength > 0) std::memcpy(text, Name.GetChars(), std::size_t(nameLength));
    std::memcpy(text + nameLength, first, std::size_t(tail));
    return vtr_CUtilStr(text, nameLength + tail);
  }
  vtr_CUtilStrBuf buf;
  buf.AppendChars(Name.GetChars(), nameLength);
  buf.AppendChars(first, tail);
  return vtr_CUtilStr(buf);
}
