#include "tool_common.h"

#include "util/util_streamfile.h"
#include "util/util_streamlimit.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#ifdef _WIN32
#include "util/util_winpath.h"

#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

const char ToolStdStreamName[] = "-";
const char ToolStdInName[] = "<stdin>";

// ----------------------------------------------------------------------------
// The process: standard streams and signals
// ----------------------------------------------------------------------------

namespace {

bool StdStreamClosed[3] = {false, false, false};

// The temporary files of the outputs under way, for the signal handler.
// Each slot holds a path of its own (or null), set and cleared as a whole,
// so the handler sees either a complete path or none.
constexpr int TempSlotsMax = 8;
std::atomic<char*> TempSlots[TempSlotsMax];
static_assert(ATOMIC_POINTER_LOCK_FREE == 2, "the signal handler reads the slots: they must not take a lock");

// Returns the slot that now holds a copy of path, or -1 when all are taken
// (the file is then only removed by its owner, not on a signal).
int RegisterTemp(const vtr_CUtilStr& path) {
  for (int i = 0; i < TempSlotsMax; ++i) {
    if (TempSlots[i].load() != nullptr) continue;
    char* copy = new char[std::size_t(path.GetLength()) + 1];
    std::memcpy(copy, path.GetCharsOrEmpty(), std::size_t(path.GetLength()) + 1);
    char* expected = nullptr;
    if (TempSlots[i].compare_exchange_strong(expected, copy)) return i;
    delete[] copy;
  }
  return -1;
}

void UnregisterTemp(int slot) {
  if (slot < 0) return;
  delete[] TempSlots[slot].exchange(nullptr);
}

#ifndef _WIN32
constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: unlink, sigaction, raise. The signal is
// blocked while the handler runs, so the raised one is delivered, with the
// default action restored, as soon as the handler returns: the process
// dies of the signal it got, as its parent expects.
extern "C" void RemoveTempsAndDie(int sig) {
  for (std::atomic<char*>& slot : TempSlots) {
    char* path = slot.load();
    if (path != nullptr) ::unlink(path);
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  ::raise(sig);
}
#endif

}  // namespace

void ToolStartProcess() {
#ifndef _WIN32
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself, since those below it are
    // open by now.
    int h = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (h >= 0 && h != fd) {
      ::dup2(h, fd);
      ::close(h);
    }
    StdStreamClosed[fd] = true;
  }
  for (int sig : CleanupSignals) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    // A signal the caller ignores (nohup, a shell's background job) stays
    // ignored.
    if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    action.sa_handler = RemoveTempsAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(sig, &action, nullptr);
  }
#else
  // A descriptor the caller left without a handle would go to the next
  // file opened, as on POSIX systems.
  for (int fd = 0; fd < 3; ++fd) {
    intptr_t h = _get_osfhandle(fd);
    if (h != intptr_t(INVALID_HANDLE_VALUE) && h != 0 && h != -2) continue;
    int nul = _open("NUL", fd == 0 ? _O_RDONLY | _O_BINARY : _O_WRONLY | _O_BINARY);
    if (nul >= 0 && nul != fd) {
      _dup2(nul, fd);
      _close(nul);
    }
    StdStreamClosed[fd] = true;
  }
  // Messages, help texts and outputs end their lines with a line feed
  // alone, as everywhere: the same bytes for scripts on every system.
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
#endif
}

bool ToolIsStdStreamClosed(int fd) { return fd >= 0 && fd < 3 && StdStreamClosed[fd]; }

char** ToolUtf8Args(int argc, char** argv) {
#ifdef _WIN32
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return argv;
  // Split as the C runtime split it; anything else keeps argv.
  if (count == argc) {
    for (int i = 0; i < count; ++i) {
      vtr_CUtilStr text;
      if (!vtr_CUtilWinPath::Utf8Of(wide[i], int(std::wcslen(wide[i])), text)) break;
      texts.emplace_back(text.GetCharsOrEmpty(), size_t(text.GetLength()));
    }
  }
  LocalFree(wide);
  if (int(texts.size()) != argc) return argv;
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers.data();
#else
  (void)argc;
  return argv;
#endif
}

