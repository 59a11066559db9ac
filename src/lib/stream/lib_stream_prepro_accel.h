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
//   a run that stops before a token naming a macro hands the token step
//   the macro it found (Loop<A>::StepMacroUse), which then neither reads
//   nor looks up the token again;
// - names are looked up in the macro table's hashed index
//   (lib_stream_prepro_index.h);
// - an expansion lends its bindings to its frame instead of entering them
//   in a map, and runs its text from a source on the stack;
// - a macro's body is read once by the scanners into pieces, which later
//   uses walk (lib_stream_prepro_body.h);
// - a re-included file may be written from a recording of an earlier
//   reading of it (lib_stream_prepro_guard.h).
// Their state belongs to the run (vtr_CLibStreamPreproOuterRun owns it),
// but for the index, which belongs to the table it indexes. Text runs, the
// index, parsed bodies and the guard cache can be left out one by one
// (vtr_LibStreamPreproSetLayersOff) for the benchmarks that show what each
// buys.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_ACCEL_H
#define VTR_LIB_STREAM_PREPRO_ACCEL_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_access.h"
#include "lib/stream/lib_stream_prepro_body.h"
#include "lib/stream/lib_stream_prepro_frame.h"
#include "lib/stream/lib_stream_prepro_index.h"
#include "lib/stream/lib_stream_prepro_run.h"
#include "lib/stream/lib_stream_prepro_scan.h"

#include <cstddef>
#include <cstring>

class vtr_CLibStreamPreproGuardCache;

