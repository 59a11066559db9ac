// Shared plumbing of the vantor-stream subcommands: exit codes, diagnostics
// in the tool's format, and usage errors. Logic stays in the libraries.
#ifndef VTR_TOOL_COMMON_H
#define VTR_TOOL_COMMON_H

#include "util/util_msg.h"

#include <cstdio>

enum ToolExit { ToolExitOk = 0, ToolExitReported = 1, ToolExitUsage = 2 };

// Prints msg on one line: "location: text [code]" (the location is left out
// when the message has none).
void ToolPrintMsg(std::FILE* out, const vtr_CUtilMsg& msg);

// Prints "vantor-stream SUB: <what>" and a hint to --help on standard error
// and returns ToolExitUsage.
int ToolUsageError(const char* sub, const char* what);

// A message handler that prints every report in the tool's format and
// counts them.
class ToolMsgPrinter : public vtr_CUtilMsgHandler {
 public:
  explicit ToolMsgPrinter(std::FILE* out) : Out(out), Count(0) {}
  void Report(int level, const vtr_CUtilMsg& msg) override;
  int GetCount() const { return Count; }

 private:
  std::FILE* Out;
  int Count;
};

// The subcommands; each takes the arguments after its own name.
int ToolPrepro(int argc, char** argv);
int ToolPack(int argc, char** argv);
int ToolUnpack(int argc, char** argv);
int ToolVerify(int argc, char** argv);
int ToolPath(int argc, char** argv);

#endif
