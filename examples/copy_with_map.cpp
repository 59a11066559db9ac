// Copies a text file through a preprocessor source and destination, then
// prints the destination's position map: for every output line, the source
// name and line it came from.
//
//   copy_with_map INPUT [OUTPUT]
//
// Without OUTPUT the copy goes to standard output, followed by the map.
// The input is read as UTF-8 (or UTF-16 after a byte order mark); the copy
// is written as UTF-8 without a mark. Exit code 0 on success, 1 on a fault
// (printed to standard error as "location: text"), 2 on a usage error.
#include "lib/stream/lib_stream_prepro.h"
#include "util/util_streamfile.h"
#include "util/util_unicode.h"

#include <cstdio>

namespace {

void PrintMap(const vtr_CLibStreamPreproDest& dest) {
  // The output's last line counts only when something was written on it:
  // a copy that ends in a line feed stops at the line before.
  const vtr_CUtilTextStreamPos& end = dest.GetDestPos();
  int32_t lastLine = end.GetCol() > 1 ? end.GetLine() : end.GetLine() - 1;
  std::printf("--- position map: output line -> source:line\n");
  for (int32_t line = 1; line <= lastLine; ++line) {
    vtr_CUtilTextStreamPos src = dest.FindSrcPos(line);
    std::printf("%d -> %s:%d\n", line, src.GetName().GetCharsOrEmpty(), src.GetLine());
  }
  std::printf("--- %d run(s) in the map\n", dest.GetPosMapCount());
}

int Run(const char* inputPath, const char* outputPath) {
  vtr_CUtilRef<vtr_CUtilStreamFile> input(vtr_CUtilStreamFile::OpenRead(vtr_CUtilStr(inputPath)));
  vtr_CUtilRef<vtr_CUtilStreamFile> output(outputPath != nullptr
                                               ? vtr_CUtilStreamFile::OpenWrite(vtr_CUtilStr(outputPath))
                                               : vtr_CUtilStreamFile::OpenStdOut());
  vtr_CLibStreamPreproSrcStream src(input.Get());
  vtr_CLibStreamPreproDest dest(output.Get(), vtr_CUtilUnicodeStream::WriteUtf8);
  for (; src.GetCurChar() != 0; src.Next()) dest.WriteChar(src.GetCurPos(), src.GetCurChar());
  // Close writes what is buffered and throws if that fails: no byte is lost
  // silently. For standard output it flushes and leaves the descriptor open,
  // so the map printed next follows the copy.
  output->Close();
  input->Close();
  PrintMap(dest);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s INPUT [OUTPUT]\n", argc > 0 ? argv[0] : "copy_with_map");
    return 2;
  }
  try {
    return Run(argv[1], argc == 3 ? argv[2] : nullptr);
  } catch (const vtr_CUtilMsg& msg) {
    std::fprintf(stderr, "%s: %s\n", msg.GetLocation().GetCharsOrEmpty(), msg.FormatText().GetCharsOrEmpty());
    return 1;
  }
}
