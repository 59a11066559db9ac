#include "tool_common.h"

#include "util/util_streamfile.h"

#include <cerrno>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

const char ToolStdStreamName[] = "-";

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

int ToolFailure(const char* sub, const char* what) {
  std::fprintf(stderr, "vantor-stream%s%s: %s\n", sub[0] != '\0' ? " " : "", sub, what);
  return ToolExitUsage;
}

int ToolPrintText(const char* sub, const char* text) {
  errno = 0;
  // stdio keeps the text in its buffer, so only the flush learns whether it
  // arrived.
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    int err = errno != 0 ? errno : EIO;
    std::string what = std::string("cannot write to standard output: ") + std::strerror(err);
    return ToolFailure(sub, what.c_str());
  }
  return ToolExitOk;
}

void ToolMsgPrinter::Report(int, const vtr_CUtilMsg& msg) {
  ++Count;
  ToolPrintMsg(Out, msg);
}

// ----------------------------------------------------------------------------
// Output files
// ----------------------------------------------------------------------------

namespace {

const char OpenFailedCode[] = "util/stream/util_streamfile.open_failed";
const char OpenFailedText[] = "Cannot open file \"[1]\": [2]. ";

// How an output path is written; see ToolOutput.
struct OutputPlan {
  enum Kind { StdOut, StdErr, Replace, Create, Direct } How;
  std::string Target;    // Replace: the file the path leads to
  unsigned Mode;         // Replace: the old file's permission bits
};

#ifndef _WIN32
// Only the permission bits carry over: a set-user-id bit must not pass to
// contents the owner has not seen.
constexpr unsigned PermissionBits = 0777;

bool IsSameFile(const struct stat& st, int handle) {
  struct stat other;
  return ::fstat(handle, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

OutputPlan PlanOf(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) {
    struct stat link;
    // A link that leads nowhere is written through, as a shell would: the
    // link stays and the file it names comes into being.
    if (::lstat(path, &link) == 0) return {OutputPlan::Direct, path, 0};
    // Nothing there, or a folder on the way that cannot be searched: making
    // the temporary file tells which.
    return {OutputPlan::Create, path, 0};
  }
  // Checked before the kind of file: /dev/stdout may lead to a regular file
  // (the shell's redirection), which must be neither cut nor replaced.
  if (IsSameFile(st, STDOUT_FILENO)) return {OutputPlan::StdOut, path, 0};
  if (IsSameFile(st, STDERR_FILENO)) return {OutputPlan::StdErr, path, 0};
  if (!S_ISREG(st.st_mode)) return {OutputPlan::Direct, path, 0};
  char real[PATH_MAX];
  if (::realpath(path, real) == nullptr) return {OutputPlan::Replace, path, unsigned(st.st_mode) & PermissionBits};
  return {OutputPlan::Replace, real, unsigned(st.st_mode) & PermissionBits};
}

void KeepMode(const vtr_CUtilStr& tempPath, unsigned mode) {
  // Best effort: the temporary is ours, and a failure only leaves it with
  // the permissions of any new file.
  (void)::chmod(tempPath.GetChars(), mode_t(mode));
}
#else
OutputPlan PlanOf(const char* path) {
  vtr_CUtilStr p(path);
  if (vtr_CUtilFileSys::IsRegularFile(p)) return {OutputPlan::Replace, path, 0};
  vtr_CUtilStr resolved;
  if (!vtr_CUtilFileSys::ResolvePath(p, resolved)) return {OutputPlan::Create, path, 0};
  return {OutputPlan::Direct, path, 0};
}

void KeepMode(const vtr_CUtilStr&, unsigned) {}
#endif

}  // namespace

ToolOutput::~ToolOutput() {
  Stream.Reset();  // closes the file before it is removed
  if (!TempPath.IsEmpty()) vtr_CUtilFileSys::Remove(TempPath);
}

void ToolOutput::Open(const char* path) {
  if (std::strcmp(path, ToolStdStreamName) == 0) {
    Stream.Reset(vtr_CUtilStreamFile::OpenStdOut());
    return;
  }
  OutputPlan plan = PlanOf(path);
  Target = vtr_CUtilStr(plan.Target.c_str());
  switch (plan.How) {
    case OutputPlan::StdOut:
      Stream.Reset(vtr_CUtilStreamFile::OpenStdOut());
      return;
    case OutputPlan::StdErr:
      Stream.Reset(vtr_CUtilStreamFile::OpenStdErr());
      return;
    case OutputPlan::Direct:
      Stream.Reset(vtr_CUtilStreamFile::OpenWrite(Target));
      return;
    case OutputPlan::Replace:
    case OutputPlan::Create:
      break;
  }
  vtr_CUtilStr tempPath;
  try {
    Stream.Reset(vtr_CUtilFileSys::OpenTempBeside(Target, tempPath));
  } catch (const vtr_CUtilStreamError& error) {
    // The user named the target, not ".name.tmp...": say what could not be
    // written, with the system's reason.
    throw vtr_UtilStreamErrorOf(OpenFailedCode, OpenFailedText, vtr_CUtilStr(path),
                                error.GetInfoCount() > 2 ? error.GetInfo(2) : vtr_CUtilStr());
  }
  TempPath = tempPath;
  if (plan.How == OutputPlan::Replace) KeepMode(TempPath, plan.Mode);
}

void ToolOutput::Write(const char* text) {
  Stream->Write(int(std::strlen(text)), reinterpret_cast<const unsigned char*>(text));
}

void ToolOutput::Commit() {
  Stream->Close();
  if (TempPath.IsEmpty()) return;
  errno = 0;
  if (!vtr_CUtilFileSys::Rename(TempPath, Target)) {
    int err = errno != 0 ? errno : EIO;
    throw vtr_UtilStreamErrorOf("tools/vantor_stream/output.rename_failed", "Cannot put \"[1]\" in place: [2]. ",
                                Target, vtr_CUtilStr(std::strerror(err)));
  }
  TempPath = vtr_CUtilStr();
}
