// The output destination: the bytes it writes for each encoding, the
// position map it keeps (runs, tie-breaks, lines outside the map, its
// compact coding and growth, a run that cannot be stored),
// copies, and the two writing operations ExecToken and ExecSpace.
#include "support/counting_hooks.h"
#include "support/text_pos.h"
#include "lib/stream/prepro_test_peer.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using Peer = vtr_CLibStreamPreproTestPeer;
using Pos = vtr_CUtilTextStreamPos;
using Dest = vtr_CLibStreamPreproDest;

// An output stream with a destination over it (UTF-8 without a mark unless
// asked otherwise).
struct Output {
  explicit Output(int32_t encoding = vtr_CUtilUnicodeStream::WriteUtf8)
      : Stream(new vtr_CUtilStreamMem(vtr_CUtilStr("out.txt"))), To(new Dest(Stream.Get(), encoding)) {}
  std::string Bytes() const {
    const unsigned char* data = Stream->GetData();
    return std::string(reinterpret_cast<const char*>(data), size_t(Stream->GetSize()));
  }
  vtr_CUtilRef<vtr_CUtilStreamMem> Stream;
  vtr_CUtilRef<Dest> To;
};

// Writes text as a source would deliver it: each code point at its own
// position, starting at from and advanced over every character.
Pos WriteFrom(Dest& dest, Pos from, const char* text) {
  const char* p = text;
  for (int32_t c = vtr_CUtilUnicodeStr::Parse(p); c != 0; c = vtr_CUtilUnicodeStr::Parse(p)) {
    dest.WriteChar(from, c);
    from.HandleUnicodeChar(c);
  }
  return from;
}

struct Entry {
  int32_t DestLine;
  std::string Name;
  int32_t Line;
  bool operator==(const Entry& o) const { return DestLine == o.DestLine && Name == o.Name && Line == o.Line; }
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.DestLine << ", \"" << e.Name << "\", " << e.Line << "}";
}

std::vector<Entry> MapOf(const Dest& dest) {
  std::vector<Entry> map;
  for (int i = 0; i < dest.GetPosMapCount(); ++i) {
    const vtr_CLibStreamPreproDestEntry& e = dest.GetPosMapEntry(i);
    map.push_back(Entry{e.DestLine, e.SrcLoc.Name.GetCharsOrEmpty(), e.SrcLoc.Line});
  }
  return map;
}

// FindSrcPos as "name:line:col" (the column is always that of a default
// position).
std::string Found(const Dest& dest, int32_t destLine) { return dest.FindSrcPos(destLine).FormatStd().GetCharsOrEmpty(); }

// A stream without windows whose writes fail once armed, so that a failing
// medium can be placed under a destination.
class FailingStream : public vtr_CUtilStream {
 public:
  bool Armed = false;
  std::string Written;

  vtr_CUtilStr GetName() override { return vtr_CUtilStr("failing"); }
  bool IsValid() override { return !Armed; }
  void Close() override {}
  void Read(int, unsigned char*) override { ErrorEndOfStream(); }
  void Write(int count, const unsigned char* src) override { WritePartial(count, src); }
  int ReadPartial(int, unsigned char*) override { return 0; }
  int WritePartial(int count, const unsigned char* src) override {
    if (Armed) throw vtr_UtilStreamErrorOf("tests/failing.write", "Cannot write \"[1]\". ", GetName(), vtr_CUtilStr());
    Written.append(reinterpret_cast<const char*>(src), size_t(count));
    return count;
  }
  int64_t GetPos() override { return int64_t(Written.size()); }
  void SetPos(int64_t) override {}
  int64_t GetSize() override { return int64_t(Written.size()); }
  void Truncate() override {}
  int64_t GetRest() override { return 0; }
  bool IsEnd() override { return true; }
  void Flush() override {}
  void ErrorInvalid() override { throw vtr_CUtilStreamError(); }
  void ErrorEndOfStream() override { throw vtr_CUtilStreamError(); }
  void ErrorSetPosOutOfRange() override { throw vtr_CUtilStreamError(); }
  void ErrorTruncate() override { throw vtr_CUtilStreamError(); }
};

