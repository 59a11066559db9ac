// The preprocessor's fast paths against their reference paths: the main
// loop and the scanners inlined for the library's own sources against the
// same code over virtual calls (a client's source class), the bulk token
// write against one WriteChar per character, the macro table's filtered
// lookup against the plain tree lookup, and the token table against the
// character class it copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/prepro_corpus.h"
#include "lib/stream/prepro_forward_src.h"
#include "lib/stream/prepro_run.h"
#include "lib/stream/prepro_test_peer.h"
#include "util/util_charutil.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

namespace {

using namespace std::string_literals;  // texts that hold zero bytes

// A client's class derived from ours: its own override must be the one that
// runs, so the preprocessor may not take the inline path for it.
class CountingStreamSrc final : public vtr_CLibStreamPreproSrcStream {
 public:
  explicit CountingStreamSrc(vtr_CUtilStream* stream) : vtr_CLibStreamPreproSrcStream(stream) {}
  void Next() override {
    ++NextCalls;
    vtr_CLibStreamPreproSrcStream::Next();
  }
  long NextCalls = 0;
};

// A stream over a text whose get window never shows more than Window bytes
// (0: no window at all), reopened after every call that reads: the bulk
// runs of the stream source then meet a window edge every few bytes, inside
// tokens, plain runs and argument values, and must go on there as the
// per-character path does.
class TinyWindowStream final : public vtr_CUtilStream {
 public:
  TinyWindowStream(const std::string& text, int window) : Text(text), Window(window) { Reopen(); }
  vtr_CUtilStr GetName() override { return vtr_CUtilStr("src"); }
  bool IsValid() override { return true; }
  void Close() override {}
  void Read(int count, unsigned char* dest) override {
    if (ReadPartial(count, dest) != count) ErrorEndOfStream();
  }
  void Write(int, const unsigned char*) override { ErrorInvalid(); }
  int ReadPartial(int count, unsigned char* dest) override {
    Sync();
    int n = 0;
    for (; n < count && Pos < Text.size(); ++n) dest[n] = static_cast<unsigned char>(Text[Pos++]);
    Reopen();
    return n;
  }
  int WritePartial(int, const unsigned char*) override { return 0; }
  int64_t GetPos() override {
    Sync();
    Reopen();
    return int64_t(Pos);
  }
  void SetPos(int64_t pos) override {
    Sync();
    if (pos < 0 || pos > int64_t(Text.size())) ErrorSetPosOutOfRange();
    Pos = size_t(pos);
    Reopen();
  }
  int64_t GetSize() override { return int64_t(Text.size()); }
  void Truncate() override { ErrorTruncate(); }
  int64_t GetRest() override { return GetSize() - GetPos(); }
  bool IsEnd() override { return GetPos() >= GetSize(); }
  void Flush() override {}
  void ErrorInvalid() override { throw vtr_CUtilMsg(); }
  void ErrorEndOfStream() override { throw vtr_CUtilMsg(); }
  void ErrorSetPosOutOfRange() override { throw vtr_CUtilMsg(); }
  void ErrorTruncate() override { throw vtr_CUtilMsg(); }

