// The subcommands over the checked block format (pack, unpack, verify) and
// over identifier paths (path). Arguments are parsed here; the format's
// logic (sealing, walking and checking blocks, the path form) is the
// library's.
#include "tool_common.h"

#include "lib/stream/lib_stream_checked.h"
#include "lib/stream/lib_stream_checked_scrub.h"
#include "lib/stream/lib_stream_indiv.h"
#include "util/util_array.h"
#include "util/util_filefolder.h"
#include "util/util_streamfile.h"
#include "util/util_strutil.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Bytes moved per call between the plain side and the library.
constexpr int CopyChunk = 64 * 1024;

// ----------------------------------------------------------------------------
// Arguments
// ----------------------------------------------------------------------------

struct CheckedArgs {
  int32_t BlockSize = vtr_CLibStreamChecked::BlockSizeDefault;
  bool Salvage = false;
  bool Recursive = false;
  bool Quiet = false;
  bool Status = false;
  bool Json = false;
  bool ToStdOut = false;
  bool Help = false;
  std::vector<std::string> Files;
};

// The options a subcommand takes besides --block-size.
enum CheckedOption { AllowSalvage = 1, AllowVerifyOptions = 2, AllowStdOut = 4 };

// Parses [--block-size N] and the file names, and those of --salvage,
// --recursive, --quiet, --status, --json and -c that allowed lets through;
// a long option takes its value as the next argument or after '='
// (--block-size=8). Returns false after printing a usage error into
// exitCode.
bool ParseCheckedArgs(const char* sub, int argc, char** argv, int allowed, CheckedArgs& args, int& exitCode) {
  bool optionsDone = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsDone || arg == ToolStdStreamName || arg.empty() || arg[0] != '-') {
      args.Files.push_back(arg);
      continue;
    }
    std::string name = arg;
    const char* inlineValue = nullptr;
    size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && arg.size() > 2 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = argv[i] + eq + 1;
    }
    // A flag: true when name is one the subcommand takes, with no value.
    auto flag = [&](bool& out) -> bool {
      if (inlineValue != nullptr) {
        exitCode = ToolUsageError(sub, ("option " + name + " takes no value").c_str());
        return false;
      }
      out = true;
      return true;
    };
    const bool verifyOption = (allowed & AllowVerifyOptions) != 0;
    bool ok = true;
    if (name == "--") {
      optionsDone = true;
    } else if (name == "--help" || name == "-h") {
      ok = flag(args.Help);
    } else if (name == "--salvage" && (allowed & AllowSalvage) != 0) {
      ok = flag(args.Salvage);
    } else if ((name == "--stdout" || name == "-c") && (allowed & AllowStdOut) != 0) {
      ok = flag(args.ToStdOut);
    } else if ((name == "--recursive" || name == "-r") && verifyOption) {
      ok = flag(args.Recursive);
    } else if (name == "--quiet" && verifyOption) {
      ok = flag(args.Quiet);
    } else if (name == "--status" && verifyOption) {
      ok = flag(args.Status);
    } else if (name == "--json" && verifyOption) {
      ok = flag(args.Json);
    } else if (name == "--block-size") {
      std::string value;
      if (inlineValue != nullptr) {
        value = inlineValue;
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        exitCode = ToolUsageError(sub, "--block-size needs a value");
        return false;
      }
      int64_t n = 0;
      // Up to four bytes cannot hold a payload byte and its check value.
      if (!ToolParseCount(value.c_str(), false, INT32_MAX, n) || n <= vtr_CLibStreamChecked::CheckSize) {
        std::string what = "bad block size '" + value + "' (a whole number from 5 to 2147483647)";
        exitCode = ToolUsageError(sub, what.c_str());
        return false;
      }
      args.BlockSize = int32_t(n);
    } else {
      std::string what = "unknown option '" + arg + "'";
      exitCode = ToolUsageError(sub, what.c_str());
      return false;
    }
    if (!ok) return false;
  }
  if (args.Status && args.Json) {
    exitCode = ToolUsageError(sub, "--status prints nothing, --json an array: give one of them");
    return false;
  }
  return true;
}

// ----------------------------------------------------------------------------
// Files
// ----------------------------------------------------------------------------

