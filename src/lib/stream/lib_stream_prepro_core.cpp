// The internal operations that write a token or a blank, and the
// diagnostics (one report-or-throw rule for all of them).
#include "lib/stream/lib_stream_prepro_core.h"

#include "util/util_charutil.h"
#include "util/util_strutil.h"
#include "util/util_unicode.h"

namespace {

// Whether byte b may stand in a vtr_CLibStreamPreproDest::WriteAsciiRun:
// U+0001..U+007F other than the line ends.
inline bool IsAsciiRunByte(char b) {
  const unsigned char u = static_cast<unsigned char>(b);
  return u - 1u < 0x7Fu && u != 10 && u != 13;
}

}  // namespace

void vtr_CLibStreamPreproCore::ExecToken(vtr_CLibStreamPreproDest* dest, bool active, const vtr_CUtilTextStreamPos& pos,
                                     vtr_CUtilCoStr token) {
  if (dest == nullptr) return;
  const char* p = token.GetChars();
  if (active) {
    // A scanned token is ASCII without line ends: one run test and one copy.
    int count = 0;
    while (IsAsciiRunByte(p[count])) ++count;
    if (p[count] == '\0') {
      dest->WriteAsciiRun(pos, p, count);
      return;
    }
  }
  // The reference path: a code point at a time, each at its own position.
  vtr_CUtilTextStreamPos running(pos);
  for (int32_t c = vtr_CUtilUnicodeStr::Parse(p); c != 0; c = vtr_CUtilUnicodeStr::Parse(p)) {
    if (active || vtr_CUtilCharUtil::IsNewLine(c)) dest->WriteChar(running, c);
    running.HandleUnicodeChar(c);
  }
}

void vtr_CLibStreamPreproCore::ExecSpace(vtr_CLibStreamPreproDest* dest, const vtr_CUtilTextStreamPos& pos) {
  if (dest != nullptr) dest->WriteChar(pos, 32);
}

// ============================================================================
// Diagnostics
// ============================================================================

namespace {

// A message attributed to pos: its code, its text and pos as the first value.
vtr_CUtilMsg MsgAt(const char* code, const char* text, const vtr_CUtilTextStreamPos& pos) {
  vtr_CUtilMsg msg;
  msg.SetCode(code);
  msg.SetText(text);
  msg.AddInfo(pos.FormatStd());
  return msg;
}

// The report-or-throw rule: with a handler the fault is reported at level 2
// and the caller recovers; without one it ends the whole run.
void ReportOrThrow(vtr_CUtilMsgHandler* handler, const vtr_CUtilMsg& msg) {
  if (handler == nullptr) throw msg;
  handler->Report(2, msg);
}

void RaiseAt(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos, const char* code, const char* text) {
  ReportOrThrow(handler, MsgAt(code, text, pos));
}

}  // namespace

void vtr_CLibStreamPreproCore::ErrorExpectingEndOfLine(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_expecting_end_of_line", "Expecting end of line. ");
}

void vtr_CLibStreamPreproCore::ErrorExpectingToken(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_expecting_token", "Expecting token. ");
}

void vtr_CLibStreamPreproCore::ErrorExpectingEndif(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_expecting_endif", "Expecting \"endif\" directive. ");
}

void vtr_CLibStreamPreproCore::ErrorExpectingEndifOrElse(vtr_CUtilMsgHandler* handler,
                                                     const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_expecting_endif_or_else",
          "Expecting \"endif\" or \"else\" directive. ");
}

void vtr_CLibStreamPreproCore::ErrorMissingClosingBrace(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_missing_closing_brace", "Missing \")\". ");
}

void vtr_CLibStreamPreproCore::ErrorExpectingCommaOrClosingBrace(vtr_CUtilMsgHandler* handler,
                                                             const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_expecting_comma_or_closing_brace",
          "Expecting \",\" or \")\". ");
}

void vtr_CLibStreamPreproCore::ErrorExpectingQuotes(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_expecting_quotes", "Expecting quotes. ");
}

