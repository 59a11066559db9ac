#include "util/util_streamfile.h"

#include "util/util_stream_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef vtr_CUtilStreamFile File;
typedef vtr_CUtilRef<vtr_CUtilStreamFile> FileRef;
constexpr int B = vtr_CUtilStreamFile::BufferSize;

class StreamFile : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vtr_streamfile_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    Dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  std::string PathOf(const std::string& name) const { return Dir + "/" + name; }
  static vtr_CUtilStr S(const std::string& s) { return vtr_CUtilStr(s.c_str()); }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string Dir;
};

std::vector<unsigned char> Pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> out(n);
  for (unsigned char& b : out) b = static_cast<unsigned char>(rng());
  return out;
}

// Expects body to throw a vtr_CUtilStreamError with code; returns it.
template <class F>
vtr_CUtilStreamError ExpectStreamError(const char* code, F body) {
  try {
    body();
  } catch (const vtr_CUtilStreamError& e) {
    EXPECT_STREQ(code, e.GetCode().GetChars());
    return e;
  }
  ADD_FAILURE() << "expected " << code;
  return vtr_CUtilStreamError();
}

}  // namespace

TEST_F(StreamFile, RoundTripsAcrossTheBufferSize) {
  const size_t sizes[] = {0, 1, size_t(B) - 1, size_t(B), size_t(B) + 1, 3 * size_t(B) + 17};
  for (size_t size : sizes) {
    for (bool bytewise : {true, false}) {
      SCOPED_TRACE(testing::Message() << "size " << size << (bytewise ? " bytewise" : " chunks"));
      std::string path = PathOf("round");
      std::vector<unsigned char> data = Pattern(size, uint32_t(size));
      {
        FileRef out(File::OpenWrite(S(path)));
        if (bytewise) {
          for (unsigned char b : data) out->WriteByte(b);
        } else {
          // Chunks small and large, so some bypass the buffer.
          std::mt19937 rng(1);
          for (size_t at = 0; at < size;) {
            size_t n = std::min(size - at, size_t(rng() % 3 == 0 ? B + 3 : rng() % 1000 + 1));
            out->Write(int(n), data.data() + at);
            at += n;
          }
        }
        EXPECT_EQ(int64_t(size), out->GetSize());
        EXPECT_EQ(int64_t(size), out->GetPos());
        out->Close();
      }
      ASSERT_EQ(std::string(data.begin(), data.end()), Contents(path));

      FileRef in(File::OpenRead(S(path)));
      EXPECT_EQ(int64_t(size), in->GetSize());
      std::vector<unsigned char> back;
      if (bytewise) {
        for (int b = in->ReadByte(); b >= 0; b = in->ReadByte()) back.push_back(static_cast<unsigned char>(b));
      } else {
        std::vector<unsigned char> buf(size_t(B) * 2);
        for (int n; (n = in->ReadPartial(int(back.size() % 2 ? 333 : buf.size()), buf.data())) > 0;) {
          back.insert(back.end(), buf.begin(), buf.begin() + n);
        }
      }
      EXPECT_TRUE(in->IsEnd());
      EXPECT_EQ(data, back);
    }
  }
}

TEST_F(StreamFile, ReadWriteMixMatchesModel) {
  uint32_t seed = std::random_device()();
  std::string path = PathOf("mix");
  std::vector<unsigned char> model;
  {
    FileRef rw(File::OpenReadWrite(S(path)));
    StreamModelOptions options;
    options.LargeChunk = B + 4321;
    RunStreamModel(*rw, seed, options, model);
    rw->Close();
  }
  EXPECT_EQ(std::string(model.begin(), model.end()), Contents(path)) << "seed " << seed;
  // Reopened without truncation, the file is what the model says.
  FileRef again(File::OpenReadWrite(S(path)));
  EXPECT_EQ(int64_t(model.size()), again->GetSize());
  EXPECT_EQ(0, again->GetPos());
}

