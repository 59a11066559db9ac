// Fuzz target: the preprocessor on arbitrary bytes (the input's layout is
// in fuzz_prepro_case.h).
//
// Without a handler the first diagnostic is thrown as vtr_CUtilMsg: the
// expected end of such a run. The budget of AllocationMax allocations
// drives the out-of-memory paths at every depth. Any other exception, a
// crash, a leak or a sanitizer report is a finding.
//
// After the run: the position map's lines never decrease, FindSrcPos of
// every output line (and of lines far outside) answers with a known source
// name or, before the first run, the empty name and the line itself, and a
// line where runs start maps through one of them or the run before it.
#include "fuzz_prepro_case.h"

#include <climits>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int64_t AllocationMax = 200000;

class CountingHandler : public vtr_CUtilMsgHandler {
 public:
  void Report(int level, const vtr_CUtilMsg& msg) override {
    // Errors, and the warnings a run reports at level 1 (never thrown).
    VTR_FUZZ_CHECK(level == 1 || level == 2);
    VTR_FUZZ_CHECK(msg.GetInfoCount() >= 1);
    ++Count;
  }
  int Count = 0;
};

void CheckMap(const vtr_CLibStreamPreproDest& dest, const std::set<std::string>& names) {
  const int count = dest.GetPosMapCount();
  for (int i = 1; i < count; ++i)
    VTR_FUZZ_CHECK(dest.GetPosMapEntry(i - 1).DestLine <= dest.GetPosMapEntry(i).DestLine);
  const int64_t firstLine = count > 0 ? dest.GetPosMapEntry(0).DestLine : INT64_MAX;
  const int lastLine = dest.GetDestPos().GetLine();
  // Every output line, one beyond, and lines far outside in both directions.
  std::vector<int32_t> lines = {INT32_MIN, -1, 0, INT32_MAX};
  for (int line = 1; line <= lastLine + 1; ++line) lines.push_back(line);
  for (int32_t line : lines) {
    vtr_CUtilTextStreamPos pos = dest.FindSrcPos(line);
    if (line < firstLine) {
      VTR_FUZZ_CHECK(pos.GetName().IsEmpty());
      VTR_FUZZ_CHECK(pos.GetLine() == line);
    } else {
      VTR_FUZZ_CHECK(names.count(pos.GetName().GetCharsOrEmpty()) == 1);
    }
  }
  // A line on which runs start maps through the one that holds its first
  // character: one of them that opens the line, or else the last run
  // before it, continued.
  for (int i = 0; i < count; ++i) {
    const vtr_CLibStreamPreproDestEntry& e = dest.GetPosMapEntry(i);
    if (i > 0 && dest.GetPosMapEntry(i - 1).DestLine == e.DestLine) continue;
    vtr_CUtilTextStreamPos pos = dest.FindSrcPos(e.DestLine);
    bool through = false;
    for (int j = i; j < count && dest.GetPosMapEntry(j).DestLine == e.DestLine; ++j) {
      const vtr_CLibStreamPreproDestEntry& on = dest.GetPosMapEntry(j);
      through = through || (pos.GetLine() == on.SrcLoc.Line && pos.GetName().Compare(on.SrcLoc.Name) == 0);
    }
    if (i > 0) {
      const vtr_CLibStreamPreproDestEntry& before = dest.GetPosMapEntry(i - 1);
      const int64_t line = int64_t(before.SrcLoc.Line) + (e.DestLine - before.DestLine);
      through = through || (pos.GetLine() == line && pos.GetName().Compare(before.SrcLoc.Name) == 0);
    }
    VTR_FUZZ_CHECK(through);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vtr_FuzzBudgetHooks::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vtr_FuzzPrepro::Case c(data, size);
  std::set<std::string> names = {"src"};
  for (size_t i = 0; i < c.Parts.size(); ++i) names.insert(std::to_string(i));
  CountingHandler handler;
  vtr_CUtilRef<vtr_FuzzPrepro::CappedStream> out(new vtr_FuzzPrepro::CappedStream(vtr_CUtilStr("out")));
  vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), c.Encoding));
  c.Run(handler, dest.Get(), AllocationMax);
  CheckMap(*dest, names);
  return 0;
}
