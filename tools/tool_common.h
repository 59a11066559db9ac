// Shared plumbing of the vantor-stream subcommands: exit codes, diagnostics
// in the tool's format, usage errors and output files. Logic stays in the
// libraries.
#ifndef VTR_TOOL_COMMON_H
#define VTR_TOOL_COMMON_H

#include "lib/stream/lib_stream_prepro_chain.h"
#include "util/util_msg.h"
#include "util/util_ptrbase.h"
#include "util/util_str.h"
#include "util/util_stream.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

enum ToolExit { ToolExitOk = 0, ToolExitReported = 1, ToolExitUsage = 2 };

// The name that stands for standard input or output in place of a file.
extern const char ToolStdStreamName[];
// What every subcommand calls standard input in what it writes: in
// diagnostics, the map, the dependency list, verify's lines and objects.
extern const char ToolStdInName[];

// Run first in main. Standard input, output and error that the caller left
// closed are opened on the null device, so that no file the tool opens
// takes their descriptors (diagnostics would go into an output file, an
// output into an archive); ToolIsStdStreamClosed then tells which were.
// Also makes SIGINT, SIGTERM and SIGHUP remove the temporary files of
// unfinished outputs before the process dies of the signal (POSIX systems:
// Windows has no such signals, and a temporary still open cannot be
// removed there).
void ToolStartProcess();
// The command line as UTF-8 texts, the form every path takes inside: on
// POSIX systems argv as given; on Windows, where main's arguments come in
// the process's code page (and lose every character it lacks), the system's
// wide command line converted. The texts live as long as the process.
char** ToolUtf8Args(int argc, char** argv);
// Whether descriptor fd (0, 1 or 2) was closed when the tool started.
bool ToolIsStdStreamClosed(int fd);

// Where the last part of path (a file's name) begins: after its last
// separator, and on Windows, where either slash separates, after a drive
// prefix ("C:name") too; 0 when path has neither.
size_t ToolNameStartOf(const char* path);
// The folder part of path as typed, "" for a name in the current folder:
// what precedes its last part, without the separator between them unless
// that separator is all there is ("/x" gives "/", "a/b/x" gives "a/b"; on
// Windows "C:\x" gives "C:\", "C:x" gives "C:", "a\x" gives "a").
std::string ToolFolderOf(const char* path);
// Whether path names a folder (links followed), also when typed with a
// separator at its end ("inc/", "inc\"), which Windows' stat refuses.
bool ToolIsFolder(const char* path);

// Parses a whole number of bytes, "0" to max: decimal digits only (no
// sign, no blanks, nothing after them), optionally followed by one suffix
// when suffixes is true: K, M or G, 1024, 1024^2 or 1024^3 times the
// number. False when text is anything else, or the value passes max.
bool ToolParseCount(const char* text, bool suffixes, int64_t max, int64_t& value);

// A file named on the command line, for the check that no two of them are
// one file. Label says where it was named ("-o", "FILE").
struct ToolNamedFile {
  const char* Label;
  const char* Path;  // ToolStdStreamName: standard input or output
  bool IsOutput;
};
// Checks that no output is one of the inputs (a run would read what it
// writes, without end when it appends, or replace its input), and that no
// two outputs that are replaced by renaming name one file (the last rename
// would win); files are compared by device and inode, not by their names,
// and an output that does not exist yet by its folder and name. Outputs
// that are written directly (a device, a pipe, the standard streams) may
// be shared by several outputs. Returns the empty text, or a message that
// names the two.
std::string ToolFindSameFile(const std::vector<ToolNamedFile>& files);

// Prefixes of file names replaced in everything the tool writes, as
// --prefix-map OLD=NEW gives them: a name that starts with OLD starts with
// NEW instead. Of several OLD that fit, the longest wins (of equal ones the
// last given), so that a build folder inside the source folder can have a
// mapping of its own. Bytes are compared as they are, as compilers compare
// them for their prefix maps: "/src" also fits "/srcx/a".
class ToolPrefixMap {
 public:
  void Add(const std::string& oldPrefix, const std::string& newPrefix);
  bool IsEmpty() const { return Pairs.empty(); }
  // name with its longest fitting prefix replaced; name itself when none fits.
  std::string Apply(const std::string& name) const;

 private:
  std::vector<std::pair<std::string, std::string>> Pairs;
};

// The map that ToolPrintMsg applies to the location and the values of every
// message it prints (places and the names they quote); empty at start.
void ToolSetMessagePrefixMap(const ToolPrefixMap& map);

// A name as one field of a line: a tab or a line end in it would break the
// line, so control characters are written as escapes (\t, \n, \r, \x and
// two hex digits), and the backslash that starts them is doubled. Undoing
// the escapes gives the name back.
std::string ToolEscapedName(const char* name);

// The name in quotes, escaped as above, for messages: 'name'.
std::string ToolQuoted(const char* name);

// What a usage or I/O error says of an input that cannot be read:
// "cannot read 'path': reason" (the name escaped), standard input ('-')
// named as such. ToolReasonOf gives the reason from an "open_failed"
// message: the system's text in lower case ("permission denied"), "no such
// file" for a name where nothing is.
std::string ToolCannotRead(const char* path, const std::string& reason);
std::string ToolReasonOf(const vtr_CUtilMsg& error);

