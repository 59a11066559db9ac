// The file stream and the file-system queries, the same tests on POSIX
// systems and on Windows. What one system lacks is skipped there, saying
// why; everything else goes through the small portable layer below.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // large files on 32-bit systems too
#endif

#include "util/util_streamfile.h"

#include "util/util_stream_model.h"
#include "support/stream_error.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// ----------------------------------------------------------------------------
// Descriptors, pipes and file names on either system. Names are UTF-8, as
// the library takes them.
// ----------------------------------------------------------------------------

#ifdef _WIN32
int MakePipe(int fds[2]) { return _pipe(fds, 4096, _O_BINARY); }
int DupFd(int fd) { return _dup(fd); }
int Dup2Fd(int from, int to) { return _dup2(from, to); }
int CloseFd(int fd) { return _close(fd); }
int WriteFd(int fd, const char* bytes, int count) { return _write(fd, bytes, unsigned(count)); }
int ReadFd(int fd, char* bytes, int count) { return _read(fd, bytes, unsigned(count)); }
bool IsOpenFd(int fd) { return _get_osfhandle(fd) != intptr_t(INVALID_HANDLE_VALUE); }
#else
int MakePipe(int fds[2]) { return pipe(fds); }
int DupFd(int fd) { return dup(fd); }
int Dup2Fd(int from, int to) { return dup2(from, to); }
int CloseFd(int fd) { return close(fd); }
int WriteFd(int fd, const char* bytes, int count) { return int(write(fd, bytes, size_t(count))); }
int ReadFd(int fd, char* bytes, int count) { return int(read(fd, bytes, size_t(count))); }
bool IsOpenFd(int fd) { return fcntl(fd, F_GETFD) != -1; }
#endif

fs::path PathOfUtf8(const std::string& utf8) { return fs::u8path(utf8); }
std::string Utf8Of(const fs::path& path) { return path.u8string(); }


// Makes path a file of size bytes that holds no data on the disk, where the
// file system can; false when it refuses a file that large.
bool MakeSparseFile(const fs::path& path, uint64_t size) {
#ifdef _WIN32
  // Without the sparse flag, NTFS would write every zero up to the end.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);  // best effort
  LARGE_INTEGER end;
  end.QuadPart = LONGLONG(size);
  bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(file) != 0;
  CloseHandle(file);
  return ok;
#else
  std::ofstream(path, std::ios::binary).close();
  std::error_code ec;
  fs::resize_file(path, size, ec);
  return !ec;
#endif
}

typedef vtr_CUtilStreamFile File;
typedef vtr_CUtilRef<vtr_CUtilStreamFile> FileRef;
constexpr int B = vtr_CUtilStreamFile::BufferSize;

class StreamFile : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return Dir + "/" + name; }
  static vtr_CUtilStr S(const std::string& s) { return vtr_CUtilStr(s.c_str()); }

  static std::string Contents(const std::string& path) {
    std::ifstream in(PathOfUtf8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(PathOfUtf8(path), std::ios::binary) << bytes;
  }

  vtr_CTestTempFolder Folder{"vtr_streamfile_"};
  std::string Dir = Utf8Of(Folder.Get());
};

std::vector<unsigned char> Pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> out(n);
  for (unsigned char& b : out) b = static_cast<unsigned char>(rng());
  return out;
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

