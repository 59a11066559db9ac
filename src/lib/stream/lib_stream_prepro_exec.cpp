// The preprocessor's main loop and directives, macro and parameter
// expansion, resource inclusion, and the bound on how deep runs nest.
// Sources, output and diagnostics are in lib_stream_prepro.cpp; the
// scanners and the macro table in lib_stream_prepro_scan.cpp and
// lib_stream_prepro_state.cpp.
#include "lib/stream/lib_stream_prepro.h"

#include "lib/stream/lib_stream_prepro_access.h"
#include "lib/stream/lib_stream_prepro_plan.h"
#include "lib/stream/lib_stream_prepro_scan.h"
#include "util/util_charutil.h"
#include "util/util_strutil.h"

#include <cassert>
#include <cstring>
#include <type_traits>

using PlanRef = vtr_CUtilRef<vtr_CLibStreamPreproPlan>;

// ============================================================================
// Nesting bound
// ============================================================================

// How deep runs of the main loop are nested on this thread. The operations
// are static and their signatures fixed, so the depth cannot travel as a
// parameter; a thread-local record keeps two threads that preprocess at the
// same time apart. It is constant-initialised and trivially destructible,
// so nothing runs for it at load or unload (a plain POD, no constructor).
class vtr_CLibStreamPreproExpansionLog;
struct vtr_CLibStreamPreproSegments;

struct vtr_CLibStreamPreproNesting {
  // Runs of ExecPerform active on this thread.
  int Depth;
  // The depth of the run in which the outermost expansion or inclusion now
  // on the stack was met (its use or include line stands there); -1: none.
  int ChainBase;
  // Set when the bound was met inside such a chain: every run deeper than
  // this is abandoned (returns as if its source had ended) and enters
  // nothing more; -1: nothing is being abandoned. Without it a macro whose
  // body uses it twice would redo the whole chain below the bound for every
  // use on every level: 2^NestingDepthMax reports.
  int CutBase;
  // The character classes of text runs (TakeTextRun) for the syntax
  // characters in TextRunKey, kept here rather than in every run's frame,
  // where they would deepen each nested level by their size. Rebuilt when
  // a run meets other syntax characters (TextRunKeyValid false at first).
  bool TextRunKeyValid;
  int32_t TextRunKey[3];  // DirectiveChar, CommentLineBeg1, CommentBlockBeg1
  unsigned char TextRunClassOf[256];
  // The same for plain argument lists (TakePlainList), under the same key.
  unsigned char ListClassOf[256];
  // Set by UseExpansionPlans(false): bodies and values are read through the
  // main loop, the reference path.
  bool PlansOff;

  // --- expansion memos (see Recording below) ---
  // Counts the events that writing a memo again would leave out: reports
  // raised inside expansions, bodies and values read through the main loop
  // (which may define, include or report anything). A memo made while it
  // stood still, and written while it still stands there, stands for the
  // run it replaces.
  uint64_t Impure;
  // Since the innermost recording began: the deepest entry check
  // (RefusedAtBound), the name bits of the parameter lookups that found no
  // binding, and the lowest level of a frame in which one found its binding.
  int MaxDepth;
  uint64_t LookNowhere;
  int LookMinLevel;
  // Frames made by expansions that are alive, and recordings in progress.
  int LiveFrames;
  int Recording;
  // What expansions wrote while recordings were in progress, owned by the
  // outermost ExecSrc; null: nothing is recorded.
  vtr_CLibStreamPreproExpansionLog* Log;
  // The recording of a body with parameters in progress, if any (one at a
  // time; see vtr_CLibStreamPreproSegments).
  vtr_CLibStreamPreproSegments* Segments;
};

namespace {

constexpr int NoLevel = 0x7FFFFFFF;  // LookMinLevel when no lookup found a binding

thread_local vtr_CLibStreamPreproNesting Nesting = {0, -1, -1, false, {0, 0, 0}, {}, {}, false, 0, 0, 0, NoLevel,
                                                    0, 0, nullptr, nullptr};

// One run of ExecPerform: one level deeper while it lives.
class RunGuard {
 public:
  explicit RunGuard(vtr_CLibStreamPreproNesting& nesting) noexcept : State(nesting) { ++State.Depth; }
  ~RunGuard() {
    assert(State.Depth > 0 && "a run ended that never began");
    --State.Depth;
    // The run at CutBase is back at its own text: abandoning is over.
    if (State.Depth <= State.CutBase) State.CutBase = -1;
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  vtr_CLibStreamPreproNesting& State;  // this thread's
};

// An expansion or inclusion: the outermost one on the stack marks where the
// chain began, so that meeting the bound abandons exactly that chain. Only
// one met inside a run can begin a chain: a client's own ExecRes (depth 0)
// is the text itself, whose run must go on after the use or include line
// at which the chain began.
class ChainGuard {
 public:
  explicit ChainGuard(vtr_CLibStreamPreproNesting& nesting) noexcept
      : State(nesting), Owner(nesting.ChainBase < 0 && nesting.Depth > 0) {
    if (Owner) State.ChainBase = State.Depth;
  }
  ~ChainGuard() {
    if (Owner) {
      assert(State.ChainBase >= 0 && "the chain mark vanished");
      State.ChainBase = -1;
    }
  }
  ChainGuard(const ChainGuard&) = delete;
  ChainGuard& operator=(const ChainGuard&) = delete;

 private:
  vtr_CLibStreamPreproNesting& State;  // this thread's
  bool Owner;
};

// Whether the current run is being abandoned after the bound was met. The
// form with the record is for the main loop, which finds its thread's record
// once per run rather than once per test.
bool IsCut(const vtr_CLibStreamPreproNesting& nesting) noexcept {
  return nesting.CutBase >= 0 && nesting.Depth > nesting.CutBase;
}

// Whether a further nested run would pass the bound.
bool IsFull(const vtr_CLibStreamPreproNesting& nesting) noexcept {
  return nesting.Depth >= vtr_CLibStreamPrepro::NestingDepthMax;
}

// Whether an expansion, an inclusion or a client's nested run must not be
// entered: its chain is being abandoned, or one more level would pass the
// bound. At the bound, report() raises the diagnostic (it throws without a
// handler) and the runs of the chain back to where it began are abandoned;
// with no chain on the stack the refused entry was itself the outermost, and
// there is nothing to cut.
template <class Report>
bool RefusedAtBound(vtr_CLibStreamPreproNesting& nesting, Report report) {
  if (nesting.Depth > nesting.MaxDepth) nesting.MaxDepth = nesting.Depth;
  if (IsCut(nesting)) return true;
  if (!IsFull(nesting)) return false;
  ++nesting.Impure;
  report();
  if (nesting.ChainBase >= 0) nesting.CutBase = nesting.ChainBase;
  return true;
}

// The notification entry of one resource request. It adds nothing to the
// base; its own class tells the entries of this library apart in a
// debugger, and heap operators over the hooks come with vtr_CUtilPtrBase.
class ResNotifEntry final : public vtr_CUtilNotifEntry {
 public:
  ~ResNotifEntry() override = default;
};

// The out stream of OpenStream. It carries one reference for the caller as
// soon as it is set, so it is released on every way out, also when
// OpenStream itself throws after setting it.
struct StreamOut {
  vtr_CUtilStream* Ptr = nullptr;
  StreamOut() = default;
  StreamOut(const StreamOut&) = delete;
  StreamOut& operator=(const StreamOut&) = delete;
  ~StreamOut() { vtr_CUtilPtrBase::RefReleaseOf(Ptr); }
};

}  // namespace

// What expansions wrote while recordings were in progress (the nesting
// record's Log). Bounded: past CapBytes nothing more is taken, and the
// recordings in progress are void. Emptied whenever no frame is alive, when
// no memo can point into it any more.
class vtr_CLibStreamPreproExpansionLog {
 public:
  VTR_SYS_HEAP_OPERATORS
  static constexpr int CapBytes = 4 << 20;

  // chars may lie in the log itself: the buffer copies its own bytes soundly.
  void Append(const char* chars, int count) {
    if (Full) return;
    if (count > CapBytes - Bytes.GetLength()) {
      Full = true;
      return;
    }
    Bytes.AppendChars(chars, count);
  }
  void Empty() noexcept {
    Bytes.DeleteRest(0);
    Full = false;
  }
  int GetLength() const noexcept { return Bytes.GetLength(); }
  const char* GetChars() const noexcept { return Bytes.GetChars(); }
  bool IsFull() const noexcept { return Full; }

 private:
  vtr_CUtilStrBuf Bytes;
  bool Full = false;
};

// What a parameter value's expansion wrote, kept in the frame that binds it
// for as long as the frame lives: the bytes are in the log, from Begin to
// End. Sound to write again when the log has not been emptied (the frame
// lives), nothing impure has happened since (Impure), the text is as
// active as it was, and the bound is as far off (see Recording).
struct vtr_CLibStreamPreproValueMemo {
  int32_t Begin;
  int32_t End;
  uint64_t Impure;
  uint64_t Nowhere;
  int32_t MinLevel;
  int16_t DepthRel;
  bool Active;
  // 0: nothing kept; 1: being recorded; 2: kept.
  unsigned char Kept;
  // Whether the value is a plain text: 0 not known yet, 1 plain, 2 not.
  unsigned char Plain;
};

// A recording of a macro's body run for a use with a value for every
// parameter (see Recording below). The body's output depends on the values
// only through their expansions: the values never change how the body is
// read (argument lists come from the body's own text), and a value that is
// not empty always binds its name. So what the run wrote is kept as the
// characters written outside those expansions, with a mark where each
// value was expanded, and at a later use with other values the characters
// are written again and each marked value is expanded anew, at the depth
// at which it was expanded. The expansions of the use's values (segments)
// are the lookups that found a binding in the use's own frame; the
// recording is void when the run outside its segments found a binding in a
// frame further out, or wrote again a memo that did (and must not write
// again one that found a binding in the use's frame: its segments would be
// lost in its characters). One such recording is in progress at a time.
struct vtr_CLibStreamPreproSegments {
  const vtr_CLibStreamPreproExpand* Frame;  // the use's frame
  int Level;                                // its level
  bool InSegment = false;                   // a value of the use is being expanded
  bool Broken = false;                      // the recording is void
  struct Mark {
    int32_t Begin;     // where in the log its expansion began
    int32_t End;       // and ended
    int16_t Value;     // which value
    int16_t DepthRel;  // the depth it was expanded at, counted from Level
  };
  vtr_CUtilArray<Mark> Marks;

