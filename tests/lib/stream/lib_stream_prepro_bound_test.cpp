// The bound on nested runs: texts that would recurse without end (a
// self-using macro, macros that use each other, a self-including resource,
// endless nested "ifdef" lines, a long chain of parameter expansions) each
// end with the bound's diagnostic, bounded output and every allocation
// released. Each runs on a thread whose stack is as small as the bound is
// chosen for: 1 MiB, or 8 MiB under the sanitizers. On threads too small
// for the bound's levels the stack check ends them the same way, leaving
// the room it promises below the deepest byte used.
#include "comp/comp_resmgr_dir.h"
#include "lib/stream/lib_stream_prepro_run.h"
#include "lib/stream/prepro_run.h"
#include "support/counting_hooks.h"
#include "support/mem_resmgr.h"
#include "support/stack_thread.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VTR_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VTR_TEST_SANITIZED 1
#endif
#endif

namespace {

constexpr int Max = vtr_CLibStreamPrepro::NestingDepthMax;

#ifdef VTR_TEST_SANITIZED
constexpr size_t StackBudget = size_t(8) << 20;
#else
constexpr size_t StackBudget = size_t(1) << 20;
#endif

std::string Repeat(const std::string& piece, int n) {
  std::string s;
  s.reserve(piece.size() * size_t(n));
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Runs fn to its end on a thread with a stack of StackBudget bytes.
void OnSmallStack(const std::function<void()>& fn) { ASSERT_TRUE(vtr_TestRunOnStack(StackBudget, fn).Ran); }

struct Case {
  const char* Name;
  std::string In;
  std::string Resource;  // instead of In: ExecRes of this name
  std::string Out;
  std::vector<std::string> Reports;
  // How the output ends however deep the chain got before it was refused.
  std::string Tail;
  // Whether the bound's report stands further on the deeper the chain got
  // (in the nested conditionals), or at the one place the chain began.
  bool ReportAtDepth = false;
  // Instead of the resources in memory: this manager's.
  vtr_CCompResMgr* Mgr = nullptr;
};

const std::string SelfRes = "s\n#include \"self\"\nt\n";

std::vector<Case> Cases() {
  const int n = 100000;
  const int chain = 10000;
  const std::string at = "error_nesting_too_deep@";
  std::vector<Case> cases;
  // The use stands at the outermost level: 255 expansions are entered, the
  // use in the deepest one is refused, the chain is abandoned, and only the
  // outermost writes its closing blank.
  // The use ends at its line end, which the text keeps.
  cases.push_back({"self-using macro", "\n#define X X\nX\nafter", "", "\n\n" + std::string(Max, ' ') + "\nafter",
                   {at + "src:3:2"}, " \nafter"});
  cases.push_back({"macro using itself twice", "\n#define X X X\nX\nafter", "",
                   "\n\n" + std::string(Max, ' ') + "\nafter", {at + "src:3:2"}, " \nafter"});
  cases.push_back({"mutually using macros", "\n#define A B\n#define B A\nA\nafter", "",
                   "\n\n\n" + std::string(Max, ' ') + "\nafter", {at + "src:4:2"}, " \nafter"});
  cases.push_back({"self-including resource, included", "\n#include \"self\"\nafter", "",
                   "\n" + Repeat("s\n", Max - 1) + "\nafter", {at + "self:2:10"}, "s\n\nafter"});
  // The text a client requests is the outermost run, which goes on after the
  // include line where the chain began.
  cases.push_back({"self-including resource, requested", "", "self", Repeat("s\n", Max) + "\nt\n", {at + "self:2:10"},
                   "s\n\nt\n"});
  cases.push_back({"self-using macro in a requested resource", "", "loop",
                   "x\n\n" + Repeat(" <", Max - 1) + " .\nafter", {at + "loop:3:5"}, " .\nafter"});
  // The ifdef that the run at the bound reads is read flat to its endif:
  // nothing deeper is written, every line end is.
  cases.push_back({"100000 nested ifdef lines", "\n#define A\n" + Repeat("#ifdef A\n", n) + "x\n" +
                       Repeat("#endif\n", n) + "after",
                   "", std::string(2 * n + 3, '\n') + "after", {at + "src:" + std::to_string(2 + Max) + ":1"},
                   std::string(2 * n + 3, '\n') + "after", true});
  {
    Case c{"100000 nested ifdef lines, never closed", "\n" + Repeat("#ifdef A\n", n), "",
           std::string(n + 1, '\n'), {at + "src:" + std::to_string(1 + Max) + ":1"}, std::string(n + 1, '\n'), true};
    // Each conditional that was recursed into is reported at the end.
    for (int i = 1; i < Max; ++i) c.Reports.push_back("error_expecting_endif_or_else@src:" + std::to_string(n + 2) + ":1");
    cases.push_back(c);
  }
  {
    // Q(Q(...Q(1)...)): each level is a macro run and a parameter run. Of
    // the 255 runs entered, 128 are bodies " x" (an opening blank and the
    // body's blank) and 127 values (an opening blank); the outermost use
    // then closes with one blank.
    const std::string use = Repeat("Q(", chain) + "1" + std::string(chain, ')');
    const std::string usePos = "src:3:" + std::to_string(use.size() + 1);
    cases.push_back({"long chain of parameter expansions", "\n#define Q(x) x\n" + use + "\nafter", "",
                     "\n\n" + std::string(128 * 2 + 127 + 1, ' ') + "\nafter", {at + usePos}, " \nafter"});
  }
  return cases;
}

PreproRunResult RunCase(const Case& c, bool handler, vtr_CTestResMgrMem& mgr) {
  mgr.Add("self", SelfRes);
  mgr.Add("loop", "x\n#define LOOP <LOOP>\nLOOP.\nafter");
  PreproRunOptions opt;
  opt.Handler = handler;
  opt.ResMgr = c.Mgr != nullptr ? c.Mgr : &mgr;
  opt.Resource = c.Resource;
  return RunPrepro(c.In, opt);
}

TEST(PreproBound, EndsWithTheBoundsDiagnostic) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    PreproRunResult got;
    vtr_TestCountingHooks hooks;
    OnSmallStack([&] {
      vtr_CTestResMgrMem mgr;
      got = RunCase(c, true, mgr);
      got.DropMessages();
    });
    EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
    EXPECT_FALSE(got.Threw) << got.ThrownShort;
    EXPECT_EQ(c.Out.size(), got.Out.size());
    EXPECT_TRUE(c.Out == got.Out);  // not printed: up to 200000 characters
    EXPECT_EQ(c.Reports, got.Reports);
  }
}

