// The preprocessor's main loop and its directives.
//
// Loop<A>::Perform reads a source until it ends or an "else" or "endif"
// ends it. At each character it takes one of four steps, tested in this
// order: the token step (a token character), the directive step (the
// directive character while the line-start state holds), a comment (it
// becomes one blank), and the character step (everything else). Each
// branch of a conditional is one more loop over the same source; each
// expansion (lib_stream_prepro_expand.cpp) and inclusion
// (lib_stream_prepro_res.cpp) one more loop over a source of its own.
//
// The accelerators (lib_stream_prepro_accel.h) are asked at one place, the
// top of the loop, to take a run of text that the token and character
// steps would pass on unchanged; everything else goes through the steps
// below, which are the only definition of what a text does.
#include "lib/stream/lib_stream_prepro.h"

#include "lib/stream/lib_stream_prepro_access.h"
#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/lib_stream_prepro_frame.h"
#include "lib/stream/lib_stream_prepro_guard.h"
#include "lib/stream/lib_stream_prepro_internal.h"
#include "lib/stream/lib_stream_prepro_observer.h"
#include "lib/stream/lib_stream_prepro_run.h"
#include "lib/stream/lib_stream_prepro_scan.h"
#include "util/util_charutil.h"

#include <cassert>
#include <cstring>
#include <type_traits>

namespace {

enum : int {
  DirUnknown = 0,
  DirEmpty = 1,
  DirIfdef = 2,
  DirIfndef = 3,
  DirElse = 4,
  DirEndif = 5,
  DirDefine = 6,
  DirUndef = 7,
  DirInclude = 8
};

// The directive names, tested in the order of their codes (1 to 8).
const char* const DirectiveNames[] = {"", "ifdef", "ifndef", "else", "endif", "define", "undef", "include"};

// A position kept across Next: a copy, except from a text source, which
// never moves its position, so that a reference to it stays right.
template <class A>
using KeptPos = typename std::conditional<std::is_same<A, vtr_CLibStreamPreproAccessStr>::value,
                                          const vtr_CUtilTextStreamPos&, const vtr_CUtilTextStreamPos>::type;

}  // namespace

int vtr_CLibStreamPreproCore::DirectiveOfCoStr(vtr_CUtilCoStr name) {
  const char* chars = name.GetChars();  // never null: a null name is ""
  // Every directive line asks: a name whose first byte differs costs no
  // comparison (the terminating zero makes "" differ from every other).
  for (int i = 0; i < int(sizeof DirectiveNames / sizeof DirectiveNames[0]); ++i) {
    if (chars[0] == DirectiveNames[i][0] && std::strcmp(chars, DirectiveNames[i]) == 0) return i + DirEmpty;
  }
  return DirUnknown;
}

// ============================================================================
// The loop over one kind of source
// ============================================================================

template <class A>
struct vtr_CLibStreamPreproCore::Loop {
  using Src = typename A::Src;
  using S = Scan<A>;
  using Run = vtr_CLibStreamPreproRun;

  // The working state of one loop.
  struct Here {
    Run& R;
    vtr_CLibStreamPreproExpand* Expand;
    const bool Active;
    Src* const Source;
    bool LineStart;
    // Conditionals opened in this loop past the nesting bound and read
    // flat: while any is open the text is inactive and nothing is entered.
    int FlatCond;
    bool On;  // Active && FlatCond == 0: whether text is written
    vtr_CUtilStrBuf Buf;
    // The values of the use being run; the storage serves every use of
    // this loop, one after the other.
    vtr_CUtilArray<vtr_CUtilStr> Values;
  };

