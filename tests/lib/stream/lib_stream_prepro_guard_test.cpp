// Re-included files written from the guard cache, against the reference:
// trees of included texts run the plain way and accelerated, with the
// output, the position map, the reports, every request the resource
// manager saw and the notification entries compared byte for byte, and the
// streams opened counted. The trees aim at what would make a recording
// stand for the wrong reading: a table that changed (a guard undefined, a
// macro defined after the recording that the skipped text uses), a file
// changed between two inclusions or while it is read, reports in skipped
// text, nested requests, the nesting bound, other names for one file, and
// positions after carriage returns.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "comp/comp_resmgr_dir.h"
#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/prepro_run.h"
#include "support/mem_resmgr.h"
#include "support/stack_thread.h"
#include "support/temp_folder.h"

namespace {

using namespace std::string_literals;

// A guarded header with what a skipped reading must still get right: line
// ends in and around comments, macro uses whose argument lists span lines,
// a conditional, a definition, an include of another file (skipped).
const std::string Guarded =
    "// g: a guarded header\n"
    "#ifndef G_H\n"
    "#define G_H\n"
    "#define GA(a) <a>\n"
    "g text GA(1) /* a comment\n over lines */ tail\n"
    "GA(\n2\n) after\n"
    "#ifdef GA\nyes\n#else\nno\n#endif\n"
    "#include \"other\"\n"
    "#endif\n"
    "\n";

const std::string Other = "\n#ifndef O_H\n#define O_H\nother\n#endif\n";

// What a run of a tree showed from outside.
struct Seen {
  PreproRunResult Run;
  std::vector<std::string> Requests;  // location|name|mode|flags|receiver
  int Opened = 0;
  int Gathered = 0;
  bool ReceiversMatch = true;  // the manager kept the very entries the gatherer got, in order
};

// A tree of texts held in memory: Main is run, Files can be included, and
// each "#step" of the main text (an unknown directive, reported) applies
// the next of Steps to the manager: a new text for a name.
using Texts = std::vector<std::pair<std::string, std::string>>;
struct MemTree {
  MemTree(const char* what, int opens, Texts files, std::string main, Texts steps = {})
      : What(what), Opens(opens), Files(std::move(files)), Main(std::move(main)), Steps(std::move(steps)) {}
  MemTree& Without(bool MemTree::*option) {
    this->*option = false;
    return *this;
  }
  MemTree& Requesting(const char* resource) {
    Resource = resource;
    return *this;
  }

