// Runs the preprocessor over a text held in memory, for the tests of the
// main loop, expansion, inclusion and the nesting bound: the source is a
// memory stream named "src" (so reports carry real lines and columns), the
// output a memory stream, and every report is collected in a short form.
#ifndef VTR_TESTS_PREPRO_RUN_H
#define VTR_TESTS_PREPRO_RUN_H

#include "lib/stream/lib_stream_prepro.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Runs accelerated or the plain way (vtr_CLibStreamPrepro::SetAccelerated)
// for as long as it lives; the mode before comes back afterwards.
class PreproMode {
 public:
  explicit PreproMode(bool accelerated) : Saved(vtr_CLibStreamPrepro::IsAccelerated()) {
    vtr_CLibStreamPrepro::SetAccelerated(accelerated);
  }
  ~PreproMode() { vtr_CLibStreamPrepro::SetAccelerated(Saved); }
  PreproMode(const PreproMode&) = delete;
  PreproMode& operator=(const PreproMode&) = delete;

 private:
  bool Saved;
};

// '#' directives, '\' glue, "//" line comments, "/*" "*/" block comments.
inline vtr_CLibStreamPreproCfg CStyleCfg() {
  vtr_CLibStreamPreproCfg cfg;
  cfg.DirectiveChar = '#';
  cfg.GlueChar = '\\';
  cfg.CommentLineBeg1 = '/', cfg.CommentLineBeg2 = '/';
  cfg.CommentBlockBeg1 = '/', cfg.CommentBlockBeg2 = '*';
  cfg.CommentBlockEnd1 = '*', cfg.CommentBlockEnd2 = '/';
  return cfg;
}

// A report as "key@location": the identifier without the library's prefix
// (other identifiers stay whole), then the message's first value.
inline std::string ShortOf(const vtr_CUtilMsg& msg) {
  std::string code = msg.GetCode().GetCharsOrEmpty();
  const std::string prefix = "lib/stream/lib_stream_prepro.";
  if (code.compare(0, prefix.size(), prefix) == 0) code.erase(0, prefix.size());
  return code + "@" + msg.GetLocation().GetCharsOrEmpty();
}

// Whether a report in ShortOf form is a warning (level 1, never thrown).
inline bool IsWarningShort(const std::string& shortForm) { return shortForm.rfind("warning_", 0) == 0; }

// The reports in ShortOf form that are errors: those a run without a
// handler throws, the first of them ending it.
inline std::vector<std::string> ErrorsOf(const std::vector<std::string>& reports) {
  std::vector<std::string> errors;
  for (const std::string& r : reports)
    if (!IsWarningShort(r)) errors.push_back(r);
  return errors;
}

struct PreproMapRow {
  int DestLine;
  std::string Name;
  int Line;
  bool operator==(const PreproMapRow& o) const { return DestLine == o.DestLine && Name == o.Name && Line == o.Line; }
};
inline std::ostream& operator<<(std::ostream& os, const PreproMapRow& r) {
  return os << "{" << r.DestLine << ", \"" << r.Name << "\", " << r.Line << "}";
}

struct PreproRunResult {
  std::string Out;
  std::vector<std::string> Reports;  // ShortOf each, in order
  std::string ThrownShort;           // ShortOf the thrown message
  std::vector<int> Levels;
  std::vector<vtr_CUtilMsg> Msgs;
  std::vector<PreproMapRow> Map;
  // With PreproRunOptions::LineSources: FindSrcPos of every output line (a
  // last line without a line end counts, an empty one after the last line
  // end does not), as "name:line".
  std::vector<std::string> LineSources;
  bool Threw = false;
  vtr_CUtilMsg Thrown;
  std::vector<std::string> ThrownValues;

  // Drops the library objects held (messages), for a check that every
  // allocation of the library was released while the result lives on.
  void DropMessages() {
    Msgs.clear();
    Thrown = vtr_CUtilMsg();
  }
};

