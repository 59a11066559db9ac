// vantor-stream: the command-line face of the stream library.
#include "tool_common.h"

#include "lib/stream/lib_stream_prepro.h"
#include "util/util_streamfile.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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

// Runs one subcommand. What escapes it is a fault no subcommand expected:
// it still ends in a message and exit 2, never in a crash.
int RunCommand(const Command& command, int argc, char** argv) {
  try {
    return command.Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return ToolFailure(command.Name, "out of memory");
  } catch (const vtr_CUtilMsg& msg) {
    ToolPrintMsg(stderr, msg);
    return ToolExitUsage;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ToolStartProcess();
  argv = ToolUtf8Args(argc, argv);
#ifdef SIGPIPE
  // A reader that goes away (vantor-stream ... | head) must show as a
  // failed write, exit 2 with a message, not as a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // For the tests and benchmarks that hold the preprocessor's accelerated
  // runs to the plain ones: the same output, map and diagnostics, slower.
  const char* reference = std::getenv("VTR_PREPRO_REFERENCE");
  if (reference != nullptr && *reference != '\0' && *reference != '0') vtr_CLibStreamPrepro::SetAccelerated(false);
  // The same for the file stream's writes: gathered into whole pieces, or
  // the plain way (the same bytes, in other pieces).
  const char* plainWrites = std::getenv("VTR_STREAMFILE_PLAIN");
  if (plainWrites != nullptr && *plainWrites != '\0' && *plainWrites != '0')
    vtr_CUtilStreamFile::SetWriteGathering(false);
  if (argc < 2) {
    std::fputs(Usage, stderr);
    return ToolExitUsage;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return ToolPrintText("", Usage);
  if (std::strcmp(argv[1], "--version") == 0) return ToolPrintText("", "vantor-stream " VTR_VERSION "\n");
  for (const Command& command : Commands)
    if (std::strcmp(argv[1], command.Name) == 0) return RunCommand(command, argc - 2, argv + 2);
  std::fprintf(stderr, "vantor-stream: unknown command '%s'\n%s", argv[1], Usage);
  return ToolExitUsage;
}
