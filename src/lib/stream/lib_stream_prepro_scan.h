// The preprocessor's scanners, as templates over the access to a source
// (lib_stream_prepro_access.h), so that the main loop can inline them for
// the library's own sources. Each takes one piece of syntax off a source and
// stops at a fixed character, which it leaves current. None keeps state.
// The operations declared in lib_stream_prepro.h (lib_stream_prepro_scan.cpp)
// pick an instance by the source's exact class, or the virtual access when
// the preprocessor is not accelerated.
//
// The end of a source is the current character 0. vtr_CUtilCharUtil::IsNewLine
// counts 0 as a line end (so a directive on a last line without a line end
// is complete), and Next at the end does nothing: every loop that consumes a
// run of line ends or skips "up to a line end" therefore tests for 0 itself,
// or it would never end.
#ifndef VTR_LIB_STREAM_PREPRO_SCAN_H
#define VTR_LIB_STREAM_PREPRO_SCAN_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_access.h"
#include "lib/stream/lib_stream_prepro_bulk.h"
#include "lib/stream/lib_stream_prepro_chars.h"
#include "lib/stream/lib_stream_prepro_core.h"
#include "util/util_charutil.h"
#include "util/util_shortcopy.h"
#include "util/util_unicode.h"

#include <type_traits>
#include <typeinfo>

namespace vtr_LibStreamPreproScan {

// A buffer length meaning "no continuation mark" in ParseMacroDefContent.
constexpr int NoMark = -1;

// Appends c in the buffer's 8-bit form. Token characters, parentheses and
// most text are ASCII, which takes one byte and needs no call.
inline void AppendCodePoint(vtr_CUtilStrBuf& buf, int32_t c) {
  if (c > 0 && c < 0x80)
    buf.AppendChar(char(c));
  else
    vtr_CUtilUnicodeStr::Expand(buf, c);
}

// A character that the search for an argument list passed over from a
// line end on, as the main loop's character step would have been handed
// it there: a blank or a line end at its own position, or for a comment
// the blank that replaces it, where the comment step puts it.
struct CrossedChar {
  vtr_CUtilTextStreamPos Pos;
  int32_t Char;
};

}  // namespace vtr_LibStreamPreproScan

template <class A>
struct vtr_CLibStreamPreproCore::Scan {
  using Src = typename A::Src;

  // --- scanner (the operations of the same names) ----------------------------

  static bool CheckSeq(Src* src, int32_t char1, int32_t char2) {
    if (char1 == 0 || A::Cur(src) != char1) return false;
    if (char2 == 0) {
      A::Next(src);
      return true;
    }
    if (A::NextChar(src) != char2) return false;
    A::Next(src);
    A::Next(src);
    return true;
  }

