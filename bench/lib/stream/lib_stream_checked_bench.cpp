// The checked stream's speed, each figure beside its limit in the same run:
//   - the fused substitute-and-sum kernel over one 4 KiB block in cache
//     (dispatched and scalar, sealing and loading), next to memcpy of the
//     same block and zlib's adler32 over it;
//   - the kernel sealing and loading a 256 MiB buffer in memory block by
//     block, next to memcpy of that buffer;
//   - sequential write, then read, of 256 MiB through a checked stream over
//     a memory stream (block sizes 4096 and 65536), next to the same copy
//     through a plain memory stream;
//   - sequential write of 64 MiB through a checked stream over a file, with
//     the file stream's writes gathered (whole blocks sealed straight into
//     its buffer) and the plain way (every block through the cache), next
//     to the same bytes written to a plain file stream.
// Targets: the kernel at 20 GB/s or more on a cached block, and at 0.85x
// memcpy or better over the 256 MiB buffer; reading through the stream at
// half the plain memory stream's throughput or better.
#include "lib/stream/checked_test_peer.h"
#include "lib/stream/lib_stream_checked.h"
#include "util/util_streamfile.h"
#include "util/util_streammem.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Peer = vtr_CLibStreamCheckedTestPeer;

constexpr int32_t CachedBlock = 4096;
constexpr int64_t StreamBytes = int64_t(256) << 20;
constexpr int CopyChunk = 64 * 1024;

std::vector<unsigned char> Deterministic(size_t n) {
  std::vector<unsigned char> out(n);
  uint32_t x = 12345;
  for (unsigned char& byte : out) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(x >> 24);
  }
  return out;
}

// ----------------------------------------------------------------------------
// Kernels over one cached block (the payload of a 4096-byte block)
// ----------------------------------------------------------------------------

void RunSum(benchmark::State& state, Peer::SumFunc sum) {
  std::vector<unsigned char> buf = Deterministic(CachedBlock);
  const int32_t payload = CachedBlock - vtr_CLibStreamChecked::CheckSize;
  uint32_t check = 0;
  for (auto _ : state) {
    // In place: the buffer alternates between plain and stored form, which
    // costs the same.
    check += sum(1, payload, buf.data());
    benchmark::DoNotOptimize(check);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * payload);
}

void BM_KernelSealDispatched(benchmark::State& state) { RunSum(state, Peer::Dispatched().AdlerTransf); }
void BM_KernelLoadDispatched(benchmark::State& state) { RunSum(state, Peer::Dispatched().TransfAdler); }
void BM_KernelSealScalar(benchmark::State& state) { RunSum(state, Peer::Scalar().AdlerTransf); }
void BM_KernelLoadScalar(benchmark::State& state) { RunSum(state, Peer::Scalar().TransfAdler); }

void BM_CheckBlock(benchmark::State& state) {
  // The public routine a tool uses: the load direction plus the comparison.
  std::vector<unsigned char> buf = Deterministic(CachedBlock);
  const int32_t payload = CachedBlock - vtr_CLibStreamChecked::CheckSize;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vtr_CLibStreamChecked::CheckBlock(1, payload, buf.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * payload);
}

void BM_MemcpyBlock(benchmark::State& state) {
  std::vector<unsigned char> src = Deterministic(CachedBlock), dest(CachedBlock);
  const int32_t payload = CachedBlock - vtr_CLibStreamChecked::CheckSize;
  for (auto _ : state) {
    std::memcpy(dest.data(), src.data(), size_t(payload));
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * payload);
}

void BM_ZlibAdler32Block(benchmark::State& state) {
  std::vector<unsigned char> buf = Deterministic(CachedBlock);
  const int32_t payload = CachedBlock - vtr_CLibStreamChecked::CheckSize;
  uLong check = 0;
  for (auto _ : state) {
    check += adler32(1, buf.data(), uInt(payload));
    benchmark::DoNotOptimize(check);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * payload);
}

BENCHMARK(BM_KernelSealDispatched);
BENCHMARK(BM_KernelLoadDispatched);
BENCHMARK(BM_KernelSealScalar);
BENCHMARK(BM_KernelLoadScalar);
BENCHMARK(BM_CheckBlock);
BENCHMARK(BM_MemcpyBlock);
BENCHMARK(BM_ZlibAdler32Block);

// ----------------------------------------------------------------------------
// Kernels over a 256 MiB buffer in memory, block by block in place as the
// stream lays blocks out (4092 payload bytes and the check value), next to
// memcpy of that buffer: what sealing or loading costs once the data no
// longer fits any cache.
// ----------------------------------------------------------------------------

void RunSumLarge(benchmark::State& state, Peer::SumFunc sum) {
  std::vector<unsigned char> buf = Deterministic(size_t(StreamBytes));
  const int32_t payload = CachedBlock - vtr_CLibStreamChecked::CheckSize;
  uint32_t check = 0;
  for (auto _ : state) {
    for (int64_t pos = 0; pos + CachedBlock <= StreamBytes; pos += CachedBlock)
      check += sum(uint32_t(pos / CachedBlock), payload, buf.data() + pos);
    benchmark::DoNotOptimize(check);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * StreamBytes);
}

void BM_LargeSealDispatched(benchmark::State& state) { RunSumLarge(state, Peer::Dispatched().AdlerTransf); }
void BM_LargeLoadDispatched(benchmark::State& state) { RunSumLarge(state, Peer::Dispatched().TransfAdler); }
void BM_LargeSealScalar(benchmark::State& state) { RunSumLarge(state, Peer::Scalar().AdlerTransf); }

