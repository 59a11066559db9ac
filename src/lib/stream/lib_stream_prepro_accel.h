// The accelerators of one run: what only makes the preprocessor faster.
//
// The main loop and the expansion (lib_stream_prepro_exec.cpp,
// lib_stream_prepro_expand.cpp) are the definition of every rule. An
// accelerated run (vtr_CLibStreamPrepro::SetAccelerated, on by default)
// differs from a plain one in these places only, each of which takes a
// trivial case and leaves every other to the rule:
// - sources are read through inline operations of their exact class, and
//   the scanners take runs of ASCII bytes of one class at once
//   (lib_stream_prepro_access.h, lib_stream_prepro_scan.h);
// - the loop takes text runs (TakeTextRun below): characters the character
//   step would copy and tokens that name neither a parameter nor a macro;
// - names are looked up in the macro table's hashed index
//   (lib_stream_prepro_index.h);
// - an expansion lends its bindings to its frame instead of entering them
//   in a map, and runs its text from a source on the stack;
// - a macro body's output may be written again from a memo
//   (lib_stream_prepro_memo.h).
// Their state belongs to the run (vtr_CLibStreamPreproOuterRun owns it).
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_ACCEL_H
#define VTR_LIB_STREAM_PREPRO_ACCEL_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_access.h"
#include "lib/stream/lib_stream_prepro_frame.h"
#include "lib/stream/lib_stream_prepro_index.h"
#include "lib/stream/lib_stream_prepro_run.h"
#include "lib/stream/lib_stream_prepro_scan.h"

#include <cstring>

class vtr_CLibStreamPreproMemos;

// The accelerators that can be switched off one by one, for the benchmarks
// that show what each buys (vtr_CLibStreamPrepro::SetAccelerated switches
// all of them, and the inline access with them, off at once).
enum : unsigned {
  vtr_LibStreamPreproLayerTextRuns = 1,
  vtr_LibStreamPreproLayerIndex = 2,
  vtr_LibStreamPreproLayerMemos = 4,
};
// The layers that accelerated runs started from now on leave out; 0 (the
// default) leaves out none.
VTR_LIB_STREAM_API void vtr_LibStreamPreproSetLayersOff(unsigned layers) noexcept;

class vtr_CLibStreamPreproAccel {
 public:
  VTR_SYS_HEAP_OPERATORS
  // handler is the client's (may be null); the run reports through
  // GetHandler instead.
  vtr_CLibStreamPreproAccel(const vtr_CLibStreamPreproCfg& cfg, vtr_CUtilMsgHandler* handler);
  ~vtr_CLibStreamPreproAccel();
  vtr_CLibStreamPreproAccel(const vtr_CLibStreamPreproAccel&) = delete;
  vtr_CLibStreamPreproAccel& operator=(const vtr_CLibStreamPreproAccel&) = delete;

  // What each byte is to a text run under the run's configuration, so that
  // a run costs one load per byte. Bytes of 0x80 and above stop a run: they
  // begin characters that the loop's steps decode (and a byte order mark,
  // which a stream source drops, may stand inside a token there).
  enum : unsigned char { RunStop, RunToken, RunBlank, RunText, RunDirective };

  // Text that the main loop would pass on unchanged, taken in one piece
  // from the current character on, as far as the source's bytes show it:
  // characters that the character step copies (no line end, no token
  // character, not the first character of a comment opener, and not the
  // directive character while the line-start state holds) and tokens that
  // name neither a parameter in scope nor a macro, which the token step
  // would write as they stand. The line-start state follows the characters
  // as the character step would move it; tokens leave it alone. A token
  // that may go on past the bytes shown, or that names something, ends the
  // run before it. Writes the run when on; true when it took anything.
  template <class A>
  static bool TakeTextRun(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand, typename A::Src* src,
                          bool on, bool& lineStart);

  // The body of macro for a use with valueCnt values lent to frame, between
  // the use's two blanks: written from its memo where one stands for it,
  // else run by the rule (and kept where it can be).
  static void Body(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                   const vtr_CUtilTextStreamPos& pos, vtr_CLibStreamPreproMacro* macro, const vtr_CUtilStr* values,
                   int valueCnt);

  // The layers this run uses.
  const bool TextRuns;
  const bool Indexed;
  const bool Memoised;

  // The macro named by the length bytes at name (key as for
  // vtr_CLibStreamPreproState::SearchMacro): through the table's index,
  // or the table itself when the index is left out.
  vtr_CLibStreamPreproMacro* LookUp(const vtr_CLibStreamPreproState& state, const char* name, int length,
                                    const vtr_CUtilStr** key) const {
    if (Indexed) return vtr_CLibStreamPreproIndex::Of(state).Search(name, length, key);
    return state.SearchMacro(name, length, key);
  }
  // The handler an accelerated run reports through: it counts every report
  // (so that a recording can tell whether it saw one), then hands it to the
  // client's handler, or throws it when there is none, exactly as the
  // report-or-throw rule does.
  vtr_CUtilMsgHandler* GetHandler() noexcept { return &Tally; }
  uint64_t GetTally() const noexcept { return Tally.Count; }

