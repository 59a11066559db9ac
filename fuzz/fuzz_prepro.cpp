// Fuzz target: the preprocessor on arbitrary bytes.
//
// Input layout:
//   byte 0       run options: bit 0 a message handler, bit 1 a macro table,
//                bit 2 a destination, bit 3 a notification gatherer, bit 4
//                start with ExecRes of resource "0" instead of ExecSrc,
//                bits 5..6 the output encoding (0..3), bit 7 an encoding
//                code no writer knows (written as UTF-8)
//   bytes 1..8   the eight configuration fields, each one byte through
//                CharOfChoice: a table of the usual and the odd choices
//                (0, a letter, a digit, a line end, the quote, a parenthesis,
//                a code point beyond ASCII, U+FEFF) or the byte itself
//   the rest     parts separated by PartSeparator: part 0 is the source,
//                and every part i (part 0 included) is also the resource
//                named by the decimal digits of i, so include lines reach
//                the other parts, themselves and each other (cycles).
//
// Without a handler the first diagnostic is thrown as vtr_CUtilMsg: the
// expected end of such a run. The output stream refuses to grow past
// OutputMax bytes (a vtr_CUtilStreamError, as from a full disk), and memory
// comes through hooks with a budget of AllocationMax allocations
// (std::bad_alloc), so texts whose macros expand exponentially end in
// bounded time and both failure paths are driven at every depth. Any other
// exception, a crash, a leak or a sanitizer report is a finding.
//
// After the run: the position map's lines never decrease, and FindSrcPos of
// every output line (and of lines far outside) answers with a known source
// name or, before the first run, the empty name and the line itself.
#include "fuzz_input.h"
#include "lib/stream/lib_stream_prepro.h"
#include "support/mem_resmgr.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <climits>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint8_t PartSeparator = 0x1E;  // the ASCII record separator
constexpr int64_t OutputMax = 1 << 20;
constexpr int64_t AllocationMax = 200000;
constexpr int PartsMax = 16;

// The configuration characters worth trying first; any other byte value
// stands for itself.
constexpr int32_t CharChoices[] = {0,   '#', '\\', '/',  '*', '"',    '(',    ')',   ',',
                                   'a', '_', '1',  '\n', '\r', ' ',   '\t',   0xE9,  0x20AC,
                                   0x1F600, 0xFEFF, 0xFFFD, '@', '$', '%'};
constexpr int CharChoiceCount = int(sizeof CharChoices / sizeof CharChoices[0]);

int32_t CharOfChoice(uint8_t b) { return b < CharChoiceCount ? CharChoices[b] : int32_t(b); }

// A memory stream that refuses to grow past OutputMax. The put window lets
// single bytes through until the buffer is full, so the limit is checked
// each time the stream grows.
class CappedStream : public vtr_CUtilStreamMem {
 public:
  explicit CappedStream(const vtr_CUtilStr& name) : vtr_CUtilStreamMem(name) {}
  void Write(int count, const unsigned char* src) override { WritePartial(count, src); }
  int WritePartial(int count, const unsigned char* src) override {
    if (GetSize() > OutputMax)
      throw vtr_UtilStreamErrorOf("fuzz/capped.full", "Stream \"[1]\" is full. ", GetName(), vtr_CUtilStr());
    return vtr_CUtilStreamMem::WritePartial(count, src);
  }
};

class CountingHandler : public vtr_CUtilMsgHandler {
 public:
  void Report(int level, const vtr_CUtilMsg& msg) override {
    VTR_FUZZ_CHECK(level == 2);
    VTR_FUZZ_CHECK(msg.GetInfoCount() >= 1);
    ++Count;
  }
  int Count = 0;
};

class NullGather : public vtr_CUtilNotifGather {
 public:
  void AddEntry(vtr_CUtilNotifEntry* entry) override { VTR_FUZZ_CHECK(entry != nullptr); }
};

