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
//
// Two kinds are made here instead, since they measure one cost each: text
// full of block comments that span lines (each starts a run of the position
// map, so the map's bytes per run show), and text in other scripts beside
// the same text in ASCII (the cost of a multi-byte character against a
// one-byte one), reported per MiB of input.
#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/prepro_forward_src.h"
#include "lib/stream/prepro_run.h"
#include "prepro_bench_corpus.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {


// A reproducible text of about sizeMb MiB, of kind:
// - "comments": lines of words with a block comment spanning two or three
//   lines in each, so that the map starts a run at every comment;
// - "ascii": lines of words and punctuation;
// - "utf8": the same lines with every word in another script (two-, three-
//   and four-byte characters, Latin with accents, Greek, Cyrillic, CJK and
//   a few emoji);
// - "eacute": lines of nothing but U+00E9.
const std::string& Generated(const std::string& kind, int sizeMb) {
  static std::map<std::string, std::string> texts;
  const std::string key = kind + std::to_string(sizeMb);
  auto it = texts.find(key);
  if (it != texts.end()) return it->second;
  static const char* const ascii[] = {"value", "name", "text", "item", "label", "title", "okay", "cancel", "open",
                                      "save", "file", "edit", "view", "help", "about", "window"};
  static const char* const utf8[] = {"valeur", "\xc3\xa9t\xc3\xa9", "caf\xc3\xa9", "\xce\xb1\xce\xbb\xcf\x86\xce\xb1",
                                     "\xd0\xb8\xd0\xbc\xd1\x8f", "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb",
                                     "\xe6\x96\x87\xe4\xbb\xb6", "\xe7\xbc\x96\xe8\xbe\x91",
                                     "\xe5\xb8\xae\xe5\x8a\xa9", "\xe3\x81\x93\xe3\x82\x93",
                                     "\xf0\x9f\x98\x80", "gr\xc3\xbc\xc3\x9f" "e", "\xc3\xa5r",
                                     "\xd9\x85\xd9\x84\xd9\x81", "\xe0\xa4\xab\xe0\xa4\xbe", "na\xc3\xafve"};
  const size_t want = size_t(sizeMb) << 20;
  std::string text;
  text.reserve(want + 256);
  uint32_t seed = 2166136261u;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  while (text.size() < want) {
    if (kind == "eacute") {
      for (int i = 0; i < 40; ++i) text += "\xc3\xa9";
      text += '\n';
      continue;
    }
    const char* const* words = kind == "utf8" ? utf8 : ascii;
    const int count = kind == "comments" ? 1 + int(next() % 4) : 4 + int(next() % 6);
    for (int i = 0; i < count; ++i) {
      text += words[next() % 16];
      text += i + 1 < count ? (next() % 5 == 0 ? ", " : " ") : ".";
    }
    if (kind == "comments") {
      text += " /* ";
      text += ascii[next() % 16];
      text += '\n';
      if (next() % 2 == 0) text += "   more note\n";
      text += "   end */ ";
      text += ascii[next() % 16];
    }
    text += '\n';
  }
  return texts[key] = text;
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
void PreprocessText(benchmark::State& state, const std::string& text, bool perChar);

void Preprocess(benchmark::State& state, const char* kind, bool perChar = false) {
  PreprocessText(state, vtr_BenchPreproCorpus(kind, int(state.range(0))), perChar);
}

void PreprocessText(benchmark::State& state, const std::string& text, bool perChar) {
  const vtr_CLibStreamPreproCfg cfg = CStyleCfg();
  vtr_CUtilRef<vtr_CUtilStreamMem> in(
      new vtr_CUtilStreamMem(vtr_CUtilStr("corpus"), text.data(), int64_t(text.size())));
  vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
  CountingHandler handler;
  int64_t outSize = 0;
  int mapCount = 0;
  int mapPieces = 0;
  int64_t mapBytes = 0;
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
    mapPieces = dest->GetPosMapPieceCount();
    mapBytes = dest->GetPosMapBytes();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["out_MiB"] = double(outSize) / double(1 << 20);
  state.counters["map_runs"] = mapCount;
  state.counters["map_pieces"] = mapPieces;
  state.counters["map_MiB"] = double(mapBytes) / double(1 << 20);
  state.counters["reports"] = double(handler.Count);
}

void BM_PreproPlain(benchmark::State& state) { Preprocess(state, "plain"); }
void BM_PreproMacro(benchmark::State& state) { Preprocess(state, "macro"); }

void BM_PreproPlainPerChar(benchmark::State& state) { Preprocess(state, "plain", true); }
void BM_PreproMacroPerChar(benchmark::State& state) { Preprocess(state, "macro", true); }

// The map's cost per run: compare map_MiB at 8 and 128 MiB of input.
void BM_PreproMapComments(benchmark::State& state) {
  PreprocessText(state, Generated("comments", int(state.range(0))), false);
}
// Characters beyond ASCII against ASCII: compare bytes_per_second.
void BM_PreproScriptAscii(benchmark::State& state) {
  PreprocessText(state, Generated("ascii", int(state.range(0))), false);
}
void BM_PreproScriptUtf8(benchmark::State& state) {
  PreprocessText(state, Generated("utf8", int(state.range(0))), false);
}
void BM_PreproScriptEacute(benchmark::State& state) {
  PreprocessText(state, Generated("eacute", int(state.range(0))), false);
}

// The column query over the map of the macro corpus (a piece per use):
// FindSrcCharPos at places spread over the whole output.
void BM_PreproFindSrcCharPos(benchmark::State& state) {
  const std::string& text = vtr_BenchPreproCorpus("macro", int(state.range(0)));
  vtr_CUtilRef<vtr_CUtilStreamMem> in(
      new vtr_CUtilStreamMem(vtr_CUtilStr("corpus"), text.data(), int64_t(text.size())));
  vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
  CountingHandler handler;
  vtr_CUtilRef<vtr_CLibStreamPreproState> macros(new vtr_CLibStreamPreproState);
  vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), vtr_CUtilUnicodeStream::WriteUtf8));
  vtr_CUtilRef<vtr_CLibStreamPreproSrc> src(new vtr_CLibStreamPreproSrcStream(in.Get()));
  vtr_CLibStreamPrepro::ExecSrc(&handler, nullptr, nullptr, macros.Get(), CStyleCfg(), dest.Get(), src.Get());
  const int32_t lines = dest->GetDestPos().GetLine();
  uint32_t seed = 1;
  int64_t sum = 0;
  for (auto _ : state) {
    seed = seed * 1664525u + 1013904223u;
    const vtr_CUtilTextStreamPos pos = dest->FindSrcCharPos(int32_t(seed % uint32_t(lines)) + 1, int32_t(seed >> 24) + 1);
    sum += pos.GetCol();
  }
  benchmark::DoNotOptimize(sum);
  state.counters["map_pieces"] = dest->GetPosMapPieceCount();
  state.counters["map_MiB"] = double(dest->GetPosMapBytes()) / double(1 << 20);
}
BENCHMARK(BM_PreproFindSrcCharPos)->Arg(8);

BENCHMARK(BM_PreproMapComments)->Arg(8)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreproScriptAscii)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreproScriptUtf8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreproScriptEacute)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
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
  vtr_BenchPreproCorpusCleanUp();
  return 0;
}
