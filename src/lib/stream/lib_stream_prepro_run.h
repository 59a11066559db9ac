// One run of the preprocessor: what every nested step of one client call
// shares, and the operations behind the declared ones.
//
// The declared operations (ExecSrc, ExecRes, ExecPerform, ExecMacro,
// ExecParam) are static and their arguments fixed, so the depth of nesting
// and the accelerators' state cannot travel in them. Each call of one of
// them from outside is therefore one run: it makes a vtr_CLibStreamPreproRun
// on its stack and hands it down to the operations of Exec below, which the
// main loop, the directives, expansion and inclusion call among themselves.
// A client that calls back into the preprocessor from its message handler
// or resource manager starts a new run with a count of its own.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_RUN_H
#define VTR_LIB_STREAM_PREPRO_RUN_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_chainstep.h"
#include "lib/stream/lib_stream_prepro_core.h"
#include "sys/sys_stack.h"
#include "util/util_charutil.h"

#include <cassert>

// Sanitizers make frames about three times as large: the room kept on the
// stack below the last level grows with them (vtr_CLibStreamPreproRun).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VTR_LIB_STREAM_PREPRO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VTR_LIB_STREAM_PREPRO_SANITIZED 1
#endif
#endif

class vtr_CLibStreamPreproAccel;

// Sees, while it is set, what a run writes (each write as the destination
// gets it, the blanks that set expansions apart told from the others),
// every check of the nesting bound (the depth and the place on the stack
// it is made at), every directive (its code and the depth of the loop
// that reads it) and, through the accelerators, every name it looks up:
// the guard cache's recording of an inclusion (lib_stream_prepro_guard.h).
class vtr_CLibStreamPreproRecorder {
 public:
  virtual void TakeChar(const vtr_CUtilTextStreamPos& pos, int32_t c) = 0;
  virtual void TakeSpace(const vtr_CUtilTextStreamPos& pos) = 0;
  // held: every character stands at pos (WriteHeld), else each a column
  // after the one before (WriteText).
  virtual void TakeText(const vtr_CUtilTextStreamPos& pos, const char* text, int count, int chars, bool held) = 0;
  virtual void TakeCheck(int depth, uintptr_t stack) noexcept = 0;
  // code as vtr_CLibStreamPreproCore::DirectiveOfCoStr gives it.
  virtual void TakeDirective(int depth, int code) noexcept = 0;
  virtual void TakeLookUp(const char* name, int length, vtr_CLibStreamPreproMacro* found) = 0;
  // A use counted towards reading the macro's body into pieces
  // (vtr_CLibStreamPreproBody::Expand): a replay counts it again, so that
  // the later uses take the path, and the frames, they take after reading.
  virtual void TakeUse(vtr_CLibStreamPreproMacro& macro) = 0;

  // While set, the recorder wants of the writes only line ends and the
  // blanks of WriteSpace: the run does not show it the others (a guard's
  // skipped branch, lib_stream_prepro_guard.h).
  bool LineEndsOnly = false;

 protected:
  ~vtr_CLibStreamPreproRecorder() = default;
};

class vtr_CLibStreamPreproRun {
 public:
  // The collaborators are the client's; none is owned. accel is the
  // accelerators' state of this run (null: every rule the plain way).
  vtr_CLibStreamPreproRun(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr, vtr_CUtilNotifGather* notifGather,
                          vtr_CLibStreamPreproState* state, const vtr_CLibStreamPreproCfg& cfg,
                          vtr_CLibStreamPreproDest* dest, vtr_CLibStreamPreproAccel* accel) noexcept
      : Handler(handler), ResMgr(resMgr), NotifGather(notifGather), State(state), Cfg(cfg), Dest(dest), Accel(accel),
        Observer(cfg.GetObserver()) {}
  vtr_CLibStreamPreproRun(const vtr_CLibStreamPreproRun&) = delete;
  vtr_CLibStreamPreproRun& operator=(const vtr_CLibStreamPreproRun&) = delete;

  vtr_CUtilMsgHandler* const Handler;
  vtr_CCompResMgr* const ResMgr;
  vtr_CUtilNotifGather* const NotifGather;
  vtr_CLibStreamPreproState* const State;
  const vtr_CLibStreamPreproCfg& Cfg;
  vtr_CLibStreamPreproDest* const Dest;
  vtr_CLibStreamPreproAccel* const Accel;
  // The configuration's observer (lib_stream_prepro_observer.h), or null:
  // each place that tells it asks this once, out of the way of the
  // characters and tokens.
  vtr_CLibStreamPreproObserver* const Observer;
  // The encoding resources are read in: the choice of the stream source
  // being read (Exec::Src sets it), so that an included file is read as
  // the file that includes it; vtr_CUtilUnicodeStream::ReadAuto before any.
  int32_t InputEncoding = 0;