// The accelerators that can be switched off one by one, for the benchmarks
// that show what each buys (vtr_CLibStreamPrepro::SetAccelerated switches
// all of them, and the inline access with them, off at once).
// What each buys, from the layers benchmark (8 MiB corpora, medians of 5,
// one core): the time with all of them, and without the one.
enum : unsigned {
  // macro 125 -> 148 ms, plain 18.3 -> 54.5 ms, many macros (10^4) 68.2 -> 89.1 ms
  vtr_LibStreamPreproLayerTextRuns = 1,
  // macro 125 -> 156 ms, plain 18.3 -> 37.8 ms, many macros (10^4) 68.2 -> 97.6 ms
  vtr_LibStreamPreproLayerIndex = 2,
  // parsed bodies: macro 125 -> 197 ms, plain 18.3 -> 21.0 ms, many macros (10^4) 68.2 -> 82.8 ms
  vtr_LibStreamPreproLayerBodies = 4,
  // the guard cache: guarded tree (bench/prepro_corpus.py guarded-tree) 4 MiB 80.8 -> 71.5 ms, 8 MiB 162.4 -> 150.1 ms;
  // include-heavy 8 MiB 93.1 -> 101.2 ms (without -> with)
  vtr_LibStreamPreproLayerGuards = 8,
};
// The layers that accelerated runs started from now on leave out; 0 (the
// default) leaves out none.
VTR_LIB_STREAM_API void vtr_LibStreamPreproSetLayersOff(unsigned layers) noexcept;
// The use of a record at which accelerated runs started from now on read
// its body (lib_stream_prepro_body.h), from 1 (the first) on;
// vtr_LibStreamPreproBodyReadAtUse by default. Tests and the fuzzer read
// every body at its first use, so that every use walks it.
constexpr unsigned vtr_LibStreamPreproBodyReadAtUse = 4;
VTR_LIB_STREAM_API void vtr_LibStreamPreproSetBodyReadAtUse(unsigned use) noexcept;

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
  // a run costs one load per byte. Bytes of 0x80 and above are RunStop
  // here: the run judges the sequence they begin as a whole (a byte order
  // mark, which a stream source drops, may stand inside a token there).
  enum : unsigned char { RunStop, RunToken, RunBlank, RunText, RunDirective };

  // Where a text run stopped before a token that names a macro (and no
  // parameter): the token's length, the macro and the table's key, so that
  // the token step need not read and look it up again. Macro is null when
  // the run stopped for any other reason.
  struct KnownToken {
    static constexpr int NameMax = 64;  // a longer token is left to the token step
    int Length = 0;
    vtr_CLibStreamPreproMacro* Macro = nullptr;
    char Name[NameMax];  // the token's bytes, Length of them
  };

  // Text that the main loop would pass on unchanged, taken in one piece
  // from the current character on, as far as the source's bytes show it:
  // characters that the character step copies (no line end, no token
  // character, not the first character of a comment opener, and not the
  // directive character while the line-start state holds; beyond ASCII,
  // only well-formed UTF-8 other than U+FEFF, anything else being left to
  // the source's decoder) and tokens that
  // name neither a parameter in scope nor a macro, which the token step
  // would write as they stand. The line-start state follows the characters
  // as the character step would move it; tokens leave it alone. A token
  // that may go on past the bytes shown (a stream's window; a text source
  // shows every byte to its end, where its last token ends), or that names
  // something, ends the run before it. Writes the run when on; true when it
  // took anything. A run that ended before a token naming a macro says so
  // in known.
  template <class A>
  static bool TakeTextRun(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand, typename A::Src* src,
                          bool on, bool& lineStart, KnownToken& known);

  // The text that a loop over text in expand would begin with a text run
  // (all of most values of a use), written when active as that run would
  // write it, without a source or a loop; returns its length in bytes, which
  // ends where a code point ends. The loop goes on from there as after the
  // run (a run of a text holds no line end: the line-start state is off, as
  // at the start of the text). Nothing when text runs are left out.
  static int TakeTextPrefix(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand, bool active,
                            const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& text) {
    const int length = text.GetLength();
    if (!run.Accel->TextRuns || length == 0) return 0;
    const unsigned char* const p = reinterpret_cast<const unsigned char*>(text.GetChars());
    bool lineStart = false;
    int extra = 0;
    KnownToken known;
    if (vtr_CLibStreamPreproFrames::BindsNothing(expand)) expand = nullptr;
    const int taken = int(PlainTextFrom(run, expand, p, p + length, true, lineStart, extra, known) - p);
    if (active && taken > 0) run.WriteText(pos, text.GetChars(), taken, taken - extra);
    return taken;
  }
  // Moves src, a text source just made over its text, past its first bytes
  // bytes, which end where a code point ends, as that many Next calls
  // would.
  static void SkipPrefix(vtr_CLibStreamPreproSrcStr& src, const vtr_CUtilStr& text, int bytes) {
    if (bytes == 0) return;
    const unsigned char* rest;  // after the current and the next character
    src.PeekBytesInline(rest);
    const int decoded = int(rest - reinterpret_cast<const unsigned char*>(text.GetChars()));
    if (bytes >= decoded)
      src.SkipTextRunInline(bytes - decoded, 0);  // a text source counts no characters
    else
      src.NextInline();  // exactly the first character
  }

  // The layers this run uses.
  const bool TextRuns;
  const bool Indexed;
  const bool Parsed;
  const bool Guarded;
  const uint32_t ReadAtUse;
  // The innermost argument list of a parsed body that a use is running
  // with, or null (lib_stream_prepro_body.h).
  const vtr_CLibStreamPreproBody::Lent* LentLists = nullptr;
  vtr_CLibStreamPreproBody::Scratch BodyScratch;

  // The macro named by the length bytes at name (key as for
  // vtr_CLibStreamPreproState::SearchMacro): through the table's index,
  // or the table itself when the index is left out.
  [[gnu::always_inline]] vtr_CLibStreamPreproMacro* LookUp(const vtr_CLibStreamPreproState& state, const char* name,
                                                            int length, const vtr_CUtilStr** key) const {
    vtr_CLibStreamPreproMacro* const found =
        Indexed ? vtr_CLibStreamPreproIndex::Of(state).Search(name, length, key) : state.SearchMacro(name, length, key);
    if (Recorder != nullptr) Recorder->TakeLookUp(name, length, found);
    return found;
  }
  // Whether the index's filter proves that the length bytes at name name
  // no macro: a lookup that found nothing, as LookUp would have (and as a
  // recording of an inclusion sees it). False when the filter cannot tell.
  [[gnu::always_inline]] bool RulesOut(const vtr_CLibStreamPreproState& state, const char* name, int length) const {
    if (!Indexed || vtr_CLibStreamPreproIndex::Of(state).MayHold(name, length)) return false;
    if (Recorder != nullptr) Recorder->TakeLookUp(name, length, nullptr);
    return true;
  }
  // The same two for a name whose hash (vtr_CLibStreamPreproIndex::HashOf)
  // and filter bit were taken before (a parsed body's token), so that
  // nothing is hashed again; only with the index.
  [[gnu::always_inline]] vtr_CLibStreamPreproMacro* LookUpHashed(const vtr_CLibStreamPreproState& state,
                                                                  const char* name, int length, uint32_t hash) const {
    vtr_CLibStreamPreproMacro* const found = vtr_CLibStreamPreproIndex::Of(state).Search(name, length, hash, nullptr);
    if (Recorder != nullptr) Recorder->TakeLookUp(name, length, found);
    return found;
  }
  [[gnu::always_inline]] bool RulesOutBit(const vtr_CLibStreamPreproState& state, const char* name, int length,
                                          unsigned bit) const {
    if (vtr_CLibStreamPreproIndex::Of(state).MayHoldBit(bit)) return false;
    if (Recorder != nullptr) Recorder->TakeLookUp(name, length, nullptr);
    return true;
  }

  // The guard cache (made at the run's first resource request, owned; null
  // before and when the layer is left out) and the recording of an
  // inclusion that sees every lookup, if any (lib_stream_prepro_guard.h).
  vtr_CLibStreamPreproGuardCache* Guards = nullptr;
  vtr_CLibStreamPreproRecorder* Recorder = nullptr;
  // The handler an accelerated run reports through: it counts every report
  // (so that a recording of an inclusion can tell whether it saw one),
  // then hands it to the client's handler, or throws it when there is
  // none, exactly as the report-or-throw rule does.
  vtr_CUtilMsgHandler* GetHandler() noexcept { return &Tally; }
  uint64_t GetTally() const noexcept { return Tally.Count; }

 private:
  class ReportTally final : public vtr_CUtilMsgHandler {
   public:
    explicit ReportTally(vtr_CUtilMsgHandler* client) noexcept : Client(client) {}
    void Report(int level, const vtr_CUtilMsg& msg) override;
    vtr_CUtilMsgHandler* const Client;
    uint64_t Count = 0;
  };
  ReportTally Tally;

  // Whether the token at chars names neither a parameter nor a macro; the
  // index's filter first, inline: it settles most tokens of a text. A
  // token that names a macro and no parameter is noted in known.
  [[gnu::always_inline]] static bool IsPlainToken(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand,
                                                  const char* chars, int length, KnownToken& known) {
    if (expand == nullptr && (run.State == nullptr || run.Accel->RulesOut(*run.State, chars, length))) return true;
    return IsPlainTokenPastFilter(run, expand, chars, length, known);
  }
  [[gnu::noinline]] static bool IsPlainTokenPastFilter(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand,
                                                       const char* chars, int length, KnownToken& known) {
    if (expand != nullptr && vtr_CLibStreamPreproFrames::Find(expand, chars, length).Value != nullptr) return false;
    if (run.State == nullptr) return true;
    known.Macro = run.Accel->LookUp(*run.State, chars, length, nullptr);
    if (known.Macro == nullptr) return true;
    if (length <= KnownToken::NameMax) {
      std::memcpy(known.Name, chars, std::size_t(length));
      known.Length = length;
    } else {
      known.Macro = nullptr;  // named, but read again by the token step
    }
    return false;
  }

  // The class of a character c beyond ASCII (ClassOf has those of ASCII):
  // no token character, no blank and no line end, so plain text, unless
  // the configuration made it the first character of a comment opener or
  // the directive character.
  static unsigned char ClassBeyondAscii(const vtr_CLibStreamPreproCfg& cfg, int32_t c) noexcept {
    if (c == cfg.CommentLineBeg1 || c == cfg.CommentBlockBeg1) return RunStop;
    return c == cfg.DirectiveChar ? RunDirective : RunText;
  }
  // Whether a character of class cls that is no token is taken into a run,
  // with the line-start state moved as the character step moves it: a blank
  // leaves it, other text ends it; a line end, a comment opener and the
  // directive character while it holds are left to the steps.
  static bool TakesPlain(unsigned char cls, bool& lineStart) noexcept {
    if (cls == RunBlank) return true;
    if (cls == RunText || (cls == RunDirective && !lineStart)) {
      lineStart = false;
      return true;
    }
    return false;
  }
  // Whether a token whose characters end at t, before e, ends there: before
  // a character that is surely delivered as it stands (not a byte that may
  // begin a dropped byte order mark), or at e when toEnd says that the text
  // ends there (a text source shows every byte to its end).
  static bool EndsToken(const unsigned char* t, const unsigned char* e, bool toEnd) noexcept;
  // How far from p on, before e, the text is what a text run takes:
  // characters the character step copies and tokens that end before e (or
  // at it, when toEnd) and name nothing; the line-start state is followed
  // in lineStart and the continuation bytes are counted in extra. Returns
  // where it stopped.
  static const unsigned char* PlainTextFrom(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand,
                                            const unsigned char* p, const unsigned char* e, bool toEnd,
                                            bool& lineStart, int& extra, KnownToken& known);

  unsigned char ClassOf[256];
};

