// Shared plumbing of the vantor-stream subcommands: exit codes, diagnostics
// in the tool's format, usage errors and output files. Logic stays in the
// libraries.
#ifndef VTR_TOOL_COMMON_H
#define VTR_TOOL_COMMON_H

#include "util/util_msg.h"
#include "util/util_ptrbase.h"
#include "util/util_str.h"
#include "util/util_stream.h"

#include <cstdio>

enum ToolExit { ToolExitOk = 0, ToolExitReported = 1, ToolExitUsage = 2 };

// The name that stands for standard input or output in place of a file.
extern const char ToolStdStreamName[];

// Prints msg on one line: "location: text [code]" (the location is left out
// when the message has none).
void ToolPrintMsg(std::FILE* out, const vtr_CUtilMsg& msg);

// Prints "vantor-stream SUB: <what>" and a hint to --help on standard error
// and returns ToolExitUsage.
int ToolUsageError(const char* sub, const char* what);

// Prints "vantor-stream SUB: <what>" on standard error (no hint: the
// command line was right, the data or the medium was not) and returns
// ToolExitUsage.
int ToolFailure(const char* sub, const char* what);

// Writes text (a help text, the version) to standard output and makes sure
// it arrived: returns ToolExitOk, or ToolExitUsage after a message when
// standard output cannot take it (a full disk, a closed pipe).
int ToolPrintText(const char* sub, const char* text);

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

// An output of a subcommand, which appears whole or not at all where it can.
// Open decides from what the path names:
// - "-": standard output, written directly.
// - the file that standard output or standard error already write to
//   (/dev/stdout, /dev/fd/2, or the very file the shell redirected to):
//   that descriptor, so the bytes join the stream in order; opening the
//   path anew would cut the file or replace the link.
// - an existing regular file: a temporary file beside it, renamed over it
//   by Commit. When the path is a link, the file it leads to is replaced
//   and the link stays. The temporary takes the old file's permission bits,
//   so a private file stays private.
// - a path where nothing is: a temporary file beside it, renamed to it.
// - anything else (a device such as /dev/null, a pipe, a terminal, a link
//   that leads nowhere): opened and written directly, never replaced.
// Without Commit, the destructor removes the temporary file, so a failed
// run neither leaves a half-written file nor destroys an older one; what
// went to a direct target stays written.
class ToolOutput {
 public:
  ToolOutput() = default;
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;
  ~ToolOutput();

  // Opens path as above. Throws vtr_CUtilStreamError naming path (not the
  // temporary) when it cannot be opened or created.
  void Open(const char* path);
  // The stream to write to; null before Open.
  vtr_CUtilStream* Get() const { return Stream.Get(); }
  // Writes count bytes, or the characters of text.
  void Write(int count, const unsigned char* src) { Stream->Write(count, src); }
  void Write(const char* text);
  // Writes out every buffered byte, closes the stream and puts a temporary
  // file into place. Throws vtr_CUtilStreamError when a byte did not arrive
  // or the rename fails; the temporary file is then removed.
  void Commit();

 private:
  vtr_CUtilRef<vtr_CUtilStream> Stream;
  vtr_CUtilStr Target;    // what Commit renames to
  vtr_CUtilStr TempPath;  // empty when the target is written directly
};

// The subcommands; each takes the arguments after its own name.
int ToolPrepro(int argc, char** argv);
int ToolPack(int argc, char** argv);
int ToolUnpack(int argc, char** argv);
int ToolVerify(int argc, char** argv);
int ToolPath(int argc, char** argv);

#endif
