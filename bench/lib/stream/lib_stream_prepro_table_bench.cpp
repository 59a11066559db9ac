// The cost of the preprocessor's macro table as it grows: per definition and
// per use, at 10^3, 10^4, 10^5 and 10^6 definitions, accelerated and the
// plain way (vtr_CLibStreamPrepro::SetAccelerated; the argument "accel").
//
// The definitions are those of bench/prepro_corpus.py's many-macros kind,
// made here: half object-like ("#define M_k w1 w2"), half with one parameter
// ("#define M_k(v_) w v_ w"). Rows:
// - BM_DefineText: a text of N definition lines, run into a fresh table
//   (what a resource file of definitions costs); per_def is the time of
//   one (the counter shows it in seconds: "278n" is 278 ns).
// - BM_DefineApi: the same definitions entered with
//   vtr_CLibStreamPreproState::Define, the strings made as a caller makes
//   them; per_def.
// - BM_Use: a text of 2^17 uses picked uniformly from the N definitions,
//   a word between each two, run again and again over the same table (its
//   first run, untimed, builds whatever the table builds at first need);
//   per_use is the time of a run over the uses, words and line ends
//   included. BM_UseNoTable is the same text with an empty table: the cost of
//   reading it without expanding anything.
// - BM_SearchMacro: the table's lookup alone, as the rows above draw their
//   uses; per_lookup.
//
// Memory is counted on the BM_DefineText rows, once each, untimed (the
// counting makes every allocation slow), with the memory hooks of the
// system layer replaced by counting ones (tests/support/counting_hooks.h):
// B_per_def and allocs_per_def are the bytes (as requested from the hooks;
// the heap adds its own overhead to each block) and blocks that the table
// holds after the definitions, over N; B_per_def_used the same after a run
// of uses (with the index or whatever a use leaves behind); run_peak_B the
// most bytes a run of uses holds at once beyond the table.
//
// Only the public interface is used (Define, ExecSrc over a text; the C-like
// syntax and the mode switch of the tests' prepro_run.h), so that the
// figures stay comparable while the library's insides change.
#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/prepro_run.h"
#include "support/counting_hooks.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int UseCount = 1 << 17;

const char* const Words[] = {"alpha", "bo", "cando", "de",   "elmo",  "fa",   "gandor", "ha",
                             "iri",   "jo", "kalem", "lu",   "mira",  "no",   "orsa",   "pe",
                             "quin",  "ro", "sato",  "ti",   "umber", "va",   "wendel", "xo",
                             "yara",  "zu", "brel",  "cort", "dask",  "emin", "forl",   "gesh"};
constexpr uint32_t WordCount = sizeof(Words) / sizeof(Words[0]);