  // lineStart: whether the loop begins at a line start; only a source's
  // loop may, under the configuration's DirectiveOnFirstLine (Exec::Src).
  static void Perform(Run& run, vtr_CLibStreamPreproExpand* expand, bool active, Src* src, int& endCode,
                      vtr_CUtilTextStreamPos& endPos, bool lineStart = false) {
    endCode = 0;
    if (src == nullptr) return;
    const vtr_CLibStreamPreproDepthGuard depth(run);
    Here h{run, expand, active, src, lineStart, 0, active, vtr_CUtilStrBuf(), vtr_CUtilArray<vtr_CUtilStr>()};
    const int32_t directiveChar = run.Cfg.DirectiveChar;
    for (;;) {
      const int32_t c = A::Cur(src);
      if (c == 0) return;
      if constexpr (A::HasRuns) {
        if (run.Accel != nullptr && run.Accel->TextRuns) {
          vtr_CLibStreamPreproTextRuns::KnownToken known;
          const bool took = run.Accel->Runs.TakeTextRun<A>(run, expand, src, h.On, h.LineStart, known);
          if (known.Macro != nullptr) {
            // The run read the token that follows it and found the macro
            // it names: the token step from there on.
            if (known.Length == 1)
              A::Next(src);
            else
              A::SkipRun(src, known.Length - 2);
            StepMacroUse(h, known.Macro, known.Name, known.Length);
            if (run.IsCut()) return;
            continue;
          }
          if (took) continue;
        }
      }
      if (vtr_LibStreamPreproScan::IsTokenChar(c)) {
        StepToken(h);
      } else if (h.LineStart && c == directiveChar) {
        if (StepDirective(h, endCode, endPos)) return;
      } else if (S::CheckComment(run.Handler, run.Cfg, src)) {
        // One blank, at the character after the comment; at the end of the
        // text, where nothing follows it, see WriteLastBlank.
        if (h.On) {
          if (A::Cur(src) == 0)
            WriteLastBlank(h);
          else
            run.Write(A::Pos(src), 32);
        }
      } else {
        StepChar(h, c);
      }
      if (run.IsCut()) return;
    }
  }

  // --- token step ----------------------------------------------------------------
  static void StepToken(Here& h) {
    Run& run = h.R;
    KeptPos<A> tokenPos = A::Pos(h.Source);
    S::ParseToken(run.Handler, h.Source, h.Buf);
    const vtr_CLibStreamPreproFrames::Hit hit = vtr_CLibStreamPreproFrames::Find(h.Expand, h.Buf.GetChars(),
                                                                               h.Buf.GetLength());
    if (hit.Value != nullptr) {
      if (h.FlatCond > 0) return;  // skipped flat: nothing is expanded
      Exec::Param(run, hit.ValueFrame, h.Active, tokenPos, *hit.Value);
      return;
    }
    const vtr_CUtilStr* key = nullptr;
    vtr_CLibStreamPreproMacro* found = LookUp(run, h.Buf, key);
    if (found == nullptr) {
      // A scanned token is ASCII without line ends: it goes out in one
      // piece, and nothing of it in inactive text. Its characters stand
      // where its source had them: each a column on from the first, as
      // ExecToken writes them, or all at the text's one position in a text
      // source (a body, a value), which does not move over them.
      if (h.On) {
        if (IsHeldAt(h.Source, tokenPos))
          run.WriteHeld(tokenPos, h.Buf.GetChars(), h.Buf.GetLength(), h.Buf.GetLength());
        else
          run.WriteAscii(tokenPos, h.Buf.GetChars(), h.Buf.GetLength());
      }
      return;
    }
    // The argument list is read into the loop's buffer: the name is kept
    // apart (inline for any usual name).
    const vtr_CUtilStrBuf name(h.Buf);
    StepMacroUse(h, found, name.GetChars(), name.GetLength());
  }

  // Whether src stands where it stood at pos, having been read on: a text
  // source, known by its class or, through the abstract access, by its
  // position.
  static bool IsHeldAt(Src* src, const vtr_CUtilTextStreamPos& pos) {
    if constexpr (std::is_same<A, vtr_CLibStreamPreproAccessStr>::value) {
      return true;
    } else if constexpr (std::is_same<A, vtr_CLibStreamPreproAccessStream>::value) {
      return false;
    } else {
      const vtr_CUtilTextStreamPos now = A::Pos(src);
      return now.GetCol() == pos.GetCol() && now.IsSameLine(pos);
    }
  }