// ----------------------------------------------------------------------------
// Paths as typed
// ----------------------------------------------------------------------------

namespace {

bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

}  // namespace

size_t ToolNameStartOf(const char* path) {
  size_t start = std::strlen(path);
  while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
#ifdef _WIN32
  if (start == 0 && path[0] != '\0' && path[1] == ':') start = 2;
#endif
  return start;
}

std::string ToolFolderOf(const char* path) {
  size_t start = ToolNameStartOf(path);
  size_t end = start;
  // The separators between the folder and the name go, unless they are the
  // folder's root ("/", "C:\", "\").
  while (end > 0 && IsPathSeparator(path[end - 1])) --end;
  bool isRoot = end == 0;
#ifdef _WIN32
  isRoot = isRoot || (end == 2 && path[1] == ':');
#endif
  if (isRoot) end = start;
  return std::string(path, end);
}

bool ToolIsFolder(const char* path) {
  size_t length = std::strlen(path);
  // The folder the separators end; a root keeps its own ("/", "C:\").
  if (length > 0 && IsPathSeparator(path[length - 1]))
    return vtr_CUtilFileSys::IsDirectory(vtr_CUtilStr(ToolFolderOf(path).c_str()));
  return vtr_CUtilFileSys::IsDirectory(vtr_CUtilStr(path));
}

// ----------------------------------------------------------------------------
// Numbers
// ----------------------------------------------------------------------------

bool ToolParseCount(const char* text, bool suffixes, int64_t max, int64_t& value) {
  const char* p = text;
  if (*p < '0' || *p > '9') return false;
  int64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    int digit = *p - '0';
    if (n > (max - digit) / 10) return false;
    n = n * 10 + digit;
  }
  if (suffixes && *p != '\0') {
    int shift = *p == 'K' ? 10 : *p == 'M' ? 20 : *p == 'G' ? 30 : -1;
    if (shift < 0 || p[1] != '\0' || n > (max >> shift)) return false;
    n <<= shift;
    ++p;
  }
  if (*p != '\0') return false;
  value = n;
  return true;
}

std::string ToolEscapedName(const char* name) {
  static const char hexDigits[] = "0123456789abcdef";
  std::string out;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hexDigits[c >> 4];
      out += hexDigits[c & 0xF];
    } else {
      out += char(c);
    }
  }
  return out;
}

void ToolPrefixMap::Add(const std::string& oldPrefix, const std::string& newPrefix) {
  Pairs.emplace_back(oldPrefix, newPrefix);
}

std::string ToolPrefixMap::Apply(const std::string& name) const {
  const std::pair<std::string, std::string>* best = nullptr;
  for (const auto& pair : Pairs) {
    const bool fits = name.compare(0, pair.first.size(), pair.first) == 0;
    if (fits && (best == nullptr || pair.first.size() >= best->first.size())) best = &pair;
  }
  return best == nullptr ? name : best->second + name.substr(best->first.size());
}

namespace {

ToolPrefixMap MessagePrefixMap;

}  // namespace

void ToolSetMessagePrefixMap(const ToolPrefixMap& map) { MessagePrefixMap = map; }

std::string ToolCannotRead(const char* path, const std::string& reason) {
  if (std::strcmp(path, ToolStdStreamName) == 0) return "cannot read standard input: " + reason;
  return "cannot read " + ToolQuoted(path) + ": " + reason;
}

std::string ToolReasonOf(const vtr_CUtilMsg& error) {
  std::string reason = error.GetInfoCount() > 2 ? error.GetInfo(2).GetCharsOrEmpty() : "";
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) reason.pop_back();
  if (reason == "No such file or directory") return "no such file";
  // "Permission denied" reads "permission denied"; a word in capitals stays.
  const bool capitalised = !reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z';
  if (capitalised && (reason.size() < 2 || reason[1] < 'A' || reason[1] > 'Z')) reason[0] = char(reason[0] - 'A' + 'a');
  return reason.empty() ? "it cannot be opened" : reason;
}

