// The preprocessor's configuration record and its two character sources:
// the lookahead model (current and next code point, 0 at the end and ever
// after), positions, byte order marks, null streams, copies and counts.
#include "support/text_pos.h"
#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_observer.h"
#include "util/util_streammem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Pos = vtr_CUtilTextStreamPos;

// The text has the form name:line:col, for example "use.txt:4:9". GetCharsOrEmpty yields a string
// even where the formatted text is empty, so std::string is not built from a null pointer.
std::string Fmt(const Pos& pos) { return pos.FormatStd().GetCharsOrEmpty(); }

// A memory stream that says when it is destroyed, so that tests see the
// sources' counted references at work.
class TracedStream : public vtr_CUtilStreamMem {
 public:
  // The length is passed explicitly, so bytes after an embedded NUL still belong to the stream.
  // The flag is written through the pointer later, so it has to outlive the stream; a null pointer
  // switches the tracing off.
  TracedStream(const std::string& bytes, bool* destroyed)
      : vtr_CUtilStreamMem(vtr_CUtilStr("in.txt"), bytes.data(), int64_t(bytes.size())), Destroyed(destroyed) {}
  ~TracedStream() override {
    if (Destroyed != nullptr) *Destroyed = true;
  }

 private:
  bool* Destroyed;
};

// Holds a memory stream over bytes for the duration of a test.
struct StreamOver {
  // Passing the size rather than relying on a terminator lets the UTF-16 and NUL cases reach the
  // source whole.
  explicit StreamOver(const std::string& bytes)
      : Stream(new vtr_CUtilStreamMem(vtr_CUtilStr("in.txt"), bytes.data(), int64_t(bytes.size()))) {}
  // This reference accounts for a count of 1, so a test expects 2 while one source is attached to
  // the stream.
  vtr_CUtilRef<vtr_CUtilStream> Stream;
};

// What a source delivers, current character by current character, until its
// end, together with the position and the lookahead of each step.
struct Step {
  // Code points, not bytes: the euro sign is the one value 0x20AC. Next is 0 when Cur is the last
  // character, and both are 0 at the end.
  int32_t Cur, Next;
  std::string Pos;
};

// Records a step before testing for the end, so the result closes with the end step: "ab" gives
// three steps, with Cur 'a', 'b' and 0. The source is used up afterwards.
std::vector<Step> Walk(vtr_CLibStreamPreproSrc& src) {
  std::vector<Step> steps;
  // The bound stops a source that never delivers 0; the surplus steps then fail the size
  // comparison in ExpectSteps instead of hanging the test.
  for (int guard = 0; guard < 1000; ++guard) {
    steps.push_back(Step{src.GetCurChar(), src.GetNextChar(), Fmt(src.GetCurPos())});
    if (src.GetCurChar() == 0) break;
    src.Next();
  }
  return steps;
}

void ExpectSteps(const std::vector<Step>& want, const std::vector<Step>& got) {
  // A fatal assertion leaves this helper alone, not the calling test, so the caller goes on with
  // its next case. It has to come first, because the loop indexes both vectors by the size of
  // want.
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].Cur, got[i].Cur);
    EXPECT_EQ(want[i].Next, got[i].Next);
    EXPECT_EQ(want[i].Pos, got[i].Pos);
  }
}

// ----------------------------------------------------------------------------
// Configuration
// ----------------------------------------------------------------------------

int32_t* FieldsOf(vtr_CLibStreamPreproCfg& cfg, int i) {
  // The order here is the expected memory order, which the layout check below depends on. The
  // array is local, but the pointers lead into cfg and stay usable as long as cfg lives. The index
  // must be from 0 to 7.
  int32_t* fields[] = {&cfg.DirectiveChar,    &cfg.GlueChar,         &cfg.CommentBlockBeg1, &cfg.CommentBlockBeg2,
                       &cfg.CommentBlockEnd1, &cfg.CommentBlockEnd2, &cfg.CommentLineBeg1,  &cfg.CommentLineBeg2};
  return fields[i];
}
// Has to match the number of pointers in FieldsOf; a larger value would index past its array.
constexpr int CfgFieldCount = 8;