  // The token step for a token that names macro (and no parameter), read
  // up to its end; the name, the nameLength bytes at name, stays where it
  // is while the use runs.
  //
  // Inlined into the loop as it was before the line-end path came: the
  // search for a list and that path out of line (ParseMacroParamValArray,
  // StepMacroUseAtLineEnd), the rest in the loop. Measured with callgrind on
  // 2 MB prefixes of the plain, macro and comment-heavy corpora of
  // bench/prepro_corpus.py: -0.2%, -0.0%, +0.5% instructions against the
  // loop before; left to the compiler, this step went out of line and the
  // source's steps with it, +1.3% to +2.9%.
  [[gnu::always_inline]] static void StepMacroUse(Here& h, vtr_CLibStreamPreproMacro* found, const char* name,
                                                  int nameLength) {
    Run& run = h.R;
    // Held for the use: a value holding line ends can reach an "undef" of
    // this very macro while its body runs. The name is the token's own
    // bytes, not the table's key, which such an "undef" (or a message
    // handler told of a report in the argument list) could free, and
    // which need not be read at all when the count is right.
    const vtr_CUtilRef<vtr_CLibStreamPreproMacro> macro(found);
    // The values go when the use is over, the storage stays.
    struct Emptied {
      vtr_CUtilArray<vtr_CUtilStr>& Values;
      ~Emptied() { Values.RemoveAll(); }
    } emptied{h.Values};
    vtr_CUtilArray<vtr_CUtilStr>& values = h.Values;
    values.Reserve(macro->ParamNames.GetCount());  // a well-formed use needs one block
    // Scanned also when skipped flat, so that the line ends and directive
    // characters inside a use's parentheses are passed over exactly as in
    // any inactive text, and the same "endif" matches.
    bool atLineEnd = false;
    S::ParseMacroParamValArray(run.Handler, run.Cfg, h.Source, h.Buf, values, &atLineEnd);
    if (atLineEnd || S::EndsPastLastLine(h.Source)) {
      StepMacroUseAtLineEnd(h, macro.Get(), name, nameLength);
      return;
    }
    if (h.FlatCond > 0) return;
    KeptPos<A> usePos = A::Pos(h.Source);
    Exec::Macro(run, h.Expand, h.Active, usePos, name, nameLength, macro.Get(), values.GetItems(), values.GetCount());
  }

  // The rest of a use whose search for an argument list stopped at a line
  // end. A list on a later line is still the use's, and what lay before it
  // is skipped. When none follows, the use ends at that line end, and from
  // there on what the search passed over is the text's again, as the
  // character step would have taken it (line ends always, blanks and
  // comments' blanks in active text), so that the lines stay and the next
  // line starts as a line. Only the blanks and comments before that line
  // end stay consumed, as after any use. A search that ran to the end of
  // the text in a comment, past a line end of the comment's, ends where
  // such a comment's blank stands (Scan::EndsPastLastLine): nothing
  // follows it. Out of line, as most uses never come here.
  [[gnu::cold, gnu::noinline]] static void StepMacroUseAtLineEnd(Here& h, vtr_CLibStreamPreproMacro* macro,
                                                                 const char* name, int nameLength) {
    Run& run = h.R;
    vtr_CUtilArray<vtr_CUtilStr>& values = h.Values;
    if (A::Cur(h.Source) == 0) {
      if (h.FlatCond == 0)
        Exec::Macro(run, h.Expand, h.Active, S::LastLineStart(h.Source), name, nameLength, macro, values.GetItems(),
                    values.GetCount());
      return;
    }
    vtr_CUtilArray<vtr_LibStreamPreproScan::CrossedChar> crossed;
    S::CrossFromLineEnd(run.Handler, run.Cfg, h.Source, crossed);
    if (A::Cur(h.Source) == vtr_LibStreamPreproScan::OpenParenChar) {
      S::ParseMacroParamValArray(run.Handler, run.Cfg, h.Source, h.Buf, values);
      if (h.FlatCond > 0) return;
      KeptPos<A> usePos = A::Pos(h.Source);
      Exec::Macro(run, h.Expand, h.Active, usePos, name, nameLength, macro, values.GetItems(), values.GetCount());
      return;
    }
    const vtr_LibStreamPreproScan::CrossedChar* given = crossed.GetItems();
    if (h.FlatCond == 0)
      Exec::Macro(run, h.Expand, h.Active, given[0].Pos, name, nameLength, macro, values.GetItems(),
                  values.GetCount());
    if (run.IsCut()) return;  // the rest of this text is abandoned
    for (int i = 0; i < crossed.GetCount(); ++i) {
      if (h.On || vtr_CUtilCharUtil::IsNewLine(given[i].Char)) run.Write(given[i].Pos, given[i].Char);
    }
    h.LineStart = true;
  }

