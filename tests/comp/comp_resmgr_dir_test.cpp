// The folder resource manager over a real temporary tree:
//
//   <tmp>/a/x.txt          "a-x"
//   <tmp>/a/sub/y.txt      "a-y"
//   <tmp>/a/in -> sub/y.txt        a link that stays inside root a
//   <tmp>/a/out -> ../secret.txt   a link that leads out of root a
//   <tmp>/a/outdir -> ..           a folder link that leads out
//   <tmp>/a/d/                     a folder, no file
//   <tmp>/b/x.txt          "b-x"
//   <tmp>/b/only_b.txt     "b-only"
//   <tmp>/b/out            "b-out" (found in b after a passes over its link)
//   <tmp>/secret.txt       "secret"
#include "comp/comp_resmgr_dir.h"

#include "util/util_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class ResMgrDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = fs::temp_directory_path() / ("vtr_resmgr_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Root);
    fs::create_directories(Root / "a" / "sub");
    fs::create_directories(Root / "a" / "d");
    fs::create_directories(Root / "b");
    Put("a/x.txt", "a-x");
    Put("a/sub/y.txt", "a-y");
    Put("b/x.txt", "b-x");
    Put("b/only_b.txt", "b-only");
    Put("b/out", "b-out");
    Put("secret.txt", "secret");
    std::error_code err;
    fs::create_symlink("sub/y.txt", Root / "a" / "in", err);
    if (!err) fs::create_symlink("../secret.txt", Root / "a" / "out", err);
    if (!err) fs::create_directory_symlink("..", Root / "a" / "outdir", err);
    HaveLinks = !err;
  }
  void TearDown() override { fs::remove_all(Root); }

  void Put(const std::string& rel, const std::string& text) { std::ofstream(Root / rel, std::ios::binary) << text; }
  // Paths in UTF-8, the library's form, and in the system's spelling.
  vtr_CUtilStr Path(const std::string& rel) const { return vtr_CUtilStr((Root / rel).make_preferred().u8string().c_str()); }
  std::string Real(const std::string& rel) const { return fs::canonical(Root / rel).make_preferred().u8string(); }

  // Opens name; returns the text read, or "(none)" when nothing came back.
  std::string Open(vtr_CCompResMgrDir& mgr, const vtr_CUtilStr& name, vtr_CUtilStr* outPath = nullptr) {
    vtr_CUtilStr outStr("stale");
    vtr_CUtilStream* outStream = reinterpret_cast<vtr_CUtilStream*>(&outStr);  // must be overwritten
    bool outFlag = true;
    mgr.OpenStream(vtr_CUtilStr("inc.txt:3:10"), name, vtr_CCompResMgr::OpenRead, 0, outStr, outStream, outFlag,
                   nullptr);
    if (outPath != nullptr) *outPath = outStr;
    if (outStream == nullptr) {
      EXPECT_FALSE(outFlag);
      EXPECT_TRUE(outStr.IsEmpty());
      return "(none)";
    }
    EXPECT_TRUE(outFlag);
    vtr_CUtilRef<vtr_CUtilStream> hold;
    hold.Adopt(outStream);
    EXPECT_EQ(1, outStream->GetRefCnt()) << "the caller's one reference";
    std::string text;
    unsigned char buf[64];
    for (int n; (n = outStream->ReadPartial(int(sizeof buf), buf)) > 0;) text.append(reinterpret_cast<char*>(buf), n);
    return text;
  }

  fs::path Root;
  bool HaveLinks = false;
};

TEST_F(ResMgrDirTest, RootsAreSearchedInOrder) {
  vtr_CUtilMsgHandlerCollect handler;
  vtr_CCompResMgrDir mgr(&handler);
  mgr.AddRoot(Path("a"));
  mgr.AddRoot(Path("b"));
  vtr_CUtilStr real;
  EXPECT_EQ("a-x", Open(mgr, vtr_CUtilStr("x.txt"), &real));
  EXPECT_EQ(Real("a/x.txt"), real.GetChars());
  EXPECT_EQ("b-only", Open(mgr, vtr_CUtilStr("only_b.txt")));
  EXPECT_EQ("a-y", Open(mgr, vtr_CUtilStr("sub/y.txt")));
  EXPECT_EQ("a-y", Open(mgr, vtr_CUtilStr("./sub//y.txt"))) << "'.' and empty parts stay inside";
  EXPECT_EQ(0, handler.GetCount());

  ASSERT_EQ(4, mgr.GetOpenedCount());
  EXPECT_EQ(Real("a/x.txt"), mgr.GetOpened(0).GetChars());
  EXPECT_EQ(Real("b/only_b.txt"), mgr.GetOpened(1).GetChars());
  EXPECT_EQ(Real("a/sub/y.txt"), mgr.GetOpened(2).GetChars());

  vtr_CCompResMgrDir reversed(&handler);
  reversed.AddRoot(Path("b"));
  reversed.AddRoot(Path("a"));
  EXPECT_EQ("b-x", Open(reversed, vtr_CUtilStr("x.txt")));
}

