// The scanners, driven through the test peer: each row gives an input, a
// configuration, the scanner, what it must produce, what it must leave
// unread, and the reports with their positions. Every row runs with a
// collecting handler and again without one, where the first report must be
// thrown.
#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/prepro_test_peer.h"
#include "util/util_unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Peer = vtr_CLibStreamPreproTestPeer;

// A source whose positions advance over each character (named "t", from
// line 1, column 1), so that every report can be checked for its place. At
// the end it stays on the position after the last character.
class TextSrc : public vtr_CLibStreamPreproSrc {
 public:
  explicit TextSrc(const std::string& utf8) {
    const char* p = utf8.c_str();
    for (int32_t c = vtr_CUtilUnicodeStr::Parse(p); c != 0; c = vtr_CUtilUnicodeStr::Parse(p)) Chars.push_back(c);
    Pos.Init(vtr_CUtilStr("t"));
  }
  void Next() override {
    if (Idx >= Chars.size()) return;
    Pos.HandleUnicodeChar(Chars[Idx]);
    ++Idx;
  }
  int32_t GetCurChar() override { return Idx < Chars.size() ? Chars[Idx] : 0; }
  int32_t GetNextChar() override { return Idx + 1 < Chars.size() ? Chars[Idx + 1] : 0; }
  vtr_CUtilTextStreamPos GetCurPos() override { return Pos; }

 private:
  std::vector<int32_t> Chars;
  size_t Idx = 0;
  vtr_CUtilTextStreamPos Pos;
};

// What is left in src, read to its end (at most a bounded number of
// characters, so a source that never ends fails instead of hanging).
std::string RestOf(vtr_CLibStreamPreproSrc& src) {
  vtr_CUtilStrBuf buf;
  for (int i = 0; i < 10000 && src.GetCurChar() != 0; ++i) {
    vtr_CUtilUnicodeStr::Expand(buf, src.GetCurChar());
    src.Next();
  }
  return buf.GetChars();
}

enum CfgKind {
  CfgC,           // "//" line, "/*" "*/" block, '\' glue, '#' directives
  CfgOneChar,     // "{" "}" block, ";" line, '\' glue
  CfgNoBlockEnd,  // "/*" opens a block without a closing sequence
  CfgLinePrefix,  // "/" line comment, "/*" "*/" block: the line comment wins
  CfgNone,        // everything off
};

vtr_CLibStreamPreproCfg CfgOf(CfgKind kind) {
  vtr_CLibStreamPreproCfg cfg;
  switch (kind) {
    case CfgC:
      cfg.DirectiveChar = '#';
      cfg.GlueChar = '\\';
      cfg.CommentLineBeg1 = '/', cfg.CommentLineBeg2 = '/';
      cfg.CommentBlockBeg1 = '/', cfg.CommentBlockBeg2 = '*';
      cfg.CommentBlockEnd1 = '*', cfg.CommentBlockEnd2 = '/';
      break;
    case CfgOneChar:
      cfg.GlueChar = '\\';
      cfg.CommentLineBeg1 = ';';
      cfg.CommentBlockBeg1 = '{';
      cfg.CommentBlockEnd1 = '}';
      break;
    case CfgNoBlockEnd:
      cfg.CommentBlockBeg1 = '/', cfg.CommentBlockBeg2 = '*';
      break;
    case CfgLinePrefix:
      cfg.CommentLineBeg1 = '/';
      cfg.CommentBlockBeg1 = '/', cfg.CommentBlockBeg2 = '*';
      cfg.CommentBlockEnd1 = '*', cfg.CommentBlockEnd2 = '/';
      break;
    case CfgNone:
      break;
  }
  return cfg;
}

enum Op {
  OpComment,    // CheckComment; Out is "1" or "0"
  OpWhite,      // ParseWhitespace
  OpGlue,       // ParseGlue
  OpEol,        // ParseEndOfLine
  OpToken,      // ParseToken; Out is the buffer
  OpStrLit,     // ParseStrLit; Out is the buffer
  OpDefContent, // ParseMacroDefContent; Out is the buffer
  OpNames,      // ParseMacroParamNameArray; Out is "[a][b]"
  OpValues,     // ParseMacroParamValArray; Out is "[a][b]"
};