void CheckMap(const vtr_CLibStreamPreproDest& dest, const std::set<std::string>& names) {
  const int count = dest.GetPosMapCount();
  for (int i = 1; i < count; ++i)
    VTR_FUZZ_CHECK(dest.GetPosMapEntry(i - 1).DestLine <= dest.GetPosMapEntry(i).DestLine);
  const int64_t firstLine = count > 0 ? dest.GetPosMapEntry(0).DestLine : INT64_MAX;
  const int lastLine = dest.GetDestPos().GetLine();
  // Every output line, one beyond, and lines far outside in both directions.
  std::vector<int32_t> lines = {INT32_MIN, -1, 0, INT32_MAX};
  for (int line = 1; line <= lastLine + 1; ++line) lines.push_back(line);
  for (int32_t line : lines) {
    vtr_CUtilTextStreamPos pos = dest.FindSrcPos(line);
    if (line < firstLine) {
      VTR_FUZZ_CHECK(pos.GetName().IsEmpty());
      VTR_FUZZ_CHECK(pos.GetLine() == line);
    } else {
      VTR_FUZZ_CHECK(names.count(pos.GetName().GetCharsOrEmpty()) == 1);
    }
  }
  // A line on which runs start maps through the first of them.
  for (int i = 0; i < count; ++i) {
    const vtr_CLibStreamPreproDestEntry& e = dest.GetPosMapEntry(i);
    if (i > 0 && dest.GetPosMapEntry(i - 1).DestLine == e.DestLine) continue;
    vtr_CUtilTextStreamPos pos = dest.FindSrcPos(e.DestLine);
    VTR_FUZZ_CHECK(pos.GetLine() == e.SrcLoc.Line);
    VTR_FUZZ_CHECK(pos.GetName().Compare(e.SrcLoc.Name) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vtr_FuzzBudgetHooks::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vtr_FuzzInput in(data, size);
  const uint8_t options = in.Byte();
  const bool useHandler = options & 1;
  const bool useState = options & 2;
  const bool useDest = options & 4;
  const bool useGather = options & 8;
  const bool startRes = options & 16;
  const int32_t encoding = (options & 128) ? 7 : int32_t((options >> 5) & 3);

  vtr_CLibStreamPreproCfg cfg;
  cfg.DirectiveChar = CharOfChoice(in.Byte());
  cfg.GlueChar = CharOfChoice(in.Byte());
  cfg.CommentBlockBeg1 = CharOfChoice(in.Byte());
  cfg.CommentBlockBeg2 = CharOfChoice(in.Byte());
  cfg.CommentBlockEnd1 = CharOfChoice(in.Byte());
  cfg.CommentBlockEnd2 = CharOfChoice(in.Byte());
  cfg.CommentLineBeg1 = CharOfChoice(in.Byte());
  cfg.CommentLineBeg2 = CharOfChoice(in.Byte());

  size_t restSize = 0;
  const uint8_t* rest = in.Rest(restSize);
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < restSize; ++i) {
    if (rest[i] == PartSeparator && int(parts.size()) < PartsMax)
      parts.emplace_back();
    else
      parts.back().push_back(char(rest[i]));
  }

  std::set<std::string> names = {"src"};
  vtr_CTestResMgrMem resMgr;
  for (size_t i = 0; i < parts.size(); ++i) {
    resMgr.Add(std::to_string(i), parts[i]);
    names.insert(std::to_string(i));
  }
  resMgr.KeepReceivers((options & 0x30) == 0x30);

  CountingHandler handler;
  NullGather gather;
  vtr_CLibStreamPreproState state;
  vtr_CUtilRef<CappedStream> out(new CappedStream(vtr_CUtilStr("out")));
  vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), encoding));
  vtr_CUtilRef<vtr_CUtilStreamMem> text(
      new vtr_CUtilStreamMem(vtr_CUtilStr("src"), parts[0].data(), int64_t(parts[0].size())));
  vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(text.Get()));

  bool threw = false;
  {
    vtr_FuzzBudget budget(AllocationMax);
    try {
      if (startRes) {
        vtr_CLibStreamPrepro::ExecRes(useHandler ? &handler : nullptr, &resMgr, useGather ? &gather : nullptr,
                                      useState ? &state : nullptr, cfg, useDest ? dest.Get() : nullptr,
                                      vtr_CUtilStr("fuzz"), vtr_CUtilStr("0"));
      } else {
        vtr_CLibStreamPrepro::ExecSrc(useHandler ? &handler : nullptr, &resMgr, useGather ? &gather : nullptr,
                                      useState ? &state : nullptr, cfg, useDest ? dest.Get() : nullptr, src.Get());
      }
    } catch (const vtr_CUtilStreamError& error) {
      // Only the capped output stream throws these here.
      VTR_FUZZ_CHECK(error.GetCode().Compare(vtr_CUtilCoStr("fuzz/capped.full")) == 0);
      threw = true;
    } catch (const vtr_CUtilMsg& msg) {
      // A diagnostic without a handler: the expected end of the run.
      VTR_FUZZ_CHECK(!useHandler);
      VTR_FUZZ_CHECK(msg.GetInfoCount() >= 1);
      threw = true;
    } catch (const std::bad_alloc&) {
      VTR_FUZZ_CHECK(vtr_FuzzBudget::IsExhausted());
      threw = true;
    }
  }
  (void)threw;

  CheckMap(*dest, names);
  return 0;
}