  const char* What;
  int Opens;  // by the accelerated run; -1: not counted
  Texts Files;
  std::string Main;
  Texts Steps;
  bool UseState = true;
  bool UseDest = true;
  bool Handler = true;
  std::string Resource;  // instead of Main: ExecRes of this name
};

Seen RunMem(const MemTree& tree, bool accelerated, unsigned layersOff = 0,
            const std::function<void(vtr_CTestResMgrMem&)>& setUp = nullptr) {
  const PreproMode mode(accelerated);
  vtr_LibStreamPreproSetLayersOff(layersOff);
  vtr_CTestResMgrMem resMgr;
  for (const auto& file : tree.Files) resMgr.Add(file.first, file.second);
  resMgr.Identifies(true);
  resMgr.KeepReceivers(true);
  if (setUp) setUp(resMgr);
  vtr_CUtilNotifGatherCollect gather;
  size_t step = 0;
  PreproRunOptions opt;
  opt.ResMgr = &resMgr;
  opt.Gather = &gather;
  opt.UseState = tree.UseState;
  opt.Dest = tree.UseDest;
  opt.Handler = tree.Handler;
  opt.Resource = tree.Resource;
  opt.OnReport = [&](const vtr_CUtilMsg& msg) {
    if (std::string(msg.GetInfoCount() > 1 ? msg.GetInfo(1).GetCharsOrEmpty() : "") == "step" &&
        step < tree.Steps.size()) {
      resMgr.Add(tree.Steps[step].first, tree.Steps[step].second);
      ++step;
    }
  };
  Seen seen;
  seen.Run = RunPrepro(tree.Main, opt);
  vtr_LibStreamPreproSetLayersOff(0);
  for (const auto& r : resMgr.Requests)
    seen.Requests.push_back(r.Location + "|" + r.Name + "|" + std::to_string(r.Mode) + "|" + std::to_string(r.Flags) +
                            "|" + (r.HadRecv ? "recv" : "none"));
  seen.Opened = resMgr.Opened;
  seen.Gathered = gather.GetCount();
  seen.ReceiversMatch = int(resMgr.Kept.size()) == gather.GetCount();
  for (int i = 0; seen.ReceiversMatch && i < gather.GetCount(); ++i)
    seen.ReceiversMatch = resMgr.Kept[size_t(i)].Get() == gather.Get(i);
  return seen;
}

void ExpectSame(const Seen& accelerated, const Seen& reference) {
  EXPECT_EQ(reference.Run.Out, accelerated.Run.Out);
  EXPECT_TRUE(reference.Run.Map == accelerated.Run.Map) << "position maps differ";
  EXPECT_EQ(reference.Run.Reports, accelerated.Run.Reports);
  EXPECT_EQ(reference.Run.Threw, accelerated.Run.Threw);
  EXPECT_EQ(reference.Run.ThrownShort, accelerated.Run.ThrownShort);
  EXPECT_EQ(reference.Requests, accelerated.Requests);
  EXPECT_EQ(reference.Gathered, accelerated.Gathered);
  EXPECT_TRUE(reference.ReceiversMatch);
  EXPECT_TRUE(accelerated.ReceiversMatch);
}

std::string Repeat(const std::string& text, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += text;
  return all;
}

// A chain of files c0 ... c<count-1>, each including the guarded header
// twice and then the next file, guarded (two levels deeper each) or not
// (one level): the header is read at every depth down to the bound and
// beyond.
Texts Chain(int count, bool guarded = true) {
  Texts files{{"g", Guarded}, {"other", Other}};
  for (int i = 0; i < count; ++i) {
    const std::string c = "c" + std::to_string(i);
    const std::string body = c + "\n#include \"g\"\n#include \"g\"\n" +
                             (i + 1 < count ? "#include \"c" + std::to_string(i + 1) + "\"\n" : "");
    files.push_back({c, guarded ? "\n#ifndef " + c + "\n#define " + c + "\n" + body + "#endif\n" : body});
  }
  return files;
}

// Opens: how many streams the accelerated run opens. A file is read at its
// first inclusion, and that reading is recorded as a later one would read
// it once its guard is defined, where the file is wholly one guard; else
// it is recorded at its second. A recording stands for a later inclusion
// while its names find what they found; a reading that reported is not
// kept, nor (as it stands) one that changed the table or requested a
// resource, nor one of a name recorded three times already.
const MemTree MemTrees[] = {
    MemTree("a guarded header included many times", 2, {{"g", Guarded}, {"other", Other}},
            "x\n" + Repeat("#include \"g\"\nbetween GA(3)\n", 6)),
    // Each definition of the guard makes a record of its own.
    MemTree("a guard undefined and defined again between inclusions", 5, {{"g", Guarded}, {"other", Other}},
            "x\n#include \"g\"\n#include \"g\"\n#undef G_H\n#include \"g\"\n#include \"g\"\n#undef G_H\n"
            "#define G_H\n#include \"g\"\n#include \"g\"\n"),
    MemTree("a header whose skipped text uses a macro defined later", 4,
            {{"g", "\n#ifndef H\n#define H\nx LATER y LATER(1,\n2)\n#endif\n"}},
            "x\n#include \"g\"\n#include \"g\"\n#include \"g\"\n#define LATER(a) [a]\n#include \"g\"\n"
            "#include \"g\"\n#undef LATER\n#include \"g\"\n#define LATER\n#include \"g\"\n"),
    MemTree("a header with an unknown directive in its skipped part", 4,
            {{"g", "\n#ifndef H\n#define H\n#bogus\nx\n#endif\n"}}, "x\n" + Repeat("#include \"g\"\n", 4)),
    // A warning is a report: such a reading is never kept, and every
    // inclusion warns again, with a handler or (in an accelerated run,
    // whose handler counts them) without one.
    MemTree("a header with an unclosed comment after its guard", 4,
            {{"g", "\n#ifndef H\n#define H\nx\n#endif\n/* open"}}, "x\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("a header whose skipped text is not valid UTF-8", 4,
            {{"g", "\n#ifndef H\n#define H\ncaf\xe9\n#endif\n"}}, "x\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("a header that warns, without a handler", 4, {{"g", "\n#ifndef H\n#define H\n#endif\n\xff"}},
            "x\n" + Repeat("#include \"g\"\n", 4))
        .Without(&MemTree::Handler),
    MemTree("a report in a skipped expansion", 4,
            {{"g", "\n#ifndef H\n#define H\n#define F(a,b) a b\nF(1) F(1,2)\n#endif\n"}},
            "x\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("a header that ends inside a conditional, and one with a stray endif", 6,
            {{"g", "\n#ifndef H\n#define H\nx\n#ifdef H\n"}, {"s", "s\n#endif\nnever\n"}},
            "x\n" + Repeat("#include \"g\"\n#include \"s\"\n", 3)),
    MemTree("a file replaced between inclusions", 4, {{"g", Guarded}, {"other", Other}},
            "x\n#include \"g\"\n#include \"g\"\n#include \"g\"\n#step\n#include \"g\"\n#include \"g\"\n#step\n"
            "#include \"g\"\n",
            {{"g", "\n#ifndef G_H\n#define G_H\nreplaced\nlonger\n#endif\n"}, {"g", "unguarded now\n"}}),
    MemTree("an unguarded header including a guarded one", 6,
            {{"g", Guarded}, {"other", Other}, {"w", "w\n#include \"g\"\nw end\n"}},
            "x\n" + Repeat("#include \"w\"\n", 4)),
    MemTree("an unguarded text with active text beyond ASCII, carriage returns and comments", 2,
            {{"t", "caf\xc3\xa9 \xe2\x82\xac tab\tx /* c */ y\r\nline two\rline three // c\n\r\n\xf0\x9f\x98\x80 end"}},
            "x\n" + Repeat("#include \"t\"\nmid\r\n", 4)),
    MemTree("a header with carriage returns in its skipped text", 1,
            {{"g", "\r\n#ifndef H\r\n#define H\r\nx\r\ny\rz\r\n\r\n#endif\r\n"}},
            "x\r\n" + Repeat("#include \"g\"\r\n", 4)),
    MemTree("inclusions from a parameter's value", 2, {{"g", Guarded}, {"other", Other}},
            "x\n#define F(a) [a]\nF(v\n#include \"g\"\n) F(v\n#include \"g\"\n) F(v\n#include \"g\"\n)\n"
            "#include \"g\"\n"),
    MemTree("a guarded header including itself", 2,
            {{"self", "\n#ifndef S\n#define S\nself\n#include \"self\"\n#include \"self\"\n#endif\n"}},
            "x\n#include \"self\"\n#include \"self\"\n#include \"self\"\n"),
    MemTree("a guard defined before the first inclusion", 1, {{"g", Guarded}, {"other", Other}},
            "x\n#define G_H\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("skipped text using one function-like macro many times", 2,
            {{"g", "\n#ifndef H\n#define H\n" + Repeat("F(1) F(2) G F(F(3))\n", 20) + "#endif\n"}},
            "x\n#define F(a) <a> G\n#define G g\n" + Repeat("#include \"g\"\n", 5) + "#undef G\n" +
                Repeat("#include \"g\"\n", 3)),
    // F's body, read into pieces before the reading (at its fourth use):
    // a recording must still see the lookup of G in it.
    MemTree("a header using a macro whose body was read before", 2,
            {{"g", "\n#ifndef H\n#define H\n" + Repeat("F(1) F(2)\n", 5) + "#endif\n"}},
            "x\n#define F(a) <a> G\n#define G g\n#include \"g\"\n#ifdef NOPE\nF(1) F(2) F(1)\n#endif\n"
            "#include \"g\"\n#include \"g\"\n#undef G\n#ifdef NOPE\nF(1) F(2) F(1)\n#endif\n#include \"g\"\n"),
    // Its second reading changes the table (and reports nothing).
    MemTree("a header that removes a macro", 3, {{"u", "\n#undef D\nu\n"}},
            "x\n#define D d1\n#include \"u\"\nD\n#define D d2\n#include \"u\"\nD\n#define D d3\n#include \"u\"\nD\n"),
    MemTree("inclusions near the nesting bound", 129, Chain(130), "x\n#include \"c0\"\n"),
    // At every depth, so that the deepest check of a recorded reading (a
    // parameter of a body walked in pieces, a level below the use) meets
    // the bound exactly somewhere.
    MemTree("inclusions at every depth near the nesting bound", -1, Chain(260, false),
            "x\n#define GA(a) <a>\nGA(1) GA(2) GA(3) GA(4)\n#include \"c0\"\n"),
    // Shapes a first reading is recorded as skipped for, or not: the
    // reading of a later inclusion must come out as reading writes it,
    // also where it reports, defines or includes outside the guard.
    MemTree("a guard closed with comments after it", 1,
            {{"g", "/* before\n */\n#ifndef H // h\n#define H\nx GA(1)\n#endif /* H\n */ // end\n\n"}},
            "x\n#define GA(a) <a>\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("text before the guard", 2, {{"g", "t\n#ifndef H\n#define H\nx\n#endif\n"}},
            "x\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("a definition after the guard", 4, {{"g", "\n#ifndef H\n#define H\nx\n#endif\n#define AFTER a\n"}},
            "x\n" + Repeat("#include \"g\"\nAFTER\n", 4)),
    MemTree("an undef after the guard", 3, {{"g", "\n#ifndef H\n#define H\nx\n#endif\n#undef U\n"}},
            "x\n#define U u\n#include \"g\"\nU\n#define U u2\n#include \"g\"\nU\n#include \"g\"\nU\n"),
    MemTree("an include after the guard", 6,
            {{"g", "\n#ifndef H\n#define H\nx\n#endif\n#include \"o\"\n"}, {"o", "o\n"}},
            "x\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("an else of the guard", 2, {{"g", "\n#ifndef H\n#define H\nx\n#else\nagain\n#endif\n"}},
            "x\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("two conditionals at the top", 2,
            {{"g", "\n#ifndef H\n#define H\nx\n#endif\n#ifdef H\nyes\n#endif\n"}}, "x\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("an ifdef for a guard", 3, {{"g", "\n#ifdef H\nx\n#endif\n"}},
            "x\n#define H\n" + Repeat("#include \"g\"\n", 2) + "#undef H\n" + Repeat("#include \"g\"\n", 2)),
    MemTree("a guard without a name", 3, {{"g", "\n#ifndef\nx\n#endif\n"}}, "x\n" + Repeat("#include \"g\"\n", 3)),
    MemTree("a guard that never closes", 3, {{"g", "\n#ifndef H\n#define H\nx\n"}}, "x\n" + Repeat("#include \"g\"\n", 3)),
    // Inside the guard the table changes under what the branch looked up.
    MemTree("a macro used in the guard before the file defines it", 4,
            {{"g", "\n#ifndef H\n#define H\nM(1) M\n#define M(a) [a] M2\nM(2)\n#define M2 m2\n#endif\n"}},
            "x\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("an object-like macro used in the guard before the file defines it", 2,
            {{"g", "\n#ifndef H\n#define H\nx M y\n#define M m\nM\n#endif\n"}}, "x\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("a macro redefined in the guard after its use", 2,
            {{"g", "\n#ifndef H\n#define H\nM(1)\n#undef M\n#define M(a) {a}\nM(2)\n#endif\n"}},
            "x\n#define M(a) [a]\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("a definition from a value's line inside the guard", 2,
            {{"g", "\n#ifndef H\n#define H\nF(v\n#define D d\n) D F(D\n#undef D\n) D\n#endif\n"}},
            "x\n#define F(a) <a>\n" + Repeat("#include \"g\"\nD\n", 4)),
    MemTree("the guard redefined by its own file", 2, {{"g", "\n#ifndef H\n#define H\n#define H 2\nx\n#endif\n"}},
            "x\n" + Repeat("#include \"g\"\n", 4)),
    MemTree("a missing resource and an empty name", 2, {{"g", Guarded}, {"other", Other}},
            "x\n#include \"g\"\n#include \"missing\"\n#include \"missing\"\n#include\n#include \"g\"\n"
            "#include \"g\"\n"),
    // Without a table every guard holds: g includes other every time.
    MemTree("no table", 6, {{"g", Guarded}, {"other", Other}}, "x\n" + Repeat("#include \"g\"\n", 4))
        .Without(&MemTree::UseState),
    MemTree("no destination", 2, {{"g", Guarded}, {"other", Other}}, "x\n" + Repeat("#include \"g\"\n", 4))
        .Without(&MemTree::UseDest),
    MemTree("no handler", 2, {{"g", Guarded}, {"other", Other}},
            "x\n" + Repeat("#include \"g\"\n", 4) + "#bogus\n#include \"g\"\n")
        .Without(&MemTree::Handler),
    MemTree("a client's request of a resource", 3,
            {{"g", Guarded}, {"other", Other}, {"top", "top\n" + Repeat("#include \"g\"\n", 4)}}, "")
        .Requesting("top"),
};

void PrintTo(const MemTree& tree, std::ostream* out) { *out << tree.What; }

class GuardMemTreeTest : public testing::TestWithParam<MemTree> {};

TEST_P(GuardMemTreeTest, WritesWhatReadingWrites) {
  const MemTree& tree = GetParam();
  const Seen reference = RunMem(tree, false);
  const Seen accelerated = RunMem(tree, true);
  ExpectSame(accelerated, reference);
  if (tree.Opens >= 0) {
    EXPECT_EQ(tree.Opens, accelerated.Opened);
  }
  // Without the layer nothing is written from a recording.
  const Seen unguarded = RunMem(tree, true, vtr_LibStreamPreproLayerGuards);
  ExpectSame(unguarded, reference);
  EXPECT_EQ(reference.Opened, unguarded.Opened);
}

INSTANTIATE_TEST_SUITE_P(Trees, GuardMemTreeTest, testing::ValuesIn(MemTrees),
                         [](const testing::TestParamInfo<MemTree>& info) {
                           std::string name;
                           for (const char* p = info.param.What; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The counts say that the cache was used, and where it must not be.
TEST(GuardMemTest, ReplayedInclusionsOpenNothing) {
  const MemTree& many = MemTrees[0];  // six inclusions of g, each of which includes other
  const Seen reference = RunMem(many, false);
  const Seen accelerated = RunMem(many, true);
  ExpectSame(accelerated, reference);
  EXPECT_EQ(7, reference.Opened);
  // g and other read once: each first reading is recorded as the later
  // inclusions, which find the guard defined, read it.
  EXPECT_EQ(2, accelerated.Opened);
}

TEST(GuardMemTest, AManagerThatCannotTellOpensEverything) {
  const MemTree& many = MemTrees[0];
  const Seen reference = RunMem(many, false);
  const Seen accelerated = RunMem(many, true, 0, [](vtr_CTestResMgrMem& m) { m.Identifies(false); });
  ExpectSame(accelerated, reference);
  EXPECT_EQ(reference.Opened, accelerated.Opened);
}

TEST(GuardMemTest, AFileChangedWhileReadIsReadAgain) {
  // An opening of g hands out the old text and then replaces it (with one
  // whose skipped reading writes more line ends): what that reading
  // recorded is not what the new version holds. Wholly guarded, g's first
  // reading is the one recorded (as skipped); with text after its guard,
  // its second (as it stands).
  for (const std::string after : {"", "after\n"}) {
    SCOPED_TRACE(after);
    const int changedAt = after.empty() ? 1 : 2;
    const std::string changed = "\n#ifndef H\n#define H\nnew\nmore\nlines\n#endif\n" + after;
    const MemTree tree{"changed while read", -1, {{"g", "\n#ifndef H\n#define H\nold\n#endif\n" + after}},
                       "x\n" + Repeat("#include \"g\"\n", 6)};
    auto setUp = [&changed, changedAt](vtr_CTestResMgrMem& m) {
      int opened = 0;
      m.OnOpen = [&m, &changed, changedAt, opened](const std::string& name) mutable {
        if (name == "g" && ++opened == changedAt) m.Add("g", changed);
      };
    };
    const Seen reference = RunMem(tree, false, 0, setUp);
    const Seen accelerated = RunMem(tree, true, 0, setUp);
    ExpectSame(accelerated, reference);
    // Read: up to the reading that changed, the next (the version has
    // moved; recorded again), the rest written from that.
    EXPECT_EQ(changedAt + 1, accelerated.Opened);
  }
}

TEST(GuardMemTest, ReplaysNearTheStacksEndAsReadingWould) {
  // On a small stack the run meets the stack's end before the nesting
  // bound: a recording made high on the stack must not stand for a reading
  // that would have met it. Where the stack ends depends on the frames a
  // mode's code takes, so the accelerated run is held to itself without
  // the guard cache here.
  const MemTree tree("on a small stack", -1, Chain(130), "x\n#include \"c0\"\n");
  for (const size_t bytes : {size_t(64) << 10, size_t(128) << 10, size_t(256) << 10}) {
    SCOPED_TRACE(bytes);
    Seen reference, accelerated;
    ASSERT_TRUE(vtr_TestRunOnStack(bytes, [&] {
                  reference = RunMem(tree, true, vtr_LibStreamPreproLayerGuards);
                  accelerated = RunMem(tree, true);
                }).Ran);
    ExpectSame(accelerated, reference);
    EXPECT_FALSE(reference.Run.Reports.empty());
    // Where the stack holds more than a few levels, something was written
    // from a recording (64 KiB hold two levels under the sanitizers, and
    // too few for a replay's room under Windows).
    if (bytes >= (size_t(128) << 10) && reference.Opened > 10) {
      EXPECT_LT(accelerated.Opened, reference.Opened);
    }
  }
}

// A gatherer that defines a macro in the run's own table when it is handed
// its count-th entry: client code that changes the table between the
// request and the reading.
class DefiningGather : public vtr_CUtilNotifGatherCollect {
 public:
  DefiningGather(vtr_CLibStreamPreproState& state, int count) : State(state), Count(count) {}
  void AddEntry(vtr_CUtilNotifEntry* entry) override {
    vtr_CUtilNotifGatherCollect::AddEntry(entry);
    if (GetCount() == Count) State.DefineSimple(nullptr, vtr_CUtilStr("gather"), vtr_CUtilStr("LATER"), vtr_CUtilStr("l"));
  }

 private:
  vtr_CLibStreamPreproState& State;
  const int Count;
};

TEST(GuardMemTest, ATableChangedWhileTheRequestIsHandedOutIsReadAfterAll) {
  // The third request's entry defines a name the recording of g looked up:
  // g is then read, as the plain way reads it after that definition. The
  // recording was chosen before the gatherer was called, so the manager
  // sees that request twice (the one way the cache shows from outside).
  struct Run {
    PreproRunResult Result;
    std::vector<std::string> Names;
  };
  auto run = [](bool accelerated) {
    const PreproMode mode(accelerated);
    vtr_CTestResMgrMem resMgr;
    resMgr.Add("g", "\n#ifndef H\n#define H\nx LATER(1) y\n#endif\n");
    resMgr.Identifies(true);
    vtr_CLibStreamPreproState state;
    DefiningGather gather(state, 3);
    PreproRunOptions opt;
    opt.ResMgr = &resMgr;
    opt.Gather = &gather;
    opt.State = &state;
    Run r;
    r.Result = RunPrepro("x\n" + Repeat("#include \"g\"\n", 4), opt);
    for (const auto& request : resMgr.Requests) r.Names.push_back(request.Name);
    return r;
  };
  const Run reference = run(false);
  const Run accelerated = run(true);
  EXPECT_EQ(reference.Result.Out, accelerated.Result.Out);
  EXPECT_TRUE(reference.Result.Map == accelerated.Result.Map);
  EXPECT_EQ(reference.Result.Reports, accelerated.Result.Reports);
  EXPECT_EQ(std::vector<std::string>(4, "g"), reference.Names);
  EXPECT_EQ(std::vector<std::string>(5, "g"), accelerated.Names);
}

TEST(GuardMemTest, ChecksOfTheBoundInsideWalkedBodiesCount) {
  // A text that includes itself down to the bound, and a guarded header
  // whose skipped text uses a macro with a parameter: a use of a body read
  // into pieces expands the parameter a level below the use, with no loop
  // of its own, and that check must count where the header is written
  // again near the bound (found by the differential fuzzer).
  const MemTree tree = MemTree("self", -1,
                               {{"0", "x\n#include \"1\"\n#include \"0\"\nM(2)\n"},
                                {"1", "// g\n#ifndef G\n#define G\n#define M(a) <a>\ng M(1)\n#endif\n"}},
                               "")
                           .Requesting("0");
  for (const unsigned readAt : {1u, vtr_LibStreamPreproBodyReadAtUse}) {
    SCOPED_TRACE(readAt);
    vtr_LibStreamPreproSetBodyReadAtUse(readAt);
    const Seen reference = RunMem(tree, false);
    const Seen accelerated = RunMem(tree, true);
    vtr_LibStreamPreproSetBodyReadAtUse(vtr_LibStreamPreproBodyReadAtUse);
    ExpectSame(accelerated, reference);
    EXPECT_LT(accelerated.Opened, reference.Opened);
  }
}

TEST(GuardMemTest, AnUnsettledIdentityIsNotRecorded) {
  // The manager's keys stay as they are within a tick of its clock, and it
  // says so: a text changed in that tick must still be read.
  const MemTree tree("coarse", -1, {{"g", "\n#ifndef H\n#define H\nfirst\n#endif\n"}},
                     "x\n" + Repeat("#include \"g\"\n", 3) + "#step\n" + Repeat("#include \"g\"\n", 2),
                     {{"g", "\n#ifndef H\n#define H\nsecond\ntext\n#endif\n"}});
  auto setUp = [](vtr_CTestResMgrMem& m) { m.CoarseKeys(true); };
  const Seen reference = RunMem(tree, false, 0, setUp);
  const Seen accelerated = RunMem(tree, true, 0, setUp);
  ExpectSame(accelerated, reference);
  EXPECT_EQ(reference.Opened, accelerated.Opened);
}

TEST(GuardMemTest, AThrowInARecordedReadingEndsTheRunAsReadingDoes) {
  // Without a handler, the second reading of g (recorded) throws the report
  // of a use that the table has come to name in between.
  const MemTree tree = MemTree("throws", -1, {{"g", "\n#ifndef H\n#define H\n#endif\nx M(1,2) y\n"}},
                               "x\n#include \"g\"\n#define M(a) a\n#include \"g\"\n#include \"g\"\n")
                           .Without(&MemTree::Handler);
  const Seen reference = RunMem(tree, false);
  const Seen accelerated = RunMem(tree, true);
  ExpectSame(accelerated, reference);
  EXPECT_EQ("error_wrong_param_cnt@g:5:9", reference.Run.ThrownShort);
}

// ============================================================================
// Files: the folder manager
// ============================================================================

#ifndef _WIN32

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The folder manager, counting the streams it hands out; each "#step" of
// the main text runs the next of Steps.
class CountingDirMgr : public vtr_CCompResMgr {
 public:
  explicit CountingDirMgr(vtr_CUtilMsgHandler* handler) : Inner(handler) {}
  void OpenStream(const vtr_CUtilStr& location, const vtr_CUtilStr& name, int mode, int flags, vtr_CUtilStr& outStr,
                  vtr_CUtilStream*& outStream, bool& outFlag, vtr_CUtilNotifRecv* recv) override {
    Inner.OpenStream(location, name, mode, flags, outStr, outStream, outFlag, recv);
    if (outStream != nullptr) ++Opened;
  }
  bool IdentifyStream(const vtr_CUtilStr& name, int mode, int flags, vtr_CCompResMgrIdentity& out) override {
    return Inner.IdentifyStream(name, mode, flags, out);
  }
  void NoteRequest(const vtr_CUtilStr& location, const vtr_CUtilStr& name, int mode, int flags,
                   const vtr_CCompResMgrIdentity& identity, vtr_CUtilNotifRecv* recv) override {
    Inner.NoteRequest(location, name, mode, flags, identity, recv);
  }
  vtr_CCompResMgrDir Inner;
  int Opened = 0;
};

struct FileSeen {
  PreproRunResult Run;
  std::vector<std::string> Deps;
  int Opened = 0;
};

// Waits until the folder manager calls every file of names settled (a
// change made now would be seen), as files older than the file system's
// clock tick are; a recording is kept only of such a file.
void WaitSettled(const std::vector<std::string>& roots, const std::vector<std::string>& names) {
  vtr_CCompResMgrDir probe(nullptr);
  for (const std::string& root : roots) probe.AddRoot(vtr_CUtilStr(root.c_str()));
  for (int attempt = 0; attempt < 400; ++attempt) {
    bool settled = true;
    for (const std::string& name : names) {
      vtr_CCompResMgrIdentity identity;
      settled = settled && probe.IdentifyStream(vtr_CUtilStr(name.c_str()), vtr_CCompResMgr::OpenRead, 0, identity) &&
                identity.Settled;
    }
    if (settled) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "the files never settled";
}

FileSeen RunFiles(bool accelerated, const std::vector<std::string>& roots, const std::string& main,
                  const std::vector<std::function<void()>>& steps) {
  const PreproMode mode(accelerated);
  PreproCollect handler;  // the manager's own reports; the run has its own
  FileSeen seen;
  handler.Result = &seen.Run;
  CountingDirMgr resMgr(&handler);
  for (const std::string& root : roots) resMgr.Inner.AddRoot(vtr_CUtilStr(root.c_str()));
  size_t step = 0;
  PreproRunOptions opt;
  opt.ResMgr = &resMgr;
  opt.OnReport = [&](const vtr_CUtilMsg& msg) {
    if (std::string(msg.GetInfoCount() > 1 ? msg.GetInfo(1).GetCharsOrEmpty() : "") == "step" && step < steps.size())
      steps[step++]();
  };
  const PreproRunResult run = RunPrepro(main, opt);
  seen.Run.Out = run.Out;
  seen.Run.Map = run.Map;
  seen.Run.Reports.insert(seen.Run.Reports.end(), run.Reports.begin(), run.Reports.end());
  for (int i = 0; i < resMgr.Inner.GetOpenedCount(); ++i) seen.Deps.push_back(resMgr.Inner.GetOpened(i).GetCharsOrEmpty());
  seen.Opened = resMgr.Opened;
  return seen;
}

void ExpectSameFiles(const FileSeen& accelerated, const FileSeen& reference) {
  EXPECT_EQ(reference.Run.Out, accelerated.Run.Out);
  EXPECT_TRUE(reference.Run.Map == accelerated.Run.Map) << "position maps differ";
  EXPECT_EQ(reference.Run.Reports, accelerated.Run.Reports);
  EXPECT_EQ(reference.Deps, accelerated.Deps);
}

class GuardFileTest : public testing::Test {
 protected:
  GuardFileTest() : Folder("vtr_guard_test_") {}
  std::string Root() const { return Folder.Get().u8string(); }
  std::string PathOf(const std::string& name) const { return Folder.PathOf(name.c_str()); }
  vtr_CTestTempFolder Folder;
};

TEST_F(GuardFileTest, AGuardedHeaderIsOpenedOnce) {
  WriteFile(PathOf("g.h"), "// g\n#ifndef G_H\n#define G_H\ng x /* c\n */ y\n#endif\n");
  std::filesystem::create_directory(PathOf("sub"));
  WriteFile(PathOf("sub/h.h"), "\n#ifndef H_H\n#define H_H\nh\n#include \"g.h\"\n#endif\n");
  WaitSettled({Root()}, {"g.h", "sub/h.h"});
  const std::string main = "x\n" + Repeat("#include \"g.h\"\n#include \"sub/h.h\"\n", 5);
  const FileSeen reference = RunFiles(false, {Root()}, main, {});
  const FileSeen accelerated = RunFiles(true, {Root()}, main, {});
  ExpectSameFiles(accelerated, reference);
  EXPECT_EQ(11, reference.Opened);
  EXPECT_EQ(2, accelerated.Opened);  // each read once, its first reading recorded as skipped
}

TEST_F(GuardFileTest, AFileReplacedOrRewrittenBetweenInclusionsIsReadAgain) {
  // Three texts of one length, each read in a way of its own after the
  // others: a skipped one, an active one under another guard, and one
  // guarded by neither.
  const std::string first = "\n#ifndef G_H\n#define G_H\nfirst\n#endif\n";
  const std::string third = "\n#ifndef K_H\n#define K_H\nthird\n#endif\n";
  const std::string fourth = "\n#ifndef Q_H\n#define Q_H\nforth\n#endif\n";
  const std::string main = "x\n" + Repeat("#include \"g.h\"\n", 3) + "#step\n" + Repeat("#include \"g.h\"\n", 3) +
                           "#step\n" + Repeat("#include \"g.h\"\n", 3) + "#step\n" + Repeat("#include \"g.h\"\n", 3);
  const std::vector<std::function<void()>> steps{
      // Another inode under the name, left to settle so that its reading
      // is recorded.
      [&] {
        WriteFile(PathOf("g.new"), third);
        std::filesystem::rename(PathOf("g.new"), PathOf("g.h"));
        WaitSettled({Root()}, {"g.h"});
      },
      // The same inode rewritten in place, as long as before, its time of
      // modification set back: only the time of its change of status tells.
      [&] {
        struct stat before;
        ASSERT_EQ(0, ::stat(PathOf("g.h").c_str(), &before));
        WriteFile(PathOf("g.h"), fourth);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, PathOf("g.h").c_str(), times, 0));
      },
      // And the first text again.
      [&] { WriteFile(PathOf("g.h"), first); },
  };
  auto run = [&](bool accelerated) {
    WriteFile(PathOf("g.h"), first);
    WaitSettled({Root()}, {"g.h"});
    return RunFiles(accelerated, {Root()}, main, steps);
  };
  const FileSeen reference = run(false);
  const FileSeen accelerated = run(true);
  ExpectSameFiles(accelerated, reference);
  EXPECT_NE(std::string::npos, reference.Run.Out.find("third"));
  EXPECT_NE(std::string::npos, reference.Run.Out.find("forth"));
  EXPECT_LT(accelerated.Opened, reference.Opened);
}

TEST_F(GuardFileTest, OneFileUnderTwoNamesAndInAnotherRoot) {
  // A hard link gives the file a second name; a folder moved into the first
  // root later makes a name that the second root answered resolve to the
  // same file there, under another stream name.
  const std::string rootA = PathOf("a"), rootB = PathOf("b");
  std::filesystem::create_directories(rootA);
  std::filesystem::create_directories(rootB + "/sub");
  std::filesystem::create_directories(PathOf("moved"));
  WriteFile(rootB + "/sub/g.h", "\n#ifndef G_H\n#define G_H\ng\nx y z\n#endif\n");
  std::filesystem::create_hard_link(rootB + "/sub/g.h", rootB + "/other.h");
  std::filesystem::create_hard_link(rootB + "/sub/g.h", PathOf("moved/g.h"));
  WaitSettled({rootA, rootB}, {"sub/g.h", "other.h"});
  const std::string main = "x\n" + Repeat("#include \"sub/g.h\"\n#include \"other.h\"\n", 3) + "#step\n" +
                           Repeat("#include \"sub/g.h\"\n", 3);
  auto run = [&](bool accelerated) {
    if (std::filesystem::exists(rootA + "/sub")) std::filesystem::rename(rootA + "/sub", PathOf("moved"));
    return RunFiles(accelerated, {rootA, rootB}, main,
                    {[&] { std::filesystem::rename(PathOf("moved"), rootA + "/sub"); }});
  };
  const FileSeen reference = run(false);
  const FileSeen accelerated = run(true);
  ExpectSameFiles(accelerated, reference);
  ASSERT_FALSE(reference.Deps.empty());
  EXPECT_NE(reference.Deps.front(), reference.Deps.back());  // the last from the first root
  EXPECT_EQ(2, accelerated.Opened);  // each name read once
}

TEST_F(GuardFileTest, ALinkOnTheWayOrAFreshFileIsOpenedEachTime) {
  std::filesystem::create_directory(PathOf("real"));
  WriteFile(PathOf("real/g.h"), "\n#ifndef G_H\n#define G_H\ng\n#endif\n");
  std::filesystem::create_directory_symlink("real", PathOf("link"));
  WaitSettled({Root()}, {"real/g.h"});
  const std::string main = "x\n" + Repeat("#include \"link/g.h\"\n", 4);
  const FileSeen reference = RunFiles(false, {Root()}, main, {});
  const FileSeen accelerated = RunFiles(true, {Root()}, main, {});
  ExpectSameFiles(accelerated, reference);
  EXPECT_EQ(4, accelerated.Opened);
  // A file changed in the current tick of the clock is read every time:
  // a change a moment later could keep its identity.
  const std::string fresh = "x\n" + Repeat("#include \"fresh.h\"\n", 4) + "#step\n" + Repeat("#include \"fresh.h\"\n", 4);
  std::vector<std::function<void()>> steps{[&] { WriteFile(PathOf("fresh.h"), "\n#ifndef F\n#define F\nf2\n#endif\n"); }};
  WriteFile(PathOf("fresh.h"), "\n#ifndef F\n#define F\nf1\n#endif\n");
  const FileSeen freshReference = RunFiles(false, {Root()}, fresh, steps);
  WriteFile(PathOf("fresh.h"), "\n#ifndef F\n#define F\nf1\n#endif\n");
  const FileSeen freshAccelerated = RunFiles(true, {Root()}, fresh, steps);
  ExpectSameFiles(freshAccelerated, freshReference);
}

#endif

}  // namespace
