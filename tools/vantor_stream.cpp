// vantor-stream: the command-line face of the stream library.
#include "tool_common.h"

#include <cstdio>
#include <cstring>

namespace {

const char Usage[] =
    "usage: vantor-stream COMMAND [OPTIONS] ARGS\n"
    "\n"
    "commands:\n"
    "  prepro   preprocess a resource text\n"
    "  pack     plain bytes -> checked block format\n"
    "  unpack   checked block format -> plain bytes\n"
    "  verify   check every block of a checked file\n"
    "  path     resource paths of object identifiers\n"
    "\n"
    "'vantor-stream COMMAND --help' tells more; --version prints the version.\n";

struct Command {
  const char* Name;
  int (*Run)(int argc, char** argv);
};

const Command Commands[] = {
    {"prepro", ToolPrepro}, {"pack", ToolPack}, {"unpack", ToolUnpack}, {"verify", ToolVerify}, {"path", ToolPath},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(Usage, argc < 2 ? stderr : stdout);
    return argc < 2 ? ToolExitUsage : ToolExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("vantor-stream %s\n", VTR_VERSION);
    return ToolExitOk;
  }
  for (const Command& command : Commands)
    if (std::strcmp(argv[1], command.Name) == 0) return command.Run(argc - 2, argv + 2);
  std::fprintf(stderr, "vantor-stream: unknown command '%s'\n%s", argv[1], Usage);
  return ToolExitUsage;
}