// Why a file that cannot be opened is refused, in the words of the other
// subcommands; a folder is not a file.
std::string NotAFile(const std::string& reason) { return reason == "is a directory" ? "not a file" : reason; }

// Opens the input path ("-": standard input), or returns null with what
// cannot be read set ("cannot read 'x': no such file"). A fault of the medium
// other than the opening still throws.
vtr_CUtilRef<vtr_CUtilStream> OpenInput(const std::string& path, std::string& cannotRead) {
  vtr_CUtilRef<vtr_CUtilStream> in;
  // Standard input that was closed at start reads as the null device: an
  // empty input that would pass for a real one (an archive replaced by an
  // empty one, with success).
  if (path == ToolStdStreamName) {
    if (ToolIsStdStreamClosed(0))
      cannotRead = ToolCannotRead(ToolStdStreamName, "it is closed");
    else
      in.Reset(vtr_CUtilStreamFile::OpenStdIn(vtr_CUtilStr(ToolStdInName)));
    return in;
  }
  try {
    in.Reset(vtr_CUtilStreamFile::OpenRead(vtr_CUtilStr(path.c_str())));
  } catch (const vtr_CUtilStreamError& error) {
    if (std::strcmp(error.GetCode().GetCharsOrEmpty(), "util/stream/util_streamfile.open_failed") != 0) throw;
    // A folder is not a file, whatever the system calls opening one.
    const bool folder = ToolIsFolder(path.c_str());
    cannotRead = ToolCannotRead(path.c_str(), folder ? "not a file" : NotAFile(ToolReasonOf(error)));
  }
  return in;
}

std::string NameOf(const std::string& path) { return path == ToolStdStreamName ? ToolStdInName : path; }


vtr_CUtilStr Num(int64_t n) { return vtr_CUtilStrUtil::StrOfIntps(n, 0, 0); }

int IoError(const vtr_CUtilMsg& msg) {
  ToolPrintMsg(stderr, msg);
  return ToolExitUsage;
}

// Writes count zero bytes, a chunk at a time: a damaged block may be as
// long as the block size allows, and nothing is held whole.
void WriteZeros(vtr_CUtilStream* out, int64_t count) {
  static unsigned char zeros[CopyChunk];  // zero-initialised, never written
  while (count > 0) {
    int n = count < CopyChunk ? int(count) : CopyChunk;
    out->Write(n, zeros);
    count -= n;
  }
}

// ----------------------------------------------------------------------------
// Reporting damage
// ----------------------------------------------------------------------------

using Scrub = vtr_CLibStreamCheckedScrub;

// Diagnostics of stored data, in the tool's one-line form.
void ReportBlock(const std::string& file, const char* code, const char* text, const Scrub::Block& block,
                 int64_t extra) {
  vtr_CUtilMsg msg(code, text);
  msg.AddInfo(vtr_CUtilStr(file.c_str()));
  msg.AddInfo(Num(block.Index));
  msg.AddInfo(Num(block.Offset));
  msg.AddInfo(Num(extra));
  ToolPrintMsg(stderr, msg);
}

void ReportDamage(const std::string& file, const Scrub::Block& block) {
  if (block.Kind == Scrub::TrailingPiece) {
    ReportBlock(file, "tools/vantor_stream/checked.trailing_piece",
                "The last [3] bytes, at byte offset [2], are too short for a block (a cut file, or the wrong "
                "--block-size). ",
                block, block.StoredCount);
  } else {
    ReportBlock(file, "tools/vantor_stream/checked.damaged_block",
                "Block [1] at byte offset [2] fails its check ([3] payload bytes). ", block, block.PayloadCount);
  }
}

// Salvage: a damaged block's payload becomes zero bytes on out, and the
// loss is listed. Returns the bytes lost.
int64_t SalvageDamaged(const std::string& file, const Scrub::Block& block, vtr_CUtilStream* out) {
  if (block.PayloadCount == 0) return 0;  // a trailing piece holds no payload
  WriteZeros(out, block.PayloadCount);
  std::fprintf(stderr, "%s: plain bytes %lld to %lld replaced by zero bytes\n", file.c_str(),
               static_cast<long long>(block.PlainOffset),
               static_cast<long long>(block.PlainOffset + block.PayloadCount - 1));
  return block.PayloadCount;
}

