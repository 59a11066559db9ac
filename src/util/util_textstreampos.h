// A position in a text: the text's name, a line and a column.
//
// Counting: Init starts at line 1, column 1. Every code point advances the
// column by one, except the line ends: a line feed (U+000A) or a carriage
// return (U+000D) starts the next line at column 1, and a line feed directly
// after a carriage return belongs to it, so CR LF counts as one line end, as
// does a lone CR (old Mac files) or a lone LF. The end value 0 advances
// nothing, so a position parked at the end of a text stays put.
//
// A default-constructed position has the empty name, line 0 and column 0.
//
// Saturation. Lines and columns keep 32-bit fields (stored records rely on
// them) but never wrap: a count that reaches CountMax stays there, however
// many more lines or characters follow. A position whose line (or column)
// is CountMax may therefore stand for any later one; IsLineSaturated and
// IsColSaturated say so, and whoever reports positions or keeps a map of
// them must not pass such a one off as exact.
#ifndef VTR_UTIL_TEXTSTREAMPOS_H
#define VTR_UTIL_TEXTSTREAMPOS_H

#include "util/util_str.h"

#include <cstdint>

class VTR_UTIL_API vtr_CUtilTextStreamPos {
 public:
  // The count where lines and columns stop.
  static constexpr int32_t CountMax = INT32_MAX;

  vtr_CUtilTextStreamPos() noexcept : Line(0), AfterCr(false), Col(0) {}

  // Starts a text named name at line 1, column 1.
  void Init(const vtr_CUtilStr& name) {
    Name = name;
    Line = 1;
    Col = 1;
    AfterCr = false;
  }

  // Moves the position over the code point c.
  void HandleUnicodeChar(int32_t c) noexcept {
    if (c == 10) {
      if (AfterCr) {
        AfterCr = false;
        return;
      }
      NextLine();
    } else if (c == 13) {
      NextLine();
      AfterCr = true;
    } else if (c != 0) {
      if (Col < CountMax) ++Col;
      AfterCr = false;
    }
  }

  // Moves the position over count code points that are neither line ends
  // nor 0, as count calls of HandleUnicodeChar would (count <= 0: nothing).
  void AdvanceCols(int32_t count) noexcept {
    if (count <= 0) return;
    // In 64 bits: Col may be anything SetCol was given.
    const int64_t col = int64_t(Col) + count;
    Col = col < CountMax ? int32_t(col) : CountMax;
    AfterCr = false;
  }

  // "name:line:col", the form editors and compilers understand.
  vtr_CUtilStr FormatStd() const;

  // Whether both positions name the same text (by Compare) and line.
  bool IsSameLine(const vtr_CUtilTextStreamPos& other) const noexcept {
    return Line == other.Line && Name.Compare(other.Name) == 0;
  }

  const vtr_CUtilStr& GetName() const noexcept { return Name; }
  int32_t GetLine() const noexcept { return Line; }
  // Whether the line or the column has stopped at CountMax (see above).
  bool IsLineSaturated() const noexcept { return Line == CountMax; }
  bool IsColSaturated() const noexcept { return Col == CountMax; }
  int32_t GetCol() const noexcept { return Col; }
  // Whether the last code point moved over was a carriage return (a line
  // feed now would complete its line end).
  bool IsAfterCr() const noexcept { return AfterCr; }
  void SetName(const vtr_CUtilStr& name) { Name = name; }
  void SetLine(int32_t line) noexcept { Line = line; }
  void SetCol(int32_t col) noexcept { Col = col; }

 private:
  void NextLine() noexcept {
    if (Line < CountMax) ++Line;
    Col = 1;
  }

  vtr_CUtilStr Name;
  int32_t Line;
  // The last code point was a CR: a LF now completes that line end.
  bool AfterCr;
  // Apart from Line: a position is copied right after its column moved, by
  // the million (every character a source reads), and a copy of the two
  // side by side is one eight-byte load of what a four-byte store has just
  // written, which waits for that store to reach the cache.
  int32_t Col;
};

#endif
