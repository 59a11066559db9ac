// Warnings: reports at level 1, to a handler only and never thrown. A block
// comment that the end of its text closes is warned of at its opening,
// wherever it is read (a source, a body at each use, a value, inactive
// text, the search for an argument list); a stream source whose input was
// not valid in its encoding is warned of once it is read, at the first
// such character, with their count. Also: the stream source's encodings,
// which included files are read in too. CTest runs this program in both
// modes; the accelerated one must give the same warnings at the same
// places (lib_stream_prepro_modes_test and the guard test hold it to the
// plain one as well).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/prepro_run.h"
#include "support/mem_resmgr.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

namespace {

using namespace std::string_literals;
using Strs = std::vector<std::string>;

// A report with its values after the location, "short|value|value".
Strs WithValues(const PreproRunResult& r) {
  Strs out;
  for (size_t i = 0; i < r.Msgs.size(); ++i) {
    std::string s = r.Reports[i];
    for (int v = 1; v < r.Msgs[i].GetInfoCount(); ++v) s += "|" + std::string(r.Msgs[i].GetInfo(v).GetCharsOrEmpty());
    out.push_back(s);
  }
  return out;
}

struct Case {
  const char* Name;
  std::string In;
  std::string Out;
  Strs Reports;  // with their values
  vtr_CLibStreamPreproCfg Cfg = CStyleCfg();
};

vtr_CLibStreamPreproCfg BracesCfg() {
  vtr_CLibStreamPreproCfg cfg = CStyleCfg();
  cfg.CommentBlockBeg1 = '{', cfg.CommentBlockBeg2 = 0;
  cfg.CommentBlockEnd1 = '}', cfg.CommentBlockEnd2 = 0;
  return cfg;
}

vtr_CLibStreamPreproCfg NoClosingCfg() {
  vtr_CLibStreamPreproCfg cfg = CStyleCfg();
  cfg.CommentBlockEnd1 = cfg.CommentBlockEnd2 = 0;
  return cfg;
}

TEST(PreproWarn, TableOfTexts) {
  const Case cases[] = {
      // Unclosed comments, at their opening.
      {"unclosed at the end of the source", "a\r\nb /* x\r\ny", "a\r\nb  ", {"warning_unclosed_comment@src:2:3"}},
      {"only the comment that is not closed", "/* a */ b /* c */ d /* e\n", "  b   d  ",
       {"warning_unclosed_comment@src:1:21"}},
      {"closed by the last two characters", "a /* b */", "a  ", {}},
      {"a half closing sequence at the end", "a /* b *", "a  ", {"warning_unclosed_comment@src:1:3"}},
      {"one-character sequences", "a { b } c { d", "a   c  ", {"warning_unclosed_comment@src:1:11"}, BracesCfg()},
      {"no closing sequence configured: as asked, no warning", "a /* b\nc", "a  ", {}, NoClosingCfg()},
      {"a line comment at the end is no block comment", "a // b", "a  ", {}},
      // In text sources: a body at each use (its characters stand where
      // the use's search for an argument list stopped), a value of a list.
      {"in a body, at each use", "x\n#define C c /* open\nC C\n", "x\n\n c    c   \n",
       {"warning_unclosed_comment@src:3:3", "warning_unclosed_comment@src:3:4"}},
      {"in a value", "x\n#define F(a) [a]\nF(1 /* v) F(2)\n", "x\n\n  [ 1   ]    [ 2 ] \n",
       {"warning_unclosed_comment@src:3:10"}},
      {"in the search for an argument list", "x\n#define F(a) [a]\nF /* open\n", "x\n\n  [a] ",
       {"warning_unclosed_comment@src:3:3", "error_wrong_param_cnt@src:3:1|F|1|0"}},
      {"in inactive text", "x\n#ifdef NOPE\n/* open\n#endif\n", "x\n\n",
       {"warning_unclosed_comment@src:3:1", "error_expecting_endif_or_else@src:5:1"}},
      // Input that is not valid UTF-8: once per source, at the first bad
      // character, when the source has been read; with the count.
      {"three bad sequences", "a\xff b\xc3 c\xe9\nd", "a\xef\xbf\xbd b\xef\xbf\xbd c\xef\xbf\xbd\nd",
       {"warning_invalid_input@src:1:2|UTF-8|3"}},
      {"after the errors of the source", "x\n#bogus\n\xc0\xaf", "x\n\n\xef\xbf\xbd\xef\xbf\xbd",
       {"error_unknown_directive@src:2:1|bogus", "warning_invalid_input@src:3:1|UTF-8|2"}},
      {"a U+FFFD that stands in the input is valid", "a\xef\xbf\xbd", "a\xef\xbf\xbd", {}},
      {"a zero byte", "a\0b"s, "a\xef\xbf\xbd" "b", {"warning_invalid_input@src:1:2|UTF-8|1"}},
      {"bad bytes inside a comment count too", "a /* \xff */ b", "a   b", {"warning_invalid_input@src:1:6|UTF-8|1"}},
      {"UTF-16 with a lone surrogate", "\xff\xfe" "a\0\x00\xd8" "b\0"s, "a\xef\xbf\xbd" "b",
       {"warning_invalid_input@src:1:2|UTF-16LE|1"}},
      {"both warnings", "\xe9 /* x", "\xef\xbf\xbd  ",
       {"warning_unclosed_comment@src:1:3", "warning_invalid_input@src:1:1|UTF-8|1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PreproRunOptions opt;
    opt.Cfg = c.Cfg;
    const PreproRunResult got = RunPrepro(c.In, opt);
    EXPECT_FALSE(got.Threw) << got.ThrownShort;
    EXPECT_EQ(c.Out, got.Out);
    EXPECT_EQ(c.Reports, WithValues(got));
    for (size_t i = 0; i < got.Levels.size(); ++i) EXPECT_EQ(IsWarningShort(got.Reports[i]) ? 1 : 2, got.Levels[i]);
    // Without a handler a warning is never thrown, and the run goes as it
    // went with one: the first error ends it, or nothing does.
    opt.Handler = false;
    const PreproRunResult quiet = RunPrepro(c.In, opt);
    const Strs errors = ErrorsOf(got.Reports);
    EXPECT_EQ(!errors.empty(), quiet.Threw);
    if (errors.empty()) EXPECT_EQ(c.Out, quiet.Out);
    else EXPECT_EQ(errors.front(), quiet.ThrownShort);
  }
}

// A file included twice warns in each of its readings, with its own name:
// the second is no copy of the first (a reading that reported is never
// kept for the next inclusion).
TEST(PreproWarn, AnIncludedFileWarnsAtEveryInclusion) {
  vtr_CTestResMgrMem mgr;
  mgr.Add("inc", "\n#ifndef I\n#define I\n#endif\ni\xff /* open");
  PreproRunOptions opt;
  opt.ResMgr = &mgr;
  const PreproRunResult got = RunPrepro("x\n#include \"inc\"\n#include \"inc\"\n#include \"inc\"\n\xff", opt);
  const Strs once = {"warning_unclosed_comment@inc:5:4", "warning_invalid_input@inc:5:2|UTF-8|1"};
  Strs want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), once.begin(), once.end());
  want.push_back("warning_invalid_input@src:5:1|UTF-8|1");
  EXPECT_EQ(want, WithValues(got));
}

// --- encodings ------------------------------------------------------------------

// The encoding chosen for the main source is the one its inclusions are
// read in; a byte order mark still names its own.
TEST(PreproWarn, IncludedFilesAreReadInTheMainSourcesEncoding) {
  vtr_CTestResMgrMem mgr;
  mgr.Add("cp", "\x80\x92\x9f\xe9\n");
  mgr.Add("bom", "\xef\xbb\xbf\xe2\x82\xac\n");
  mgr.Add("nested", "n\xe9\n#include \"cp\"\n");
  struct Row {
    int32_t Encoding;
    std::string Out;
  };
  const std::string mainText = "\xe9\n#include \"nested\"\n#include \"bom\"\n";
  const Row rows[] = {
      {vtr_CUtilUnicodeStream::ReadAutoWindows1252,
       "\xc3\xa9\nn\xc3\xa9\n\xe2\x82\xac\xe2\x80\x99\xc5\xb8\xc3\xa9\n\n\n\xe2\x82\xac\n\n"},
      {vtr_CUtilUnicodeStream::ReadAutoLatin1,
       "\xc3\xa9\nn\xc3\xa9\n\xc2\x80\xc2\x92\xc2\x9f\xc3\xa9\n\n\n\xe2\x82\xac\n\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(vtr_CUtilUnicodeStream::NameOf(row.Encoding));
    PreproRunOptions opt;
    opt.ResMgr = &mgr;
    opt.InputEncoding = row.Encoding;
    const PreproRunResult got = RunPrepro(mainText, opt);
    EXPECT_EQ(row.Out, got.Out);
    EXPECT_EQ(Strs{}, got.Reports);
  }
  // In UTF-8 (the default) every legacy byte is a fault, counted per file.
  PreproRunOptions opt;
  opt.ResMgr = &mgr;
  EXPECT_EQ((Strs{"warning_invalid_input@cp:1:1|UTF-8|4", "warning_invalid_input@nested:1:2|UTF-8|1",
                  "warning_invalid_input@src:1:1|UTF-8|1"}),
            WithValues(RunPrepro(mainText, opt)));
}

// A source made with a fixed encoding reads a mark's bytes as text; one
// made with a legacy choice reads a UTF-8 mark as the mark. Positions
// count characters, not bytes.
TEST(PreproWarn, TheStreamSourceReadsItsEncoding) {
  struct Row {
    int32_t Encoding;
    std::string In;
    std::vector<int32_t> Chars;
    int32_t LastCol;  // the column of the last character
  };
  const Row rows[] = {
      {vtr_CUtilUnicodeStream::ReadLatin1, "\xef\xbb\xbf" "a\xff", {0xEF, 0xBB, 0xBF, 'a', 0xFF}, 5},
      {vtr_CUtilUnicodeStream::ReadAutoLatin1, "\xef\xbb\xbf" "a\xc3\xbf", {'a', 0xFF}, 2},
      {vtr_CUtilUnicodeStream::ReadAutoLatin1, "\xef\xbb" "a", {0xEF, 0xBB, 'a'}, 3},
      {vtr_CUtilUnicodeStream::ReadAutoWindows1252, "\xff\xfe" "a\0"s, {'a'}, 1},
      {vtr_CUtilUnicodeStream::ReadWindows1252, "\x81\x8d\x8f\x90\x9d\x80", {0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x20AC}, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.In);
    vtr_CUtilRef<vtr_CUtilStreamMem> in(
        new vtr_CUtilStreamMem(vtr_CUtilStr("s"), row.In.data(), int64_t(row.In.size())));
    vtr_CLibStreamPreproSrcStream src(in.Get(), row.Encoding);
    EXPECT_EQ(row.Encoding, src.GetEncodingChoice());
    std::vector<int32_t> chars;
    int32_t lastCol = 0;
    for (; src.GetCurChar() != 0; src.Next()) {
      chars.push_back(src.GetCurChar());
      lastCol = src.GetCurPos().GetCol();
    }
    EXPECT_EQ(row.Chars, chars);
    EXPECT_EQ(row.LastCol, lastCol);
    EXPECT_EQ(0, src.GetFaultCount());
  }
}

// The source counts what it read as U+FFFD for a fault and keeps where the
// first stands; a copy keeps both.
TEST(PreproWarn, TheStreamSourceCountsFaults) {
  const std::string text = "ab\n\xef\xbf\xbd c\xff\xfe\n\xe2\x82";
  vtr_CUtilRef<vtr_CUtilStreamMem> in(new vtr_CUtilStreamMem(vtr_CUtilStr("s"), text.data(), int64_t(text.size())));
  vtr_CLibStreamPreproSrcStream src(in.Get());
  EXPECT_EQ(0, src.GetFaultCount());
  while (src.GetCurChar() != 0) src.Next();
  EXPECT_EQ(3, src.GetFaultCount());
  EXPECT_EQ("s:2:4", std::string(src.GetFirstFaultPos().FormatStd().GetCharsOrEmpty()));
  EXPECT_STREQ("UTF-8", src.GetEncodingName());
  const vtr_CLibStreamPreproSrcStream copy(src);
  EXPECT_EQ(3, copy.GetFaultCount());
  EXPECT_EQ("s:2:4", std::string(copy.GetFirstFaultPos().FormatStd().GetCharsOrEmpty()));
}

}  // namespace
