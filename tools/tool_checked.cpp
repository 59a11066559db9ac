// The subcommands over the checked block format (pack, unpack, verify) and
// over identifier paths (path). Arguments are parsed here; the format's
// logic (sealing, checking a block, the path form) is the library's.
#include "tool_common.h"

#include "lib/stream/lib_stream_checked.h"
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
const char StdStreamName[] = "-";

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
    if (optionsDone || arg == StdStreamName || arg.empty() || arg[0] != '-') {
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
      char* end = nullptr;
      errno = 0;
      long long n = std::strtoll(value.c_str(), &end, 10);
      // Up to four bytes cannot hold a payload byte and its check value.
      if (value.empty() || *end != '\0' || errno != 0 || n <= vtr_CLibStreamChecked::CheckSize || n > INT32_MAX) {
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
  if (path == StdStreamName)
    in.Reset(vtr_CUtilStreamFile::OpenStdIn());
  else
    in.Reset(vtr_CUtilStreamFile::OpenRead(vtr_CUtilStr(path.c_str())));
  return in;
}

// The output of a subcommand. A regular file (or one that does not exist
// yet) is written to a temporary file beside it and renamed into place by
// Commit, so a failed run neither leaves a half-written file nor destroys
// an older one; anything else (standard output, a device, a pipe) is
// written directly. Without Commit the temporary file is removed.
class ToolOutput {
 public:
  explicit ToolOutput(const std::string& path) : Path(path.c_str()) {
    if (path == StdStreamName) {
      Stream.Reset(vtr_CUtilStreamFile::OpenStdOut());
      return;
    }
    vtr_CUtilStr resolved;
    bool exists = vtr_CUtilFileSys::ResolvePath(Path, resolved);
    if (!exists || vtr_CUtilFileSys::IsRegularFile(Path)) {
      Stream.Reset(vtr_CUtilFileSys::OpenTempBeside(Path, TempPath));
    } else {
      Stream.Reset(vtr_CUtilStreamFile::OpenWrite(Path));
    }
  }
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;
  ~ToolOutput() {
    Stream.Reset();  // closes the file before it is removed
    if (!TempPath.IsEmpty()) vtr_CUtilFileSys::Remove(TempPath);
  }

  vtr_CUtilStream* Get() const { return Stream.Get(); }
  // Closes the stream (which throws when bytes did not arrive) and puts the
  // file into place; false when the rename fails.
  bool Commit() {
    Stream->Close();
    if (TempPath.IsEmpty()) return true;
    if (!vtr_CUtilFileSys::Rename(TempPath, Path)) return false;
    TempPath = vtr_CUtilStr();
    return true;
  }

 private:
  vtr_CUtilStr Path;
  vtr_CUtilStr TempPath;
  vtr_CUtilRef<vtr_CUtilStream> Stream;
};

std::string NameOf(const std::string& path) { return path == StdStreamName ? "(stdin)" : path; }

vtr_CUtilStr Num(int64_t n) { return vtr_CUtilStrUtil::StrOfIntps(n, 0, 0); }

// Diagnostics of stored data, in the tool's one-line form.
void ReportBlock(const std::string& file, const char* code, const char* text, int64_t index, int64_t offset,
                 int64_t extra) {
  vtr_CUtilMsg msg(code, text);
  msg.AddInfo(vtr_CUtilStr(file.c_str()));
  msg.AddInfo(Num(index));
  msg.AddInfo(Num(offset));
  msg.AddInfo(Num(extra));
  ToolPrintMsg(stderr, msg);
}

int IoError(const vtr_CUtilMsg& msg) {
  ToolPrintMsg(stderr, msg);
  return ToolExitUsage;
}

// ----------------------------------------------------------------------------
// Reading blocks in order
// ----------------------------------------------------------------------------

// Walks the blocks of a checked file from its start, with no seeking (so a
// pipe serves as well as a file), and hands each one, checked and plain, to
// the caller. Counts damaged blocks; a trailing piece of four bytes or fewer
// cannot be a block (a sound writer never leaves one) and counts as damage.
class BlockWalk {
 public:
  struct Block {
    int64_t Index;
    int64_t Offset;         // in the file
    int64_t PlainOffset;    // in the plain data
    int32_t PayloadCount;   // 0 for a trailing piece
    bool Sound;
    const unsigned char* Payload;
  };

  BlockWalk(vtr_CUtilStream* in, int32_t blockSize)
      : In(in), BlockSize(blockSize), Buf(vtr_CUtilOwnArray<unsigned char>::New(std::size_t(blockSize))) {}

  // The next block, or false at the end of the file.
  bool Next(Block& block) {
    int n = In->ReadPartial(BlockSize, Buf.Get());
    if (n <= 0) return false;
    block.Index = Index;
    block.Offset = Index * BlockSize;
    block.PlainOffset = Index * (BlockSize - vtr_CLibStreamChecked::CheckSize);
    block.Payload = Buf.Get();
    if (n <= vtr_CLibStreamChecked::CheckSize) {
      block.PayloadCount = 0;
      block.Sound = false;
      block.Offset = Index * BlockSize;
    } else {
      block.PayloadCount = n - vtr_CLibStreamChecked::CheckSize;
      block.Sound = vtr_CLibStreamChecked::CheckBlock(Index, block.PayloadCount, Buf.Get());
    }
    ++Index;
    return true;
  }
  int64_t GetIndex() const { return Index; }
  int32_t GetTrailingBytes(const Block& block) const {
    return block.PayloadCount == 0 ? int32_t(In->GetPos() - block.Offset) : 0;
  }

 private:
  vtr_CUtilStream* In;
  int32_t BlockSize;
  vtr_CUtilOwnArray<unsigned char> Buf;
  int64_t Index = 0;
};

void ReportDamage(const std::string& file, const BlockWalk& walk, const BlockWalk::Block& block) {
  if (block.PayloadCount == 0) {
    ReportBlock(file, "tools/vantor_stream/checked.trailing_piece",
                "The last [3] bytes, at byte offset [2], are too short for a block (a cut file, or the wrong "
                "--block-size). ",
                block.Index, block.Offset, walk.GetTrailingBytes(block));
  } else {
    ReportBlock(file, "tools/vantor_stream/checked.damaged_block",
                "Block [1] at byte offset [2] fails its check ([3] payload bytes). ", block.Index, block.Offset,
                block.PayloadCount);
  }
}

// ----------------------------------------------------------------------------
// Help texts
// ----------------------------------------------------------------------------

const char PackHelp[] =
    "usage: vantor-stream pack [--block-size N] IN OUT\n"
    "Stores the bytes of IN in the checked block format in OUT. IN and OUT may be '-'.\n"
    "  --block-size N   bytes per block on OUT, 5 or more (default 4096)\n";
const char UnpackHelp[] =
    "usage: vantor-stream unpack [--block-size N] [--salvage] IN OUT\n"
    "Writes the plain bytes of the checked file IN to OUT. IN and OUT may be '-'.\n"
    "Stops at the first damaged block (exit 1, no OUT) unless --salvage: then every\n"
    "sound block is written, damaged payload becomes zero bytes, and each loss is listed.\n"
    "  --block-size N   bytes per block of IN, as it was packed (default 4096)\n";
const char VerifyHelp[] =
    "usage: vantor-stream verify [--block-size N] FILE\n"
    "Checks every block of the checked file FILE ('-' for standard input) and names\n"
    "each damaged one with its index (from 0) and byte offset. Exit 1 when one is.\n"
    "  --block-size N   bytes per block of FILE, as it was packed (default 4096)\n";
const char PathHelp[] =
    "usage: vantor-stream path IDENT...\n"
    "Prints the resource path of each object identifier (BASE#NAME), one per line;\n"
    "an identifier without '#' is reported and gives an empty line (exit 1).\n";

}  // namespace