TEST(PreproCfg, DefaultSwitchesEverythingOffAndAssignmentCopiesAllFields) {
  vtr_CLibStreamPreproCfg cfg;
  for (int i = 0; i < CfgFieldCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, *FieldsOf(cfg, i));
  }
  // The eight 32-bit fields come first, in their order, for callers that
  // build the record field by field; the switches and the observer follow.
  for (int i = 0; i < CfgFieldCount; ++i) {
    SCOPED_TRACE(i);
    // Compares byte addresses, so padding or a reordered member shows up. Field 3,
    // CommentBlockEnd... aside, must lie 3 * 4 = 12 bytes from the start of the record.
    EXPECT_EQ(reinterpret_cast<char*>(&cfg) + i * sizeof(int32_t), reinterpret_cast<char*>(FieldsOf(cfg, i)));
  }
  EXPECT_FALSE(cfg.DirectiveOnFirstLine);
  EXPECT_FALSE(cfg.BlanksAfterDirectiveChar);
  EXPECT_EQ(nullptr, cfg.GetObserver());

  vtr_CLibStreamPreproCfg source;
  // Distinct values, 0x100 to 0x107, expose a field that was skipped as well as two that were
  // swapped; one common value would hide a swap.
  for (int i = 0; i < CfgFieldCount; ++i) *FieldsOf(source, i) = 0x100 + i;
  source.DirectiveOnFirstLine = true;
  source.BlanksAfterDirectiveChar = true;
  vtr_CLibStreamPreproObserver observer;
  source.SetObserver(&observer);
  vtr_CLibStreamPreproCfg target;
  // Assignment to an existing record and copy construction are separate operations, so both
  // results go through the same checks below.
  target = source;
  vtr_CLibStreamPreproCfg copied(source);
  for (const vtr_CLibStreamPreproCfg* got : {&target, &copied}) {
    for (int i = 0; i < CfgFieldCount; ++i) {
      SCOPED_TRACE(i);
      // FieldsOf takes a mutable record, hence the cast; the value is merely read here.
      EXPECT_EQ(0x100 + i, *FieldsOf(const_cast<vtr_CLibStreamPreproCfg&>(*got), i));
    }
    EXPECT_TRUE(got->DirectiveOnFirstLine);
    EXPECT_TRUE(got->BlanksAfterDirectiveChar);
    EXPECT_EQ(&observer, got->GetObserver());
  }
}

TEST(PreproLoc, DefaultIsEmptyNameLineZeroAndCopiesShareTheName) {
  vtr_CLibStreamPreproLoc loc;
  EXPECT_TRUE(loc.Name.IsEmpty());
  EXPECT_EQ(0, loc.Line);

  loc.Name = vtr_CUtilStr("a.txt");
  loc.Line = 7;
  vtr_CLibStreamPreproLoc copy(loc);
  vtr_CLibStreamPreproLoc assigned;
  assigned = loc;
  EXPECT_EQ(loc.Name.GetChars(), copy.Name.GetChars());  // shared storage, not a new text
  EXPECT_EQ(loc.Name.GetChars(), assigned.Name.GetChars());
  EXPECT_EQ(7, copy.Line);
  EXPECT_EQ(7, assigned.Line);
}

// ----------------------------------------------------------------------------
// String source
// ----------------------------------------------------------------------------