std::string ToolQuoted(const char* name) { return "'" + ToolEscapedName(name) + "'"; }

void ToolPrintMsg(std::FILE* out, const vtr_CUtilMsg& msg, int level) {
  vtr_CUtilMsg mapped(msg.GetCode(), msg.GetText());
  for (int i = 0; i < msg.GetInfoCount() && !MessagePrefixMap.IsEmpty(); ++i) {
    const vtr_CUtilStr& info = msg.GetInfo(i);
    std::string name = MessagePrefixMap.Apply(std::string(info.GetCharsOrEmpty(), size_t(info.GetLength())));
    mapped.AddInfo(vtr_CUtilStr(name.data(), int(name.size())));
  }
  const vtr_CUtilMsg& shown = MessagePrefixMap.IsEmpty() ? msg : mapped;
  vtr_CUtilStr location = shown.GetLocation();
  vtr_CUtilStr text = shown.FormatText();
  if (!location.IsEmpty()) std::fprintf(out, "%s: ", location.GetChars());
  if (level == 1) std::fprintf(out, "warning: ");
  std::fprintf(out, "%s[%s]\n", text.GetCharsOrEmpty(), shown.GetCode().GetCharsOrEmpty());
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
  if (ToolIsStdStreamClosed(1)) return ToolFailure(sub, "cannot write to standard output: it is closed");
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

void ToolMsgPrinter::Report(int level, const vtr_CUtilMsg& msg) {
  // Also what the resource manager reports while a run asks it for an
  // include line's file: that line's chain.
  Print(level, msg, GetRequestChain());
}

void ToolMsgPrinter::PrintMsg(int level, const vtr_CUtilMsg& msg) {
  if (level == 1)
    ++WarningCount;
  else
    ++Count;
  ToolPrintMsg(Out, msg, level);
}

namespace {

// A location of a chain's link as the tool prints places: mapped.
std::string LinkPlace(const vtr_CUtilStr& location) {
  return MessagePrefixMap.Apply(std::string(location.GetCharsOrEmpty(), size_t(location.GetLength())));
}

}  // namespace

void ToolMsgPrinter::ReportWithChain(int level, const vtr_CUtilMsg& msg, const vtr_CLibStreamPreproChain& chain) {
  Print(level, msg, chain);
}

void ToolMsgPrinter::Print(int level, const vtr_CUtilMsg& msg, const vtr_CLibStreamPreproChain& chain) {
  for (int i = 0; i < chain.GetCount(); ++i) {
    const vtr_CLibStreamPreproChainLink& link = chain.Get(i);
    if (link.Kind == vtr_CLibStreamPreproChainLink::KindInclusion)
      std::fprintf(Out, "In file included from %s:\n", LinkPlace(link.Location).c_str());
  }
  PrintMsg(level, msg);
  for (int i = 0; i < chain.GetCount(); ++i) {
    const vtr_CLibStreamPreproChainLink& link = chain.Get(i);
    if (link.Kind == vtr_CLibStreamPreproChainLink::KindInclusion) continue;
    std::string note = LinkPlace(link.Location) + ": note: in ";
    if (link.Kind == vtr_CLibStreamPreproChainLink::KindValue)
      note += link.Param.IsEmpty() ? "value of a parameter" : "value of parameter \"" + std::string(link.Param.GetChars()) + "\"";
    else
      note += "expansion";
    // A value from a client's own frame names no use.
    if (link.Macro.Get() != nullptr)
      note += " of macro \"" + std::string(link.Name.GetCharsOrEmpty()) + "\" defined at " + LinkPlace(link.Macro->Location);
    std::fprintf(Out, "%s\n", note.c_str());
  }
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
  std::string Target;  // Replace: the file the path leads to
  // Replace: what the temporary takes over from the old file.
  vtr_CUtilFileSys::TempAttrs Attrs;
};

// What a new file gets: the mode of any new file, the creator's owner.
constexpr vtr_CUtilFileSys::TempAttrs NewFileAttrs = {vtr_CUtilFileSys::TempModeOfNewFile, -1, -1};

// The identity of a file for ToolFindSameFile: a device and an inode, or,
// for a file that does not exist yet, its folder's and its name.
struct FileId {
  bool Known = false;
  unsigned long long Dev = 0, Ino = 0;
  std::string Name;  // not empty: the file Name in folder Dev/Ino, not there yet
  // Whether the output is written directly (shared by several outputs
  // without harm) rather than replaced by renaming.
  bool Direct = false;
  bool Same(const FileId& other) const {
    return Known && other.Known && Dev == other.Dev && Ino == other.Ino && Name == other.Name;
  }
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
    if (::lstat(path, &link) == 0) return {OutputPlan::Direct, path, NewFileAttrs};
    // Nothing there, or a folder on the way that cannot be searched: making
    // the temporary file tells which.
    return {OutputPlan::Create, path, NewFileAttrs};
  }
  // Checked before the kind of file: /dev/stdout may lead to a regular file
  // (the shell's redirection), which must be neither cut nor replaced.
  if (IsSameFile(st, STDOUT_FILENO)) return {OutputPlan::StdOut, path, NewFileAttrs};
  if (IsSameFile(st, STDERR_FILENO)) return {OutputPlan::StdErr, path, NewFileAttrs};
  if (!S_ISREG(st.st_mode)) return {OutputPlan::Direct, path, NewFileAttrs};
  // A file of another owner (root replacing a user's file) keeps its owner
  // and group; a file of ours gets the ids of any file we make.
  vtr_CUtilFileSys::TempAttrs attrs = {unsigned(st.st_mode) & PermissionBits,
                                       st.st_uid != ::geteuid() ? (long long)st.st_uid : -1,
                                       st.st_gid != ::getegid() ? (long long)st.st_gid : -1};
  char real[PATH_MAX];
  if (::realpath(path, real) == nullptr) return {OutputPlan::Replace, path, attrs};
  return {OutputPlan::Replace, real, attrs};
}