TEST_F(StreamFile, ReadAfterWriteSeesTheBufferedBytes) {
  FileRef rw(File::OpenReadWrite(S(PathOf("rw"))));
  rw->Write(6, reinterpret_cast<const unsigned char*>("abcdef"));
  rw->SetPos(2);
  EXPECT_EQ('c', rw->ReadByte());
  rw->WriteByte('X');  // at 3, right after a read
  EXPECT_EQ(4, rw->GetPos());
  EXPECT_EQ('e', rw->ReadByte());
  rw->SetPos(0);
  unsigned char buf[6];
  rw->Read(6, buf);
  EXPECT_EQ("abcXef", std::string(buf, buf + 6));
  ExpectStreamError("util/stream/util_streamfile.eos", [&] { rw->Read(1, buf); });
  ExpectStreamError("util/stream/util_streamfile.setpos_range", [&] { rw->SetPos(7); });
  EXPECT_TRUE(rw->IsValid());
  rw->SetPos(3);
  rw->Truncate();
  EXPECT_EQ(3, rw->GetSize());
  rw->Close();
  EXPECT_EQ("abc", Contents(PathOf("rw")));
}

TEST_F(StreamFile, OpenFailuresNameTheFileAndTheReason) {
  std::string missing = PathOf("missing.txt");
  vtr_CUtilStreamError e =
      ExpectStreamError("util/stream/util_streamfile.open_failed", [&] { File::OpenRead(S(missing)); });
  ASSERT_EQ(3, e.GetInfoCount());
  EXPECT_EQ(missing, e.GetInfo(1).GetChars());
  EXPECT_FALSE(e.GetInfo(2).IsEmpty());  // the system's text
  EXPECT_EQ(' ', e.GetText().GetChars()[e.GetText().GetLength() - 1]);
  ExpectStreamError("util/stream/util_streamfile.open_failed", [&] { File::OpenRead(S(Dir)); });
  ExpectStreamError("util/stream/util_streamfile.open_failed", [&] { File::OpenWrite(S(PathOf("no/dir/x"))); });
  // OpenReadWrite creates a missing file and keeps an existing one.
  Put(PathOf("keep"), "kept");
  FileRef kept(File::OpenReadWrite(S(PathOf("keep"))));
  EXPECT_EQ(4, kept->GetSize());
}

TEST_F(StreamFile, WrongDirectionAndClosedStreamsThrow) {
  Put(PathOf("r"), "abc");
  FileRef r(File::OpenRead(S(PathOf("r"))));
  ExpectStreamError("util/stream/util_streamfile.not_writable", [&] { r->WriteByte('x'); });
  ExpectStreamError("util/stream/util_streamfile.truncate", [&] { r->Truncate(); });
  FileRef w(File::OpenWrite(S(PathOf("w"))));
  ExpectStreamError("util/stream/util_streamfile.not_readable", [&] { w->ReadByte(); });
  w->Close();
  w->Close();  // a second Close does nothing
  EXPECT_FALSE(w->IsValid());
  ExpectStreamError("util/stream/util_streamfile.closed", [&] { w->GetPos(); });
  ExpectStreamError("util/stream/util_streamfile.closed", [&] { w->WriteByte('x'); });
}

