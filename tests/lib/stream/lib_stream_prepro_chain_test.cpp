// The chain behind a report: for every report of a table of texts, the
// macro uses, values and inclusions a handler of chains receives, in every
// way a run can read them (the plain way, accelerated, bodies read at their
// first use so that every use walks a reading); and that a handler which
// ignores chains, or a run without a handler, sees what it always saw.
#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/lib_stream_prepro_chain.h"
#include "lib/stream/prepro_run.h"
#include "lib/stream/prepro_test_peer.h"
#include "support/mem_resmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

std::string S(const vtr_CUtilStr& s) { return s.GetCharsOrEmpty(); }

// A link in short: "macro NAME@USE def DEF", "value NAME.PARAM@USE def
// DEF", "include NAME@LOCATION".
std::string LinkText(const vtr_CLibStreamPreproChainLink& link) {
  switch (link.Kind) {
    case vtr_CLibStreamPreproChainLink::KindMacro:
      return "macro " + S(link.Name) + "@" + S(link.Location) + " def " + S(link.Macro->Location);
    case vtr_CLibStreamPreproChainLink::KindValue:
      return "value " + S(link.Name) + "." + S(link.Param) + "@" + S(link.Location) + " def " +
             (link.Macro.Get() != nullptr ? S(link.Macro->Location) : std::string("-"));
    case vtr_CLibStreamPreproChainLink::KindInclusion:
      return "include " + S(link.Name) + "@" + S(link.Location);
    default:
      return "?";
  }
}

// " < " and each link, innermost first.
std::string ChainText(const vtr_CLibStreamPreproChain& chain) {
  std::string text;
  for (int i = 0; i < chain.GetCount(); ++i) text += " < " + LinkText(chain.Get(i));
  return text;
}

// A report with its chain: "key@location" (ShortOf), then the chain.
class ChainCollect : public vtr_CLibStreamPreproMsgHandler {
 public:
  void Report(int, const vtr_CUtilMsg& msg) override { Plain.push_back(ShortOf(msg)); }
  void ReportWithChain(int level, const vtr_CUtilMsg& msg, const vtr_CLibStreamPreproChain& chain) override {
    const std::string text = ShortOf(msg) + ChainText(chain);
    for (int i = 0; i < chain.GetCount(); ++i) {
      const vtr_CLibStreamPreproChainLink& link = chain.Get(i);
      // A use's position is its location's.
      if (link.Kind != vtr_CLibStreamPreproChainLink::KindInclusion) {
        EXPECT_EQ(S(link.Location), S(link.Pos.FormatStd()));
      }
    }
    Chained.push_back(text);
    Levels.push_back(level);
  }
  std::vector<std::string> Chained;  // through ReportWithChain
  std::vector<std::string> Plain;    // through Report
  std::vector<int> Levels;
};

// The ways a run can read a text: accelerated or not as the program runs
// (CTest runs it both ways), and accelerated with every body read at its
// first use, and with parsed bodies left out.
struct Way {
  const char* Name;
  bool Accelerated;
  unsigned ReadAtUse;
  unsigned LayersOff;
};
const Way Ways[] = {
    {"as the program runs", true, vtr_LibStreamPreproBodyReadAtUse, 0},
    {"plain", false, vtr_LibStreamPreproBodyReadAtUse, 0},
    {"bodies read at first use", true, 1, 0},
    {"no parsed bodies", true, vtr_LibStreamPreproBodyReadAtUse, vtr_LibStreamPreproLayerBodies},
    {"no text runs, bodies at first use", true, 1, vtr_LibStreamPreproLayerTextRuns},
};

class WaySwitch {
 public:
  explicit WaySwitch(const Way& way) : Saved(vtr_CLibStreamPrepro::IsAccelerated()) {
    // The first way is the program's own mode.
    if (&way != &Ways[0]) vtr_CLibStreamPrepro::SetAccelerated(way.Accelerated);
    vtr_LibStreamPreproSetBodyReadAtUse(way.ReadAtUse);
    vtr_LibStreamPreproSetLayersOff(way.LayersOff);
  }
  ~WaySwitch() {
    vtr_CLibStreamPrepro::SetAccelerated(Saved);
    vtr_LibStreamPreproSetBodyReadAtUse(vtr_LibStreamPreproBodyReadAtUse);
    vtr_LibStreamPreproSetLayersOff(0);
  }
  WaySwitch(const WaySwitch&) = delete;
  WaySwitch& operator=(const WaySwitch&) = delete;