// ============================================================================
// Subcommands
// ============================================================================

int ToolPack(int argc, char** argv) {
  CheckedArgs args;
  int exitCode = 0;
  if (!ParseCheckedArgs("pack", argc, argv, false, args, exitCode)) return exitCode;
  if (args.Help) return std::fputs(PackHelp, stdout), ToolExitOk;
  if (args.Files.size() != 2) return ToolUsageError("pack", "expects IN and OUT");
  try {
    vtr_CUtilRef<vtr_CUtilStream> in = OpenInput(args.Files[0]);
    ToolOutput out(args.Files[1]);
    ToolMsgPrinter* printer = new ToolMsgPrinter(stderr);
    vtr_CUtilRef<vtr_CUtilMsgHandler> handler(printer);
    vtr_CUtilRef<vtr_CLibStreamChecked> checked(new vtr_CLibStreamChecked(
        handler.Get(), vtr_CUtilStr(args.Files[1].c_str()), vtr_CUtilStr(), out.Get(), args.BlockSize));
    vtr_CUtilOwnArray<unsigned char> chunk(vtr_CUtilOwnArray<unsigned char>::New(CopyChunk));
    for (int n; (n = in->ReadPartial(CopyChunk, chunk.Get())) > 0;) checked->Write(n, chunk.Get());
    checked->Close();
    if (!checked->IsValid() || !out.Commit()) {
      std::fprintf(stderr, "vantor-stream pack: %s could not be written completely\n", args.Files[1].c_str());
      return ToolExitUsage;
    }
    return ToolExitOk;
  } catch (const vtr_CUtilMsg& msg) {
    // The checked stream reported its fault already; others are printed.
    if (dynamic_cast<const vtr_CLibStreamCheckedError*>(&msg) != nullptr) return ToolExitUsage;
    return IoError(msg);
  }
}