  // The macro named by the token in buf: through the accelerators' lookup
  // in an accelerated run, else through the table itself.
  static vtr_CLibStreamPreproMacro* LookUp(Run& run, const vtr_CUtilStrBuf& buf, const vtr_CUtilStr*& key) {
    return LookUp(run, buf.GetChars(), buf.GetLength(), key);
  }
  static vtr_CLibStreamPreproMacro* LookUp(Run& run, const char* name, int length, const vtr_CUtilStr*& key) {
    if (run.State == nullptr) return nullptr;
    if (run.Accel != nullptr) return run.Accel->Names.LookUp(*run.State, name, length, &key);
    return run.State->SearchMacro(name, length, &key);
  }

  // Whether the name in buf is defined: through the accelerators' lookup in
  // an accelerated run, else through the table itself.
  static bool IsDefined(Run& run, const vtr_CUtilStrBuf& buf) {
    if (run.State == nullptr) return false;
    if (run.Accel != nullptr) return run.Accel->Names.LookUp(*run.State, buf.GetChars(), buf.GetLength(), nullptr) != nullptr;
    return run.State->HasMacro(vtr_CUtilStr(buf));
  }

  // --- directive step ------------------------------------------------------------
  // True when an "else" or "endif" ends the loop.
  static bool StepDirective(Here& h, int& endCode, vtr_CUtilTextStreamPos& endPos) {
    Run& run = h.R;
    KeptPos<A> dirPos = A::Pos(h.Source);
    A::Next(h.Source);
    // No blank may stand between the directive character and the name,
    // unless the configuration lets the white space of a directive line
    // stand there; a missing name is reported by the scanner and reads as
    // empty.
    if (run.Cfg.BlanksAfterDirectiveChar) S::ParseGlue(run.Handler, run.Cfg, h.Source);
    S::ParseToken(run.Handler, h.Source, h.Buf);
    const int code = DirectiveOfCoStr(h.Buf.GetChars());
    if (run.Recorder != nullptr) run.Recorder->TakeDirective(run.Depth, code);
    switch (code) {
      case DirEmpty:  // the rest of the line is ordinary text
        return false;
      case DirElse:
        if (h.FlatCond > 0) return false;  // the other branch of a flat conditional: still skipped
        endCode = DirElse;
        endPos = dirPos;
        return true;
      case DirEndif:
        if (h.FlatCond > 0) {
          if (--h.FlatCond == 0) h.On = h.Active;
          return false;
        }
        endCode = DirEndif;
        endPos = dirPos;
        return true;
      case DirDefine:
        DoDefine(h);
        return false;
      case DirUndef:
        DoUndef(h);
        return false;
      case DirIfdef:
      case DirIfndef:
        DoConditional(h, code == DirIfndef, dirPos);
        return false;
      case DirInclude:
        DoInclude(h);
        return false;
      default:
        ErrorUnknownDirective(run.Handler, dirPos, vtr_CUtilStr(h.Buf));
        S::ParseEndOfLine(run.Handler, run.Cfg, h.Source);
        return false;
    }
  }