  // --- output: every character of the run goes out here ----------------------
  // Writes c attributed to pos (nothing without a destination).
  void Write(const vtr_CUtilTextStreamPos& pos, int32_t c) {
    if (Dest == nullptr) return;
    Dest->WriteChar(pos, c);
    if (Recorder != nullptr && (!Recorder->LineEndsOnly || vtr_CUtilCharUtil::IsNewLine(c))) Recorder->TakeChar(pos, c);
  }
  // Writes a line feed attributed to pos, as Write(pos, 10) does, through
  // the destination's form for line ends one after another (a replay's).
  void WriteLineFeed(const vtr_CUtilTextStreamPos& pos) {
    if (Dest == nullptr) return;
    Dest->WriteLineFeed(pos);
    if (Recorder != nullptr) Recorder->TakeChar(pos, 10);
  }
  // Writes one of the two blanks that set an expansion apart, as Write of
  // 32 does: they are written in inactive text too, which a recording of
  // an inclusion tells apart (lib_stream_prepro_guard.h).
  void WriteSpace(const vtr_CUtilTextStreamPos& pos) {
    if (Dest == nullptr) return;
    Dest->WriteChar(pos, 32);
    if (Recorder != nullptr) Recorder->TakeSpace(pos);
  }
  // Writes count ASCII characters that are no line ends, as count calls of
  // Write would, the first at pos and each further one a column on.
  void WriteAscii(const vtr_CUtilTextStreamPos& pos, const char* chars, int count) {
    if (Dest == nullptr || count <= 0) return;
    Dest->WriteAsciiRun(pos, chars, count);
    if (Recorder != nullptr && !Recorder->LineEndsOnly) Recorder->TakeText(pos, chars, count, count, false);
  }
  // Writes count bytes of UTF-8 text holding chars code points, no line
  // ends among them, as one Write per character would, the first at pos
  // and each further one a column on: text read from a source that moves
  // over it.
  void WriteText(const vtr_CUtilTextStreamPos& pos, const char* text, int count, int chars) {
    if (Dest == nullptr || count <= 0) return;
    Dest->WriteTextRun(pos, text, count, chars);
    if (Recorder != nullptr && !Recorder->LineEndsOnly) Recorder->TakeText(pos, text, count, chars, false);
  }
  // The same with every character at pos: text that stands at one place,
  // as every character of a text source (a macro body, a value) stands at
  // the source's one position. The column map tells the two apart; the
  // line map cannot (all on one line, only the first can start a run).
  void WriteHeld(const vtr_CUtilTextStreamPos& pos, const char* text, int count, int chars) {
    if (Dest == nullptr || count <= 0) return;
    Dest->WriteHeldRun(pos, text, count, chars);
    if (Recorder != nullptr && !Recorder->LineEndsOnly) Recorder->TakeText(pos, text, count, chars, true);
  }
  // The recording of an inclusion that sees what is written, if any.
  vtr_CLibStreamPreproRecorder* Recorder = nullptr;

  // --- the chain behind a report -----------------------------------------------
  // The innermost open macro use, value or inclusion, null in the run's own
  // text (lib_stream_prepro_chainstep.h).
  const vtr_CLibStreamPreproChainStep* Chain = nullptr;
  // The client's handler when it learns chains (it may ask for the chain of
  // a resource request), else null.
  vtr_CLibStreamPreproMsgHandler* ChainClient = nullptr;

  // --- nesting -----------------------------------------------------------------
  // Runs of the main loop open in this run.
  int Depth = 0;
  // The depth of the loop in which the outermost expansion or inclusion now
  // open was met (its use or include line stands there); -1: none.
  int ChainBase = -1;
  // Set when the bound was met inside such a chain: every loop deeper than
  // this is abandoned (returns as if its source had ended) and enters
  // nothing more; -1: nothing is being abandoned. Without it a macro whose
  // body uses it twice would redo the whole chain below the bound for every
  // use on every level: 2^NestingDepthMax reports.
  int CutBase = -1;
  // Whether the current loop is being abandoned after the bound was met.
  bool IsCut() const noexcept { return CutBase >= 0 && Depth > CutBase; }