// The short keys of the report codes, after "lib/stream/lib_stream_prepro.error_".
std::string ShortCode(const vtr_CUtilStr& code) {
  std::string s = code.GetCharsOrEmpty();
  const std::string prefix = "lib/stream/lib_stream_prepro.error_";
  return s.compare(0, prefix.size(), prefix) == 0 ? s.substr(prefix.size()) : s;
}

std::string Joined(const vtr_CUtilArray<vtr_CUtilStr>& items) {
  std::string s;
  for (int i = 0; i < items.GetCount(); ++i) s += std::string("[") + items[i].GetCharsOrEmpty() + "]";
  return s;
}

// Runs op over src; the result in the row's Out form.
std::string RunOp(Op op, vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                  vtr_CLibStreamPreproSrc* src) {
  vtr_CUtilStrBuf buf;
  buf.AppendChars("stale");  // every producing scanner clears it first
  vtr_CUtilArray<vtr_CUtilStr> items;
  switch (op) {
    case OpComment:
      return Peer::CheckComment(cfg, src) ? "1" : "0";
    case OpWhite:
      Peer::ParseWhitespace(cfg, src);
      return "";
    case OpGlue:
      Peer::ParseGlue(handler, cfg, src);
      return "";
    case OpEol:
      Peer::ParseEndOfLine(handler, cfg, src);
      return "";
    case OpToken:
      Peer::ParseToken(handler, src, buf);
      return buf.GetChars();
    case OpStrLit:
      Peer::ParseStrLit(handler, cfg, src, buf);
      return buf.GetChars();
    case OpDefContent:
      Peer::ParseMacroDefContent(handler, cfg, src, buf);
      return buf.GetChars();
    case OpNames:
      Peer::ParseMacroParamNameArray(handler, cfg, src, buf, items);
      return Joined(items);
    case OpValues:
      Peer::ParseMacroParamValArray(handler, cfg, src, buf, items);
      return Joined(items);
  }
  return "?";
}

struct Case {
  const char* Name;
  Op Scanner;
  CfgKind Cfg;
  const char* Input;
  const char* Out;      // the result (see Op)
  const char* Rest;     // what the source still holds afterwards, the current character first
  const char* Reports;  // "key@line:col" separated by blanks; "" for none
};

