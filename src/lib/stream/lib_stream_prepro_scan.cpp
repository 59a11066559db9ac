// The preprocessor's scanners: each takes one piece of syntax off a source
// and stops at a fixed character, which it leaves current. None keeps state.
//
// The end of a source is the current character 0. vtr_CUtilCharUtil::IsNewLine
// counts 0 as a line end (so a directive on a last line without a line end
// is complete), and Next at the end does nothing: every loop that consumes a
// run of line ends or skips "up to a line end" therefore tests for 0 itself,
// or it would never end.
#include "lib/stream/lib_stream_prepro.h"

#include "util/util_charutil.h"
#include "util/util_unicode.h"

namespace {

constexpr int32_t QuoteChar = 0x22;
constexpr int32_t OpenParenChar = 0x28;
constexpr int32_t CloseParenChar = 0x29;
constexpr int32_t CommaChar = 0x2C;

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

inline bool IsLineEnd(int32_t c) { return vtr_CUtilCharUtil::IsNewLine(c); }
inline bool IsBlank(int32_t c) { return vtr_CUtilCharUtil::IsPosCtrlSpace(c); }

// Consumes a run of consecutive line-end characters, stopping at the end.
void SkipLineEndRun(vtr_CLibStreamPreproSrc* src) {
  for (int32_t c = src->GetCurChar(); c != 0 && IsLineEnd(c); c = src->GetCurChar()) src->Next();
}

// Skips characters up to (not over) the next line end or the end.
void SkipToLineEnd(vtr_CLibStreamPreproSrc* src) {
  for (int32_t c = src->GetCurChar(); c != 0 && !IsLineEnd(c); c = src->GetCurChar()) src->Next();
}

}  // namespace

// ============================================================================
// Scanner
// ============================================================================

bool vtr_CLibStreamPrepro::CheckSeq(vtr_CLibStreamPreproSrc* src, int32_t char1, int32_t char2) {
  if (char1 == 0 || src->GetCurChar() != char1) return false;
  if (char2 == 0) {
    src->Next();
    return true;
  }
  if (src->GetNextChar() != char2) return false;
  src->Next();
  src->Next();
  return true;
}

bool vtr_CLibStreamPrepro::CheckComment(const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproSrc* src) {
  // The main loop asks here for every character that is no token
  // character: one look at the current character settles almost all of
  // them. Both CheckSeq calls below answer false exactly when this does
  // (a sequence whose first character is 0 never matches, and 0 is never
  // the current character of an opening).
  int32_t c = src->GetCurChar();
  if (c == 0 || (c != cfg.CommentLineBeg1 && c != cfg.CommentBlockBeg1)) return false;
  // The line comment is tried first, so a one-character line opening that
  // prefixes the block opening wins.
  if (CheckSeq(src, cfg.CommentLineBeg1, cfg.CommentLineBeg2)) {
    SkipToLineEnd(src);
    return true;
  }
  if (!CheckSeq(src, cfg.CommentBlockBeg1, cfg.CommentBlockBeg2)) return false;
  // Block comments do not nest; without a closing sequence one runs to the end.
  for (int32_t c = src->GetCurChar(); c != 0; c = src->GetCurChar()) {
    if (cfg.CommentBlockEnd1 != 0 && c == cfg.CommentBlockEnd1 &&
        (cfg.CommentBlockEnd2 == 0 || src->GetNextChar() == cfg.CommentBlockEnd2)) {
      src->Next();
      if (cfg.CommentBlockEnd2 != 0) src->Next();
      return true;
    }
    src->Next();
  }
  return true;  // an unclosed block comment swallows the rest without a report
}

void vtr_CLibStreamPrepro::ParseWhitespace(const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproSrc* src) {
  for (;;) {
    if (CheckComment(cfg, src)) continue;
    if (!IsBlank(src->GetCurChar())) return;  // 0 is no blank: stops at the end
    src->Next();
  }
}

void vtr_CLibStreamPrepro::ParseGlue(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                     vtr_CLibStreamPreproSrc* src) {
  for (;;) {
    int32_t c = src->GetCurChar();
    if (c <= 0) return;
    if (c == cfg.GlueChar) {  // a GlueChar of 0 never matches here: c > 0
      src->Next();
      for (c = src->GetCurChar(); IsBlank(c) && !IsLineEnd(c); c = src->GetCurChar()) src->Next();
      if (!IsLineEnd(c)) {
        // A comment cannot stand between the GlueChar and its line end; the
        // glue goes on at the offending character.
        ErrorExpectingEndOfLine(handler, src->GetCurPos());
        continue;
      }
      // The joined lines meet with nothing between them; empty lines right
      // after the continuation go with it.
      SkipLineEndRun(src);
      continue;
    }
    if (IsLineEnd(c)) return;
    if (CheckComment(cfg, src)) continue;
    if (!IsBlank(c)) return;
    src->Next();
  }
}

void vtr_CLibStreamPrepro::ParseEndOfLine(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                          vtr_CLibStreamPreproSrc* src) {
  ParseGlue(handler, cfg, src);
  if (IsLineEnd(src->GetCurChar())) return;  // also at the end of the source
  ErrorExpectingEndOfLine(handler, src->GetCurPos());
  SkipToLineEnd(src);  // the line end itself is the main loop's
}

