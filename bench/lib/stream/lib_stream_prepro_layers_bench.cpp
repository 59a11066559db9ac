// What each layer of the preprocessor's acceleration buys: the same corpus
// preprocessed from memory to memory with every layer, with each layer left
// out in turn (vtr_LibStreamPreproSetLayersOff), and the plain way
// (vtr_CLibStreamPrepro::SetAccelerated(false)), which is the reference.
// Reports bytes of input per second; a layer that buys less than a tenth on
// the macro corpus does not earn its place.
//
// The corpora come from the repository's own generator, at start, into a
// fresh temporary folder:
//   python3 <repo>/bench/prepro_corpus.py plain|macro SIZE_MIB FILE
#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/prepro_run.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

const std::string& Corpus(const std::string& kind, int sizeMib) {
  static std::map<std::string, std::string> corpora;
  const std::string key = kind + std::to_string(sizeMib);
  auto it = corpora.find(key);
  if (it != corpora.end()) return it->second;
  if (Folder().empty()) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    Folder() = std::filesystem::temp_directory_path() / ("vtr_prepro_layers_" + std::to_string(stamp));
    std::filesystem::create_directories(Folder());
  }
  const std::string file = (Folder() / (key + ".txt")).string();
  const std::string command = std::string("python3 \"") + VTR_BENCH_SOURCE_DIR + "/bench/prepro_corpus.py\" " + kind +
                              " " + std::to_string(sizeMib) + " \"" + file + "\"";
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
  void Report(int, const vtr_CUtilMsg&) override {}
};

// A mode of the run: accelerated with layersOff left out, or the plain way.
void Preprocess(benchmark::State& state, const char* kind, bool accelerated, unsigned layersOff) {
  const std::string& text = Corpus(kind, int(state.range(0)));
  const vtr_CLibStreamPreproCfg cfg = CStyleCfg();
  vtr_CUtilRef<vtr_CUtilStreamMem> in(
      new vtr_CUtilStreamMem(vtr_CUtilStr("corpus"), text.data(), int64_t(text.size())));
  vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
  CountingHandler handler;
  vtr_CLibStreamPrepro::SetAccelerated(accelerated);
  vtr_LibStreamPreproSetLayersOff(layersOff);
  for (auto _ : state) {
    in->SetPos(0);
    out->SetPos(0);
    out->Truncate();
    vtr_CUtilRef<vtr_CLibStreamPreproState> macros(new vtr_CLibStreamPreproState);
    vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), vtr_CUtilUnicodeStream::WriteUtf8));
    vtr_CUtilRef<vtr_CLibStreamPreproSrc> src(new vtr_CLibStreamPreproSrcStream(in.Get()));
    vtr_CLibStreamPrepro::ExecSrc(&handler, nullptr, nullptr, macros.Get(), cfg, dest.Get(), src.Get());
  }
  vtr_CLibStreamPrepro::SetAccelerated(true);
  vtr_LibStreamPreproSetLayersOff(0);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

#define VTR_LAYER_ROWS(KIND, Kind)                                                                              \
  void BM_##Kind##All(benchmark::State& s) { Preprocess(s, KIND, true, 0); }                                   \
  void BM_##Kind##WithoutTextRuns(benchmark::State& s) {                                                       \
    Preprocess(s, KIND, true, vtr_LibStreamPreproLayerTextRuns);                                                \
  }                                                                                                            \
  void BM_##Kind##WithoutIndex(benchmark::State& s) { Preprocess(s, KIND, true, vtr_LibStreamPreproLayerIndex); } \
  void BM_##Kind##WithoutMemos(benchmark::State& s) { Preprocess(s, KIND, true, vtr_LibStreamPreproLayerMemos); } \
  void BM_##Kind##Reference(benchmark::State& s) { Preprocess(s, KIND, false, 0); }                            \
  BENCHMARK(BM_##Kind##All)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();                             \
  BENCHMARK(BM_##Kind##WithoutTextRuns)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();                 \
  BENCHMARK(BM_##Kind##WithoutIndex)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();                    \
  BENCHMARK(BM_##Kind##WithoutMemos)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();                    \
  BENCHMARK(BM_##Kind##Reference)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

VTR_LAYER_ROWS("macro", PreproMacro)
VTR_LAYER_ROWS("plain", PreproPlain)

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
