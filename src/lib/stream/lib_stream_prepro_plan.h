// Planned texts: what macro expansion needs to know about a text it runs
// again and again (a macro's body, a parameter's value) beyond the text.
//
// The main loop reads a body or a value through a text source, one
// character at a time, every time it is expanded. Most such texts are plain
// (IsPlainText): ASCII without line ends, 0 or a comment opener. In such a
// text the loop only ever takes two steps, the token step for each maximal
// run of token characters and the character step for everything else: a
// directive needs a line end before it, and every character that is no
// token is written as it stands. The preprocessor runs a plain text
// straight from its bytes (PerformText in lib_stream_prepro_exec.cpp). A
// plan remembers, for one text under one configuration, whether it is
// plain, and for each token that named a macro at a use the argument list
// that followed it, as ParseMacroParamValArray reads it: the values are then
// shared texts, parsed once for every later use, each with a slot for its
// own plan. Which tokens name parameters or macros is decided anew at every
// run, since the table and the frames change; only the reading is kept.
//
// A plan shares its text; the text's storage identifies it, so a record
// whose body was replaced never meets a stale plan. Plans are counted and,
// like the macro records that keep them, belong to one thread at a time.
// What a plan hands out stays where it is for as long as the plan lives.
// The class is internal; it is exported only so that the tests can hold
// its fast paths to their references.
#ifndef VTR_LIB_STREAM_PREPRO_PLAN_H
#define VTR_LIB_STREAM_PREPRO_PLAN_H

#include "lib/stream/lib_stream_prepro.h"
#include "util/util_array.h"
#include "util/util_ptrbase.h"
#include "util/util_str.h"

#include <cstdint>

// The argument list after the token that ends at tokenEnd in a plain text of
// length bytes at chars: what ParseMacroParamValArray takes from the text
// after it. No comment can open there, so the whitespace it skips is blanks
// only, and every value is the run of bytes between its separators as it
// stands: onValue(begin, end) is called with the offsets of each completed
// one, in order. Answers the offset of the first byte after the list; sets
// unclosed when the text ended inside it ("missing closing brace").
template <class OnValue>
int vtr_LibStreamPreproParseList(const char* chars, int length, int tokenEnd, OnValue&& onValue, bool& unclosed) {
  // The blank class (vtr_CUtilCharUtil::IsPosCtrlSpace) for a byte that is not 0.
  auto isBlank = [](unsigned char b) { return b <= 32 || b == 127; };
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(chars);
  unclosed = false;
  int at = tokenEnd;
  while (at < length && isBlank(bytes[at])) ++at;
  if (at == length || bytes[at] != '(') return at;
  ++at;
  while (at < length && isBlank(bytes[at])) ++at;
  int valueBeg = at;
  int depth = 0;
  for (; at < length; ++at) {
    const unsigned char c = bytes[at];
    if (depth == 0 && (c == ')' || c == ',')) {
      onValue(valueBeg, at);
      valueBeg = at + 1;
      if (c == ')') return at + 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    }
  }
  unclosed = true;
  return at;
}

// The argument list that follows a token in a plain text, should the token
// name a macro, as a plan keeps it: the values as texts, and where the loop
// goes on.
struct vtr_CLibStreamPreproPlanUse {
  VTR_SYS_HEAP_OPERATORS
  vtr_CUtilArray<vtr_CUtilStr> Values;  // the completed values, in order
  // For a use kept by a plan: one slot per value for the value's own plan
  // (null until it is first expanded); empty otherwise.
  vtr_CUtilArray<vtr_CUtilRef<vtr_CLibStreamPreproPlan> > ValuePlans;
  int32_t ResumeAt = 0;   // the offset of the first byte after the list
  bool Unclosed = false;  // the text ended inside the list: "missing closing brace"
};

class VTR_LIB_STREAM_API vtr_CLibStreamPreproPlan final : public vtr_CUtilPtrBase {
 public:
  using Use = vtr_CLibStreamPreproPlanUse;

  ~vtr_CLibStreamPreproPlan() override;
  vtr_CLibStreamPreproPlan(const vtr_CLibStreamPreproPlan&) = delete;
  vtr_CLibStreamPreproPlan& operator=(const vtr_CLibStreamPreproPlan&) = delete;

  // Whether text is plain under cfg: ASCII other than 0 and the line ends,
  // and none of the comment openers' first characters (a token character
  // equal to one would not open a comment, but such a syntax is rare
  // enough to be left to the loop).
  static bool IsPlainText(const vtr_CUtilStr& text, const vtr_CLibStreamPreproCfg& cfg) noexcept;
  // The same, one byte and every test at a time: the reference the tests
  // hold IsPlainText to.
  static bool IsPlainTextByByte(const vtr_CUtilStr& text, const vtr_CLibStreamPreproCfg& cfg) noexcept;