// Prints msg on one line: "location: text [code]" (the location is left out
// when the message has none), names mapped (see ToolSetMessagePrefixMap).
// A warning (level 1) says so after the location: "location: warning: text
// [code]", as compilers print them, so that problem matchers tell the two
// apart.
void ToolPrintMsg(std::FILE* out, const vtr_CUtilMsg& msg, int level = 2);

// Prints "vantor-stream SUB: <what>" and a hint to --help on standard error
// and returns ToolExitUsage.
int ToolUsageError(const char* sub, const char* what);

// Prints "vantor-stream SUB: <what>" on standard error (no hint: the
// command line was right, the data or the medium was not) and returns
// ToolExitUsage.
int ToolFailure(const char* sub, const char* what);

// Writes text (a help text, the version) to standard output and makes sure
// it arrived: returns ToolExitOk, or ToolExitUsage after a message when
// standard output cannot take it (a full disk, a closed pipe, a standard
// output that was closed at start).
int ToolPrintText(const char* sub, const char* text);

// A message handler that prints every report in the tool's format and
// counts them. A report of the preprocessor comes with the chain behind it
// (lib_stream_prepro_chain.h), printed as compilers print theirs, so that
// editors and the problem matchers of CI read it: one line
// "In file included from LOCATION:" before the report for each inclusion
// it stands in, innermost first, and after it one note for each macro use
// and value, innermost first:
//   LOCATION: note: in expansion of macro "NAME" defined at DEFINITION
//   LOCATION: note: in value of parameter "PARAM" of macro "NAME" defined at DEFINITION
// (locations in the form of the report's own, names mapped as there). A
// matcher that takes "LOCATION: error: ..." or "LOCATION: warning: ..."
// lines passes over both kinds. What the resource manager reports while a
// run asks it for an include line's file (a missing file) gets the chain
// of that line.
class ToolMsgPrinter : public vtr_CLibStreamPreproMsgHandler {
 public:
  explicit ToolMsgPrinter(std::FILE* out) : Out(out), Count(0) {}
  void Report(int level, const vtr_CUtilMsg& msg) override;
  void ReportWithChain(int level, const vtr_CUtilMsg& msg, const vtr_CLibStreamPreproChain& chain) override;
  // The reports above level 1 (the diagnostics), and the warnings.
  int GetCount() const { return Count; }
  int GetWarningCount() const { return WarningCount; }

 private:
  // The report with its chain around it.
  void Print(int level, const vtr_CUtilMsg& msg, const vtr_CLibStreamPreproChain& chain);
  // The report's own line.
  void PrintMsg(int level, const vtr_CUtilMsg& msg);

  std::FILE* Out;
  int Count;
  int WarningCount = 0;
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
//   and the link stays. The temporary has the old file's permission bits
//   (and, where the process may give files away, its owner and group) from
//   the moment it exists, so a private file never shows its new contents
//   to others.
// - a path where nothing is: a temporary file beside it, renamed to it.
// - anything else (a device such as /dev/null, a pipe, a terminal, a link
//   that leads nowhere): opened and written directly, never replaced.
// Temporaries have short names (see vtr_CUtilFileSys::OpenTempBeside), and
// their streams carry the path as given, so a failed write names it.
// Without Commit, the destructor removes the temporary file, and so does a
// SIGINT, SIGTERM or SIGHUP (see ToolStartProcess), so a failed run neither
// leaves a half-written file nor destroys an older one; what went to a
// direct target stays written.
class ToolOutput {
 public:
  ToolOutput() = default;
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;
  ~ToolOutput();

  // Opens path as above. Throws vtr_CUtilStreamError naming path (not the
  // temporary) when it cannot be opened or created, and when path is "-"
  // or standard output and standard output was closed at start. With a
  // limit of 0 or more, the output takes no more than that many bytes (see
  // vtr_CUtilStreamLimit).
  void Open(const char* path, int64_t limit = -1);
  // The stream to write to; null before Open.
  vtr_CUtilStream* Get() const { return Stream.Get(); }
  // Writes count bytes, or the characters of text.
  void Write(int count, const unsigned char* src) { Stream->Write(count, src); }
  void Write(const char* text);
  // Writes out every buffered byte and closes the stream; a temporary file
  // is then complete but not yet in place. Throws vtr_CUtilStreamError when
  // a byte did not arrive (the temporary is removed with the object). A
  // second call does nothing.
  void Finish();
  // Finishes, then puts a temporary file into place. Throws
  // vtr_CUtilStreamError when the rename fails; the temporary file is then
  // removed. A run with several outputs finishes them all before it
  // commits the first, so that a failing one leaves all of them unchanged.
  void Commit();

 private:
  vtr_CUtilRef<vtr_CUtilStream> Stream;
  vtr_CUtilStr Target;    // what Commit renames to
  vtr_CUtilStr TempPath;  // empty when the target is written directly
  int TempSlot = -1;      // where the signal handler finds TempPath
  bool Finished = false;
};

// The subcommands; each takes the arguments after its own name.
int ToolPrepro(int argc, char** argv);
int ToolPack(int argc, char** argv);
int ToolUnpack(int argc, char** argv);
int ToolVerify(int argc, char** argv);
int ToolPath(int argc, char** argv);

#endif