TEST_F(StreamFile, FullDeviceFailsLoudlyAndTurnsInvalid) {
  struct Case {
    const char* Name;
    int Count;  // below the buffer size the failure waits for Flush or Close
    bool ByClose;
  };
  const Case cases[] = {{"flush", 10, false}, {"close", 10, true}, {"large write", B + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FileRef full(File::OpenWrite(S("/dev/full")));
    std::vector<unsigned char> data(size_t(c.Count), 'x');
    auto writeAll = [&] {
      full->Write(c.Count, data.data());
      if (c.ByClose) full->Close(); else full->Flush();
    };
    vtr_CUtilStreamError e = ExpectStreamError("util/stream/util_streamfile.write_failed", writeAll);
    EXPECT_STREQ("/dev/full", e.GetInfo(1).GetChars());
    EXPECT_FALSE(full->IsValid());
    if (!c.ByClose) {
      ExpectStreamError("util/stream/util_streamfile.invalid", [&] { full->WriteByte('x'); });
      ExpectStreamError("util/stream/util_streamfile.invalid", [&] { full->Flush(); });
      full->Close();  // releases the file, reports nothing new
    }
  }
}

TEST_F(StreamFile, DestructorFlushes) {
  {
    FileRef w(File::OpenWrite(S(PathOf("d"))));
    for (char ch : std::string("flushed")) w->WriteByte(static_cast<unsigned char>(ch));
  }
  EXPECT_EQ("flushed", Contents(PathOf("d")));
}

TEST_F(StreamFile, StandardStreamsAreNotSeekable) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(3, write(fds[1], "abc", 3));
  close(fds[1]);
  int savedIn = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  {
    FileRef in(File::OpenStdIn());
    EXPECT_STREQ("(stdin)", in->GetName().GetChars());
    EXPECT_FALSE(in->IsEnd());
    EXPECT_EQ('a', in->ReadByte());
    EXPECT_EQ(3, in->GetSize());  // what came through so far
    EXPECT_EQ(2, in->GetRest());
    in->SetPos(1);  // the current position is no move
    ExpectStreamError("util/stream/util_streamfile.not_seekable", [&] { in->SetPos(0); });
    ExpectStreamError("util/stream/util_streamfile.truncate", [&] { in->Truncate(); });
    unsigned char buf[8];
    EXPECT_EQ(2, in->ReadPartial(8, buf));
    EXPECT_TRUE(in->IsEnd());
    in->Close();
  }
  dup2(savedIn, 0);
  close(savedIn);

  ASSERT_EQ(0, pipe(fds));
  std::fflush(stdout);
  int savedOut = dup(1);
  dup2(fds[1], 1);
  close(fds[1]);
  {
    FileRef out(File::OpenStdOut());
    out->Write(5, reinterpret_cast<const unsigned char*>("hello"));
    EXPECT_EQ(5, out->GetSize());
    out->Close();  // flushes, leaves descriptor 1 open
    EXPECT_NE(-1, fcntl(1, F_GETFD));
  }
  dup2(savedOut, 1);
  close(savedOut);
  char got[8] = {};
  EXPECT_EQ(5, read(fds[0], got, sizeof got));
  close(fds[0]);
  EXPECT_STREQ("hello", got);
}