void vtr_CLibStreamPreproCore::ErrorUnknownDirective(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos,
                                                 const vtr_CUtilStr& name) {
  vtr_CUtilMsg msg =
      MsgAt("lib/stream/lib_stream_prepro.error_unknown_directive", "Unknown directive \"[1]\". ", pos);
  msg.AddInfo(name);
  ReportOrThrow(handler, msg);
}

void vtr_CLibStreamPreproCore::ErrorElseWithoutIf(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_else_without_if",
          "\"Else\" directive without \"if\" directive. ");
}

void vtr_CLibStreamPreproCore::ErrorEndifWithoutIf(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_endif_without_if",
          "\"endif\" directive without \"if\" directive. ");
}

void vtr_CLibStreamPreproCore::ErrorAlreadyDefined(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos,
                                               const vtr_CUtilStr& location, const vtr_CUtilStr& name) {
  vtr_CUtilStr here = pos.FormatStd();
  vtr_CUtilMsg msg;
  msg.SetCode("lib/stream/lib_stream_prepro.define_already_defind");
  msg.SetText("Macro \"[2]\" already defined at \"[1]\". ");
  msg.AddInfo(here);
  msg.AddInfo(location);
  msg.AddInfo(name);
  ReportOrThrow(handler, msg);
  // Only reached with a handler: the second report points at the earlier
  // definition, so an editor can jump to both places.
  msg.Reset();
  msg.SetCode("lib/stream/lib_stream_prepro.define_already_defind");
  msg.SetText("Sic: Macro \"[2]\" also defined at \"[1]\". ");
  msg.AddInfo(location);
  msg.AddInfo(here);
  msg.AddInfo(name);
  ReportOrThrow(handler, msg);
}

void vtr_CLibStreamPreproCore::ErrorWrongParamCnt(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos,
                                              const vtr_CUtilStr& name, int32_t paramCnt, int32_t valueCnt) {
  vtr_CUtilMsg msg = MsgAt("lib/stream/lib_stream_prepro.error_wrong_param_cnt",
                           "Macro \"[1]\" needs [2] parameters, but [3] are provided. ", pos);
  msg.AddInfo(name);
  msg.AddInfo(vtr_CUtilStrUtil::StrOfIntps(paramCnt, 0, 0));
  msg.AddInfo(vtr_CUtilStrUtil::StrOfIntps(valueCnt, 0, 0));
  ReportOrThrow(handler, msg);
}

void vtr_CLibStreamPreproCore::ErrorNestingTooDeep(vtr_CUtilMsgHandler* handler, const vtr_CUtilStr& location) {
  vtr_CUtilMsg msg;
  msg.SetCode("lib/stream/lib_stream_prepro.error_nesting_too_deep");
  msg.SetText("Nesting deeper than [1] levels. ");
  msg.AddInfo(location);
  msg.AddInfo(vtr_CUtilStrUtil::StrOfIntps(NestingDepthMax, 0, 0));
  ReportOrThrow(handler, msg);
}

// ============================================================================
// Warnings
// ============================================================================

namespace {

// A warning goes to the handler at level 1 and nowhere else: the text it
// names is read on as before, and a run without a handler hears nothing.
void ReportWarning(vtr_CUtilMsgHandler* handler, const vtr_CUtilMsg& msg) {
  if (handler != nullptr) handler->Report(1, msg);
}

}  // namespace

void vtr_CLibStreamPreproCore::WarnUnclosedComment(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  if (handler == nullptr) return;
  ReportWarning(handler, MsgAt("lib/stream/lib_stream_prepro.warning_unclosed_comment",
                               "Block comment not closed. ", pos));
}

void vtr_CLibStreamPreproCore::WarnInvalidInput(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos,
                                                const char* encodingName, int32_t count) {
  if (handler == nullptr) return;
  vtr_CUtilMsg msg = MsgAt("lib/stream/lib_stream_prepro.warning_invalid_input",
                           "Input is not valid [1] (characters read as U+FFFD: [2]). ", pos);
  msg.AddInfo(vtr_CUtilStr(encodingName));
  msg.AddInfo(vtr_CUtilStrUtil::StrOfIntps(count, 0, 0));
  ReportWarning(handler, msg);
}
