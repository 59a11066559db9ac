// The tests' way to the preprocessor's internals: forwards to its internal
// operations so that tests can drive scanners, diagnostics and the main
// loop directly.
#ifndef VTR_TESTS_PREPRO_TEST_PEER_H
#define VTR_TESTS_PREPRO_TEST_PEER_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/lib_stream_prepro_core.h"
#include "lib/stream/lib_stream_prepro_index.h"
#include "lib/stream/lib_stream_prepro_bulk.h"
#include "lib/stream/lib_stream_prepro_chars.h"

// Gives tests static entry points below the level of a whole run, and keeps no state of its own.
// The Exec, Parse, Check and Error members pass their arguments on unchanged to the core class P,
// so a test supplies the source, buffers, state and handler that a run would otherwise set up.
// Other members reach the layer switch, the scanners' character classes and bulk counts, and the
// macro index, which lets a fast path be compared with a simpler answer to the same question.
class vtr_CLibStreamPreproTestPeer {
 public:
  using P = vtr_CLibStreamPreproCore;
  using Src = vtr_CLibStreamPreproSrc;
  using Cfg = vtr_CLibStreamPreproCfg;
  using Handler = vtr_CUtilMsgHandler;
  using Pos = vtr_CUtilTextStreamPos;

  // endCode and endPos are non-const references, so the caller must supply variables for the main
  // loop to write to. They are separate from whatever the run puts into dest or reports to the
  // handler.
  static void ExecPerform(Handler* handler, vtr_CCompResMgr* resMgr, vtr_CUtilNotifGather* notifGather,
                          vtr_CLibStreamPreproState* state, const Cfg& cfg, vtr_CLibStreamPreproExpand* expand,
                          vtr_CLibStreamPreproDest* dest, bool active, Src* src, int& endCode, Pos& endPos) {
    P::ExecPerform(handler, resMgr, notifGather, state, cfg, expand, dest, active, src, endCode, endPos);
  }
  static int DirectiveOfCoStr(vtr_CUtilCoStr name) { return P::DirectiveOfCoStr(name); }
  // The values arrive as a ready-made array, so a test can try a list that no argument text was
  // parsed for. Nothing here compares their number with what the macro takes.
  static void ExecMacro(Handler* handler, vtr_CCompResMgr* resMgr, vtr_CUtilNotifGather* notifGather,
                        vtr_CLibStreamPreproState* state, const Cfg& cfg, vtr_CLibStreamPreproExpand* expand,
                        vtr_CLibStreamPreproDest* dest, bool active, const Pos& pos, const vtr_CUtilStr& name,
                        vtr_CLibStreamPreproMacro* macro, const vtr_CUtilArray<vtr_CUtilStr>& paramVals) {
    P::ExecMacro(handler, resMgr, notifGather, state, cfg, expand, dest, active, pos, name, macro, paramVals);
  }
  static void ExecParam(Handler* handler, vtr_CCompResMgr* resMgr, vtr_CUtilNotifGather* notifGather,
                        vtr_CLibStreamPreproState* state, const Cfg& cfg, vtr_CLibStreamPreproExpand* expand,
                        vtr_CLibStreamPreproDest* dest, bool active, const Pos& pos, const vtr_CUtilStr& name,
                        const vtr_CUtilStr& value) {
    P::ExecParam(handler, resMgr, notifGather, state, cfg, expand, dest, active, pos, name, value);
  }
  static void ExecToken(vtr_CLibStreamPreproDest* dest, bool active, const Pos& pos, vtr_CUtilCoStr token) {
    P::ExecToken(dest, active, pos, token);
  }
  // Unlike ExecToken this has no active flag, so whether the space belongs in the output has to be
  // settled before the call.
  static void ExecSpace(vtr_CLibStreamPreproDest* dest, const Pos& pos) { P::ExecSpace(dest, pos); }

  // A configuration writes a one-character sequence with 0 as its second character, for example
  // '{' and 0, where the C style has '/' and '*'. Both shapes are worth passing here.
  static bool CheckSeq(Src* src, int32_t c1, int32_t c2) { return P::CheckSeq(src, c1, c2); }
  static bool CheckComment(const Cfg& cfg, Src* src) { return P::CheckComment(cfg, src); }
  static void ParseWhitespace(const Cfg& cfg, Src* src) { P::ParseWhitespace(cfg, src); }
  static void ParseGlue(Handler* handler, const Cfg& cfg, Src* src) { P::ParseGlue(handler, cfg, src); }
  static void ParseEndOfLine(Handler* handler, const Cfg& cfg, Src* src) { P::ParseEndOfLine(handler, cfg, src); }
  static void ParseToken(Handler* handler, Src* src, vtr_CUtilStrBuf& buf) { P::ParseToken(handler, src, buf); }
  static void ParseStrLit(Handler* handler, const Cfg& cfg, Src* src, vtr_CUtilStrBuf& buf) {
    P::ParseStrLit(handler, cfg, src, buf);
  }
  static void ParseMacroDefContent(Handler* handler, const Cfg& cfg, Src* src, vtr_CUtilStrBuf& buf) {
    P::ParseMacroDefContent(handler, cfg, src, buf);
  }
  static void ParseMacroParamNameArray(Handler* handler, const Cfg& cfg, Src* src, vtr_CUtilStrBuf& buf,
                                       vtr_CUtilArray<vtr_CUtilStr>& names) {
    P::ParseMacroParamNameArray(handler, cfg, src, buf, names);
  }
  // The list comes back in values, while buf is a separate buffer that the caller also has to
  // provide.
  static void ParseMacroParamValArray(Handler* handler, const Cfg& cfg, Src* src, vtr_CUtilStrBuf& buf,
                                      vtr_CUtilArray<vtr_CUtilStr>& values) {
    P::ParseMacroParamValArray(handler, cfg, src, buf, values);
  }