  // "define": the name, the parameter list and the body; entered only in
  // active text with a table, after the report of an earlier definition.
  static void DoDefine(Here& h) {
    Run& run = h.R;
    S::ParseGlue(run.Handler, run.Cfg, h.Source);
    KeptPos<A> namePos = A::Pos(h.Source);
    S::ParseToken(run.Handler, h.Source, h.Buf);
    if (!h.Buf.IsEmpty()) {
      const vtr_CUtilStr name(h.Buf);
      const vtr_CUtilRef<vtr_CLibStreamPreproMacro> macro(new vtr_CLibStreamPreproMacro);
      macro->Location = namePos.FormatStd();
      S::ParseMacroParamNameArray(run.Handler, run.Cfg, h.Source, h.Buf, macro->ParamNames);
      if (run.State != nullptr) run.State->ShareParamNames(vtr_LibStreamPreproInternal, macro->ParamNames);
      S::ParseMacroDefContent(run.Cfg, h.Source, h.Buf);
      macro->Content = vtr_CUtilStr(h.Buf);
      if (run.State != nullptr && h.On) {
        // Straight from the table, unseen by a recording of an inclusion:
        // this lookup only serves the report, a reading that defines is
        // never written again as it stands, and a guard's skipped reading
        // makes no such lookup (lib_stream_prepro_guard.h).
        if (vtr_CLibStreamPreproMacro* old = run.State->SearchMacro(name.GetCharsOrEmpty(), name.GetLength()))
          ErrorAlreadyDefined(run.Handler, namePos, old->Location, name);
        const uint64_t before = run.State->GetChangeCount();
        run.State->SetMacro(name, macro.Get());
        vtr_CLibStreamPreproGuardCache::Changed(run, name.GetCharsOrEmpty(), name.GetLength(), before);
        if (run.Observer != nullptr) run.Observer->HandleDefine(namePos, name, *macro);
      }
    }
    S::ParseEndOfLine(run.Handler, run.Cfg, h.Source);
  }

  // "undef": a name that is not defined is no error.
  static void DoUndef(Here& h) {
    Run& run = h.R;
    S::ParseGlue(run.Handler, run.Cfg, h.Source);
    KeptPos<A> namePos = A::Pos(h.Source);
    S::ParseToken(run.Handler, h.Source, h.Buf);
    if (!h.Buf.IsEmpty() && run.State != nullptr && h.On) {
      const uint64_t before = run.State->GetChangeCount();
      if (run.Observer == nullptr)
        run.State->RemoveMacro(vtr_CUtilStr(h.Buf));
      else
        UndefTold(run, namePos, vtr_CUtilStr(h.Buf));
      vtr_CLibStreamPreproGuardCache::Changed(run, h.Buf.GetChars(), h.Buf.GetLength(), before);
    }
    S::ParseEndOfLine(run.Handler, run.Cfg, h.Source);
  }

  // "undef" with an observer: the record removed is told, held while it is.
  [[gnu::cold, gnu::noinline]] static void UndefTold(Run& run, const vtr_CUtilTextStreamPos& pos,
                                                     const vtr_CUtilStr& name) {
    const vtr_CUtilRef<vtr_CLibStreamPreproMacro> removed(run.State->SearchMacro(name));
    if (run.State->RemoveMacro(name) && removed) run.Observer->HandleUndef(pos, name, *removed);
  }