 private:
  bool Saved;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// Runs resource "main" of files (with everything else includable) through
// ExecRes asked from "client", with handler.
std::string RunFiles(const Files& files, vtr_CUtilMsgHandler* handler, vtr_CLibStreamPreproState* state = nullptr) {
  vtr_CTestResMgrMem mgr;
  for (const auto& file : files) mgr.Add(file.first, file.second);
  vtr_CLibStreamPreproState ownState;
  vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
  vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), vtr_CUtilUnicodeStream::WriteUtf8));
  vtr_CLibStreamPrepro::ExecRes(handler, &mgr, nullptr, state != nullptr ? state : &ownState, CStyleCfg(), dest.Get(),
                                vtr_CUtilStr("client"), vtr_CUtilStr("main"));
  return TextOf(*out);
}

struct Case {
  const char* Name;
  Files Texts;
  std::vector<std::string> Expected;  // every report with its chain
};

// Line 1 of a text is never a line start: every text here begins with a
// line of its own before its first directive.
const Case Cases[] = {
    {"a report in the run's own text has no chain",
     {{"main", "a\n#bogus\nF(1)\n#define F() x\nF(1)\n"}},
     {"error_unknown_directive@main:2:1", "error_wrong_param_cnt@main:5:5"}},
    {"a wrong count is reported where the use stands, outside its own expansion",
     {{"main", "-\n#define COL(x) x\n#define ROW(a) [a] COL(1,2)\nROW(q) ROW(r)\n"}},
     {"error_wrong_param_cnt@main:4:7 < macro ROW@main:4:7 def main:3:9",
      "error_wrong_param_cnt@main:4:14 < macro ROW@main:4:14 def main:3:9"}},
    {"nested bodies, innermost first",
     {{"main", "-\n#define IN(x) x\n#define MID <IN(1,2)>\n#define OUT {MID}\nOUT\n"}},
     {"error_wrong_param_cnt@main:5:4 < macro MID@main:5:4 def main:3:9 < macro OUT@main:5:4 def main:4:9"}},
    {"a value is read in the scope of the use that gave it",
     {{"main", "-\n#define G(x) x\n#define F(a) <a>\nF(G(1,2))\n"}},
     {"error_wrong_param_cnt@main:4:10 < value F.a@main:4:10 def main:3:9"}},
    {"a value handed on through a body keeps the scope of its first use",
     {{"main", "-\n#define G(x) x\n#define F(a) <a>\n#define H(b) F(b)\nH(G(1,2))\n"}},
     {"error_wrong_param_cnt@main:5:10 < value H.b@main:5:10 def main:4:9"}},
    {"a value written in a body: the value's link, then the chain of the use that gave it",
     {{"main", "-\n#define G(x) x\n#define F(a) <a>\n#define H F(G(1,2))\nH\n"}},
     {"error_wrong_param_cnt@main:5:2 < value F.a@main:5:2 def main:3:9 < macro H@main:5:2 def main:4:9"}},
    {"the value of a later parameter",
     {{"main", "-\n#define G(x) x\n#define F(a,b) a b\nF(1, G(2,3))\n"}},
     {"error_wrong_param_cnt@main:4:13 < value F.b@main:4:13 def main:3:9"}},
    {"nested inclusions",
     {{"main", "m\n#include \"one\"\n"}, {"one", "o\n#include \"two\"\n"}, {"two", "t\n#bogus\n"}},
     {"error_unknown_directive@two:2:1 < include two@one:2:10 < include one@main:2:10"}},
    {"a macro defined in one file, used in another",
     {{"main", "m\n#define ROW() COL(1,2)\n#define COL(x) x\n#include \"use\"\n"}, {"use", "u\nROW\n"}},
     {"error_wrong_param_cnt@use:2:4 < macro ROW@use:2:4 def main:2:9 < include use@main:4:10"}},
    {"a report inside a value of a use inside a body of an included file",
     {{"main", "m\n#include \"lib\"\nW\n"},
      {"lib", "l\n#define G(x) x\n#define F(a) <a>\n#define W F(G(1,2))\nW\n"}},
     {"error_wrong_param_cnt@lib:5:2 < value F.a@lib:5:2 def lib:3:9 < macro W@lib:5:2 def lib:4:9 < include lib@main:2:10",
      "error_wrong_param_cnt@main:3:2 < value F.a@main:3:2 def lib:3:9 < macro W@main:3:2 def lib:4:9"}},
    {"an inclusion from a value: the value's link follows the inclusion's",
     {{"main", "m\n#define F(a) a\nF(x\n#include \"two\"\n)\n"}, {"two", "t\n#bogus\n"}},
     {"error_unknown_directive@two:2:1 < include two@main:5:2 < value F.a@main:5:2 def main:2:9"}},
    {"a use at a line end, with its list on the next line and without one",
     {{"main", "-\n#define G(x) x\n#define M(a) a G(1,2)\n#define N G(3,4)\nM\n(1) N\nnext\n"}},
     {"error_wrong_param_cnt@main:6:4 < macro M@main:6:4 def main:3:9",
      "error_wrong_param_cnt@main:6:6 < macro N@main:6:6 def main:4:9"}},
    {"an argument list left open at the end of a body, and a report in a conditional branch of an included file",
     {{"main", "m\n#define F(a) a\n#define H <F(x>\nH\n#define X\n#include \"one\"\n"},
      {"one", "o\n#ifdef X\nH\n#bogus\n#endif\n"}},
     {"error_missing_closing_brace@main:4:2 < macro H@main:4:2 def main:3:9",
      "error_wrong_param_cnt@main:4:2 < macro H@main:4:2 def main:3:9",
      "error_missing_closing_brace@one:3:2 < macro H@one:3:2 def main:3:9 < include one@main:6:10",
      "error_wrong_param_cnt@one:3:2 < macro H@one:3:2 def main:3:9 < include one@main:6:10",
      "error_unknown_directive@one:4:1 < include one@main:6:10"}},
    {"a stray endif and a redefinition inside included files",
     {{"main", "m\n#define X 1\n#include \"one\"\n"}, {"one", "o\n#define X 2\n#endif\n"}},
     {"define_already_defind@one:2:9 < include one@main:3:10", "define_already_defind@main:2:9 < include one@main:3:10",
      "error_endif_without_if@one:3:1 < include one@main:3:10"}},
};

