// The observer of a run, the table listed in name order, and the two
// switches for conventional texts (a directive on a source's first line,
// blanks after the directive character).
#include "prepro_observe_log.h"
#include "prepro_run.h"
#include "support/mem_resmgr.h"
#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/lib_stream_prepro_observer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Observed {
  PreproRunResult Run;
  std::vector<std::string> Log;
};

// Runs text with an observer (reports join the log as "report KEY@LOC"),
// over res when given.
Observed RunObserved(const std::string& text, vtr_CTestResMgrMem* res = nullptr,
                     vtr_CLibStreamPreproCfg cfg = CStyleCfg(), vtr_CLibStreamPreproState* state = nullptr) {
  Observed o;
  PreproLogObserver observer(o.Log);
  cfg.SetObserver(&observer);
  PreproRunOptions opt;
  opt.Cfg = cfg;
  opt.ResMgr = res;
  opt.State = state;
  std::vector<std::string>* log = &o.Log;
  opt.OnReport = [log](const vtr_CUtilMsg& msg) { log->push_back("report " + ShortOf(msg)); };
  o.Run = RunPrepro(text, opt);
  return o;
}

struct EventCase {
  const char* What;
  const char* Text;
  std::vector<std::string> Log;
};

const EventCase EventCases[] = {
    {"define, use, redefine, undef",
     "\n#define A(x) [x]\nA(1) A\n#define A 2\n#undef A\n#undef A\n",
     {"define A at src:2:9 loc src:2:9 body ' [x]'", "expand A at src:3:5 loc src:2:9 (1)",
      "expand A at src:3:7 loc src:2:9 ()", "report error_wrong_param_cnt@src:3:7",
      "report define_already_defind@src:4:9", "report define_already_defind@src:2:9",
      "define A at src:4:9 loc src:4:9 body '2'", "undef A at src:5:8 loc src:4:9"}},
    {"uses inside a body and a value, innermost after",
     "\n#define I i\n#define O(v) <I v>\nO(I)\n",
     {"define I at src:2:9 loc src:2:9 body 'i'", "define O at src:3:9 loc src:3:9 body ' <I v>'",
      "expand O at src:4:5 loc src:3:9 (I)", "expand I at src:4:5 loc src:2:9 ()",
      "expand I at src:4:5 loc src:2:9 ()"}},
    {"a skipped branch, the use in it inactive, the define in it without effect",
     "\n#define U u\n#ifdef NOPE\nU\n#define V 1\n#else\nU\n#endif\n",
     {"define U at src:2:9 loc src:2:9 body 'u'", "expand U at src:4:2 loc src:2:9 () inactive",
      "skip src:3:1 to src:6:1", "expand U at src:7:2 loc src:2:9 ()"}},
    {"the else branch skipped; a conditional inside it is part of it",
     "\n#ifndef NOPE\na\n#else\n#ifdef X\nb\n#endif\n#endif\n",
     {"skip src:4:1 to src:8:1"}},
    {"a branch that runs to the end of the source",
     "\n#ifdef NOPE\na\n",
     {"skip src:2:1 to src:4:1", "report error_expecting_endif_or_else@src:4:1"}},
    {"an undef of what is not defined, and one in inactive text, tell nothing",
     "\n#undef Z\n#define Z\n#ifdef NOPE\n#undef Z\n#endif\n",
     {"define Z at src:3:9 loc src:3:9 body ''", "skip src:4:1 to src:6:1"}},
};

class ObserverEventTest : public testing::TestWithParam<EventCase> {};

TEST_P(ObserverEventTest, TellsEachEventInOrder) {
  const EventCase& c = GetParam();
  const Observed o = RunObserved(c.Text);
  EXPECT_EQ(c.Log, o.Log);
  // The observer changes nothing of what the run does.
  const PreproRunResult plain = RunPrepro(c.Text);
  EXPECT_EQ(plain.Out, o.Run.Out);
  EXPECT_EQ(plain.Reports, o.Run.Reports);
  EXPECT_EQ(plain.Map, o.Run.Map);
}