  vtr_CLibStreamPreproSegments(const vtr_CLibStreamPreproExpand* frame, int level) noexcept
      : Frame(frame), Level(level) {}
  // Voids the recording when a lookup outside the segments found its
  // binding at level, further out than the use's frame, or when a memo
  // written again outside them found its lowest at minLevel, which may
  // have been the use's frame.
  void NoteFound(int level) noexcept {
    if (!InSegment && level < Level) Broken = true;
  }
  void NoteReplayed(int minLevel) noexcept {
    if (MayHoldSegments(minLevel)) Broken = true;
  }
  // Whether a value memo whose lowest binding was found at minLevel must be
  // run again rather than written again, since it may hold segments.
  bool MayHoldSegments(int minLevel) const noexcept { return !InSegment && minLevel <= Level; }
};

// The frame operations that only the preprocessor uses.
struct vtr_CLibStreamPreproFrameAccess {
  // A parameter name's binding (Find): the value's bytes and the text they
  // are (so that it can be passed on shared, without copying its
  // characters; null for a slice of a text), the frame its value is
  // expanded in, the slots that keep the value's plan and memo (null when
  // there are none), and whether the value is known to be plain.
  struct Hit {
    const vtr_CUtilStr* Str;
    const char* Chars;
    int Length;
    vtr_CLibStreamPreproExpand* ValueFrame;
    PlanRef* Plan;
    vtr_CLibStreamPreproValueMemo* Memo;
    bool Plain;
    const vtr_CLibStreamPreproExpand* Binder;  // the frame that binds the name
    int Lent;                                  // the index of a lent value, else -1
  };

  // The binding of lent value i of frame (i < its value count), as Find
  // answers it.
  static Hit Bound(vtr_CLibStreamPreproExpand& frame, int i) noexcept {
    const vtr_CUtilStr* str = frame.LentValues != nullptr ? frame.LentValues + i : nullptr;
    return Hit{str,
               str != nullptr ? str->GetCharsOrEmpty() : frame.LentSlices[i].Chars,
               str != nullptr ? str->GetLength() : frame.LentSlices[i].Length,
               frame.Parent,
               frame.LentPlans != nullptr ? frame.LentPlans + i : nullptr,
               i < frame.LentMemoCnt ? frame.LentMemos + i : nullptr,
               frame.LentPlain,
               &frame,
               i};
  }

  // The binding of a parameter name, searched from frame outward; Chars is
  // null when there is none. The name is given with its length, which the
  // token buffer knows, so that no frame on the chain measures it again. An
  // empty binding counts as absent: the name is left to frames further out,
  // then to the macro table. The search ends where no frame further out can
  // bind the name (their name bits). nameHash is the name's
  // vtr_LibStreamPreproNameHash. With a nesting record, the lookup is noted
  // for the recordings in progress.
  static Hit Find(vtr_CLibStreamPreproExpand* frame, const char* name, int length, uint32_t nameHash,
                  vtr_CLibStreamPreproNesting* nesting) noexcept {
    const uint64_t bit = vtr_CLibStreamPreproExpand::NameBitOf(nameHash);
    for (vtr_CLibStreamPreproExpand* f = frame; f != nullptr && (f->ChainNames & bit) != 0; f = f->Parent) {
      vtr_CLibStreamPreproExpand::Binding found;
      if (f->FindHere(name, length, found)) {
        if (nesting != nullptr) {
          if (f->Level < nesting->LookMinLevel) nesting->LookMinLevel = f->Level;
          if (nesting->Segments != nullptr) nesting->Segments->NoteFound(f->Level);
        }
        if (found.Lent < 0) return Hit{found.Str, found.Chars, found.Length, f->Parent, nullptr, nullptr, false, f, -1};
        return Bound(*f, found.Lent);
      }
    }
    if (nesting != nullptr) nesting->LookNowhere |= bit;
    return Hit{nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, nullptr, -1};
  }
  static int ValueCountOf(const vtr_CLibStreamPreproExpand& frame) noexcept { return frame.LentValueCnt; }
  static int LevelOf(const vtr_CLibStreamPreproExpand& frame) noexcept { return frame.Level; }
  static uint64_t ChainNamesOf(const vtr_CLibStreamPreproExpand* frame) noexcept {
    return frame != nullptr ? frame->ChainNames : 0;
  }
  static void Lend(vtr_CLibStreamPreproExpand& frame, const vtr_CUtilStr* names, int nameCnt,
                   const vtr_CUtilStr* values, const vtr_CLibStreamPreproSlice* slices, int valueCnt,
                   bool valuesPlain, PlanRef* plans, vtr_CLibStreamPreproValueMemo* memos, int memoCnt,
                   int level) noexcept {
    frame.Lend(names, nameCnt, values, slices, valueCnt, valuesPlain, plans, memos, memoCnt, level);
  }
};

namespace {

using Frames = vtr_CLibStreamPreproFrameAccess;
using ParamHit = Frames::Hit;

// Writes count ASCII characters (no line ends) at pos to out, and to the log
// while recordings are in progress; nothing when out is null. The log comes
// second, so chars may lie in the log itself (a memo written again), which
// may move as it grows.
inline void Emit(vtr_CLibStreamPreproDest* out, vtr_CLibStreamPreproNesting& nesting,
                 const vtr_CUtilTextStreamPos& pos, const char* chars, int count) {
  if (out == nullptr || count <= 0) return;
  out->WriteAsciiRun(pos, chars, count);
  if (nesting.Recording > 0) nesting.Log->Append(chars, count);
}

// Expansion memos. A run of a plain text inside an expansion (a macro's
// body, a parameter's value) that wrote only through Emit, raised no report
// and read nothing through the main loop did nothing but write characters:
// the lookups it made are its only inputs besides the text, and the table
// it looked in cannot have changed during it. So it can be replaced by
// writing the same characters again, as long as each of its inputs is
// still what it was:
// - the macro table: unchanged since (a value memo: Impure still stands,
//   and only impure events change the table while a frame lives; a body
//   memo: the table's stamp);
// - the parameter bindings it found: a value's expansion is always
//   searched from the same frame, whose bindings never change while it
//   lives; a body is searched from wherever its use stands, so a body memo
//   is kept only when every lookup that left the body's own frames found
//   nothing, and written again only where none of those names can be bound
//   (the frame's name bits); the bindings of the use's own values are
//   expanded anew at every use (vtr_CLibStreamPreproSegments);
// - whether the text is active, and how far the bound is: the memo keeps
//   the deepest entry check, which must stay below the bound.
// Writing a memo again notes its lookups and depth for the recordings in
// progress, as the run itself would have. Memos need a destination (what
// goes to none is not recorded).
//
// A recording, from its start to its end: it saves the notes of the
// recordings around it and starts its own, and gives them back merged.
class Recording {
 public:
  // A recording that is not on records nothing and is never clean.
  explicit Recording(vtr_CLibStreamPreproNesting& nesting, bool on = true) noexcept
      : State(nesting),
        On(on),
        SavedNowhere(nesting.LookNowhere),
        SavedMinLevel(nesting.LookMinLevel),
        SavedMaxDepth(nesting.MaxDepth),
        StartImpure(nesting.Impure),
        StartDepth(nesting.Depth),
        Begin(on ? nesting.Log->GetLength() : 0) {
    if (!On) return;
    State.LookNowhere = 0;
    State.LookMinLevel = NoLevel;
    State.MaxDepth = State.Depth;
    ++State.Recording;
  }
  ~Recording() {
    if (!On) return;
    State.LookNowhere |= SavedNowhere;
    if (SavedMinLevel < State.LookMinLevel) State.LookMinLevel = SavedMinLevel;
    if (SavedMaxDepth > State.MaxDepth) State.MaxDepth = SavedMaxDepth;
    --State.Recording;
  }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Whether the run recorded so far may be written again (its own notes
  // follow).
  bool IsClean() const noexcept { return On && State.Impure == StartImpure && !State.Log->IsFull(); }
  uint64_t GetNowhere() const noexcept { return State.LookNowhere; }
  int GetMinLevel() const noexcept { return State.LookMinLevel; }
  int GetDepthRel() const noexcept { return State.MaxDepth - StartDepth; }
  int GetBegin() const noexcept { return Begin; }
  int GetEnd() const noexcept { return State.Log->GetLength(); }

 private:
  vtr_CLibStreamPreproNesting& State;
  bool On;
  uint64_t SavedNowhere;
  int SavedMinLevel;
  int SavedMaxDepth;
  uint64_t StartImpure;
  int StartDepth;
  int Begin;
};

// Whether a memo whose deepest entry check lay depthRel below its run's
// start can be written again at the current depth: every check it stands
// for would still pass the bound.
bool BoundFarEnough(const vtr_CLibStreamPreproNesting& nesting, int depthRel) noexcept {
  return nesting.Depth + depthRel < vtr_CLibStreamPrepro::NestingDepthMax;
}

// Notes a memo written again for the recordings in progress.
void NoteReplay(vtr_CLibStreamPreproNesting& nesting, uint64_t nowhere, int minLevel, int depthRel) noexcept {
  if (nesting.Segments != nullptr) nesting.Segments->NoteReplayed(minLevel);
  nesting.LookNowhere |= nowhere;
  if (minLevel < nesting.LookMinLevel) nesting.LookMinLevel = minLevel;
  if (nesting.Depth + depthRel > nesting.MaxDepth) nesting.MaxDepth = nesting.Depth + depthRel;
}

// A frame made by an expansion, alive: when the last one goes, no memo
// points into the log, which is emptied.
class LiveFrame {
 public:
  explicit LiveFrame(vtr_CLibStreamPreproNesting& nesting) noexcept : State(nesting) { ++State.LiveFrames; }
  ~LiveFrame() {
    if (--State.LiveFrames == 0 && State.Log != nullptr) State.Log->Empty();
  }
  LiveFrame(const LiveFrame&) = delete;
  LiveFrame& operator=(const LiveFrame&) = delete;