// The length of the well-formed UTF-8 sequence of a code point from U+0080
// on that begins at p and ends before e, with the code point in c; 0 when
// the bytes there are ill-formed or overlong, a surrogate, beyond U+10FFFF,
// cut short by e, or U+FEFF (which a stream source drops wherever it
// stands). What this refuses is left to the decoder; what it takes the
// decoder gives exactly as c, from exactly these bytes.
inline int vtr_LibStreamPreproTextSeqAt(const unsigned char* p, const unsigned char* e, int32_t& c) {
  const unsigned b0 = p[0];
  const std::ptrdiff_t room = e - p;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (room < 2 || (p[1] & 0xC0) != 0x80) return 0;
    c = int32_t(((b0 & 0x1F) << 6) | (p[1] & 0x3Fu));
    return 2;
  }
  // The bounds of the second byte exclude overlong forms, surrogates and
  // values beyond U+10FFFF, as the decoder's do.
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (room < 3) return 0;
    const unsigned b1 = p[1];
    if (b1 < (b0 == 0xE0 ? 0xA0u : 0x80u) || b1 > (b0 == 0xED ? 0x9Fu : 0xBFu) || (p[2] & 0xC0) != 0x80) return 0;
    c = int32_t(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (p[2] & 0x3Fu));
    return c == 0xFEFF ? 0 : 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (room < 4) return 0;
    const unsigned b1 = p[1];
    if (b1 < (b0 == 0xF0 ? 0x90u : 0x80u) || b1 > (b0 == 0xF4 ? 0x8Fu : 0xBFu) || (p[2] & 0xC0) != 0x80 ||
        (p[3] & 0xC0) != 0x80)
      return 0;
    c = int32_t(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu));
    return 4;
  }
  return 0;
}