INSTANTIATE_TEST_SUITE_P(Cases, ObserverEventTest, testing::ValuesIn(EventCases),
                         [](const testing::TestParamInfo<EventCase>& info) {
                           std::string name;
                           for (const char* p = info.param.What; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(ObserverTest, InclusionsBeginAndEndAroundWhatTheyDo) {
  vtr_CTestResMgrMem res;
  res.Add("a.txt", "\n#define IN 1\n#include \"b.txt\"\n");
  res.Add("b.txt", "IN\n");
  const Observed o = RunObserved("\n#include \"a.txt\"\n#include \"none.txt\"\nIN\n", &res);
  const std::vector<std::string> want = {
      "begin a.txt at src:2:10 -> a.txt",  "define IN at a.txt:2:9 loc a.txt:2:9 body '1'",
      "begin b.txt at a.txt:3:10 -> b.txt", "expand IN at b.txt:1:3 loc a.txt:2:9 ()",
      "end b.txt at a.txt:3:10",           "end a.txt at src:2:10",
      "begin none.txt at src:3:10 missing", "end none.txt at src:3:10",
      "expand IN at src:4:3 loc a.txt:2:9 ()"};
  EXPECT_EQ(want, o.Log);
}

// A guarded file included again is written from a recording in an
// accelerated run without an observer; with one, it is read, so that both
// ways tell the same inclusions and uses.
TEST(ObserverTest, TheGuardCacheStandsAsideForAnObserver) {
  const std::string guarded = "\n#ifndef G\n#define G\n#define USE u\n#endif\nUSE\n";
  const std::string main = "\n#include \"g\"\n#include \"g\"\n#include \"g\"\n#include \"g\"\n";
  std::vector<std::string> logs[2];
  int opened[2] = {};
  for (int accelerated = 0; accelerated < 2; ++accelerated) {
    const PreproMode mode(accelerated != 0);
    vtr_CTestResMgrMem res;
    res.Identifies(true);
    res.Add("g", guarded);
    const Observed o = RunObserved(main, &res);
    logs[accelerated] = o.Log;
    opened[accelerated] = res.Opened;
  }
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_EQ(4, opened[1]);
  int begins = 0, uses = 0;
  for (const std::string& line : logs[1]) {
    begins += line.compare(0, 8, "begin g ") == 0;
    uses += line.compare(0, 11, "expand USE ") == 0;
  }
  EXPECT_EQ(4, begins);
  EXPECT_EQ(4, uses);

  // Without an observer the same run writes the later inclusions from the
  // recording: fewer streams are opened.
  const PreproMode mode(true);
  vtr_CTestResMgrMem res;
  res.Identifies(true);
  res.Add("g", guarded);
  PreproRunOptions opt;
  opt.ResMgr = &res;
  RunPrepro(main, opt);
  EXPECT_LT(res.Opened, 4);
}

// A handler that throws ends the run: what it leaves is not ended.
TEST(ObserverTest, AThrowLeavesTheInclusionUnended) {
  vtr_CTestResMgrMem res;
  res.Add("a.txt", "\n#bad\n");
  std::vector<std::string> log;
  PreproLogObserver observer(log);
  PreproRunOptions opt;
  opt.Cfg.SetObserver(&observer);
  opt.ResMgr = &res;
  opt.Handler = false;
  const PreproRunResult r = RunPrepro("\n#include \"a.txt\"\n", opt);
  EXPECT_TRUE(r.Threw);
  EXPECT_EQ(std::vector<std::string>{"begin a.txt at src:2:10 -> a.txt"}, log);
}

// ----------------------------------------------------------------------------
// The table in name order
// ----------------------------------------------------------------------------

TEST(MacroListTest, ListsInNameOrderWithParametersBodiesAndLocations) {
  vtr_CLibStreamPreproState state;
  state.DefineSimple(nullptr, vtr_CUtilStr("(client)"), vtr_CUtilStr("b"), vtr_CUtilStr("2"));
  RunObserved("\n#define Zed(x, y) x+y\n#define A 1\n#define a_ 3\n#define B0\n", nullptr, CStyleCfg(), &state);
  const vtr_CLibStreamPreproMacroList list(&state);
  ASSERT_EQ(5, list.GetCount());
  const char* const names[] = {"A", "B0", "Zed", "a_", "b"};  // bytes in order: capitals first
  for (int i = 0; i < 5; ++i) EXPECT_EQ(names[i], PreproTextOf(list.GetName(i))) << i;
  const vtr_CLibStreamPreproMacro& zed = list.GetMacro(2);
  ASSERT_EQ(2, zed.ParamNames.GetCount());
  EXPECT_EQ("x", PreproTextOf(zed.ParamNames[0]));
  EXPECT_EQ("y", PreproTextOf(zed.ParamNames[1]));
  EXPECT_EQ(" x+y", PreproTextOf(zed.Content));
  EXPECT_EQ("src:2:9", PreproTextOf(zed.Location));
  EXPECT_EQ("(client)", PreproTextOf(list.GetMacro(4).Location));

  // The list keeps its records when the table lets them go.
  state.RemoveMacro(vtr_CUtilStr("Zed"));
  state.RemoveMacro(vtr_CUtilStr("A"));
  state.DefineSimple(nullptr, vtr_CUtilStr("(client)"), vtr_CUtilStr("A"), vtr_CUtilStr("new"));
  EXPECT_EQ(" x+y", PreproTextOf(list.GetMacro(2).Content));
  EXPECT_EQ("1", PreproTextOf(list.GetMacro(0).Content));
  EXPECT_THROW(list.GetName(5), vtr_CUtilArrayOutOfRange);
}

TEST(MacroListTest, NoTableAndAnEmptyTableListNothing) {
  EXPECT_EQ(0, vtr_CLibStreamPreproMacroList(nullptr).GetCount());
  vtr_CLibStreamPreproState state;
  EXPECT_EQ(0, vtr_CLibStreamPreproMacroList(&state).GetCount());
  EXPECT_EQ(0, vtr_CLibStreamPreproMacroList().GetCount());
}

// ----------------------------------------------------------------------------
// Switches for conventional texts
// ----------------------------------------------------------------------------

struct SwitchCase {
  const char* What;
  bool FirstLine;
  bool Blanks;
  const char* Text;
  const char* Out;
  std::vector<std::string> Reports;
};

const SwitchCase SwitchCases[] = {
    {"off: a first line is text", false, false, "#define X 1\nX\n", "#define X 1\nX\n", {}},
    {"on: a first line is a directive line", true, false, "#define X 1\nX\n", "\n 1 \n", {}},
    {"on: blanks before the directive on the first line", true, false, "  \t#define X 1\nX\n", "  \t\n 1 \n", {}},
    {"on: a token before it on the first line, as on any line", true, false, "x #define X 1\nX\n", "x \n 1 \n", {}},
    {"on: other text before it on the first line", true, false, "+ #define X 1\n", "+ #define X 1\n", {}},
    {"on: a first line that holds nothing but a directive character", true, false, "#\n", "\n",
     {"error_expecting_token@src:1:2"}},
    {"on: a value never begins at a line start", true, false, "#define F(a) a\nF(#define Z 1)\nZ\n",
     "\n   #define Z 1  \nZ\n", {}},
    {"off: a blank after the directive character", false, false, "\n# define X 1\nX\n", "\n define X 1\nX\n",
     {"error_expecting_token@src:2:2"}},
    {"on: blanks after the directive character", false, true, "\n# define X 1\n#\t\tundef Y\nX\n", "\n\n\n 1 \n", {}},
    {"on: a comment and a continued line there", false, true, "\n#/* c */ \\\n  define X 1\nX\n", "\n\n 1 \n", {}},
    {"on: conditionals spelled with blanks", false, true, "\n# ifdef NOPE\na\n#  else\nb\n# endif\n", "\n\n\n\nb\n\n",
     {}},
    {"on: a directive character alone with blanks after it", false, true, "\n#   \nx\n", "\n\nx\n",
     {"error_expecting_token@src:2:5"}},
    {"both: a conventional header", true, true, "# define A 1\n# ifdef A\nA\n# endif\n", "\n\n 1 \n\n", {}},
};

class SwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, ReadsTheTextAsTheSwitchesSay) {
  const SwitchCase& c = GetParam();
  PreproRunOptions opt;
  opt.Cfg.DirectiveOnFirstLine = c.FirstLine;
  opt.Cfg.BlanksAfterDirectiveChar = c.Blanks;
  // Every accelerator and the plain way: the loop defines the switches,
  // and what assumes otherwise falls back or passes them through.
  for (const unsigned layersOff : {0u, unsigned(vtr_LibStreamPreproLayerTextRuns)}) {
    for (const bool accelerated : {true, false}) {
      SCOPED_TRACE(testing::Message() << "accelerated " << accelerated << " layers off " << layersOff);
      const PreproMode mode(accelerated);
      vtr_LibStreamPreproSetLayersOff(layersOff);
      const PreproRunResult r = RunPrepro(c.Text, opt);
      vtr_LibStreamPreproSetLayersOff(0);
      EXPECT_EQ(c.Out, r.Out);
      EXPECT_EQ(c.Reports, r.Reports);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchTest, testing::ValuesIn(SwitchCases),
                         [](const testing::TestParamInfo<SwitchCase>& info) {
                           std::string name;
                           for (const char* p = info.param.What; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// An included resource is a source: its first line is a line start too,
// and a guarded file written again from its recording writes what reading
// it under the switch does.
TEST(SwitchTest, AnIncludedResourceBeginsAtALineStart) {
  const std::string header = "#ifndef H\n#define H\n#define V v\n#endif\nV\n";
  std::string outs[2];
  for (int accelerated = 0; accelerated < 2; ++accelerated) {
    const PreproMode mode(accelerated != 0);
    vtr_CTestResMgrMem res;
    res.Identifies(true);
    res.Add("h", header);
    PreproRunOptions opt;
    opt.ResMgr = &res;
    opt.Cfg.DirectiveOnFirstLine = true;
    const PreproRunResult r = RunPrepro("#include \"h\"\n#include \"h\"\n#include \"h\"\n#include \"h\"\n", opt);
    EXPECT_TRUE(r.Reports.empty());
    outs[accelerated] = r.Out;
  }
  EXPECT_EQ(outs[0], outs[1]);
  std::string want;
  for (int i = 0; i < 4; ++i) want += "\n\n\n\n v \n\n";  // the first reading and the guarded ones alike
  EXPECT_EQ(want, outs[1]);
}

}  // namespace