TEST_F(ResMgrDirTest, StreamIsNamedAfterRootAndName) {
  vtr_CCompResMgrDir mgr(nullptr);
  mgr.AddRoot(Path("a"));
  vtr_CUtilStr outStr;
  vtr_CUtilStream* outStream = nullptr;
  bool outFlag = false;
  mgr.OpenStream(vtr_CUtilStr(""), vtr_CUtilStr("sub/y.txt"), 1, 0, outStr, outStream, outFlag, nullptr);
  vtr_CUtilRef<vtr_CUtilStream> hold;
  hold.Adopt(outStream);
  ASSERT_NE(nullptr, outStream);
  // The root's own separator: on Windows the root is spelled with backslashes.
  EXPECT_EQ((Root / "a" / "sub" / "y.txt").make_preferred().u8string(), vtr_CUtilStream::GetNameOf(outStream).GetChars());
}

// Every row is passed over in root a and reported like a missing resource;
// nothing is opened, even where a file of that name could be reached.
TEST_F(ResMgrDirTest, EscapingNamesAreNeverOpened) {
  const char* const names[] = {
      "../secret.txt", "sub/../x.txt", "..", "sub/..", "/etc/passwd", "sub\\y.txt", "C:x.txt", "c:/x.txt", "",
  };
  std::string absolute = (Root / "a" / "x.txt").string();  // the last row: an absolute name
  for (int row = 0; row < int(sizeof names / sizeof names[0]) + 1; ++row) {
    const char* name = row < int(sizeof names / sizeof names[0]) ? names[row] : absolute.c_str();
    SCOPED_TRACE(name);
    vtr_CUtilMsgHandlerCollect handler;
    vtr_CCompResMgrDir mgr(&handler);
    mgr.AddRoot(Path("a"));
    mgr.AddRoot(Path("a/sub"));  // a second root does not help an escaping name either
    EXPECT_EQ("(none)", Open(mgr, vtr_CUtilStr(name)));
    ASSERT_EQ(1, handler.GetCount());
    EXPECT_STREQ("comp/resmgr/comp_resmgr_dir.not_found", handler.Get(0).Msg.GetCode().GetChars());
    EXPECT_EQ(0, mgr.GetOpenedCount());
  }
}

TEST_F(ResMgrDirTest, ZeroByteInsideANameIsRefused) {
  vtr_CUtilMsgHandlerCollect handler;
  vtr_CCompResMgrDir mgr(&handler);
  mgr.AddRoot(Path("a"));
  // "x.txt\0/../../secret.txt" would open x.txt at the system call.
  const char raw[] = "x.txt\0/../secret.txt";
  EXPECT_EQ("(none)", Open(mgr, vtr_CUtilStr(raw, int(sizeof raw - 1))));
  EXPECT_EQ(1, handler.GetCount());
}

TEST_F(ResMgrDirTest, LinksInsideAreFollowedLinksOutAreNot) {
  if (!HaveLinks) GTEST_SKIP() << "no symbolic links on this system";
  vtr_CUtilMsgHandlerCollect handler;
  vtr_CCompResMgrDir mgr(&handler);
  mgr.AddRoot(Path("a"));
  vtr_CUtilStr real;
  EXPECT_EQ("a-y", Open(mgr, vtr_CUtilStr("in"), &real));
  EXPECT_EQ(Real("a/sub/y.txt"), real.GetChars()) << "the recorded path is the real one";
  EXPECT_EQ("(none)", Open(mgr, vtr_CUtilStr("out")));
  EXPECT_EQ("(none)", Open(mgr, vtr_CUtilStr("outdir/secret.txt")));
  // Out through a link and back in: the file itself lies inside the root.
  EXPECT_EQ("a-x", Open(mgr, vtr_CUtilStr("outdir/a/x.txt"), &real));
  EXPECT_EQ(Real("a/x.txt"), real.GetChars());
  EXPECT_EQ(2, handler.GetCount());
  EXPECT_EQ(2, mgr.GetOpenedCount());

  // A root passed over for its link does not stop the search.
  vtr_CCompResMgrDir both(&handler);
  both.AddRoot(Path("a"));
  both.AddRoot(Path("b"));
  EXPECT_EQ("b-out", Open(both, vtr_CUtilStr("out")));
}