// A client that starts a run of its own from inside a run (here from its
// message handler, at the report of the bound, 256 levels deep) starts a
// new count: its five-level text is expanded whole and reports nothing.
TEST(PreproBound, AClientsRunInsideARunCountsItsOwnLevels) {
  const std::string inner =
      "\n#define L1 L2\n#define L2 L3\n#define L3 L4\n#define L4 L5\n#define L5 end\nL1";
  std::vector<PreproRunResult> innerRuns;
  PreproRunOptions opt;
  opt.OnReport = [&](const vtr_CUtilMsg&) { innerRuns.push_back(RunPrepro(inner)); };
  PreproRunResult outer;
  OnSmallStack([&] { outer = RunPrepro("\n#define X X\nX\nafter", opt); });
  ASSERT_EQ(std::vector<std::string>{"error_nesting_too_deep@src:3:2"}, outer.Reports);
  ASSERT_EQ(1u, innerRuns.size());
  EXPECT_TRUE(innerRuns[0].Reports.empty()) << innerRuns[0].Reports[0];
  EXPECT_EQ("\n\n\n\n\n\n     end     ", innerRuns[0].Out);
}

TEST(PreproBound, ThrownWithoutHandler) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    PreproRunResult got;
    vtr_TestCountingHooks hooks;
    OnSmallStack([&] {
      vtr_CTestResMgrMem mgr;
      got = RunCase(c, false, mgr);
      got.DropMessages();
    });
    EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
    ASSERT_TRUE(got.Threw);
    EXPECT_EQ(c.Reports.front(), got.ThrownShort);
    ASSERT_EQ(2u, got.ThrownValues.size());
    EXPECT_EQ(std::to_string(Max), got.ThrownValues[1]);
  }
}