int ToolUnpack(int argc, char** argv) {
  CheckedArgs args;
  int exitCode = 0;
  if (!ParseCheckedArgs("unpack", argc, argv, true, args, exitCode)) return exitCode;
  if (args.Help) return std::fputs(UnpackHelp, stdout), ToolExitOk;
  if (args.Files.size() != 2) return ToolUsageError("unpack", "expects IN and OUT");
  try {
    vtr_CUtilRef<vtr_CUtilStream> in = OpenInput(args.Files[0]);
    ToolOutput out(args.Files[1]);
    BlockWalk walk(in.Get(), args.BlockSize);
    const std::string name = NameOf(args.Files[0]);
    int64_t damaged = 0;
    int64_t lostBytes = 0;
    std::vector<unsigned char> zeros;
    for (BlockWalk::Block block; walk.Next(block);) {
      if (block.Sound) {
        out.Get()->Write(block.PayloadCount, block.Payload);
        continue;
      }
      ++damaged;
      ReportDamage(name, walk, block);
      if (!args.Salvage) return ToolExitReported;  // the temporary output goes with out
      if (block.PayloadCount == 0) continue;     // a trailing piece holds no payload
      zeros.assign(std::size_t(block.PayloadCount), 0);
      out.Get()->Write(block.PayloadCount, zeros.data());
      lostBytes += block.PayloadCount;
      std::fprintf(stderr, "%s: plain bytes %lld to %lld replaced by zero bytes\n", name.c_str(),
                   static_cast<long long>(block.PlainOffset),
                   static_cast<long long>(block.PlainOffset + block.PayloadCount - 1));
    }
    if (!out.Commit()) {
      std::fprintf(stderr, "vantor-stream unpack: cannot put %s into place\n", args.Files[1].c_str());
      return ToolExitUsage;
    }
    if (damaged > 0) {
      std::fprintf(stderr, "%s: %lld of %lld blocks damaged, %lld plain bytes lost\n", name.c_str(),
                   static_cast<long long>(damaged), static_cast<long long>(walk.GetIndex()),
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
  if (args.Help) return std::fputs(VerifyHelp, stdout), ToolExitOk;
  if (args.Files.size() != 1) return ToolUsageError("verify", "expects one FILE");
  try {
    vtr_CUtilRef<vtr_CUtilStream> in = OpenInput(args.Files[0]);
    BlockWalk walk(in.Get(), args.BlockSize);
    const std::string name = NameOf(args.Files[0]);
    int64_t damaged = 0;
    int64_t plainSize = 0;
    for (BlockWalk::Block block; walk.Next(block);) {
      plainSize += block.PayloadCount;
      if (block.Sound) continue;
      ++damaged;
      ReportDamage(name, walk, block);
    }
    std::printf("%s: %lld blocks, %lld damaged, %lld plain bytes\n", name.c_str(),
                static_cast<long long>(walk.GetIndex()), static_cast<long long>(damaged),
                static_cast<long long>(plainSize));
    if (damaged > 1 && damaged == walk.GetIndex())
      std::fprintf(stderr, "%s: every block fails: was it packed with a block size other than %d?\n", name.c_str(),
                   int(args.BlockSize));
    return damaged > 0 ? ToolExitReported : ToolExitOk;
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
      return std::fputs(PathHelp, stdout), ToolExitOk;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      std::string what = "unknown option '" + arg + "' (use -- before an identifier that starts with '-')";
      return ToolUsageError("path", what.c_str());
    } else {
      idents.push_back(arg);
    }
  }
  if (idents.empty()) return ToolUsageError("path", "expects at least one IDENT");
  ToolMsgPrinter* printer = new ToolMsgPrinter(stderr);
  vtr_CUtilRef<vtr_CUtilMsgHandler> handler(printer);
  for (std::size_t i = 0; i < idents.size(); ++i) {
    std::string location = "argument " + std::to_string(i + 1);
    vtr_CUtilStr path = vtr_CLibStreamIndiv::PathOfIdent(handler.Get(), vtr_CUtilStr(location.c_str()),
                                                         vtr_CUtilStr(idents[i].c_str()));
    std::printf("%s\n", path.GetCharsOrEmpty());
  }
  return printer->GetCount() > 0 ? ToolExitReported : ToolExitOk;
}
