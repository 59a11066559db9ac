// The checked stream over a file child. Whole blocks that a write covers at
// the end of the stream are sealed straight into the file stream's buffer
// when its writes are gathered, and through the cache otherwise: both ways
// must leave the file byte for byte as a memory child is left, and leave
// the stream in the same state, whatever the block size (one that fits the
// file's pieces evenly, one that does not, one larger than a piece).
#include "lib/stream/checked_test_peer.h"
#include "lib/stream/lib_stream_checked.h"
#include "support/temp_folder.h"
#include "util/util_streamfile.h"
#include "util/util_streammem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Peer = vtr_CLibStreamCheckedTestPeer;
using File = vtr_CUtilStreamFile;


Bytes Contents(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Deterministic(size_t n, uint32_t x) {
  Bytes out(n);
  for (unsigned char& byte : out) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(x >> 24);
  }
  return out;
}

// Sets the file stream's way of writing for one scope.
class Gathering {
 public:
  explicit Gathering(bool on) { File::SetWriteGathering(on); }
  Gathering(const Gathering&) = delete;
  Gathering& operator=(const Gathering&) = delete;
  ~Gathering() { File::SetWriteGathering(true); }
};

vtr_CUtilRef<vtr_CLibStreamChecked> Over(vtr_CUtilStream* child, int32_t blockSize) {
  return vtr_CUtilRef<vtr_CLibStreamChecked>(
      new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr(), vtr_CUtilStr("data"), child, blockSize));
}

// One step of a run: a write of Count bytes, or a move to Pos first.
struct Step {
  int64_t Pos;  // -1: stay
  int Count;
};

// The checked stream's state after each step, and what it holds.
struct Trace {
  std::vector<int64_t> States;
  Bytes Stored;
  bool operator==(const Trace& other) const { return States == other.States && Stored == other.Stored; }
};

void Record(vtr_CLibStreamChecked& s, Trace& trace) {
  trace.States.insert(trace.States.end(), {s.GetPos(), s.GetSize(), s.GetRest(), Peer::Base(s), Peer::Cursor(s),
                                           Peer::Fill(s), Peer::Dirty(s) ? 1 : 0});
}

void WriteSteps(vtr_CUtilStream* child, int32_t blockSize, const std::vector<Step>& steps, const Bytes& data,
                Trace& trace) {
  vtr_CUtilRef<vtr_CLibStreamChecked> s = Over(child, blockSize);
  size_t next = 0;
  for (const Step& step : steps) {
    if (step.Pos >= 0) s->SetPos(step.Pos);
    s->Write(step.Count, data.data() + next);
    next += size_t(step.Count);
    Record(*s, trace);
  }
  s->Close();
}

struct Case {
  const char* Name;
  int32_t BlockSize;
  std::vector<Step> Steps;
};

TEST(CheckedFile, WritesLeaveTheFileAsAMemoryChildIsLeftEitherWay) {
  const int piece = File::BufferSize;
  const Case cases[] = {
      // 4096-byte blocks fill the file's pieces evenly; the write ends on a
      // block boundary, and a second one starts there.
      {"pieces filled evenly", 4096, {{-1, 4092 * 40}, {-1, 4092 * 3 + 17}}},
      // Blocks that straddle the pieces, a write that starts inside a block
      // and one that goes back into the stream and out past its end.
      {"blocks across pieces", 5000, {{-1, 3}, {-1, 4996 * 30}, {4996 * 7 + 11, 4996 * 40}, {-1, 1}}},
      {"tiny blocks", 8, {{-1, 4 * 5000 + 3}, {2, 4 * 17}, {-1, 4 * 20000}}},
      // Blocks larger than a piece never fit the file's buffer.
      {"blocks beyond a piece", piece + 100, {{-1, (piece + 96) * 3 + 5}}},
  };
  vtr_CTestTempFolder folder("vtr_checked_file_");
  for (const Case& c : cases) {
    int64_t total = 0;
    for (const Step& step : c.Steps) total += step.Count;
    const Bytes data = Deterministic(size_t(total), uint32_t(c.BlockSize));
    Trace memTrace;
    vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem());
    WriteSteps(mem.Get(), c.BlockSize, c.Steps, data, memTrace);
    memTrace.Stored.assign(mem->GetData(), mem->GetData() + mem->GetSize());
    for (bool gather : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (gather ? ", gathered" : ", plain"));
      Gathering way(gather);
      const std::string path = folder.PathOf(gather ? "gathered" : "plain");
      fs::remove(fs::u8path(path));  // a case before this one left its file
      Trace fileTrace;
      {
        vtr_CUtilRef<File> file(File::OpenReadWrite(vtr_CUtilStr(path.c_str())));
        WriteSteps(file.Get(), c.BlockSize, c.Steps, data, fileTrace);
      }
      fileTrace.Stored = Contents(path);
      EXPECT_EQ(memTrace.States, fileTrace.States);
      EXPECT_TRUE(memTrace.Stored == fileTrace.Stored);
      // And it reads back as what was written.
      vtr_CUtilRef<File> file(File::OpenRead(vtr_CUtilStr(path.c_str())));
      vtr_CUtilRef<vtr_CLibStreamChecked> s = Over(file.Get(), c.BlockSize);
      Bytes back(size_t(s->GetSize()));
      s->Read(int(back.size()), back.data());
      Bytes plain(size_t(s->GetSize()));
      vtr_CUtilRef<vtr_CLibStreamChecked> m = Over(mem.Get(), c.BlockSize);
      m->Read(int(plain.size()), plain.data());
      EXPECT_TRUE(back == plain);
    }
  }
}

// A write that ends on a block boundary leaves its last block in the cache,
// dirty: Flush then hands it and every block before it to the system.
TEST(CheckedFile, FlushAfterWholeBlocksReachesTheFile) {
  vtr_CTestTempFolder folder("vtr_checked_file_");
  const std::string path = folder.PathOf("flushed");
  const Bytes data = Deterministic(4092 * 48, 7);
  vtr_CUtilRef<File> file(File::OpenWrite(vtr_CUtilStr(path.c_str())));
  vtr_CUtilRef<vtr_CLibStreamChecked> s = Over(file.Get(), 4096);
  s->Write(int(data.size()), data.data());
  EXPECT_TRUE(Peer::Dirty(*s));
  s->Flush();
  EXPECT_EQ(size_t(4096 * 48), Contents(path).size());
}

}  // namespace