// A fixed sequence of pseudo-random numbers, the same in every run.
class Draw {
 public:
  explicit Draw(uint64_t seed) : State(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next(uint32_t bound) {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return uint32_t(State % bound);
  }
  const char* Word() { return Words[Next(WordCount)]; }

 private:
  uint64_t State;
};

bool HasParam(int64_t k) { return (k & 1) != 0; }

struct Definition {
  std::string Name;
  std::string Body;
};

// The definitions of a table of count, each made once.
const std::vector<Definition>& Definitions(int64_t count) {
  static std::map<int64_t, std::vector<Definition> > made;
  std::vector<Definition>& defs = made[count];
  if (!defs.empty()) return defs;
  Draw draw{uint64_t(count)};
  defs.resize(size_t(count));
  for (int64_t k = 0; k < count; ++k) {
    Definition& d = defs[size_t(k)];
    d.Name = "M_" + std::to_string(k);
    if (HasParam(k)) {
      d.Body = std::string(draw.Word()) + " v_ " + draw.Word();
    } else {
      d.Body = draw.Word();
      for (uint32_t extra = draw.Next(3); extra > 0; --extra) d.Body += std::string(" ") + draw.Word();
    }
  }
  return defs;
}

// The text of the definitions; it starts with a comment line, since a
// directive on a text's first line is not one.
const std::string& DefinitionText(int64_t count) {
  static std::map<int64_t, std::string> made;
  std::string& text = made[count];
  if (!text.empty()) return text;
  text = "// " + std::to_string(count) + " definitions\n";
  for (int64_t k = 0; k < count; ++k) {
    const Definition& d = Definitions(count)[size_t(k)];
    text += "#define " + d.Name + (HasParam(k) ? "(v_) " : " ") + d.Body + "\n";
  }
  return text;
}

// UseCount uses of the count definitions, eight to a line, a word after
// each (an object-like use is never followed by '(').
const std::string& UseText(int64_t count) {
  static std::map<int64_t, std::string> made;
  std::string& text = made[count];
  if (!text.empty()) return text;
  Draw draw{uint64_t(count) + 7};
  text = "// uses\n";
  for (int use = 0; use < UseCount; ++use) {
    const int64_t k = int64_t(draw.Next(uint32_t(count)));
    text += "M_" + std::to_string(k);
    text += HasParam(k) ? std::string("( ") + draw.Word() + " ) " : std::string(" ");
    text += draw.Word();
    text += use % 8 == 7 ? " ;\n" : " ";
  }
  return text;
}

class CountingHandler : public vtr_CUtilMsgHandler {
 public:
  void Report(int, const vtr_CUtilMsg&) override { ++Count; }
  int64_t Count = 0;
};

// Runs the preprocessor over in (from its start) with table, writing to
// out when it is not null.
void Run(vtr_CUtilStreamMem* in, vtr_CUtilStreamMem* out, vtr_CLibStreamPreproState* table, CountingHandler* handler) {
  in->SetPos(0);
  vtr_CUtilRef<vtr_CLibStreamPreproDest> dest;
  if (out != nullptr) {
    out->SetPos(0);
    out->Truncate();
    dest.Reset(new vtr_CLibStreamPreproDest(out, vtr_CUtilUnicodeStream::WriteUtf8));
  }
  vtr_CUtilRef<vtr_CLibStreamPreproSrc> src(new vtr_CLibStreamPreproSrcStream(in));
  vtr_CLibStreamPrepro::ExecSrc(handler, nullptr, nullptr, table, CStyleCfg(), dest.Get(), src.Get());
}

vtr_CUtilRef<vtr_CUtilStreamMem> StreamOf(const std::string& text) {
  return vtr_CUtilRef<vtr_CUtilStreamMem>(
      new vtr_CUtilStreamMem(vtr_CUtilStr("text"), text.data(), int64_t(text.size())));
}

// What the table of count holds, and what a run of uses takes, counted
// through the memory hooks; the streams are made before the counting
// starts and no run writes output, so only the table and the runs count.
void CountMemory(benchmark::State& state, int64_t count) {
  vtr_CUtilRef<vtr_CUtilStreamMem> defs = StreamOf(DefinitionText(count));
  vtr_CUtilRef<vtr_CUtilStreamMem> uses = StreamOf(UseText(count));
  CountingHandler handler;
  vtr_TestCountingHooks hooks;
  {
    vtr_CUtilRef<vtr_CLibStreamPreproState> table(new vtr_CLibStreamPreproState);
    // blocks allocated since the hooks were installed and not released
    auto liveBlocks = [&hooks] {
      using Family = vtr_TestCountingHooks::Family;
      return hooks.GetAllocCount(Family::Single) + hooks.GetAllocCount(Family::Array) -
             hooks.GetFreeCount(Family::Single) - hooks.GetFreeCount(Family::Array);
    };
    const int64_t before = hooks.GetLiveBytes();
    const int64_t blocksBefore = liveBlocks();
    Run(defs.Get(), nullptr, table.Get(), &handler);
    const int64_t defined = hooks.GetLiveBytes();
    const int64_t allocs = liveBlocks() - blocksBefore;
    Run(uses.Get(), nullptr, table.Get(), &handler);
    const int64_t used = hooks.GetLiveBytes();
    hooks.ResetPeak();
    Run(uses.Get(), nullptr, table.Get(), &handler);
    state.counters["B_per_def"] = double(defined - before) / double(count);
    state.counters["allocs_per_def"] = double(allocs) / double(count);
    state.counters["B_per_def_used"] = double(used - before) / double(count);
    state.counters["run_peak_B"] = double(hooks.GetPeakBytes() - used);
  }
  if (handler.Count != 0) state.SkipWithError("the runs reported faults");
}

void BM_DefineText(benchmark::State& state) {
  const int64_t count = state.range(0);
  PreproMode mode(state.range(1) != 0);
  vtr_CUtilRef<vtr_CUtilStreamMem> in = StreamOf(DefinitionText(count));
  vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
  CountingHandler handler;
  for (auto _ : state) {
    vtr_CUtilRef<vtr_CLibStreamPreproState> table(new vtr_CLibStreamPreproState);
    Run(in.Get(), out.Get(), table.Get(), &handler);
    state.PauseTiming();
    table.Reset();
    state.ResumeTiming();
  }
  state.counters["per_def"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (handler.Count != 0) state.SkipWithError("the definitions reported faults");
  CountMemory(state, count);
}

void BM_DefineApi(benchmark::State& state) {
  const int64_t count = state.range(0);
  PreproMode mode(state.range(1) != 0);
  const std::vector<Definition>& defs = Definitions(count);
  const vtr_CUtilStr location("text");
  vtr_CUtilArray<vtr_CUtilStr> noParams;
  vtr_CUtilArray<vtr_CUtilStr> oneParam;
  oneParam.Append(vtr_CUtilStr("v_"));
  for (auto _ : state) {
    vtr_CUtilRef<vtr_CLibStreamPreproState> table(new vtr_CLibStreamPreproState);
    for (int64_t k = 0; k < count; ++k) {
      const Definition& d = defs[size_t(k)];
      table->Define(nullptr, location, vtr_CUtilStr(d.Name.data(), int(d.Name.size())),
                    HasParam(k) ? oneParam : noParams, vtr_CUtilStr(d.Body.data(), int(d.Body.size())));
    }
    state.PauseTiming();
    table.Reset();
    state.ResumeTiming();
  }
  state.counters["per_def"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Uses(benchmark::State& state, bool withTable) {
  const int64_t count = state.range(0);
  PreproMode mode(state.range(1) != 0);
  vtr_CUtilRef<vtr_CUtilStreamMem> defs = StreamOf(DefinitionText(count));
  vtr_CUtilRef<vtr_CUtilStreamMem> in = StreamOf(UseText(count));
  vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
  CountingHandler handler;
  vtr_CUtilRef<vtr_CLibStreamPreproState> table(new vtr_CLibStreamPreproState);
  if (withTable) Run(defs.Get(), nullptr, table.Get(), &handler);
  Run(in.Get(), out.Get(), table.Get(), &handler);
  for (auto _ : state) Run(in.Get(), out.Get(), table.Get(), &handler);
  state.counters["per_use"] =
      benchmark::Counter(double(UseCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["out_MiB"] = double(out->GetSize()) / double(1 << 20);
  if (handler.Count != 0) state.SkipWithError("the runs reported faults");
}

// The table's lookup alone: UseCount names drawn as BM_Use draws its uses,
// each looked up with SearchMacro and its record's body length read (what
// a use reads next), one after the other; per_lookup. What a lookup costs
// beyond the cache's reach shows here without the rest of a use.
void BM_SearchMacro(benchmark::State& state) {
  const int64_t count = state.range(0);
  const std::vector<Definition>& defs = Definitions(count);
  vtr_CUtilRef<vtr_CLibStreamPreproState> table(new vtr_CLibStreamPreproState);
  const vtr_CUtilStr location("text");
  vtr_CUtilArray<vtr_CUtilStr> noParams;
  for (int64_t k = 0; k < count; ++k) {
    const Definition& d = defs[size_t(k)];
    table->Define(nullptr, location, vtr_CUtilStr(d.Name.data(), int(d.Name.size())), noParams,
                  vtr_CUtilStr(d.Body.data(), int(d.Body.size())));
  }
  Draw draw{uint64_t(count) + 7};
  std::vector<std::string> names(UseCount);
  for (std::string& name : names) name = "M_" + std::to_string(draw.Next(uint32_t(count)));
  int64_t bytes = 0;
  for (auto _ : state) {
    // Each lookup waits for the one before, as the uses of a text do (the
    // next name depends on the length read, which is always below 2^30):
    // the figure is the latency of a lookup, not the throughput of many.
    for (size_t i = 0; i < names.size();) {
      const std::string& name = names[i];
      const int length = table->SearchMacro(name.data(), int(name.size()))->Content.GetLength();
      bytes += length;
      i += 1 + size_t(length >> 30);
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["per_lookup"] =
      benchmark::Counter(double(UseCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Use(benchmark::State& state) { Uses(state, true); }
void BM_UseNoTable(benchmark::State& state) { Uses(state, false); }

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"defs", "accel"});
  for (int accel = 1; accel >= 0; --accel)
    for (int64_t count : {int64_t(1000), int64_t(10000), int64_t(100000), int64_t(1000000)}) b->Args({count, accel});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DefineText)->Apply(Sizes);
BENCHMARK(BM_DefineApi)->Apply(Sizes);
BENCHMARK(BM_Use)->Apply(Sizes);
BENCHMARK(BM_SearchMacro)
    ->ArgNames({"defs"})
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UseNoTable)
    ->ArgNames({"defs", "accel"})
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
#ifndef NDEBUG
  std::fprintf(stderr, "warning: built without optimisation (NDEBUG unset); the figures mean little\n");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