TEST_F(ResMgrDirTest, RootThatIsALinkIsJudgedByItsRealPath) {
  if (!HaveLinks) GTEST_SKIP() << "no symbolic links on this system";
  std::error_code err;
  fs::create_directory_symlink(Root / "a", Root / "alias", err);
  if (err) GTEST_SKIP() << "no folder links";
  vtr_CCompResMgrDir mgr(nullptr);
  mgr.AddRoot(Path("alias"));
  EXPECT_EQ("a-x", Open(mgr, vtr_CUtilStr("x.txt")));
  EXPECT_EQ("a-y", Open(mgr, vtr_CUtilStr("in")));
}

TEST_F(ResMgrDirTest, MissingResourceReport) {
  vtr_CUtilMsgHandlerCollect handler;
  vtr_CCompResMgrDir mgr(&handler);
  mgr.AddRoot(Path("a"));
  mgr.AddRoot(Path("does-not-exist"));
  EXPECT_EQ("(none)", Open(mgr, vtr_CUtilStr("nope.txt")));
  EXPECT_EQ("(none)", Open(mgr, vtr_CUtilStr("d"))) << "a folder is no resource";
  ASSERT_EQ(2, handler.GetCount());
  const vtr_CUtilMsgHandlerCollect::Entry& e = handler.Get(0);
  EXPECT_EQ(2, e.Level);
  EXPECT_STREQ("comp/resmgr/comp_resmgr_dir.not_found", e.Msg.GetCode().GetChars());
  ASSERT_EQ(2, e.Msg.GetInfoCount());
  EXPECT_STREQ("inc.txt:3:10", e.Msg.GetInfo(0).GetChars()) << "located where it was asked for";
  EXPECT_STREQ("nope.txt", e.Msg.GetInfo(1).GetChars());
  std::string text = e.Msg.FormatText().GetChars();
  EXPECT_EQ("Resource \"nope.txt\" not found. ", text);
  EXPECT_EQ(0, mgr.GetOpenedCount());
}

TEST_F(ResMgrDirTest, MissingResourceWithoutHandlerIsThrown) {
  vtr_CCompResMgrDir mgr(nullptr);
  mgr.AddRoot(Path("a"));
  vtr_CUtilStr outStr;
  vtr_CUtilStream* outStream = nullptr;
  bool outFlag = false;
  try {
    mgr.OpenStream(vtr_CUtilStr("here:1:1"), vtr_CUtilStr("nope"), 1, 0, outStr, outStream, outFlag, nullptr);
    FAIL() << "nothing thrown";
  } catch (const vtr_CUtilMsg& msg) {
    EXPECT_STREQ("comp/resmgr/comp_resmgr_dir.not_found", msg.GetCode().GetChars());
    EXPECT_STREQ("here:1:1", msg.GetLocation().GetChars());
  }
  EXPECT_EQ(nullptr, outStream);
}

TEST_F(ResMgrDirTest, NoRootsFindNothing) {
  vtr_CUtilMsgHandlerCollect handler;
  vtr_CCompResMgrDir mgr(&handler);
  EXPECT_EQ("(none)", Open(mgr, vtr_CUtilStr("x.txt")));
  EXPECT_EQ(1, handler.GetCount());
}