struct PreproRunOptions {
  vtr_CLibStreamPreproCfg Cfg = CStyleCfg();
  bool Handler = true;
  bool Dest = true;
  vtr_CLibStreamPreproState* State = nullptr;  // with UseState and no State: a fresh table per run
  bool UseState = true;
  vtr_CCompResMgr* ResMgr = nullptr;
  vtr_CUtilNotifGather* Gather = nullptr;
  // Instead of a source over text: ExecRes of this name.
  std::string Resource;
  bool LineSources = false;
  // The stream source's encoding (a read state of vtr_CUtilUnicodeStream).
  int32_t InputEncoding = vtr_CUtilUnicodeStream::ReadAuto;
  // Called by the handler with every report, after it is collected: a
  // client's code that runs inside the run.
  std::function<void(const vtr_CUtilMsg&)> OnReport;
};

class PreproCollect : public vtr_CUtilMsgHandler {
 public:
  void Report(int level, const vtr_CUtilMsg& msg) override {
    Result->Reports.push_back(ShortOf(msg));
    Result->Levels.push_back(level);
    Result->Msgs.push_back(msg);
    if (OnReport) OnReport(msg);
  }
  PreproRunResult* Result = nullptr;
  std::function<void(const vtr_CUtilMsg&)> OnReport;
};

inline std::string TextOf(vtr_CUtilStreamMem& stream) {
  const unsigned char* data = stream.GetData();
  return std::string(reinterpret_cast<const char*>(data), size_t(stream.GetSize()));
}

inline PreproRunResult RunPrepro(const std::string& text, const PreproRunOptions& opt = PreproRunOptions()) {
  PreproRunResult result;
  PreproCollect handler;
  handler.Result = &result;
  handler.OnReport = opt.OnReport;
  vtr_CLibStreamPreproState ownState;
  vtr_CLibStreamPreproState* state = opt.State != nullptr ? opt.State : (opt.UseState ? &ownState : nullptr);
  vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
  vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), vtr_CUtilUnicodeStream::WriteUtf8));
  vtr_CUtilRef<vtr_CUtilStreamMem> in(new vtr_CUtilStreamMem(vtr_CUtilStr("src"), text.data(), int64_t(text.size())));
  vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(in.Get(), opt.InputEncoding));
  try {
    if (opt.Resource.empty()) {
      vtr_CLibStreamPrepro::ExecSrc(opt.Handler ? &handler : nullptr, opt.ResMgr, opt.Gather, state, opt.Cfg,
                                    opt.Dest ? dest.Get() : nullptr, src.Get());
    } else {
      vtr_CLibStreamPrepro::ExecRes(opt.Handler ? &handler : nullptr, opt.ResMgr, opt.Gather, state, opt.Cfg,
                                    opt.Dest ? dest.Get() : nullptr, vtr_CUtilStr("client"),
                                    vtr_CUtilStr(opt.Resource.c_str()));
    }
  } catch (const vtr_CUtilMsg& msg) {
    result.Threw = true;
    result.Thrown = msg;
    result.ThrownShort = ShortOf(msg);
    for (int i = 0; i < msg.GetInfoCount(); ++i) result.ThrownValues.push_back(msg.GetInfo(i).GetCharsOrEmpty());
  }
  result.Out = TextOf(*out);
  for (int i = 0; i < dest->GetPosMapCount(); ++i) {
    const vtr_CLibStreamPreproDestEntry& e = dest->GetPosMapEntry(i);
    result.Map.push_back({e.DestLine, e.SrcLoc.Name.GetCharsOrEmpty(), e.SrcLoc.Line});
  }
  if (opt.LineSources) {
    const vtr_CUtilTextStreamPos& end = dest->GetDestPos();
    const int lines = end.GetCol() > 1 ? end.GetLine() : end.GetLine() - 1;
    for (int line = 1; line <= lines; ++line) {
      const vtr_CUtilTextStreamPos src = dest->FindSrcPos(line);
      result.LineSources.push_back(std::string(src.GetName().GetCharsOrEmpty()) + ":" + std::to_string(src.GetLine()));
    }
  }
  return result;
}

#endif