TEST(PreproSrcStr, DeliversEveryCodePointAtTheConstructionPosition) {
  struct Case {
    const char* Name;
    const char* Text;
    std::vector<int32_t> Chars;
  };
  // Chars leaves out the closing 0, which the loop below adds. The literal "a\xFF" "b" is in two
  // pieces because b is a hex digit and would otherwise be taken into the escape.
  const Case cases[] = {
      {"empty", "", {}},
      {"one character", "x", {'x'}},
      {"two characters", "xy", {'x', 'y'}},
      {"several with a line end", "a\nb c", {'a', '\n', 'b', ' ', 'c'}},
      // A string source never counts lines: the line end does not move it.
      {"multi-byte UTF-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0x1F600}},
      {"malformed byte goes on", "a\xFF" "b", {'a', 0xFFFD, 'b'}},
  };
  const Pos at = PosAt("use.txt", 4, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vtr_CLibStreamPreproSrcStr src(vtr_CUtilStr(c.Text), at);
    std::vector<Step> want;
    // Builds the lookahead from the list: for "xy" the steps are ('x', 'y'), ('y', 0) and then (0,
    // 0), with the position unchanged throughout.
    for (size_t i = 0; i < c.Chars.size(); ++i)
      want.push_back(Step{c.Chars[i], i + 1 < c.Chars.size() ? c.Chars[i + 1] : 0, "use.txt:4:9"});
    want.push_back(Step{0, 0, "use.txt:4:9"});
    ExpectSteps(want, Walk(src));
  }
}

TEST(PreproSrcStr, NextAfterTheEndChangesNothing) {
  const Pos at = PosAt("use.txt", 2, 3);
  // Lengths 0, 1 and 2 cover a source that starts at its end, one with an empty lookahead, and one
  // with both characters filled. Ten calls run past the end of each.
  for (const char* text : {"", "q", "qr"}) {
    SCOPED_TRACE(text);
    vtr_CLibStreamPreproSrcStr src(vtr_CUtilStr(text), at);
    for (int i = 0; i < 10; ++i) src.Next();
    EXPECT_EQ(0, src.GetCurChar());
    EXPECT_EQ(0, src.GetNextChar());
    EXPECT_EQ("use.txt:2:3", Fmt(src.GetCurPos()));
  }
}

TEST(PreproSrcStr, DefaultPositionIsKept) {
  vtr_CLibStreamPreproSrcStr src(vtr_CUtilStr("ab"), Pos());
  EXPECT_EQ('a', src.GetCurChar());
  Pos pos = src.GetCurPos();
  EXPECT_TRUE(pos.GetName().IsEmpty());
  // The source passes the default position through with line and column 0; it does not turn it
  // into 1:1, where a stream source starts.
  EXPECT_EQ(0, pos.GetLine());
  EXPECT_EQ(0, pos.GetCol());
}

TEST(PreproSrcStr, CopyStartsAtZeroContinuesAloneAndAssignmentLeavesTheCount) {
  vtr_CUtilRef<vtr_CLibStreamPreproSrcStr> original(
      new vtr_CLibStreamPreproSrcStr(vtr_CUtilStr("abcd"), PosAt("m", 1, 1)));
  // A second owner brings the count to 2, which a wrongly copied or reset count could not be
  // mistaken for.
  vtr_CUtilRef<vtr_CLibStreamPreproSrcStr> second(original.Get());
  original->Next();  // at 'b'
  ASSERT_EQ(2, original->GetRefCnt());

  vtr_CLibStreamPreproSrcStr copy(*original);
  // The count belongs to the object and its owners, not to the contents. This copy lives on the
  // stack with no counted owner, so it must not take over the 2.
  EXPECT_EQ(0, copy.GetRefCnt());
  EXPECT_EQ('b', copy.GetCurChar());
  EXPECT_EQ('c', copy.GetNextChar());
  copy.Next();
  EXPECT_EQ('c', copy.GetCurChar());
  EXPECT_EQ('b', original->GetCurChar());  // the copy reads on its own

  vtr_CLibStreamPreproSrcStr other(vtr_CUtilStr("zz"), PosAt("n", 5, 5));
  *original = other;
  // Two references still point at this object, so its count has to stay 2 although text and
  // position were replaced. Taking over the 0 of other would upset their later releases.
  EXPECT_EQ(2, original->GetRefCnt());
  EXPECT_EQ('z', original->GetCurChar());
  EXPECT_EQ("n:5:5", Fmt(original->GetCurPos()));
  EXPECT_EQ(0, other.GetRefCnt());
}

TEST(PreproSrcStr, LastReleaseDestroysAndTheTextSurvivesItsSources) {
  vtr_CUtilStr text("hello");
  {
    // The sole reference to the source ends with this block, while text keeps its own hold on the
    // characters checked afterwards.
    vtr_CUtilRef<vtr_CLibStreamPreproSrcStr> src(new vtr_CLibStreamPreproSrcStr(text, Pos()));
    EXPECT_EQ('h', src->GetCurChar());
  }
  EXPECT_STREQ("hello", text.GetChars());
}

// ----------------------------------------------------------------------------
// Stream source
// ----------------------------------------------------------------------------

const std::string Bom = "\xEF\xBB\xBF";

TEST(PreproSrcStream, DeliversCharactersWithTheirPositions) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::vector<Step> Want;  // one row per current character, the end included
  };
  // The end step stands one column past the last character. For CR LF, the line advances on
  // leaving the CR, and the LF then adds nothing: LF and 'b' both report 2:1. Byte order marks
  // take no column, so in "ab", mark, "c" the 'c' is at 1:3.
  const Case cases[] = {
      {"empty", "", {{0, 0, "in.txt:1:1"}}},
      {"one character", "a", {{'a', 0, "in.txt:1:1"}, {0, 0, "in.txt:1:2"}}},
      {"several", "ab", {{'a', 'b', "in.txt:1:1"}, {'b', 0, "in.txt:1:2"}, {0, 0, "in.txt:1:3"}}},
      {"line feed starts the next line",
       "a\nb",
       {{'a', '\n', "in.txt:1:1"}, {'\n', 'b', "in.txt:1:2"}, {'b', 0, "in.txt:2:1"}, {0, 0, "in.txt:2:2"}}},
      {"CR LF is one line end",
       "a\r\nb",
       {{'a', '\r', "in.txt:1:1"},
        {'\r', '\n', "in.txt:1:2"},
        {'\n', 'b', "in.txt:2:1"},
        {'b', 0, "in.txt:2:1"},
        {0, 0, "in.txt:2:2"}}},
      {"multi-byte UTF-8 is one column",
       "\xC3\xA9x",
       {{0xE9, 'x', "in.txt:1:1"}, {'x', 0, "in.txt:1:2"}, {0, 0, "in.txt:1:3"}}},
      {"mark at the start", Bom + "ab", {{'a', 'b', "in.txt:1:1"}, {'b', 0, "in.txt:1:2"}, {0, 0, "in.txt:1:3"}}},
      {"mark in the middle is not counted",
       "ab" + Bom + "c",
       {{'a', 'b', "in.txt:1:1"}, {'b', 'c', "in.txt:1:2"}, {'c', 0, "in.txt:1:3"}, {0, 0, "in.txt:1:4"}}},
      {"marks in a row", "a" + Bom + Bom + "b", {{'a', 'b', "in.txt:1:1"}, {'b', 0, "in.txt:1:2"}, {0, 0, "in.txt:1:3"}}},
      {"mark as the last character", "a" + Bom, {{'a', 0, "in.txt:1:1"}, {0, 0, "in.txt:1:2"}}},
      {"only a mark", Bom, {{0, 0, "in.txt:1:1"}}},
      {"only marks", Bom + Bom + Bom, {{0, 0, "in.txt:1:1"}}},
      {"UTF-16 LE after its mark",
       std::string("\xFF\xFE" "a\0\n\0b\0", 8),
       {{'a', '\n', "in.txt:1:1"}, {'\n', 'b', "in.txt:1:2"}, {'b', 0, "in.txt:2:1"}, {0, 0, "in.txt:2:2"}}},
      {"UTF-16 BE after its mark", std::string("\xFE\xFF\0a\0b", 6),
       {{'a', 'b', "in.txt:1:1"}, {'b', 0, "in.txt:1:2"}, {0, 0, "in.txt:1:3"}}},
      // A NUL byte must not end the source early; it arrives as U+FFFD.
      {"NUL byte inside", std::string("a\0b", 3),
       {{'a', 0xFFFD, "in.txt:1:1"}, {0xFFFD, 'b', "in.txt:1:2"}, {'b', 0, "in.txt:1:3"}, {0, 0, "in.txt:1:4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StreamOver in(c.Bytes);
    vtr_CLibStreamPreproSrcStream src(in.Stream.Get());
    ExpectSteps(c.Want, Walk(src));
  }
}

TEST(PreproSrcStream, NextAfterTheEndChangesNothing) {
  StreamOver in("a\nb");
  vtr_CLibStreamPreproSrcStream src(in.Stream.Get());
  // Three calls pass 'a', the line feed and 'b', which puts the source exactly at its end.
  for (int i = 0; i < 3; ++i) src.Next();
  ASSERT_EQ(0, src.GetCurChar());
  const std::string endPos = Fmt(src.GetCurPos());
  EXPECT_EQ("in.txt:2:2", endPos);
  for (int i = 0; i < 10; ++i) {
    src.Next();
    EXPECT_EQ(0, src.GetCurChar());
    EXPECT_EQ(0, src.GetNextChar());
    EXPECT_EQ(endPos, Fmt(src.GetCurPos()));
  }
}

TEST(PreproSrcStream, NullStreamIsEmptyFromTheStart) {
  vtr_CLibStreamPreproSrcStream src(nullptr);
  EXPECT_EQ(0, src.GetCurChar());
  EXPECT_EQ(0, src.GetNextChar());
  EXPECT_EQ("(no stream):1:1", Fmt(src.GetCurPos()));
  src.Next();
  EXPECT_EQ(0, src.GetCurChar());
  EXPECT_EQ("(no stream):1:1", Fmt(src.GetCurPos()));

  vtr_CLibStreamPreproSrcStream copy(src);
  EXPECT_EQ(0, copy.GetCurChar());
  StreamOver in("x");
  vtr_CLibStreamPreproSrcStream other(in.Stream.Get());
  // The count of the stream goes from 2 back to 1, leaving the reference held by in.
  other = src;  // the stream is released, the null taken
  EXPECT_EQ(1, in.Stream->GetRefCnt());
  EXPECT_EQ(0, other.GetCurChar());
}

TEST(PreproSrcStream, HoldsOneReferenceOnItsStreamAndNeverClosesIt) {
  // Declared before the references, so it is destroyed after them and the destructor of the stream
  // can still write to it.
  bool destroyed = false;
  vtr_CUtilRef<vtr_CUtilStream> stream(new TracedStream("abc", &destroyed));
  {
    vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(stream.Get()));
    // One reference is the test's own and one the source's. The source has a separate count,
    // checked next.
    EXPECT_EQ(2, stream->GetRefCnt());
    EXPECT_EQ(1, src->GetRefCnt());
  }
  EXPECT_EQ(1, stream->GetRefCnt());
  EXPECT_FALSE(destroyed);
  // Still being valid after the source has gone shows that the source gave up its reference
  // without closing the stream.
  EXPECT_TRUE(stream->IsValid());

  // The source can be the stream's last owner: releasing the source then
  // destroys the stream.
  vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(stream.Get()));
  // Drops the test's reference, so the stream now lives through the source alone.
  stream.Reset();
  EXPECT_FALSE(destroyed);
  src.Reset();
  EXPECT_TRUE(destroyed);
}