// Links of every shape on the way: each row is opened in root a alone.
TEST_F(ResMgrDirTest, LinksAreWalkedAsTheSystemWould) {
  if (!HaveLinks) GTEST_SKIP() << "no symbolic links on this system";
  fs::create_symlink(Root / "a" / "x.txt", Root / "a" / "abs_in");          // absolute, inside
  fs::create_symlink(Root / "secret.txt", Root / "a" / "abs_out");          // absolute, outside
  fs::create_symlink("in", Root / "a" / "chain");                           // a link to a link
  fs::create_symlink("loop2", Root / "a" / "loop1");
  fs::create_symlink("loop1", Root / "a" / "loop2");
  fs::create_directory_symlink("sub", Root / "a" / "subdir");               // a folder link inside
  fs::create_symlink("../x.txt", Root / "a" / "sub" / "up");                // up, still inside
  fs::create_symlink("../../secret.txt", Root / "a" / "sub" / "upout");     // up and out
  fs::create_symlink("d", Root / "a" / "to_folder");                        // ends on a folder
  struct Case {
    const char* Name;
    const char* Text;  // "(none)": passed over
    const char* Real;  // the recorded path, relative to the tree
  };
  const Case cases[] = {
      {"abs_in", "a-x", "a/x.txt"},       {"abs_out", "(none)", ""},           {"chain", "a-y", "a/sub/y.txt"},
      {"loop1", "(none)", ""},            {"subdir/y.txt", "a-y", "a/sub/y.txt"}, {"sub/up", "a-x", "a/x.txt"},
      {"subdir/up", "a-x", "a/x.txt"},    {"sub/upout", "(none)", ""},         {"to_folder", "(none)", ""},
      {"in/", "(none)", ""},              {"sub/./y.txt", "a-y", "a/sub/y.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vtr_CUtilMsgHandlerCollect handler;
    vtr_CCompResMgrDir mgr(&handler);
    mgr.AddRoot(Path("a"));
    vtr_CUtilStr real;
    EXPECT_EQ(c.Text, Open(mgr, vtr_CUtilStr(c.Name), &real));
    if (c.Real[0] != '\0') {
      EXPECT_EQ(Real(c.Real), real.GetCharsOrEmpty());
    }
  }
}

TEST_F(ResMgrDirTest, FollowLinksLetsLinksLeaveTheRoot) {
  if (!HaveLinks) GTEST_SKIP() << "no symbolic links on this system";
  vtr_CUtilMsgHandlerCollect handler;
  vtr_CCompResMgrDir mgr(&handler);
  mgr.AddRoot(Path("a"));
  mgr.SetFollowLinks(true);
  vtr_CUtilStr real;
  EXPECT_EQ("secret", Open(mgr, vtr_CUtilStr("out"), &real));
  EXPECT_EQ(Real("secret.txt"), real.GetChars()) << "the real path, links resolved";
  EXPECT_EQ("secret", Open(mgr, vtr_CUtilStr("outdir/secret.txt")));
  // The name rules still hold.
  EXPECT_EQ("(none)", Open(mgr, vtr_CUtilStr("../secret.txt")));
  EXPECT_EQ("(none)", Open(mgr, vtr_CUtilStr("sub/../../secret.txt")));
  EXPECT_EQ(2, handler.GetCount());
}

// A named pipe where a resource is expected is passed over, without waiting
// for a writer that never comes.
TEST_F(ResMgrDirTest, NamedPipeIsNoResource) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in folders (they live in \\\\.\\pipe\\, outside every folder)";
#else
  ASSERT_EQ(0, ::mkfifo((Root / "a" / "pipe").c_str(), 0600));
  vtr_CUtilMsgHandlerCollect handler;
  vtr_CCompResMgrDir mgr(&handler);
  mgr.AddRoot(Path("a"));
  mgr.AddRoot(Path("b"));
  EXPECT_EQ("(none)", Open(mgr, vtr_CUtilStr("pipe")));
  EXPECT_EQ(1, handler.GetCount());
#endif
}

// Names that Windows reads as devices in any folder (the console, the null
// device) name no file there: nothing is opened, nothing waits for input.
TEST_F(ResMgrDirTest, DeviceNamesAreNoResources) {
  for (const char* name : {"CON", "NUL", "nul.txt", "sub/CON", "COM1", "CONIN$"}) {
    SCOPED_TRACE(name);
    vtr_CUtilMsgHandlerCollect handler;
    vtr_CCompResMgrDir mgr(&handler);
    mgr.AddRoot(Path("a"));
    EXPECT_EQ("(none)", Open(mgr, vtr_CUtilStr(name)));
    EXPECT_EQ(0, mgr.GetOpenedCount());
  }
}

// A root is opened once: renamed away during the run, it is still the
// folder searched, and a folder put in its place is not.
TEST_F(ResMgrDirTest, RootIsTheFolderFirstOpened) {
  vtr_CCompResMgrDir mgr(nullptr);
  mgr.AddRoot(Path("a"));
  EXPECT_EQ("a-x", Open(mgr, vtr_CUtilStr("x.txt")));
  std::error_code err;
  fs::rename(Root / "a", Root / "a_moved", err);
#ifdef _WIN32
  // Windows refuses to move a folder that is held open; where it does not
  // (an emulation), the folder moved away finds nothing, never the new one.
  if (err) {
    EXPECT_EQ("a-x", Open(mgr, vtr_CUtilStr("x.txt")));
    return;
  }
  fs::create_directories(Root / "a");
  Put("a/x.txt", "impostor");
  EXPECT_NE("impostor", Open(mgr, vtr_CUtilStr("x.txt")));
#else
  ASSERT_FALSE(err) << err.message();
  fs::create_directories(Root / "a");
  Put("a/x.txt", "impostor");
  vtr_CUtilStr real;
  EXPECT_EQ("a-x", Open(mgr, vtr_CUtilStr("x.txt"), &real));
#endif
}