  // A block comment that the end of the text closes, though a closing
  // sequence is set, is warned of at its opening (to handler, if any).
  static bool CheckComment(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg, Src* src) {
    // The main loop asks here for every character that is no token
    // character: one look at the current character settles almost all of
    // them. Both CheckSeq calls below answer false exactly when this does
    // (a sequence whose first character is 0 never matches, and 0 is never
    // the current character of an opening).
    int32_t c = A::Cur(src);
    if (c == 0 || (c != cfg.CommentLineBeg1 && c != cfg.CommentBlockBeg1)) return false;
    // The line comment is tried first, so a one-character line opening that
    // prefixes the block opening wins.
    if (CheckSeq(src, cfg.CommentLineBeg1, cfg.CommentLineBeg2)) {
      SkipToLineEnd(src);
      return true;
    }
    // The block opening, as CheckSeq would take it (c is not 0), tested
    // before it is passed over so that its place can be kept for the
    // warning (SkipBlockComment).
    if (c != cfg.CommentBlockBeg1 || (cfg.CommentBlockBeg2 != 0 && A::NextChar(src) != cfg.CommentBlockBeg2))
      return false;
    SkipBlockComment(handler, cfg, src);
    return true;
  }
  // The block comment that opens at the current character, up to its end.
  // Out of line: keeping its opening's place inside the main loop, where
  // the rest of CheckComment is inlined, made the macro corpus 10% slower
  // (118 to 130 ms, the least of 7 runs) for 0.2% more instructions; out of
  // line, the plain, macro and comment-heavy corpora run as fast as before
  // (within 0.5%; callgrind: +0.02% to -1.2% instructions).
  [[gnu::noinline]] static void SkipBlockComment(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                                 Src* src) {
    // As a line and a column: a copy of the position would count a
    // reference for every comment.
    int32_t openLine, openCol;
    {
      const vtr_CUtilTextStreamPos& open = A::Pos(src);
      openLine = open.GetLine();
      openCol = open.GetCol();
    }
    A::Next(src);
    if (cfg.CommentBlockBeg2 != 0) A::Next(src);
    // Block comments do not nest; without a closing sequence one runs to the end.
    const int32_t end1 = cfg.CommentBlockEnd1;
    for (int32_t c = A::Cur(src); c != 0; c = A::Cur(src)) {
      if (end1 != 0 && c == end1 && (cfg.CommentBlockEnd2 == 0 || A::NextChar(src) == cfg.CommentBlockEnd2)) {
        A::Next(src);
        if (cfg.CommentBlockEnd2 != 0) A::Next(src);
        return;
      }
      if constexpr (A::HasRuns) {
        // The comment's text up to a line end or a character that may
        // close it, passed over at once: the current character cannot
        // close it (tested above), nor can the next one or the run.
        const CommentByte inRun{end1};
        if (IsRunByte(c) && inRun(A::NextChar(src))) {
          A::SkipRun(src, PeekCommentRun(src, end1));
          continue;
        }
      }
      A::Next(src);
    }
    // Closed by the end of the text: it swallowed the rest, which its
    // author may not have meant. Without a closing sequence that is what
    // the configuration asks for.
    if (end1 != 0) WarnUnclosedAt(handler, src, openLine, openCol);
  }
  [[gnu::cold, gnu::noinline]] static void WarnUnclosedAt(vtr_CUtilMsgHandler* handler, Src* src, int32_t line,
                                                         int32_t col) {
    if (handler == nullptr) return;
    vtr_CUtilTextStreamPos open(A::Pos(src));  // the name of the text, which a source never changes
    open.SetLine(line);
    open.SetCol(col);
    WarnUnclosedComment(handler, open);
  }

  // --- where a comment ends ----------------------------------------------------
  // What stands for a comment (its blank, or a use that ends after it) is
  // put at the position of the character after it. A comment that the end
  // of the text closes past a line end of its own (an unclosed one, or one
  // that a line end closes) has no character after it, and the end of such
  // a text is on a line that holds nothing (EndsPastLastLine): what stands
  // for the comment is put at the start of the text's last line instead,
  // which the comment covers (LastLineStart). A text source's position
  // stays where its text stands (the place of a use) whatever it reads, so
  // nothing of it is ever past a last line.
  static bool EndsPastLastLine(Src* src) {
    return A::Cur(src) == 0 && PosMoves(src) && A::Pos(src).GetCol() == 1;
  }
  static bool PosMoves(Src* src) {
    if constexpr (std::is_same<A, vtr_CLibStreamPreproAccessStr>::value) {
      return false;
    } else if constexpr (std::is_same<A, vtr_CLibStreamPreproAccessStream>::value) {
      return true;
    } else {
      return typeid(*src) != typeid(vtr_CLibStreamPreproSrcStr);
    }
  }
  static vtr_CUtilTextStreamPos LastLineStart(Src* src) {
    vtr_CUtilTextStreamPos pos(A::Pos(src));
    if (pos.GetLine() > 1) pos.SetLine(pos.GetLine() - 1);
    return pos;
  }

  static void ParseWhitespace(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg, Src* src) {
    for (;;) {
      if (CheckComment(handler, cfg, src)) continue;
      if (!vtr_LibStreamPreproScan::IsBlank(A::Cur(src))) return;  // 0 is no blank: stops at the end
      A::Next(src);
    }
  }

  static void ParseGlue(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg, Src* src) {
    using namespace vtr_LibStreamPreproScan;
    for (;;) {
      int32_t c = A::Cur(src);
      if (c <= 0) return;
      if (c == cfg.GlueChar) {  // a GlueChar of 0 never matches here: c > 0
        A::Next(src);
        for (c = A::Cur(src); IsBlank(c) && !IsLineEnd(c); c = A::Cur(src)) A::Next(src);
        if (!IsLineEnd(c)) {
          // A comment cannot stand between the GlueChar and its line end; the
          // glue goes on at the offending character.
          ErrorExpectingEndOfLine(handler, A::Pos(src));
          continue;
        }
        // The joined lines meet with nothing between them; empty lines right
        // after the continuation go with it.
        SkipLineEndRun(src);
        continue;
      }
      if (IsLineEnd(c)) return;
      if (CheckComment(handler, cfg, src)) continue;
      if (!IsBlank(c)) return;
      A::Next(src);
    }
  }