  // The plan of text under cfg, a new one.
  static vtr_CUtilRef<vtr_CLibStreamPreproPlan> Build(const vtr_CUtilStr& text, const vtr_CLibStreamPreproCfg& cfg);
  // Whether this plan stands for text under cfg: the same storage and the
  // same comment openers.
  bool Fits(const vtr_CUtilStr& text, const vtr_CLibStreamPreproCfg& cfg) const noexcept {
    return Text.GetCharsOrEmpty() == text.GetCharsOrEmpty() && Text.GetLength() == text.GetLength() &&
           LineBeg1 == cfg.CommentLineBeg1 && BlockBeg1 == cfg.CommentBlockBeg1;
  }
  // The plan in slot if it fits text under cfg, else a new one, which is
  // kept in the slot.
  static vtr_CLibStreamPreproPlan* Cached(vtr_CUtilRef<vtr_CLibStreamPreproPlan>& slot, const vtr_CUtilStr& text,
                                          const vtr_CLibStreamPreproCfg& cfg) {
    if (!slot || !slot->Fits(text, cfg)) slot = Build(text, cfg);
    return slot.Get();
  }
  // The plan of macro's body under cfg, kept on the record (which holds
  // the reference returned; a caller that runs it takes its own, since a
  // nested run under another configuration may replace it).
  static vtr_CLibStreamPreproPlan* OfBody(vtr_CLibStreamPreproMacro* macro, const vtr_CLibStreamPreproCfg& cfg);

  // Whether the text is plain (else the loop reads it).
  bool IsPlain() const noexcept { return Plain; }
  const vtr_CUtilStr& GetText() const noexcept { return Text; }
  // The argument list after the token that ends at tokenEnd, parsed on
  // first need and kept, with a plan slot per value.
  Use& UseAt(int tokenEnd);

  // What a run of the text as a macro's body wrote, kept to be written again
  // instead of running it (lib_stream_prepro_exec.cpp says when that is
  // sound): one for inactive and one for active text. For a use with
  // values, the expansions of its own values are not among the characters
  // but marked as segments, to be expanded again with the values of the
  // use at hand.
  struct BodyMemo {
    struct Segment {
      int32_t At;        // where in Bytes the value's expansion goes
      int16_t Value;     // which value of the use
      int16_t DepthRel;  // the depth it is expanded at, counted from the run's level
      bool Once;         // no other segment expands the same value
    };
    vtr_CUtilStr Bytes;  // the characters written, all ASCII without line ends
    vtr_CUtilArray<Segment> Segments;
    uint64_t Stamp = 0;    // the macro table's stamp when they were written
    uint64_t Nowhere = 0;  // name bits of the lookups that found no parameter
    int DepthRel = 0;      // the deepest entry check, counted from the run's level
    int Cost = 0;          // what it took of the thread's memo bytes
    int HeldCnt = 0;       // replays in progress, during which it is not replaced
    bool Valid = false;

    // A replay in progress, for its life.
    class Held {
     public:
      explicit Held(BodyMemo& memo) noexcept : Memo(memo) { ++Memo.HeldCnt; }
      ~Held() { --Memo.HeldCnt; }
      Held(const Held&) = delete;
      Held& operator=(const Held&) = delete;

     private:
      BodyMemo& Memo;
    };

    // Drops what is kept and gives its bytes back.
    void Forget() noexcept {
      GiveMemoBytes(Cost);
      Cost = 0;
      Valid = false;
      Bytes = vtr_CUtilStr();
      Segments.Clear();
    }
  };
  BodyMemo Memos[2];
  // Bytes that memos on this thread may still take: kept memos are bounded
  // per thread, whatever the number of macros. Take answers whether count
  // bytes were granted; Give returns them.
  static bool TakeMemoBytes(int count) noexcept;
  static void GiveMemoBytes(int count) noexcept;

 private:
  vtr_CLibStreamPreproPlan(const vtr_CUtilStr& text, const vtr_CLibStreamPreproCfg& cfg, bool plain) noexcept
      : Text(text), LineBeg1(cfg.CommentLineBeg1), BlockBeg1(cfg.CommentBlockBeg1), Plain(plain) {}

  struct UseEntry {
    int32_t TokenEnd;
    Use* Parsed;  // owned
  };

  vtr_CUtilStr Text;
  int32_t LineBeg1;
  int32_t BlockBeg1;
  bool Plain;
  // The lists parsed so far, by ascending TokenEnd: a body holds few uses,
  // found by halving.
  vtr_CUtilArray<UseEntry> Uses;
};

#endif