TEST(PreproChain, EveryReportCarriesTheChainThatLedToIt) {
  for (const Case& c : Cases) {
    for (const Way& way : Ways) {
      SCOPED_TRACE(std::string(c.Name) + ", " + way.Name);
      const WaySwitch on(way);
      ChainCollect handler;
      RunFiles(c.Texts, &handler);
      EXPECT_EQ(c.Expected, handler.Chained);
      EXPECT_TRUE(handler.Plain.empty());
      for (int level : handler.Levels) EXPECT_EQ(2, level);
    }
  }
}

// A use that uses itself runs into the nesting bound: the report has the
// whole chain of uses that led there, the same in every way.
TEST(PreproChain, TheBoundsReportHasTheWholeChain) {
  std::vector<std::string> first;
  for (const Way& way : Ways) {
    SCOPED_TRACE(way.Name);
    const WaySwitch on(way);
    ChainCollect handler;
    RunFiles({{"main", "-\n#define R x R\nR\n"}}, &handler);
    ASSERT_EQ(1u, handler.Chained.size());
    std::string expected = "error_nesting_too_deep@main:3:2";
    // The uses that opened a loop each below the bound: all but the text's.
    for (int i = 1; i < vtr_CLibStreamPrepro::NestingDepthMax; ++i) expected += " < macro R@main:3:2 def main:2:9";
    EXPECT_EQ(expected, handler.Chained[0]);
    if (first.empty())
      first = handler.Chained;
    else
      EXPECT_EQ(first, handler.Chained);
  }
}

// What a handler that ignores chains sees, and what a run without a
// handler throws, is what it was before chains: the same messages, values
// and class.
class PlainCollect : public vtr_CUtilMsgHandler {
 public:
  void Report(int level, const vtr_CUtilMsg& msg) override {
    std::string text = std::to_string(level) + ":" + S(msg.GetCode()) + ":" + S(msg.GetText());
    for (int i = 0; i < msg.GetInfoCount(); ++i) text += "|" + S(msg.GetInfo(i));
    Seen.push_back(text);
  }
  std::vector<std::string> Seen;
};
class ChainIgnoring : public vtr_CLibStreamPreproMsgHandler {
 public:
  void Report(int level, const vtr_CUtilMsg& msg) override { Plain.Report(level, msg); }
  PlainCollect Plain;
};

TEST(PreproChain, AHandlerThatIgnoresChainsSeesWhatItAlwaysSaw) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    PlainCollect plain;
    const std::string plainOut = RunFiles(c.Texts, &plain);
    ChainIgnoring ignoring;
    EXPECT_EQ(plainOut, RunFiles(c.Texts, &ignoring));
    EXPECT_EQ(plain.Seen, ignoring.Plain.Seen);
    EXPECT_EQ(c.Expected.size(), plain.Seen.size());
    ChainCollect chained;
    EXPECT_EQ(plainOut, RunFiles(c.Texts, &chained));
  }
}

TEST(PreproChain, AThrownReportIsThePlainMessage) {
  // The first report of the case of values inside an included file.
  const Files files = Cases[9].Texts;
  bool threw = false;
  try {
    RunFiles(files, nullptr);
  } catch (const vtr_CUtilMsg& msg) {
    threw = true;
    EXPECT_TRUE(typeid(msg) == typeid(vtr_CUtilMsg));
    EXPECT_EQ("error_wrong_param_cnt@lib:5:2", ShortOf(msg));
    ASSERT_EQ(4, msg.GetInfoCount());
    EXPECT_EQ("G", S(msg.GetInfo(1)));
  }
  EXPECT_TRUE(threw);
}

