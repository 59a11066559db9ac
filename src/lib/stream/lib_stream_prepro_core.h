// The preprocessor's internal operations: the main loop, the scanners and
// the operations of a run behind vtr_CLibStreamPrepro's declared ones
// (ExecSrc, ExecRes), and the diagnostics. Nothing here is exported; the
// tests reach it through their peer (tests/lib/stream/prepro_test_peer.h).
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_CORE_H
#define VTR_LIB_STREAM_PREPRO_CORE_H

#include "lib/stream/lib_stream_prepro.h"

#include <cstdint>

// Derived from the declared class, so that its operations and constants are
// named here as in the class itself.
struct vtr_CLibStreamPreproCore : vtr_CLibStreamPrepro {

  // The main loop and the scanners over one access class (a kind of source
  // and how to read it, lib_stream_prepro_access.h): Scan holds the
  // scanners (lib_stream_prepro_scan.h), Loop the main loop and its steps
  // (lib_stream_prepro_exec.cpp). Exec holds the operations of one run
  // behind the declared ones of vtr_CLibStreamPrepro (lib_stream_prepro_run.h).
  template <class Access>
  struct Scan;
  template <class Access>
  struct Loop;
  struct Exec;

  // --- directives -------------------------------------------------------------
  static void ExecPerform(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr, vtr_CUtilNotifGather* notifGather,
                          vtr_CLibStreamPreproState* state, const vtr_CLibStreamPreproCfg& cfg,
                          vtr_CLibStreamPreproExpand* expand, vtr_CLibStreamPreproDest* dest, bool active,
                          vtr_CLibStreamPreproSrc* src, int& endCode, vtr_CUtilTextStreamPos& endPos);
  static int DirectiveOfCoStr(vtr_CUtilCoStr name);

  // --- expansion --------------------------------------------------------------
  static void ExecMacro(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr, vtr_CUtilNotifGather* notifGather,
                        vtr_CLibStreamPreproState* state, const vtr_CLibStreamPreproCfg& cfg,
                        vtr_CLibStreamPreproExpand* expand, vtr_CLibStreamPreproDest* dest, bool active,
                        const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                        vtr_CLibStreamPreproMacro* macro, const vtr_CUtilArray<vtr_CUtilStr>& paramVals);
  static void ExecParam(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr, vtr_CUtilNotifGather* notifGather,
                        vtr_CLibStreamPreproState* state, const vtr_CLibStreamPreproCfg& cfg,
                        vtr_CLibStreamPreproExpand* expand, vtr_CLibStreamPreproDest* dest, bool active,
                        const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name, const vtr_CUtilStr& value);

  // --- output -----------------------------------------------------------------
  // Writes token from pos on, each code point at its own advancing position;
  // with active false only the line ends of the token are written.
  static void ExecToken(vtr_CLibStreamPreproDest* dest, bool active, const vtr_CUtilTextStreamPos& pos,
                        vtr_CUtilCoStr token);
  // Writes one blank attributed to pos (nothing when dest is null).
  static void ExecSpace(vtr_CLibStreamPreproDest* dest, const vtr_CUtilTextStreamPos& pos);

  // --- scanner ----------------------------------------------------------------
  static bool CheckSeq(vtr_CLibStreamPreproSrc* src, int32_t char1, int32_t char2);
  static bool CheckComment(const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproSrc* src);
  static void ParseWhitespace(const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproSrc* src);
  static void ParseGlue(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                        vtr_CLibStreamPreproSrc* src);
  static void ParseEndOfLine(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                             vtr_CLibStreamPreproSrc* src);
  static void ParseToken(vtr_CUtilMsgHandler* handler, vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf);
  static void ParseStrLit(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                          vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf);
  static void ParseMacroDefContent(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                   vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf);
  static void ParseMacroParamNameArray(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                       vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf,
                                       vtr_CUtilArray<vtr_CUtilStr>& names);
  static void ParseMacroParamValArray(vtr_CUtilMsgHandler* handler, const vtr_CLibStreamPreproCfg& cfg,
                                      vtr_CLibStreamPreproSrc* src, vtr_CUtilStrBuf& buf,
                                      vtr_CUtilArray<vtr_CUtilStr>& values);

  // --- diagnostics ------------------------------------------------------------
  // Each builds its message (the position formatted as the first value),
  // reports it at level 2 to handler, or throws it when handler is null.
  static void ErrorExpectingEndOfLine(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos);
  static void ErrorExpectingToken(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos);
  static void ErrorExpectingEndif(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos);
  static void ErrorExpectingEndifOrElse(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos);
  static void ErrorMissingClosingBrace(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos);
  static void ErrorExpectingCommaOrClosingBrace(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos);
  static void ErrorExpectingQuotes(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos);
  static void ErrorUnknownDirective(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos,
                                    const vtr_CUtilStr& name);
  static void ErrorElseWithoutIf(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos);
  static void ErrorEndifWithoutIf(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos);
  // Two messages: at pos naming location, then at location naming pos.
  static void ErrorAlreadyDefined(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos,
                                  const vtr_CUtilStr& location, const vtr_CUtilStr& name);
  static void ErrorWrongParamCnt(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos,
                                 const vtr_CUtilStr& name, int32_t paramCnt, int32_t valueCnt);
  // The nesting bound was met at location (a position's FormatStd, or the
  // location text a resource was requested from); the value is the bound.
  static void ErrorNestingTooDeep(vtr_CUtilMsgHandler* handler, const vtr_CUtilStr& location);

  // --- warnings ---------------------------------------------------------------
  // Where the text's meaning may not be what its author meant, though
  // nothing is wrong with it. Each builds its message as the diagnostics
  // do and reports it at level 1 to handler; without a handler it does
  // nothing (a warning is never thrown: a run without a handler goes as it
  // always went).
  // A block comment that the end of its text closes, at its opening.
  static void WarnUnclosedComment(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos);
  // A source whose input was not valid in its encoding (encodingName):
  // at the first character that was not, with how many were not.
  static void WarnInvalidInput(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos,
                               const char* encodingName, int32_t count);
};

#endif
