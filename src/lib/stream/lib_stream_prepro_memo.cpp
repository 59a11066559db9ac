// Body memos (lib_stream_prepro_memo.h says when one stands for a run).
#include "lib/stream/lib_stream_prepro_memo.h"

#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/lib_stream_prepro_index.h"

#include <cstring>
#include <new>

// ============================================================================
// The run's tap
// ============================================================================

void vtr_CLibStreamPreproRun::TapChar(int32_t c) { Tap->TakeChar(c); }
void vtr_CLibStreamPreproRun::TapAscii(const char* chars, int count) { Tap->TakeAscii(chars, count); }
void vtr_CLibStreamPreproRun::TapDepth(int depth) noexcept { Tap->TakeDepth(depth); }

// ============================================================================
// Recording
// ============================================================================

vtr_CLibStreamPreproRecording::vtr_CLibStreamPreproRecording(vtr_CLibStreamPreproRun& run,
                                                             const vtr_CLibStreamPreproExpand* frame) noexcept
    : Run(run),
      Outer(run.Tap),
      Frame(frame),
      DepthStart(run.Depth),
      MaxDepth(run.Depth),
      TallyStart(run.Accel->GetTally()),
      CutsStart(run.Cuts) {
  Run.Tap = this;
}

// A chain abandoned while the recording ran left an expansion cut off in
// it, also when the bound was met in a segment.
bool vtr_CLibStreamPreproRecording::IsClean() const noexcept {
  return !Void && Run.Accel->GetTally() - TallyStart == TallyInSegments && Run.Cuts == CutsStart;
}

vtr_CLibStreamPreproRecording::~vtr_CLibStreamPreproRecording() { Run.Tap = Outer; }

void vtr_CLibStreamPreproRecording::TakeChar(int32_t c) {
  if (Paused == 0) {
    if (c > 0 && c < 0x80 && c != 10 && c != 13 && Bytes.GetLength() < vtr_CLibStreamPreproMemos::MemoBytesMax)
      Bytes.AppendChar(char(c));
    else
      Void = true;
  }
  if (Outer != nullptr) Outer->TakeChar(c);
}

void vtr_CLibStreamPreproRecording::TakeAscii(const char* chars, int count) {
  if (Paused == 0) {
    if (count <= vtr_CLibStreamPreproMemos::MemoBytesMax - Bytes.GetLength())
      Bytes.AppendChars(chars, count);
    else
      Void = true;
  }
  if (Outer != nullptr) Outer->TakeAscii(chars, count);
}

void vtr_CLibStreamPreproRecording::TakeDepth(int depth) noexcept {
  if (Paused == 0 && depth > MaxDepth) MaxDepth = depth;
  if (Outer != nullptr) Outer->TakeDepth(depth);
}

bool vtr_CLibStreamPreproRecording::KeepIn(vtr_CLibStreamPreproMemo& memo, uint64_t stamp,
                                           vtr_CLibStreamPreproMemos& store) {
  using Segment = vtr_CLibStreamPreproMemo::Segment;
  const int count = Segments.GetCount();
  const int length = Bytes.GetLength();
  // The segments first: the bytes need no alignment after them. An empty
  // recording (an empty body) needs no room.
  const int size = count * int(sizeof(Segment)) + length;
  if (size > 0 && (size > memo.RoomSize || memo.Replays > 0)) {
    void* const room = store.Take(size);
    if (room == nullptr) return false;
    memo.Room = room;
    memo.RoomSize = size;
  }
  Segment* const segments = static_cast<Segment*>(memo.Room);
  if (count > 0) std::memcpy(segments, Segments.GetItems(), count * sizeof(Segment));
  if (length > 0) std::memcpy(segments + count, Bytes.GetChars(), std::size_t(length));
  memo.ValuesAgain = 0;
  for (int i = 0; i < count; ++i) {
    Segment& segment = segments[i];
    for (int j = i + 1; j < count && !segment.Again; ++j) segment.Again = segments[j].Value == segment.Value;
    if (segment.Again && segment.Value >= memo.ValuesAgain) memo.ValuesAgain = segment.Value + 1;
  }
  memo.Length = length;
  memo.SegmentCount = count;
  memo.Stamp = stamp;
  memo.DepthRel = MaxDepth - DepthStart;
  memo.Kept = true;
  return true;
}