  // "ifdef" and "ifndef": each branch is one more loop over the same
  // source; the rest of the line of the "else" or "endif" that ended the
  // last branch is read by this loop.
  static void DoConditional(Here& h, bool negate, const vtr_CUtilTextStreamPos& dirPos) {
    Run& run = h.R;
    S::ParseGlue(run.Handler, run.Cfg, h.Source);
    S::ParseToken(run.Handler, h.Source, h.Buf);
    // A missing name never counts as defined, even where a client has
    // defined the empty name: "ifdef" without a name does not hold and
    // "ifndef" without one does.
    bool holds = !h.Buf.IsEmpty() && IsDefined(run, h.Buf);
    if (negate) holds = !holds;
    S::ParseEndOfLine(run.Handler, run.Cfg, h.Source);
    if (h.FlatCond > 0) {
      ++h.FlatCond;  // nested in a flat conditional: counted, never recursed into
      return;
    }
    if (run.IsFull()) {
      // Past the bound: this conditional is read flat, without recursion.
      ErrorNestingTooDeep(run.Handler, dirPos.FormatStd());
      h.FlatCond = 1;
      h.On = false;
      return;
    }
    int branchCode = 0;
    vtr_CUtilTextStreamPos branchPos;
    Perform(run, h.Expand, h.Active && holds, h.Source, branchCode, branchPos);
    if (run.IsCut()) return;
    if (run.Observer != nullptr && h.Active && !holds) TellSkip(h, dirPos, branchCode, branchPos);
    if (branchCode == DirElse) {
      // The "else" stays where it was for the observer: the second branch
      // ends into a position of its own.
      vtr_CUtilTextStreamPos elseEndPos;
      Perform(run, h.Expand, h.Active && !holds, h.Source, branchCode, elseEndPos);
      if (run.IsCut()) return;
      if (run.Observer != nullptr && h.Active && holds) TellSkip(h, branchPos, branchCode, elseEndPos);
      if (branchCode != DirEndif) ErrorExpectingEndif(run.Handler, A::Pos(h.Source));
    } else if (branchCode == 0) {
      ErrorExpectingEndifOrElse(run.Handler, A::Pos(h.Source));
    }
  }

  // A branch skipped in active text, told from the directive it began with
  // to the one that ended it (endCode, at endPos), or to the source's end.
  [[gnu::cold, gnu::noinline]] static void TellSkip(Here& h, const vtr_CUtilTextStreamPos& from, int endCode,
                                                    const vtr_CUtilTextStreamPos& endPos) {
    if (endCode != 0)
      h.R.Observer->HandleSkip(from, endPos);
    else
      h.R.Observer->HandleSkip(from, A::Pos(h.Source));
  }

  // "include": the resource is run before the include line's line end,
  // without the expansion frame, always active.
  static void DoInclude(Here& h) {
    Run& run = h.R;
    S::ParseGlue(run.Handler, run.Cfg, h.Source);
    KeptPos<A> litPos = A::Pos(h.Source);
    S::ParseStrLit(run.Handler, run.Cfg, h.Source, h.Buf);
    const vtr_CUtilStr location = litPos.FormatStd();
    S::ParseEndOfLine(run.Handler, run.Cfg, h.Source);
    if (h.On) Exec::Res(run, location, vtr_CUtilStr(h.Buf));
  }

  // --- comment step ----------------------------------------------------------------
  // The blank of a comment that the text ends with: at the end, unless the
  // end stands past the text's last line (Scan::EndsPastLastLine). Once
  // per text at most: out of line.
  [[gnu::cold, gnu::noinline]] static void WriteLastBlank(Here& h) {
    if (S::EndsPastLastLine(h.Source))
      h.R.Write(S::LastLineStart(h.Source), 32);
    else
      h.R.Write(A::Pos(h.Source), 32);
  }