 private:
  // Takes the bytes read from the window into Pos and closes it.
  void Sync() {
    if (GetCur != nullptr) Pos = size_t(GetCur - reinterpret_cast<const unsigned char*>(Text.data()));
    GetCur = GetEnd = nullptr;
  }
  void Reopen() {
    const size_t n = std::min(size_t(Window), Text.size() - Pos);
    if (n == 0) return;
    GetCur = reinterpret_cast<const unsigned char*>(Text.data()) + Pos;
    GetEnd = GetCur + n;
  }
  std::string Text;
  size_t Pos = 0;
  int Window;
};

enum class SrcKind { Stream, ForwardStream, Str, ForwardStr, DerivedStream, TinyWindow };

struct RunOut {
  std::string Out;
  std::vector<PreproMapRow> Map;
  std::vector<std::string> Reports;
  std::string Thrown;
  std::string DestEnd;  // where the output's next character would go
  long DerivedNextCalls = 0;
};

// Runs text once through a source of the given kind, with a fresh table that
// holds one client definition, a handler when withHandler, and a UTF-8 or
// UTF-16 destination.
RunOut RunThrough(const std::string& text, SrcKind kind, bool withHandler = true,
                  int32_t encoding = vtr_CUtilUnicodeStream::WriteUtf8, int window = 0,
                  const vtr_CLibStreamPreproCfg& cfg = CStyleCfg(),
                  int32_t inputEncoding = vtr_CUtilUnicodeStream::ReadAuto) {
  RunOut r;
  PreproRunResult collected;
  PreproCollect handler;
  handler.Result = &collected;
  vtr_CLibStreamPreproState state;
  state.DefineSimple(nullptr, vtr_CUtilStr("client"), vtr_CUtilStr("PRE"), vtr_CUtilStr("pre(1)"));
  vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
  vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), encoding));
  vtr_CUtilRef<vtr_CUtilStreamMem> in(new vtr_CUtilStreamMem(vtr_CUtilStr("src"), text.data(), int64_t(text.size())));
  vtr_CUtilTextStreamPos strPos;
  strPos.Init(vtr_CUtilStr("txt"));
  const vtr_CUtilStr textStr(text.data(), int(text.size()));
  vtr_CUtilRef<vtr_CLibStreamPreproSrc> src;
  CountingStreamSrc* derived = nullptr;
  switch (kind) {
    case SrcKind::Stream:
      src.Reset(new vtr_CLibStreamPreproSrcStream(in.Get(), inputEncoding));
      break;
    case SrcKind::ForwardStream:
      src.Reset(new vtr_CTestForwardSrc(new vtr_CLibStreamPreproSrcStream(in.Get(), inputEncoding)));
      break;
    case SrcKind::Str:
      src.Reset(new vtr_CLibStreamPreproSrcStr(textStr, strPos));
      break;
    case SrcKind::ForwardStr:
      src.Reset(new vtr_CTestForwardSrc(new vtr_CLibStreamPreproSrcStr(textStr, strPos)));
      break;
    case SrcKind::DerivedStream:
      derived = new CountingStreamSrc(in.Get());
      src.Reset(derived);
      break;
    case SrcKind::TinyWindow: {
      vtr_CUtilRef<vtr_CUtilStream> tiny(new TinyWindowStream(text, window));
      src.Reset(new vtr_CLibStreamPreproSrcStream(tiny.Get(), inputEncoding));
      break;
    }
  }
  try {
    vtr_CLibStreamPrepro::ExecSrc(withHandler ? &handler : nullptr, nullptr, nullptr, &state, cfg, dest.Get(),
                                  src.Get());
  } catch (const vtr_CUtilMsg& msg) {
    r.Thrown = ShortOf(msg);
  }
  if (derived != nullptr) r.DerivedNextCalls = derived->NextCalls;
  r.Out = TextOf(*out);
  for (int i = 0; i < dest->GetPosMapCount(); ++i) {
    const vtr_CLibStreamPreproDestEntry& e = dest->GetPosMapEntry(i);
    r.Map.push_back({e.DestLine, e.SrcLoc.Name.GetCharsOrEmpty(), e.SrcLoc.Line});
  }
  r.Reports = collected.Reports;
  r.DestEnd = dest->GetDestPos().FormatStd().GetCharsOrEmpty();
  return r;
}

// The reports without the warning of input that is not valid in its
// encoding, which only the library's stream source (or a class derived from
// it) can give: a source of another class that forwards to one reads the
// same characters, but the run cannot ask it what was not valid.
std::vector<std::string> WithoutInputWarnings(const std::vector<std::string>& reports) {
  std::vector<std::string> kept;
  for (const std::string& r : reports)
    if (r.rfind("warning_invalid_input@", 0) != 0) kept.push_back(r);
  return kept;
}