void vtr_CLibStreamPreproRecording::ExpandParam(vtr_CLibStreamPreproRun& run,
                                                const vtr_CLibStreamPreproFrames::Hit& hit, bool active,
                                                const vtr_CUtilTextStreamPos& pos) {
  vtr_CLibStreamPreproRecording* r = run.Tap;
  while (r != nullptr && r->Frame != hit.Binder) r = r->Outer;
  if (r == nullptr) {
    vtr_CLibStreamPrepro::Exec::Param(run, hit.ValueFrame, active, pos, *hit.Value);
    return;
  }
  // A value of the recorded use: a segment, expanded anew at every replay.
  if (hit.Lent < 0 || r->Segments.GetCount() >= vtr_CLibStreamPreproMemos::SegmentsMax) r->Void = true;
  const vtr_CLibStreamPreproMemo::Segment segment{r->Bytes.GetLength(), hit.Lent, run.Depth - r->DepthStart, false};
  struct Pause {
    vtr_CLibStreamPreproRecording& R;
    const uint64_t Tally;
    ~Pause() {
      --R.Paused;
      R.TallyInSegments += R.Run.Accel->GetTally() - Tally;
    }
  } pause{*r, run.Accel->GetTally()};
  ++r->Paused;
  vtr_CLibStreamPrepro::Exec::Param(run, hit.ValueFrame, active, pos, *hit.Value);
  r->Segments.Append(segment);
}

// ============================================================================
// The store
// ============================================================================

vtr_CLibStreamPreproMemos::~vtr_CLibStreamPreproMemos() {
  while (Blocks != nullptr) {
    Block* const next = Blocks->Next;
    vtr_SysFreeArray(Blocks);
    Blocks = next;
  }
  vtr_SysFreeArray(Slots);
}

void* vtr_CLibStreamPreproMemos::Take(int count, bool bounded) {
  // Every record here (memos, segments) is aligned to eight bytes at most.
  constexpr int Align = 8;
  static_assert(alignof(vtr_CLibStreamPreproMemo) <= Align && alignof(vtr_CLibStreamPreproMemo::Segment) <= Align,
                "the store's records fit its alignment");
  static_assert(sizeof(Block) % Align == 0, "a block's room starts aligned");
  const int rounded = (count + Align - 1) & ~(Align - 1);
  if (bounded && rounded > BytesMax - BytesKept) return nullptr;
  if (rounded > FreeCount) {
    // A new block; the rest of the old one stays unused. A recording larger
    // than a block (up to MemoBytesMax and SegmentsMax) gets one of its own.
    const int room = rounded > BlockRoom ? rounded : BlockRoom;
    Block* const block = static_cast<Block*>(vtr_SysAllocArray(sizeof(Block) + std::size_t(room)));
    block->Next = Blocks;
    Blocks = block;
    Free = reinterpret_cast<char*>(block + 1);
    FreeCount = room;
  }
  void* const taken = Free;
  Free += rounded;
  FreeCount -= rounded;
  if (bounded) BytesKept += rounded;
  return taken;
}

vtr_CLibStreamPreproMemo* vtr_CLibStreamPreproMemos::Slot(vtr_CLibStreamPreproMacro* macro, bool active) {
  if (Entry* e = Find(macro)) {
    if (e->Memo[active] == nullptr) {
      e->Memo[active] = new (Take(int(sizeof(vtr_CLibStreamPreproMemo)), false)) vtr_CLibStreamPreproMemo;
    }
    return e->Memo[active];
  }
  if (2 * (Count + 1) > (Mask == 0 ? 0 : Mask + 1)) {
    if (Count >= (1u << 20)) return nullptr;  // a million macros remembered: enough
    Grow();
  }
  // Seen for the first time: remembered, but not recorded. Many macros
  // are used once, and a recording costs more than it would save.
  uint32_t i = HashOf(macro) & Mask;
  while (Slots[i].Macro != nullptr) i = (i + 1) & Mask;
  Slots[i] = Entry{macro, {nullptr, nullptr}};
  ++Count;
  return nullptr;
}