void BM_LargeMemcpy(benchmark::State& state) {
  std::vector<unsigned char> src = Deterministic(size_t(StreamBytes)), dest(size_t(StreamBytes), 1);
  for (auto _ : state) {
    std::memcpy(dest.data(), src.data(), size_t(StreamBytes));
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * StreamBytes);
}

BENCHMARK(BM_LargeSealDispatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeLoadDispatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeSealScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeMemcpy)->Unit(benchmark::kMillisecond);

// ----------------------------------------------------------------------------
// Sequential streams: 256 MiB in chunks of 64 KiB
// ----------------------------------------------------------------------------

// Writes StreamBytes through s in chunks; returns what was written.
void WriteThrough(vtr_CUtilStream& s, const std::vector<unsigned char>& chunk) {
  for (int64_t done = 0; done < StreamBytes; done += CopyChunk) s.Write(CopyChunk, chunk.data());
  s.Close();
}

void ReadThrough(vtr_CUtilStream& s, std::vector<unsigned char>& chunk) {
  int64_t total = 0;
  for (int n; (n = s.ReadPartial(CopyChunk, chunk.data())) > 0;) total += n;
  if (total != StreamBytes) std::abort();
}

void BM_WritePlain(benchmark::State& state) {
  std::vector<unsigned char> chunk = Deterministic(CopyChunk);
  for (auto _ : state) {
    vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem());
    WriteThrough(*mem, chunk);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * StreamBytes);
}

void BM_WriteChecked(benchmark::State& state) {
  std::vector<unsigned char> chunk = Deterministic(CopyChunk);
  for (auto _ : state) {
    vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem());
    vtr_CUtilRef<vtr_CLibStreamChecked> checked(
        new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr(), vtr_CUtilStr(), mem.Get(), int32_t(state.range(0))));
    WriteThrough(*checked, chunk);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * StreamBytes);
}

void BM_ReadPlain(benchmark::State& state) {
  std::vector<unsigned char> chunk = Deterministic(CopyChunk);
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem());
  WriteThrough(*mem, chunk);
  for (auto _ : state) {
    mem->SetPos(0);
    ReadThrough(*mem, chunk);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * StreamBytes);
}

void BM_ReadChecked(benchmark::State& state) {
  const int32_t blockSize = int32_t(state.range(0));
  std::vector<unsigned char> chunk = Deterministic(CopyChunk);
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem());
  {
    vtr_CUtilRef<vtr_CLibStreamChecked> writer(
        new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr(), vtr_CUtilStr(), mem.Get(), blockSize));
    WriteThrough(*writer, chunk);
  }
  for (auto _ : state) {
    vtr_CUtilRef<vtr_CLibStreamChecked> checked(
        new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr(), vtr_CUtilStr(), mem.Get(), blockSize));
    ReadThrough(*checked, chunk);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * StreamBytes);
}

BENCHMARK(BM_WritePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteChecked)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadChecked)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// ----------------------------------------------------------------------------
// Sequential writes to a file: 64 MiB in chunks of 64 KiB, into a new file
// of the system's temporary folder each time (made and removed untimed).
// The file system's own work is in every row alike.
// ----------------------------------------------------------------------------

constexpr int64_t FileBytes = int64_t(64) << 20;

void RunWriteFile(benchmark::State& state, bool checked, bool gather) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "vtr_checked_bench_write.bin").u8string();
  std::vector<unsigned char> chunk = Deterministic(CopyChunk);
  vtr_CUtilStreamFile::SetWriteGathering(gather);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(std::filesystem::u8path(path));
    state.ResumeTiming();
    vtr_CUtilRef<vtr_CUtilStreamFile> file(vtr_CUtilStreamFile::OpenWrite(vtr_CUtilStr(path.c_str())));
    vtr_CUtilRef<vtr_CUtilStream> out(file.Get());
    if (checked)
      out.Reset(new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr(), vtr_CUtilStr(), file.Get(), int32_t(state.range(0))));
    for (int64_t done = 0; done < FileBytes; done += CopyChunk) out->Write(CopyChunk, chunk.data());
    out->Close();
  }
  vtr_CUtilStreamFile::SetWriteGathering(true);
  std::filesystem::remove(std::filesystem::u8path(path));
  state.SetBytesProcessed(int64_t(state.iterations()) * FileBytes);
}

void BM_WriteFilePlain(benchmark::State& state) { RunWriteFile(state, false, true); }
void BM_WriteFileChecked(benchmark::State& state) { RunWriteFile(state, true, true); }
void BM_WriteFileCheckedPlainWay(benchmark::State& state) { RunWriteFile(state, true, false); }

BENCHMARK(BM_WriteFilePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFileChecked)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFileCheckedPlainWay)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
#if !defined(__OPTIMIZE__) && !defined(NDEBUG)
  benchmark::AddCustomContext("warning", "built without optimisation: the figures mean nothing");
#endif
  benchmark::AddCustomContext("kernels", Peer::UsedName());
  // Each machine-specific set on its own, the ones the dispatch passes over
  // included, over a cached block and over the large buffer.
  for (const Peer::Kernels& set : Peer::FastSets()) {
    const std::string name = set.Name;
    benchmark::RegisterBenchmark(("BM_KernelSeal_" + name).c_str(), RunSum, set.AdlerTransf);
    benchmark::RegisterBenchmark(("BM_KernelLoad_" + name).c_str(), RunSum, set.TransfAdler);
    benchmark::RegisterBenchmark(("BM_LargeSeal_" + name).c_str(), RunSumLarge, set.AdlerTransf)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
