// The floor under the preprocessor's speed: copying a 16 MiB text file
// code point by code point through a stream source into a destination over
// a file stream, beside a plain buffered byte copy of the same file (fread
// and fwrite, 64 KiB at a time) in the same run. Both report bytes per
// second of input; their ratio is what the source and destination cost.
//
// The input is generated at start in a fresh temporary folder, from a fixed
// seed: lines of ASCII words with now and then a two- or three-byte UTF-8
// character, the mix of the resource texts the preprocessor reads.
#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_source.h"
#include "util/util_streamfile.h"
#include "util/util_unicode.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr std::size_t InputSize = 16u << 20;
constexpr std::size_t PlainChunkSize = 64u << 10;

struct Files {
  std::filesystem::path Folder;
  std::string Input;
  std::string Output;
};

Files& TheFiles() {
  static Files files;
  return files;
}

// Deterministic text of exactly InputSize bytes, cut at a character
// boundary (the last bytes are ASCII).
std::string MakeText() {
  static const char* const words[] = {"resource", "define",   "value", "texture", "model",  "x",
                                      "render",   "include",  "a_b",   "42",      "normal", "shader",
                                      "Größe",    "prix€",    "naïve", "if",      "else",   "endif"};
  constexpr int wordCount = int(sizeof words / sizeof words[0]);
  std::string text;
  text.reserve(InputSize + 128);
  uint32_t seed = 20240601u;
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  while (text.size() < InputSize) {
    int wordsOnLine = 3 + int(next() % 10);
    for (int w = 0; w < wordsOnLine; ++w) {
      if (w > 0) text += ' ';
      text += words[next() % wordCount];
    }
    text += '\n';
  }
  text.resize(InputSize - 1);
  // Never end inside a multi-byte character.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80) != 0) text.back() = 'z';
  text += '\n';
  return text;
}

void SetUpFiles() {
  Files& files = TheFiles();
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  files.Folder = std::filesystem::temp_directory_path() / ("vtr_copy_bench_" + std::to_string(stamp));
  std::filesystem::create_directories(files.Folder);
  files.Input = (files.Folder / "input.txt").string();
  files.Output = (files.Folder / "output.txt").string();
  std::string text = MakeText();
  std::FILE* f = std::fopen(files.Input.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", files.Input.c_str());
    std::exit(1);
  }
}

void TearDownFiles() {
  std::error_code ignored;
  std::filesystem::remove_all(TheFiles().Folder, ignored);
}

void BM_PlainBufferedCopy(benchmark::State& state) {
  const Files& files = TheFiles();
  std::vector<char> chunk(PlainChunkSize);
  for (auto _ : state) {
    std::FILE* in = std::fopen(files.Input.c_str(), "rb");
    std::FILE* out = std::fopen(files.Output.c_str(), "wb");
    if (in == nullptr || out == nullptr) {
      state.SkipWithError("cannot open the files");
      break;
    }
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) std::fwrite(chunk.data(), 1, n, out);
    std::fclose(in);
    std::fclose(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(InputSize));
}
BENCHMARK(BM_PlainBufferedCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Copies the input file to the output file character by character, each
// character with the position it came from: copyAll(src, dest) is the loop.
template <class CopyAll>
void CopyThroughSourceAndDestination(benchmark::State& state, CopyAll copyAll) {
  const Files& files = TheFiles();
  int mapCount = 0;
  for (auto _ : state) {
    vtr_CUtilRef<vtr_CUtilStreamFile> in(vtr_CUtilStreamFile::OpenRead(vtr_CUtilStr(files.Input.c_str())));
    vtr_CUtilRef<vtr_CUtilStreamFile> out(vtr_CUtilStreamFile::OpenWrite(vtr_CUtilStr(files.Output.c_str())));
    vtr_CLibStreamPreproSrcStream src(in.Get());
    vtr_CLibStreamPreproDest dest(out.Get(), vtr_CUtilUnicodeStream::WriteUtf8);
    copyAll(src, dest);
    out->Close();
    mapCount = dest.GetPosMapCount();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(InputSize));
  state.counters["map_runs"] = mapCount;  // an unchanged copy is one run
}

// Through the source's virtual operations, as any client's loop reads it.
void BM_SourceToDestinationCopy(benchmark::State& state) {
  CopyThroughSourceAndDestination(state, [](vtr_CLibStreamPreproSrc& src, vtr_CLibStreamPreproDest& dest) {
    for (int32_t c = src.GetCurChar(); c != 0; c = src.GetCurChar()) {
      dest.WriteChar(src.GetCurPos(), c);
      src.Next();
    }
  });
}
BENCHMARK(BM_SourceToDestinationCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Through the concrete source's inline operations, as the preprocessor's own
// loop reads it: no virtual call and no position copy per character.
void BM_SourceToDestinationCopyInline(benchmark::State& state) {
  CopyThroughSourceAndDestination(state, [](vtr_CLibStreamPreproSrcStream& src, vtr_CLibStreamPreproDest& dest) {
    for (int32_t c = src.GetCurCharInline(); c != 0; c = src.GetCurCharInline()) {
      dest.WriteChar(src.GetCurPosRef(), c);
      src.NextInline();
    }
  });
}
BENCHMARK(BM_SourceToDestinationCopyInline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
#if !defined(__OPTIMIZE__) && !defined(_MSC_VER) || (defined(_MSC_VER) && defined(_DEBUG))
  std::fprintf(stderr, "warning: this benchmark was built without optimisation; its figures mean little\n");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SetUpFiles();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TearDownFiles();
  return 0;
}
