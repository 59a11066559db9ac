// The preprocessor's scanners as declared: each picks the instance of the
// templated scanner (lib_stream_prepro_scan.h) for the source's exact class,
// the same the main loop runs, so that both see one behaviour.
#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_core.h"

#include "lib/stream/lib_stream_prepro_scan.h"

// ============================================================================
// Scanner
// ============================================================================

bool vtr_CLibStreamPreproCore::CheckSeq(vtr_CLibStreamPreproSrc* src, int32_t char1, int32_t char2) {
  // The lambda's answer comes back through this captured variable. A sequence that matches only in
  // part consumes nothing: with '/' and '*' set, "/x" gives false and '/' stays current. A char2
  // of 0 means a sequence of one character.
  bool result = false;
  // Only the type of access is used, to pick the Scan instance; s is the source as that instance
  // takes it, so the scanner gets s and not src.
  vtr_LibStreamPreproWithAccess(src, IsAccelerated(), [&](auto access, auto* s) {
    result = Scan<decltype(access)>::CheckSeq(s, char1, char2);
  });
  return result;
}

// True means the source has moved: past the closing sequence of a block comment, or up to the line
// end of a line comment, which stays current.
bool vtr_CLibStreamPreproCore::CheckComment(const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproSrc* src) {
  bool result = false;
  vtr_LibStreamPreproWithAccess(src, IsAccelerated(), [&](auto access, auto* s) {
    // Declared without a handler: an unclosed comment is warned of by the
    // loop's own scanners only.
    result = Scan<decltype(access)>::CheckComment(nullptr, cfg, s);
  });
  return result;
}

// Line ends are blanks here, so this may cross lines.
void vtr_CLibStreamPreproCore::ParseWhitespace(const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproSrc* src) {
  vtr_LibStreamPreproWithAccess(src, IsAccelerated(), [&](auto access, auto* s) { Scan<decltype(access)>::ParseWhitespace(nullptr, cfg, s); });
}

// Unlike ParseWhitespace, this leaves the line only through a GlueChar with nothing but blanks
// before its line end.
void vtr_CLibStreamPreproCore::ParseGlue(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                     vtr_CLibStreamPreproSrc* src) {
  vtr_LibStreamPreproWithAccess(src, IsAccelerated(),
                                [&](auto access, auto* s) { Scan<decltype(access)>::ParseGlue(handler, cfg, s); });
}

void vtr_CLibStreamPreproCore::ParseEndOfLine(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                          vtr_CLibStreamPreproSrc* src) {
  vtr_LibStreamPreproWithAccess(
      src, IsAccelerated(), [&](auto access, auto* s) { Scan<decltype(access)>::ParseEndOfLine(handler, cfg, s); });
}

// An empty buf is the sign of failure, and the offending character stays current, so a caller that
// loops must stop on it or it would not advance.
void vtr_CLibStreamPreproCore::ParseToken(vtr_CUtilMsgHandler* handler, vtr_CLibStreamPreproSrc* src,
                                      vtr_CUtilStrBuf& buf) {
  vtr_LibStreamPreproWithAccess(src, IsAccelerated(),
                                [&](auto access, auto* s) { Scan<decltype(access)>::ParseToken(handler, s, buf); });
}

// An empty buf may be a missing opening quote or the literal "". The pieces "ab" "cd" give abcd.
void vtr_CLibStreamPreproCore::ParseStrLit(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                       vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf) {
  vtr_LibStreamPreproWithAccess(
      src, IsAccelerated(), [&](auto access, auto* s) { Scan<decltype(access)>::ParseStrLit(handler, cfg, s, buf); });
}

// The handler is part of the declared form; the body scan reports nothing.
void vtr_CLibStreamPreproCore::ParseMacroDefContent(vtr_CUtilMsgHandler*, const vtr_CLibStreamPreproCfg& cfg,
                                                vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf) {
  // With a GlueChar of '\', the lines "a \" and "b" give "a b": the mark is 2, so the blank before
  // the GlueChar stays.
  vtr_LibStreamPreproWithAccess(
      src, IsAccelerated(), [&](auto access, auto* s) { Scan<decltype(access)>::ParseMacroDefContent(cfg, s, buf); });
}

// Names are appended, and those read before an error stay.
void vtr_CLibStreamPreproCore::ParseMacroParamNameArray(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                                    vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf,
                                                    vtr_CUtilArray<vtr_CUtilStr>& names) {
  vtr_LibStreamPreproWithAccess(src, IsAccelerated(), [&](auto access, auto* s) {
    Scan<decltype(access)>::ParseMacroParamNameArray(handler, cfg, s, buf, names);
  });
}

// "()" appends one empty value, where the name list appends none; "(a,(b,c))" gives "a" and
// "(b,c)".
void vtr_CLibStreamPreproCore::ParseMacroParamValArray(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                                   vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf,
                                                   vtr_CUtilArray<vtr_CUtilStr>& values) {
  vtr_LibStreamPreproWithAccess(src, IsAccelerated(), [&](auto access, auto* s) {
    Scan<decltype(access)>::ParseMacroParamValArray(handler, cfg, s, buf, values);
  });
}