const Case Cases[] = {
    // --- CheckComment ---
    {"block comment then b", OpComment, CfgC, "/*a*/b", "1", "b", ""},
    {"line comment stops at the line end", OpComment, CfgC, "//a\nb", "1", "\nb", ""},
    {"line comment stops at CR", OpComment, CfgC, "//a\r\nb", "1", "\r\nb", ""},
    {"line comment at the end", OpComment, CfgC, "//abc", "1", "", ""},
    {"unclosed block swallows the rest", OpComment, CfgC, "/*a", "1", "", ""},
    {"unclosed block, star at the end", OpComment, CfgC, "/*a*", "1", "", ""},
    {"block spans lines", OpComment, CfgC, "/*a\n\nb*/c", "1", "c", ""},
    {"block does not nest", OpComment, CfgC, "/* /* */ */", "1", " */", ""},
    {"slash and letter is no comment", OpComment, CfgC, "/a", "0", "/a", ""},
    {"lone slash at the end is no comment", OpComment, CfgC, "/", "0", "/", ""},
    {"empty source", OpComment, CfgC, "", "0", "", ""},
    {"block opening inside a line comment", OpComment, CfgC, "// /* \nx*/", "1", "\nx*/", ""},
    {"/**/ closes at once", OpComment, CfgC, "/**/x", "1", "x", ""},
    {"/*/ does not close", OpComment, CfgC, "/*/x*/y", "1", "y", ""},
    {"one-character block", OpComment, CfgOneChar, "{a}b", "1", "b", ""},
    {"one-character line", OpComment, CfgOneChar, ";a\nb", "1", "\nb", ""},
    {"block without closing runs to the end", OpComment, CfgNoBlockEnd, "/*a*/b\nc", "1", "", ""},
    {"line prefix of block opening wins", OpComment, CfgLinePrefix, "/*a*/b\nc", "1", "\nc", ""},
    {"everything off", OpComment, CfgNone, "//a", "0", "//a", ""},

    // --- ParseWhitespace ---
    {"blanks, line ends and comments", OpWhite, CfgC, " \t\n/*x*/ //y\n\r z", "", "z", ""},
    {"whitespace at the end", OpWhite, CfgC, " \n ", "", "", ""},
    {"whitespace, nothing to skip", OpWhite, CfgC, "a ", "", "a ", ""},
    {"whitespace stops at a lone slash", OpWhite, CfgC, " /x", "", "/x", ""},

    // --- ParseGlue ---
    {"blank, comment, blank, letter", OpGlue, CfgC, " /*c*/ a", "", "a", ""},
    {"continuation swallows following line ends", OpGlue, CfgC, " \\\n\n\r\nx", "", "x", ""},
    {"continuation with blanks before the line end", OpGlue, CfgC, "\\ \t\n  x", "", "x", ""},
    {"blank-only line ends the glue", OpGlue, CfgC, "\\\n \nx", "", "\nx", ""},
    {"glue char then a letter", OpGlue, CfgC, "\\a", "", "a", "expecting_end_of_line@1:2"},
    {"glue char, blank, comment", OpGlue, CfgC, "\\ //c\nx", "", "\nx", "expecting_end_of_line@1:3"},
    {"glue stops at a line end", OpGlue, CfgC, "  \nx", "", "\nx", ""},
    {"glue stops at a line comment's end", OpGlue, CfgC, " //c\nx", "", "\nx", ""},
    {"glue char at the end", OpGlue, CfgC, "\\", "", "", ""},
    {"glue char, blanks, end", OpGlue, CfgC, "\\  ", "", "", ""},
    {"continuation at the end", OpGlue, CfgC, "\\\n", "", "", ""},
    {"glue on the empty source", OpGlue, CfgC, "", "", "", ""},
    {"glue without glue char", OpGlue, CfgNone, "\\\nx", "", "\\\nx", ""},
    {"fault then continuation", OpGlue, CfgC, "\\ \\\nx", "", "x", "expecting_end_of_line@1:3"},

    // --- ParseEndOfLine ---
    {"junk after a directive", OpEol, CfgC, "  word\nx", "", "\nx", "expecting_end_of_line@1:3"},
    {"clean line end", OpEol, CfgC, "  /* c */\nx", "", "\nx", ""},
    {"end of source counts as a line end", OpEol, CfgC, "  ", "", "", ""},
    {"junk up to the end", OpEol, CfgC, " a b", "", "", "expecting_end_of_line@1:2"},
    {"continued, then junk", OpEol, CfgC, "\\\n a\r\nx", "", "\r\nx", "expecting_end_of_line@2:2"},

    // --- ParseToken ---
    {"underscore letter digit", OpToken, CfgC, "_a1+", "_a1", "+", ""},
    {"token may begin with a digit", OpToken, CfgC, "9x y", "9x", " y", ""},
    {"no token at a plus", OpToken, CfgC, "+a", "", "+a", "expecting_token@1:1"},
    {"no token at the end", OpToken, CfgC, "", "", "", "expecting_token@1:1"},
    {"token to the end", OpToken, CfgC, "abc", "abc", "", ""},
    {"non-ASCII letter ends a token", OpToken, CfgC, "ab\xC3\xA9", "ab", "\xC3\xA9", ""},

    // --- ParseStrLit ---
    {"joined literals", OpStrLit, CfgC, "\"ab\" \"cd\"x", "abcd", "x", ""},
    {"literal then empty literal", OpStrLit, CfgC, "\"ab\" \"\"\n", "ab", "\n", ""},
    {"line end inside a literal", OpStrLit, CfgC, "\"ab\ncd", "ab", "\ncd", "expecting_quotes@1:4"},
    {"literal cut by the end", OpStrLit, CfgC, "\"ab", "ab", "", ""},
    {"no opening quote", OpStrLit, CfgC, "ab\"", "", "ab\"", "expecting_quotes@1:1"},
    {"no literal at the end", OpStrLit, CfgC, "", "", "", "expecting_quotes@1:1"},
    {"glue and comment characters stand for themselves", OpStrLit, CfgC, "\"a\\b//c/*\"x", "a\\b//c/*", "x", ""},
    {"pieces joined over a comment and continuation", OpStrLit, CfgC, "\"a\" /*c*/ \\\n \"b\";", "ab", ";", ""},
    {"a plain line end ends the literal", OpStrLit, CfgC, "\"a\"\n\"b\"", "a", "\n\"b\"", ""},
    {"glue after the literal is consumed", OpStrLit, CfgC, "\"a\"  x", "a", "x", ""},
    {"multi-byte characters kept", OpStrLit, CfgC, "\"\xC3\xA9\xE2\x82\xAC\"", "\xC3\xA9\xE2\x82\xAC", "", ""},
    {"second piece cut by a line end", OpStrLit, CfgC, "\"a\" \"b\nc", "ab", "\nc", "expecting_quotes@1:7"},
    {"bad glue after a literal", OpStrLit, CfgC, "\"a\" \\x", "a", "x", "expecting_end_of_line@1:6"},

    // --- ParseMacroDefContent ---
    {"continuation keeps next line's blanks", OpDefContent, CfgC, "a \\   \n b\n", "a  b", "\n", ""},
    {"glue char followed by a letter is text", OpDefContent, CfgC, "a\\b\n", "a\\b", "\n", ""},
    {"blanks before the line end stay", OpDefContent, CfgC, " a  \nx", " a  ", "\nx", ""},
    {"comments stay in the body", OpDefContent, CfgC, " a /* c */ // d\nx", " a /* c */ // d", "\nx", ""},
    {"continuation swallows empty lines", OpDefContent, CfgC, "a\\\n\n\nb\n", "ab", "\n", ""},
    {"body to the end", OpDefContent, CfgC, " a+1", " a+1", "", ""},
    {"glue then the end", OpDefContent, CfgC, "a\\ ", "a\\ ", "", ""},
    {"continuation at the end", OpDefContent, CfgC, "a\\\n", "a", "", ""},
    {"glue, letter, glue, line end", OpDefContent, CfgC, "\\a\\\nb\n", "\\ab", "\n", ""},
    {"empty body", OpDefContent, CfgC, "\nx", "", "\nx", ""},
    {"empty source", OpDefContent, CfgC, "", "", "", ""},
    {"no glue char configured", OpDefContent, CfgNone, "a\\\nb", "a\\", "\nb", ""},

    // --- ParseMacroParamNameArray ---
    {"two names with blanks", OpNames, CfgC, "(a, b ,)x", "[a][b]", "x", ""},
    {"empty list after a blank", OpNames, CfgC, " ( )x", "", "x", ""},
    {"missing comma", OpNames, CfgC, "(a b)", "[a]", "b)", "expecting_comma_or_closing_brace@1:4"},
    {"no list at a letter", OpNames, CfgC, "a", "", "a", ""},
    {"no list across a plain line end", OpNames, CfgC, " \n(a)", "", "\n(a)", ""},
    {"list after a continuation and a comment", OpNames, CfgC, " /*c*/ \\\n(a,b) body", "[a][b]", " body", ""},
    {"bad name", OpNames, CfgC, "(a,+)", "[a]", "+)", "expecting_token@1:4"},
    {"list cut by the end", OpNames, CfgC, "(a,", "[a]", "", "expecting_token@1:4"},
    {"open parenthesis at the end", OpNames, CfgC, "(", "", "", "expecting_token@1:2"},
    {"list cut after a name", OpNames, CfgC, "(a", "[a]", "", "expecting_comma_or_closing_brace@1:3"},
    {"duplicate names kept", OpNames, CfgC, "(a,a)", "[a][a]", "", ""},
    {"names across continued lines", OpNames, CfgC, "(a,\\\n b)", "[a][b]", "", ""},
    {"comma without a name first", OpNames, CfgC, "(,a)", "", ",a)", "expecting_token@1:2"},

    // --- ParseMacroParamValArray ---
    {"two values, nested commas", OpValues, CfgC, "( a , (b,c) )", "[a ][ (b,c) ]", "", ""},
    {"empty list gives one empty value", OpValues, CfgC, "()", "[]", "", ""},
    {"missing closing parenthesis", OpValues, CfgC, "(a,", "[a]", "", "missing_closing_brace@1:1"},
    {"missing closing parenthesis after blanks", OpValues, CfgC, " \n  (a,b", "[a]", "", "missing_closing_brace@2:3"},
    {"crosses a line end", OpValues, CfgC, "\n(x)y", "[x]", "y", ""},
    {"no list: whitespace stays consumed", OpValues, CfgC, " /*c*/ \n x", "", "x", ""},
    {"no list at the end", OpValues, CfgC, "  ", "", "", ""},
    {"quotes, comments and line ends are kept", OpValues, CfgC, "(\"a,b\", /*x*/ c\n)", "[\"a][b\"][ /*x*/ c\n]", "",
     ""},
    {"comment after the parenthesis is skipped", OpValues, CfgC, "( /*c*/ a)", "[a]", "", ""},
    {"empty values", OpValues, CfgC, "(,,)", "[][][]", "", ""},
    {"closing parenthesis inside a nested pair", OpValues, CfgC, "((a)(b))c", "[(a)(b)]", "c", ""},
    {"unbalanced inner parenthesis runs to the end", OpValues, CfgC, "((a)", "", "", "missing_closing_brace@1:1"},
    {"multi-byte values", OpValues, CfgC, "(\xC3\xA9,\xE2\x82\xAC)", "[\xC3\xA9][\xE2\x82\xAC]", "", ""},
    {"open parenthesis at the end", OpValues, CfgC, "(", "", "", "missing_closing_brace@1:1"},
};