inline bool vtr_CLibStreamPreproAccel::EndsToken(const unsigned char* t, const unsigned char* e, bool toEnd) noexcept {
  int32_t c;
  if (t == e) return toEnd;
  return *t < 0x80 || vtr_LibStreamPreproTextSeqAt(t, e, c) != 0;
}

[[gnu::always_inline]] inline const unsigned char* vtr_CLibStreamPreproAccel::PlainTextFrom(
    vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand, const unsigned char* p,
    const unsigned char* e, bool toEnd, bool& lineStart, int& extra, KnownToken& known) {
  const unsigned char* const of = run.Accel->ClassOf;
  while (p != e) {
    unsigned char cls;
    int n = 1;
    if (*p < 0x80) {
      cls = of[*p];
      if (cls == RunToken) {
        const unsigned char* t = p + 1 + vtr_LibStreamPreproScan::CountTokenChars(p + 1, int(e - p - 1));
        if (!EndsToken(t, e, toEnd) ||
            !IsPlainToken(run, expand, reinterpret_cast<const char*>(p), int(t - p), known))
          break;
        p = t;
        // The blank that follows most tokens, taken with it (TakesPlain
        // takes a blank as it stands; bytes beyond ASCII are no RunBlank).
        if (p != e && of[*p] == RunBlank) ++p;
        continue;
      }
    } else {
      int32_t c;
      n = vtr_LibStreamPreproTextSeqAt(p, e, c);
      if (n == 0) break;
      cls = ClassBeyondAscii(run.Cfg, c);
    }
    if (!TakesPlain(cls, lineStart)) break;
    p += n;
    extra += n - 1;
  }
  return p;
}

