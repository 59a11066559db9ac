// The preprocessor on malformed input: texts cut off in every construct, odd
// configurations, bytes that are not text, and lines and tokens far longer
// than any real text. Each row states the output and the diagnostics
// ("key@name:line:col"); every row also runs without a handler, where the
// first diagnostic must be thrown. The very long cases check that memory
// stays bounded by the token itself (counting hooks' high-water mark).
#include "lib/stream/prepro_run.h"
#include "support/counting_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Strs = std::vector<std::string>;

// A configuration whose eight fields all hold c.
vtr_CLibStreamPreproCfg AllSame(int32_t c) {
  vtr_CLibStreamPreproCfg cfg;
  cfg.DirectiveChar = cfg.GlueChar = c;
  cfg.CommentBlockBeg1 = cfg.CommentBlockBeg2 = cfg.CommentBlockEnd1 = cfg.CommentBlockEnd2 = c;
  cfg.CommentLineBeg1 = cfg.CommentLineBeg2 = c;
  return cfg;
}

struct Row {
  const char* Name;
  std::string In;
  std::string Out;
  Strs Reports;
  vtr_CLibStreamPreproCfg Cfg = CStyleCfg();
};

const std::string Fffd = "\xEF\xBF\xBD";

TEST(PreproMalformed, TableOfCutAndBrokenTexts) {
  const std::vector<Row> rows = {
      // Cut off at the end of the source.
      {"block comment open at the end", "a /* b", "a  ", {"warning_unclosed_comment@src:1:3"}},
      {"block comment opener alone at the end", "a /*", "a  ", {"warning_unclosed_comment@src:1:3"}},
      {"half a block comment opener at the end", "a /", "a /", {}},
      {"line comment at the end", "a // b", "a  ", {}},
      {"literal open at the end", "\n#include \"abc", "\n", {}},
      {"literal cut by a line end", "\n#include \"abc\nx", "\n\nx", {"error_expecting_quotes@src:2:14"}},
      // The completed values stay, the unfinished one is dropped, and the
      // macro is still expanded.
      {"argument list open at the end", "\n#define M(a) a\nM(1, 2", "\n\n   1  ",
       {"error_missing_closing_brace@src:3:2"}},
      {"nested argument list open at the end", "\n#define M(a) a\nM((1)", "\n\n  a ",
       {"error_missing_closing_brace@src:3:2", "error_wrong_param_cnt@src:3:6"}},
      {"parameter list open at the end", "\n#define M(a", "\n", {"error_expecting_comma_or_closing_brace@src:2:12"}},
      {"parameter list after a comma at the end", "\n#define M(a,", "\n", {"error_expecting_token@src:2:13"}},
      {"glue at the end of a body", "\n#define X a\\", "\n", {}},
      {"glue at the end of a directive line", "\n#undef X \\", "\n", {}},
      {"glue and blanks at the end", "\n#undef X \\  ", "\n", {}},
      {"glue at the end of plain text", "a\\", "a\\", {}},
      // Directives on a last line without a line end.
      {"define at the end", "\n#define X 1", "\n", {}},
      {"define without a name at the end", "\n#define", "\n", {"error_expecting_token@src:2:8"}},
      {"ifdef at the end", "\n#ifdef X", "\n", {"error_expecting_endif_or_else@src:2:9"}},
      {"else at the end", "\n#else", "\n", {"error_else_without_if@src:2:1"}},
      {"endif at the end", "\n#endif", "\n", {"error_endif_without_if@src:2:1"}},
      {"include without a name at the end", "\n#include", "\n", {"error_expecting_quotes@src:2:9"}},
      {"unknown directive at the end", "\n#bogus", "\n", {"error_unknown_directive@src:2:1"}},
      {"lone directive character at the end", "\n#", "\n", {"error_expecting_token@src:2:2"}},
      {"else in an open conditional at the end", "\n#ifndef X\nin\n#else", "\n\nin\n",
       {"error_expecting_endif@src:4:6"}},
      // Bytes that are not text: NUL and malformed UTF-8 become U+FFFD,
      // which ends a token like any other non-token character; the source
      // warns of them once it is read, at the first.
      {"NUL inside a token", std::string("ab\0cd", 5), "ab" + Fffd + "cd", {"warning_invalid_input@src:1:3"}},
      {"bad UTF-8 inside a token", "ab\xFF" "cd", "ab" + Fffd + "cd", {"warning_invalid_input@src:1:3"}},
      {"truncated sequence at the end", "ab\xE2\x82", "ab" + Fffd, {"warning_invalid_input@src:1:3"}},
      {"NUL after a macro name", std::string("\n#define A\0 1\nA", 15), "\n\n " + Fffd + " 1 ",
       {"warning_invalid_input@src:2:10"}},
      {"NUL inside a directive name", std::string("\n#def\0ine X", 11), "\n",
       {"error_unknown_directive@src:2:1", "error_expecting_end_of_line@src:2:5", "warning_invalid_input@src:2:5"}},
      {"surrogate in a literal", "\n#include \"\xED\xA0\x80\"", "\n", {"warning_invalid_input@src:2:11"}},
      // Every syntax character set to the same code point.
      // Comments then open with two of them; at a line start the directive
      // comes first.
      {"all '#'", "a # b ## c\n#define X y\nX", "a # b  \n\n y ", {}, AllSame('#')},
      {"all '/'", "a / b\n/x", "a / b\n", {"error_unknown_directive@src:2:1"}, AllSame('/')},
      {"all a letter: never syntax", "a b\naa", "a b\naa", {}, AllSame('a')},
      {"all a line end: a line end after a line end is a directive", "x\ny\n", "x\ny",
       {"error_expecting_token@src:3:1"}, AllSame('\n')},
      {"all a blank", "p q", "p q", {}, AllSame(' ')},
      {"all the quote", "\"s\" t \"\"u", "\"s\" t  ", {}, AllSame('"')},
      // The glue character consumes the parenthesis of the parameter list.
      {"all the opening parenthesis", "\n(define M(a) a\nM(1)", "\n\n a) a ",
       {"error_expecting_end_of_line@src:2:11", "error_wrong_param_cnt@src:3:5"}, AllSame('(')},
      {"all U+FFFD, met by NUL bytes", std::string("a\0b\0\0c", 6), "a" + Fffd + "b ",
       {"warning_invalid_input@src:1:2"}, AllSame(0xFFFD)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    PreproRunOptions opt;
    opt.Cfg = row.Cfg;
    PreproRunResult got = RunPrepro(row.In, opt);
    EXPECT_FALSE(got.Threw) << got.ThrownShort;
    EXPECT_EQ(row.Out, got.Out);
    EXPECT_EQ(row.Reports, got.Reports);
    // Without a handler the first diagnostic ends the run.
    opt.Handler = false;
    PreproRunResult thrown = RunPrepro(row.In, opt);
    // Warnings are never thrown.
    const std::vector<std::string> errors = ErrorsOf(row.Reports);
    EXPECT_EQ(!errors.empty(), thrown.Threw);
    if (!errors.empty()) {
      EXPECT_EQ(errors[0], thrown.ThrownShort);
    }
  }
}

// --- very long lines and tokens ---------------------------------------------------

// A stream of count bytes made on the fly from a pattern, so that the input
// itself takes no memory. It reads through a get window over a small buffer.
class PatternStream : public vtr_CUtilStream {
 public:
  PatternStream(std::string pattern, int64_t count) : Pattern(std::move(pattern)), Count(count) {}
  vtr_CUtilStr GetName() override { return vtr_CUtilStr("src"); }
  bool IsValid() override { return true; }
  void Close() override {}
  void Read(int count, unsigned char* dest) override {
    if (ReadPartial(count, dest) < count) ErrorEndOfStream();
  }
  void Write(int, const unsigned char*) override { ErrorInvalid(); }
  int ReadPartial(int count, unsigned char* dest) override {
    int n = 0;
    while (n < count) {
      if (GetCur == GetEnd && !Refill()) break;
      dest[n++] = *GetCur++;
    }
    return n;
  }
  int WritePartial(int, const unsigned char*) override {
    ErrorInvalid();
    return 0;
  }
  int64_t GetPos() override { return Made - (GetEnd - GetCur); }
  void SetPos(int64_t) override { ErrorSetPosOutOfRange(); }
  int64_t GetSize() override { return Count; }
  void Truncate() override { ErrorTruncate(); }
  int64_t GetRest() override { return Count - GetPos(); }
  bool IsEnd() override { return GetPos() >= Count; }
  void Flush() override {}
  void ErrorInvalid() override { throw vtr_CUtilStreamError(); }
  void ErrorEndOfStream() override { throw vtr_CUtilStreamError(); }
  void ErrorSetPosOutOfRange() override { throw vtr_CUtilStreamError(); }
  void ErrorTruncate() override { throw vtr_CUtilStreamError(); }

 private:
  static constexpr int ChunkSize = 1 << 16;
  bool Refill() {
    int64_t n = std::min<int64_t>(ChunkSize, Count - Made);
    if (n <= 0) return false;
    for (int64_t i = 0; i < n; ++i) Chunk[i] = static_cast<unsigned char>(Pattern[size_t((Made + i) % int64_t(Pattern.size()))]);
    Made += n;
    GetCur = Chunk;
    GetEnd = Chunk + n;
    return true;
  }
  std::string Pattern;
  int64_t Count;
  int64_t Made = 0;
  unsigned char Chunk[ChunkSize];
};

// A stream that counts what is written to it and keeps none of it.
class SinkStream : public vtr_CUtilStream {
 public:
  vtr_CUtilStr GetName() override { return vtr_CUtilStr("out"); }
  bool IsValid() override { return true; }
  void Close() override {}
  void Read(int, unsigned char*) override { ErrorEndOfStream(); }
  void Write(int count, const unsigned char* src) override { WritePartial(count, src); }
  int ReadPartial(int, unsigned char*) override { return 0; }
  int WritePartial(int count, const unsigned char* src) override {
    Take();
    for (int i = 0; i < count; ++i) Letters += src[i] == 'a';
    Written += count;
    PutCur = Scratch;
    PutEnd = Scratch + sizeof Scratch;
    return count;
  }
  int64_t GetPos() override { return GetSize(); }
  void SetPos(int64_t) override {}
  int64_t GetSize() override { return Written + (PutCur - Scratch); }
  void Truncate() override {}
  int64_t GetRest() override { return 0; }
  bool IsEnd() override { return true; }
  void Flush() override { Take(); }
  void ErrorInvalid() override { throw vtr_CUtilStreamError(); }
  void ErrorEndOfStream() override { throw vtr_CUtilStreamError(); }
  void ErrorSetPosOutOfRange() override { throw vtr_CUtilStreamError(); }
  void ErrorTruncate() override { throw vtr_CUtilStreamError(); }

  int64_t Letters = 0;  // how many 'a' bytes were written

 private:
  // Counts what the put window took since it was opened.
  void Take() {
    if (PutCur == nullptr) return;
    for (unsigned char* p = Scratch; p < PutCur; ++p) Letters += *p == 'a';
    Written += PutCur - Scratch;
    PutCur = Scratch;
  }
  int64_t Written = 0;
  unsigned char Scratch[1 << 16];
};

// Runs a generated text of count bytes and returns the peak of library
// memory live at once during the run.
int64_t PeakBytesOf(const std::string& pattern, int64_t count, int64_t& letters, Strs& reports) {
  vtr_TestCountingHooks hooks;
  {
    PreproRunResult result;
    PreproCollect handler;
    handler.Result = &result;
    vtr_CLibStreamPreproState state;
    vtr_CUtilRef<SinkStream> out(new SinkStream);
    vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), vtr_CUtilUnicodeStream::WriteUtf8));
    vtr_CUtilRef<PatternStream> in(new PatternStream(pattern, count));
    vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(in.Get()));
    hooks.ResetPeak();
    vtr_CLibStreamPrepro::ExecSrc(&handler, nullptr, nullptr, &state, CStyleCfg(), dest.Get(), src.Get());
    out->Flush();
    letters = out->Letters;
    reports = result.Reports;
  }
  EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
  return hooks.GetPeakBytes();
}