TEST(PreproSrcStream, CopyRaisesTheStreamCountAndKeepsEncodingAndPositions) {
  // UTF-16 LE: the copy must keep decoding in the encoding the mark chose.
  StreamOver in(std::string("\xFF\xFE" "a\0\n\0b\0c\0", 10));
  vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> original(new vtr_CLibStreamPreproSrcStream(in.Stream.Get()));
  vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> second(original.Get());
  original->Next();  // at the line feed, 'b' read ahead
  ASSERT_EQ(2, original->GetRefCnt());
  ASSERT_EQ(2, in.Stream->GetRefCnt());

  {
    vtr_CLibStreamPreproSrcStream copy(*original);
    EXPECT_EQ(0, copy.GetRefCnt());
    // The three owners are in, original and copy, all on the same stream object.
    EXPECT_EQ(3, in.Stream->GetRefCnt());
    EXPECT_EQ('\n', copy.GetCurChar());
    EXPECT_EQ('b', copy.GetNextChar());
    EXPECT_EQ("in.txt:1:2", Fmt(copy.GetCurPos()));
    // Moves 'b' to current and makes the copy fetch 'c' from the stream itself, which tests the
    // copied decoding state and not just the copied lookahead. The original is not advanced after
    // this, as both share that stream.
    copy.Next();
    EXPECT_EQ('b', copy.GetCurChar());
    EXPECT_EQ('c', copy.GetNextChar());  // decoded as UTF-16 LE, with the copied state
    EXPECT_EQ("in.txt:2:1", Fmt(copy.GetCurPos()));
  }
  // The copy released its reference at the end of the block, leaving those of in and original.
  EXPECT_EQ(2, in.Stream->GetRefCnt());
}