// ----------------------------------------------------------------------------
// Encodings
// ----------------------------------------------------------------------------

TEST(PreproDest, WritesTheHeadOnceAndEachCodePointInItsEncoding) {
  struct Case {
    const char* Name;
    int32_t Encoding;
    std::string Head, Body;
  };
  // The body: "A", U+00E9, U+20AC, U+1F600 (a surrogate pair in UTF-16), LF.
  const Case cases[] = {
      {"UTF-8", vtr_CUtilUnicodeStream::WriteUtf8, "", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"},
      {"UTF-8 with mark", vtr_CUtilUnicodeStream::WriteUtf8Bom, "\xEF\xBB\xBF",
       "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"},
      {"UTF-16 LE", vtr_CUtilUnicodeStream::WriteUtf16Le, "\xFF\xFE",
       std::string("A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE\n\0", 12)},
      {"UTF-16 BE", vtr_CUtilUnicodeStream::WriteUtf16Be, "\xFE\xFF",
       std::string("\0A\0\xE9\x20\xAC\xD8\x3D\xDE\x00\0\n", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Output out(c.Encoding);
    EXPECT_EQ(c.Head, out.Bytes());  // written at construction, before any character
    WriteFrom(*out.To, PosAt("a.txt", 1, 1), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n");
    EXPECT_EQ(c.Head + c.Body, out.Bytes());
    // The output position counts code points, not bytes, and is named after
    // the output stream.
    EXPECT_EQ("out.txt:2:1", std::string(out.To->GetDestPos().FormatStd().GetCharsOrEmpty()));
  }
}

TEST(PreproDest, HoldsOneReferenceOnItsStreamAndNeitherFlushesNorClosesIt) {
  vtr_CUtilRef<vtr_CUtilStreamMem> stream(new vtr_CUtilStreamMem(vtr_CUtilStr("out.txt")));
  {
    Dest dest(stream.Get(), vtr_CUtilUnicodeStream::WriteUtf8);
    EXPECT_EQ(2, stream->GetRefCnt());
    EXPECT_EQ(0, dest.GetRefCnt());
  }
  EXPECT_EQ(1, stream->GetRefCnt());
  EXPECT_TRUE(stream->IsValid());
}

// ----------------------------------------------------------------------------
// Position map
// ----------------------------------------------------------------------------

TEST(PreproDest, NewDestinationMapsEveryLineToItselfWithoutAName) {
  Output out;
  for (int32_t line : {INT32_MIN, -5, 0, 1, 2, 1000, INT32_MAX}) {
    SCOPED_TRACE(line);
    Pos found = out.To->FindSrcPos(line);
    EXPECT_TRUE(found.GetName().IsEmpty());
    EXPECT_EQ(line, found.GetLine());
    EXPECT_EQ(Pos().GetCol(), found.GetCol());
  }
}

TEST(PreproDest, UnchangedSourceWithLineEndsIsOneRun) {
  Output out;
  // Starts at source line 10, mid-line, and runs over LF, CR LF, a lone CR
  // and an empty line: the two sides advance alike over every one of them.
  WriteFrom(*out.To, PosAt("a.txt", 10, 4), "ab\ncd\r\n\nef\rg");
  EXPECT_EQ((std::vector<Entry>{{1, "a.txt", 10}}), MapOf(*out.To));
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ("a.txt:" + std::to_string(10 + k) + ":0", Found(*out.To, 1 + k));
  }
  EXPECT_EQ("out.txt:5:2", std::string(out.To->GetDestPos().FormatStd().GetCharsOrEmpty()));
}

// Line numbers saturate: the run that reaches the last line a number holds
// still maps its lines, but one that would start past it cannot, and the
// map says so instead of growing by a run per line.
TEST(PreproDest, MapStopsBeingExactWhereASourceLineSaturates) {
  Output out;
  const int32_t last = vtr_CUtilTextStreamPos::CountMax;
  WriteFrom(*out.To, PosAt("a.txt", last - 1, 1), "a\nb");
  EXPECT_TRUE(out.To->IsPosMapExact());
  EXPECT_EQ("a.txt:" + std::to_string(last) + ":0", Found(*out.To, 2));
  WriteFrom(*out.To, PosAt("a.txt", last, 1), "\nc\nd\ne");
  EXPECT_FALSE(out.To->IsPosMapExact());
  EXPECT_EQ((std::vector<Entry>{{1, "a.txt", last - 1}}), MapOf(*out.To));
  Output copy;
  *copy.To = *out.To;
  EXPECT_FALSE(copy.To->IsPosMapExact());
}

TEST(PreproDest, RunsStartWhereSourceAndOutputStopAdvancingTogether) {
  struct Write {
    Pos From;
    const char* Text;
  };
  struct Case {
    const char* Name;
    std::vector<Write> Writes;
    std::vector<Entry> Map;
  };
  const Case cases[] = {
      // The first character starts no run when its position equals a
      // default-constructed one (empty name, line 0).
      {"default position starts no run", {{Pos(), "xy"}}, {}},
      {"default position, then a real one", {{Pos(), "x"}, {PosAt("a", 3, 1), "y"}}, {{1, "a", 3}}},
      // Only name and line decide; the column never does.
      {"same line, other columns", {{PosAt("a", 3, 1), "x"}, {PosAt("a", 3, 9), "y"}, {PosAt("a", 3, 2), "z"}},
       {{1, "a", 3}}},
      {"same line number, other name", {{PosAt("a", 3, 1), "x"}, {PosAt("b", 3, 2), "y"}}, {{1, "a", 3}, {1, "b", 3}}},
      // A comment spanning lines: source lines consumed, no newline written.
      {"skipped source lines", {{PosAt("a", 1, 1), "x\n"}, {PosAt("a", 4, 1), "y"}}, {{1, "a", 1}, {2, "a", 4}}},
      // Macro text arrives again and again from the place of the use.
      {"text from one place twice", {{PosAt("a", 7, 3), "p\n"}, {PosAt("a", 7, 3), "q"}},
       {{1, "a", 7}, {2, "a", 7}}},
      {"back to an earlier run's place", {{PosAt("a", 1, 1), "x"}, {PosAt("b", 1, 1), "y"}, {PosAt("a", 1, 2), "z"}},
       {{1, "a", 1}, {1, "b", 1}, {1, "a", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Output out;
    for (const Write& w : c.Writes) WriteFrom(*out.To, w.From, w.Text);
    EXPECT_EQ(c.Map, MapOf(*out.To));
  }
}

TEST(PreproDest, LineFeedThatOnlyOneSideCountsEndsTheRun) {
  // A line feed right after a carriage return ends no line. When only one
  // side has just passed a CR, the LF moves the other side alone, and the
  // run must not go on, or every later line maps one line off.
  Pos afterCr = PosAt("a", 3, 5);
  afterCr.HandleUnicodeChar('\r');  // a:4:1, its CR consumed but not written
  struct Case {
    const char* Name;
    const char* FirstText;
    Pos Second;
    std::vector<Entry> Map;
    const char* Line2;  // where output line 2 comes from
    const char* Line3;
  };
  const Case cases[] = {
      // Output ends in a lone CR; another source goes on with a LF that is
      // a line end of its own there.
      // Output line 2 begins with the y, whose run is the second on it.
      {"lone CR in the output, LF from elsewhere", "x\r", PosAt("b", 5, 1), {{1, "z", 1}, {2, "b", 5}, {2, "b", 6}},
       "b:6:0", "b:7:0"},
      // The source's CR was consumed unwritten; its LF ends no source line
      // but does end an output line.
      {"LF of a source CR LF", "x", afterCr, {{1, "z", 1}, {1, "a", 4}, {2, "a", 4}}, "a:4:0", "a:5:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Output out;
    WriteFrom(*out.To, PosAt("z", 1, 1), c.FirstText);
    WriteFrom(*out.To, c.Second, "\ny\nw");
    EXPECT_EQ(c.Map, MapOf(*out.To));
    EXPECT_EQ(c.Line2, Found(*out.To, 2));
    EXPECT_EQ(c.Line3, Found(*out.To, 3));
  }
}

TEST(PreproDest, FindSrcPosResolvesTieBreaksAndLinesOutsideTheMap) {
  Output out;
  // Output lines 1 and 2 come from a default position (no run); on line 3
  // source A starts and, later on the same line, source B; B goes on.
  out.To->WriteChar(Pos(), '\n');  // a default position starts no run...
  Pos blankLine;                   // ...and leaves the run side at line 1 of no name
  blankLine.SetLine(1);
  out.To->WriteChar(blankLine, '\n');
  WriteFrom(*out.To, PosAt("A", 5, 1), "aa");
  WriteFrom(*out.To, PosAt("B", 20, 3), "bb\nb\n");
  ASSERT_EQ((std::vector<Entry>{{3, "A", 5}, {3, "B", 20}}), MapOf(*out.To));

  struct Case {
    int32_t DestLine;
    const char* Want;
  };
  const Case cases[] = {
      {INT32_MIN, ":-2147483648:0"},
      {-1, ":-1:0"},
      {0, ":0:0"},
      {1, ":1:0"},  // before the first entry: no name, the line itself
      {2, ":2:0"},
      {3, "A:5:0"},   // a line where runs start maps through the first of them
      {4, "B:21:0"},  // the lines after it continue the last of them
      {5, "B:22:0"},
      {100, "B:117:0"},  // after the last entry: extrapolated
      {INT32_MAX, "B:2147483647:0"},  // far off: clamped, never wrapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DestLine);
    EXPECT_EQ(c.Want, Found(*out.To, c.DestLine));
  }
}

TEST(PreproDest, FindSrcPosAgreesWithALinearScanOverManyRuns) {
  Output out;
  // Runs on every line, several runs on some lines, lines with none. Where
  // each output line's first character came from is noted as it is written.
  std::map<int32_t, std::string> firstOf;
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 300; ++i) {
    const char* names[] = {"a", "b", "c"};
    Pos from = PosAt(names[next() % 3], int32_t(next() % 50) + 1, 1);
    for (const char* p = next() % 3 == 0 ? "x\n\n" : (next() % 2 ? "y\n" : "z"); *p != 0; ++p) {
      const Pos at = out.To->GetDestPos();
      if (at.GetCol() == 1 && firstOf.count(at.GetLine()) == 0)
        firstOf[at.GetLine()] =
            std::string(from.GetName().GetCharsOrEmpty()) + ":" + std::to_string(from.GetLine()) + ":0";
      out.To->WriteChar(from, *p);
      from.HandleUnicodeChar(*p);
    }
  }
  std::vector<Entry> map = MapOf(*out.To);
  ASSERT_GT(map.size(), 100u);
  for (int32_t line = -2; line <= map.back().DestLine + 3; ++line) {
    SCOPED_TRACE(line);
    // Reference: where the line's first character came from; a line with
    // none continues the last entry before it.
    std::string want;
    if (firstOf.count(line) != 0) {
      want = firstOf[line];
    } else {
      int index = -1;
      for (int i = 0; i < int(map.size()); ++i)
        if (map[i].DestLine < line) index = i;
      want = index < 0 ? ":" + std::to_string(line) + ":0"
                       : map[index].Name + ":" + std::to_string(map[index].Line + line - map[index].DestLine) + ":0";
    }
    EXPECT_EQ(want, Found(*out.To, line));
  }
}

// The map codes runs (and their pieces) in a few bytes each and grows by
// chunks: a new map holds nothing, a map of many runs costs a few bytes per
// run, whatever
// the steps between them, and runs that swap between sources keep a name
// table, not a name per run.
TEST(PreproDest, MapGrowsByAFewBytesPerRun) {
  Output out;
  EXPECT_EQ(0, out.To->GetPosMapBytes());
  constexpr int Runs = 200000;
  const char* const names[] = {"a", "b", "c"};
  int32_t line = 1;
  for (int i = 0; i < Runs; ++i) {
    // Mostly a comment that swallowed a line end; now and then a far jump
    // or a change of source, which take the longer coding.
    line += i % 97 == 0 ? 5000 : 2;
    out.To->WriteChar(PosAt(names[i % 1000 == 0 ? (i / 1000) % 3 : 0], line, 1), 'x');
    if (i % 3 == 0) out.To->WriteChar(PosAt(names[0], line, 2), '\n');
  }
  ASSERT_EQ(Runs, out.To->GetPosMapCount());
  // Every run starts a piece of the column map too: four bytes in the short
  // coding and its share of the blocks' index, a few more where a name
  // changes or a line jumps far.
  ASSERT_EQ(Runs, out.To->GetPosMapPieceCount());
  EXPECT_LT(out.To->GetPosMapBytes(), 2 * Runs + 5 * Runs);
  Dest copy(*out.To);
  EXPECT_LE(copy.GetPosMapBytes(), out.To->GetPosMapBytes());
  EXPECT_EQ(MapOf(*out.To), MapOf(copy));
}

// Run boundaries of the coding: blocks of runs, chunks of bytes, lines of
// any value and steps of any size must come back exactly, and FindSrcPos
// must pick the same run as a plain scan at every block's edges.
TEST(PreproDest, MapKeepsRunsExactlyAcrossBlocksAndChunks) {
  Output out;
  std::vector<Entry> want;
  uint32_t seed = 777;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  const char* const names[] = {"", "a", "b", "a/long/name/of/an/included/file.txt"};
  Pos last;  // where the run's source side stands, as the destination keeps it
  std::vector<bool> opens;  // whether each run of want opens its output line
  for (int i = 0; i < 5000; ++i) {
    // Steps of every size and sign on the source side (a macro's place,
    // included text), some on the output side, sometimes none.
    const uint32_t kind = next() % 8;
    const int32_t srcLine = i == 0 ? INT32_MIN + 5
                            : kind == 0 ? int32_t(next() * 2654435761u)
                                        : last.GetLine() + int32_t(next() % 9) - 2;
    Pos src = PosAt(names[kind == 1 ? next() % 4 : 1], srcLine, 1);
    if (src.GetName().IsEmpty() && srcLine == 0) src.SetLine(1);  // a default position starts no run
    if (!src.IsSameLine(last)) {
      want.push_back(Entry{out.To->GetDestPos().GetLine(), src.GetName().GetCharsOrEmpty(), src.GetLine()});
      opens.push_back(out.To->GetDestPos().GetCol() == 1);
    }
    out.To->WriteChar(src, 'x');
    last = src;
    last.HandleUnicodeChar('x');
    // Line ends that continue the run, a few or many.
    const int lineEnds = kind == 2 ? int(next() % 40) : int(next() % 2);
    for (int k = 0; k < lineEnds; ++k) {
      out.To->WriteChar(last, '\n');
      last.HandleUnicodeChar('\n');
    }
  }
  ASSERT_EQ(want, MapOf(*out.To));
  for (int32_t line = 0; line <= out.To->GetDestPos().GetLine() + 1; ++line) {
    // The last run that opens the line, else the last before it.
    int index = -1;
    for (int i = 0; i < int(want.size()) && (want[i].DestLine < line || (want[i].DestLine == line && opens[i])); ++i)
      index = i;
    if (index < 0) continue;
    const Entry& e = want[index];
    const int64_t srcLine = int64_t(e.Line) + line - e.DestLine;
    if (srcLine < INT32_MIN || srcLine > INT32_MAX) continue;  // clamped: checked elsewhere
    ASSERT_EQ(e.Name + ":" + std::to_string(srcLine) + ":0", Found(*out.To, line)) << line;
  }
  EXPECT_THROW(out.To->GetPosMapEntry(int(want.size())), vtr_CUtilArrayOutOfRange);
  EXPECT_THROW(out.To->GetPosMapEntry(-1), vtr_CUtilArrayOutOfRange);
}

// Out of memory while a run starts: the run is not half there. The map and
// the run's source side stay as they were, the character is not written,
// and the same character written again starts the run. (The stream keeps
// its bytes outside the hooks, so only the map can run out.)
TEST(PreproDest, RunThatCannotBeStoredLeavesMapAndOutputAsTheyWere) {
  std::vector<Pos> from;
  for (int i = 0; i < 300; ++i) from.push_back(PosAt(i % 7 == 0 ? "other" : "a", 1 + 2 * i, 1));
  for (int budget = 0;; ++budget) {
    SCOPED_TRACE(budget);
    vtr_CUtilRef<FailingStream> stream(new FailingStream());
    Dest dest(stream.Get(), vtr_CUtilUnicodeStream::WriteUtf8);
    std::vector<Entry> before;
    std::string bytes;
    bool threw = false;
    size_t i = 0;
    {
      vtr_TestCountingHooks hooks;
      hooks.FailAllocationAfter(budget);
      try {
        for (; i < from.size(); ++i) {
          before = MapOf(dest);
          bytes = stream->Written;
          dest.WriteChar(from[i], 'x');
        }
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    if (!threw) break;  // every run fitted: more budget shows nothing new
    EXPECT_EQ(before, MapOf(dest));
    EXPECT_EQ(bytes, stream->Written);
    dest.WriteChar(from[i], 'x');
    before.push_back(Entry{1, from[i].GetName().GetCharsOrEmpty(), from[i].GetLine()});
    EXPECT_EQ(before, MapOf(dest));
    EXPECT_EQ(bytes + "x", stream->Written);
  }
}

// ----------------------------------------------------------------------------
// Copies
// ----------------------------------------------------------------------------

TEST(PreproDest, CopyWritesNoHeadSharesTheStreamAndKeepsItsOwnMap) {
  Output out(vtr_CUtilUnicodeStream::WriteUtf8Bom);
  WriteFrom(*out.To, PosAt("a", 1, 1), "x\n");
  WriteFrom(*out.To, PosAt("a", 9, 1), "y");
  vtr_CUtilRef<Dest> second(out.To.Get());
  ASSERT_EQ(2, out.To->GetRefCnt());

  {
    Dest copy(*out.To);
    EXPECT_EQ(0, copy.GetRefCnt());
    EXPECT_EQ(3, out.Stream->GetRefCnt());
    EXPECT_EQ("\xEF\xBB\xBFx\ny", out.Bytes());  // no second mark
    EXPECT_EQ(MapOf(*out.To), MapOf(copy));

    // The copy continues where the original stood, on the same stream.
    WriteFrom(copy, PosAt("b", 30, 1), "z\n");
    EXPECT_EQ("\xEF\xBB\xBFx\nyz\n", out.Bytes());
    EXPECT_EQ((std::vector<Entry>{{1, "a", 1}, {2, "a", 9}, {2, "b", 30}}), MapOf(copy));
    EXPECT_EQ((std::vector<Entry>{{1, "a", 1}, {2, "a", 9}}), MapOf(*out.To));
    EXPECT_EQ("out.txt:3:1", std::string(copy.GetDestPos().FormatStd().GetCharsOrEmpty()));
    EXPECT_EQ("out.txt:2:2", std::string(out.To->GetDestPos().FormatStd().GetCharsOrEmpty()));
  }
  EXPECT_EQ(2, out.Stream->GetRefCnt());
}

TEST(PreproDest, AssignmentSwapsStreamsCopiesTheMapAndLeavesTheCount) {
  Output first(vtr_CUtilUnicodeStream::WriteUtf16Le);
  Output second(vtr_CUtilUnicodeStream::WriteUtf8Bom);
  WriteFrom(*first.To, PosAt("a", 4, 1), "p\nq");
  WriteFrom(*second.To, PosAt("b", 1, 1), "r");
  vtr_CUtilRef<Dest> extra(second.To.Get());
  ASSERT_EQ(2, second.To->GetRefCnt());

  *second.To = *first.To;
  EXPECT_EQ(2, second.To->GetRefCnt());
  EXPECT_EQ(3, first.Stream->GetRefCnt());
  EXPECT_EQ(1, second.Stream->GetRefCnt());
  EXPECT_EQ(MapOf(*first.To), MapOf(*second.To));
  std::string firstBytes = first.Bytes();

  // The assigned destination now writes to the first stream, in its
  // encoding, with no head of its own, and into its own map.
  second.To->WriteChar(PosAt("c", 9, 1), 's');
  EXPECT_EQ(firstBytes + std::string("s\0", 2), first.Bytes());
  EXPECT_EQ("\xEF\xBB\xBFr", second.Bytes());
  EXPECT_EQ((std::vector<Entry>{{1, "a", 4}}), MapOf(*first.To));
  EXPECT_EQ((std::vector<Entry>{{1, "a", 4}, {2, "c", 9}}), MapOf(*second.To));

  const Dest& self = *second.To;
  *second.To = self;
  EXPECT_EQ(3, first.Stream->GetRefCnt());
  EXPECT_EQ(2, second.To->GetPosMapCount());
}

// ----------------------------------------------------------------------------
// ExecToken and ExecSpace
// ----------------------------------------------------------------------------

TEST(PreproExecToken, WritesSuccessivePositionsAndOnlyLineEndsWhenInactive) {
  struct Case {
    const char* Name;
    bool Active;
    const char* Token;
    std::string Bytes;
    std::vector<Entry> Map;
  };
  // The token starts at a:4:2; its line ends stand at a:4:4, a:5:1 and a:6:3.
  // Written at those positions they continue one run. Written all at the
  // token's start they would start a new run after each line end.
  const Case cases[] = {
      {"active", true, "ab\n\ncd\ne", "ab\n\ncd\ne", {{1, "a", 4}}},
      {"inactive: line ends only", false, "ab\n\ncd\ne", "\n\n\n", {{1, "a", 4}}},
      {"inactive CR LF", false, "x\r\ny", "\r\n", {{1, "a", 4}}},
      {"inactive, no line end", false, "abc", "", {}},
      {"multi-byte token", true, "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", {{1, "a", 4}}},
      {"empty token", true, "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Output out;
    Peer::ExecToken(out.To.Get(), c.Active, PosAt("a", 4, 2), vtr_CUtilCoStr(c.Token));
    EXPECT_EQ(c.Bytes, out.Bytes());
    EXPECT_EQ(c.Map, MapOf(*out.To));
  }
}

TEST(PreproExecToken, InactiveTokensKeepTheRunGoing) {
  // Two inactive tokens from one source line, then text that follows them on
  // the next line. The second token's line end must be seen at the line
  // after the first, so everything stays in one run.
  Output out;
  Peer::ExecToken(out.To.Get(), false, PosAt("a", 1, 1), vtr_CUtilCoStr("ab\n"));
  Peer::ExecToken(out.To.Get(), false, PosAt("a", 2, 1), vtr_CUtilCoStr("c\nd"));
  WriteFrom(*out.To, PosAt("a", 3, 2), "e");
  EXPECT_EQ("\n\ne", out.Bytes());
  EXPECT_EQ((std::vector<Entry>{{1, "a", 1}}), MapOf(*out.To));
  EXPECT_EQ("a:3:0", Found(*out.To, 3));
}

TEST(PreproExecToken, NullDestinationOrNullTokenWritesNothing) {
  Peer::ExecToken(nullptr, true, PosAt("a", 1, 1), vtr_CUtilCoStr("abc\n"));
  Peer::ExecToken(nullptr, false, PosAt("a", 1, 1), vtr_CUtilCoStr("\n"));
  Output out;
  Peer::ExecToken(out.To.Get(), true, PosAt("a", 1, 1), vtr_CUtilCoStr());
  EXPECT_EQ("", out.Bytes());
  EXPECT_EQ(0, out.To->GetPosMapCount());
}

TEST(PreproExecSpace, WritesOneBlankAtThePositionOrNothingWithoutDestination) {
  Peer::ExecSpace(nullptr, PosAt("a", 1, 1));
  Output out;
  Peer::ExecSpace(out.To.Get(), PosAt("m", 12, 7));
  Peer::ExecSpace(out.To.Get(), PosAt("m", 12, 7));  // same place again: the same run
  EXPECT_EQ("  ", out.Bytes());
  EXPECT_EQ((std::vector<Entry>{{1, "m", 12}}), MapOf(*out.To));
}

}  // namespace