  static void ParseEndOfLine(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg, Src* src) {
    ParseGlue(handler, cfg, src);
    if (vtr_LibStreamPreproScan::IsLineEnd(A::Cur(src))) return;  // also at the end of the source
    ErrorExpectingEndOfLine(handler, A::Pos(src));
    SkipToLineEnd(src);  // the line end itself is the main loop's
  }

  static void ParseToken(vtr_CUtilMsgHandler* handler, Src* src, vtr_CUtilStrBuf& buf) {
    using vtr_LibStreamPreproScan::IsTokenChar;
    buf.Clear();
    int32_t c = A::Cur(src);
    if (!IsTokenChar(c)) {
      ErrorExpectingToken(handler, A::Pos(src));
      return;
    }
    // Token characters are ASCII: one byte each. c is current and not yet
    // in the buffer.
    for (;;) {
      const int32_t next = A::NextChar(src);
      if (!IsTokenChar(next)) {
        buf.AppendChar(char(c));
        A::Next(src);
        return;
      }
      if constexpr (A::HasRuns) {
        // The rest of the token in one piece, as far as the source's bytes
        // show it; a token that goes on past them goes round again.
        const unsigned char* run;
        const int shown = A::PeekBytes(src, run);
        const int count = vtr_LibStreamPreproScan::CountTokenChars(run, shown);
        A::AppendRun(src, buf, run, count);
        A::SkipRun(src, count);
        c = A::Cur(src);
        if (!IsTokenChar(c)) return;
        continue;
      }
      buf.AppendChar(char(c));
      A::Next(src);
      c = next;
    }
  }

  static void ParseStrLit(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg, Src* src,
                          vtr_CUtilStrBuf& buf) {
    using namespace vtr_LibStreamPreproScan;
    buf.Clear();
    if (A::Cur(src) != QuoteChar) {
      ErrorExpectingQuotes(handler, A::Pos(src));
      return;
    }
    A::Next(src);
    // No escapes: every character but the quote and a line end stands for itself.
    for (int32_t c = A::Cur(src); c != 0; c = A::Cur(src)) {
      if (IsLineEnd(c)) {
        ErrorExpectingQuotes(handler, A::Pos(src));  // the literal is cut here
        return;
      }
      if (c == QuoteChar) {
        // Pieces separated by glue (but no plain line end) form one literal.
        A::Next(src);
        ParseGlue(handler, cfg, src);
        if (A::Cur(src) != QuoteChar) return;
        A::Next(src);
        continue;
      }
      AppendCodePoint(buf, c);
      A::Next(src);
    }
    // The source ended inside the literal: what was read stands, unreported.
  }

  static void ParseMacroDefContent(const vtr_CLibStreamPreproCfg& cfg, Src* src, vtr_CUtilStrBuf& buf) {
    using namespace vtr_LibStreamPreproScan;
    buf.Clear();
    // The length of the body before the last GlueChar that only blanks have
    // followed so far: a line end there continues the body on the next line.
    int mark = NoMark;
    for (int32_t c = A::Cur(src); c != 0; c = A::Cur(src)) {
      if (c == cfg.GlueChar) {
        mark = buf.GetLength();
      } else if (!IsBlank(c)) {
        mark = NoMark;
        if constexpr (A::HasRuns) {
          // The body's text up to the next blank or GlueChar goes in in one
          // piece: none of it sets the mark, and none is a line end.
          const BodyByte inRun{cfg.GlueChar};
          if (IsRunByte(c) && inRun(A::NextChar(src))) {
            const unsigned char* run;
            const int count = A::PeekRun(src, inRun, run);
            A::AppendRun(src, buf, run, count);
            A::SkipRun(src, count);
            continue;
          }
        }
      } else if (IsLineEnd(c)) {
        if (mark == NoMark) return;  // the body is complete; the line end stays
        buf.DeleteRest(mark);        // drops the GlueChar and the blanks after it
        mark = NoMark;
        SkipLineEndRun(src);
        continue;
      }
      AppendCodePoint(buf, c);
      A::Next(src);
    }
  }