TEST(PreproSrcStream, AssignmentSwapsStreamReferencesAndLeavesTheCount) {
  StreamOver inA("ab");
  StreamOver inB("xy");
  vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> target(new vtr_CLibStreamPreproSrcStream(inA.Stream.Get()));
  vtr_CLibStreamPreproSrcStream source(inB.Stream.Get());
  ASSERT_EQ(2, inA.Stream->GetRefCnt());
  ASSERT_EQ(2, inB.Stream->GetRefCnt());

  *target = source;
  EXPECT_EQ(1, target->GetRefCnt());
  EXPECT_EQ(1, inA.Stream->GetRefCnt());
  // The owners are now inB, source and target. The old stream fell from 2 to 1 in the same
  // assignment.
  EXPECT_EQ(3, inB.Stream->GetRefCnt());
  // The characters already read ahead are taken over too, so target shows 'x' and 'y' without
  // reading the stream again from its start.
  EXPECT_EQ('x', target->GetCurChar());
  EXPECT_EQ('y', target->GetNextChar());

  // A second name for the same object, so that both sides of the next assignment are one source.
  const vtr_CLibStreamPreproSrcStream& self = *target;
  *target = self;  // self-assignment keeps the one reference
  EXPECT_EQ(3, inB.Stream->GetRefCnt());
  EXPECT_EQ('x', target->GetCurChar());
}

}  // namespace