// When no block of a file that is not empty verifies (the scrubber then
// names none), the block size is the most likely fault, since the file
// records none: the run ends in a usage error that says so, rather than in
// a line for every block and, when salvaging, an output of nothing but zero
// bytes.
std::string WrongBlockSizeText(const std::string& name, int32_t blockSize, int64_t blocks) {
  return "no block of " + name + " verifies with block size " + std::to_string(blockSize) + " (" +
         std::to_string(blocks) + (blocks == 1 ? " block" : " blocks") +
         " checked): most likely it was packed with another --block-size, or it is not a checked file at all";
}

int WrongBlockSize(const char* sub, const std::string& name, int32_t blockSize, int64_t blocks) {
  return ToolFailure(sub, WrongBlockSizeText(name, blockSize, blocks).c_str());
}

// ----------------------------------------------------------------------------
// Verifying many files
// ----------------------------------------------------------------------------

// text as a JSON string: the quote, the backslash and control characters
// escaped, valid UTF-8 as it stands. File names are bytes, not always
// UTF-8: a byte that does not belong to a valid sequence becomes U+FFFD, so
// that the document stays valid JSON.
std::string JsonString(const std::string& text) {
  static const char hexDigits[] = "0123456789abcdef";
  std::string out = "\"";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += char(c);
      } else if (c < 0x20 || c == 0x7F) {
        out += "\\u00";
        out += hexDigits[c >> 4];
        out += hexDigits[c & 0xF];
      } else {
        out += char(c);
      }
      ++p;
      continue;
    }
    // The length of the sequence c starts and the range of its second byte,
    // which excludes overlong forms, surrogates and code points past 10FFFF.
    int length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      lo = c == 0xE0 ? 0xA0 : 0x80;
      hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      lo = c == 0xF0 ? 0x90 : 0x80;
      hi = c == 0xF4 ? 0x8F : 0xBF;
    }
    bool valid = length > 0 && end - p >= length && p[1] >= lo && p[1] <= hi;
    for (int i = 2; valid && i < length; ++i) valid = p[i] >= 0x80 && p[i] <= 0xBF;
    if (valid) {
      out.append(reinterpret_cast<const char*>(p), std::size_t(length));
      p += length;
    } else {
      out += "\\ufffd";
      ++p;
    }
  }
  return out + "\"";
}

const char* KindName(Scrub::BlockKind kind) { return kind == Scrub::TrailingPiece ? "trailing_piece" : "checksum"; }

