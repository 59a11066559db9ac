// The guard cache (lib_stream_prepro_guard.h says when a recording stands
// for a reading).
#include "lib/stream/lib_stream_prepro_guard.h"

#include "lib/stream/lib_stream_prepro_index.h"

#include <cassert>
#include <cstring>
#include <utility>

namespace {

using Write = vtr_CLibStreamPreproGuardRecording::Write;
using Name = vtr_CLibStreamPreproGuardRecording::Name;

// The code points of count bytes of well-formed UTF-8.
int CodePointsOf(const char* bytes, int count) noexcept {
  int chars = 0;
  for (int i = 0; i < count; ++i) chars += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
  return chars;
}

// Moves pos to the line and column of w, after a carriage return or not,
// through the operations a stream source moves its positions with.
void PlacePos(vtr_CUtilTextStreamPos& pos, const Write& w) noexcept {
  if (w.IsAfterCr()) {
    pos.SetLine(w.Line - 1);  // a carriage return ended the line before
    pos.HandleUnicodeChar(13);
  } else {
    pos.AdvanceCols(1);  // any character clears the mark of one
  }
  pos.SetLine(w.Line);
  pos.SetCol(w.Col);
}

bool SameBytes(const char* a, const char* b, int length) noexcept {
  for (int i = 0; i < length; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

// A recording kept for an include name.
struct vtr_CLibStreamPreproGuardCache::Kept {
  VTR_SYS_HEAP_OPERATORS
  vtr_CCompResMgrIdentity Identity;  // asked before the reading
  int DepthRel = 0;        // the deepest check of the bound the reading made, counted from the inclusion's
  uintptr_t StackRel = 0;  // and the lowest, how far below the inclusion on the stack
  vtr_CUtilArray<Write> Writes;
  vtr_CUtilStrBuf Bytes;
  vtr_CUtilArray<Name> Names;
  vtr_CUtilStrBuf NameBytes;
  int64_t Size = 0;  // counted against the cache's bound
};

vtr_CLibStreamPreproGuardCache::Entry::~Entry() { delete Recording; }

// ============================================================================
// Recording
// ============================================================================

void vtr_CLibStreamPreproGuardRecording::Start(const vtr_CLibStreamPreproRun& run, const vtr_CUtilStr& streamName,
                                               uintptr_t stack) {
  Writes.RemoveAll();
  Bytes.Clear();
  Names.RemoveAll();
  NameBytes.Clear();
  Size = 0;
  std::memset(Recent, 0, sizeof Recent);
  StreamName = streamName;
  DepthStart = MaxDepth = run.Depth;
  StackStart = StackLow = stack;
  TallyStart = run.Accel->GetTally();
  ChangesStart = run.State != nullptr ? run.State->GetChangeCount() : 0;
  Void = false;
}

bool vtr_CLibStreamPreproGuardRecording::IsClean(const vtr_CLibStreamPreproRun& run) const {
  // An abandoned chain began with the bound's report.
  return !Void && run.Accel->GetTally() == TallyStart &&
         (run.State == nullptr || run.State->GetChangeCount() == ChangesStart);
}

void vtr_CLibStreamPreproGuardRecording::Grew(int64_t size) noexcept {
  Size += size;
  if (Size > vtr_CLibStreamPreproGuardCache::RecordingBytesMax) Void = true;
}

void vtr_CLibStreamPreproGuardRecording::Take(const vtr_CUtilTextStreamPos& pos, int32_t value, int32_t count,
                                              bool held) {
  const vtr_CUtilStr& name = pos.GetName();
  if (name.GetChars() != StreamName.GetChars()) {
    // The first write: its name is the stream's own, which the later ones
    // share, so that they compare by their storage alone. Any other is a
    // write of another source, which a replay under this stream's name
    // could not attribute.
    if (name.Compare(StreamName) != 0) {
      Void = true;
      return;
    }
    StreamName = name;
  }
  // Whether pos follows a carriage return: a line feed handed to a copy
  // moves it to the next line unless it does. At the last line a number
  // holds nothing moves, and such a write is not recorded.
  if (pos.IsLineSaturated()) {
    Void = true;
    return;
  }
  vtr_CUtilTextStreamPos probe(pos);
  probe.HandleUnicodeChar(10);
  Writes.Append(Write{pos.GetLine(), pos.GetCol(), value,
                      uint32_t(count) | (probe.GetLine() == pos.GetLine() ? Write::AfterCr : 0u) |
                          (held ? Write::Held : 0u)});
  Grew(int64_t(sizeof(Write)) + count);
}

void vtr_CLibStreamPreproGuardRecording::TakeChar(const vtr_CUtilTextStreamPos& pos, int32_t c) {
  if (!Void) Take(pos, c, 0);
}

void vtr_CLibStreamPreproGuardRecording::TakeText(const vtr_CUtilTextStreamPos& pos, const char* text, int count,
                                                  int /*chars*/, bool held) {
  if (Void) return;
  if (count >= int32_t(Write::Held)) {  // the count must leave the flags their bits
    Void = true;
    return;
  }
  Take(pos, Bytes.GetLength(), count, held);  // the code points are counted again from the bytes
  if (!Void) Bytes.AppendChars(text, count);
}

void vtr_CLibStreamPreproGuardRecording::TakeLookUp(const char* name, int length, vtr_CLibStreamPreproMacro* found) {
  if (Void) return;
  const unsigned first = length > 0 ? static_cast<unsigned char>(name[0]) : 0u;
  const unsigned last = length > 0 ? static_cast<unsigned char>(name[length - 1]) : 0u;
  int32_t& recent = Recent[(first * 31u + last * 7u + unsigned(length)) % RecentCount];
  if (recent > 0) {
    const Name& held = Names.GetItems()[recent - 1];
    if (held.Length == length && SameBytes(NameBytes.GetChars() + held.At, name, length)) {
      assert(held.Found.Get() == found && "a clean reading finds one record per name");
      return;
    }
  }
  Names.Append(Name{NameBytes.GetLength(), length, vtr_CUtilRef<vtr_CLibStreamPreproMacro>(found)});
  NameBytes.AppendChars(name, length);
  recent = Names.GetCount();
  Grew(int64_t(sizeof(Name)) + length);
}

// ============================================================================
// The cache
// ============================================================================

int vtr_CLibStreamPreproGuardCache::RecordsAt() const noexcept {
  return Recordings < RecordingsToLearn || 2 * Replays >= Recordings ? 2 : 3;
}

vtr_CLibStreamPreproGuardCache::Entry& vtr_CLibStreamPreproGuardCache::EntryOf(const vtr_CUtilStr& name) {
  if (Entry* const found = Entries.Find(name)) return *found;
  return Entries.Insert(Entry(name));
}

void vtr_CLibStreamPreproGuardCache::Attach(vtr_CLibStreamPreproRun& run,
                                            vtr_CLibStreamPreproRecorder* recording) noexcept {
  run.Recorder = recording;
  run.Accel->Names.Recorder = recording;
}

bool vtr_CLibStreamPreproGuardCache::Fits(vtr_CLibStreamPreproRun& run, uintptr_t stack, const Kept& kept,
                                          const vtr_CCompResMgrIdentity& identity) {
  if (!kept.Identity.HasSameKey(identity)) return false;
  // Every check of the bound that the reading made passed: as far below
  // this inclusion, in depth and on the stack, each passes again. Where
  // the inclusion stands is taken in a function Exec::Res calls, here as
  // when it was recorded; StackSlack covers the frames of the inline
  // wrappers between, should a build not inline them.
  if (run.Depth + kept.DepthRel >= vtr_CLibStreamPrepro::NestingDepthMax) return false;
  if (stack < run.StackFloor + kept.StackRel + StackSlack) return false;
  const int count = kept.Names.GetCount();
  if (count == 0) return true;
  if (run.State == nullptr) return false;  // no table now, one then: cannot be (a run keeps its table)
  const vtr_CLibStreamPreproAccel& accel = *run.Accel;
  const Name* const names = kept.Names.GetItems();
  const char* const bytes = kept.NameBytes.GetChars();
  for (int i = 0; i < count; ++i) {
    const char* const name = bytes + names[i].At;
    const int length = names[i].Length;
    vtr_CLibStreamPreproMacro* const found = names[i].Found.Get();
    // A name that found nothing and that the index's filter still rules
    // out finds nothing still (the filter never forgets a name).
    if (found == nullptr && accel.Indexed && !vtr_CLibStreamPreproIndex::Of(*run.State).MayHold(name, length))
      continue;
    if (accel.Names.LookUp(*run.State, name, length, nullptr) != found) return false;
  }
  return true;
}

// ============================================================================
// A request
// ============================================================================

void vtr_CLibStreamPreproGuardCache::Request::Begin(vtr_CLibStreamPreproRun& run, const vtr_CUtilStr& name) {
  vtr_CLibStreamPreproAccel& accel = *run.Accel;
  if (!accel.Guarded) return;
  if (accel.Guards == nullptr) accel.Guards = accel.Own(new vtr_CLibStreamPreproGuardCache);
  Cache = accel.Guards;
  Run = &run;
  // A request inside a reading being recorded: that reading cannot be
  // written again without it.
  if (Cache->Owner != nullptr) Cache->Owner->Abandon();
  Of = &Cache->EntryOf(name);
  // Asked only where it can pay: a recording stands ready, or this reading
  // is to be recorded (RecordsAt).
  if (Of->CannotTell || (Of->Recording == nullptr && (Of->Readings < Cache->RecordsAt() - 1 ||
                                                      Of->Recordings >= RecordingsMax)))
    return;
  IncludeName = name;
  if (!run.ResMgr->IdentifyStream(name, vtr_CCompResMgr::OpenRead, 0, Before)) {
    Of->CannotTell = true;
    return;
  }
  if (Of->Recording != nullptr && Fits(run, vtr_SysStackHere(), *Of->Recording, Before)) {
    Replayable = true;
    ++Cache->Replays;
    ChangesChecked = run.State != nullptr ? run.State->GetChangeCount() : 0;
    return;
  }
  // A file changed a moment ago could change again unseen while it is read.
  Records = Before.Settled && Of->Recordings < RecordingsMax && Of->Readings >= Cache->RecordsAt() - 1;
}

void vtr_CLibStreamPreproGuardCache::Request::NoteRequest(vtr_CLibStreamPreproRun& run, const vtr_CUtilStr& location,
                                                          vtr_CUtilNotifRecv* recv) const {
  run.ResMgr->NoteRequest(location, IncludeName, vtr_CCompResMgr::OpenRead, 0, Before, recv);
}

bool vtr_CLibStreamPreproGuardCache::Request::Replay(vtr_CLibStreamPreproRun& run) {
  const Kept& kept = *Of->Recording;
  // The manager and the gatherer were handed the request since the check:
  // a table they changed is asked again.
  if (run.State != nullptr && run.State->GetChangeCount() != ChangesChecked &&
      !Fits(run, vtr_SysStackHere(), kept, Before))
    return false;
  // Every position is the stream's, under the name the manager gives now
  // (the same file may be found in another root, or a link made to it).
  vtr_CUtilTextStreamPos pos;
  pos.Init(Before.StreamName);
  const Write* const writes = kept.Writes.GetItems();
  const char* const bytes = kept.Bytes.GetChars();
  for (int i = 0; i < kept.Writes.GetCount(); ++i) {
    const Write& w = writes[i];
    PlacePos(pos, w);
    const int count = w.GetCount();
    if (count == 0)
      run.Write(pos, w.Value);
    else if (w.IsHeld())
      run.WriteHeld(pos, bytes + w.Value, count, CodePointsOf(bytes + w.Value, count));
    else
      run.WriteText(pos, bytes + w.Value, count, CodePointsOf(bytes + w.Value, count));
  }
  return true;
}

void vtr_CLibStreamPreproGuardCache::Request::Start(vtr_CLibStreamPreproRun& run) {
  ++Of->Readings;
  if (!Records) return;
  ++Of->Recordings;
  ++Cache->Recordings;
  Cache->Scratch.Start(run, Before.StreamName, vtr_SysStackHere());
  Cache->Owner = this;
  Recording = true;
  Attach(run, &Cache->Scratch);
}

void vtr_CLibStreamPreproGuardCache::Request::Abandon() noexcept {
  assert(Cache->Owner == this && "only the request that records may stop it");
  Attach(*Run, nullptr);
  Cache->Owner = nullptr;
  Recording = false;
}

void vtr_CLibStreamPreproGuardCache::Request::End(vtr_CLibStreamPreproRun& run) {
  Abandon();
  vtr_CLibStreamPreproGuardRecording& scratch = Cache->Scratch;
  // Whether the file changed while it was read is asked at each later
  // inclusion: a settled key that comes back unchanged proves that nothing
  // changed since it was asked before this reading (a change moves the
  // status change time, which never comes back).
  if (!scratch.IsClean(run)) return;
  Entry& of = *Of;
  const int64_t size = scratch.Size;
  const int64_t replaced = of.Recording != nullptr ? of.Recording->Size : 0;
  if (Cache->BytesKept - replaced + size > BytesMax) return;
  // Owned by the entry only once it is complete; freed if a copy throws.
  struct Hold {
    Kept* Ptr;
    ~Hold() { delete Ptr; }
  } hold{new Kept};
  Kept* const kept = hold.Ptr;
  kept->Identity = Before;
  kept->DepthRel = scratch.MaxDepth - scratch.DepthStart;
  kept->StackRel = scratch.StackStart - scratch.StackLow;
  kept->Writes = scratch.Writes;
  kept->Bytes = scratch.Bytes;
  // The names move: their records change hands without a count raised
  // and lowered again.
  kept->Names.Reserve(scratch.Names.GetCount());
  for (int i = 0; i < scratch.Names.GetCount(); ++i) kept->Names.Append(std::move(scratch.Names.GetItems()[i]));
  kept->NameBytes = scratch.NameBytes;
  kept->Size = size;
  std::swap(of.Recording, hold.Ptr);  // the one replaced goes with hold
  Cache->BytesKept += size - replaced;
}