std::string ReportsOf(const vtr_CUtilMsgHandlerCollect& handler) {
  std::string s;
  for (int i = 0; i < handler.GetCount(); ++i) {
    const vtr_CUtilMsgHandlerCollect::Entry& e = handler.Get(i);
    if (!s.empty()) s += ' ';
    std::string loc = e.Msg.GetLocation().GetCharsOrEmpty();
    if (loc.compare(0, 2, "t:") == 0) loc = loc.substr(2);
    s += ShortCode(e.Msg.GetCode()) + "@" + loc;
    EXPECT_EQ(2, e.Level);
    EXPECT_EQ(1, e.Msg.GetInfoCount());
  }
  return s;
}

TEST(PreproScan, TableWithHandler) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    vtr_CLibStreamPreproCfg cfg = CfgOf(c.Cfg);
    TextSrc src(c.Input);
    vtr_CUtilMsgHandlerCollect handler;
    EXPECT_EQ(c.Out, RunOp(c.Scanner, &handler, cfg, &src));
    EXPECT_EQ(c.Reports, ReportsOf(handler));
    EXPECT_EQ(c.Rest, RestOf(src));
  }
}

TEST(PreproScan, TableWithoutHandlerThrowsTheFirstReport) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    vtr_CLibStreamPreproCfg cfg = CfgOf(c.Cfg);
    TextSrc src(c.Input);
    std::string reports = c.Reports;
    std::string first = reports.substr(0, reports.find(' '));
    if (first.empty()) {
      EXPECT_EQ(c.Out, RunOp(c.Scanner, nullptr, cfg, &src));
      EXPECT_EQ(c.Rest, RestOf(src));
      continue;
    }
    try {
      RunOp(c.Scanner, nullptr, cfg, &src);
      ADD_FAILURE() << "nothing thrown";
    } catch (const vtr_CUtilMsg& msg) {
      std::string loc = msg.GetLocation().GetCharsOrEmpty();
      EXPECT_EQ(first, ShortCode(msg.GetCode()) + "@" + loc.substr(2));
    }
  }
}

