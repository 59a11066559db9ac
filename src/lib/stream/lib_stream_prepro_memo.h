// Body memos: what a run of a macro's body wrote, kept to be written again
// at a later use instead of running the body.
//
// A use whose expansion can see no parameter but those of its own frame
// (the frames it is nested in bind nothing: the text's top level, or a
// parameter's value run there) has an output that depends only on the
// macro's body, its values, the macro table, whether the text is active,
// and how far the nesting bound is. Its values enter that output only
// through their own expansions: the body's text is read the same whatever
// they hold, since a value is expanded in a run of its own. So a run of the
// body is kept as the characters it wrote outside those expansions, with a
// mark (a segment) where each value of the use was expanded, and a later
// use with any values writes the characters again and expands its own
// values at the marks, at the depth they were expanded at.
//
// What could make a memo stand for something else, and where it is caught:
// - the table: a memo holds the table's stamp, which every change moves
//   (vtr_CLibStreamPreproState::NoteChange); a directive needs a line end
//   before it, and a memo holds none, nor may any body in the table or any
//   value of the use (the table's index counts such bodies), so no
//   directive can run while a memo is written again either;
// - reports and resource requests: every report of an accelerated run goes
//   through the run's tally (vtr_CLibStreamPreproAccel), and a recording
//   that saw one outside its segments is not kept; a request needs an
//   include line, hence a line end;
// - parameters: a memo is made and used only where the frames around the
//   use bind nothing, and a segment is exactly a lookup that found its
//   binding in the use's own frame;
// - the bound: a memo keeps the deepest entry check outside its segments,
//   which must stay below the bound where it is written again; segments
//   run at their own depth, and one that meets the bound ends the replay
//   where the expansion would have been abandoned;
// - what cannot be written again at all (line ends, characters beyond
//   ASCII, a throw) voids the recording.
// The one thing a memo cannot see is a message handler that changes the
// table while it is told of a report raised inside a segment: the rest of
// that replay is then written as it was recorded.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_MEMO_H
#define VTR_LIB_STREAM_PREPRO_MEMO_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_frame.h"
#include "lib/stream/lib_stream_prepro_prefetch.h"
#include "lib/stream/lib_stream_prepro_run.h"

#include <cstdint>

// One kept run of a body. It and what it keeps live in its store's blocks
// (vtr_CLibStreamPreproMemos), which go all at once with the store: a
// memo needs no destructor, and its bytes and segments follow it in memory.
struct vtr_CLibStreamPreproMemo {
  struct Segment {
    int32_t At;     // where in the bytes the value's expansion goes
    int32_t Value;  // which value of the use
    int32_t Depth;  // the run depth it is expanded at, counted from the use's
    bool Again;     // a later segment expands the same value
  };
  // The room in the store that this memo's segments and then its bytes
  // take, kept for the next recording of it (a change of the table records
  // every memo again, mostly to the same size): RoomSize bytes at Room,
  // none before the first recording that keeps anything.
  void* Room = nullptr;
  int32_t RoomSize = 0;
  int32_t SegmentCount = 0;
  int32_t Length = 0;  // of the bytes: ASCII, no line ends
  const Segment* GetSegments() const noexcept { return static_cast<const Segment*>(Room); }
  const char* GetBytes() const noexcept {
    return Room != nullptr ? reinterpret_cast<const char*>(GetSegments() + SegmentCount) : "";
  }
  // Replays of this memo in progress: while any is, a new recording takes
  // new room (a message handler that changes the table while it is told of
  // a report inside a replay can have the memo recorded again before the
  // replay ends, and the replay goes on with what it began with).
  mutable int32_t Replays = 0;
  uint64_t Stamp = 0;  // the table's, when it was made
  int DepthRel = 0;    // the deepest entry check outside the segments, from the use's depth
  bool Kept = false;   // false: the last recording was void (Stamp says when)
  int ValuesAgain = 0;  // 1 + the highest value that more than one segment expands; 0: none
};
class vtr_CLibStreamPreproMemos;

// What one run of a body writes while it runs: taps the run's output
// (vtr_CLibStreamPreproRun::Tap) and passes it on to the recording around
// it, if any.
class vtr_CLibStreamPreproRecording {
 public:
  // frame is the recorded use's (null for a value, which binds nothing).
  vtr_CLibStreamPreproRecording(vtr_CLibStreamPreproRun& run, const vtr_CLibStreamPreproExpand* frame) noexcept;
  ~vtr_CLibStreamPreproRecording();
  vtr_CLibStreamPreproRecording(const vtr_CLibStreamPreproRecording&) = delete;
  vtr_CLibStreamPreproRecording& operator=(const vtr_CLibStreamPreproRecording&) = delete;

  void TakeChar(int32_t c);
  void TakeAscii(const char* chars, int count);
  void TakeDepth(int depth) noexcept;
  // Whether the recording, now complete, may be kept: nothing void was
  // written, nothing was reported outside its segments, and no chain was
  // abandoned while it ran.
  bool IsClean() const noexcept;
  // The deepest entry check seen, counted from the depth at the start.
  int GetDepthRel() const noexcept { return MaxDepth - DepthStart; }
  // Copies what was recorded into bytes, in place of what they held (in
  // their own storage where it has room).
  void KeepIn(vtr_CUtilStrBuf& bytes) { bytes = Bytes; }
  // Copies what was recorded into memo, made under the table's stamp, in
  // store's blocks; false, with memo left void, when the store is full.
  bool KeepIn(vtr_CLibStreamPreproMemo& memo, uint64_t stamp, vtr_CLibStreamPreproMemos& store);

