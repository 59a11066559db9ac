#include "tool_common.h"

void ToolPrintMsg(std::FILE* out, const vtr_CUtilMsg& msg) {
  vtr_CUtilStr location = msg.GetLocation();
  vtr_CUtilStr text = msg.FormatText();
  if (!location.IsEmpty()) std::fprintf(out, "%s: ", location.GetChars());
  std::fprintf(out, "%s[%s]\n", text.GetCharsOrEmpty(), msg.GetCode().GetCharsOrEmpty());
}

int ToolUsageError(const char* sub, const char* what) {
  std::fprintf(stderr, "vantor-stream %s: %s\nTry 'vantor-stream %s --help'.\n", sub, what, sub);
  return ToolExitUsage;
}

void ToolMsgPrinter::Report(int, const vtr_CUtilMsg& msg) {
  ++Count;
  ToolPrintMsg(Out, msg);
}