 private:
  vtr_CLibStreamPreproNesting& State;
};

// The log of the outermost ExecSrc on this thread, for its whole run.
class LogOwner {
 public:
  explicit LogOwner(vtr_CLibStreamPreproNesting& nesting) : State(nesting), Owned(nullptr) {
    if (State.Log == nullptr && !State.PlansOff) State.Log = Owned = new vtr_CLibStreamPreproExpansionLog;
  }
  ~LogOwner() {
    if (Owned == nullptr) return;
    State.Log = nullptr;
    delete Owned;
  }
  LogOwner(const LogOwner&) = delete;
  LogOwner& operator=(const LogOwner&) = delete;

 private:
  vtr_CLibStreamPreproNesting& State;
  vtr_CLibStreamPreproExpansionLog* Owned;
};

// The recording of a body with parameters in progress, for its life.
class SegmentsInProgress {
 public:
  // Nothing when segments is null.
  SegmentsInProgress(vtr_CLibStreamPreproNesting& nesting, vtr_CLibStreamPreproSegments* segments) noexcept
      : State(nesting), Owner(segments != nullptr) {
    if (!Owner) return;
    assert(State.Segments == nullptr && "one recording of segments at a time");
    State.Segments = segments;
  }
  ~SegmentsInProgress() {
    if (Owner) State.Segments = nullptr;
  }
  SegmentsInProgress(const SegmentsInProgress&) = delete;
  SegmentsInProgress& operator=(const SegmentsInProgress&) = delete;

 private:
  vtr_CLibStreamPreproNesting& State;
  bool Owner;
};

// One segment of the recording in progress, from the expansion's start:
// Close marks its end once the expansion is over.
class SegmentMark {
 public:
  SegmentMark(vtr_CLibStreamPreproNesting& nesting, int value) noexcept
      : State(nesting),
        Mark{nesting.Log->GetLength(), 0, int16_t(value), int16_t(nesting.Depth - nesting.Segments->Level)} {
    State.Segments->InSegment = true;
  }
  ~SegmentMark() { State.Segments->InSegment = false; }
  SegmentMark(const SegmentMark&) = delete;
  SegmentMark& operator=(const SegmentMark&) = delete;

  void Close() {
    Mark.End = State.Log->GetLength();
    State.Segments->Marks.Append(Mark);
  }

 private:
  vtr_CLibStreamPreproNesting& State;
  vtr_CLibStreamPreproSegments::Mark Mark;
};

// The run depth set to depth for a segment written again, as deep as the
// run that expanded it; the depth before comes back at the end.
class DepthAt {
 public:
  DepthAt(vtr_CLibStreamPreproNesting& nesting, int depth) noexcept : State(nesting), Saved(nesting.Depth) {
    State.Depth = depth;
  }
  ~DepthAt() { State.Depth = Saved; }
  DepthAt(const DepthAt&) = delete;
  DepthAt& operator=(const DepthAt&) = delete;

 private:
  vtr_CLibStreamPreproNesting& State;
  int Saved;
};

}  // namespace

void vtr_CLibStreamPrepro::UseExpansionPlans(bool use) noexcept { Nesting.PlansOff = !use; }

void vtr_CLibStreamPrepro::ErrorNestingTooDeep(vtr_CUtilMsgHandler* handler, const vtr_CUtilStr& location) {
  vtr_CUtilMsg msg;
  msg.SetCode("lib/stream/lib_stream_prepro.error_nesting_too_deep");
  msg.SetText("Nesting deeper than [1] levels. ");
  msg.AddInfo(location);
  msg.AddInfo(vtr_CUtilStrUtil::StrOfIntps(NestingDepthMax, 0, 0));
  if (handler == nullptr) throw msg;
  handler->Report(2, msg);
}

// ============================================================================
// Directives
// ============================================================================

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

}  // namespace

int vtr_CLibStreamPrepro::DirectiveOfCoStr(vtr_CUtilCoStr name) {
  const char* chars = name.GetChars();  // never null: a null name is ""
  for (int i = 0; i < int(sizeof DirectiveNames / sizeof DirectiveNames[0]); ++i) {
    if (std::strcmp(chars, DirectiveNames[i]) == 0) return i + DirEmpty;
  }
  return DirUnknown;
}

void vtr_CLibStreamPrepro::ExecSrc(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                   vtr_CUtilNotifGather* notifGather, vtr_CLibStreamPreproState* state,
                                   const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproDest* dest,
                                   vtr_CLibStreamPreproSrc* src) {
  // Only a client that calls back into the preprocessor from inside a run
  // (from its handler or resource manager) can arrive here at the bound.
  if (src != nullptr &&
      RefusedAtBound(Nesting, [&] { ErrorNestingTooDeep(handler, src->GetCurPos().FormatStd()); }))
    return;
  const LogOwner log(Nesting);
  int endCode = 0;
  vtr_CUtilTextStreamPos endPos;
  ExecPerform(handler, resMgr, notifGather, state, cfg, nullptr, dest, true, src, endCode, endPos);
  if (endCode == DirElse)
    ErrorElseWithoutIf(handler, endPos);
  else if (endCode == DirEndif)
    ErrorEndifWithoutIf(handler, endPos);
}

void vtr_CLibStreamPrepro::ExecPerform(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                       vtr_CUtilNotifGather* notifGather, vtr_CLibStreamPreproState* state,
                                       const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproExpand* expand,
                                       vtr_CLibStreamPreproDest* dest, bool active, vtr_CLibStreamPreproSrc* src,
                                       int& endCode, vtr_CUtilTextStreamPos& endPos) {
  endCode = 0;
  if (src == nullptr) return;
  vtr_LibStreamPreproWithAccess(src, [&](auto access, auto* s) {
    Impl<decltype(access)>::Perform(handler, resMgr, notifGather, state, cfg, expand, dest, active, s, endCode,
                                    endPos, Nesting);
  });
}

namespace {

// The blank class (vtr_CUtilCharUtil::IsPosCtrlSpace) for a character known
// not to be 0.
inline bool IsBlankByte(int32_t c) { return c <= 32 || c == 127; }

// Whether an ASCII character is plain text for the main loop's character
// step, a run predicate (lib_stream_prepro_access.h): no token character,
// no line end and not 0, not the first character of a comment opening, and
// not the directive character while the line-start state holds. It tracks
// that state over the characters it accepts, in order, in lineStart (the
// caller's), so it can be asked only once per character.
struct PlainByte {
  const vtr_CLibStreamPreproCfg& Cfg;
  int32_t DirectiveChar;
  bool& LineStart;
  bool operator()(int32_t b) const {
    if (static_cast<uint32_t>(b) >= 0x80u || vtr_LibStreamPreproScan::TokenChars.Is[b]) return false;
    if (b == 0 || b == 10 || b == 13 || b == Cfg.CommentLineBeg1 || b == Cfg.CommentBlockBeg1) return false;
    if (LineStart) {
      if (b == DirectiveChar) return false;
      if (!IsBlankByte(b)) LineStart = false;
    }
    return true;
  }
};

// The longest token at the start of a text run that TakeTextRun copies to
// look it up; a longer one ends the run (the token step takes it).
constexpr int TextRunTokenCopyMax = 64;

// What each byte is to TakeTextRun under one configuration, so that a run
// costs one load per character: the tests of PlainByte and of the token
// class folded into a table, kept in the thread's nesting record and built
// again only when the syntax characters change. Bytes of 0x80 and above
// stop a run: they begin characters the loop's steps decode.
enum : unsigned char { TextRunStop, TextRunToken, TextRunBlank, TextRunText, TextRunDirective };

// What each byte is to TakePlainList: what ends a plain text
// (vtr_CLibStreamPreproPlan::IsPlainText: not ASCII, 0, a line end, a
// comment opener's first character, even a token character), a blank, the
// characters that structure a list, or other text.
enum : unsigned char { ListStop, ListOpen, ListClose, ListComma, ListBlank, ListText };

unsigned char ListClassOf(int b, int32_t opener1, int32_t opener2) {
  if (b == 0 || b == 10 || b == 13 || b >= 128 || b == opener1 || b == opener2) return ListStop;
  if (IsBlankByte(b)) return ListBlank;
  return b == '(' ? ListOpen : b == ')' ? ListClose : b == ',' ? ListComma : ListText;
}

void BuildTextRunClasses(vtr_CLibStreamPreproNesting& nesting, const vtr_CLibStreamPreproCfg& cfg) {
  const int32_t key[3] = {cfg.DirectiveChar, cfg.CommentLineBeg1, cfg.CommentBlockBeg1};
  for (int b = 0; b < 256; ++b) {
    unsigned char c = IsBlankByte(b) ? TextRunBlank : TextRunText;
    if (b < 128 && vtr_LibStreamPreproScan::TokenChars.Is[b]) c = TextRunToken;
    if (b == key[0] && c != TextRunToken) c = TextRunDirective;
    // A token character never opens a comment or a directive: the loop
    // tests for a token first. It must stay one here, or a token would be
    // cut in two.
    if (b == 0 || b == 10 || b == 13 || b >= 128 || ((b == key[1] || b == key[2]) && c != TextRunToken))
      c = TextRunStop;
    nesting.TextRunClassOf[b] = c;
    nesting.ListClassOf[b] = ListClassOf(b, key[1], key[2]);
  }
  for (int i = 0; i < 3; ++i) nesting.TextRunKey[i] = key[i];
  nesting.TextRunKeyValid = true;
}

inline const unsigned char* TextRunClassesFor(vtr_CLibStreamPreproNesting& nesting,
                                              const vtr_CLibStreamPreproCfg& cfg) {
  if (!nesting.TextRunKeyValid || nesting.TextRunKey[0] != cfg.DirectiveChar ||
      nesting.TextRunKey[1] != cfg.CommentLineBeg1 || nesting.TextRunKey[2] != cfg.CommentBlockBeg1)
    BuildTextRunClasses(nesting, cfg);
  return nesting.TextRunClassOf;
}

// The macro that the token at the current character names, as TakeTextRun
// found it where it stopped before the token: the loop's token step then
// takes the token without reading or looking it up again. Macro is null
// when the run stopped for any other reason.
struct KnownToken {
  int Length;
  vtr_CLibStreamPreproMacro* Macro;
  const vtr_CUtilStr* Key;  // the table's own copy of the name
};

// Text that the main loop would pass on unchanged, taken in one piece: a
// run of plain characters (PlainByte) and of tokens that name no macro,
// from the current character on, as far as the source's bytes show it.
// Only for the outermost level of a source, where no parameter is in scope
// (the caller makes sure). Each such token would go through the token step
// and out as it stands, leaving the line-start state alone; each plain
// character through the character step. A token that names a macro, or
// that may go on past the bytes shown, ends the run before it; so does
// anything else, for the loop's own steps. Writes the run to dest when dest
// is not null (the caller passes null in inactive text) and answers whether
// it took anything; sets known when it stopped before a token that names a
// macro.
template <class A>
bool TakeTextRun(typename A::Src* src, const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproNesting& nesting,
                 const vtr_CLibStreamPreproState* state, vtr_CLibStreamPreproDest* dest, bool& lineStart,
                 KnownToken& known) {
  known.Macro = nullptr;
  const int32_t cur = A::Cur(src);
  const int32_t next = A::NextChar(src);
  if (static_cast<uint32_t>(cur) >= 0x80u || static_cast<uint32_t>(next) >= 0x80u) return false;
  const unsigned char* run;
  const int total = 2 + A::PeekBytes(src, run);
  const unsigned char* const of = TextRunClassesFor(nesting, cfg);
  bool runLineStart = lineStart;
  // A token is taken when it ends before the bytes shown do (else it may go
  // on past them) and names no macro.
  auto isPlainToken = [&](const char* chars, int length) {
    if (state == nullptr) return true;
    vtr_CLibStreamPreproMacro* const macro =
        state->SearchMacro(chars, length, vtr_LibStreamPreproNameHash(chars, length), &known.Key);
    if (macro == nullptr) return true;
    known.Length = length;  // the run stops right before it
    known.Macro = macro;
    return false;
  };
  // The current and the next character first, one at a time: a token that
  // begins there is copied to be looked up, since those two need not stand
  // before the bytes shown.
  auto at = [&](int i) -> unsigned char { return i >= 2 ? run[i - 2] : static_cast<unsigned char>(i == 0 ? cur : next); };
  int taken = 0;
  while (taken < 2) {
    const unsigned char b = at(taken);
    switch (of[b]) {
      case TextRunToken: {
        // Its characters among the two, then those in the bytes shown.
        char copy[TextRunTokenCopyMax];
        int length = 0;
        int end = taken;
        for (; end < 2 && of[at(end)] == TextRunToken; ++end) copy[length++] = char(at(end));
        if (end == 2) {
          const unsigned char* t = run;
          const unsigned char* const e = run + (total - 2);
          while (t != e && of[*t] == TextRunToken) ++t;
          const int more = int(t - run);
          if (t == e || length + more > TextRunTokenCopyMax) goto done;
          std::memcpy(copy + length, run, std::size_t(more));
          length += more;
          end += more;
        }
        if (!isPlainToken(copy, length)) goto done;
        taken = end;
        break;
      }
      case TextRunBlank:
        ++taken;
        break;
      case TextRunDirective:
        if (runLineStart) goto done;  // the directive step's
        ++taken;
        break;
      case TextRunText:
        runLineStart = false;
        ++taken;
        break;
      default:
        goto done;
    }
  }
  {
    // Then straight over the bytes shown.
    const unsigned char* p = run + (taken - 2);
    const unsigned char* const e = run + (total - 2);
    while (p != e) {
      switch (of[*p]) {
        case TextRunToken: {
          const unsigned char* t = p + 1;
          while (t != e && of[*t] == TextRunToken) ++t;
          if (t == e || !isPlainToken(reinterpret_cast<const char*>(p), int(t - p))) goto stop;
          p = t;
          break;
        }
        case TextRunBlank:
          ++p;
          break;
        case TextRunDirective:
          if (runLineStart) goto stop;
          ++p;
          break;
        case TextRunText:
          runLineStart = false;
          ++p;
          break;
        default:
          goto stop;
      }
    }
  stop:
    taken = int(p - run) + 2;
  }
done:
  if (taken == 0) return false;
  if (taken == 1) {
    // One character, say the blank before a macro use: taken here, so that
    // the loop does not look at it once more before the use.
    if (dest != nullptr) dest->WriteChar(A::Pos(src), cur);
    A::Next(src);
    lineStart = runLineStart;
    return true;
  }
  if (dest != nullptr) A::WriteRun(src, dest, run, taken - 2);
  A::SkipRun(src, taken - 2);
  lineStart = runLineStart;
  return true;
}

// The values of one use as slices of its text: a few inline, more from the
// hooks.
class SliceList {
 public:
  SliceList() noexcept = default;
  SliceList(const SliceList&) = delete;
  SliceList& operator=(const SliceList&) = delete;

