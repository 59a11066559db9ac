// What the folder manager tells of a name without opening it
// (IdentifyStream, over vtr_CUtilFileFolder::IdentifyFile): exactly what
// OpenStream would open, or "cannot tell"; and a request noted instead of
// opened is listed as opened.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include "comp/comp_resmgr_dir.h"
#include "support/temp_folder.h"
#include "util/util_filefolder.h"

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Reports are not expected here; one would fail the test.
class NoReports : public vtr_CUtilMsgHandler {
 public:
  void Report(int, const vtr_CUtilMsg& msg) override { ADD_FAILURE() << msg.GetCode().GetCharsOrEmpty(); }
};

class IdentityTest : public testing::Test {
 protected:
  IdentityTest() : Folder("vtr_identity_test_") {
    std::filesystem::create_directories(PathOf("a/sub"));
    std::filesystem::create_directories(PathOf("b/sub"));
    WriteFile(PathOf("a/one.h"), "one");
    WriteFile(PathOf("a/sub/two.h"), "two two");
    WriteFile(PathOf("b/sub/two.h"), "second root");
    WriteFile(PathOf("b/three.h"), "three");
    WriteFile(PathOf("a/sub.h"), "a file");
  }
  std::string PathOf(const std::string& name) const { return Folder.PathOf(name.c_str()); }
  vtr_CTestTempFolder Folder;
};

#ifndef _WIN32

TEST_F(IdentityTest, AFileOfPlainPartsIsIdentifiedAsOpenStreamOpensIt) {
  // In the first root, deeper in it, and in the second root only.
  for (const char* name : {"one.h", "sub/two.h", "three.h"}) {
    SCOPED_TRACE(name);
    NoReports handler;
    vtr_CCompResMgrDir mgr(&handler);
    mgr.AddRoot(vtr_CUtilStr(PathOf("a").c_str()));
    mgr.AddRoot(vtr_CUtilStr(PathOf("b").c_str()));
    vtr_CCompResMgrIdentity identity;
    ASSERT_TRUE(mgr.IdentifyStream(vtr_CUtilStr(name), vtr_CCompResMgr::OpenRead, 0, identity));
    EXPECT_EQ(0, mgr.GetOpenedCount());  // nothing opened, nothing listed
    vtr_CUtilStr outStr;
    vtr_CUtilStream* stream = nullptr;
    bool found = false;
    mgr.OpenStream(vtr_CUtilStr("here"), vtr_CUtilStr(name), vtr_CCompResMgr::OpenRead, 0, outStr, stream, found,
                   nullptr);
    vtr_CUtilRef<vtr_CUtilStream> held;
    held.Adopt(stream);  // the caller's reference
    ASSERT_NE(nullptr, stream);
    EXPECT_STREQ(outStr.GetCharsOrEmpty(), identity.Path.GetCharsOrEmpty());
    EXPECT_STREQ(vtr_CUtilStream::GetNameOf(stream).GetCharsOrEmpty(), identity.StreamName.GetCharsOrEmpty());
    struct stat st;
    ASSERT_EQ(0, ::stat(identity.Path.GetChars(), &st));
    EXPECT_EQ(uint64_t(st.st_dev), identity.Key[0]);
    EXPECT_EQ(uint64_t(st.st_ino), identity.Key[1]);
    EXPECT_EQ(uint64_t(st.st_size), identity.Key[2]);
    EXPECT_EQ(uint64_t(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec), identity.Key[3]);
    EXPECT_EQ(uint64_t(int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec), identity.Key[4]);
  }
}