// bothStreams: both runs read a stream source of the library's (or a
// derived) class, so the warnings of invalid input must agree as well.
void ExpectSame(const RunOut& fast, const RunOut& ref, bool bothStreams = false) {
  EXPECT_EQ(ref.Out, fast.Out);
  EXPECT_TRUE(ref.Map == fast.Map) << "position maps differ: " << ref.Map.size() << " and " << fast.Map.size()
                                   << " entries";
  if (bothStreams)
    EXPECT_EQ(ref.Reports, fast.Reports);
  else
    EXPECT_EQ(WithoutInputWarnings(ref.Reports), WithoutInputWarnings(fast.Reports));
  EXPECT_EQ(ref.Thrown, fast.Thrown);
  EXPECT_EQ(ref.DestEnd, fast.DestEnd);
}

// Texts that reach every branch of the loop and the scanners: line ends of
// all three kinds, code points beyond ASCII and broken UTF-8, byte order
// marks, comments of both kinds (also unclosed), continuation lines,
// literals, every directive and its faults, parameters, nested uses and
// unclosed argument lists.
const std::string TrickyTexts[] = {
    ""s,
    "a"s,
    "#define X 1\nX"s,
    "x\n#define A(p, q) [p|q] A\n#define B A(1,2) PRE\nB A(x y, (z, w)) A() A(1,2,3)\n#undef A\nA(1)\n"s,
    "x\r\n#define CR v\r\nCR\r\n\r\n#ifdef CR\r\nyes\r\n#else\r\nno\r\n#endif\r\nend"s,
    "x\r#define M m\rM\r\rlone\r\n\n\r"s,
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 na\xefve \xff\xfe bad \xc3"s,
    "\xef\xbb\xbf"
    "bom at start \xef\xbb\xbf in the middle \xef\xbb\xbf"s,
    "a /* block\nspanning */ b // line\nc /* unclosed\nd"s,
    "x\n#define G a \\   \n   b \\\n\n\nc\n#define H(x) \\\n x x\nG H(1)\n"s,
    "x\n#include \"a\" \"b\" // comment\n#include nothing\n#include \"cut\n"s,
    "x\n#ifdef PRE\n#ifndef PRE\nno\n#else\nyes\n#else\nagain\n#endif\n#endif\n#endif\nafter"s,
    "x\n#ifdef\n#ifndef\n#endif\n#\n# \n#bogus more\n#define\n#undef\n#endif junk\n"s,
    "x\n#define F(a,b) a b F\nF(F(1,2),F(3,4)) F (\n5\n,\n6) F(unclosed, 7"s,
    "x\n#define P(v) <v>\n#define Q(v) P(v) P(w)\n#define R(w) Q(w)\nR(1) P() P( ) Q(())"s,
    "x\n#define SELF SELF+\nSELF"s,
    "nul\0byte inside\n#define N\0M\nN"s,
    "x\n#ifdef PRE\nopen but never closed\n#else\n"s,
    "x\n#define PRE redefined\nPRE\n#define PRE(x) again x\nPRE(1)"s,
    "   \t\v\f leading blanks\n  #define I indented\nI +#define J no\nJ"s,
    // Bulk runs: tokens and plain runs that end at the end of the source,
    // non-ASCII right after a token and inside plain runs, DEL and control
    // blanks before a directive character, a directive character after
    // other plain text, a comment opener's first character that opens none,
    // runs inside argument values beside parentheses, commas and line ends.
    "x\nlong_token_name_0123456789_abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ"s,
    "x\nab;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;"s,
    "tok\xc3\xa9tok\xe2\x82\xac+-+-\xc3\xa9 +-*%& \xf0\x9f\x98\x80; PRE\xc3\xa9PRE"s,
    "x\n \x7f\x01\t #define K k\nK\n;; #define L l\nL\n .-+ #\n# \t#define M m\nM"s,
    "a / b /x/ c ** / */ d //\ne /* f */ g"s,
    "x\n#define V(a, b) [a] [b]\nV( some plain value + more , second value ) V(a b c,(d e f),\r\ng h) V(  , )"s,
    "x\n#define W(a) <a>\nW(run\xc3\xa9run, x) W(unclosed value that runs to the end"s,
    "x\n#define BODY plain +-*  text   with long_tokens_and_ ;;; runs PRE(1) +-\nBODY BODY"s,
    "a\r\n  ;;; b  ;;\r  #define C c\r\nC \r\n\r\n;;;;"s,
    // Comments passed over in runs: closing characters that close nothing,
    // code points beyond ASCII and line ends inside, a closing sequence
    // right after the opening one.
    "a /* x * y ** z *\xc3\xa9* \r\n w \n*/ b // rest \xc3\xa9 of line\r\nc /** / ***/ d /*/ e */ f /**/g"s,
    // Argument lists in the text taken whole: blanks before and inside,
    // nested and empty values, comments where the list opens.
    "x\n#define F(a,b) <a|b>\nF ( a , (b,c) , d ) F(x,/*c*/y) F( /*c*/ x,y) F  (,) F(())"s,
    // Text runs beyond ASCII: sequences of two, three and four bytes at
    // every offset, so that a small window's edge falls inside each of
    // them; current and next characters beyond ASCII; tokens right before
    // and after them; a line of nothing else.
    "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 a\xc3\xa9\xe2\x82\xac ab\xf0\x9f\x98\x80\xc3\xa9 abc\xe2\x82\xac\xf0\x9f\x98\x80, "
    "PRE\xc3\xa9PRE \xe2\x82\xacPRE\xe2\x82\xac (\xd0\xb8\xd0\xbc\xd1\x8f) \xe6\x96\x87\xe4\xbb\xb6;\n"
    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n"
    "\xc3\xa9#define E e\n \xe2\x82\xac #define F f\nE F \xc3\xa9/* \xc3\xa9\n */\xc3\xa9// \xc3\xa9\n\xc3\xa9\n"
    // Reports whose column lies after such text on the same line.
    "#define W(a) a\n\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xc3\xa9\xc3\xa9 W(1,2) \xe6\x96\x87\xe4\xbb\xb6 W(\xc3\xa9"s,
    // Byte order marks between two tokens (after a comment, in
    // parentheses, at a line's start), inside runs of plain text and of
    // other scripts, and at the end; a stream source drops each one.
    "x\n#define DD yes\nD\xef\xbb\xbf" "D /* c */ D\xef\xbb\xbf" "D (D\xef\xbb\xbf" "D) PRE\xef\xbb\xbf\n"
    "plain \xef\xbb\xbf text \xc3\xa9\xef\xbb\xbf\xc3\xa9 ;;\xef\xbb\xbf;; \xef\xbb\xbf#define G g\nG\xef\xbb\xbf"s,
    // Ill-formed bytes inside runs and after tokens: overlong forms, a
    // surrogate, beyond U+10FFFF, cut sequences, stray continuation bytes,
    // bytes that never begin one, a lead byte at the very end.
    "a \xc0\xaf b \xe0\x80\xaf c \xed\xa0\x80 d \xf4\x90\x80\x80 e \xe2\x82 f \xf0\x9f\x98 g \x80\xbf h "
    "\xf5\xff\xfe PRE\xc0 PRE\xe2\x82PRE \xc3\xa9\xc3 \xc3\xa9\xe2"s,
    // UTF-16 after a byte order mark, both byte orders: the stream's
    // window holds code units, which no run may take for UTF-8.
    "\xff\xfe" "a\0 \0\xe9\0\xe9\0 \0P\0R\0E\0\n\0#\0d\0e\0f\0i\0n\0e\0 \0Q\0 \0q\0\n\0Q\0 \0\x3d\xd8\x00\xde\xac\x20\n\0"s,
    "\xfe\xff" "\0a\0 \0\xe9\0\xe9\0 \0P\0R\0E\0\n\0#\0d\0e\0f\0i\0n\0e\0 \0Q\0 \0q\0\n\0Q\0 \xd8\x3d\xde\x00\x20\xac\0\n"s,
};

