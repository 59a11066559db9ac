// The preprocessor's throughput over the reproducible corpora of
// bench/prepro_corpus.py (plain text with comments; and the same with about
// 200 macros, their uses and conditionals), from a memory stream to a
// memory stream, so that only the library is measured: source, scanners,
// main loop, expansion, destination with its position map, and the Unicode
// stream functions. Reports bytes of input per second.
//
// The corpora are generated at start into a fresh temporary folder:
//   python3 <repo>/bench/prepro_corpus.py plain|macro SIZE_MIB FILE
// Each size is an argument in MiB (8 and 32, the sizes of the targets).
#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/prepro_forward_src.h"
#include "lib/stream/prepro_run.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#ifndef VTR_BENCH_SOURCE_DIR
#define VTR_BENCH_SOURCE_DIR ".."
#endif

namespace {

std::filesystem::path& Folder() {
  static std::filesystem::path folder;
  return folder;
}

// The corpus of kind and size, generated on first use and kept in memory.
const std::string& Corpus(const std::string& kind, int sizeMb) {
  static std::map<std::string, std::string> corpora;
  const std::string key = kind + std::to_string(sizeMb);
  auto it = corpora.find(key);
  if (it != corpora.end()) return it->second;
  if (Folder().empty()) {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    Folder() = std::filesystem::temp_directory_path() / ("vtr_prepro_bench_" + std::to_string(stamp));
    std::filesystem::create_directories(Folder());
  }
  const std::string file = (Folder() / (key + ".txt")).string();
  const std::string command = std::string("python3 \"") + VTR_BENCH_SOURCE_DIR + "/bench/prepro_corpus.py\" " +
                              kind + " " + std::to_string(sizeMb) + " \"" + file + "\"";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "cannot generate the corpus: %s\n", command.c_str());
    std::exit(1);
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return corpora[key] = text.str();
}

class CountingHandler : public vtr_CUtilMsgHandler {
 public:
  void Report(int, const vtr_CUtilMsg&) override { ++Count; }
  int64_t Count = 0;
};

// perChar reads the text through a client's source over ours, the
// reference path: the difference shows what the inline access and the bulk
// runs of the library's own sources save on the top-level text (macro
// bodies and values are read by the library either way).
void Preprocess(benchmark::State& state, const char* kind, bool perChar = false) {
  const std::string& text = Corpus(kind, int(state.range(0)));
  const vtr_CLibStreamPreproCfg cfg = CStyleCfg();
  vtr_CUtilRef<vtr_CUtilStreamMem> in(
      new vtr_CUtilStreamMem(vtr_CUtilStr("corpus"), text.data(), int64_t(text.size())));
  vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
  CountingHandler handler;
  int64_t outSize = 0;
  int mapCount = 0;
  for (auto _ : state) {
    in->SetPos(0);
    out->SetPos(0);
    out->Truncate();
    vtr_CUtilRef<vtr_CLibStreamPreproState> macros(new vtr_CLibStreamPreproState);
    vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), vtr_CUtilUnicodeStream::WriteUtf8));
    vtr_CUtilRef<vtr_CLibStreamPreproSrc> src(new vtr_CLibStreamPreproSrcStream(in.Get()));
    if (perChar) src.Reset(new vtr_CTestForwardSrc(src.Get()));
    vtr_CLibStreamPrepro::ExecSrc(&handler, nullptr, nullptr, macros.Get(), cfg, dest.Get(), src.Get());
    outSize = out->GetSize();
    mapCount = dest->GetPosMapCount();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["out_MiB"] = double(outSize) / double(1 << 20);
  state.counters["map_runs"] = mapCount;
  state.counters["reports"] = double(handler.Count);
}

void BM_PreproPlain(benchmark::State& state) { Preprocess(state, "plain"); }
void BM_PreproMacro(benchmark::State& state) { Preprocess(state, "macro"); }

void BM_PreproPlainPerChar(benchmark::State& state) { Preprocess(state, "plain", true); }
void BM_PreproMacroPerChar(benchmark::State& state) { Preprocess(state, "macro", true); }

BENCHMARK(BM_PreproPlain)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreproMacro)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreproPlainPerChar)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreproMacroPerChar)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
#ifndef NDEBUG
  std::fprintf(stderr, "warning: built without optimisation (NDEBUG unset); the figures mean little\n");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  if (!Folder().empty()) std::filesystem::remove_all(Folder(), ignored);
  return 0;
}