// The bound is exact, and a run that met it (thrown or reported) leaves
// nothing behind: the next run nests as deep as ever.
TEST(PreproBound, ExactAndRestored) {
  auto nested = [](int depth) { return "\n" + Repeat("#ifdef A\n", depth) + Repeat("#endif\n", depth); };
  // The top run and Max - 1 branches: Max runs, the deepest allowed.
  struct Row {
    int Conditionals;
    size_t Reports;
  };
  const Row rows[] = {{Max - 1, 0}, {Max, 1}, {Max + 1, 1}};
  for (int round = 0; round < 2; ++round) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.Conditionals);
      PreproRunResult got = RunPrepro(nested(r.Conditionals));
      EXPECT_EQ(r.Reports, got.Reports.size());
      EXPECT_EQ(std::string(2 * r.Conditionals + 1, '\n'), got.Out);
    }
    vtr_CTestResMgrMem mgr;
    PreproRunOptions opt;
    opt.Handler = false;
    opt.ResMgr = &mgr;
    EXPECT_TRUE(RunPrepro("\n#define X X\nX\n", opt).Threw);
    EXPECT_FALSE(RunPrepro("\n#define X X\nX\n").Threw);
  }
}

// A flat conditional closes like any other: its else and its nested
// conditionals belong to it, and the text after its endif is live again.
// The line ends that the argument scans of "flat M" and "else M" cross are
// written, as in any inactive text.
TEST(PreproBound, FlatConditionalResumes) {
  const std::string deep = Repeat("#ifdef A\n", Max - 1);
  const std::string close = Repeat("#endif\n", Max - 1);
  vtr_CLibStreamPreproState state;
  state.DefineSimple(nullptr, vtr_CUtilStr("here"), vtr_CUtilStr("A"), vtr_CUtilStr());
  state.DefineSimple(nullptr, vtr_CUtilStr("here"), vtr_CUtilStr("M"), vtr_CUtilStr("m"));
  PreproRunOptions opt;
  opt.State = &state;
  PreproRunResult got = RunPrepro(
      "\n" + deep + "in\n#ifndef A\nflat M\n#ifdef A\nflatter\n#endif\n#else\nelse M\n#endif\nlive M\n" + close, opt);
  // The run at the bound reads on; a use there is refused like any entry
  // past the bound (it is attributed to where the use ends, its line end).
  EXPECT_EQ((std::vector<std::string>{"error_nesting_too_deep@src:" + std::to_string(Max + 2) + ":1",
                                      "error_nesting_too_deep@src:" + std::to_string(Max + 10) + ":7"}),
            got.Reports);
  EXPECT_EQ(std::string(Max, '\n') + "in\n" + std::string(8, '\n') + "live " + std::string(Max, '\n'), got.Out);
}

// How much stack the deep shapes take at the bound, for the reasoning
// behind the stack check's room: the deepest byte each run touched.
TEST(PreproBound, StackPerLevel) {
  for (const Case& c : Cases()) {
    PreproRunResult got;
    const vtr_TestStackRun run = vtr_TestRunOnStack(
        StackBudget,
        [&] {
          vtr_CTestResMgrMem mgr;
          got = RunCase(c, true, mgr);
        },
        true);
    ASSERT_TRUE(run.Ran) << c.Name;
    EXPECT_EQ(c.Reports, got.Reports) << c.Name;  // the bound came first
    if (!run.Measured) continue;
    std::cout << "[ stack    ] " << c.Name << ": " << run.Used << " bytes at the bound, " << run.Used / Max
              << " per level; budget " << StackBudget << "\n";
    // A wide margin: the deepest run takes at most three eighths of the
    // stack in an optimised build (at most about 270 KB on Linux, about
    // 355 KB in the plain way of the 64-bit Windows build, whose frames are
    // larger), at most half in an unoptimised one, whose frames are fatter
    // (about 370 KiB of the 1 MiB there).
#if defined(__OPTIMIZE__)
    EXPECT_LT(run.Used, StackBudget / 8 * 3) << c.Name;
#else
    EXPECT_LT(run.Used, StackBudget / 2) << c.Name;
#endif
  }
}