  // The room the stack keeps for one more level: an entry is refused when
  // less than StackRoom lies between the entry's frame and the stack's
  // usable low end. It must hold everything from an entry check that
  // passes to the deepest byte used before the next one (a level of
  // frames, a scan, a write, the bound's report when the next check
  // fails, and the unwinding of a thrown message): StackExcursion; and,
  // below that, room for the client's code that the run calls there (the
  // message handler, the resource manager, the streams, the memory hooks):
  // StackClientRoom.
  //
  // StackExcursion, measured as the least stack left untouched below the
  // floor (the stack painted before, read after) over the deep shapes of
  // lib_stream_prepro_bound_test.cpp (nested expansions, a body that uses
  // itself twice, nested conditionals, inclusions from memory and from
  // files, a chain of values that nest), reported and thrown, in both
  // modes, on threads of 64 and 256 KiB:
  //   x86-64 Linux, GCC 12: 6.0 KiB optimised (-O3), 5.9 KiB unoptimised
  //     (-O0), 9.1 KiB with ASan and UBSan (-O2); clang 14 with ASan and
  //     UBSan (-O2) 9.5 KiB;
  //   x86-64 Windows, MinGW-w64 GCC 12 (under Wine): 12.8 KiB, about
  //     10.5 KiB of it the unwinding of a thrown message, which goes
  //     through the system's exception dispatch;
  //   i686 Windows, MinGW-w64 GCC 12: 2.0 KiB.
  // A level itself takes 0.8 to 1.1 KiB optimised, 1.3 KiB unoptimised and
  // 2.5 to 2.9 KiB under the sanitizers; the rest is the bound's report
  // (the message, the handler, a throw) and first calls (the first throw of
  // a process sets up the unwinder; a first call through the dynamic
  // linker saves the vector registers on the stack). Each figure is
  // rounded up by at least a quarter; under a sanitizer the client's code
  // is larger too, so its room doubles.
#if defined(_WIN32)
  static constexpr uintptr_t StackExcursion = uintptr_t(16) << 10;
#elif defined(VTR_LIB_STREAM_PREPRO_SANITIZED)
  static constexpr uintptr_t StackExcursion = uintptr_t(12) << 10;
#else
  static constexpr uintptr_t StackExcursion = uintptr_t(8) << 10;
#endif
#if defined(VTR_LIB_STREAM_PREPRO_SANITIZED)
  static constexpr uintptr_t StackClientRoom = uintptr_t(32) << 10;
#else
  static constexpr uintptr_t StackClientRoom = uintptr_t(16) << 10;
#endif
  static constexpr uintptr_t StackRoom = StackExcursion + StackClientRoom;
  // Where the platform does not tell where a thread's stack ends, the run
  // takes it to end this far below the point where the client called it:
  // the stack a thread was asked to have before the run checked its stack
  // (in an optimised build the bound needs less than 300 KB of it).
  static constexpr uintptr_t StackAssumed = uintptr_t(512) << 10;

  // The address below which the thread's stack has no room for one more
  // level (StackRoom above its usable low end), taken once when the run
  // begins; each entry compares where it stands against it.
  const uintptr_t StackFloor = StackFloorOfThread();
  // Whether one more nested loop would pass the bound, or would not fit on
  // the stack: a small stack ends the run as the bound does.
  bool IsFull() const noexcept {
    const uintptr_t here = vtr_SysStackHere();
    if (Recorder != nullptr) Recorder->TakeCheck(Depth, here);
    return Depth >= vtr_CLibStreamPrepro::NestingDepthMax || here < StackFloor;
  }

  // Whether an expansion or an inclusion must not be entered: its chain is
  // being abandoned, or one more level would pass the bound (or not fit on
  // the stack, which counts as the bound). At the bound, report() raises
  // the diagnostic (it throws without a handler) and the loops of the chain
  // back to where it began are abandoned; with no chain open the refused
  // entry was itself the outermost, and there is nothing to cut.
  template <class Report>
  bool RefusedAtBound(Report report) {
    if (IsCut()) return true;
    if (!IsFull()) return false;
    report();
    if (ChainBase >= 0) CutBase = ChainBase;
    return true;
  }

 private:
  // The floor of the calling thread's stack: StackRoom above its usable low
  // end, or, where the platform does not tell, above StackAssumed below
  // this point.
  static uintptr_t StackFloorOfThread() noexcept {
    uintptr_t low = vtr_SysStackLow();
    if (low == 0) {
      const uintptr_t here = vtr_SysStackHere();
      low = here > StackAssumed ? here - StackAssumed : 0;
    }
    return low + StackRoom;
  }
};

// One loop of the main loop: one level deeper while it lives.
class vtr_CLibStreamPreproDepthGuard {
 public:
  explicit vtr_CLibStreamPreproDepthGuard(vtr_CLibStreamPreproRun& run) noexcept : Run(run) { ++Run.Depth; }
  ~vtr_CLibStreamPreproDepthGuard() {
    assert(Run.Depth > 0 && "a loop ended that never began");
    --Run.Depth;
    // The loop at CutBase is back at its own text: abandoning is over.
    if (Run.Depth <= Run.CutBase) Run.CutBase = -1;
  }
  vtr_CLibStreamPreproDepthGuard(const vtr_CLibStreamPreproDepthGuard&) = delete;
  vtr_CLibStreamPreproDepthGuard& operator=(const vtr_CLibStreamPreproDepthGuard&) = delete;

