// Fuzz target: the preprocessor's accelerated run against the plain one
// (vtr_CLibStreamPrepro::SetAccelerated), on arbitrary bytes laid out as in
// fuzz_prepro_case.h. Each input runs both ways; any difference in the
// output, the position map (lines and columns: the place the map gives
// every output character), the reports (level, identifier, every value and
// the chain behind each) or the message thrown without a handler is a
// finding.
//
// The accelerated run leaves out the layers (lib_stream_prepro_accel.h)
// that the last byte's low three bits name, and the guard cache when its
// bit 4 is set, so that every combination of them is held to the plain run
// too; its bit 3 set leaves the reading of bodies to their default use,
// clear has every body read at its first use, so that every later use
// walks the pieces of the reading.
//
// Bits 5 and 6 of the last byte switch on the configuration's two switches
// for conventional texts (a directive on a source's first line, blanks after
// the directive character) in both runs; bit 7 attaches an observer to both,
// whose events (every value, in order) must agree too. An accelerated run
// with an observer leaves the guard cache out by itself.
//
// A run that fills the output or exhausts its allocation budget says
// nothing about the other: the two ways allocate differently and write in
// pieces of other sizes, so such inputs are not compared (they still must
// not crash, leak or hang).
#include "fuzz_prepro_case.h"
#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/lib_stream_prepro_chain.h"
#include "lib/stream/lib_stream_prepro_observer.h"

#include <string>
#include <vector>

namespace {

// Generous, since the plain way allocates for every frame and source: it
// only bounds the time of texts whose macros expand exponentially.
constexpr int64_t AllocationMax = 400000;

// Everything a run makes visible, as text.
struct Seen {
  vtr_FuzzPrepro::End Ended = vtr_FuzzPrepro::End::Normal;
  std::string Out;
  std::vector<std::string> Map;
  std::vector<std::string> Cols;  // FindSrcCharPos of every output character, in order
  std::vector<std::string> Reports;
  std::string Thrown;
  std::vector<std::string> Requests;  // what the resource manager saw (CheckRequests)
  std::vector<std::string> Events;    // what the observer was told, when one was attached
};

std::string TextOf(const vtr_CUtilMsg& msg) {
  std::string text = msg.GetCode().GetCharsOrEmpty();
  for (int i = 0; i < msg.GetInfoCount(); ++i) text += std::string("|") + msg.GetInfo(i).GetCharsOrEmpty();
  return text;
}

// Each report with the chain behind it: every link's kind, location, name,
// parameter and the definition of its record.
class RecordingHandler : public vtr_CLibStreamPreproMsgHandler {
 public:
  explicit RecordingHandler(std::vector<std::string>& reports) : Reports(reports) {}
  void Report(int level, const vtr_CUtilMsg& msg) override {
    Reports.push_back(std::to_string(level) + ":" + TextOf(msg));
  }
  void ReportWithChain(int level, const vtr_CUtilMsg& msg, const vtr_CLibStreamPreproChain& chain) override {
    std::string text = std::to_string(level) + ":" + TextOf(msg);
    for (int i = 0; i < chain.GetCount(); ++i) {
      const vtr_CLibStreamPreproChainLink& link = chain.Get(i);
      text += " < " + std::to_string(link.Kind) + ":" + link.Location.GetCharsOrEmpty() + ":" +
              link.Name.GetCharsOrEmpty() + ":" + link.Param.GetCharsOrEmpty() + ":" +
              (link.Macro.Get() != nullptr ? link.Macro->Location.GetCharsOrEmpty() : "-");
    }
    Reports.push_back(text);
  }

 private:
  std::vector<std::string>& Reports;
};

std::string TextOf(const vtr_CUtilTextStreamPos& pos) { return pos.FormatStd().GetCharsOrEmpty(); }
std::string TextOf(const vtr_CUtilStr& s) { return std::string(s.GetCharsOrEmpty(), size_t(s.GetLength())); }
std::string TextOf(const vtr_CLibStreamPreproMacro& m) {
  std::string text = TextOf(m.Location) + "|" + TextOf(m.Content);
  for (int i = 0; i < m.ParamNames.GetCount(); ++i) text += "|" + TextOf(m.ParamNames[i]);
  return text;
}

class RecordingObserver : public vtr_CLibStreamPreproObserver {
 public:
  explicit RecordingObserver(std::vector<std::string>& events) : Events(events) {}
  void HandleIncludeBegin(const vtr_CUtilStr& location, const vtr_CUtilStr& name, bool opened,
                          const vtr_CUtilStr& sourceName) override {
    Events.push_back("begin|" + TextOf(location) + "|" + TextOf(name) + (opened ? "|opened|" : "|none|") +
                     TextOf(sourceName));
  }
  void HandleIncludeEnd(const vtr_CUtilStr& location, const vtr_CUtilStr& name) override {
    Events.push_back("end|" + TextOf(location) + "|" + TextOf(name));
  }
  void HandleDefine(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                    const vtr_CLibStreamPreproMacro& macro) override {
    Events.push_back("define|" + TextOf(pos) + "|" + TextOf(name) + "|" + TextOf(macro));
  }
  void HandleUndef(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                   const vtr_CLibStreamPreproMacro& macro) override {
    Events.push_back("undef|" + TextOf(pos) + "|" + TextOf(name) + "|" + TextOf(macro));
  }
  void HandleExpand(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                    const vtr_CLibStreamPreproMacro& macro, const vtr_CUtilStr* values, int valueCnt,
                    bool active) override {
    std::string text = "expand|" + TextOf(pos) + "|" + TextOf(name) + "|" + TextOf(macro) + (active ? "|on" : "|off");
    for (int i = 0; i < valueCnt; ++i) text += "|" + TextOf(values[i]);
    Events.push_back(text);
  }
  void HandleSkip(const vtr_CUtilTextStreamPos& from, const vtr_CUtilTextStreamPos& to) override {
    Events.push_back("skip|" + TextOf(from) + "|" + TextOf(to));
  }