  // Calling a report directly spares the test a text that provokes it. In a run with a null
  // handler the first error is thrown as a vtr_CUtilMsg, so a test that passes null here must be
  // ready to catch one.
  static void ErrorExpectingEndOfLine(Handler* h, const Pos& p) { P::ErrorExpectingEndOfLine(h, p); }
  static void ErrorExpectingToken(Handler* h, const Pos& p) { P::ErrorExpectingToken(h, p); }
  static void ErrorExpectingEndif(Handler* h, const Pos& p) { P::ErrorExpectingEndif(h, p); }
  static void ErrorExpectingEndifOrElse(Handler* h, const Pos& p) { P::ErrorExpectingEndifOrElse(h, p); }
  static void ErrorMissingClosingBrace(Handler* h, const Pos& p) { P::ErrorMissingClosingBrace(h, p); }
  static void ErrorExpectingCommaOrClosingBrace(Handler* h, const Pos& p) {
    P::ErrorExpectingCommaOrClosingBrace(h, p);
  }
  static void ErrorExpectingQuotes(Handler* h, const Pos& p) { P::ErrorExpectingQuotes(h, p); }
  static void ErrorUnknownDirective(Handler* h, const Pos& p, const vtr_CUtilStr& name) {
    P::ErrorUnknownDirective(h, p, name);
  }
  static void ErrorElseWithoutIf(Handler* h, const Pos& p) { P::ErrorElseWithoutIf(h, p); }
  static void ErrorEndifWithoutIf(Handler* h, const Pos& p) { P::ErrorEndifWithoutIf(h, p); }
  // location and name have the same type, so swapping them still compiles; the place comes first.
  // p is where the report itself stands.
  static void ErrorAlreadyDefined(Handler* h, const Pos& p, const vtr_CUtilStr& location, const vtr_CUtilStr& name) {
    P::ErrorAlreadyDefined(h, p, location, name);
  }
  // The macro's own count comes before the count of values given, and both are int32_t, so a swap
  // would go unnoticed by the compiler. For F(a) used without a list, the report carries F, 1, 0.
  static void ErrorWrongParamCnt(Handler* h, const Pos& p, const vtr_CUtilStr& name, int32_t paramCnt,
                                 int32_t valueCnt) {
    P::ErrorWrongParamCnt(h, p, name, paramCnt, valueCnt);
  }
  static void ErrorNestingTooDeep(Handler* h, const vtr_CUtilStr& location) { P::ErrorNestingTooDeep(h, location); }

  // The layers of acceleration that runs started from now on leave out
  // (vtr_LibStreamPreproLayer*), 0 for none.
  static void SetLayersOff(unsigned layers) { vtr_LibStreamPreproSetLayersOff(layers); }
  // The token class as the scanners test it.
  static bool IsTokenChar(int32_t c) { return vtr_LibStreamPreproScan::IsTokenChar(c); }
  // Whether an argument list's value takes the byte b as plain text, by
  // the scanners' class table (no change of depth, no end of the value).
  static bool IsValueText(int b) {
    // The range test must come first: it keeps a negative b from indexing in front of the table,
    // and bytes from 0x80 up are refused without a lookup. So 0xE9 gives false whatever its class.
    return b >= 0 && b < 0x80 && vtr_LibStreamPreproScan::ValueClasses.Of[b] == vtr_LibStreamPreproScan::ValueText;
  }
  // The bulk counts of the scanners: leading token characters, and leading
  // plain value text (ASCII other than parentheses, commas, 0 and line ends).
  static int CountTokenChars(const unsigned char* p, int n) { return vtr_LibStreamPreproScan::CountTokenChars(p, n); }
  // IsValueText answers the same question for a single byte, so the two can be checked against
  // each other. In "ab,c" the comma at index 2 ends the plain text.
  static int CountValueText(const unsigned char* p, int n) { return vtr_LibStreamPreproScan::CountValueText(p, n); }
  // Leading comment text: ASCII other than 0, the line ends and end.
  static int CountCommentText(const unsigned char* p, int n, int32_t end) {
    return vtr_LibStreamPreproScan::CountCommentText(p, n, end);
  }

  // The lookup of accelerated runs, through the table's hashed index.
  static vtr_CLibStreamPreproMacro* SearchMacroIndexed(const vtr_CLibStreamPreproState& state, const char* name,
                                                       int length, const vtr_CUtilStr** key) {
    // The index is obtained from the state on each call, so a test needs no setup beyond the
    // state. key is written through and gives the address of a string, not a copy.
    return vtr_CLibStreamPreproIndex::Of(state).Search(name, length, key);
  }
};

#endif