// A message as one line without its identifier, for the "error" of a JSON
// object.
std::string MsgLine(const vtr_CUtilMsg& msg) {
  vtr_CUtilStr location = msg.GetLocation();
  std::string line = location.IsEmpty() ? "" : std::string(location.GetChars()) + ": ";
  line += msg.FormatText().GetCharsOrEmpty();
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Checks files one after another and prints what it finds as it goes: as
// text (damaged blocks and errors on standard error as the one-file form
// prints them; a summary line per damaged file and a total on standard
// output), or as a JSON array on standard output with one object per file.
// Nothing of a file is kept once it is printed, so trees of any size pass
// through. Names are escaped in the text (see ToolEscapedName), so that
// every line stays one line.
class BulkVerify {
 public:
  BulkVerify(const CheckedArgs& args, ToolOutput& out) : Args(args), Out(out) {
    if (Args.Json) Out.Write("[");
  }

  // Checks the file path names (links followed; "-" is standard input).
  void CheckPath(const std::string& path) {
    std::string cannotRead;
    vtr_CUtilRef<vtr_CUtilStream> in = OpenInput(path, cannotRead);
    if (in.Get() == nullptr) {
      if (path != ToolStdStreamName && ToolIsFolder(path.c_str()))
        cannotRead = ToolCannotRead(path.c_str(), "a folder (--recursive checks the files in it)");
      return Unreadable(NameOf(path), "vantor-stream verify: " + cannotRead, true);
    }
    Check(NameOf(path), in.Get());
  }

  // Checks every regular file beneath the folder path, in the order of
  // their names; a path that is no folder is checked as a file. Files are
  // opened beneath the folder's own handle, so a link that leads out of it
  // (or a name swapped for one) is passed over, as is anything that is not
  // a regular file; links to folders are not entered, so no folder is
  // walked twice and no loop is followed.
  void CheckTree(const std::string& path) {
    vtr_CUtilStr folderPath(path.c_str());
    if (path == ToolStdStreamName || !ToolIsFolder(path.c_str())) return CheckPath(path);
    vtr_CUtilRef<vtr_CUtilFileFolder> folder(vtr_CUtilFileFolder::Open(folderPath));
    if (folder.Get() == nullptr) return UnreadableFolder(path, "it cannot be opened");
    bool endsInSeparator = !path.empty() && vtr_CUtilFileSys::IsSeparator(path.back());
    Walk(folder.Get(), endsInSeparator ? path : path + "/", "");
  }

  // Ends the output; returns the exit status: 2 when a file could not be
  // read or judged, else 1 when one is damaged, else 0.
  int Finish() {
    if (Args.Json) {
      Out.Write(Objects > 0 ? "\n]\n" : "]\n");
    } else if (!Args.Quiet && !Args.Status) {
      Out.Write(("total: " + std::to_string(SoundCount + DamagedCount + UnreadableCount) + " files, " +
                 std::to_string(SoundCount) + " sound, " + std::to_string(DamagedCount) + " damaged, " +
                 std::to_string(UnreadableCount) + " unreadable, " + std::to_string(PassedOver) +
                 " passed over\n")
                    .c_str());
    }
    Out.Commit();
    // A name on the command line that could not be opened: the usage
    // hint, once, after the run.
    if (NamedUnopened) std::fputs("Try 'vantor-stream verify --help'.\n", stderr);
    return UnreadableCount > 0 ? ToolExitUsage : DamagedCount > 0 ? ToolExitReported : ToolExitOk;
  }

 private:
  // The folder's entries below rel ("" or a relative path ending in '/'),
  // shown under base (the folder as named, ending in a separator).
  void Walk(vtr_CUtilFileFolder* folder, const std::string& base, const std::string& rel) {
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::u8path(base + rel), ec), end;
    std::vector<std::filesystem::directory_entry> entries;
    for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return UnreadableFolder(base + rel, ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const std::filesystem::directory_entry& a, const std::filesystem::directory_entry& b) {
                return a.path().filename().u8string() < b.path().filename().u8string();
              });
    for (const std::filesystem::directory_entry& entry : entries) {
      std::string name = rel + entry.path().filename().u8string();
      std::filesystem::file_status status = entry.symlink_status(ec);
      if (!ec && std::filesystem::is_directory(status)) {
        Walk(folder, base, name + "/");
        continue;
      }
      std::string shown = base + name;
      if (ec || (!std::filesystem::is_regular_file(status) && !std::filesystem::is_symlink(status))) {
        PassOver(shown, "not a regular file");
        continue;
      }
      vtr_CUtilRef<vtr_CUtilStream> in;
      try {
        vtr_CUtilStr real;
        in.Reset(folder->OpenFile(vtr_CUtilStr(name.c_str()), vtr_CUtilStr(shown.c_str()), false, real));
      } catch (const vtr_CUtilStreamError& error) {
        Unreadable(shown, "vantor-stream verify: " + ToolCannotRead(shown.c_str(), NotAFile(ToolReasonOf(error))),
                   false);
        continue;
      }
      if (in.Get() == nullptr) {
        PassOver(shown, PassedOverLinkWhy(entry));
        continue;
      }
      Check(shown, in.Get());
    }
  }

  void Check(const std::string& name, vtr_CUtilStream* in) {
    const std::string shown = ToolEscapedName(name.c_str());
    Scrub scrub(in, Args.BlockSize);
    if (Args.Json) BeginObject(name);
    int64_t listed = 0;
    for (;;) {
      Scrub::Block block;
      try {
        if (!scrub.Next(block)) break;
      } catch (const vtr_CUtilMsg& msg) {
        // A read that failed halfway: what was found so far stays listed.
        ++UnreadableCount;
        ToolPrintMsg(stderr, msg);
        if (Args.Json) EndObject("unreadable", scrub, MsgLine(msg));
        return;
      }
      if (block.Kind == Scrub::Sound) continue;
      if (!Args.Json) {
        if (!Args.Status) ReportDamage(shown, block);
        continue;
      }
      Out.Write((std::string(listed++ > 0 ? ", " : "") + "{\"index\": " + std::to_string(block.Index) +
                 ", \"offset\": " + std::to_string(block.Offset) + ", \"kind\": \"" + KindName(block.Kind) + "\"}")
                    .c_str());
    }
    if (scrub.IsNoneSound()) {
      ++UnreadableCount;
      std::string what = WrongBlockSizeText(shown, Args.BlockSize, scrub.GetBlockCount());
      ToolFailure("verify", what.c_str());
      if (Args.Json) EndObject("no_sound_block", scrub, what);
      return;
    }
    bool damaged = scrub.GetDamagedCount() > 0;
    ++(damaged ? DamagedCount : SoundCount);
    if (Args.Json) {
      EndObject(damaged ? "damaged" : "sound", scrub, std::string());
    } else if (Args.Status) {
    } else if (!damaged) {
      if (!Args.Quiet) Out.Write((shown + ": OK\n").c_str());
    } else {
      Out.Write((shown + ": " + std::to_string(scrub.GetBlockCount()) + " blocks, " +
                 std::to_string(scrub.GetDamagedCount()) + " damaged, " + std::to_string(scrub.GetPlainSize()) +
                 " plain bytes\n")
                    .c_str());
      Out.Get()->Flush();  // in order with the block lines on standard error
    }
  }

  // A file that could not be opened, reported by line; named says whether
  // its name came from the command line (it then earns the usage hint).
  void Unreadable(const std::string& name, const std::string& line, bool named) {
    ++UnreadableCount;
    NamedUnopened = NamedUnopened || named;
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!Args.Json) return;
    BeginObject(name);
    Out.Write(("], \"status\": \"unreadable\", \"blocks\": 0, \"damaged_count\": 0, \"plain_size\": 0, \"error\": " +
               JsonString(line) + "}")
                  .c_str());
    Out.Get()->Flush();
  }

  // An entry of a walked folder that is not checked: named on standard
  // error (unless --quiet or --status) and in the JSON, and counted.
  void PassOver(const std::string& name, const std::string& why) {
    ++PassedOver;
    if (Args.Json) {
      BeginObject(name);
      Out.Write(("], \"status\": \"passed_over\", \"blocks\": 0, \"damaged_count\": 0, \"plain_size\": 0, "
                 "\"reason\": " +
                 JsonString(why) + "}")
                    .c_str());
      Out.Get()->Flush();
    } else if (!Args.Quiet && !Args.Status) {
      Out.Get()->Flush();  // in order with the lines on standard output
      std::fprintf(stderr, "vantor-stream verify: passed over %s: %s\n", ToolEscapedName(name.c_str()).c_str(),
                   why.c_str());
    }
  }

  // Why the walk passed over a link that it could not open beneath the
  // folder: told from what the link leads to now.
  static std::string PassedOverLinkWhy(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    std::filesystem::file_status target = std::filesystem::status(entry.path(), ec);
    if (ec || !std::filesystem::exists(target)) return "a link that leads nowhere";
    if (std::filesystem::is_directory(target)) return "a link to a folder (links to folders are not entered)";
    if (!std::filesystem::is_regular_file(target)) return "a link to something that is not a regular file";
    return "a link that leads out of the folder";
  }

  // A folder that could not be opened or listed.
  void UnreadableFolder(const std::string& path, const std::string& why) {
    std::string what = "cannot read the folder " + ToolEscapedName(path.c_str()) + ": " + why;
    ToolFailure("verify", what.c_str());
    ++UnreadableCount;
    if (!Args.Json) return;
    BeginObject(path);
    Out.Write(("], \"status\": \"unreadable\", \"blocks\": 0, \"damaged_count\": 0, \"plain_size\": 0, \"error\": " +
               JsonString(what) + "}")
                  .c_str());
    Out.Get()->Flush();
  }

  // An object is written as the walk goes: its name and the list of
  // damaged blocks first, the counts when they are known.
  void BeginObject(const std::string& name) {
    Out.Write((std::string(Objects++ > 0 ? ",\n" : "\n") + "{\"name\": " + JsonString(name) + ", \"damaged\": [")
                  .c_str());
  }

  void EndObject(const char* status, const Scrub& scrub, const std::string& error) {
    std::string tail = std::string("], \"status\": \"") + status + "\", \"blocks\": " +
                       std::to_string(scrub.GetBlockCount()) + ", \"damaged_count\": " +
                       std::to_string(scrub.GetDamagedCount()) + ", \"plain_size\": " +
                       std::to_string(scrub.GetPlainSize());
    if (!error.empty()) tail += ", \"error\": " + JsonString(error);
    Out.Write((tail + "}").c_str());
    Out.Get()->Flush();  // a dashboard sees each file as it is done
  }

  const CheckedArgs& Args;
  ToolOutput& Out;
  int64_t SoundCount = 0;
  int64_t DamagedCount = 0;
  int64_t UnreadableCount = 0;
  int64_t PassedOver = 0;
  int64_t Objects = 0;
  bool NamedUnopened = false;
};