TEST(PreproAccess, InlinePathsMatchVirtualCallsOnTrickyTexts) {
  for (size_t i = 0; i < sizeof TrickyTexts / sizeof TrickyTexts[0]; ++i) {
    const std::string& text = TrickyTexts[i];
    SCOPED_TRACE("text " + std::to_string(i));
    for (bool handler : {true, false}) {
      SCOPED_TRACE(handler ? "with handler" : "without handler");
      const RunOut stream = RunThrough(text, SrcKind::Stream, handler);
      ExpectSame(stream, RunThrough(text, SrcKind::ForwardStream, handler));
      ExpectSame(RunThrough(text, SrcKind::Str, handler), RunThrough(text, SrcKind::ForwardStr, handler));
      const RunOut derived = RunThrough(text, SrcKind::DerivedStream, handler);
      ExpectSame(stream, derived, true);
      if (!text.empty()) {
        EXPECT_GT(derived.DerivedNextCalls, 0) << "the client's override was passed over";
      }
    }
    // The bulk token write against WriteChar, in an encoding it cannot copy.
    ExpectSame(RunThrough(text, SrcKind::Stream, true, vtr_CUtilUnicodeStream::WriteUtf16Le),
               RunThrough(text, SrcKind::ForwardStream, true, vtr_CUtilUnicodeStream::WriteUtf16Le));
  }
}