// A file smaller than the buffer that is only read gets a smaller buffer;
// a file that grows behind the stream's back is still read to its new end,
// by pieces of that size, and positions stay right across them.
TEST_F(StreamFile, SmallFileThatGrowsIsReadToItsNewEnd) {
  const std::string path = PathOf("grows");
  const std::vector<unsigned char> data = Pattern(3 * 4096 + 100, 7);
  Put(path, std::string(data.begin(), data.begin() + 10));
  FileRef in(File::OpenRead(S(path)));
  unsigned char first[4];
  ASSERT_EQ(4, in->ReadPartial(4, first));
  Put(path, std::string(data.begin(), data.end()));  // the same ten bytes, and more after them
  std::vector<unsigned char> back(first, first + 4);
  for (int b = in->ReadByte(); b >= 0; b = in->ReadByte()) back.push_back(static_cast<unsigned char>(b));
  EXPECT_EQ(data, back);
  in->SetPos(5000);
  EXPECT_EQ(data[5000], in->ReadByte());
  EXPECT_EQ(5001, in->GetPos());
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

// The writes gathered into whole pieces and the plain way: the same file
// for the same run of mixed reads, writes, moves, flushes and cuts, and
// for writes of every size across an odd start.
TEST_F(StreamFile, GatheredAndPlainWritesGiveTheSameFile) {
  struct Restore {
    ~Restore() { File::SetWriteGathering(true); }
  } restore;
  uint32_t seed = std::random_device()();
  std::string contents[2];
  for (bool gather : {true, false}) {
    SCOPED_TRACE(testing::Message() << (gather ? "gathered" : "plain") << ", seed " << seed);
    File::SetWriteGathering(gather);
    std::string path = PathOf(gather ? "gathered" : "plain");
    std::vector<unsigned char> model;
    {
      FileRef rw(File::OpenReadWrite(S(path)));
      StreamModelOptions options;
      options.LargeChunk = 2 * B + 4321;
      RunStreamModel(*rw, seed, options, model);
      // A front-to-back tail from an odd position, in sizes that straddle
      // the pieces: 1 byte, a block's payload, a piece and more.
      rw->SetPos(rw->GetSize());
      std::vector<unsigned char> tail = Pattern(5 * size_t(B) + 77, seed);
      const int sizes[] = {1, 4092, B - 1, B, B + 1, 3 * B + 5};
      for (size_t at = 0, i = 0; at < tail.size(); ++i) {
        size_t n = std::min(tail.size() - at, size_t(sizes[i % 6]));
        rw->Write(int(n), tail.data() + at);
        if (i == 4) rw->Flush();
        at += n;
      }
      model.insert(model.end(), tail.begin(), tail.end());
      rw->Close();
    }
    contents[gather ? 0 : 1] = Contents(path);
    EXPECT_EQ(std::string(model.begin(), model.end()), contents[gather ? 0 : 1]);
  }
  EXPECT_EQ(contents[0], contents[1]) << "seed " << seed;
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
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no device that refuses every write as full (like /dev/full)";
#endif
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
  ASSERT_EQ(0, MakePipe(fds));
  ASSERT_EQ(3, WriteFd(fds[1], "abc", 3));
  CloseFd(fds[1]);
  int savedIn = DupFd(0);
  Dup2Fd(fds[0], 0);
  CloseFd(fds[0]);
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
  Dup2Fd(savedIn, 0);
  CloseFd(savedIn);

  ASSERT_EQ(0, MakePipe(fds));
  std::fflush(stdout);
  int savedOut = DupFd(1);
  Dup2Fd(fds[1], 1);
  CloseFd(fds[1]);
  {
    FileRef out(File::OpenStdOut());
    out->Write(5, reinterpret_cast<const unsigned char*>("hello"));
    EXPECT_EQ(5, out->GetSize());
    out->Close();  // flushes, leaves descriptor 1 open
    EXPECT_TRUE(IsOpenFd(1));
  }
  Dup2Fd(savedOut, 1);
  CloseFd(savedOut);
  char got[8] = {};
  EXPECT_EQ(5, ReadFd(fds[0], got, sizeof got));
  CloseFd(fds[0]);
  EXPECT_STREQ("hello", got);
}

TEST_F(StreamFile, PositionsPastFourGibibytes) {
  // A sparse file a little over 5 GiB: positions, reads, writes and the cut
  // beyond 2^32, where a 32-bit offset anywhere on the way would wrap.
  const int64_t four = int64_t(1) << 32;
  const int64_t size = 5 * (int64_t(1) << 30) + 100;
  std::string path = PathOf("large");
  if (!MakeSparseFile(PathOfUtf8(path), uint64_t(size)))
    GTEST_SKIP() << "the temporary folder's file system does not take a file of 5 GiB";
  {
    FileRef rw(File::OpenReadWrite(S(path)));
    ASSERT_EQ(size, rw->GetSize());
    rw->SetPos(four - 2);
    rw->Write(4, reinterpret_cast<const unsigned char*>("edge"));  // across 2^32
    EXPECT_EQ(four + 2, rw->GetPos());
    rw->SetPos(size - 3);
    rw->Write(5, reinterpret_cast<const unsigned char*>("tail!"));  // grows the file
    EXPECT_EQ(size + 2, rw->GetSize());
    rw->SetPos(four - 3);
    unsigned char buf[6];
    rw->Read(6, buf);
    EXPECT_EQ(std::string("\0edge\0", 6), std::string(buf, buf + 6));
    EXPECT_EQ(four + 3, rw->GetPos());
    rw->SetPos(four + 1);
    rw->Truncate();
    EXPECT_EQ(four + 1, rw->GetSize());
    EXPECT_TRUE(rw->IsEnd());
    rw->Close();
  }
  EXPECT_EQ(uint64_t(four + 1), fs::file_size(PathOfUtf8(path)));
  FileRef in(File::OpenRead(S(path)));
  EXPECT_EQ(four + 1, in->GetSize());
  in->SetPos(four - 1);
  EXPECT_EQ('d', in->ReadByte());
  EXPECT_EQ('g', in->ReadByte());
  EXPECT_EQ(-1, in->ReadByte());
}

TEST_F(StreamFile, NamesBeyondAsciiReachTheFileSystemAsWritten) {
  // UTF-8 names: a system call that took them in another code page would
  // make a file under a different name, which the checks through the
  // standard library (UTF-8 there too) would not find.
  const std::string name = "\xC3\x9C" "bersicht-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80.txt";
  std::string path = PathOf(name);
  {
    FileRef out(File::OpenWrite(S(path)));
    out->Write(2, reinterpret_cast<const unsigned char*>("ok"));
    out->Close();
  }
  EXPECT_TRUE(fs::is_regular_file(PathOfUtf8(path)));
  EXPECT_EQ("ok", Contents(path));
  EXPECT_TRUE(vtr_CUtilFileSys::IsRegularFile(S(path)));
  vtr_CUtilStr resolved;
  ASSERT_TRUE(vtr_CUtilFileSys::ResolvePath(S(path), resolved));
  std::string got = resolved.GetChars();
  ASSERT_GE(got.size(), name.size());
  EXPECT_EQ(name, got.substr(got.size() - name.size()));

  const std::string folder = PathOf("\xCE\xB1\xCE\xB2");
  fs::create_directory(PathOfUtf8(folder));
  EXPECT_TRUE(vtr_CUtilFileSys::IsDirectory(S(folder)));
  std::string moved = folder + "/" + name;
  EXPECT_TRUE(vtr_CUtilFileSys::Rename(S(path), S(moved)));
  EXPECT_EQ("ok", Contents(moved));
  vtr_CUtilStr temp;
  FileRef t(vtr_CUtilFileSys::OpenTempBeside(S(moved), temp));
  t->Close();
  EXPECT_TRUE(fs::is_regular_file(PathOfUtf8(temp.GetChars())));
  EXPECT_TRUE(vtr_CUtilFileSys::Remove(temp));
  EXPECT_TRUE(vtr_CUtilFileSys::Remove(S(moved)));
  EXPECT_TRUE(vtr_CUtilFileSys::Remove(S(folder)));  // an empty folder
  EXPECT_FALSE(fs::exists(PathOfUtf8(folder)));
}

TEST_F(StreamFile, FileSysQueriesOnATree) {
  Put(PathOf("a.txt"), "a");
  fs::create_directory(PathOfUtf8(PathOf("sub")));
  std::string real = Utf8Of(fs::canonical(PathOfUtf8(PathOf("a.txt"))));

  vtr_CUtilStr resolved;
  ASSERT_TRUE(vtr_CUtilFileSys::ResolvePath(S(PathOf("sub/../a.txt")), resolved));
  EXPECT_EQ(real, resolved.GetChars());
  resolved = "untouched";
  EXPECT_FALSE(vtr_CUtilFileSys::ResolvePath(S(PathOf("missing")), resolved));
  EXPECT_FALSE(vtr_CUtilFileSys::ResolvePath(vtr_CUtilStr(), resolved));
  EXPECT_STREQ("untouched", resolved.GetChars());

  struct Case {
    const char* Name;
    bool Regular, Directory;
  };
  const Case cases[] = {{"a.txt", true, false}, {"sub", false, true}, {"missing", false, false}};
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
  EXPECT_EQ(PathOfUtf8(PathOf("x")).parent_path(), PathOfUtf8(temp.GetChars()).parent_path());
  EXPECT_EQ(0u, Utf8Of(PathOfUtf8(temp.GetChars()).filename()).rfind(".out.txt.tmp", 0));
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

#ifndef _WIN32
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
#endif

TEST_F(StreamFile, FileSysQueriesFollowSymbolicLinks) {
  Put(PathOf("a.txt"), "a");
  std::error_code ec;
  fs::create_symlink(PathOfUtf8(PathOf("a.txt")), PathOfUtf8(PathOf("link")), ec);
  if (!ec) fs::create_symlink(PathOfUtf8(PathOf("gone")), PathOfUtf8(PathOf("dangling")), ec);
  // Windows lets only privileged accounts (or developer mode) make links.
  if (ec) GTEST_SKIP() << "this account may not make symbolic links here: " << ec.message();
  std::string real = Utf8Of(fs::canonical(PathOfUtf8(PathOf("a.txt"))));

  vtr_CUtilStr resolved;
  ASSERT_TRUE(vtr_CUtilFileSys::ResolvePath(S(PathOf("link")), resolved));
  EXPECT_EQ(real, resolved.GetChars());
  resolved = "untouched";
  EXPECT_FALSE(vtr_CUtilFileSys::ResolvePath(S(PathOf("dangling")), resolved));
  EXPECT_STREQ("untouched", resolved.GetChars());
  EXPECT_TRUE(vtr_CUtilFileSys::IsRegularFile(S(PathOf("link"))));
  EXPECT_FALSE(vtr_CUtilFileSys::IsDirectory(S(PathOf("link"))));
  EXPECT_FALSE(vtr_CUtilFileSys::IsRegularFile(S(PathOf("dangling"))));
  EXPECT_FALSE(vtr_CUtilFileSys::IsDirectory(S(PathOf("dangling"))));
}