  // A parameter found in the frame of some recording in progress: expanded
  // as a segment of that recording, else by the rule.
  static void ExpandParam(vtr_CLibStreamPreproRun& run, const vtr_CLibStreamPreproFrames::Hit& hit, bool active,
                          const vtr_CUtilTextStreamPos& pos);

 private:
  vtr_CLibStreamPreproRun& Run;
  vtr_CLibStreamPreproRecording* const Outer;  // the recording around this one, if any
  const vtr_CLibStreamPreproExpand* const Frame;  // the use's frame
  const int DepthStart;
  int MaxDepth;
  int Paused = 0;  // segments of this recording in progress
  bool Void = false;
  const uint64_t TallyStart;  // the run's reports before the recording
  uint64_t TallyInSegments = 0;
  const uint64_t CutsStart;   // the run's abandoned chains before it
  vtr_CUtilStrBuf Bytes;
  vtr_CUtilArray<vtr_CLibStreamPreproMemo::Segment> Segments;
};

// The memos of one run, by macro record and activity. Bounded: past
// BytesMax of kept characters and segments, or a million macros, nothing
// more is kept. The memos and what they keep are laid out one after the
// other in blocks from the array hook, and freed with the store, block by
// block: a run that kept many memos neither frees them one by one nor
// finds each in another place in memory. A memo recorded again reuses its
// room where the new recording fits; only one that outgrows it takes new
// room, and the old stays unused until the end, counted against the bound.
class vtr_CLibStreamPreproMemos {
 public:
  VTR_SYS_HEAP_OPERATORS
  static constexpr int BytesMax = 16 << 20;
  static constexpr int MemoBytesMax = 64 << 10;
  static constexpr int SegmentsMax = 1024;

  vtr_CLibStreamPreproMemos() noexcept = default;
  ~vtr_CLibStreamPreproMemos();
  vtr_CLibStreamPreproMemos(const vtr_CLibStreamPreproMemos&) = delete;
  vtr_CLibStreamPreproMemos& operator=(const vtr_CLibStreamPreproMemos&) = delete;

  // Asks the cache for the entry Slot will read for macro, so that its load
  // overlaps the record's own when the lookup has just found a use of a
  // macro in a large table.
  void Prefetch(const vtr_CLibStreamPreproMacro* macro) const noexcept {
    if (Mask != 0) vtr_LibStreamPreproPrefetch(&Slots[HashOf(macro) & Mask]);
  }
  // The same for the memo itself, once the entry is in the cache: asked
  // for before a use's argument list is read, so that the memo's load
  // overlaps the reading.
  void PrefetchMemo(const vtr_CLibStreamPreproMacro* macro, bool active) const noexcept {
    const Entry* e = Find(macro);
    if (e != nullptr && e->Memo[active] != nullptr) vtr_LibStreamPreproPrefetch(e->Memo[active]);
  }
  // The memo slot of macro in active or inactive text, made at its second
  // use; null at the first and when the store is full.
  vtr_CLibStreamPreproMemo* Slot(vtr_CLibStreamPreproMacro* macro, bool active);
  // Room for count bytes aligned for any of the store's records, in its
  // blocks; null when that passes the bound. Kept characters and segments
  // count against it (bounded); a memo's own record does not, as the count
  // of macros the store remembers already bounds them.
  void* Take(int count, bool bounded = true);

 private:
  // A block's own header; its room follows, aligned for every record of
  // the store (a pointer alone is four bytes in 32-bit builds).
  struct alignas(8) Block {
    Block* Next;  // the block taken before this one
  };
  static constexpr int BlockRoom = 64 << 10;
  Block* Blocks = nullptr;
  char* Free = nullptr;  // the rest of the newest block
  int FreeCount = 0;
  struct Entry {
    const vtr_CLibStreamPreproMacro* Macro;  // null: free
    vtr_CLibStreamPreproMemo* Memo[2];  // inactive, active; owned
  };
  // A record is known by its address alone, without a count on it (which
  // would cost a cache miss per macro when the store goes). A record that
  // is freed while the run lasts has left the table first, and that moved
  // the table's stamp: a memo kept under its address stands for no other
  // record born there later, since every memo is written again only under
  // the stamp it was made with. Addresses hash well enough.
  static uint32_t HashOf(const vtr_CLibStreamPreproMacro* macro) noexcept {
    return uint32_t((reinterpret_cast<uintptr_t>(macro) >> 4) * 2654435761u);
  }
  // The entry of macro, or null.
  Entry* Find(const vtr_CLibStreamPreproMacro* macro) const noexcept {
    if (Mask == 0) return nullptr;
    for (uint32_t i = HashOf(macro) & Mask; Slots[i].Macro != nullptr; i = (i + 1) & Mask)
      if (Slots[i].Macro == macro) return &Slots[i];
    return nullptr;
  }
  void Grow();
  Entry* Slots = nullptr;  // from the array hook; Mask + 1 of them
  uint32_t Mask = 0;
  uint32_t Count = 0;
  int BytesKept = 0;
};

#endif