  // --- character step ------------------------------------------------------------
  static void StepChar(Here& h, int32_t c) {
    if (vtr_CUtilCharUtil::IsNewLine(c)) {
      h.LineStart = true;
      h.R.Write(A::Pos(h.Source), c);  // also in inactive text
    } else {
      if (!vtr_CUtilCharUtil::IsPosCtrlSpace(c)) h.LineStart = false;
      if (h.On) h.R.Write(A::Pos(h.Source), c);
    }
    A::Next(h.Source);
  }
};

// ============================================================================
// The run's entries into the loop
// ============================================================================

void vtr_CLibStreamPreproCore::Exec::Perform(Run& run, vtr_CLibStreamPreproExpand* expand, bool active,
                                         vtr_CLibStreamPreproSrc* src, int& endCode, Pos& endPos, bool lineStart) {
  endCode = 0;
  if (src == nullptr) return;
  vtr_LibStreamPreproWithAccess(src, run.Accel != nullptr, [&](auto access, auto* s) {
    Loop<decltype(access)>::Perform(run, expand, active, s, endCode, endPos, lineStart);
  });
}

void vtr_CLibStreamPreproCore::Exec::PerformText(Run& run, vtr_CLibStreamPreproExpand* expand, bool active,
                                             vtr_CLibStreamPreproSrcStr* src, int& endCode, Pos& endPos) {
  assert(run.Accel != nullptr && "the plain way reads every source through its virtual operations");
  Loop<vtr_CLibStreamPreproAccessStr>::Perform(run, expand, active, src, endCode, endPos);
}

void vtr_CLibStreamPreproCore::Exec::Src(Run& run, vtr_CLibStreamPreproSrc* src) {
  // A stream source names the encoding the resources it includes are read
  // in, and counts what was not valid in its own.
  vtr_CLibStreamPreproSrcStream* const stream = dynamic_cast<vtr_CLibStreamPreproSrcStream*>(src);
  struct Encoding {
    Run& R;
    const int32_t Outer;
    ~Encoding() { R.InputEncoding = Outer; }
  } encoding{run, run.InputEncoding};
  if (stream != nullptr) run.InputEncoding = stream->GetEncodingChoice();
  int endCode = 0;
  vtr_CUtilTextStreamPos endPos;
  // A source begins at a line start only when the configuration says so.
  Perform(run, nullptr, true, src, endCode, endPos, run.Cfg.DirectiveOnFirstLine);
  // Text after a stray "else" or "endif" is never read.
  if (endCode == DirElse)
    ErrorElseWithoutIf(run.Handler, endPos);
  else if (endCode == DirEndif)
    ErrorEndifWithoutIf(run.Handler, endPos);
  // Once per source, when it has been read: the count is then known. Read
  // in an inclusion, this is part of its reading, as a recording of it sees.
  if (stream != nullptr && stream->GetFaultCount() > 0)
    WarnInvalidInput(run.Handler, stream->GetFirstFaultPos(), stream->GetEncodingName(), stream->GetFaultCount());
}

// ============================================================================
// The declared operations: each call from outside is a run of its own
// ============================================================================

void vtr_CLibStreamPrepro::ExecSrc(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                   vtr_CUtilNotifGather* notifGather, vtr_CLibStreamPreproState* state,
                                   const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproDest* dest,
                                   vtr_CLibStreamPreproSrc* src) {
  vtr_CLibStreamPreproOuterRun run(handler, resMgr, notifGather, state, cfg, dest);
  vtr_CLibStreamPreproCore::Exec::Src(run.Get(), src);
}

void vtr_CLibStreamPreproCore::ExecPerform(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                       vtr_CUtilNotifGather* notifGather, vtr_CLibStreamPreproState* state,
                                       const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproExpand* expand,
                                       vtr_CLibStreamPreproDest* dest, bool active, vtr_CLibStreamPreproSrc* src,
                                       int& endCode, vtr_CUtilTextStreamPos& endPos) {
  vtr_CLibStreamPreproOuterRun run(handler, resMgr, notifGather, state, cfg, dest);
  Exec::Perform(run.Get(), expand, active, src, endCode, endPos);
}