// What the resource manager reports of a request stands where the include
// line does: while the manager has a request, the run's handler gives the
// chain of that line, and an empty one at any other time.
TEST(PreproChain, WhileTheManagerHasARequestTheHandlerGivesTheIncludeLinesChain) {
  for (const Way& way : Ways) {
    SCOPED_TRACE(way.Name);
    const WaySwitch on(way);
    ChainCollect handler;
    vtr_CTestResMgrMem mgr;
    mgr.Add("main", "m\n#include \"one\"\n#define F(a) a\nF(x\n#include \"two\"\n)\n");
    mgr.Add("one", "o\n#include \"two\"\n");
    mgr.Add("two", "t\n");
    std::vector<std::string> seen;
    mgr.OnOpen = [&](const std::string& name) { seen.push_back(name + ChainText(handler.GetRequestChain())); };
    vtr_CLibStreamPreproState state;
    vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
    vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(
        new vtr_CLibStreamPreproDest(out.Get(), vtr_CUtilUnicodeStream::WriteUtf8));
    vtr_CLibStreamPrepro::ExecRes(&handler, &mgr, nullptr, &state, CStyleCfg(), dest.Get(), vtr_CUtilStr("client"),
                                  vtr_CUtilStr("main"));
    const std::vector<std::string> expected = {"main", "one", "two < include one@main:2:10",
                                               "two < value F.a@main:6:2 def main:3:9"};
    EXPECT_EQ(expected, seen);
    EXPECT_TRUE(handler.GetRequestChain().IsEmpty());
    EXPECT_TRUE(handler.Chained.empty());
  }
}

// A client's own frame and use: the run knows no use that gave a value of
// the client's frame, whose link is then the last (it stands in the
// client's text); the client's own use of a macro is a link of its own.
TEST(PreproChain, AValueOfAClientsFrameEndsTheChain) {
  for (const Way& way : Ways) {
    SCOPED_TRACE(way.Name);
    const WaySwitch on(way);
    vtr_CLibStreamPreproState state;
    state.DefineSimple(nullptr, vtr_CUtilStr("defs:1:9"), vtr_CUtilStr("G"), vtr_CUtilStr(" x"));
    vtr_CUtilRef<vtr_CLibStreamPreproMacro> macro(new vtr_CLibStreamPreproMacro);
    macro->Location = vtr_CUtilStr("defs:2:9");
    macro->Content = vtr_CUtilStr(" [p G(1)]");
    vtr_CLibStreamPreproExpand client;
    client.ParamMap.Set(vtr_CUtilStr("p"), vtr_CUtilStr("G(2)"));
    vtr_CUtilTextStreamPos pos;
    pos.SetName(vtr_CUtilStr("client"));
    pos.SetLine(7);
    pos.SetCol(3);
    ChainCollect handler;
    vtr_CLibStreamPreproTestPeer::ExecMacro(&handler, nullptr, nullptr, &state, CStyleCfg(), &client, nullptr, true,
                                            pos, vtr_CUtilStr("M"), macro.Get(), vtr_CUtilArray<vtr_CUtilStr>());
    const std::vector<std::string> expected = {"error_wrong_param_cnt@client:7:3 < value .@client:7:3 def -",
                                               "error_wrong_param_cnt@client:7:3 < macro M@client:7:3 def defs:2:9"};
    EXPECT_EQ(expected, handler.Chained);
  }
}

// A chain holds its links by value: kept past the report and the run, it
// still names the record, which it holds.
TEST(PreproChain, AChainKeptAfterTheRunStillNamesItsRecords) {
  class Keep : public vtr_CLibStreamPreproMsgHandler {
   public:
    void Report(int, const vtr_CUtilMsg&) override {}
    void ReportWithChain(int, const vtr_CUtilMsg&, const vtr_CLibStreamPreproChain& chain) override { Kept = chain; }
    vtr_CLibStreamPreproChain Kept;
  } keep;
  {
    vtr_CLibStreamPreproState state;
    RunFiles({{"main", "-\n#define G(x) x\n#define M() G(1,2)\nM()\n#undef M\n"}}, &keep, &state);
    EXPECT_FALSE(state.HasMacro(vtr_CUtilStr("M")));
  }
  ASSERT_EQ(1, keep.Kept.GetCount());
  EXPECT_EQ("macro M@main:4:4 def main:3:9", LinkText(keep.Kept.Get(0)));
  EXPECT_EQ(" G(1,2)", S(keep.Kept.Get(0).Macro->Content));
}

}  // namespace