// The same rows over the library's string source, whose positions never
// move: buffers, what is left and the report codes must not depend on the
// kind of source.
TEST(PreproScan, TableOverStringSource) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    vtr_CLibStreamPreproCfg cfg = CfgOf(c.Cfg);
    vtr_CUtilTextStreamPos pos;
    pos.Init(vtr_CUtilStr("s"));
    vtr_CLibStreamPreproSrcStr src(vtr_CUtilStr(c.Input), pos);
    vtr_CUtilMsgHandlerCollect handler;
    EXPECT_EQ(c.Out, RunOp(c.Scanner, &handler, cfg, &src));
    int expected = 0;
    for (const char* p = c.Reports; *p != '\0'; ++p) expected += *p == '@';
    EXPECT_EQ(expected, handler.GetCount());
    for (int i = 0; i < handler.GetCount(); ++i) EXPECT_STREQ("s:1:1", handler.Get(i).Msg.GetLocation().GetChars());
    EXPECT_EQ(c.Rest, RestOf(src));
  }
}

TEST(PreproScan, CheckSeq) {
  struct SeqCase {
    const char* Input;
    int32_t C1, C2;
    bool Matches;
    const char* Rest;
  };
  const SeqCase cases[] = {
      {"/*x", '/', '*', true, "x"},  {"/x", '/', '*', false, "/x"}, {"/x", '/', 0, true, "x"},
      {"x", 0, 0, false, "x"},       {"", '/', 0, false, ""},        {"/", '/', '*', false, "/"},
      {"ab", 0, 'b', false, "ab"},   {"**", '*', '*', true, ""},
  };
  for (const SeqCase& c : cases) {
    SCOPED_TRACE(c.Input);
    TextSrc src(c.Input);
    EXPECT_EQ(c.Matches, Peer::CheckSeq(&src, c.C1, c.C2));
    EXPECT_EQ(c.Rest, RestOf(src));
  }
}