// Threads too small for the bound's levels. Under the sanitizers, whose
// frames are about three times as large and whose room kept free below the
// last level is larger, a thread of 64 KiB still holds a few levels (about
// six) before the check ends the run, one of 256 KiB about eighty.
const size_t SmallStacks[] = {size_t(64) << 10, size_t(256) << 10};
// What the check must leave untouched at the stack's end, for the client's
// code that the run calls at its deepest level (handler, resource manager,
// streams, memory hooks): less, and the room measured for the run's own
// frames below the last check passed is too small for them.
constexpr size_t ClientRoom = vtr_CLibStreamPreproRun::StackClientRoom;

// On a thread whose stack cannot hold the bound's levels, each deep text
// ends with the bound's own report instead of a crash, and goes on as at
// the bound: the chain is abandoned, the text after it is read, reported
// or thrown alike, every allocation released.
TEST(PreproBound, ASmallStackEndsAsTheBoundDoes) {
  // The deep shapes, and a file that includes itself through the library's
  // own manager of folders, whose opening of a file is on the stack too.
  std::vector<Case> cases = Cases();
  const vtr_CTestTempFolder folder("vtr_bound_stack_");
  std::ofstream(folder.PathOf("self"), std::ios::binary) << SelfRes;
  vtr_CCompResMgrDir files(nullptr);
  files.AddRoot(vtr_CUtilStr(folder.Get().u8string().c_str()));
  {
    Case c{"self-including file", "\n#include \"self\"\nafter", "", "", {}, "s\n\nafter"};
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    c.Reports.push_back("error_nesting_too_deep@" + std::string(files.GetRoot(0).GetCharsOrEmpty()) + separator +
                        "self:2:10");
    c.Mgr = &files;
    cases.push_back(c);
  }
  for (const size_t size : SmallStacks) {
    for (const Case& c : cases) {
      for (const bool handler : {true, false}) {
        SCOPED_TRACE(std::string(c.Name) + (handler ? ", reported" : ", thrown") + ", stack of " +
                     std::to_string(size >> 10) + " KiB");
        PreproRunResult got;
        vtr_TestCountingHooks hooks;
        const vtr_TestStackRun run = vtr_TestRunOnStack(
            size,
            [&] {
              vtr_CTestResMgrMem mgr;
              got = RunCase(c, handler, mgr);
              got.DropMessages();
            },
            true);
        ASSERT_TRUE(run.Ran);
        // (The manager of folders keeps what it opened for its life.)
        if (c.Mgr == nullptr) {
          EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
        }
        const std::string bound = c.ReportAtDepth ? "error_nesting_too_deep@src:" : c.Reports.front();
        if (handler) {
          ASSERT_FALSE(got.Threw) << got.ThrownShort;
          ASSERT_FALSE(got.Reports.empty());
          EXPECT_EQ(bound, got.Reports.front().substr(0, bound.size()));
          // The bound's report once; after it only those the bound also
          // gives (the conditionals left open), at most as many.
          EXPECT_LE(got.Reports.size(), c.Reports.size());
          for (size_t i = 1; i < got.Reports.size(); ++i) EXPECT_EQ(c.Reports.back(), got.Reports[i]);
          ASSERT_GE(got.Out.size(), c.Tail.size());
          EXPECT_TRUE(got.Out.compare(got.Out.size() - c.Tail.size(), c.Tail.size(), c.Tail) == 0)
              << got.Out.substr(got.Out.size() - c.Tail.size());
        } else {
          ASSERT_TRUE(got.Threw);
          EXPECT_EQ(bound, got.ThrownShort.substr(0, bound.size()));
          ASSERT_EQ(2u, got.ThrownValues.size());
          EXPECT_EQ(std::to_string(Max), got.ThrownValues[1]);
        }
        if (run.Measured) {
          std::cout << "[ stack    ] " << size << " " << c.Name << (handler ? "" : " (thrown)") << ": used "
                    << run.Used << ", left " << run.Headroom << "\n";
          EXPECT_GE(run.Headroom, ClientRoom);
        }
      }
    }
  }
}

}  // namespace
