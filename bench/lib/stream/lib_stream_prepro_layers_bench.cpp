// What each layer of the preprocessor's acceleration buys: the same corpus
// preprocessed from memory to memory with every layer, with each layer left
// out in turn (vtr_LibStreamPreproSetLayersOff), and the plain way
// (vtr_CLibStreamPrepro::SetAccelerated(false)), which is the reference.
// Reports bytes of input per second; a layer that buys less than a tenth on
// every corpus kind here does not earn its place.
//
// The corpora come from the repository's own generator, at start, into a
// fresh temporary folder:
//   python3 <repo>/bench/prepro_corpus.py KIND SIZE_MIB FILE [--defs N]
#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/prepro_run.h"
#include "prepro_bench_corpus.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {


class CountingHandler : public vtr_CUtilMsgHandler {
 public:
  void Report(int, const vtr_CUtilMsg&) override {}
};

// A mode of the run: accelerated with layersOff left out, or the plain way.
void Preprocess(benchmark::State& state, const char* kind, bool accelerated, unsigned layersOff) {
  const std::string& text = vtr_BenchPreproCorpus(kind, int(state.range(0)));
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
  void BM_##Kind##WithoutBodies(benchmark::State& s) { Preprocess(s, KIND, true, vtr_LibStreamPreproLayerBodies); } \
  void BM_##Kind##Reference(benchmark::State& s) { Preprocess(s, KIND, false, 0); }                            \
  BENCHMARK(BM_##Kind##All)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();                             \
  BENCHMARK(BM_##Kind##WithoutTextRuns)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();                 \
  BENCHMARK(BM_##Kind##WithoutIndex)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();                    \
  BENCHMARK(BM_##Kind##WithoutBodies)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();                   \
  BENCHMARK(BM_##Kind##Reference)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

VTR_LAYER_ROWS("macro", PreproMacro)
VTR_LAYER_ROWS("plain", PreproPlain)
VTR_LAYER_ROWS("many-macros --defs 10000", PreproManyMacros)

}  // namespace

int main(int argc, char** argv) {
#ifndef NDEBUG
  std::fprintf(stderr, "warning: built without optimisation (NDEBUG unset); the figures mean little\n");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vtr_BenchPreproCorpusCleanUp();
  return 0;
}