 private:
  vtr_CLibStreamPreproRun& Run;
};

// An expansion or inclusion: the outermost one open marks where the chain
// began, so that meeting the bound abandons exactly that chain. One met at
// depth 0 (a client's own ExecMacro or ExecRes) is the text itself and
// begins none.
class vtr_CLibStreamPreproChainGuard {
 public:
  explicit vtr_CLibStreamPreproChainGuard(vtr_CLibStreamPreproRun& run) noexcept
      : Run(run), Owner(run.ChainBase < 0 && run.Depth > 0) {
    if (Owner) Run.ChainBase = Run.Depth;
  }
  ~vtr_CLibStreamPreproChainGuard() {
    if (Owner) Run.ChainBase = -1;
  }
  vtr_CLibStreamPreproChainGuard(const vtr_CLibStreamPreproChainGuard&) = delete;
  vtr_CLibStreamPreproChainGuard& operator=(const vtr_CLibStreamPreproChainGuard&) = delete;

 private:
  vtr_CLibStreamPreproRun& Run;
  bool Owner;
};

// The operations of one run, in the order a text meets them. Each is the
// one place of its rule; the accelerators (lib_stream_prepro_accel.h) only
// take trivial cases off them.
struct vtr_CLibStreamPreproCore::Exec {
  using Run = vtr_CLibStreamPreproRun;
  using Pos = vtr_CUtilTextStreamPos;

  // ExecSrc: the whole source as top-level text, then a stray "else" or
  // "endif" reported.
  static void Src(Run& run, vtr_CLibStreamPreproSrc* src);
  // ExecPerform: the main loop over src, with the instance of the loop for
  // the source's class when the run is accelerated, else through its
  // virtual operations; at a line start from its first character when
  // lineStart says so (a source under DirectiveOnFirstLine).
  static void Perform(Run& run, vtr_CLibStreamPreproExpand* expand, bool active, vtr_CLibStreamPreproSrc* src,
                      int& endCode, Pos& endPos, bool lineStart = false);
  // The main loop over src, a source of exactly the library's text class
  // that an accelerated run made itself: the access for it without asking
  // the source's class.
  static void PerformText(Run& run, vtr_CLibStreamPreproExpand* expand, bool active, vtr_CLibStreamPreproSrcStr* src,
                          int& endCode, Pos& endPos);
  // ExecMacro: the use of macro at pos with valueCnt values. The name, the
  // nameLength bytes at name, only goes into a report of a wrong count.
  static void Macro(Run& run, vtr_CLibStreamPreproExpand* expand, bool active, const Pos& pos, const char* name,
                    int nameLength, vtr_CLibStreamPreproMacro* macro, const vtr_CUtilStr* values, int valueCnt);
  // The body of macro run in frame, between the use's two blanks.
  static void Body(Run& run, vtr_CLibStreamPreproExpand& frame, bool active, const Pos& pos,
                   vtr_CLibStreamPreproMacro* macro);
  // ExecParam: value expanded at pos in a frame nested in valueFrame.
  static void Param(Run& run, vtr_CLibStreamPreproExpand* valueFrame, bool active, const Pos& pos,
                    const vtr_CUtilStr& value);
  // The main loop over a text source of text at pos, in frame.
  static void Text(Run& run, vtr_CLibStreamPreproExpand* frame, bool active, const Pos& pos,
                   const vtr_CUtilStr& text);
  // ExecRes: the resource name, asked for at location.
  static void Res(Run& run, const vtr_CUtilStr& location, const vtr_CUtilStr& name);
};

// A run made for one call from outside, with the accelerators' state of
// its own when the preprocessor is accelerated (lib_stream_prepro_accel.cpp).
class vtr_CLibStreamPreproOuterRun {
 public:
  vtr_CLibStreamPreproOuterRun(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                               vtr_CUtilNotifGather* notifGather, vtr_CLibStreamPreproState* state,
                               const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproDest* dest);
  ~vtr_CLibStreamPreproOuterRun();
  vtr_CLibStreamPreproOuterRun(const vtr_CLibStreamPreproOuterRun&) = delete;
  vtr_CLibStreamPreproOuterRun& operator=(const vtr_CLibStreamPreproOuterRun&) = delete;

  vtr_CLibStreamPreproRun& Get() noexcept { return Run; }

 private:
  // What the run reports through when the client's handler learns chains.
  vtr_CLibStreamPreproChainReporter Chained;
  vtr_CLibStreamPreproAccel* Accel;  // owned; null when not accelerated
  vtr_CLibStreamPreproRun Run;
};

#endif