 private:
  std::vector<std::string>& Events;
};

Seen RunOnce(vtr_FuzzPrepro::Case c, bool accelerated, unsigned layersOff, unsigned bodyReadAtUse, bool observed) {
  vtr_CLibStreamPrepro::SetAccelerated(accelerated);
  vtr_LibStreamPreproSetLayersOff(layersOff);
  vtr_LibStreamPreproSetBodyReadAtUse(bodyReadAtUse);
  Seen seen;
  RecordingHandler handler(seen.Reports);
  RecordingObserver observer(seen.Events);
  if (observed) c.Cfg.SetObserver(&observer);
  vtr_CUtilRef<vtr_FuzzPrepro::CappedStream> out(new vtr_FuzzPrepro::CappedStream(vtr_CUtilStr("out")));
  vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), c.Encoding));
  vtr_CUtilMsg thrown;
  seen.Ended = c.Run(handler, dest.Get(), AllocationMax, &thrown, &seen.Requests);
  vtr_CLibStreamPrepro::SetAccelerated(true);
  vtr_LibStreamPreproSetLayersOff(0);
  vtr_LibStreamPreproSetBodyReadAtUse(vtr_LibStreamPreproBodyReadAtUse);
  if (seen.Ended == vtr_FuzzPrepro::End::Thrown) seen.Thrown = TextOf(thrown);
  seen.Out.assign(reinterpret_cast<const char*>(out->GetData()), size_t(out->GetSize()));
  for (int i = 0; i < dest->GetPosMapCount(); ++i) {
    const vtr_CLibStreamPreproDestEntry& e = dest->GetPosMapEntry(i);
    seen.Map.push_back(std::to_string(e.DestLine) + "\t" + e.SrcLoc.Name.GetCharsOrEmpty() + "\t" +
                       std::to_string(e.SrcLoc.Line));
  }
  // The output read back as the preprocessor reads a text, which counts
  // lines and columns as the destination does.
  vtr_CUtilRef<vtr_CUtilStreamMem> back(
      new vtr_CUtilStreamMem(vtr_CUtilStr("back"), seen.Out.data(), int64_t(seen.Out.size())));
  vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> chars(new vtr_CLibStreamPreproSrcStream(back.Get()));
  for (; chars->GetCurChar() != 0; chars->Next()) {
    const vtr_CUtilTextStreamPos at = chars->GetCurPos();
    seen.Cols.push_back(dest->FindSrcCharPos(at.GetLine(), at.GetCol()).FormatStd().GetCharsOrEmpty());
  }
  return seen;
}

// The guard cache's part: a re-inclusion written from a recording is noted
// by the resource manager instead of opened, with the same request and the
// same receiver kept, so that both runs made the same requests.
void CheckRequests(const Seen& accelerated, const Seen& reference) {
  VTR_FUZZ_CHECK(accelerated.Requests == reference.Requests);
}

bool Bounded(vtr_FuzzPrepro::End end) {
  return end == vtr_FuzzPrepro::End::Normal || end == vtr_FuzzPrepro::End::Thrown;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vtr_FuzzBudgetHooks::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vtr_FuzzPrepro::Case c(data, size);
  const unsigned last = size > 0 ? data[size - 1] : 0u;
  c.Cfg.DirectiveOnFirstLine = (last & 32u) != 0;
  c.Cfg.BlanksAfterDirectiveChar = (last & 64u) != 0;
  const bool observed = (last & 128u) != 0;
  const unsigned layersOff = (last & 7u) | ((last & 16u) != 0 ? unsigned(vtr_LibStreamPreproLayerGuards) : 0u);
  const Seen accelerated =
      RunOnce(c, true, layersOff, (last & 8u) != 0 ? vtr_LibStreamPreproBodyReadAtUse : 1u, observed);
  const Seen reference = RunOnce(c, false, 0, vtr_LibStreamPreproBodyReadAtUse, observed);
  if (!Bounded(accelerated.Ended) || !Bounded(reference.Ended)) return 0;
  VTR_FUZZ_CHECK(accelerated.Ended == reference.Ended);
  VTR_FUZZ_CHECK(accelerated.Out == reference.Out);
  VTR_FUZZ_CHECK(accelerated.Map == reference.Map);
  VTR_FUZZ_CHECK(accelerated.Cols == reference.Cols);
  VTR_FUZZ_CHECK(accelerated.Reports == reference.Reports);
  VTR_FUZZ_CHECK(accelerated.Thrown == reference.Thrown);
  CheckRequests(accelerated, reference);
  VTR_FUZZ_CHECK(accelerated.Events == reference.Events);
  return 0;
}
