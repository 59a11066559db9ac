// Text runs, an accelerator of the main loop: the text that the loop would
// pass on unchanged, taken in one piece as far as a source's bytes show it
// (characters the character step copies and tokens that name nothing), and
// the plain text a value or body begins with, written before any source or
// loop is made for the rest. Each character's class comes from the
// scanners' own (lib_stream_prepro_chars.h) and the run's syntax
// characters; every case the run does not take is left to the loop.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_TEXTRUN_H
#define VTR_LIB_STREAM_PREPRO_TEXTRUN_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_access.h"
#include "lib/stream/lib_stream_prepro_bulk.h"
#include "lib/stream/lib_stream_prepro_chars.h"
#include "lib/stream/lib_stream_prepro_frame.h"
#include "lib/stream/lib_stream_prepro_lookup.h"
#include "lib/stream/lib_stream_prepro_run.h"

#include <cstddef>
#include <cstring>

class vtr_CLibStreamPreproTextRuns {
 public:
  // The classes under cfg; names are looked up through names, which must
  // outlive this.
  vtr_CLibStreamPreproTextRuns(const vtr_CLibStreamPreproCfg& cfg, const vtr_CLibStreamPreproLookUp& names) noexcept;
  vtr_CLibStreamPreproTextRuns(const vtr_CLibStreamPreproTextRuns&) = delete;
  vtr_CLibStreamPreproTextRuns& operator=(const vtr_CLibStreamPreproTextRuns&) = delete;

  // What each byte is to a text run under the run's configuration, so that
  // a run costs one load per byte. Bytes of 0x80 and above are RunStop
  // here: the run judges the sequence they begin as a whole (a byte order
  // mark, which a stream source drops, may stand inside a token there).
  enum : unsigned char { RunStop, RunToken, RunBlank, RunText, RunDirective };

  // Where a text run stopped before a token that names a macro (and no
  // parameter): the token's length, the macro and the table's key, so that
  // the token step need not read and look it up again. Macro is null when
  // the run stopped for any other reason. What the hand-off buys against
  // a run that stops at every token its filter lets pass and leaves the
  // lookup to the token step alone (8 MiB corpora, vantor-stream prepro,
  // taskset -c 13 perf stat -e task-clock, least of 7): many macros (10^4
  // definitions) 75.0 -> 70.3 ms (6.8%), macro 120.0 -> 117.5 ms, plain
  // 19.3 -> 19.0 ms.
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
  bool TakeTextRun(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand, typename A::Src* src,
                          bool on, bool& lineStart, KnownToken& known) const;

  // The text that a loop over text in expand would begin with a text run
  // (all of most values of a use), written when active as that run would
  // write it, without a source or a loop; returns its length in bytes, which
  // ends where a code point ends. The loop goes on from there as after the
  // run (a run of a text holds no line end: the line-start state is off, as
  // at the start of the text). Nothing when text runs are left out.
  int TakeTextPrefix(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand, bool active,
                            const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& text) const {
    const int length = text.GetLength();
    if (length == 0) return 0;
    const unsigned char* const p = reinterpret_cast<const unsigned char*>(text.GetChars());
    bool lineStart = false;
    int extra = 0;
    KnownToken known;
    if (vtr_CLibStreamPreproFrames::BindsNothing(expand)) expand = nullptr;
    const int taken = int(PlainTextFrom(run, expand, p, p + length, true, lineStart, extra, known) - p);
    if (active && taken > 0) run.WriteHeld(pos, text.GetChars(), taken, taken - extra);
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

 private:
  const vtr_CLibStreamPreproLookUp& Names;

  // Whether the token at chars names neither a parameter nor a macro; the
  // index's filter first, inline: it settles most tokens of a text. A
  // token that names a macro and no parameter is noted in known.
  [[gnu::always_inline]] bool IsPlainToken(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand,
                                                  const char* chars, int length, KnownToken& known) const {
    if (expand == nullptr && (run.State == nullptr || Names.RulesOut(*run.State, chars, length))) return true;
    return IsPlainTokenPastFilter(run, expand, chars, length, known);
  }
  [[gnu::noinline]] bool IsPlainTokenPastFilter(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand,
                                                       const char* chars, int length, KnownToken& known) const {
    if (expand != nullptr && vtr_CLibStreamPreproFrames::Find(expand, chars, length).Value != nullptr) return false;
    if (run.State == nullptr) return true;
    known.Macro = Names.LookUp(*run.State, chars, length, nullptr);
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
  const unsigned char* PlainTextFrom(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand,
                                            const unsigned char* p, const unsigned char* e, bool toEnd,
                                            bool& lineStart, int& extra, KnownToken& known) const;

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

inline bool vtr_CLibStreamPreproTextRuns::EndsToken(const unsigned char* t, const unsigned char* e, bool toEnd) noexcept {
  int32_t c;
  if (t == e) return toEnd;
  return *t < 0x80 || vtr_LibStreamPreproTextSeqAt(t, e, c) != 0;
}

[[gnu::always_inline]] inline const unsigned char* vtr_CLibStreamPreproTextRuns::PlainTextFrom(
    vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand, const unsigned char* p,
    const unsigned char* e, bool toEnd, bool& lineStart, int& extra, KnownToken& known) const {
  const unsigned char* const of = ClassOf;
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
bool vtr_CLibStreamPreproTextRuns::TakeTextRun(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* expand,
                                            typename A::Src* src, bool on, bool& lineStart, KnownToken& known) const {
  known.Macro = nullptr;
  const int32_t cur = A::Cur(src);
  const int32_t next = A::NextChar(src);
  const unsigned char* const of = ClassOf;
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