// The stream source's bulk runs stop at the edge of the stream's get window
// and go on there; with no window at all they never start. Every window
// size must give the per-character result.
TEST(PreproAccess, BulkRunsAcrossWindowEdgesMatchThePerCharacterPath) {
  for (size_t i = 0; i < sizeof TrickyTexts / sizeof TrickyTexts[0]; ++i) {
    const std::string& text = TrickyTexts[i];
    SCOPED_TRACE("text " + std::to_string(i));
    const RunOut ref = RunThrough(text, SrcKind::ForwardStream);
    const RunOut whole = RunThrough(text, SrcKind::Stream);
    for (int window : {0, 1, 2, 3, 5, 8, 13}) {
      SCOPED_TRACE("window " + std::to_string(window));
      const RunOut tiny = RunThrough(text, SrcKind::TinyWindow, true, vtr_CUtilUnicodeStream::WriteUtf8, window);
      ExpectSame(tiny, ref);
      ExpectSame(tiny, whole, true);
    }
  }
}

// In a single-byte encoding the bulk paths take only the ASCII bytes that
// begin the window, a few at a time; across every window size they must
// give the per-character result too.
TEST(PreproAccess, SingleByteEncodingsMatchThePerCharacterPath) {
  for (int32_t encoding : {vtr_CUtilUnicodeStream::ReadAutoLatin1, vtr_CUtilUnicodeStream::ReadWindows1252}) {
    SCOPED_TRACE(vtr_CUtilUnicodeStream::NameOf(encoding));
    for (size_t i = 0; i < sizeof TrickyTexts / sizeof TrickyTexts[0]; ++i) {
      const std::string& text = TrickyTexts[i];
      SCOPED_TRACE("text " + std::to_string(i));
      const RunOut ref =
          RunThrough(text, SrcKind::ForwardStream, true, vtr_CUtilUnicodeStream::WriteUtf8, 0, CStyleCfg(), encoding);
      const RunOut whole =
          RunThrough(text, SrcKind::Stream, true, vtr_CUtilUnicodeStream::WriteUtf8, 0, CStyleCfg(), encoding);
      ExpectSame(whole, ref);
      for (int window : {0, 1, 2, 3, 5, 8, 13, 70}) {
        SCOPED_TRACE("window " + std::to_string(window));
        ExpectSame(RunThrough(text, SrcKind::TinyWindow, true, vtr_CUtilUnicodeStream::WriteUtf8, window, CStyleCfg(),
                              encoding),
                   whole, true);
      }
    }
  }
}

