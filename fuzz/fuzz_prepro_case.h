// One preprocessor run decoded from fuzz input, shared by the targets that
// preprocess arbitrary bytes (fuzz_prepro.cpp, fuzz_prepro_modes.cpp).
//
// Input layout:
//   byte 0       run options: bit 0 a message handler, bit 1 a macro table,
//                bit 2 a destination, bit 3 a notification gatherer, bit 4
//                start with ExecRes of resource "0" instead of ExecSrc,
//                bits 5..6 the output encoding (0..3), bit 7 an encoding
//                code no writer knows (written as UTF-8); with bit 7,
//                bits 5..6 choose the input encoding of the stream source
//                instead (0 UTF-8, 1 ISO-8859-1 and 2 Windows-1252 unless a
//                byte order mark names another, 3 Windows-1252 whatever
//                the bytes)
//   bytes 1..8   the eight configuration fields, each one byte through
//                CharOfChoice: a table of the usual and the odd choices
//                (0, a letter, a digit, a line end, the quote, a parenthesis,
//                a code point beyond ASCII, U+FEFF) or the byte itself
//   the rest     parts separated by PartSeparator: part 0 is the source,
//                and every part i (part 0 included) is also the resource
//                named by the decimal digits of i, so include lines reach
//                the other parts, themselves and each other (cycles).
//
// The output stream refuses to grow past OutputMax bytes (a
// vtr_CUtilStreamError, as from a full disk), and memory comes through hooks
// with a budget (std::bad_alloc), so texts whose macros expand exponentially
// end in bounded time.
#ifndef VTR_FUZZ_FUZZ_PREPRO_CASE_H
#define VTR_FUZZ_FUZZ_PREPRO_CASE_H

#include "fuzz_input.h"
#include "lib/stream/lib_stream_prepro.h"
#include "support/mem_resmgr.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <new>
#include <string>
#include <vector>

namespace vtr_FuzzPrepro {

constexpr uint8_t PartSeparator = 0x1E;  // the ASCII record separator
constexpr int64_t OutputMax = 1 << 20;
constexpr int PartsMax = 16;

// The configuration characters worth trying first; any other byte value
// stands for itself.
constexpr int32_t CharChoices[] = {0,   '#', '\\', '/',  '*', '"',    '(',    ')',   ',',
                                   'a', '_', '1',  '\n', '\r', ' ',   '\t',   0xE9,  0x20AC,
                                   0x1F600, 0xFEFF, 0xFFFD, '@', '$', '%'};
constexpr int CharChoiceCount = int(sizeof CharChoices / sizeof CharChoices[0]);

inline int32_t CharOfChoice(uint8_t b) { return b < CharChoiceCount ? CharChoices[b] : int32_t(b); }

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

class NullGather : public vtr_CUtilNotifGather {
 public:
  void AddEntry(vtr_CUtilNotifEntry* entry) override { VTR_FUZZ_CHECK(entry != nullptr); }
};

// How a run ended.
enum class End { Normal, Thrown, Full, OutOfMemory };

// The decoded input.
struct Case {
  bool UseHandler, UseState, UseDest, UseGather, StartRes, KeepReceivers;
  int32_t Encoding;
  int32_t InputEncoding;
  vtr_CLibStreamPreproCfg Cfg;
  std::vector<std::string> Parts;

  explicit Case(const uint8_t* data, size_t size) {
    vtr_FuzzInput in(data, size);
    const uint8_t options = in.Byte();
    UseHandler = options & 1;
    UseState = options & 2;
    UseDest = options & 4;
    UseGather = options & 8;
    StartRes = options & 16;
    KeepReceivers = (options & 0x30) == 0x30;
    Encoding = (options & 128) ? 7 : int32_t((options >> 5) & 3);
    static const int32_t InputEncodings[4] = {vtr_CUtilUnicodeStream::ReadAuto, vtr_CUtilUnicodeStream::ReadAutoLatin1,
                                              vtr_CUtilUnicodeStream::ReadAutoWindows1252,
                                              vtr_CUtilUnicodeStream::ReadWindows1252};
    InputEncoding = (options & 128) ? InputEncodings[(options >> 5) & 3] : vtr_CUtilUnicodeStream::ReadAuto;
    Cfg.DirectiveChar = CharOfChoice(in.Byte());
    Cfg.GlueChar = CharOfChoice(in.Byte());
    Cfg.CommentBlockBeg1 = CharOfChoice(in.Byte());
    Cfg.CommentBlockBeg2 = CharOfChoice(in.Byte());
    Cfg.CommentBlockEnd1 = CharOfChoice(in.Byte());
    Cfg.CommentBlockEnd2 = CharOfChoice(in.Byte());
    Cfg.CommentLineBeg1 = CharOfChoice(in.Byte());
    Cfg.CommentLineBeg2 = CharOfChoice(in.Byte());
    size_t restSize = 0;
    const uint8_t* rest = in.Rest(restSize);
    Parts.resize(1);
    for (size_t i = 0; i < restSize; ++i) {
      if (rest[i] == PartSeparator && int(Parts.size()) < PartsMax)
        Parts.emplace_back();
      else
        Parts.back().push_back(char(rest[i]));
    }
  }

