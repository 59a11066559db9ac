// The subcommands over the checked block format (pack, unpack, verify) and
// over identifier paths (path). Arguments are parsed here; the format's
// logic (sealing, walking and checking blocks, the path form) is the
// library's.
#include "tool_common.h"

#include "lib/stream/lib_stream_checked.h"
#include "lib/stream/lib_stream_checked_scrub.h"
#include "lib/stream/lib_stream_indiv.h"
#include "util/util_array.h"
#include "util/util_streamfile.h"
#include "util/util_strutil.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
  bool Help = false;
  std::vector<std::string> Files;
};

// Parses [--block-size N] [--salvage] and the file names; returns false
// after printing a usage error into exitCode.
bool ParseCheckedArgs(const char* sub, int argc, char** argv, bool allowSalvage, CheckedArgs& args, int& exitCode) {
  bool optionsDone = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsDone || arg == ToolStdStreamName || arg.empty() || arg[0] != '-') {
      args.Files.push_back(arg);
    } else if (arg == "--") {
      optionsDone = true;
    } else if (arg == "--help" || arg == "-h") {
      args.Help = true;
    } else if (arg == "--salvage" && allowSalvage) {
      args.Salvage = true;
    } else if (arg == "--block-size" || arg.rfind("--block-size=", 0) == 0) {
      std::string value;
      if (arg == "--block-size") {
        if (i + 1 >= argc) {
          exitCode = ToolUsageError(sub, "--block-size needs a value");
          return false;
        }
        value = argv[++i];
      } else {
        value = arg.substr(std::strlen("--block-size="));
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
  }
  return true;
}

// ----------------------------------------------------------------------------
// Files
// ----------------------------------------------------------------------------

vtr_CUtilRef<vtr_CUtilStream> OpenInput(const std::string& path) {
  vtr_CUtilRef<vtr_CUtilStream> in;
  // Standard input that was closed at start reads as the null device: an
  // empty input that would pass for a real one (an archive replaced by an
  // empty one, with success).
  if (path == ToolStdStreamName && ToolIsStdStreamClosed(0))
    throw vtr_UtilStreamErrorOf("util/stream/util_streamfile.open_failed", "Cannot open file \"[1]\": [2]. ",
                                vtr_CUtilStr("(stdin)"), vtr_CUtilStr("standard input is closed"));
  if (path == ToolStdStreamName)
    in.Reset(vtr_CUtilStreamFile::OpenStdIn());
  else
    in.Reset(vtr_CUtilStreamFile::OpenRead(vtr_CUtilStr(path.c_str())));
  return in;
}

std::string NameOf(const std::string& path) { return path == ToolStdStreamName ? "(stdin)" : path; }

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
int WrongBlockSize(const char* sub, const std::string& name, int32_t blockSize, int64_t blocks) {
  std::string what = "no block of " + name + " verifies with block size " + std::to_string(blockSize) + " (" +
                     std::to_string(blocks) + (blocks == 1 ? " block" : " blocks") +
                     " checked): most likely it was packed with another --block-size, or it is not a checked "
                     "file at all";
  return ToolFailure(sub, what.c_str());
}

// ----------------------------------------------------------------------------
// Help texts
// ----------------------------------------------------------------------------

const char PackHelp[] =
    "usage: vantor-stream pack [--block-size N] IN OUT\n"
    "Stores the bytes of IN in the checked block format in OUT. IN and OUT may be '-'.\n"
    "  --block-size N   bytes per block on OUT, 5 to 2147483647 (default 4096)\n"
    "  --help           this text\n"
    "Exit status: 0 done, 2 usage or I/O error.\n";
const char UnpackHelp[] =
    "usage: vantor-stream unpack [--block-size N] [--salvage] IN OUT\n"
    "Writes the plain bytes of the checked file IN to OUT. IN and OUT may be '-'.\n"
    "Stops at the first damaged block (exit 1, no OUT) unless --salvage: then every\n"
    "sound block is written, damaged payload becomes zero bytes, and each loss is listed.\n"
    "  --block-size N   bytes per block of IN, as it was packed (default 4096)\n"
    "  --salvage        write what can be saved of a damaged file\n"
    "  --help           this text\n"
    "Exit status: 0 sound, 1 damaged, 2 usage or I/O error, or no block verifies\n"
    "(most likely the wrong block size).\n";
const char VerifyHelp[] =
    "usage: vantor-stream verify [--block-size N] FILE\n"
    "Checks every block of the checked file FILE ('-' for standard input) and names\n"
    "each damaged one with its index (from 0) and byte offset.\n"
    "  --block-size N   bytes per block of FILE, as it was packed (default 4096)\n"
    "  --help           this text\n"
    "Exit status: 0 sound, 1 damaged, 2 usage or I/O error, or no block verifies\n"
    "(most likely the wrong block size).\n";
const char PathHelp[] =
    "usage: vantor-stream path IDENT...\n"
    "Prints the resource path of each object identifier (BASE#NAME), one per line;\n"
    "an identifier without '#' is reported and gives an empty line (exit 1).\n"
    "An identifier that starts with '-' follows '--'.\n";

}  // namespace

// ============================================================================
// Subcommands
// ============================================================================

int ToolPack(int argc, char** argv) {
  CheckedArgs args;
  int exitCode = 0;
  if (!ParseCheckedArgs("pack", argc, argv, false, args, exitCode)) return exitCode;
  if (args.Help) return ToolPrintText("pack", PackHelp);
  if (args.Files.size() != 2) return ToolUsageError("pack", "expects IN and OUT");
  std::string same = ToolFindSameFile({{"IN", args.Files[0].c_str(), false}, {"OUT", args.Files[1].c_str(), true}});
  if (!same.empty()) return ToolUsageError("pack", same.c_str());
  try {
    vtr_CUtilRef<vtr_CUtilStream> in = OpenInput(args.Files[0]);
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
  if (!ParseCheckedArgs("unpack", argc, argv, true, args, exitCode)) return exitCode;
  if (args.Help) return ToolPrintText("unpack", UnpackHelp);
  if (args.Files.size() != 2) return ToolUsageError("unpack", "expects IN and OUT");
  std::string same = ToolFindSameFile({{"IN", args.Files[0].c_str(), false}, {"OUT", args.Files[1].c_str(), true}});
  if (!same.empty()) return ToolUsageError("unpack", same.c_str());
  try {
    vtr_CUtilRef<vtr_CUtilStream> in = OpenInput(args.Files[0]);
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
  if (!ParseCheckedArgs("verify", argc, argv, false, args, exitCode)) return exitCode;
  if (args.Help) return ToolPrintText("verify", VerifyHelp);
  if (args.Files.size() != 1) return ToolUsageError("verify", "expects one FILE");
  try {
    vtr_CUtilRef<vtr_CUtilStream> in = OpenInput(args.Files[0]);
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