void vtr_CLibStreamPreproMemos::Grow() {
  const uint32_t oldCapacity = Mask == 0 ? 0 : Mask + 1;
  const uint32_t capacity = oldCapacity == 0 ? 64 : 2 * oldCapacity;
  Entry* fresh = vtr_CUtilOwnArray<Entry>::New(capacity);
  for (uint32_t i = 0; i < capacity; ++i) fresh[i] = Entry{nullptr, {nullptr, nullptr}};
  Entry* const old = Slots;
  Slots = fresh;
  Mask = capacity - 1;
  for (uint32_t j = 0; j < oldCapacity; ++j) {
    if (old[j].Macro == nullptr) continue;
    uint32_t i = HashOf(old[j].Macro) & Mask;
    while (Slots[i].Macro != nullptr) i = (i + 1) & Mask;
    Slots[i] = old[j];
  }
  vtr_SysFreeArray(old);
}

// ============================================================================
// A body written from its memo, or run and kept
// ============================================================================

namespace {

// Whether a use's values may be expanded as segments: none empty (an empty
// value leaves its name to the lookups further out, which would read the
// body another way) and none holding a line end (which could reach a
// directive).
bool ValuesFitSegments(const vtr_CUtilStr* values, int valueCnt) noexcept {
  for (int i = 0; i < valueCnt; ++i) {
    const int length = values[i].GetLength();
    if (length == 0 ||
        vtr_LibStreamPreproScan::HoldsLineEnd(reinterpret_cast<const unsigned char*>(values[i].GetChars()), length))
      return false;
  }
  return true;
}

// What one value's run wrote, kept while a replay lasts (Replay says when).
// Most are short: they stay in the buffer's own storage.
struct ValueRun {
  vtr_CUtilStrBuf Bytes;
  int DepthRel = 0;
  bool Kept = false;
};

// The runs of one replay's repeated values. Most bodies repeat few of
// their parameters: their runs live on the stack, and only as many as the
// memo asks for are made (a zeroed array of them would cost more than the
// replay of a short body).
class ValueRuns {
 public:
  explicit ValueRuns(int count)
      : Items(count <= InlineMax ? reinterpret_cast<ValueRun*>(Inline)
                                 : static_cast<ValueRun*>(vtr_SysAllocArray(std::size_t(count) * sizeof(ValueRun)))),
        Count(count) {
    static_assert(noexcept(ValueRun()), "no run is left unmade");
    for (int i = 0; i < Count; ++i) new (Items + i) ValueRun;
  }
  ~ValueRuns() {
    for (int i = 0; i < Count; ++i) Items[i].~ValueRun();
    if (Count > InlineMax) vtr_SysFreeArray(Items);
  }
  ValueRuns(const ValueRuns&) = delete;
  ValueRuns& operator=(const ValueRuns&) = delete;
  ValueRun* Get() const noexcept { return Items; }

 private:
  static constexpr int InlineMax = 4;
  alignas(ValueRun) unsigned char Inline[InlineMax * sizeof(ValueRun)];
  ValueRun* const Items;
  const int Count;
};

}  // namespace