// ----------------------------------------------------------------------------
// Help texts
// ----------------------------------------------------------------------------

const char PackHelp[] =
    "usage: vantor-stream pack [--block-size N] IN OUT\n"
    "       vantor-stream pack [--block-size N] -c IN\n"
    "Stores the bytes of IN in the checked block format in OUT. IN and OUT may be\n"
    "'-' for standard input and output.\n"
    "  --block-size N   bytes per block on OUT, 5 to 2147483647 (default 4096)\n"
    "  -c, --stdout     write to standard output (OUT is then not given)\n"
    "  --help           this text\n"
    "Exit status: 0 done, 2 usage or I/O error.\n";
const char UnpackHelp[] =
    "usage: vantor-stream unpack [--block-size N] [--salvage] IN OUT\n"
    "       vantor-stream unpack [--block-size N] [--salvage] -c IN\n"
    "Writes the plain bytes of the checked file IN to OUT. IN and OUT may be '-'\n"
    "for standard input and output. Stops at the first damaged block (exit 1, no\n"
    "OUT) unless --salvage: then every sound block is written, damaged payload\n"
    "becomes zero bytes, and each loss is listed.\n"
    "  --block-size N   bytes per block of IN, as it was packed (default 4096)\n"
    "  --salvage        write what can be saved of a damaged file\n"
    "  -c, --stdout     write to standard output (OUT is then not given)\n"
    "  --help           this text\n"
    "Exit status: 0 sound, 1 damaged, 2 usage or I/O error, or no block verifies\n"
    "(most likely the wrong block size).\n";
