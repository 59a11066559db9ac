// Text positions (line and column counting, the three line ends, the
// standard text form) and the character classes the scanners rely on.
#include "util/util_charutil.h"
#include "util/util_textstreampos.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string Fmt(const vtr_CUtilTextStreamPos& pos) { return pos.FormatStd().GetCharsOrEmpty(); }

TEST(UtilTextStreamPos, DefaultAndInit) {
  vtr_CUtilTextStreamPos pos;
  EXPECT_TRUE(pos.GetName().IsEmpty());
  EXPECT_EQ(0, pos.GetLine());
  EXPECT_EQ(0, pos.GetCol());
  EXPECT_EQ(":0:0", Fmt(pos));
  pos.Init(vtr_CUtilStr("a.txt"));
  EXPECT_EQ("a.txt:1:1", Fmt(pos));
  pos.HandleUnicodeChar(13);  // a CR pending ...
  pos.Init(vtr_CUtilStr("b.txt"));
  pos.HandleUnicodeChar(10);  // ... is forgotten by Init: this LF is a line end of its own
  EXPECT_EQ("b.txt:2:1", Fmt(pos));
}

// Each row feeds the code points and expects the line and column after.
TEST(UtilTextStreamPos, CountsColumnsAndLineEnds) {
  struct Case {
    const char* Name;
    std::u32string Text;
    int32_t Line, Col;
  };
  const Case cases[] = {
      {"nothing", U"", 1, 1},
      {"columns", U"abc", 1, 4},
      {"non-ASCII is one column", U"\u00e9\U0001F600", 1, 3},
      {"LF", U"ab\ncd", 2, 3},
      {"CR", U"ab\rcd", 2, 3},
      {"CRLF is one line end", U"ab\r\ncd", 2, 3},
      {"LFCR is two", U"\n\r", 3, 1},
      {"CR CR", U"\r\r", 3, 1},
      {"CR CR LF", U"\r\r\n", 3, 1},
      {"CRLF LF", U"\r\n\n", 3, 1},
      {"CR x LF", U"\rx\n", 3, 1},
      {"blank lines", U"\n\n\n", 4, 1},
      {"0 advances nothing", std::u32string(U"ab") + char32_t(0) + char32_t(0), 1, 3},
      {"0 between CR and LF", std::u32string(U"\r") + char32_t(0) + U"\n", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vtr_CUtilTextStreamPos pos;
    pos.Init(vtr_CUtilStr("f"));
    for (char32_t ch : c.Text) pos.HandleUnicodeChar(int32_t(ch));
    EXPECT_EQ(c.Line, pos.GetLine());
    EXPECT_EQ(c.Col, pos.GetCol());
  }
}

TEST(UtilTextStreamPos, FormatStdAndSetters) {
  vtr_CUtilTextStreamPos pos;
  pos.SetName(vtr_CUtilStr("dir/file.res"));
  pos.SetLine(120);
  pos.SetCol(7);
  EXPECT_EQ("dir/file.res:120:7", Fmt(pos));
  pos.SetLine(-1);
  EXPECT_EQ("dir/file.res:-1:7", Fmt(pos));
  // The extremes of both numbers, no name, and names on either side of
  // the length put together on the stack.
  const struct {
    std::string Name;
    int32_t Line, Col;
  } cases[] = {
      {"", 0, 0},
      {"n", INT32_MIN, INT32_MAX},
      {"n", INT32_MAX, INT32_MIN},
      {std::string(232, 'a'), INT32_MIN, INT32_MIN},
      {std::string(233, 'a'), INT32_MIN, INT32_MIN},
      {std::string(252, 'b'), 1, 1},
      {std::string(253, 'b'), 1, 1},
      {std::string(300, 'c'), -20, 30},
  };
  for (const auto& c : cases) {
    vtr_CUtilTextStreamPos other;
    other.SetName(vtr_CUtilStr(c.Name.c_str(), int(c.Name.size())));
    other.SetLine(c.Line);
    other.SetCol(c.Col);
    EXPECT_EQ(c.Name + ":" + std::to_string(c.Line) + ":" + std::to_string(c.Col), Fmt(other));
  }
  vtr_CUtilTextStreamPos copy(pos);
  copy.SetCol(9);
  EXPECT_EQ(7, pos.GetCol());
  EXPECT_EQ(pos.GetName().GetChars(), copy.GetName().GetChars());  // the name is shared
}

TEST(UtilTextStreamPos, IsSameLine) {
  vtr_CUtilTextStreamPos a, b;
  a.Init(vtr_CUtilStr("x"));
  b.Init(vtr_CUtilStr("x"));  // equal name, other storage
  b.HandleUnicodeChar('q');
  EXPECT_TRUE(a.IsSameLine(b));  // columns do not matter
  b.HandleUnicodeChar('\n');
  EXPECT_FALSE(a.IsSameLine(b));
  vtr_CUtilTextStreamPos c;
  c.Init(vtr_CUtilStr("y"));
  EXPECT_FALSE(a.IsSameLine(c));
  EXPECT_TRUE(vtr_CUtilTextStreamPos().IsSameLine(vtr_CUtilTextStreamPos()));
}

// Counts stop at CountMax instead of wrapping to negative values (an
// output of more than 2^31 lines, a source of 2 GiB of line ends), and say
// that they have stopped.
TEST(UtilTextStreamPos, CountsSaturateInsteadOfWrapping) {
  constexpr int32_t Max = vtr_CUtilTextStreamPos::CountMax;
  struct Case {
    const char* Name;
    int32_t Line, Col;
    const char* Text;  // code points moved over, one by one
    int32_t AdvanceCols;
    int32_t WantLine, WantCol;
  };
  const Case cases[] = {
      {"LF to the last line", Max - 1, 5, "\n", 0, Max, 1},
      {"LF past the last line", Max - 1, 5, "\n\n\n", 0, Max, 1},
      {"CR and CR LF past it", Max - 1, 5, "\r\r\n\r", 0, Max, 1},
      {"a column past the last", 7, Max - 1, "ab", 0, 7, Max},
      {"columns in a run", 7, Max - 10, "", 1000, 7, Max},
      {"a run to the last column exactly", 7, Max - 10, "", 10, 7, Max},
      {"a run short of it", 7, Max - 10, "", 9, 7, Max - 1},
      {"a run from a negative column", 7, -5, "", Max, 7, Max - 5},
      {"counting on after a broken run", INT32_MIN, 3, "\n", 0, INT32_MIN + 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vtr_CUtilTextStreamPos pos;
    pos.Init(vtr_CUtilStr("big.txt"));
    pos.SetLine(c.Line);
    pos.SetCol(c.Col);
    for (const char* p = c.Text; *p != '\0'; ++p) pos.HandleUnicodeChar(*p);
    pos.AdvanceCols(c.AdvanceCols);
    EXPECT_EQ(c.WantLine, pos.GetLine());
    EXPECT_EQ(c.WantCol, pos.GetCol());
    EXPECT_EQ(c.WantLine == Max, pos.IsLineSaturated());
    EXPECT_EQ(c.WantCol == Max, pos.IsColSaturated());
  }
  vtr_CUtilTextStreamPos pos;
  pos.Init(vtr_CUtilStr("big.txt"));
  pos.SetLine(Max - 1);
  pos.HandleUnicodeChar('\n');
  pos.HandleUnicodeChar('\n');
  EXPECT_STREQ("big.txt:2147483647:1", pos.FormatStd().GetChars()) << "never a negative line";
}

TEST(UtilCharUtil, Classes) {
  struct Case {
    int32_t C;
    bool NewLine, Blank, Token;
  };
  const Case cases[] = {
      {0, true, false, false},  // the end: a line end, yet neither blank nor token
      {10, true, true, false},  {13, true, true, false},  {' ', false, true, false},
      {9, false, true, false},  {1, false, true, false},  {31, false, true, false},
      {127, false, true, false}, {128, false, false, false}, {0xA0, false, false, false},
      {'a', false, false, true}, {'z', false, false, true}, {'A', false, false, true},
      {'Z', false, false, true}, {'0', false, false, true}, {'9', false, false, true},
      {'_', false, false, true}, {'#', false, false, false}, {'-', false, false, false},
      {'@', false, false, false}, {'[', false, false, false}, {'`', false, false, false},
      {'{', false, false, false}, {0xE9, false, false, false}, {-1, false, false, false},
      {0x10FFFF, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.C);
    EXPECT_EQ(c.NewLine, vtr_CUtilCharUtil::IsNewLine(c.C));
    EXPECT_EQ(c.Blank, vtr_CUtilCharUtil::IsPosCtrlSpace(c.C));
    EXPECT_EQ(c.Token, vtr_CUtilCharUtil::IsAlphaNumUndersc(c.C));
  }
}

}  // namespace
