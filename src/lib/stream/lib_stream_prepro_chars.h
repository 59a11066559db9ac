// The classes of characters the preprocessor's scanners decide by: the one
// definition of a token character, a blank, a line end and what a byte is to
// an argument list's values. The scanners (lib_stream_prepro_scan.h), their
// bulk counts (lib_stream_prepro_bulk.h) and the text runs
// (lib_stream_prepro_textrun.h) all take their classes from here; the tests
// hold the wide counts to these tables byte by byte.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_CHARS_H
#define VTR_LIB_STREAM_PREPRO_CHARS_H

#include "util/util_charutil.h"

#include <cstdint>

namespace vtr_LibStreamPreproScan {


constexpr int32_t QuoteChar = 0x22;
constexpr int32_t OpenParenChar = 0x28;
constexpr int32_t CloseParenChar = 0x29;
constexpr int32_t CommaChar = 0x2C;

// The token class, vtr_CUtilCharUtil::IsAlphaNumUndersc (ASCII letters,
// digits and the underscore, the one definition), as a table made from it at
// compile time: one load instead of four range tests, for the test the main
// loop makes on every character. Every other form of the class derives from
// this table: the text runs' classes (lib_stream_prepro_textrun.cpp) and the
// wide test of the bulk count (TokenBytesOf, lib_stream_prepro_bulk.h), which
// PreproScan.BulkCountsStopWhereTheClassesSay holds to it for every byte.
struct TokenCharTable {
  bool Is[128];
  constexpr TokenCharTable() : Is() {
    for (int c = 0; c < 128; ++c) Is[c] = vtr_CUtilCharUtil::IsAlphaNumUndersc(c);
  }
};
inline constexpr TokenCharTable TokenChars{};
inline bool IsTokenChar(int32_t c) { return static_cast<uint32_t>(c) < 128u && TokenChars.Is[c]; }

// What an ASCII byte is to the runs of an argument list's values (the
// scanner's ValueRunByte decides by it; the wide count CountValueText is held
// to it for every byte by the same test): other
// text, an opening parenthesis, a closing one or a comma (which may end the
// value), or a byte that stops the run (0 and the line ends, which the
// per-character path takes).
enum : unsigned char { ValueText, ValueOpen, ValueEnds, ValueStop };
struct ValueClassTable {
  unsigned char Of[128];
  constexpr ValueClassTable() : Of() {
    for (int c = 0; c < 128; ++c)
      Of[c] = c == 0 || c == 10 || c == 13 ? ValueStop
              : c == OpenParenChar          ? ValueOpen
              : c == CloseParenChar || c == CommaChar ? ValueEnds
                                                      : ValueText;
  }
};
inline constexpr ValueClassTable ValueClasses{};

inline bool IsLineEnd(int32_t c) { return vtr_CUtilCharUtil::IsNewLine(c); }
inline bool IsBlank(int32_t c) { return vtr_CUtilCharUtil::IsPosCtrlSpace(c); }

}  // namespace vtr_LibStreamPreproScan

#endif
