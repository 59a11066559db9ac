// Planned texts: the plain test, plans, and the argument lists of the uses
// they keep.
#include "lib/stream/lib_stream_prepro_plan.h"

#include "lib/stream/lib_stream_prepro_scan.h"

#include <cstring>

namespace {

// What the kept memos of this thread may still take.
thread_local int64_t MemoBytesLeft = int64_t(16) << 20;

// The bytes no plain text holds under any configuration: 0, the line ends
// and everything from 0x80 on.
struct NeverPlainTable {
  bool Of[256];
  constexpr NeverPlainTable() : Of() {
    for (int b = 0; b < 256; ++b) Of[b] = b == 0 || b == 10 || b == 13 || b >= 0x80;
  }
};
constexpr NeverPlainTable NeverPlain{};

// An opener's first character as a byte that can stand in ASCII text, or 0
// when it cannot (none at all, or no ASCII character).
unsigned OpenerByte(int32_t c) { return c > 0 && c < 0x80 ? unsigned(c) : 0u; }

}  // namespace

bool vtr_CLibStreamPreproPlan::IsPlainText(const vtr_CUtilStr& text, const vtr_CLibStreamPreproCfg& cfg) noexcept {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.GetCharsOrEmpty());
  const std::size_t length = std::size_t(text.GetLength());
  for (std::size_t i = 0; i < length; ++i) {
    if (NeverPlain.Of[bytes[i]]) return false;
  }
  // The openers last, each in one search.
  for (const unsigned opener : {OpenerByte(cfg.CommentLineBeg1), OpenerByte(cfg.CommentBlockBeg1)}) {
    if (opener != 0 && std::memchr(bytes, int(opener), length) != nullptr) return false;
  }
  return true;
}

bool vtr_CLibStreamPreproPlan::IsPlainTextByByte(const vtr_CUtilStr& text, const vtr_CLibStreamPreproCfg& cfg) noexcept {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.GetCharsOrEmpty());
  const int length = text.GetLength();
  for (int i = 0; i < length; ++i) {
    const int32_t b = bytes[i];
    if (b == 0 || b >= 0x80 || b == 10 || b == 13 || b == cfg.CommentLineBeg1 || b == cfg.CommentBlockBeg1)
      return false;
  }
  return true;
}

vtr_CUtilRef<vtr_CLibStreamPreproPlan> vtr_CLibStreamPreproPlan::Build(const vtr_CUtilStr& text,
                                                                        const vtr_CLibStreamPreproCfg& cfg) {
  return vtr_CUtilRef<vtr_CLibStreamPreproPlan>(new vtr_CLibStreamPreproPlan(text, cfg, IsPlainText(text, cfg)));
}

vtr_CLibStreamPreproPlan::~vtr_CLibStreamPreproPlan() {
  for (int i = 0; i < Uses.GetCount(); ++i) delete Uses[i].Parsed;
  for (const BodyMemo& memo : Memos) GiveMemoBytes(memo.Cost);
}

bool vtr_CLibStreamPreproPlan::TakeMemoBytes(int count) noexcept {
  if (count > MemoBytesLeft) return false;
  MemoBytesLeft -= count;
  return true;
}

void vtr_CLibStreamPreproPlan::GiveMemoBytes(int count) noexcept { MemoBytesLeft += count; }

vtr_CLibStreamPreproPlan* vtr_CLibStreamPreproPlan::OfBody(vtr_CLibStreamPreproMacro* macro,
                                                           const vtr_CLibStreamPreproCfg& cfg) {
  vtr_CLibStreamPreproPlan* plan = static_cast<vtr_CLibStreamPreproPlan*>(macro->BodyPlan);
  if (plan != nullptr && plan->Fits(macro->Content, cfg)) return plan;
  vtr_CUtilRef<vtr_CLibStreamPreproPlan> fresh = Build(macro->Content, cfg);
  vtr_CUtilPtrBase::RefAddReleaseOf(fresh.Get(), macro->BodyPlan);
  macro->BodyPlan = fresh.Get();
  return fresh.Get();
}

vtr_CLibStreamPreproPlan::Use& vtr_CLibStreamPreproPlan::UseAt(int tokenEnd) {
  int lo = 0;
  int hi = Uses.GetCount();
  const UseEntry* entries = Uses.GetItems();
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (entries[mid].TokenEnd < tokenEnd)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < Uses.GetCount() && entries[lo].TokenEnd == tokenEnd) return *entries[lo].Parsed;

  // Owned here until it is entered: an allocation that fails on the way
  // takes it with it.
  struct Holder {
    Use* Ptr;
    ~Holder() { delete Ptr; }
  } fresh{new Use};
  const char* chars = Text.GetCharsOrEmpty();
  fresh.Ptr->ResumeAt = vtr_LibStreamPreproParseList(
      chars, Text.GetLength(), tokenEnd,
      [&](int begin, int end) { fresh.Ptr->Values.Append(vtr_CUtilStr(chars + begin, end - begin)); },
      fresh.Ptr->Unclosed);
  const int valueCnt = fresh.Ptr->Values.GetCount();
  fresh.Ptr->ValuePlans.Reserve(valueCnt);
  for (int i = 0; i < valueCnt; ++i) fresh.Ptr->ValuePlans.Append(vtr_CUtilRef<vtr_CLibStreamPreproPlan>());
  // Inserted in order: appended, then moved down into place.
  Uses.Append(UseEntry{tokenEnd, fresh.Ptr});
  Use* parsed = fresh.Ptr;
  fresh.Ptr = nullptr;
  UseEntry* items = Uses.GetItems();
  for (int i = Uses.GetCount() - 1; i > lo; --i) items[i] = items[i - 1];
  items[lo] = UseEntry{tokenEnd, parsed};
  return *parsed;
}
