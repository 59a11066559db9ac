// Macro and parameter expansion, and the lookups on expansion frames.
//
// A use of a macro binds its parameters to the use's values in a new frame
// nested in the frame current at the use, writes a blank, runs the body
// through the main loop in that frame, and writes a blank; every character
// of it stands at the position after the use's argument list. A parameter
// runs its value the same way, in a frame that binds nothing, nested in the
// frame outside the one that bound it: the value is read where the use
// that supplied it stood.
#include "lib/stream/lib_stream_prepro.h"

#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/lib_stream_prepro_body.h"
#include "lib/stream/lib_stream_prepro_frame.h"
#include "lib/stream/lib_stream_prepro_observer.h"
#include "lib/stream/lib_stream_prepro_run.h"

#include <cassert>
#include <cstring>

namespace {

// The observer told of a use: out of line, as runs without one never come
// here (the name is only made into a string for it).
[[gnu::cold, gnu::noinline]] void TellExpand(vtr_CLibStreamPreproObserver& observer, const vtr_CUtilTextStreamPos& pos,
                                             const char* name, int nameLength, const vtr_CLibStreamPreproMacro& macro,
                                             const vtr_CUtilStr* values, int valueCnt, bool active) {
  observer.HandleExpand(pos, vtr_CUtilStr(name, nameLength), macro, values, valueCnt, active);
}

}  // namespace

// ============================================================================
// Frames
// ============================================================================

const char* vtr_CLibStreamPreproExpand::SearchParamVal(vtr_CUtilCoStr name) const {
  const char* chars = name.GetChars();
  int lent = -1;
  const vtr_CUtilStr* value = vtr_CLibStreamPreproFrames::FindHere(*this, chars, int(std::strlen(chars)), lent);
  return value != nullptr ? value->GetChars() : nullptr;
}

bool vtr_CLibStreamPreproExpand::SearchParamRec(vtr_CLibStreamPreproExpand* frame, vtr_CUtilCoStr name,
                                                const char*& value, vtr_CLibStreamPreproExpand*& valueFrame) {
  const char* chars = name.GetChars();
  const vtr_CLibStreamPreproFrames::Hit hit = vtr_CLibStreamPreproFrames::Find(frame, chars, int(std::strlen(chars)));
  value = hit.Value != nullptr ? hit.Value->GetChars() : nullptr;
  valueFrame = hit.ValueFrame;
  return hit.Value != nullptr;
}

// ============================================================================
// Expansion
// ============================================================================

// Inlined into Macro, its one caller, one call less per use: macro
// 190.1 -> 188.1 M instructions a MiB, callgrind.
[[gnu::always_inline]] inline void vtr_CLibStreamPreproCore::Exec::Body(Run& run, vtr_CLibStreamPreproExpand& frame,
                                                                        bool active, const Pos& pos,
                                                                        vtr_CLibStreamPreproMacro* macro) {
  run.WriteSpace(pos);
  if (run.Accel != nullptr)
    vtr_CLibStreamPreproBody::Expand(run, frame, active, pos, *macro);  // its pieces, where it has been read
  else
    Text(run, &frame, active, pos, macro->Content);
  // An abandoned expansion ends where it was cut: its closing blank is not
  // written.
  if (run.IsCut()) return;
  run.WriteSpace(pos);
}

void vtr_CLibStreamPreproCore::Exec::Macro(Run& run, vtr_CLibStreamPreproExpand* expand, bool active, const Pos& pos,
                                       const char* name, int nameLength, vtr_CLibStreamPreproMacro* macro,
                                       const vtr_CUtilStr* values, int valueCnt) {
  if (macro == nullptr) return;
  if (run.RefusedAtBound([&] { ErrorNestingTooDeep(run.Handler, pos.FormatStd()); })) return;
  const vtr_CLibStreamPreproChainGuard chain(run);
  if (run.Observer != nullptr) TellExpand(*run.Observer, pos, name, nameLength, *macro, values, valueCnt, active);
  const int paramCnt = macro->ParamNames.GetCount();
  // Reported once per use, before anything of it is written; the
  // parameters are then bound as far as values exist, the rest to the
  // empty text.
  if (paramCnt != valueCnt) ErrorWrongParamCnt(run.Handler, pos, vtr_CUtilStr(name, nameLength), paramCnt, valueCnt);

  vtr_CLibStreamPreproExpand frame;
  frame.Parent = expand;
  if (run.Accel != nullptr) {
    // The names and values outlive the frame: lent, no map nodes.
    vtr_CLibStreamPreproFrames::Lend(frame, macro->ParamNames.GetItems(), paramCnt, values, valueCnt);
  } else {
    const vtr_CUtilStr empty;
    for (int i = 0; i < paramCnt; ++i) frame.ParamMap.Set(macro->ParamNames[i], i < valueCnt ? values[i] : empty);
  }
  // After the count's report, which stands where the use stands.
  const vtr_CLibStreamPreproChainStep step(run.Chain, pos, frame, *macro, name, nameLength);
  Body(run, frame, active, pos, macro);
}