// Every message text of the scanners, as delivered, with its single trailing blank.
TEST(PreproScan, ReportTexts) {
  struct TextCase {
    Op Scanner;
    const char* Input;
    const char* Text;
  };
  const TextCase cases[] = {
      {OpEol, "x", "Expecting end of line. "},
      {OpToken, "+", "Expecting token. "},
      {OpStrLit, "x", "Expecting quotes. "},
      {OpNames, "(a b)", "Expecting \",\" or \")\". "},
      {OpValues, "(a", "Missing \")\". "},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TextSrc src(c.Input);
    vtr_CUtilMsgHandlerCollect handler;
    RunOp(c.Scanner, &handler, CfgOf(CfgC), &src);
    ASSERT_EQ(1, handler.GetCount());
    EXPECT_STREQ(c.Text, handler.Get(0).Msg.FormatText().GetChars());
  }
}

// The bulk counts take sixteen bytes at a time and the rest one by one:
// every byte value, at every place of the wide steps and of the tail, must
// stop them exactly where the byte classes say.
TEST(PreproScan, BulkCountsStopWhereTheClassesSay) {
  using Peer = vtr_CLibStreamPreproTestPeer;
  struct Count {
    const char* Name;
    int (*Of)(const unsigned char*, int);
    unsigned char Filler;  // a byte the count takes
    bool (*Takes)(int b);
  };
  const Count counts[] = {
      {"token characters", Peer::CountTokenChars, 'a', [](int b) { return Peer::IsTokenChar(b); }},
      {"plain value text", Peer::CountValueText, 'x', [](int b) { return Peer::IsValueText(b); }},
      {"comment text before a star", [](const unsigned char* p, int n) { return Peer::CountCommentText(p, n, '*'); },
       'x', [](int b) { return b < 0x80 && b != 0 && b != 10 && b != 13 && b != '*'; }},
      {"comment text without a closing character",
       [](const unsigned char* p, int n) { return Peer::CountCommentText(p, n, 0); }, 'x',
       [](int b) { return b < 0x80 && b != 0 && b != 10 && b != 13; }},
      {"comment text before a closing character beyond ASCII",
       [](const unsigned char* p, int n) { return Peer::CountCommentText(p, n, 0xE9); }, 'x',
       [](int b) { return b < 0x80 && b != 0 && b != 10 && b != 13; }},
  };
  // Every length up to two blocks and a half, with the byte anywhere in it
  // (the short tails are read on their own), each in storage of exactly its
  // length, so that the sanitizer build sees a read past the end.
  constexpr int Size = 40;
  std::vector<unsigned char> bytes;
  for (const Count& count : counts) {
    SCOPED_TRACE(count.Name);
    for (int b = 0; b < 256; ++b) {
      for (int n = 1; n <= Size; ++n) {
        for (int at = 0; at < n; ++at) {
          bytes.assign(std::size_t(n), count.Filler);
          bytes[std::size_t(at)] = static_cast<unsigned char>(b);
          bytes.shrink_to_fit();
          ASSERT_EQ(count.Takes(b) ? n : at, count.Of(bytes.data(), n)) << "byte " << b << " at " << at << " of " << n;
        }
        // The byte just past the end is not looked at.
        bytes.assign(std::size_t(n), count.Filler);
        bytes.push_back(static_cast<unsigned char>(b));
        ASSERT_EQ(n, count.Of(bytes.data(), n)) << "byte " << b << " past " << n;
      }
    }
  }
}

// A value list whose values are long and many: the buffer is reused and each
// value stands on its own.
TEST(PreproScan, ValueListOfManyLongValues) {
  std::string input = "(";
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string value(1000 + i, char('a' + i % 26));
    input += value + (i + 1 < 200 ? "," : ")");
    expected += "[" + value + "]";
  }
  TextSrc src(input + "rest");
  vtr_CUtilMsgHandlerCollect handler;
  EXPECT_EQ(expected, RunOp(OpValues, &handler, CfgOf(CfgC), &src));
  EXPECT_EQ(0, handler.GetCount());
  EXPECT_EQ("rest", RestOf(src));
}

}  // namespace
