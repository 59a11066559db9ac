// Subcommands that have not landed yet answer with a usage error.
#include "tool_common.h"

int ToolPrepro(int, char**) { return ToolUsageError("prepro", "not available in this build"); }
int ToolPack(int, char**) { return ToolUsageError("pack", "not available in this build"); }
int ToolUnpack(int, char**) { return ToolUsageError("unpack", "not available in this build"); }
int ToolVerify(int, char**) { return ToolUsageError("verify", "not available in this build"); }
int ToolPath(int, char**) { return ToolUsageError("path", "not available in this build"); }