namespace {

// Text, inlined into Param, which runs every value through it, one call
// less per value: macro 188.1 -> 186.2 M instructions a MiB, callgrind.
[[gnu::always_inline]] inline void TextInline(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand* frame,
                                              bool active, const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& text) {
  using Exec = vtr_CLibStreamPreproCore::Exec;
  int endCode = 0;
  vtr_CUtilTextStreamPos endPos;
  // What ends the run early ("else", "endif") is not reported here, and
  // the rest of the text is not read.
  if (run.Accel != nullptr) {
    if (vtr_CLibStreamPreproBody::ExpandValue(run, *frame, active, pos, text)) return;  // a value read with its body
    // The plain text it begins with, all of most values, goes out at once;
    // the loop reads the rest. Nothing takes a reference to a source the
    // loop reads, so an accelerated run keeps it on the stack.
    const int taken = run.Accel->TextRuns ? run.Accel->Runs.TakeTextPrefix(run, frame, active, pos, text) : 0;
    if (taken == text.GetLength()) return;
    vtr_CLibStreamPreproSrcStr src(text, pos);
    vtr_CLibStreamPreproTextRuns::SkipPrefix(src, text, taken);
    Exec::PerformText(run, frame, active, &src, endCode, endPos);
  } else {
    const vtr_CUtilRef<vtr_CLibStreamPreproSrcStr> src(new vtr_CLibStreamPreproSrcStr(text, pos));
    Exec::Perform(run, frame, active, src.Get(), endCode, endPos);
  }
}

}  // namespace

void vtr_CLibStreamPreproCore::Exec::Param(Run& run, vtr_CLibStreamPreproExpand* valueFrame, bool active,
                                       const Pos& pos, const vtr_CUtilStr& value) {
  if (run.RefusedAtBound([&] { ErrorNestingTooDeep(run.Handler, pos.FormatStd()); })) return;
  const vtr_CLibStreamPreproChainGuard chain(run);
  const vtr_CLibStreamPreproChainStep step(run.Chain, pos, valueFrame, value);
  vtr_CLibStreamPreproExpand frame;
  frame.Parent = valueFrame;
  run.WriteSpace(pos);
  TextInline(run, &frame, active, pos, value);
  if (run.IsCut()) return;
  run.WriteSpace(pos);
}

void vtr_CLibStreamPreproCore::Exec::Text(Run& run, vtr_CLibStreamPreproExpand* frame, bool active, const Pos& pos,
                                      const vtr_CUtilStr& text) {
  TextInline(run, frame, active, pos, text);
}

// ============================================================================
// The declared operations: each call from outside is a run of its own
// ============================================================================

void vtr_CLibStreamPreproCore::ExecMacro(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                     vtr_CUtilNotifGather* notifGather, vtr_CLibStreamPreproState* state,
                                     const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproExpand* expand,
                                     vtr_CLibStreamPreproDest* dest, bool active, const vtr_CUtilTextStreamPos& pos,
                                     const vtr_CUtilStr& name, vtr_CLibStreamPreproMacro* macro,
                                     const vtr_CUtilArray<vtr_CUtilStr>& paramVals) {
  vtr_CLibStreamPreproOuterRun run(handler, resMgr, notifGather, state, cfg, dest);
  Exec::Macro(run.Get(), expand, active, pos, name.GetCharsOrEmpty(), name.GetLength(), macro, paramVals.GetItems(),
              paramVals.GetCount());
}

// The name is part of the declared form; the value alone is expanded.
void vtr_CLibStreamPreproCore::ExecParam(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                     vtr_CUtilNotifGather* notifGather, vtr_CLibStreamPreproState* state,
                                     const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproExpand* expand,
                                     vtr_CLibStreamPreproDest* dest, bool active, const vtr_CUtilTextStreamPos& pos,
                                     const vtr_CUtilStr& /*name*/, const vtr_CUtilStr& value) {
  vtr_CLibStreamPreproOuterRun run(handler, resMgr, notifGather, state, cfg, dest);
  Exec::Param(run.Get(), expand, active, pos, value);
}
