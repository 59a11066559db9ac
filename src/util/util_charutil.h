// Character classes over code points (32-bit signed; 0 means no character).
#ifndef VTR_UTIL_CHARUTIL_H
#define VTR_UTIL_CHARUTIL_H

#include "util/util_export.h"

#include <cstdint>

class VTR_UTIL_API vtr_CUtilCharUtil {
 public:
  // Line ends: line feed and carriage return; and the end value 0. Counting
  // the end of a source as a line end lets a directive on a last line that
  // has no line end of its own pass without "Expecting end of line": texts
  // saved by editors that do not end the last line are common, and nothing
  // follows the end that such a line could run into. Every scanner stops at 0
  // by its own test, so no loop runs over this.
  static bool IsNewLine(int32_t c) noexcept { return c == 10 || c == 13 || c == 0; }
  // Blanks: the space and the control characters U+0001..U+001F and U+007F,
  // every line-end character among them; 0 is none.
  static bool IsPosCtrlSpace(int32_t c) noexcept { return (c >= 1 && c <= 32) || c == 127; }
  // Token characters: the ASCII letters and digits and the underscore.
  static constexpr bool IsAlphaNumUndersc(int32_t c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
};

#endif