template <class A>
bool vtr_CLibStreamPreproAccel::TakeTextRun(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand,
                                            typename A::Src* src, bool on, bool& lineStart, KnownToken& known) {
  known.Macro = nullptr;
  const int32_t cur = A::Cur(src);
  const int32_t next = A::NextChar(src);
  const unsigned char* const of = run.Accel->ClassOf;
  auto classOf = [&](int32_t c) -> unsigned char {
    return static_cast<uint32_t>(c) < 0x80u ? of[c] : ClassBeyondAscii(run.Cfg, c);
  };
  // Most calls meet a line end, a comment or a directive at once: they
  // cost no more than that test.
  const unsigned char curClass = classOf(cur);
  if (curClass == RunStop || (curClass == RunDirective && lineStart)) return false;
  // Where nothing is bound, no token can name a parameter: the frames are
  // not asked token by token.
  if (vtr_CLibStreamPreproFrames::BindsNothing(expand)) expand = nullptr;
  const unsigned char* shown;
  const unsigned char* const e = [&] {
    const int count = A::PeekBytes(src, shown);
    return shown + count;
  }();
  // A character that is no token is taken as TakesPlain says, the
  // line-start state followed in runLineStart. A token is taken only when
  // it ends before the bytes shown do (or with a text source's last byte),
  // before a character that is surely delivered as it stands (not a byte
  // that may begin a dropped byte order mark), and names nothing.
  bool runLineStart = lineStart;
  auto plainStep = [&](unsigned char cls) -> bool { return TakesPlain(cls, runLineStart); };
  auto endsToken = [&](const unsigned char* t) -> bool { return EndsToken(t, e, A::ShowsToEnd); };
  // The current and the next character first: a token that begins there is
  // copied to be looked up, since those two need not stand before the
  // bytes shown.
  const unsigned char nextClass = classOf(next);
  int taken = 0;  // of the current and the next character
  int bytes = 0;  // of the bytes shown
  int extra = 0;  // continuation bytes among those: bytes - extra characters
  while (taken < 2) {
    const unsigned char cls = taken == 0 ? curClass : nextClass;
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
      if (nextClass != RunToken) {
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
      const unsigned char* t = shown + vtr_LibStreamPreproScan::CountTokenChars(shown, int(e - shown));
      if (!endsToken(t) || length + (t - shown) > CopyMax) {
        taken -= length;  // back to the token's first character
        goto done;
      }
      std::memcpy(copy + length, shown, std::size_t(t - shown));
      length += int(t - shown);
      if (!IsPlainToken(run, expand, copy, length, known)) {
        taken -= length - int(t - shown);  // back to the token's first character
        goto done;
      }
      bytes = int(t - shown);
      break;
    }
    if (!IsPlainToken(run, expand, copy, length, known)) {
      taken = 0;
      goto done;
    }
  }
  // Then straight over the bytes shown.
  bytes = int(PlainTextFrom(run, expand, shown + bytes, e, A::ShowsToEnd, runLineStart, extra, known) - shown);
done:
  if (taken == 0) return false;
  if (taken == 1) {
    // One character, say the blank before a macro use: taken here, so that
    // the loop does not look at it again.
    if (on) run.Write(A::Pos(src), cur);
    A::Next(src);
  } else {
    if (on) A::WriteRun(src, run, shown, bytes, bytes - extra);
    A::SkipTextRun(src, bytes, bytes - extra);
  }
  lineStart = runLineStart;
  return true;
}

#endif