TEST_F(IdentityTest, TheStreamOpenedLastIsIdentifiedOnceAsIdentifyStreamWould) {
  // Through plain parts, and through a link on the way, which only
  // IdentifyStream leaves to OpenStream: the stream opened is identified
  // either way, from the status taken as it was opened.
  std::error_code err;
  std::filesystem::create_directory_symlink("sub", PathOf("a/link"), err);
  for (const char* name : {"one.h", "sub/two.h", "link/two.h"}) {
    if (err && std::string(name) == "link/two.h") continue;
    SCOPED_TRACE(name);
    NoReports handler;
    vtr_CCompResMgrDir mgr(&handler);
    mgr.AddRoot(vtr_CUtilStr(PathOf("a").c_str()));
    vtr_CUtilStr outStr;
    vtr_CUtilStream* stream = nullptr;
    bool found = false;
    mgr.OpenStream(vtr_CUtilStr("here"), vtr_CUtilStr(name), vtr_CCompResMgr::OpenRead, 0, outStr, stream, found,
                   nullptr);
    vtr_CUtilRef<vtr_CUtilStream> held;
    held.Adopt(stream);
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(1, stream->GetRefCnt()) << "the manager keeps none";
    vtr_CCompResMgrIdentity opened;
    ASSERT_TRUE(mgr.IdentifyOpenedStream(vtr_CUtilStr(name), vtr_CCompResMgr::OpenRead, 0, stream, opened));
    EXPECT_FALSE(mgr.IdentifyOpenedStream(vtr_CUtilStr(name), vtr_CCompResMgr::OpenRead, 0, stream, opened))
        << "answered once";
    EXPECT_STREQ(outStr.GetCharsOrEmpty(), opened.Path.GetCharsOrEmpty());
    EXPECT_STREQ(vtr_CUtilStream::GetNameOf(stream).GetCharsOrEmpty(), opened.StreamName.GetCharsOrEmpty());
    vtr_CCompResMgrIdentity named;
    if (mgr.IdentifyStream(vtr_CUtilStr(name), vtr_CCompResMgr::OpenRead, 0, named)) {
      EXPECT_TRUE(named.IsSameAs(opened));
    } else {
      EXPECT_EQ(std::string("link/two.h"), name);
    }
    struct stat st;
    ASSERT_EQ(0, ::stat(opened.Path.GetChars(), &st));
    EXPECT_EQ(uint64_t(st.st_ino), opened.Key[1]);
    EXPECT_EQ(uint64_t(int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec), opened.Key[4]);
  }
  // A stream it did not open, and one opened before the last: cannot tell.
  vtr_CCompResMgrDir mgr(nullptr);
  mgr.AddRoot(vtr_CUtilStr(PathOf("a").c_str()));
  vtr_CUtilRef<vtr_CUtilStream> first, second;
  for (auto* held : {&first, &second}) {
    vtr_CUtilStr outStr;
    vtr_CUtilStream* stream = nullptr;
    bool found = false;
    mgr.OpenStream(vtr_CUtilStr("here"), vtr_CUtilStr(held == &first ? "one.h" : "sub/two.h"), vtr_CCompResMgr::OpenRead,
                   0, outStr, stream, found, nullptr);
    held->Adopt(stream);
  }
  vtr_CCompResMgrIdentity identity;
  EXPECT_FALSE(mgr.IdentifyOpenedStream(vtr_CUtilStr("one.h"), vtr_CCompResMgr::OpenRead, 0, first.Get(), identity));
  EXPECT_FALSE(mgr.IdentifyOpenedStream(vtr_CUtilStr("x"), vtr_CCompResMgr::OpenRead, 0, nullptr, identity));
  EXPECT_TRUE(mgr.IdentifyOpenedStream(vtr_CUtilStr("sub/two.h"), vtr_CCompResMgr::OpenRead, 0, second.Get(), identity));
}

TEST_F(IdentityTest, ANotedRequestIsListedAsOpened) {
  vtr_CCompResMgrDir mgr(nullptr);
  mgr.AddRoot(vtr_CUtilStr(PathOf("a").c_str()));
  vtr_CCompResMgrIdentity identity;
  ASSERT_TRUE(mgr.IdentifyStream(vtr_CUtilStr("one.h"), vtr_CCompResMgr::OpenRead, 0, identity));
  mgr.NoteRequest(vtr_CUtilStr("here"), vtr_CUtilStr("one.h"), vtr_CCompResMgr::OpenRead, 0, identity, nullptr);
  ASSERT_EQ(1, mgr.GetOpenedCount());
  EXPECT_STREQ(identity.Path.GetCharsOrEmpty(), mgr.GetOpened(0).GetCharsOrEmpty());
}