void vtr_CLibStreamPreproAccel::Replay(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                                       const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr* values,
                                       const vtr_CLibStreamPreproMemo& memo) {
  if (run.Tap != nullptr) run.Tap->TakeDepth(run.Depth + memo.DepthRel);
  // The memo as it is now, all of it: should it be recorded again while
  // this replay runs (see Replays), the replay goes on with this, whose
  // room stays as it is.
  const char* const bytes = memo.GetBytes();
  const int length = memo.Length;
  const int valuesAgain = memo.ValuesAgain;
  const vtr_CLibStreamPreproMemo::Segment* const segments = memo.GetSegments();
  const int segmentCount = memo.SegmentCount;
  struct Hold {
    const vtr_CLibStreamPreproMemo& Memo;
    ~Hold() { --Memo.Replays; }
  } hold{memo};
  ++memo.Replays;
  const int useDepth = run.Depth;
  // A value that more than one segment expands is expanded once and its
  // output written again at the later ones, while this replay lasts: they
  // expand the same text in the same frame under the same table, and
  // nothing between them can change what it gives (no directive can run,
  // see lib_stream_prepro_memo.h), unless its expansion reported, met the
  // bound or went deeper than a later segment's depth allows.
  const ValueRuns againRuns(valuesAgain);
  ValueRun* const again = againRuns.Get();
  int at = 0;
  bool cut = false;
  {
    // The body's own loop, one deeper than the use: the level the bound
    // cuts, and whose end stops the abandoning when the use's loop is
    // where the chain began.
    const vtr_CLibStreamPreproDepthGuard body(run);
    for (int i = 0; i < segmentCount && !cut; ++i) {
      const vtr_CLibStreamPreproMemo::Segment& segment = segments[i];
      run.WriteAscii(pos, bytes + at, segment.At - at);
      at = segment.At;
      ValueRun* const kept = segment.Value < valuesAgain ? &again[segment.Value] : nullptr;
      const int segmentDepth = useDepth + segment.Depth;
      if (kept != nullptr && kept->Kept && segmentDepth + kept->DepthRel < vtr_CLibStreamPrepro::NestingDepthMax) {
        if (run.Tap != nullptr) run.Tap->TakeDepth(segmentDepth + kept->DepthRel);
        run.WriteAscii(pos, kept->Bytes.GetChars(), kept->Bytes.GetLength());
        continue;
      }
      struct DepthAt {
        vtr_CLibStreamPreproRun& Run;
        const int Saved;
        ~DepthAt() { Run.Depth = Saved; }
      } depth{run, run.Depth};
      run.Depth = segmentDepth;
      if (kept != nullptr && segment.Again) {
        // Nothing is bound around a value here: its run has no segments.
        vtr_CLibStreamPreproRecording recording(run, nullptr);
        vtr_CLibStreamPrepro::Exec::Param(run, frame.Parent, active, pos, values[segment.Value]);
        if (recording.IsClean()) {
          recording.KeepIn(kept->Bytes);
          kept->DepthRel = recording.GetDepthRel();
          kept->Kept = true;
        }
      } else {
        vtr_CLibStreamPrepro::Exec::Param(run, frame.Parent, active, pos, values[segment.Value]);
      }
      run.Depth = depth.Saved;
      cut = run.IsCut();
    }
  }
  if (cut) {
    if (!run.IsCut()) run.Write(pos, 32);  // the closing blank, as Body writes it
    return;
  }
  run.WriteAscii(pos, bytes + at, length - at);
}

void vtr_CLibStreamPreproAccel::Body(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                                     const vtr_CUtilTextStreamPos& pos, vtr_CLibStreamPreproMacro* macro,
                                     const vtr_CUtilStr* values, int valueCnt) {
  // A memo written again looks up no name, which a recording of an
  // inclusion must see: while one runs, bodies are run.
  const bool fits = run.Accel->Memoised && run.Accel->Recorder == nullptr && run.Dest != nullptr &&
                    run.State != nullptr && valueCnt == macro->ParamNames.GetCount() &&
                    vtr_CLibStreamPreproFrames::BindsNothing(frame.Parent) &&
                    vtr_CLibStreamPreproIndex::Of(*run.State).GetLineBodyCount() == 0 &&
                    ValuesFitSegments(values, valueCnt);
  vtr_CLibStreamPreproMemo* const memo = fits ? run.Accel->Memos->Slot(macro, active) : nullptr;
  if (memo == nullptr) {
    vtr_CLibStreamPrepro::Exec::Body(run, frame, active, pos, macro);
    return;
  }
  const uint64_t stamp = run.State->GetStamp();
  if (memo->Stamp == stamp) {
    if (memo->Kept && run.Depth + memo->DepthRel < vtr_CLibStreamPrepro::NestingDepthMax)
      Replay(run, frame, active, pos, values, *memo);
    else  // too near the bound, or void under this table: run, not recorded again until it changes
      vtr_CLibStreamPrepro::Exec::Body(run, frame, active, pos, macro);
    return;
  }
  // Void under this stamp until a clean recording is kept: its old room
  // stays in the store.
  memo->Kept = false;
  memo->Stamp = stamp;
  vtr_CLibStreamPreproRecording recording(run, &frame);
  vtr_CLibStreamPrepro::Exec::Body(run, frame, active, pos, macro);
  if (!recording.IsClean() || run.State->GetStamp() != stamp) return;
  recording.KeepIn(*memo, stamp, *run.Accel->Memos);
}