 private:
  // Writes memo again for a use with values, as the body's run would have:
  // the characters, and each segment's value expanded at its depth. A
  // segment that meets the bound abandons the body's run there, as the
  // rule does: nothing more of it is written, and the closing blank only
  // where the use itself is not abandoned.
  static void Replay(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                     const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr* values,
                     const struct vtr_CLibStreamPreproMemo& memo);

  class ReportTally final : public vtr_CUtilMsgHandler {
   public:
    explicit ReportTally(vtr_CUtilMsgHandler* client) noexcept : Client(client) {}
    void Report(int level, const vtr_CUtilMsg& msg) override;
    vtr_CUtilMsgHandler* const Client;
    uint64_t Count = 0;
  };

  // Whether the token at chars names neither a parameter nor a macro.
  static bool IsPlainToken(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand, const char* chars,
                           int length) {
    if (expand != nullptr && vtr_CLibStreamPreproFrames::Find(expand, chars, length).Value != nullptr) return false;
    return run.State == nullptr || run.Accel->LookUp(*run.State, chars, length, nullptr) == nullptr;
  }

  unsigned char ClassOf[256];
  ReportTally Tally;
  vtr_CLibStreamPreproMemos* Memos;  // owned
};

template <class A>
bool vtr_CLibStreamPreproAccel::TakeTextRun(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand,
                                            typename A::Src* src, bool on, bool& lineStart) {
  const int32_t cur = A::Cur(src);
  const int32_t next = A::NextChar(src);
  // The two characters already decoded must be ASCII too: they are read
  // as the first two bytes of the run.
  if (static_cast<uint32_t>(cur) >= 0x80u || static_cast<uint32_t>(next) >= 0x80u) return false;
  const unsigned char* const of = run.Accel->ClassOf;
  const unsigned char* shown;
  const int total = 2 + A::PeekBytes(src, shown);
  // Whether a character of class cls that is no token is taken, the
  // line-start state followed as the character step moves it. A token is
  // taken only when it ends before the bytes shown do and before a byte
  // that may begin a dropped byte order mark, and names nothing.
  bool runLineStart = lineStart;
  auto plainStep = [&](unsigned char cls) -> bool {
    if (cls == RunBlank) return true;
    if (cls == RunText || (cls == RunDirective && !runLineStart)) {
      runLineStart = false;
      return true;
    }
    return false;  // a line end, a comment, a directive, a character to decode
  };
  // The current and the next character first: a token that begins there is
  // copied to be looked up, since those two need not stand before the
  // bytes shown.
  int taken = 0;
  while (taken < 2) {
    const unsigned char b = static_cast<unsigned char>(taken == 0 ? cur : next);
    const unsigned char cls = of[b];
    if (cls != RunToken) {
      if (!plainStep(cls)) goto done;
      ++taken;
      continue;
    }
    constexpr int CopyMax = 64;  // a longer token there ends the run
    char copy[CopyMax];
    int length = 0;
    if (taken == 0) {
      copy[length++] = char(cur);
      if (of[static_cast<unsigned char>(next)] != RunToken) {
        taken = 1;
      } else {
        copy[length++] = char(next);
        taken = 2;
      }
    } else {
      copy[length++] = char(next);
      taken = 2;
    }
    if (taken == 2) {
      const unsigned char* t = shown;
      const unsigned char* const e = shown + (total - 2);
      while (t != e && of[*t] == RunToken) ++t;
      if (t == e || *t >= 0x80 || length + (t - shown) > CopyMax) {
        taken -= length;  // back to the token's first character
        goto done;
      }
      std::memcpy(copy + length, shown, std::size_t(t - shown));
      length += int(t - shown);
      if (!IsPlainToken(run, expand, copy, length)) {
        taken -= length - int(t - shown);  // back to the token's first character
        goto done;
      }
      taken = 2 + int(t - shown);
      break;
    }
    if (!IsPlainToken(run, expand, copy, length)) {
      taken = 0;
      goto done;
    }
  }
  {
    // Then straight over the bytes shown.
    const unsigned char* p = shown + (taken - 2);
    const unsigned char* const e = shown + (total - 2);
    while (p != e) {
      const unsigned char cls = of[*p];
      if (cls == RunToken) {
        const unsigned char* t = p + 1;
        while (t != e && of[*t] == RunToken) ++t;
        if (t == e || *t >= 0x80 || !IsPlainToken(run, expand, reinterpret_cast<const char*>(p), int(t - p))) break;
        p = t;
      } else if (plainStep(cls)) {
        ++p;
      } else {
        break;
      }
    }
    if (taken >= 2) taken = 2 + int(p - shown);
  }
done:
  if (taken == 0) return false;
  if (taken == 1) {
    // One character, say the blank before a macro use: taken here, so that
    // the loop does not look at it again.
    if (on) run.Write(A::Pos(src), cur);
    A::Next(src);
  } else {
    if (on) A::WriteRun(src, run, shown, taken - 2);
    A::SkipRun(src, taken - 2);
  }
  lineStart = runLineStart;
  return true;
}

#endif