// Syntax characters that are token characters or blanks: the loop tests for
// a token before a directive or a comment, so such a character stays part
// of a token, and the bulk runs, which fold these tests into tables, must
// not cut a token at it. A blank directive character is plain text once
// the line has begun.
TEST(PreproAccess, BulkRunsKeepTheOrderOfTheLoopsTestsUnderOddSyntax) {
  vtr_CLibStreamPreproCfg oddComments;
  oddComments.DirectiveChar = '#';
  oddComments.CommentLineBeg1 = 'x';
  oddComments.CommentBlockBeg1 = '0', oddComments.CommentBlockBeg2 = '1';
  oddComments.CommentBlockEnd1 = '1', oddComments.CommentBlockEnd2 = '0';
  vtr_CLibStreamPreproCfg tokenDirective;
  tokenDirective.DirectiveChar = '_';
  vtr_CLibStreamPreproCfg blankDirective;
  blankDirective.DirectiveChar = ' ';
  blankDirective.CommentLineBeg1 = ';';
  // Syntax characters beyond ASCII, which a run of other scripts must
  // stop at as the loop's tests do.
  vtr_CLibStreamPreproCfg wideSyntax;
  wideSyntax.DirectiveChar = 0xA7;      // U+00A7
  wideSyntax.CommentLineBeg1 = 0x20AC;  // U+20AC, then U+00B6
  wideSyntax.CommentLineBeg2 = 0xB6;
  wideSyntax.CommentBlockBeg1 = 0x1F600, wideSyntax.CommentBlockEnd1 = 0x1F601;
  const std::string texts[] = {
      "a\n#define abx 1\n#define b01 2\n#define _x 3\n"
      "..abx + b01 + 01 comment 10 + x line\n; abx; b01;xab;;_x _define abx a_PRE +_PRE",
      "q\n define PRE p\n  PRE; ; PRE +  define PRE\nPRE\n\t define\n",
      "q\n\xc2\xa7" "define W w\n  \xc2\xa7" "define V v\n\xc3\xa9\xc2\xa7" "define U u\nW V U \xc2\xa7 \xe2\x82\xac "
      "\xe2\x82\xac\xc2\xb6 line W\nW \xf0\x9f\x98\x80 W\n\xf0\x9f\x98\x81 W \xc3\xa9\xf0\x9f\x98\x80\xc3\xa9\xf0\x9f\x98\x81"
      "\xc3\xa9\xc2\xa7W",
  };
  for (const vtr_CLibStreamPreproCfg& cfg : {oddComments, tokenDirective, blankDirective, wideSyntax}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const RunOut ref = RunThrough(text, SrcKind::ForwardStream, true, vtr_CUtilUnicodeStream::WriteUtf8, 0, cfg);
      ExpectSame(RunThrough(text, SrcKind::Stream, true, vtr_CUtilUnicodeStream::WriteUtf8, 0, cfg), ref);
      ExpectSame(RunThrough(text, SrcKind::TinyWindow, true, vtr_CUtilUnicodeStream::WriteUtf8, 3, cfg), ref);
      ExpectSame(RunThrough(text, SrcKind::Str, true, vtr_CUtilUnicodeStream::WriteUtf8, 0, cfg),
                 RunThrough(text, SrcKind::ForwardStr, true, vtr_CUtilUnicodeStream::WriteUtf8, 0, cfg));
    }
  }
}

TEST(PreproAccess, InlinePathsMatchVirtualCallsOnCorpora) {
  for (const char* kind : {"plain", "macro"}) {
    SCOPED_TRACE(kind);
    const std::string text = PreproCorpusPrefix(kind);
    if (text.empty()) GTEST_SKIP() << "the corpus generator (python3, bench/prepro_corpus.py) did not run";
    const RunOut fast = RunThrough(text, SrcKind::Stream);
    EXPECT_GT(fast.Out.size(), text.size() / 2);
    const RunOut ref = RunThrough(text, SrcKind::ForwardStream);
    ExpectSame(fast, ref);
    ExpectSame(RunThrough(text, SrcKind::TinyWindow, true, vtr_CUtilUnicodeStream::WriteUtf8, 7), ref);
    ExpectSame(RunThrough(text, SrcKind::Str), RunThrough(text, SrcKind::ForwardStr));
  }
}