void vtr_CLibStreamPrepro::ParseToken(vtr_CUtilMsgHandler* handler, vtr_CLibStreamPreproSrc* src,
                                      vtr_CUtilStrBuf& buf) {
  buf.Clear();
  int32_t c = src->GetCurChar();
  if (!vtr_CUtilCharUtil::IsAlphaNumUndersc(c)) {
    ErrorExpectingToken(handler, src->GetCurPos());
    return;
  }
  do {
    AppendCodePoint(buf, c);
    src->Next();
    c = src->GetCurChar();
  } while (vtr_CUtilCharUtil::IsAlphaNumUndersc(c));
}

void vtr_CLibStreamPrepro::ParseStrLit(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                       vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf) {
  buf.Clear();
  if (src->GetCurChar() != QuoteChar) {
    ErrorExpectingQuotes(handler, src->GetCurPos());
    return;
  }
  src->Next();
  // No escapes: every character but the quote and a line end stands for itself.
  for (int32_t c = src->GetCurChar(); c != 0; c = src->GetCurChar()) {
    if (IsLineEnd(c)) {
      ErrorExpectingQuotes(handler, src->GetCurPos());  // the literal is cut here
      return;
    }
    if (c == QuoteChar) {
      // Pieces separated by glue (but no plain line end) form one literal.
      src->Next();
      ParseGlue(handler, cfg, src);
      if (src->GetCurChar() != QuoteChar) return;
      src->Next();
      continue;
    }
    AppendCodePoint(buf, c);
    src->Next();
  }
  // The source ended inside the literal: what was read stands, unreported.
}

void vtr_CLibStreamPrepro::ParseMacroDefContent(vtr_CUtilMsgHandler*, const vtr_CLibStreamPreproCfg& cfg,
                                                vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf) {
  buf.Clear();
  // The length of the body before the last GlueChar that only blanks have
  // followed so far: a line end there continues the body on the next line.
  int mark = NoMark;
  for (int32_t c = src->GetCurChar(); c != 0; c = src->GetCurChar()) {
    if (c == cfg.GlueChar) {
      mark = buf.GetLength();
    } else if (!IsBlank(c)) {
      mark = NoMark;
    } else if (IsLineEnd(c)) {
      if (mark == NoMark) return;  // the body is complete; the line end stays
      buf.DeleteRest(mark);        // drops the GlueChar and the blanks after it
      mark = NoMark;
      SkipLineEndRun(src);
      continue;
    }
    AppendCodePoint(buf, c);
    src->Next();
  }
}

void vtr_CLibStreamPrepro::ParseMacroParamNameArray(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                                    vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf,
                                                    vtr_CUtilArray<vtr_CUtilStr>& names) {
  ParseGlue(handler, cfg, src);
  if (src->GetCurChar() != OpenParenChar) return;  // no parameter list
  src->Next();
  ParseGlue(handler, cfg, src);
  if (src->GetCurChar() == CloseParenChar) {
    src->Next();
    return;
  }
  for (;;) {
    ParseToken(handler, src, buf);
    if (buf.IsEmpty()) return;  // reported by ParseToken; the list is abandoned
    names.Append(vtr_CUtilStr(buf));
    ParseGlue(handler, cfg, src);
    int32_t c = src->GetCurChar();
    if (c == CommaChar) {
      src->Next();
      ParseGlue(handler, cfg, src);
      if (src->GetCurChar() == CloseParenChar) {  // a trailing comma is accepted
        src->Next();
        return;
      }
      continue;
    }
    if (c == CloseParenChar) {
      src->Next();
      return;
    }
    ErrorExpectingCommaOrClosingBrace(handler, src->GetCurPos());
    return;
  }
}

void vtr_CLibStreamPrepro::ParseMacroParamValArray(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                                   vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf,
                                                   vtr_CUtilArray<vtr_CUtilStr>& values) {
  ParseWhitespace(cfg, src);
  if (src->GetCurChar() != OpenParenChar) return;
  // The list's position is where the whitespace scan stopped, the opening
  // parenthesis; it is taken only when a list follows, since every macro use
  // comes here and a position copy costs a count change.
  vtr_CUtilTextStreamPos listPos = src->GetCurPos();
  src->Next();
  ParseWhitespace(cfg, src);
  buf.Clear();
  // Only parentheses nest; quotes, comments and line ends inside the list
  // are part of the values, and nothing is trimmed.
  int depth = 0;
  for (int32_t c = src->GetCurChar(); c > 0; c = src->GetCurChar()) {
    if (depth == 0 && c == CloseParenChar) {
      src->Next();
      values.Append(vtr_CUtilStr(buf));
      return;
    }
    if (depth == 0 && c == CommaChar) {
      src->Next();
      values.Append(vtr_CUtilStr(buf));
      buf.Clear();
      continue;
    }
    if (c == OpenParenChar)
      ++depth;
    else if (c == CloseParenChar)
      --depth;
    AppendCodePoint(buf, c);
    src->Next();
  }
  // The unfinished value is dropped; the completed ones stay.
  ErrorMissingClosingBrace(handler, listPos);
}