  void Append(const char* chars, int length) {
    const vtr_CLibStreamPreproSlice slice{chars, length};
    if (Heap.IsEmpty() && Count < InlineCount) {
      Inline[Count++] = slice;
      return;
    }
    if (Heap.IsEmpty()) {
      Heap.Reserve(2 * InlineCount);
      for (int i = 0; i < Count; ++i) Heap.Append(Inline[i]);
    }
    Heap.Append(slice);
    ++Count;
  }
  const vtr_CLibStreamPreproSlice* GetItems() const noexcept { return Heap.IsEmpty() ? Inline : Heap.GetItems(); }
  int GetCount() const noexcept { return Count; }

 private:
  static constexpr int InlineCount = 4;
  vtr_CLibStreamPreproSlice Inline[InlineCount];
  int Count = 0;
  vtr_CUtilArray<vtr_CLibStreamPreproSlice> Heap;
};

// The argument list of a use in a source's text, from the current
// character on, taken in one piece when the bytes shown hold all of it and
// all of it is plain (vtr_CLibStreamPreproPlan::IsPlainText): blanks, then
// the list. ParseMacroParamValArray would then take exactly the values that
// vtr_LibStreamPreproParseList finds in those bytes (no comment can open,
// no line end moves a position), so the list is copied to buf, its values
// appended to slices as pieces of buf, and the source advanced past it.
// Answers false, having taken nothing, when there is no list, or it is not
// wholly shown, not plain or has more values than kept here; the scanner
// then reads it. The values are bounded in the same pass that finds the
// list's end: a second pass over the copy by vtr_LibStreamPreproParseList
// cost about a tenth of a macro-heavy text's run.
template <class A>
bool TakePlainList(typename A::Src* src, const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproNesting& nesting,
                   vtr_CUtilStrBuf& buf, SliceList& slices) {
  const int32_t cur = A::Cur(src);
  const int32_t next = A::NextChar(src);
  if (static_cast<uint32_t>(cur) >= 0x80u || static_cast<uint32_t>(next) >= 0x80u) return false;
  TextRunClassesFor(nesting, cfg);
  const unsigned char* const of = nesting.ListClassOf;
  constexpr int ValuesMax = 16;
  int bounds[2 * ValuesMax];  // begin and end of each value, counted from cur
  int valueCnt = 0;
  // Before the opening parenthesis, blanks after it, then the values.
  enum { Before, Opened, InValues } phase = Before;
  int depth = 0;
  int valueBeg = 0;
  // 1: the list ended at byte i; -1: not a plain list; 0: go on.
  auto step = [&](int i, unsigned char b) -> int {
    switch (of[b]) {
      case ListBlank:
        if (phase == Opened) valueBeg = i + 1;
        return 0;
      case ListOpen:
        if (phase == Before) {
          phase = Opened;
          valueBeg = i + 1;
        } else {
          phase = InValues;
          ++depth;
        }
        return 0;
      case ListClose:
      case ListComma:
        if (phase == Before) return -1;
        phase = InValues;
        if (depth > 0) {
          if (of[b] == ListClose) --depth;
          return 0;
        }
        if (valueCnt == ValuesMax) return -1;
        bounds[2 * valueCnt] = valueBeg;
        bounds[2 * valueCnt + 1] = i;
        ++valueCnt;
        valueBeg = i + 1;
        return of[b] == ListClose ? 1 : 0;
      case ListText:
        if (phase == Before) return -1;
        phase = InValues;
        return 0;
      default:
        return -1;
    }
  };
  int end = -1;  // the count of characters the list takes
  for (int i = 0; i < 2 && end < 0; ++i) {
    const int r = step(i, static_cast<unsigned char>(i == 0 ? cur : next));
    if (r < 0) return false;
    if (r > 0) end = i + 1;
  }
  const unsigned char* run = nullptr;
  if (end < 0) {
    const int shown = A::PeekBytes(src, run);
    const unsigned char* p = run;
    const unsigned char* const e = run + shown;
    for (;;) {
      // Inside a value, blanks and other text only go on: passed at once.
      if (phase == InValues)
        while (p != e && of[*p] >= ListBlank) ++p;
      if (p == e) return false;  // not wholly shown
      const int r = step(int(p - run) + 2, *p);
      if (r < 0) return false;
      ++p;
      if (r > 0) break;
    }
    end = int(p - run) + 2;
  }
  buf.Clear();
  buf.AppendChar(char(cur));
  buf.AppendChar(char(next));
  if (end > 2) buf.AppendChars(reinterpret_cast<const char*>(run), end - 2);
  const char* const chars = buf.GetChars();
  for (int v = 0; v < valueCnt; ++v) slices.Append(chars + bounds[2 * v], bounds[2 * v + 1] - bounds[2 * v]);
  // The list takes at least "()"; when it is exactly the current and the
  // next character, nothing of the run is skipped.
  A::SkipRun(src, end - 2);
  return true;
}

// A position kept across Next: a copy, except from a text source, which
// never moves its position, so that a reference to it stays right.
template <class A>
using KeptPos = typename std::conditional<std::is_same<A, vtr_CLibStreamPreproAccessStr>::value,
                                          const vtr_CUtilTextStreamPos&, const vtr_CUtilTextStreamPos>::type;

}  // namespace

template <class A>
bool vtr_CLibStreamPrepro::Impl<A>::ExpandPlainListUse(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                                       vtr_CUtilNotifGather* notifGather,
                                                       vtr_CLibStreamPreproState* state,
                                                       const vtr_CLibStreamPreproCfg& cfg,
                                                       vtr_CLibStreamPreproExpand* expand,
                                                       vtr_CLibStreamPreproDest* dest, bool active, Src* src,
                                                       vtr_CUtilStrBuf& buf, const vtr_CUtilStr& name,
                                                       vtr_CLibStreamPreproMacro* macro, bool expands,
                                                       vtr_CLibStreamPreproNesting& nesting) {
  if constexpr (A::HasRuns) {
    SliceList slices;
    if (!TakePlainList<A>(src, cfg, nesting, buf, slices)) return false;
    if (expands) {
      KeptPos<A> usePos = A::Pos(src);
      const vtr_CLibStreamPreproUseCtx use{handler, resMgr, notifGather, state, &cfg, dest, active, &usePos, &nesting};
      Impl<vtr_CLibStreamPreproAccessStr>::ExpandMacro(use, expand, name, macro, nullptr, slices.GetItems(),
                                                       slices.GetCount(), true, nullptr);
    }
    return true;
  } else {
    return false;
  }
}

template <class A>
void vtr_CLibStreamPrepro::Impl<A>::Perform(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                            vtr_CUtilNotifGather* notifGather, vtr_CLibStreamPreproState* state,
                                            const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproExpand* expand,
                                            vtr_CLibStreamPreproDest* dest, bool active, Src* src, int& endCode,
                                            vtr_CUtilTextStreamPos& endPos, vtr_CLibStreamPreproNesting& nesting) {
  endCode = 0;
  if (src == nullptr) return;
  RunGuard run(nesting);

  const int32_t directiveChar = cfg.DirectiveChar;
  bool lineStart = false;
  // Conditionals opened in this run past the nesting bound and read flat:
  // while any is open the text is inactive and nothing is entered.
  int flatCond = 0;
  bool on = active;  // active && flatCond == 0
  vtr_CUtilStrBuf buf;
  // Text runs (TakeTextRun) are taken at the outermost level only, which
  // reads a stream source. Macro bodies and values are read by their own
  // scanners' runs.
  constexpr bool takesTextRuns = std::is_same<A, vtr_CLibStreamPreproAccessStream>::value;

  for (;;) {
    int32_t c = A::Cur(src);
    if (c == 0) return;

    KnownToken known{0, nullptr, nullptr};
    if constexpr (takesTextRuns) {
      // Outside every expansion most of a text passes through unchanged.
      if (expand == nullptr) {
        const bool took = TakeTextRun<A>(src, cfg, nesting, state, on ? dest : nullptr, lineStart, known);
        if (known.Macro == nullptr && took) continue;
        c = A::Cur(src);
      }
    }

    if (vtr_LibStreamPreproScan::IsTokenChar(c)) {
      // --- token step ---
      vtr_CLibStreamPreproMacro* found = nullptr;
      const vtr_CUtilStr* key = nullptr;
      if (known.Macro != nullptr) {
        // The text run found the macro: the token is its length of token
        // characters from here.
        if constexpr (A::HasRuns) {
          if (known.Length == 1)
            A::Next(src);
          else
            A::SkipRun(src, known.Length - 2);
        }
        found = known.Macro;
        key = known.Key;
      } else {
        KeptPos<A> tokenPos = A::Pos(src);
        ParseToken(handler, src, buf);
        // Outside every expansion (the whole of a plain text) there is no
        // frame to search.
        const ParamHit hit =
            expand != nullptr ? Frames::Find(expand, buf.GetChars(), buf.GetLength(),
                                             vtr_LibStreamPreproNameHash(buf.GetChars(), buf.GetLength()), &nesting)
                              : ParamHit{nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, nullptr, -1};
        if (hit.Chars != nullptr) {
          if (flatCond > 0) continue;  // skipped flat: nothing is expanded
          // ExecParam does not use the name, so it is not passed.
          const vtr_CLibStreamPreproUseCtx use{handler, resMgr, notifGather, state, &cfg, dest, active, &tokenPos,
                                               &nesting};
          Impl<vtr_CLibStreamPreproAccessStr>::ExpandParam(use, hit.ValueFrame, hit.Str, hit.Chars, hit.Length,
                                                           hit.Plan, hit.Memo, hit.Plain);
          if (IsCut(nesting)) return;
          continue;
        }
        if (state != nullptr) found = state->SearchMacro(buf.GetChars(), buf.GetLength(), &key);
        if (found == nullptr) {
          // Inactive tokens write nothing (a token holds no line end). A
          // scanned token is ASCII without line ends, so it goes out in one
          // piece, as ExecToken would write it.
          if (on && dest != nullptr) dest->WriteAsciiRun(tokenPos, buf.GetChars(), buf.GetLength());
          continue;
        }
      }
      // Held for the use: a value holding line ends can reach an "undef"
      // of this very macro while its body runs. The name is shared with
      // the table's key for the same reason, a count, not a copy.
      vtr_CUtilRef<vtr_CLibStreamPreproMacro> macro(found);
      const vtr_CUtilStr name(*key);
      if constexpr (A::HasRuns) {
        // Most lists are plain and short: taken in one piece, the
        // values bound as slices, without a text of their own each.
        if (!nesting.PlansOff && ExpandPlainListUse(handler, resMgr, notifGather, state, cfg, expand, dest, active,
                                                    src, buf, name, macro.Get(), flatCond == 0, nesting)) {
          if (IsCut(nesting)) return;
          continue;
        }
      }
      vtr_CUtilArray<vtr_CUtilStr> values;
      values.Reserve(macro->ParamNames.GetCount());  // a well-formed use needs one block
      // Scanned also when skipped flat, so that the line ends and
      // directive characters inside a use's parentheses are passed over
      // exactly as in any inactive text, and the same "endif" matches.
      ParseMacroParamValArray(handler, cfg, src, buf, values);
      if (flatCond > 0) continue;
      KeptPos<A> usePos = A::Pos(src);
      const vtr_CLibStreamPreproUseCtx use{handler, resMgr, notifGather, state, &cfg, dest, active, &usePos,
                                           &nesting};
      Impl<vtr_CLibStreamPreproAccessStr>::ExpandMacro(use, expand, name, macro.Get(), values.GetItems(), nullptr,
                                                       values.GetCount(), false, nullptr);
      if (IsCut(nesting)) return;
      continue;
    }

    if (lineStart && c == directiveChar) {
      // --- directive step ---
      KeptPos<A> dirPos = A::Pos(src);
      A::Next(src);
      ParseToken(handler, src, buf);
      const int code = DirectiveOfCoStr(buf.GetChars());
      switch (code) {
        case DirEmpty:
          // The error (if any) came from ParseToken; the rest of the line is
          // ordinary text.
          break;

        case DirElse:
          if (flatCond > 0) break;  // the other branch of a flat conditional: still skipped
          endCode = DirElse;
          endPos = dirPos;
          return;

        case DirEndif:
          if (flatCond > 0) {
            if (--flatCond == 0) on = active;
            break;
          }
          endCode = DirEndif;
          endPos = dirPos;
          return;

        case DirDefine: {
          ParseGlue(handler, cfg, src);
          KeptPos<A> namePos = A::Pos(src);
          ParseToken(handler, src, buf);
          if (!buf.IsEmpty()) {
            vtr_CUtilStr name(buf);
            vtr_CUtilRef<vtr_CLibStreamPreproMacro> macro(new vtr_CLibStreamPreproMacro);
            macro->Location = namePos.FormatStd();
            ParseMacroParamNameArray(handler, cfg, src, buf, macro->ParamNames);
            ParseMacroDefContent(cfg, src, buf);
            macro->Content = vtr_CUtilStr(buf);
            if (state != nullptr && on) {
              if (vtr_CLibStreamPreproMacro* old = state->SearchMacro(name))
                ErrorAlreadyDefined(handler, namePos, old->Location, name);
              state->SetMacro(name, macro.Get());
            }
          }
          ParseEndOfLine(handler, cfg, src);
          break;
        }

        case DirUndef:
          ParseGlue(handler, cfg, src);
          ParseToken(handler, src, buf);
          if (!buf.IsEmpty() && state != nullptr && on) state->RemoveMacro(vtr_CUtilStr(buf));
          ParseEndOfLine(handler, cfg, src);
          break;

        case DirIfdef:
        case DirIfndef: {
          ParseGlue(handler, cfg, src);
          ParseToken(handler, src, buf);
          // A missing name never counts as defined, even where a client
          // has defined the empty name: "ifdef" without a name does not
          // hold and "ifndef" without one does.
          bool holds = state != nullptr && !buf.IsEmpty() && state->HasMacro(vtr_CUtilStr(buf));
          if (code == DirIfndef) holds = !holds;
          ParseEndOfLine(handler, cfg, src);
          if (flatCond > 0) {
            ++flatCond;  // nested in a flat conditional: counted, never recursed into
            break;
          }
          if (IsFull(nesting)) {
            // Past the bound: read this conditional flat, without recursion.
            ErrorNestingTooDeep(handler, dirPos.FormatStd());
            flatCond = 1;
            on = false;
            break;
          }
          int branchCode = 0;
          vtr_CUtilTextStreamPos branchPos;
          Perform(handler, resMgr, notifGather, state, cfg, expand, dest, active && holds, src, branchCode,
                  branchPos, nesting);
          if (IsCut(nesting)) return;
          if (branchCode == DirElse) {
            Perform(handler, resMgr, notifGather, state, cfg, expand, dest, active && !holds, src, branchCode,
                    branchPos, nesting);
            if (IsCut(nesting)) return;
            if (branchCode != DirEndif) ErrorExpectingEndif(handler, A::Pos(src));
          } else if (branchCode == 0) {
            ErrorExpectingEndifOrElse(handler, A::Pos(src));
          }
          break;
        }

        case DirInclude: {
          ParseGlue(handler, cfg, src);
          KeptPos<A> litPos = A::Pos(src);
          ParseStrLit(handler, cfg, src, buf);
          vtr_CUtilStr location = litPos.FormatStd();
          ParseEndOfLine(handler, cfg, src);
          if (on) {
            ExecRes(handler, resMgr, notifGather, state, cfg, dest, location, vtr_CUtilStr(buf));
            if (IsCut(nesting)) return;
          }
          break;
        }

        default:
          ErrorUnknownDirective(handler, dirPos, vtr_CUtilStr(buf));
          ParseEndOfLine(handler, cfg, src);
          break;
      }
      continue;
    }

    // Only a comment's first character can open one: the test spares
    // CheckComment's calls for every other character, with the same result.
    if ((c == cfg.CommentLineBeg1 || c == cfg.CommentBlockBeg1) && CheckComment(cfg, src)) {
      if (on && dest != nullptr) dest->WriteChar(A::Pos(src), 32);
      continue;
    }

    // --- character step ---
    if (vtr_CUtilCharUtil::IsNewLine(c)) {
      lineStart = true;
      if (dest != nullptr) dest->WriteChar(A::Pos(src), c);
    } else {
      if constexpr (A::HasRuns) {
        // A run of plain ASCII characters goes through the step at once:
        // characters that would each come to this step again, since none
        // starts a token, a line end, a comment or (while the line-start
        // state holds) a directive. The line-start state follows them as
        // it would one by one: once a non-blank has passed it is false, and
        // from then on the directive character is plain text as well.
        bool runLineStart = lineStart && IsBlankByte(c);
        const PlainByte plain{cfg, directiveChar, runLineStart};
        if (c < 0x80 && plain(A::NextChar(src))) {
          const unsigned char* run;
          const int count = A::PeekRun(src, plain, run);
          if (on && dest != nullptr) A::WriteRun(src, dest, run, count);
          lineStart = runLineStart;
          A::SkipRun(src, count);
          continue;
        }
      }
      if (!vtr_CUtilCharUtil::IsPosCtrlSpace(c)) lineStart = false;
      if (on && dest != nullptr) dest->WriteChar(A::Pos(src), c);
    }
    A::Next(src);
  }
}

// ============================================================================
// Expansion
// ============================================================================

bool vtr_CLibStreamPreproExpand::FindHere(const char* name, int length, Binding& found) const noexcept {
  if (ParamMap.GetCount() != 0) {
    if (const vtr_CUtilStr* value = ParamMap.SearchFew(name, length)) {
      found = Binding{value, value->GetCharsOrEmpty(), value->GetLength(), -1};
      return !value->IsEmpty();
    }
  }
  // Lent names are a macro's parameters: few, and often alike but for
  // their last byte ("p_0_1", "p_0_2"), which is therefore compared first.
  // From the last: the later of two equal names wins.
  for (int i = LentNameCnt; i-- > 0;) {
    const vtr_CUtilStr& lentName = LentNames[i];
    if (lentName.GetLength() != length) continue;
    const char* chars = lentName.GetCharsOrEmpty();
    if (length > 0 && (chars[length - 1] != name[length - 1] || std::memcmp(chars, name, std::size_t(length)) != 0))
      continue;
    if (i >= LentValueCnt) return false;
    if (LentValues != nullptr)
      found = Binding{LentValues + i, LentValues[i].GetCharsOrEmpty(), LentValues[i].GetLength(), i};
    else
      found = Binding{nullptr, LentSlices[i].Chars, LentSlices[i].Length, i};
    return found.Length > 0;
  }
  return false;
}

// Lent slices are the preprocessor's own, in frames no client sees; what a
// client can look up is a text.
const char* vtr_CLibStreamPreproExpand::SearchParamVal(vtr_CUtilCoStr name) const {
  const char* chars = name.GetChars();
  Binding found;
  if (!FindHere(chars, int(std::strlen(chars)), found)) return nullptr;
  assert(found.Str != nullptr && "a client's frame lends no slices");
  return found.Str->GetChars();
}

bool vtr_CLibStreamPreproExpand::SearchParamRec(vtr_CLibStreamPreproExpand* frame, vtr_CUtilCoStr name,
                                                const char*& value, vtr_CLibStreamPreproExpand*& valueFrame) {
  const char* chars = name.GetChars();
  const int length = int(std::strlen(chars));
  const ParamHit hit = Frames::Find(frame, chars, length, vtr_LibStreamPreproNameHash(chars, length), nullptr);
  assert((hit.Chars == nullptr || hit.Str != nullptr) && "a client's frame lends no slices");
  value = hit.Str != nullptr ? hit.Str->GetChars() : nullptr;
  valueFrame = hit.ValueFrame;
  return hit.Chars != nullptr;
}

void vtr_CLibStreamPrepro::ExecMacro(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                     vtr_CUtilNotifGather* notifGather, vtr_CLibStreamPreproState* state,
                                     const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproExpand* expand,
                                     vtr_CLibStreamPreproDest* dest, bool active, const vtr_CUtilTextStreamPos& pos,
                                     const vtr_CUtilStr& name, vtr_CLibStreamPreproMacro* macro,
                                     const vtr_CUtilArray<vtr_CUtilStr>& paramVals) {
  const vtr_CLibStreamPreproUseCtx use{handler, resMgr, notifGather, state, &cfg, dest, active, &pos, &Nesting};
  Impl<vtr_CLibStreamPreproAccessStr>::ExpandMacro(use, expand, name, macro, paramVals.GetItems(), nullptr,
                                                   paramVals.GetCount(), false, nullptr);
}

namespace {

// Values past the first few of a use keep no memo: their slots live on the
// stack of every expansion.
constexpr int MemoValuesMax = 4;

// What each byte of a plain text is to PerformText: a token character or
// anything else (the terminating zero, which ends a token, included).
enum : unsigned char { PlainOther, PlainToken };
struct PlainClassTable {
  unsigned char Of[256];
  constexpr PlainClassTable() : Of() {
    for (int b = 0; b < 128; ++b) Of[b] = vtr_LibStreamPreproScan::TokenChars.Is[b] ? PlainToken : PlainOther;
  }
};
constexpr PlainClassTable PlainClasses{};
// A body memo longer than this, or with more segments, is not kept.
constexpr int BodyMemoMax = 4096;
constexpr int BodyMemoSegmentsMax = 256;

}  // namespace

template <class A>
void vtr_CLibStreamPrepro::Impl<A>::ExpandMacro(const vtr_CLibStreamPreproUseCtx& use,
                                                vtr_CLibStreamPreproExpand* expand, const vtr_CUtilStr& name,
                                                vtr_CLibStreamPreproMacro* macro, const vtr_CUtilStr* values,
                                                const vtr_CLibStreamPreproSlice* slices, int valueCnt, bool valuesPlain,
                                                PlanRef* valuePlans) {
  vtr_CLibStreamPreproDest* const dest = use.Dest;
  const vtr_CUtilTextStreamPos& pos = *use.Pos;
  vtr_CLibStreamPreproNesting& nesting = *use.Nesting;
  if (macro == nullptr) return;
  if (RefusedAtBound(nesting, [&] { ErrorNestingTooDeep(use.Handler, pos.FormatStd()); })) return;
  ChainGuard chain(nesting);

  const int paramCnt = macro->ParamNames.GetCount();
  if (paramCnt != valueCnt) {
    ++nesting.Impure;
    ErrorWrongParamCnt(use.Handler, pos, name, paramCnt, valueCnt);
  }
  // Held for the run: a nested run under another configuration may replace
  // the record's plan.
  const PlanRef plan(nesting.PlansOff ? nullptr : vtr_CLibStreamPreproPlan::OfBody(macro, *use.Cfg));
  const bool plain = plan && plan->IsPlain();
  const bool memos = nesting.Log != nullptr && dest != nullptr;
  BodyMemo* const memo =
      plain && memos && use.State != nullptr && paramCnt == valueCnt ? &plan->Memos[use.Active ? 1 : 0] : nullptr;
  auto memoStands = [&] {
    return memo->Valid && memo->Stamp == use.State->GetStamp() && (Frames::ChainNamesOf(expand) & memo->Nowhere) == 0 &&
           BoundFarEnough(nesting, memo->DepthRel);
  };
  // Without values the memo holds no segments: it is written without a
  // frame.
  if (memo != nullptr && valueCnt == 0 && memoStands()) {
    ReplayBody(use, nullptr, *memo);
    return;
  }

  vtr_CLibStreamPreproValueMemo valueMemos[MemoValuesMax];
  const int memoCnt = memos ? (valueCnt < MemoValuesMax ? valueCnt : MemoValuesMax) : 0;
  for (int i = 0; i < memoCnt; ++i) valueMemos[i].Kept = valueMemos[i].Plain = 0;
  vtr_CLibStreamPreproExpand frame;
  frame.Parent = expand;
  Frames::Lend(frame, macro->ParamNames.GetItems(), paramCnt, values, slices, valueCnt, valuesPlain, valuePlans,
               valueMemos, memoCnt, nesting.Depth);
  const LiveFrame live(nesting);

  // The body's memo stands for a run with other values only when these
  // values are expanded as the recorded ones were: plain, and not empty.
  if (memo != nullptr && (valueCnt == 0 || ValuesFitMemo(*use.Cfg, frame))) {
    if (valueCnt > 0 && memoStands()) {
      ReplayBody(use, &frame, *memo);
      return;
    }
    if (valueCnt == 0 || nesting.Segments == nullptr) {  // one recording of segments at a time
      RecordBody(use, frame, macro, plan.Get(), *memo);
      return;
    }
  }
  Emit(dest, nesting, pos, " ", 1);  // ExecSpace's blank, recorded
  if (!plain) {
    PerformLoop(use, &frame, macro->Content);
  } else {
    Impl<vtr_CLibStreamPreproAccessStr>::PerformText(use, &frame, macro->Content.GetCharsOrEmpty(),
                                                     macro->Content.GetLength(), plan.Get());
  }
  if (IsCut(nesting)) return;  // abandoned: the closing blank belongs to an expansion that was cut
  Emit(dest, nesting, pos, " ", 1);  // ExecSpace's blank, recorded
}

template <class A>
bool vtr_CLibStreamPrepro::Impl<A>::ValuesFitMemo(const vtr_CLibStreamPreproCfg& cfg,
                                                  vtr_CLibStreamPreproExpand& frame) {
  const int valueCnt = Frames::ValueCountOf(frame);
  if (valueCnt > MemoValuesMax) return false;
  for (int i = 0; i < valueCnt; ++i) {
    const ParamHit hit = Frames::Bound(frame, i);
    if (hit.Length == 0) return false;  // an empty value binds nothing: the body reads otherwise
    if (hit.Plain) continue;  // part of a plain text, as the values a plan keeps
    if (hit.Memo->Plain == 0) hit.Memo->Plain = vtr_CLibStreamPreproPlan::IsPlainText(*hit.Str, cfg) ? 1 : 2;
    if (hit.Memo->Plain != 1) return false;
  }
  return true;
}

template <class A>
void vtr_CLibStreamPrepro::Impl<A>::ReplayBody(const vtr_CLibStreamPreproUseCtx& use, vtr_CLibStreamPreproExpand* frame,
                                               BodyMemo& memo) {
  vtr_CLibStreamPreproDest* const dest = use.Dest;
  const vtr_CUtilTextStreamPos& pos = *use.Pos;
  vtr_CLibStreamPreproNesting& nesting = *use.Nesting;
  const int level = nesting.Depth;  // the use's frame's
  const char* const bytes = memo.Bytes.GetCharsOrEmpty();
  int from = 0;
  if (!memo.Segments.IsEmpty()) {
    bool cut = false;
    {
      const RunGuard run(nesting);  // the body's run, as deep as the one recorded
      // A value may use the macro again: the memo must stay as it is until
      // its last segment.
      const BodyMemo::Held held(memo);
      const int segmentCnt = memo.Segments.GetCount();
      for (int i = 0; i < segmentCnt && !cut; ++i) {
        const BodyMemo::Segment& segment = memo.Segments.GetItems()[i];
        Emit(dest, nesting, pos, bytes + from, segment.At - from);
        from = segment.At;
        const ParamHit hit = Frames::Bound(*frame, segment.Value);
        {
          // Every value is plain (ValuesFitMemo). Only a value expanded
          // more than once needs its expansion kept.
          const DepthAt depth(nesting, level + segment.DepthRel);
          ExpandParam(use, hit.ValueFrame, hit.Str, hit.Chars, hit.Length, hit.Plan, segment.Once ? nullptr : hit.Memo,
                      true);
        }
        cut = IsCut(nesting);
      }
    }
    if (cut) {
      // The body's run was abandoned; the closing blank is written unless
      // this expansion is abandoned too (the memo's last byte).
      if (!IsCut(nesting)) Emit(dest, nesting, pos, " ", 1);
      return;
    }
  }
  Emit(dest, nesting, pos, bytes + from, memo.Bytes.GetLength() - from);
  // Whatever the run found outside its segments, it found in frames of its
  // own; the segments found their bindings in the use's frame.
  NoteReplay(nesting, memo.Nowhere, memo.Segments.IsEmpty() ? level + 1 : level, memo.DepthRel);
}

namespace {

// The memo of a recorded body run: the characters it wrote (from begin to
// end in the log) outside its segments, and the segments.
[[gnu::noinline]] void KeepBodyMemo(vtr_CLibStreamPreproPlan::BodyMemo& memo,
                                    const vtr_CLibStreamPreproExpansionLog& log, int begin, int end,
                                    const vtr_CUtilArray<vtr_CLibStreamPreproSegments::Mark>& marks, uint64_t stamp,
                                    uint64_t nowhere, int depthRel) {
  using BodyMemo = vtr_CLibStreamPreproPlan::BodyMemo;
  const int markCnt = marks.GetCount();
  int length = end - begin;
  for (int i = 0; i < markCnt; ++i) length -= marks[i].End - marks[i].Begin;
  const int cost = length + markCnt * int(sizeof(BodyMemo::Segment));
  if (memo.HeldCnt > 0 || length > BodyMemoMax || markCnt > BodyMemoSegmentsMax ||
      !vtr_CLibStreamPreproPlan::TakeMemoBytes(cost))
    return;
  memo.Forget();
  vtr_CUtilStrBuf bytes;
  vtr_CUtilArray<BodyMemo::Segment> kept;
  kept.Reserve(markCnt);
  int from = begin;
  for (int i = 0; i < markCnt; ++i) {
    bytes.AppendChars(log.GetChars() + from, marks[i].Begin - from);
    bool once = true;
    for (int j = 0; j < markCnt && once; ++j) once = j == i || marks[j].Value != marks[i].Value;
    kept.Append(BodyMemo::Segment{bytes.GetLength(), marks[i].Value, marks[i].DepthRel, once});
    from = marks[i].End;
  }
  bytes.AppendChars(log.GetChars() + from, end - from);
  memo.Bytes = vtr_CUtilStr(bytes);
  memo.Segments = static_cast<vtr_CUtilArray<BodyMemo::Segment>&&>(kept);
  memo.Cost = cost;
  memo.Stamp = stamp;
  memo.Nowhere = nowhere;
  memo.DepthRel = depthRel;
  memo.Valid = true;
}

}  // namespace

template <class A>
void vtr_CLibStreamPrepro::Impl<A>::RecordBody(const vtr_CLibStreamPreproUseCtx& use, vtr_CLibStreamPreproExpand& frame,
                                               vtr_CLibStreamPreproMacro* macro, vtr_CLibStreamPreproPlan* plan,
                                               BodyMemo& memo) {
  vtr_CLibStreamPreproDest* const dest = use.Dest;
  const vtr_CUtilTextStreamPos& pos = *use.Pos;
  vtr_CLibStreamPreproNesting& nesting = *use.Nesting;
  const int level = Frames::LevelOf(frame);
  const bool withValues = Frames::ValueCountOf(frame) > 0;
  vtr_CLibStreamPreproSegments segments(&frame, level);
  const Recording recording(nesting);
  {
    // Without values there are no segments, and such recordings nest.
    const SegmentsInProgress inProgress(nesting, withValues ? &segments : nullptr);
    Emit(dest, nesting, pos, " ", 1);  // ExecSpace's blank, recorded
    Impl<vtr_CLibStreamPreproAccessStr>::PerformText(use, &frame, macro->Content.GetCharsOrEmpty(),
                                                     macro->Content.GetLength(), plan);
    if (IsCut(nesting)) return;  // abandoned: no closing blank
    Emit(dest, nesting, pos, " ", 1);  // ExecSpace's blank, recorded
  }
  // A run without values found nothing in its own frame: any binding it
  // found was further out.
  if (!recording.IsClean() || segments.Broken || (!withValues && recording.GetMinLevel() <= level)) return;
  KeepBodyMemo(memo, *nesting.Log, recording.GetBegin(), recording.GetEnd(), segments.Marks, use.State->GetStamp(),
               recording.GetNowhere(), recording.GetDepthRel());
}

void vtr_CLibStreamPrepro::ExecParam(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                     vtr_CUtilNotifGather* notifGather, vtr_CLibStreamPreproState* state,
                                     const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproExpand* expand,
                                     vtr_CLibStreamPreproDest* dest, bool active, const vtr_CUtilTextStreamPos& pos,
                                     const vtr_CUtilStr& /*name*/, const vtr_CUtilStr& value) {
  const vtr_CLibStreamPreproUseCtx use{handler, resMgr, notifGather, state, &cfg, dest, active, &pos, &Nesting};
  Impl<vtr_CLibStreamPreproAccessStr>::ExpandParam(use, expand, &value, value.GetCharsOrEmpty(), value.GetLength(),
                                                   nullptr, nullptr, false);
}

template <class A>
void vtr_CLibStreamPrepro::Impl<A>::ExpandParam(const vtr_CLibStreamPreproUseCtx& use,
                                                vtr_CLibStreamPreproExpand* expand, const vtr_CUtilStr* value,
                                                const char* chars, int length, PlanRef* planSlot,
                                                vtr_CLibStreamPreproValueMemo* memo, bool knownPlain) {
  const vtr_CLibStreamPreproCfg& cfg = *use.Cfg;
  vtr_CLibStreamPreproDest* const dest = use.Dest;
  const vtr_CUtilTextStreamPos& pos = *use.Pos;
  vtr_CLibStreamPreproNesting& nesting = *use.Nesting;
  if (RefusedAtBound(nesting, [&] { ErrorNestingTooDeep(use.Handler, pos.FormatStd()); })) return;
  ChainGuard chain(nesting);

  // A value with a slot keeps a plan there; one without (a use's value read
  // through the loop, or a client's) is tested once (in its memo, if it has
  // one), unless it is part of a plain text (as a slice always is), and its
  // uses are parsed at every use.
  assert((value != nullptr || knownPlain) && "a slice is part of a plain text");
  PlanRef plan;
  bool plain = false;
  if (!nesting.PlansOff) {
    if (planSlot != nullptr) {
      plan.Reset(vtr_CLibStreamPreproPlan::Cached(*planSlot, *value, cfg));
      plain = plan->IsPlain();
    } else if (knownPlain) {
      plain = true;
    } else if (memo != nullptr) {
      if (memo->Plain == 0) memo->Plain = vtr_CLibStreamPreproPlan::IsPlainText(*value, cfg) ? 1 : 2;
      plain = memo->Plain == 1;
    } else {
      plain = vtr_CLibStreamPreproPlan::IsPlainText(*value, cfg);
    }
  }
  if (memo != nullptr && plain && memo->Kept == 2 && memo->Impure == nesting.Impure && memo->Active == use.Active &&
      BoundFarEnough(nesting, memo->DepthRel) &&
      (nesting.Segments == nullptr || !nesting.Segments->MayHoldSegments(memo->MinLevel))) {
    // The blanks around the expansion are part of the memo.
    Emit(dest, nesting, pos, nesting.Log->GetChars() + memo->Begin, memo->End - memo->Begin);
    NoteReplay(nesting, memo->Nowhere, memo->MinLevel, memo->DepthRel);
    return;
  }
  // Records what it writes when the value has a memo that is not being
  // recorded further out already.
  const bool record = memo != nullptr && plain && memo->Kept != 1;
  if (record) memo->Kept = 1;
  const Recording recording(nesting, record);
  Emit(dest, nesting, pos, " ", 1);  // ExecSpace's blank, recorded
  // The value's names are searched from the frame it is expanded in: its
  // run binds nothing of its own, so it runs in that frame (a frame of its
  // own that binds nothing would be passed over by every lookup).
  if (!plain) {
    // A slice (should plans be switched off during a run) as a text of its own.
    const vtr_CUtilStr text = value != nullptr ? *value : vtr_CUtilStr(chars, length);
    PerformLoop(use, expand, text);
  } else {
    Impl<vtr_CLibStreamPreproAccessStr>::PerformText(use, expand, chars, length, plan.Get());
  }
  if (record) memo->Kept = 0;
  if (IsCut(nesting)) return;
  Emit(dest, nesting, pos, " ", 1);  // ExecSpace's blank, recorded
  if (record && recording.IsClean()) {
    memo->Begin = recording.GetBegin();
    memo->End = recording.GetEnd();
    memo->Impure = nesting.Impure;
    memo->Nowhere = recording.GetNowhere();
    memo->MinLevel = recording.GetMinLevel();
    memo->DepthRel = int16_t(recording.GetDepthRel());
    memo->Active = use.Active;
    memo->Kept = 2;
  }
}

template <class A>
void vtr_CLibStreamPrepro::Impl<A>::PerformLoop(const vtr_CLibStreamPreproUseCtx& use,
                                                vtr_CLibStreamPreproExpand* expand, const vtr_CUtilStr& text) {
  vtr_CLibStreamPreproDest* const dest = use.Dest;
  const vtr_CUtilTextStreamPos& pos = *use.Pos;
  vtr_CLibStreamPreproNesting& nesting = *use.Nesting;
  ++nesting.Impure;  // the loop may define, include or report anything
  vtr_CUtilRef<vtr_CLibStreamPreproSrcStr> src(new vtr_CLibStreamPreproSrcStr(text, pos));
  int endCode = 0;
  vtr_CUtilTextStreamPos endPos;
  // The source is exactly a text source: its own instance of the loop.
  Impl<vtr_CLibStreamPreproAccessStr>::Perform(use.Handler, use.ResMgr, use.NotifGather, use.State, *use.Cfg, expand,
                                               dest, use.Active, src.Get(), endCode, endPos, nesting);
}

// The main loop's steps over a plain text (see Perform and
// lib_stream_prepro_plan.h): only the token step and the character step are
// ever taken, every character stands at pos, and nothing but a token can
// begin a step of its own. So the text is read straight from its bytes: the
// characters between the tokens that are expanded go out as they stand, in
// one write per stretch (in active text; a plain text holds no line ends,
// so inactive text writes nothing of its own), and a token that names a
// parameter or a macro is expanded as the loop's token step would expand
// it, with the argument list kept by plan when there is one. Every write of
// the loop before a report, an expansion or the end is made before it here
// too, so a handler or a failing stream sees the same output.
template <class A>
void vtr_CLibStreamPrepro::Impl<A>::PerformText(const vtr_CLibStreamPreproUseCtx& use,
                                                vtr_CLibStreamPreproExpand* expand, const char* chars, int length,
                                                vtr_CLibStreamPreproPlan* plan) {
  vtr_CLibStreamPreproDest* const dest = use.Dest;
  const vtr_CUtilTextStreamPos& pos = *use.Pos;
  vtr_CLibStreamPreproNesting& nesting = *use.Nesting;
  RunGuard run(nesting);
  vtr_CLibStreamPreproDest* const out = use.Active ? dest : nullptr;
  // A plain text holds no zero byte, and a token ends before the end of
  // the text: at the terminating zero of a whole text, or at the separator
  // that follows a value's slice.
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(chars);
  const unsigned char* const of = PlainClasses.Of;
  // The characters from written on are still to be written; at is the next
  // one to look at.
  int written = 0;
  int at = 0;
  for (;;) {
    while (at < length && of[bytes[at]] == PlainOther) ++at;
    if (at == length) break;
    const int tokenBeg = at;
    while (of[bytes[++at]] == PlainToken) {
    }
    assert(at <= length && "a token ends inside its text");
    const char* const token = chars + tokenBeg;
    const int tokenLength = at - tokenBeg;
    const uint32_t tokenHash = vtr_LibStreamPreproNameHash(token, tokenLength);
    if (expand != nullptr) {
      const ParamHit hit = Frames::Find(expand, token, tokenLength, tokenHash, &nesting);
      if (hit.Chars != nullptr) {
        Emit(out, nesting, pos, chars + written, tokenBeg - written);
        written = at;
        if (nesting.Segments != nullptr && hit.Binder == nesting.Segments->Frame) {
          SegmentMark mark(nesting, hit.Lent);
          ExpandParam(use, hit.ValueFrame, hit.Str, hit.Chars, hit.Length, hit.Plan, hit.Memo, hit.Plain);
          mark.Close();
        } else {
          ExpandParam(use, hit.ValueFrame, hit.Str, hit.Chars, hit.Length, hit.Plan, hit.Memo, hit.Plain);
        }
        if (IsCut(nesting)) return;
        continue;
      }
    }
    if (use.State == nullptr) continue;
    const vtr_CUtilStr* key = nullptr;
    vtr_CLibStreamPreproMacro* found = use.State->SearchMacro(token, tokenLength, tokenHash, &key);
    if (found == nullptr) continue;  // written with the stretch it stands in
    Emit(out, nesting, pos, chars + written, tokenBeg - written);
    // Held for the use, with its name, as in the loop's token step.
    vtr_CUtilRef<vtr_CLibStreamPreproMacro> macro(found);
    const vtr_CUtilStr name(*key);
    if (plan != nullptr) {
      // The plan keeps the list, its values as texts.
      vtr_CLibStreamPreproPlan::Use& listed = plan->UseAt(at);
      if (listed.Unclosed) {
        ++nesting.Impure;
        ErrorMissingClosingBrace(use.Handler, pos);
      }
      ExpandMacro(use, expand, name, macro.Get(), listed.Values.GetItems(), nullptr, listed.Values.GetCount(), true,
                  listed.ValuePlans.IsEmpty() ? nullptr : listed.ValuePlans.GetItems());
      written = at = listed.ResumeAt;
    } else {
      // Read for this use only, its values as slices of this text.
      SliceList slices;
      bool unclosed;
      const int resumeAt = vtr_LibStreamPreproParseList(
          chars, length, at, [&](int begin, int end) { slices.Append(chars + begin, end - begin); }, unclosed);
      if (unclosed) {
        ++nesting.Impure;
        ErrorMissingClosingBrace(use.Handler, pos);
      }
      ExpandMacro(use, expand, name, macro.Get(), nullptr, slices.GetItems(), slices.GetCount(), true, nullptr);
      written = at = resumeAt;
    }
    if (IsCut(nesting)) return;
  }
  Emit(out, nesting, pos, chars + written, length - written);
}

// ============================================================================
// Resource inclusion
// ============================================================================

void vtr_CLibStreamPrepro::ExecRes(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                   vtr_CUtilNotifGather* notifGather, vtr_CLibStreamPreproState* state,
                                   const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproDest* dest,
                                   const vtr_CUtilStr& location, const vtr_CUtilStr& name) {
  if (resMgr == nullptr) return;
  vtr_CLibStreamPreproNesting& nesting = Nesting;
  // Refused: not opened, no entry, no request, as if the include line were
  // not there.
  if (RefusedAtBound(nesting, [&] { ErrorNestingTooDeep(handler, location); })) return;
  ChainGuard chain(nesting);

  vtr_CUtilRef<ResNotifEntry> entry;
  if (notifGather != nullptr) entry.Reset(new ResNotifEntry);
  vtr_CUtilStr outStr;
  StreamOut outStream;
  bool outFlag = false;
  resMgr->OpenStream(location, name, vtr_CCompResMgr::OpenRead, 0, outStr, outStream.Ptr, outFlag,
                     entry ? static_cast<vtr_CUtilNotifRecv*>(entry.Get()) : nullptr);
  if (notifGather != nullptr) notifGather->AddEntry(entry.Get());
  entry.Reset();  // ours only; the manager and the gatherer keep their own

  if (outStream.Ptr != nullptr) {
    vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(outStream.Ptr));
    ExecSrc(handler, resMgr, notifGather, state, cfg, dest, src.Get());
  }
}