const char VerifyHelp[] =
    "usage: vantor-stream verify [--block-size N] [--quiet|--status] [--json]\n"
    "                            FILE...\n"
    "       vantor-stream verify --recursive [--block-size N] [--quiet|--status]\n"
    "                            [--json] DIR...\n"
    "Checks every block of the checked file FILE ('-' for standard input) and names\n"
    "each damaged one with its index (from 0) and byte offset. With one FILE, prints\n"
    "its summary; with several, or -r, --quiet, --status or --json, a line per\n"
    "file ('NAME: OK' for a sound one) and a total.\n"
    "  --block-size N   bytes per block of FILE, as it was packed (default 4096)\n"
    "  --recursive, -r  check every regular file beneath each DIR; what is not\n"
    "                   checked (a link out of DIR, a pipe) is named and counted\n"
    "  --quiet          print only damage: no total, no line for a sound file\n"
    "  --status         print nothing but errors: the exit status tells\n"
    "  --json           one JSON object per file on standard output, in an array\n"
    "  --help           this text\n"
    "Exit status: 0 sound, 1 damaged, 2 usage or I/O error, a file that could not\n"
    "be read, or one of which no block verifies (most likely the wrong block size).\n";
const char PathHelp[] =
    "usage: vantor-stream path IDENT...\n"
    "Prints the resource path of each object identifier (BASE#NAME), one per line;\n"
    "an identifier without '#' is reported and gives an empty line (exit 1).\n"
    "An identifier that starts with '-' follows '--'.\n";

}  // namespace