  static void ParseMacroParamNameArray(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg, Src* src,
                                       vtr_CUtilStrBuf& buf, vtr_CUtilArray<vtr_CUtilStr>& names) {
    using namespace vtr_LibStreamPreproScan;
    ParseGlue(handler, cfg, src);
    if (A::Cur(src) != OpenParenChar) return;  // no parameter list
    A::Next(src);
    ParseGlue(handler, cfg, src);
    if (A::Cur(src) == CloseParenChar) {
      A::Next(src);
      return;
    }
    for (;;) {
      ParseToken(handler, src, buf);
      if (buf.IsEmpty()) return;  // reported by ParseToken; the list is abandoned
      names.Append(vtr_CUtilStr(buf));
      ParseGlue(handler, cfg, src);
      int32_t c = A::Cur(src);
      if (c == CommaChar) {
        A::Next(src);
        ParseGlue(handler, cfg, src);
        if (A::Cur(src) == CloseParenChar) {  // a trailing comma is accepted
          A::Next(src);
          return;
        }
        continue;
      }
      if (c == CloseParenChar) {
        A::Next(src);
        return;
      }
      ErrorExpectingCommaOrClosingBrace(handler, A::Pos(src));
      return;
    }
  }

  // With atLineEnd, the search for the list stops at a line end outside
  // comments, before it, and sets *atLineEnd (the main loop goes on from
  // there: a list on a later line is still the use's, and what lies before
  // it is then skipped too, CrossFromLineEnd). Without it, whatever was
  // passed over stays consumed. Out of line, with everything it calls
  // inlined into it: the token step that calls it stays small enough to be
  // inlined into the main loop (the figures at Loop::StepMacroUse).
  [[gnu::noinline, gnu::flatten]] static void ParseMacroParamValArray(
      vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg, Src* src, vtr_CUtilStrBuf& buf,
      vtr_CUtilArray<vtr_CUtilStr>& values, bool* atLineEnd = nullptr) {
    using namespace vtr_LibStreamPreproScan;
    if (atLineEnd == nullptr)
      ParseWhitespace(handler, cfg, src);
    else if (!SearchToLineEnd(handler, cfg, src, *atLineEnd))
      return;
    if (A::Cur(src) != OpenParenChar) return;
    // The list's position is where the whitespace scan stopped, the opening
    // parenthesis; it is taken only when a list follows, since every macro use
    // comes here and a position copy costs a count change.
    const vtr_CUtilTextStreamPos listPos(A::Pos(src));
    A::Next(src);
    ParseWhitespace(handler, cfg, src);
    buf.Clear();
    // Only parentheses nest; quotes, comments and line ends inside the list
    // are part of the values, and nothing is trimmed.
    int depth = 0;
    for (int32_t c = A::Cur(src); c > 0; c = A::Cur(src)) {
      if (depth == 0 && c == CloseParenChar) {
        A::Next(src);
        values.Append(vtr_CUtilStr(buf));
        return;
      }
      if (depth == 0 && c == CommaChar) {
        A::Next(src);
        values.Append(vtr_CUtilStr(buf));
        buf.Clear();
        continue;
      }
      if (c == OpenParenChar)
        ++depth;
      else if (c == CloseParenChar)
        --depth;
      if constexpr (A::HasRuns) {
        // The characters up to the next that ends a value go into the value
        // in one piece, the depth followed over them as one by one; line
        // ends are left to the per-character path, which moves positions
        // over lines.
        int runDepth = depth;
        const ValueRunByte inRun{runDepth};
        if (c < 0x80 && c != 10 && c != 13 && inRun(A::NextChar(src))) {
          const unsigned char* run;
          const int count = PeekValueRun(src, inRun, run);
          A::AppendRun(src, buf, run, count);
          A::SkipRun(src, count);
          depth = runDepth;
          continue;
        }
      }
      AppendCodePoint(buf, c);
      A::Next(src);
    }
    // The unfinished value is dropped; the completed ones stay.
    ErrorMissingClosingBrace(handler, listPos);
  }

 private:
  // ParseWhitespace up to a line end outside comments: false, with
  // atLineEnd set, when it stopped at one.
  static bool SearchToLineEnd(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg, Src* src,
                              bool& atLineEnd) {
    using namespace vtr_LibStreamPreproScan;
    for (;;) {
      if (CheckComment(handler, cfg, src)) continue;
      const int32_t c = A::Cur(src);
      if (!IsBlank(c)) return true;  // 0 is no blank: stops at the end
      if (IsLineEnd(c)) {
        atLineEnd = true;
        return false;
      }
      A::Next(src);
    }
  }