FileId IdOfStat(const struct stat& st) {
  FileId id;
  // Only a regular file can be read back or replaced; a terminal or a pipe
  // shared by input and output is no conflict.
  if (S_ISREG(st.st_mode)) {
    id.Known = true;
    id.Dev = st.st_dev;
    id.Ino = st.st_ino;
  }
  return id;
}

FileId IdOfStd(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? IdOfStat(st) : FileId();
}

// False when nothing is at path; id is then left alone.
bool IdOfExisting(const char* path, FileId& id) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  id = IdOfStat(st);
  return true;
}

bool IdOfFolder(const std::string& folder, FileId& id) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  id.Known = true;
  id.Dev = st.st_dev;
  id.Ino = st.st_ino;
  return true;
}

// Names in one folder name one file when they are the same bytes.
std::string NameKey(const std::string& name) { return name; }
#else
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An open handle to what path names, links followed, folders too; not
// open when nothing is there (or it cannot be opened at all).
HANDLE OpenToQuery(const char* path) {
  vtr_CUtilWinPath wide(path);
  if (wide.Get() == nullptr) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.Get(), 0, ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The identity of a regular file on a disk: its volume and file index, as
// a device and an inode are on POSIX systems. Devices, pipes and consoles
// have none.
FileId IdOfHandle(HANDLE h, bool folder = false) {
  FileId id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == 0) return id;
  if (((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) return id;
  id.Known = true;
  id.Dev = info.dwVolumeSerialNumber;
  id.Ino = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}

FileId IdOfStd(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return h != INVALID_HANDLE_VALUE && h != nullptr ? IdOfHandle(h) : FileId();
}

OutputPlan PlanOf(const char* path) {
  vtr_CUtilWinHandle h(OpenToQuery(path));
  if (!h.IsOpen()) {
    DWORD err = GetLastError();
    vtr_CUtilWinPath wide(path);
    DWORD attrs = wide.Get() != nullptr ? GetFileAttributesW(wide.Get()) : INVALID_FILE_ATTRIBUTES;
    // A link that leads nowhere is written through: the link stays and the
    // file it names comes into being.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return {OutputPlan::Direct, path, NewFileAttrs};
    // Nothing there: making the temporary file tells whether it can be.
    // Anything else that cannot even be queried (a device that wants an
    // access mode, a file locked away) is opened directly, which reports
    // what is wrong.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || wide.Get() == nullptr)
      return {OutputPlan::Create, path, NewFileAttrs};
    return {OutputPlan::Direct, path, NewFileAttrs};
  }
  FileId id = IdOfHandle(h.Get());
  if (!id.Known) return {OutputPlan::Direct, path, NewFileAttrs};  // NUL, CON, a pipe, a folder
  // The file standard output or error already writes to (the shell's
  // redirection) is neither cut nor replaced.
  if (id.Same(IdOfStd(1))) return {OutputPlan::StdOut, path, NewFileAttrs};
  if (id.Same(IdOfStd(2))) return {OutputPlan::StdErr, path, NewFileAttrs};
  // The file a link leads to is replaced, and the link stays.
  vtr_CUtilOwnArray<wchar_t> finalPath;
  int length = 0;
  vtr_CUtilStr real;
  if (vtr_CUtilWinPath::FinalPathOf(h.Get(), finalPath, length) &&
      vtr_CUtilWinPath::DisplayPathOf(finalPath.Get(), length, real))
    return {OutputPlan::Replace, real.GetChars(), NewFileAttrs};
  return {OutputPlan::Replace, path, NewFileAttrs};
}

bool IdOfExisting(const char* path, FileId& id) {
  vtr_CUtilWinHandle h(OpenToQuery(path));
  if (!h.IsOpen()) return false;
  id = IdOfHandle(h.Get());
  return true;
}

bool IdOfFolder(const std::string& folder, FileId& id) {
  vtr_CUtilWinHandle h(OpenToQuery(folder.c_str()));
  if (!h.IsOpen()) return false;
  id = IdOfHandle(h.Get(), true);
  return id.Known;
}

// Names in one folder name one file regardless of case (ASCII letters
// here; the rare clash of other letters is caught once the file exists).
std::string NameKey(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return key;
}
#endif

FileId IdOfPath(const char* path) {
  FileId id;
  if (IdOfExisting(path, id)) return id;
  // Not there yet: its folder and its name.
  std::string folder = ToolFolderOf(path);
  std::string name = std::string(path).substr(ToolNameStartOf(path));
  if (name.empty() || name == "." || name == ".." || !IdOfFolder(folder.empty() ? "." : folder, id)) return FileId();
  id.Name = NameKey(name);
  return id;
}

FileId IdOf(const ToolNamedFile& file) {
  if (std::strcmp(file.Path, ToolStdStreamName) == 0) {
    FileId id = IdOfStd(file.IsOutput ? 1 : 0);
    id.Direct = true;
    return id;
  }
  if (!file.IsOutput) return IdOfPath(file.Path);
  OutputPlan plan = PlanOf(file.Path);
  FileId id = plan.How == OutputPlan::StdOut   ? IdOfStd(1)
              : plan.How == OutputPlan::StdErr ? IdOfStd(2)
                                               : IdOfPath(file.Path);
  id.Direct = plan.How != OutputPlan::Replace && plan.How != OutputPlan::Create;
  return id;
}

}  // namespace

std::string ToolFindSameFile(const std::vector<ToolNamedFile>& files) {
  std::vector<FileId> ids;
  for (const ToolNamedFile& file : files) ids.push_back(IdOf(file));
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = i + 1; j < files.size(); ++j) {
      if (!files[i].IsOutput && !files[j].IsOutput) continue;  // reading a file twice is harmless
      bool bothOutputs = files[i].IsOutput && files[j].IsOutput;
      if (bothOutputs && (ids[i].Direct || ids[j].Direct)) continue;
      if (!ids[i].Same(ids[j])) continue;
      auto named = [](const ToolNamedFile& f) {
        return std::string(f.Label) + " '" + (std::strcmp(f.Path, ToolStdStreamName) == 0
                                                  ? std::string(f.IsOutput ? "(stdout)" : ToolStdInName)
                                                  : std::string(f.Path)) +
               "'";
      };
      return named(files[i]) + " and " + named(files[j]) + " name the same file" +
             (bothOutputs ? "" : ": the output would replace or feed the input");
    }
  }
  return std::string();
}