// WriteAsciiRun and WriteTextRun are one WriteChar per code point at
// advancing columns: output, map and both positions, whether the run
// continues a run or starts one, in an encoding that copies the bytes and
// in one that does not.
TEST(PreproAccess, AsciiAndTextRunsWriteAsWriteCharDoes) {
  struct Piece {
    const char* Name;
    int Line;
    int Col;
    const char* Text;
  };
  const Piece pieces[] = {{"a", 1, 1, "abc"},
                          {"a", 1, 9, "de"},
                          {"a", 2, 1, "f_1"},
                          {"b", 2, 1, "x"},
                          {"b", 2, 3, ""},
                          {"b", 7, 4, "yz9"},
                          {"a", 7, 4, "Q"},
                          {"a", 7, 6, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
                          {"c", 1, 1, "\xf0\x9f\x98\x80\xd0\xb8x"},
                          {"c", 1, 5, "\xe6\x96\x87"}};
  for (int32_t encoding : {vtr_CUtilUnicodeStream::WriteUtf8, vtr_CUtilUnicodeStream::WriteUtf16Be}) {
    SCOPED_TRACE(encoding);
    vtr_CUtilRef<vtr_CUtilStreamMem> outRun(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
    vtr_CUtilRef<vtr_CUtilStreamMem> outRef(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
    vtr_CUtilRef<vtr_CLibStreamPreproDest> run(new vtr_CLibStreamPreproDest(outRun.Get(), encoding));
    vtr_CUtilRef<vtr_CLibStreamPreproDest> ref(new vtr_CLibStreamPreproDest(outRef.Get(), encoding));
    for (const Piece& p : pieces) {
      vtr_CUtilTextStreamPos pos;
      pos.Init(vtr_CUtilStr(p.Name));
      pos.SetLine(p.Line);
      pos.SetCol(p.Col);
      vtr_CUtilTextStreamPos running(pos);
      int codePoints = 0;
      for (const char* c = p.Text; *c != '\0';) {
        const int32_t cp = vtr_CUtilUnicodeStr::Parse(c);
        ref->WriteChar(running, cp);
        running.HandleUnicodeChar(cp);
        ++codePoints;
      }
      const int count = int(std::strlen(p.Text));
      if (codePoints == count)
        run->WriteAsciiRun(pos, p.Text, count);
      else
        run->WriteTextRun(pos, p.Text, count, codePoints);
      EXPECT_EQ(ref->GetDestPos().GetCol(), run->GetDestPos().GetCol()) << p.Text;
      ref->WriteChar(running, '\n');  // a line end between pieces, written alike to both
      run->WriteChar(running, '\n');
    }
    EXPECT_EQ(TextOf(*outRef), TextOf(*outRun));
    ASSERT_EQ(ref->GetPosMapCount(), run->GetPosMapCount());
    for (int i = 0; i < ref->GetPosMapCount(); ++i) {
      EXPECT_EQ(ref->GetPosMapEntry(i).DestLine, run->GetPosMapEntry(i).DestLine) << i;
      EXPECT_EQ(ref->GetPosMapEntry(i).SrcLoc.Line, run->GetPosMapEntry(i).SrcLoc.Line) << i;
      EXPECT_EQ(0, ref->GetPosMapEntry(i).SrcLoc.Name.Compare(run->GetPosMapEntry(i).SrcLoc.Name)) << i;
    }
    EXPECT_EQ(ref->GetDestPos().GetLine(), run->GetDestPos().GetLine());
    EXPECT_EQ(ref->GetDestPos().GetCol(), run->GetDestPos().GetCol());
  }
}

// Accelerated runs look names up through the table's index; it must agree
// with the table's own lookup through definitions, redefinitions, removals,
// copies and assignments, made before and after the index was built.
TEST(PreproAccess, IndexedMacroLookupAgreesWithTheTree) {
  const char* const names[] = {"", "a", "b", "ab", "ba", "OBJ_1", "OBJ_12", "OBJ_13", "F_0", "x_long_name_123456789"};
  vtr_CLibStreamPreproState state;
  auto agree = [&](const vtr_CLibStreamPreproState& s, const char* when) {
    SCOPED_TRACE(when);
    for (const char* n : names) {
      for (const char* probe : {n, "zz", "OBJ_2", "OBJ_123"}) {
        const vtr_CUtilStr* key = nullptr;
        vtr_CLibStreamPreproMacro* indexed =
            vtr_CLibStreamPreproTestPeer::SearchMacroIndexed(s, probe, int(std::strlen(probe)), &key);
        EXPECT_EQ(s.SearchMacro(vtr_CUtilCoStr(probe)), indexed) << probe;
        if (indexed != nullptr) {
          EXPECT_EQ(0, key->Compare(vtr_CUtilCoStr(probe))) << probe;
        }
      }
    }
  };
  agree(state, "empty");
  for (int i = 0; i < 10; i += 2)
    state.DefineSimple(nullptr, vtr_CUtilStr("t"), vtr_CUtilStr(names[i]), vtr_CUtilStr("v"));
  agree(state, "even names defined");
  vtr_CLibStreamPreproState copy(state);
  agree(copy, "copy");
  state.RemoveMacro(vtr_CUtilStr(names[2]));
  agree(state, "one removed, right after a lookup of it");
  EXPECT_EQ(nullptr, state.SearchMacro(names[2], int(std::strlen(names[2]))));
  // A redefinition replaces the record in place, a null record removes it:
  // the lookup that found the old one must see the change at once.
  vtr_CUtilRef<vtr_CLibStreamPreproMacro> fresh(new vtr_CLibStreamPreproMacro);
  ASSERT_NE(nullptr, state.SearchMacro(names[4], int(std::strlen(names[4]))));
  state.SetMacro(vtr_CUtilStr(names[4]), fresh.Get());
  EXPECT_EQ(fresh.Get(), state.SearchMacro(names[4], int(std::strlen(names[4]))));
  state.SetMacro(vtr_CUtilStr(names[4]), nullptr);
  EXPECT_EQ(nullptr, state.SearchMacro(names[4], int(std::strlen(names[4]))));
  agree(state, "one replaced and removed");
  state.SetMacro(vtr_CUtilStr(names[4]), fresh.Get());
  for (int i = 1; i < 10; i += 2)
    state.DefineSimple(nullptr, vtr_CUtilStr("t"), vtr_CUtilStr(names[i]), vtr_CUtilStr("v"));
  agree(state, "odd names added, one removed");
  agree(copy, "the copy unchanged");
  copy = state;
  agree(copy, "assigned");
  vtr_CLibStreamPreproState other;
  other.DefineSimple(nullptr, vtr_CUtilStr("t"), vtr_CUtilStr("only"), vtr_CUtilStr("v"));
  copy = other;
  agree(copy, "assigned a smaller table");
  // Many names, so that the table grows and removals shift its probe runs,
  // every third a long one.
  vtr_CLibStreamPreproState many;
  std::vector<std::string> manyNames;
  for (int i = 0; i < 3000; ++i)
    manyNames.push_back((i % 3 == 1 ? "A_NAME_LONGER_THAN_A_SLOT_" : "OBJ_") + std::to_string(i * 7919 % 10007));
  for (size_t i = 0; i < manyNames.size(); ++i) {
    many.DefineSimple(nullptr, vtr_CUtilStr("t"), vtr_CUtilStr(manyNames[i].c_str()), vtr_CUtilStr("v"));
    if (i == 100) agree(many, "built among the first hundred");
  }
  for (size_t i = 0; i < manyNames.size(); i += 3) many.RemoveMacro(vtr_CUtilStr(manyNames[i].c_str()));
  for (size_t i = 0; i < manyNames.size(); ++i) {
    const std::string& n = manyNames[i];
    const vtr_CUtilStr* key = nullptr;
    EXPECT_EQ(many.SearchMacro(vtr_CUtilCoStr(n.c_str())),
              vtr_CLibStreamPreproTestPeer::SearchMacroIndexed(many, n.data(), int(n.size()), &key))
        << n;
  }
  EXPECT_EQ(nullptr, copy.SearchMacro("a", 1));
  EXPECT_NE(nullptr, copy.SearchMacro("only", 4));
}

TEST(PreproAccess, TokenTableIsTheTokenClass) {
  for (int32_t c = -2; c <= 0x110000; ++c) {
    ASSERT_EQ(vtr_CUtilCharUtil::IsAlphaNumUndersc(c), vtr_CLibStreamPreproTestPeer::IsTokenChar(c)) << c;
  }
  ASSERT_FALSE(vtr_CLibStreamPreproTestPeer::IsTokenChar(INT32_MIN));
  ASSERT_FALSE(vtr_CLibStreamPreproTestPeer::IsTokenChar(INT32_MAX));
}

}  // namespace