 public:
  // ParseWhitespace from a line end on, noting in crossed every character
  // it passes over, as the character step would have been handed it.
  // Out of line and cold: most uses never come here.
  [[gnu::cold, gnu::noinline]] static void CrossFromLineEnd(
      vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg, Src* src,
      vtr_CUtilArray<vtr_LibStreamPreproScan::CrossedChar>& crossed) {
    using namespace vtr_LibStreamPreproScan;
    for (;;) {
      const int32_t c = A::Cur(src);
      if (CheckComment(handler, cfg, src)) {
        crossed.Append(CrossedChar{EndsPastLastLine(src) ? LastLineStart(src) : A::Pos(src), 32});
        continue;
      }
      if (!IsBlank(c)) return;
      crossed.Append(CrossedChar{A::Pos(src), c});
      A::Next(src);
    }
  }

 private:
  // The characters that an argument list takes into the current value, a
  // run predicate (lib_stream_prepro_access.h) that follows the nesting of
  // parentheses over the characters it accepts, in order, in Depth (the
  // caller's): ASCII other than 0 and the line ends, except a closing
  // parenthesis or a comma outside every inner pair, which ends the value.
  struct ValueRunByte {
    int& Depth;
    bool operator()(int32_t b) const {
      using namespace vtr_LibStreamPreproScan;
      if (static_cast<uint32_t>(b) >= 0x80u) return false;
      // Most bytes of a value are other text: one load settles them.
      switch (ValueClasses.Of[b]) {
        case ValueText:
          return true;
        case ValueOpen:
          ++Depth;
          return true;
        case ValueStop:
          return false;
        default:  // a closing parenthesis or a comma
          if (Depth == 0) return false;
          if (b == CloseParenChar) --Depth;
          return true;
      }
    }
  };
  // A.PeekRun for a value's run: the plain text in it, which the predicate
  // would accept one byte at a time without a change of depth, is passed
  // over in bulk, and every other byte is offered to the predicate.
  static int PeekValueRun(Src* src, const ValueRunByte& inRun, const unsigned char*& run) {
    const int shown = A::PeekBytes(src, run);
    int count = 0;
    for (;;) {
      count += vtr_LibStreamPreproScan::CountValueText(run + count, shown - count);
      if (count == shown || run[count] >= 0x80 || !inRun(run[count])) return count;
      ++count;
    }
  }
  // A.PeekRun with CommentByte{end}, counted in bulk: the length of the
  // run a comment passes over.
  static int PeekCommentRun(Src* src, int32_t end) {
    const unsigned char* run;
    const int shown = A::PeekBytes(src, run);
    return vtr_LibStreamPreproScan::CountCommentText(run, shown, end);
  }
  // Consumes a run of consecutive line-end characters, stopping at the end.
  static void SkipLineEndRun(Src* src) {
    for (int32_t c = A::Cur(src); c != 0 && vtr_LibStreamPreproScan::IsLineEnd(c); c = A::Cur(src)) A::Next(src);
  }
  // Skips characters up to (not over) the next line end or the end.
  static void SkipToLineEnd(Src* src) {
    for (int32_t c = A::Cur(src); c != 0 && !vtr_LibStreamPreproScan::IsLineEnd(c); c = A::Cur(src)) {
      if constexpr (A::HasRuns) {
        // The rest of the line at once, as far as it is ASCII.
        const CommentByte inRun{0};
        if (IsRunByte(c) && inRun(A::NextChar(src))) {
          A::SkipRun(src, PeekCommentRun(src, 0));
          continue;
        }
      }
      A::Next(src);
    }
  }
  // Whether c may stand first or second before a run (lib_stream_prepro_access.h).
  static bool IsRunByte(int32_t c) { return c > 0 && c < 0x80 && c != 10 && c != 13; }
  // The characters of a body's text taken in a run, a run predicate: ASCII
  // that is no blank (line ends, 0 and 127 included) and not Glue.
  struct BodyByte {
    int32_t Glue;
    bool operator()(int32_t b) const { return b > 32 && b < 0x7F && b != Glue; }
  };
  // The characters of a comment passed over in a run, a run predicate: ASCII
  // other than 0, the line ends and End (the first character of the closing
  // sequence; 0 for none).
  struct CommentByte {
    int32_t End;
    bool operator()(int32_t b) const { return IsRunByte(b) && b != End; }
  };
};

#endif