TEST_F(StreamFile, FileSysQueriesOnATree) {
  namespace fs = std::filesystem;
  Put(PathOf("a.txt"), "a");
  fs::create_directory(PathOf("sub"));
  fs::create_symlink(PathOf("a.txt"), PathOf("link"));
  fs::create_symlink(PathOf("gone"), PathOf("dangling"));
  std::string real = fs::canonical(PathOf("a.txt")).string();

  vtr_CUtilStr resolved;
  ASSERT_TRUE(vtr_CUtilFileSys::ResolvePath(S(PathOf("link")), resolved));
  EXPECT_EQ(real, resolved.GetChars());
  ASSERT_TRUE(vtr_CUtilFileSys::ResolvePath(S(PathOf("sub/../a.txt")), resolved));
  EXPECT_EQ(real, resolved.GetChars());
  resolved = "untouched";
  EXPECT_FALSE(vtr_CUtilFileSys::ResolvePath(S(PathOf("dangling")), resolved));
  EXPECT_FALSE(vtr_CUtilFileSys::ResolvePath(vtr_CUtilStr(), resolved));
  EXPECT_STREQ("untouched", resolved.GetChars());

  struct Case {
    const char* Name;
    bool Regular, Directory;
  };
  const Case cases[] = {{"a.txt", true, false}, {"sub", false, true}, {"link", true, false},
                        {"dangling", false, false}, {"missing", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Regular, vtr_CUtilFileSys::IsRegularFile(S(PathOf(c.Name))));
    EXPECT_EQ(c.Directory, vtr_CUtilFileSys::IsDirectory(S(PathOf(c.Name))));
  }

  // Write beside, then rename over the old file.
  Put(PathOf("out.txt"), "old");
  vtr_CUtilStr temp, temp2;
  FileRef t(vtr_CUtilFileSys::OpenTempBeside(S(PathOf("out.txt")), temp));
  FileRef t2(vtr_CUtilFileSys::OpenTempBeside(S(PathOf("out.txt")), temp2));
  EXPECT_NE(std::string(temp.GetChars()), temp2.GetChars());
  EXPECT_EQ(fs::path(PathOf("x")).parent_path(), fs::path(temp.GetChars()).parent_path());
  EXPECT_EQ(0u, fs::path(temp.GetChars()).filename().string().rfind(".out.txt.tmp", 0));
  t->Write(3, reinterpret_cast<const unsigned char*>("new"));
  t->Close();
  EXPECT_TRUE(vtr_CUtilFileSys::Rename(temp, S(PathOf("out.txt"))));
  EXPECT_EQ("new", Contents(PathOf("out.txt")));
  EXPECT_FALSE(vtr_CUtilFileSys::IsRegularFile(temp));
  EXPECT_FALSE(vtr_CUtilFileSys::Rename(temp, S(PathOf("other"))));
  t2->Close();
  EXPECT_TRUE(vtr_CUtilFileSys::Remove(temp2));
  EXPECT_FALSE(vtr_CUtilFileSys::Remove(temp2));
  ExpectStreamError("util/stream/util_streamfile.open_failed",
                    [&] { vtr_CUtilFileSys::OpenTempBeside(S(PathOf("nodir/out.txt")), temp); });
}

// A temporary that is to replace a file: the old file's mode (whatever the
// umask) and owner, a short name whatever the target's, the stream named
// after the output it stands for.
TEST_F(StreamFile, TempBesideTakesTheAttributesAndStaysShort) {
  namespace fs = std::filesystem;
  const std::string e = "\xC3\xA9";  // two bytes
  std::string accents;
  for (int i = 0; i < 20; ++i) accents += e;
  struct Case {
    std::string Target;
    std::string Stem;  // what the temporary's name starts with, after "."
  };
  const Case cases[] = {
      {"out.txt", "out.txt"},
      {std::string(250, 'n'), std::string(vtr_CUtilFileSys::TempStemMax, 'n')},
      {"a" + accents, "a" + accents.substr(0, 30)},  // 31 bytes: the 32nd would split a character
  };
  const mode_t oldMask = ::umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target.size());
    vtr_CUtilStr temp;
    vtr_CUtilFileSys::TempAttrs attrs = {0640, -1, -1};
    if (::geteuid() == 0) attrs.Owner = 65534;  // root may give files away
    FileRef t(vtr_CUtilFileSys::OpenTempBeside(S(PathOf(c.Target)), S("shown"), attrs, temp));
    EXPECT_STREQ("shown", t->GetName().GetChars());
    std::string name = fs::path(temp.GetChars()).filename().string();
    EXPECT_EQ(0u, name.rfind("." + c.Stem + ".tmp", 0)) << name;
    EXPECT_EQ(1 + c.Stem.size() + 4 + 16, name.size());
    struct stat st;
    ASSERT_EQ(0, ::stat(temp.GetChars(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u);
    if (::geteuid() == 0) {
      EXPECT_EQ(65534u, st.st_uid);
    }
    t->Close();
    EXPECT_TRUE(vtr_CUtilFileSys::Rename(temp, S(PathOf(c.Target))));
  }
  ::umask(oldMask);
}