constexpr int64_t LongSize = int64_t(100) << 20;  // 100 MiB on one line
constexpr int64_t SmallMemory = int64_t(1) << 20;  // what the run may hold beside a token

TEST(PreproMalformed, HundredMegabyteTokenHoldsOnlyTheToken) {
  int64_t letters = 0;
  Strs reports;
  int64_t peak = PeakBytesOf("a", LongSize, letters, reports);
  EXPECT_EQ(LongSize, letters);
  EXPECT_TRUE(reports.empty());
  // The token buffer doubles as it grows, so it may hold up to twice the
  // token; nothing else may grow with it.
  EXPECT_LE(peak, 2 * LongSize + SmallMemory) << "peak " << peak;
}

TEST(PreproMalformed, HundredMegabyteLineOfShortTokensStaysSmall) {
  int64_t letters = 0;
  Strs reports;
  int64_t peak = PeakBytesOf("a ", LongSize, letters, reports);
  EXPECT_EQ(LongSize / 2, letters);
  EXPECT_LE(peak, SmallMemory) << "peak " << peak;
}

TEST(PreproMalformed, HundredMegabyteBlockCommentStaysSmall) {
  int64_t letters = 0;
  Strs reports;
  // "/*" then 100 MiB of comment text with no close: one blank comes out.
  int64_t peak = PeakBytesOf("/*aaaa", LongSize, letters, reports);
  EXPECT_EQ(0, letters);
  EXPECT_LE(peak, SmallMemory) << "peak " << peak;
}

}  // namespace