// ============================================================================
// Subcommands
// ============================================================================

namespace {

// IN and OUT of pack and unpack: two files, or IN alone with -c (OUT is then
// standard output), and not one file twice. Returns 0, or the status of a
// usage error that has been printed.
int CheckInOut(const char* sub, CheckedArgs& args) {
  if (args.ToStdOut) {
    if (args.Files.size() != 1) return ToolUsageError(sub, "expects IN alone with -c (the output is standard output)");
    args.Files.push_back(ToolStdStreamName);
  }
  if (args.Files.size() != 2) return ToolUsageError(sub, "expects IN and OUT");
  std::string same = ToolFindSameFile({{"IN", args.Files[0].c_str(), false}, {"OUT", args.Files[1].c_str(), true}});
  return same.empty() ? 0 : ToolUsageError(sub, same.c_str());
}

}  // namespace

int ToolPack(int argc, char** argv) {
  CheckedArgs args;
  int exitCode = 0;
  if (!ParseCheckedArgs("pack", argc, argv, AllowStdOut, args, exitCode)) return exitCode;
  if (args.Help) return ToolPrintText("pack", PackHelp);
  if (int code = CheckInOut("pack", args)) return code;
  try {
    std::string cannotRead;
    vtr_CUtilRef<vtr_CUtilStream> in = OpenInput(args.Files[0], cannotRead);
    if (in.Get() == nullptr) return ToolUsageError("pack", cannotRead.c_str());
    ToolOutput out;
    out.Open(args.Files[1].c_str());
    ToolMsgPrinter* printer = new ToolMsgPrinter(stderr);
    vtr_CUtilRef<vtr_CUtilMsgHandler> handler(printer);
    vtr_CUtilRef<vtr_CLibStreamChecked> checked(new vtr_CLibStreamChecked(
        handler.Get(), vtr_CUtilStr(args.Files[1].c_str()), vtr_CUtilStr(), out.Get(), args.BlockSize));
    vtr_CUtilOwnArray<unsigned char> chunk(vtr_CUtilOwnArray<unsigned char>::New(CopyChunk));
    for (int n; (n = in->ReadPartial(CopyChunk, chunk.Get())) > 0;) checked->Write(n, chunk.Get());
    checked->Close();
    if (!checked->IsValid()) {
      if (printer->GetCount() > 0) return ToolExitUsage;  // the fault is printed already
      std::string what = args.Files[1] + " could not be written completely";
      return ToolFailure("pack", what.c_str());
    }
    out.Commit();
    return ToolExitOk;
  } catch (const vtr_CLibStreamCheckedError&) {
    return ToolExitUsage;  // the checked stream has reported its fault through the printer
  } catch (const vtr_CUtilMsg& msg) {
    return IoError(msg);
  }
}

int ToolUnpack(int argc, char** argv) {
  CheckedArgs args;
  int exitCode = 0;
  if (!ParseCheckedArgs("unpack", argc, argv, AllowSalvage | AllowStdOut, args, exitCode)) return exitCode;
  if (args.Help) return ToolPrintText("unpack", UnpackHelp);
  if (int code = CheckInOut("unpack", args)) return code;
  try {
    std::string cannotRead;
    vtr_CUtilRef<vtr_CUtilStream> in = OpenInput(args.Files[0], cannotRead);
    if (in.Get() == nullptr) return ToolUsageError("unpack", cannotRead.c_str());
    ToolOutput out;
    out.Open(args.Files[1].c_str());
    Scrub scrub(in.Get(), args.BlockSize);
    const std::string name = NameOf(args.Files[0]);
    int64_t lostBytes = 0;
    for (Scrub::Block block; scrub.Next(block);) {
      if (block.Kind == Scrub::Sound) {
        out.Write(block.PayloadCount, block.Payload);
        continue;
      }
      ReportDamage(name, block);
      // Without --salvage the first damage ends the run, and the temporary
      // output goes with out.
      if (!args.Salvage) return ToolExitReported;
      lostBytes += SalvageDamaged(name, block, out.Get());
    }
    if (scrub.IsNoneSound()) return WrongBlockSize("unpack", name, args.BlockSize, scrub.GetBlockCount());
    out.Commit();
    if (scrub.GetDamagedCount() > 0) {
      std::fprintf(stderr, "%s: %lld of %lld blocks damaged, %lld plain bytes lost\n", name.c_str(),
                   static_cast<long long>(scrub.GetDamagedCount()), static_cast<long long>(scrub.GetBlockCount()),
                   static_cast<long long>(lostBytes));
      return ToolExitReported;
    }
    return ToolExitOk;
  } catch (const vtr_CUtilMsg& msg) {
    return IoError(msg);
  }
}

