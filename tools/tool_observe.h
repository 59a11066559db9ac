// What "vantor-stream prepro" shows of a run besides its output: a line
// per event of the library's observer (--trace) and the macro table in
// name order after the run (--list-macros). The line formats are in
// docs/tool.md.
#ifndef VTR_TOOL_OBSERVE_H
#define VTR_TOOL_OBSERVE_H

#include "tool_common.h"

#include "lib/stream/lib_stream_prepro_observer.h"

#include <cstdio>
#include <string>

// Writes a line per event, names mapped, to a standard stream (in order
// with the diagnostics printed there) or to an output file.
class ToolTracer final : public vtr_CLibStreamPreproObserver {
 public:
  ToolTracer(std::FILE* file, ToolOutput* output, const ToolPrefixMap& prefixMap)
      : File(file), Output(output), PrefixMap(prefixMap) {}

  void HandleIncludeBegin(const vtr_CUtilStr& location, const vtr_CUtilStr& name, bool opened,
                          const vtr_CUtilStr& sourceName) override;
  void HandleIncludeEnd(const vtr_CUtilStr& location, const vtr_CUtilStr& name) override;
  void HandleDefine(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                    const vtr_CLibStreamPreproMacro& macro) override;
  void HandleUndef(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                   const vtr_CLibStreamPreproMacro& macro) override;
  void HandleExpand(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                    const vtr_CLibStreamPreproMacro& macro, const vtr_CUtilStr* values, int valueCnt,
                    bool active) override;
  void HandleSkip(const vtr_CUtilTextStreamPos& from, const vtr_CUtilTextStreamPos& to) override;

 private:
  void Put(const std::string& line);

  std::FILE* File;     // or, when null,
  ToolOutput* Output;  // this
  const ToolPrefixMap& PrefixMap;
};

// The macros of state in name order, a line each, as a trace writes a
// definition: "LOCATION: define NAME(PARAMS) \"BODY\"".
std::string ToolMacroListing(const vtr_CLibStreamPreproState& state, const ToolPrefixMap& prefixMap);

#endif