TEST_F(IdentityTest, ARootThatHoldsNothingOfTheNameIsPassedOver) {
  // "sub.h/x": a file where a folder would be; "sub/missing.h": nothing.
  vtr_CCompResMgrDir mgr(nullptr);
  mgr.AddRoot(vtr_CUtilStr(PathOf("missing-root").c_str()));
  mgr.AddRoot(vtr_CUtilStr(PathOf("a").c_str()));
  mgr.AddRoot(vtr_CUtilStr(PathOf("b").c_str()));
  WriteFile(PathOf("b/sub/missing.h"), "in b");
  std::filesystem::create_directories(PathOf("b/sub.h"));
  WriteFile(PathOf("b/sub.h/x"), "in b");
  for (const char* name : {"sub/missing.h", "sub.h/x"}) {
    SCOPED_TRACE(name);
    vtr_CCompResMgrIdentity identity;
    ASSERT_TRUE(mgr.IdentifyStream(vtr_CUtilStr(name), vtr_CCompResMgr::OpenRead, 0, identity));
    EXPECT_EQ(std::string(PathOf("b")) + "/" + name, identity.StreamName.GetCharsOrEmpty());
  }
}

TEST_F(IdentityTest, WhatOnlyOpeningCouldJudgeCannotBeTold) {
  std::filesystem::create_directory_symlink("sub", PathOf("a/link"));
  std::filesystem::create_symlink("one.h", PathOf("a/one-link.h"));
  ASSERT_EQ(0, ::mkfifo(PathOf("a/pipe").c_str(), 0600));
  vtr_CCompResMgrDir mgr(nullptr);
  mgr.AddRoot(vtr_CUtilStr(PathOf("a").c_str()));
  mgr.AddRoot(vtr_CUtilStr(PathOf("b").c_str()));
  // A link on the way (even with the name in a later root), a link at the
  // end, a folder, a pipe, names that are not plain parts, names outside
  // every root, and a name no root holds (OpenStream would report it).
  for (const char* name : {"link/two.h", "one-link.h", "sub", "pipe", "./one.h", "sub/../one.h", "sub//two.h",
                           "sub/", "/etc/passwd", "../a/one.h", "sub\\two.h", "nowhere.h", ""}) {
    SCOPED_TRACE(name);
    vtr_CCompResMgrIdentity identity;
    EXPECT_FALSE(mgr.IdentifyStream(vtr_CUtilStr(name), vtr_CCompResMgr::OpenRead, 0, identity));
  }
  EXPECT_EQ(0, mgr.GetOpenedCount());
}

TEST_F(IdentityTest, AFileIsSettledOnceTheClockHasPassedItsLastChange) {
  vtr_CCompResMgrDir mgr(nullptr);
  mgr.AddRoot(vtr_CUtilStr(PathOf("a").c_str()));
  bool settled = false;
  for (int attempt = 0; attempt < 400 && !settled; ++attempt) {
    vtr_CCompResMgrIdentity identity;
    ASSERT_TRUE(mgr.IdentifyStream(vtr_CUtilStr("one.h"), vtr_CCompResMgr::OpenRead, 0, identity));
    settled = identity.Settled;
    if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(settled);
  // A change gives another key: its status changes after the clock passed
  // the last one.
  vtr_CCompResMgrIdentity before, after;
  ASSERT_TRUE(mgr.IdentifyStream(vtr_CUtilStr("one.h"), vtr_CCompResMgr::OpenRead, 0, before));
  ASSERT_EQ(0, ::chmod(PathOf("a/one.h").c_str(), 0600));
  ASSERT_TRUE(mgr.IdentifyStream(vtr_CUtilStr("one.h"), vtr_CCompResMgr::OpenRead, 0, after));
  EXPECT_FALSE(before.HasSameKey(after));
  EXPECT_TRUE(before.HasSameKey(before));
}

#else

TEST_F(IdentityTest, CannotTellOnWindows) {
  vtr_CCompResMgrDir mgr(nullptr);
  mgr.AddRoot(vtr_CUtilStr(PathOf("a").c_str()));
  vtr_CCompResMgrIdentity identity;
  EXPECT_FALSE(mgr.IdentifyStream(vtr_CUtilStr("one.h"), vtr_CCompResMgr::OpenRead, 0, identity));
}

#endif

}  // namespace