int ToolVerify(int argc, char** argv) {
  CheckedArgs args;
  int exitCode = 0;
  if (!ParseCheckedArgs("verify", argc, argv, AllowVerifyOptions, args, exitCode)) return exitCode;
  if (args.Help) return ToolPrintText("verify", VerifyHelp);
  if (args.Files.empty())
    return ToolUsageError("verify", args.Recursive ? "expects at least one DIR" : "expects at least one FILE");
  // The one-file form prints as it always has: scripts rely on it.
  if (args.Files.size() > 1 || args.Recursive || args.Quiet || args.Status || args.Json) {
    try {
      ToolOutput out;
      out.Open(ToolStdStreamName);
      BulkVerify bulk(args, out);
      for (const std::string& file : args.Files) {
        if (args.Recursive)
          bulk.CheckTree(file);
        else
          bulk.CheckPath(file);
      }
      return bulk.Finish();
    } catch (const vtr_CUtilMsg& msg) {
      return IoError(msg);  // standard output failed
    }
  }
  try {
    std::string cannotRead;
    vtr_CUtilRef<vtr_CUtilStream> in = OpenInput(args.Files[0], cannotRead);
    if (in.Get() == nullptr) return ToolUsageError("verify", cannotRead.c_str());
    Scrub scrub(in.Get(), args.BlockSize);
    const std::string name = NameOf(args.Files[0]);
    for (Scrub::Block block; scrub.Next(block);)
      if (block.Kind != Scrub::Sound) ReportDamage(name, block);
    if (scrub.IsNoneSound()) return WrongBlockSize("verify", name, args.BlockSize, scrub.GetBlockCount());
    std::string summary = name + ": " + std::to_string(scrub.GetBlockCount()) + " blocks, " +
                          std::to_string(scrub.GetDamagedCount()) + " damaged, " +
                          std::to_string(scrub.GetPlainSize()) + " plain bytes\n";
    ToolOutput out;
    out.Open(ToolStdStreamName);
    out.Write(summary.c_str());
    out.Commit();
    return scrub.GetDamagedCount() > 0 ? ToolExitReported : ToolExitOk;
  } catch (const vtr_CUtilMsg& msg) {
    return IoError(msg);
  }
}

int ToolPath(int argc, char** argv) {
  std::vector<std::string> idents;
  bool optionsDone = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && (arg == "--help" || arg == "-h")) {
      return ToolPrintText("path", PathHelp);
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      std::string what = "unknown option '" + arg + "' (use -- before an identifier that starts with '-')";
      return ToolUsageError("path", what.c_str());
    } else {
      idents.push_back(arg);
    }
  }
  if (idents.empty()) return ToolUsageError("path", "expects at least one IDENT");
  try {
    ToolMsgPrinter* printer = new ToolMsgPrinter(stderr);
    vtr_CUtilRef<vtr_CUtilMsgHandler> handler(printer);
    ToolOutput out;
    out.Open(ToolStdStreamName);
    for (std::size_t i = 0; i < idents.size(); ++i) {
      std::string location = "argument " + std::to_string(i + 1);
      vtr_CUtilStr path = vtr_CLibStreamIndiv::PathOfIdent(handler.Get(), vtr_CUtilStr(location.c_str()),
                                                           vtr_CUtilStr(idents[i].c_str()));
      out.Write(path.GetCharsOrEmpty());
      out.Write("\n");
    }
    out.Commit();
    return printer->GetCount() > 0 ? ToolExitReported : ToolExitOk;
  } catch (const vtr_CUtilMsg& msg) {
    return IoError(msg);
  }
}