ToolOutput::~ToolOutput() {
  Stream.Reset();  // closes the file before it is removed
  if (!TempPath.IsEmpty()) vtr_CUtilFileSys::Remove(TempPath);
  UnregisterTemp(TempSlot);
}

void ToolOutput::Open(const char* path, int64_t limit) {
  bool isStd = std::strcmp(path, ToolStdStreamName) == 0;
  OutputPlan plan = isStd ? OutputPlan{OutputPlan::StdOut, path, NewFileAttrs} : PlanOf(path);
  // Standard output that was closed at start leads to the null device: an
  // output written there would be lost without a word.
  if (plan.How == OutputPlan::StdOut && ToolIsStdStreamClosed(1))
    throw vtr_UtilStreamErrorOf(OpenFailedCode, OpenFailedText, vtr_CUtilStr(isStd ? "(stdout)" : path),
                                vtr_CUtilStr("standard output is closed"));
  Target = vtr_CUtilStr(plan.Target.c_str());
  switch (plan.How) {
    case OutputPlan::StdOut:
      Stream.Reset(vtr_CUtilStreamFile::OpenStdOut());
      break;
    case OutputPlan::StdErr:
      Stream.Reset(vtr_CUtilStreamFile::OpenStdErr());
      break;
    case OutputPlan::Direct:
      Stream.Reset(vtr_CUtilStreamFile::OpenWrite(Target));
      break;
    case OutputPlan::Replace:
    case OutputPlan::Create: {
      vtr_CUtilStr tempPath;
      try {
        Stream.Reset(vtr_CUtilFileSys::OpenTempBeside(Target, vtr_CUtilStr(path), plan.Attrs, tempPath));
      } catch (const vtr_CUtilStreamError& error) {
        // The user named the target, not ".name.tmp...": say what could not
        // be written, with the system's reason.
        throw vtr_UtilStreamErrorOf(OpenFailedCode, OpenFailedText, vtr_CUtilStr(path),
                                    error.GetInfoCount() > 2 ? error.GetInfo(2) : vtr_CUtilStr());
      }
      TempPath = tempPath;
      TempSlot = RegisterTemp(TempPath);
      break;
    }
  }
  if (limit >= 0) Stream.Reset(new vtr_CUtilStreamLimit(Stream.Get(), limit));
}

void ToolOutput::Write(const char* text) {
  Stream->Write(int(std::strlen(text)), reinterpret_cast<const unsigned char*>(text));
}

void ToolOutput::Finish() {
  if (Finished) return;
  Stream->Close();
  Finished = true;
}

void ToolOutput::Commit() {
  Finish();
  if (TempPath.IsEmpty()) return;
  errno = 0;
  if (!vtr_CUtilFileSys::Rename(TempPath, Target)) {
    int err = errno != 0 ? errno : EIO;
    throw vtr_UtilStreamErrorOf("tools/vantor_stream/output.rename_failed", "Cannot put \"[1]\" in place: [2]. ",
                                Target, vtr_CUtilStr(std::strerror(err)));
  }
  // Cleared only after the rename: a signal in between finds no file of
  // that name to remove, rather than leaving one behind.
  TempPath = vtr_CUtilStr();
  UnregisterTemp(TempSlot);
  TempSlot = -1;
}