// A racer flips the name "flip" in root a between the file a/x.txt and
// another thing (a link to the outside file, a named pipe) while the
// manager opens that name again and again, for two seconds. Whatever the
// timing, an opening reads the file inside or finds nothing: never the
// outside file, and it never waits on the pipe. (Checking the name and
// then opening it by name lets a few percent of the openings through to
// the outside file, and soon one hangs on the pipe.)
struct RaceOutcome {
  int Total = 0, Inside = 0, Outside = 0;
  bool Hung = false;
};

enum class Swapped { LinkOut, Pipe };

RaceOutcome RaceOpenings(const fs::path& root, Swapped swapped) {
  const fs::path a = root / "a";
  const fs::path pipe = root / "pipe";  // outside the root: reachable to let a reader go
  RaceOutcome outcome;
#ifndef _WIN32
  if (swapped == Swapped::Pipe && ::mkfifo(pipe.c_str(), 0600) != 0) return outcome;
#endif
  std::atomic<bool> stop(false), done(false);
  std::thread racer([&] {
    const fs::path flip = a / "flip", tmp = a / ".tmp", inside = a / "x.txt";
    std::error_code ignored;
    for (unsigned i = 0; !stop.load(); ++i) {
      fs::remove(tmp, ignored);
      if (i % 2 == 0)
        fs::create_hard_link(inside, tmp, ignored);
      else if (swapped == Swapped::LinkOut)
        fs::create_symlink("../secret.txt", tmp, ignored);
      else
        fs::create_hard_link(pipe, tmp, ignored);
      fs::rename(tmp, flip, ignored);
    }
  });
  std::thread opener([&] {
    vtr_CUtilMsgHandlerCollect handler;
    vtr_CCompResMgrDir mgr(&handler);
    mgr.AddRoot(vtr_CUtilStr(a.u8string().c_str()));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (; std::chrono::steady_clock::now() < end; ++outcome.Total) {
      vtr_CUtilStr outStr;
      vtr_CUtilStream* outStream = nullptr;
      bool outFlag = false;
      mgr.OpenStream(vtr_CUtilStr(""), vtr_CUtilStr("flip"), vtr_CCompResMgr::OpenRead, 0, outStr, outStream,
                     outFlag, nullptr);
      vtr_CUtilRef<vtr_CUtilStream> hold;
      hold.Adopt(outStream);
      if (outStream == nullptr) continue;
      unsigned char buf[16];
      int n = outStream->ReadPartial(int(sizeof buf), buf);
      std::string text(reinterpret_cast<char*>(buf), size_t(n > 0 ? n : 0));
      if (text == "secret") ++outcome.Outside;
      if (text == "a-x") ++outcome.Inside;
    }
    done = true;
  });
  // A reader stuck on the pipe is let go by a writer that opens and closes
  // it, so that the test fails instead of hanging.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (!done.load() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  racer.join();
  outcome.Hung = !done.load();
  while (!done.load()) {
#ifndef _WIN32
    int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  opener.join();
  return outcome;
}

TEST_F(ResMgrDirTest, LinkSwappedDuringOpeningNeverLeadsOut) {
  if (!HaveLinks) GTEST_SKIP() << "no symbolic links on this system";
  RaceOutcome race = RaceOpenings(Root, Swapped::LinkOut);
  EXPECT_FALSE(race.Hung);
  EXPECT_EQ(0, race.Outside) << "of " << race.Total << " openings";
  EXPECT_GT(race.Inside, 0) << "the inside file was never read: the race did not run";
}

TEST_F(ResMgrDirTest, PipeSwappedDuringOpeningNeverWaits) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in folders to swap in";
#endif
  RaceOutcome race = RaceOpenings(Root, Swapped::Pipe);
  EXPECT_FALSE(race.Hung) << "an opening waited on the named pipe";
  EXPECT_GT(race.Inside, 0) << "the inside file was never read: the race did not run";
}

TEST(ResMgrDirName, ContainedNames) {
  struct Case {
    const char* Name;
    bool Contained;
  };
  const Case cases[] = {
      {"a.txt", true},   {"d/e/f.txt", true}, {"./a", true},     {"a/./b", true},    {"..a", true},
      {"a..", true},     {"a/..b/c", true},   {"...", true},     {"a//b", true},     {"", false},
      {"..", false},     {"../a", false},     {"a/..", false},   {"a/../b", false},  {"/a", false},
      {"a\\b", false},   {"\\a", false},      {"C:a", false},    {"z:/a", false},    {"1:a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Contained, vtr_CCompResMgrDir::IsContainedName(vtr_CUtilStr(c.Name)));
  }
}

}  // namespace