  // Runs the case once with handler (used only when the case has one) and
  // a fresh table, gatherer and resource manager, into dest; the budget of
  // allocations is allocationMax. Any exception other than a diagnostic
  // without a handler, the full output or the exhausted budget is a finding.
  // requests, when not null, receives every request the manager saw (a
  // re-inclusion that an accelerated run writes from its guard cache is
  // noted by the manager, not opened: the two ways must agree on them).
  End Run(vtr_CUtilMsgHandler& handler, vtr_CLibStreamPreproDest* dest, int64_t allocationMax,
          vtr_CUtilMsg* thrown = nullptr, std::vector<std::string>* requests = nullptr) const {
    vtr_CTestResMgrMem resMgr;
    for (size_t i = 0; i < Parts.size(); ++i) resMgr.Add(std::to_string(i), Parts[i]);
    resMgr.KeepReceivers(KeepReceivers);
    resMgr.Identifies(true);
    NullGather gather;
    vtr_CLibStreamPreproState state;
    vtr_CUtilRef<vtr_CUtilStreamMem> text(
        new vtr_CUtilStreamMem(vtr_CUtilStr("src"), Parts[0].data(), int64_t(Parts[0].size())));
    vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(text.Get(), InputEncoding));
    const End ended = RunWith(resMgr, gather, state, src.Get(), handler, dest, allocationMax, thrown);
    if (requests != nullptr) {
      for (const auto& r : resMgr.Requests)
        requests->push_back(r.Location + "|" + r.Name + "|" + std::to_string(r.Mode) + "|" + std::to_string(r.Flags) +
                            (r.HadRecv ? "|recv" : "|none"));
      requests->push_back("kept " + std::to_string(resMgr.Kept.size()));
    }
    return ended;
  }

 private:
  End RunWith(vtr_CTestResMgrMem& resMgr, NullGather& gather, vtr_CLibStreamPreproState& state,
              vtr_CLibStreamPreproSrcStream* src, vtr_CUtilMsgHandler& handler, vtr_CLibStreamPreproDest* dest,
              int64_t allocationMax, vtr_CUtilMsg* thrown) const {
    vtr_FuzzBudget budget(allocationMax);
    try {
      vtr_CUtilMsgHandler* h = UseHandler ? &handler : nullptr;
      if (StartRes) {
        vtr_CLibStreamPrepro::ExecRes(h, &resMgr, UseGather ? &gather : nullptr, UseState ? &state : nullptr, Cfg,
                                      UseDest ? dest : nullptr, vtr_CUtilStr("fuzz"), vtr_CUtilStr("0"));
      } else {
        vtr_CLibStreamPrepro::ExecSrc(h, &resMgr, UseGather ? &gather : nullptr, UseState ? &state : nullptr, Cfg,
                                      UseDest ? dest : nullptr, src);
      }
    } catch (const vtr_CUtilStreamError& error) {
      // Only the capped output stream throws these here.
      VTR_FUZZ_CHECK(error.GetCode().Compare(vtr_CUtilCoStr("fuzz/capped.full")) == 0);
      return End::Full;
    } catch (const vtr_CUtilMsg& msg) {
      // A diagnostic without a handler: the expected end of such a run.
      VTR_FUZZ_CHECK(!UseHandler);
      VTR_FUZZ_CHECK(msg.GetInfoCount() >= 1);
      if (thrown != nullptr) *thrown = msg;
      return End::Thrown;
    } catch (const std::bad_alloc&) {
      VTR_FUZZ_CHECK(vtr_FuzzBudget::IsExhausted());
      return End::OutOfMemory;
    }
    return End::Normal;
  }
};

}  // namespace vtr_FuzzPrepro

#endif
