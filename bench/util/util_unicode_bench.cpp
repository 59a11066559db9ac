// Decoding and encoding one code point per call, as the preprocessor does:
// through a memory stream's windows, and through a stream that offers none
// (one virtual call per byte), for comparison.
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>


namespace {

typedef vtr_CUtilUnicodeStream US;

// Forwards to a memory stream but hides its windows.
class NoWindowStream : public vtr_CUtilStream {
 public:
  // Inner is a counted reference, so the memory stream lives at least as long as this wrapper.
  // Both share one position: a SetPos through either moves the other.
  explicit NoWindowStream(vtr_CUtilStreamMem* inner) : Inner(inner) {}
  vtr_CUtilStr GetName() override { return Inner->GetName(); }
  bool IsValid() override { return Inner->IsValid(); }
  void Close() override { Inner->Close(); }
  void Read(int count, unsigned char* dest) override { Inner->Read(count, dest); }
  void Write(int count, const unsigned char* src) override { Inner->Write(count, src); }
  int ReadPartial(int count, unsigned char* dest) override { return Inner->ReadPartial(count, dest); }
  int WritePartial(int count, const unsigned char* src) override { return Inner->WritePartial(count, src); }
  int64_t GetPos() override { return Inner->GetPos(); }
  void SetPos(int64_t pos) override { Inner->SetPos(pos); }
  int64_t GetSize() override { return Inner->GetSize(); }
  void Truncate() override { Inner->Truncate(); }
  int64_t GetRest() override { return Inner->GetRest(); }
  bool IsEnd() override { return Inner->IsEnd(); }
  void Flush() override { Inner->Flush(); }
  void ErrorInvalid() override { Inner->ErrorInvalid(); }
  void ErrorEndOfStream() override { Inner->ErrorEndOfStream(); }
  void ErrorSetPosOutOfRange() override { Inner->ErrorSetPosOutOfRange(); }
  void ErrorTruncate() override { Inner->ErrorTruncate(); }

 private:
  vtr_CUtilRef<vtr_CUtilStreamMem> Inner;
};

// Deterministic text: kind 0 ASCII, 1 mixed UTF-8 (one in eight characters
// outside ASCII), 2 the same text in UTF-16 LE with a mark.
std::string MakeText(int kind, int size) {
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem());
  int32_t encoding = kind == 2 ? int32_t(US::WriteUtf16Le) : int32_t(US::WriteUtf8);
  US::WriteHead(mem.Get(), encoding);
  unsigned x = 12345;
  // The size is tested before each character, so the last one may overshoot: a three-byte UTF-8
  // character begun at size - 1 ends at size + 2. Callers therefore count text.size(), not the
  // size they asked for. Kind 2 reaches the limit with fewer characters than kind 1, as each takes
  // two bytes against about 1.2 on average.
  while (mem->GetSize() < size) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 18 of x choose the range. ASCII runs from 0x20 to 0x79 (32 + 89), the rest from
    // 0xA0 to 0x309F. That stays below the surrogates, so every character fits one UTF-16 unit and
    // at most three UTF-8 bytes.
    int32_t c = kind == 0 || (x >> 16) % 8 != 0 ? int32_t(' ' + (x >> 8) % 90) : int32_t(0xA0 + (x >> 8) % 0x3000);
    US::WriteChar(mem.Get(), encoding, c);
  }
  return std::string(reinterpret_cast<const char*>(mem->GetData()), size_t(mem->GetSize()));
}

void BM_Decode(benchmark::State& state, bool windows) {
  std::string text = MakeText(int(state.range(0)), 1 << 20);
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem("bench", text.data(), int64_t(text.size())));
  vtr_CUtilRef<NoWindowStream> plain(new NoWindowStream(mem.Get()));
  // The cast gives both branches a common type; the two classes are otherwise unrelated pointers
  // to the conditional operator.
  vtr_CUtilStream* stream = windows ? static_cast<vtr_CUtilStream*>(mem.Get()) : plain.Get();
  for (auto _ : state) {
    stream->SetPos(0);
    // Set anew on each pass, so that no pass starts with an encoding settled by an earlier one.
    int32_t encoding = US::ReadAuto;
    int64_t sum = 0;
    while (!US::IsEnd(stream, encoding)) sum += US::ReadChar(stream, encoding);
    // Without a use of the sum the compiler could drop the decoding loop.
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Encode(benchmark::State& state, bool windows) {
  std::string text = MakeText(1, 1 << 20);
  std::vector<int32_t> points;
  {
    vtr_CUtilRef<vtr_CUtilStreamMem> src(new vtr_CUtilStreamMem("src", text.data(), int64_t(text.size())));
    int32_t encoding = US::ReadUtf8;
    while (!US::IsEnd(src.Get(), encoding)) points.push_back(US::ReadChar(src.Get(), encoding));
  }
  // Here the argument is passed on as the write code itself, while BM_Decode takes a text kind.
  int32_t write = int32_t(state.range(0));
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem());
  vtr_CUtilRef<NoWindowStream> plain(new NoWindowStream(mem.Get()));
  vtr_CUtilStream* stream = windows ? static_cast<vtr_CUtilStream*>(mem.Get()) : plain.Get();
  for (auto _ : state) {
    // Rewinding makes each pass write over the previous one instead of appending to it.
    stream->SetPos(0);
    for (int32_t c : points) US::WriteChar(stream, write, c);
  }
  // Counts the UTF-8 size of the source text for both write codes, so the UTF-16 rate is not in
  // bytes written, but the two rates compare the same characters.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

}  // namespace

// Arg: 0 ASCII, 1 mixed UTF-8, 2 UTF-16 LE.
BENCHMARK_CAPTURE(BM_Decode, windows, true)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(BM_Decode, no_windows, false)->Arg(0)->Arg(1)->Arg(2);
// Arg: the write code (0 UTF-8, 2 UTF-16 LE).
BENCHMARK_CAPTURE(BM_Encode, windows, true)->Arg(0)->Arg(2);
BENCHMARK_CAPTURE(BM_Encode, no_windows, false)->Arg(0)->Arg(2);
int main(int argc, char** argv) {
#if !defined(__OPTIMIZE__) && !defined(_MSC_VER) || (defined(_MSC_VER) && defined(_DEBUG))
  std::fprintf(stderr, "warning: this benchmark was built without optimisation; its figures mean little\n");
#endif
  // Removes the flags it recognises from argv, so whatever is left for the next check is a mistake
  // on the command line.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
