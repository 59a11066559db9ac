// The guard cache (lib_stream_prepro_guard.h says when a recording stands
// for a reading).
#include "lib/stream/lib_stream_prepro_guard.h"

#include "lib/stream/lib_stream_prepro_index.h"
#include "lib/stream/lib_stream_prepro_internal.h"
#include "util/util_charutil.h"
#include "util/util_shortcopy.h"

#include <cassert>
#include <cstring>
#include <utility>

namespace {

// The codes vtr_CLibStreamPreproCore::DirectiveOfCoStr gives (the
// declared ones), of the directives that shape a guard.
constexpr int DirIfndef = 3;
constexpr int DirElse = 4;
constexpr int DirEndif = 5;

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
  return length <= vtr_UtilCopyShortMax ? vtr_UtilEqualShort(a, b, length) : std::memcmp(a, b, size_t(length)) == 0;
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
  vtr_CUtilArray<vtr_CUtilRef<vtr_CLibStreamPreproMacro>> Uses;  // counted again at each replay
  int64_t Size = 0;  // counted against the cache's bound
  uint64_t KnownAt = 0;  // the table's count of changes when every name was last known to find what it found
  bool Skipped = false;  // a first reading recorded as skipped
};

vtr_CLibStreamPreproGuardCache::Entry::~Entry() { delete Recording; }

vtr_CLibStreamPreproGuardCache::~vtr_CLibStreamPreproGuardCache() {
  for (int i = 0; i < Scratch.GetCount(); ++i) delete Scratch.GetItems()[i];
}

// ============================================================================
// Recording
// ============================================================================

void vtr_CLibStreamPreproGuardRecording::Start(const vtr_CLibStreamPreproRun& run, Kind kind,
                                               const vtr_CUtilStr& streamName, uintptr_t stack) {
  Run = &run;
  Of = kind;
  // Exec::Res calls this before the file's loop is entered.
  TopDepth = run.Depth + 1;
  At = Step::Before;
  LineEndsOnly = false;
  GuardName.Clear();
  BlankRun = 0;
  Writes.RemoveAll();
  Bytes.Clear();
  Names.RemoveAll();
  NameBytes.Clear();
  Uses.RemoveAll();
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
  if (Void || run.Accel->GetTally() != TallyStart) return false;
  if (Of == Kind::Skipped) return At == Step::Closed;
  return run.State == nullptr || run.State->GetChangeCount() == ChangesStart;
}

bool vtr_CLibStreamPreproGuardRecording::InsideBranch() noexcept {
  if (Run->Depth <= TopDepth) return false;
  if (At != Step::Inside) Void = true;  // deeper than the top only by a use or a conditional there
  return true;
}

void vtr_CLibStreamPreproGuardRecording::TakeDirective(int depth, int code) noexcept {
  if (Of != Kind::Skipped || Void) return;
  if (depth == TopDepth) {
    // The top level reads one directive, the guard's.
    if (At == Step::Before && code == DirIfndef)
      At = Step::Named;
    else
      Void = true;
  } else if (depth == TopDepth + 1 && At == Step::Inside &&
             (code == DirElse || code == DirEndif)) {
    // What ends the guard's branch: an "else" would begin one that a later
    // reading reads active.
    LineEndsOnly = false;
    if (code == DirEndif)
      At = Step::Closed;
    else
      Void = true;
  }
}

void vtr_CLibStreamPreproGuardRecording::Grew(int64_t size) noexcept {
  Size += size;
  if (Size > vtr_CLibStreamPreproGuardCache::RecordingBytesMax) Void = true;
}

void vtr_CLibStreamPreproGuardRecording::Take(const vtr_CUtilTextStreamPos& pos, int32_t value, int32_t count,
                                              uint32_t flags) {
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
  // Whether pos follows a carriage return is kept (a line feed written
  // there moves nothing). At the last line a number holds nothing moves
  // either, and such a write is not recorded.
  if (pos.IsLineSaturated()) {
    Void = true;
    return;
  }
  if (value == 10 && count == 0 && !pos.IsAfterCr()) {
    // A line feed on the line after the last one's goes on its run.
    const uint32_t col = uint32_t(pos.GetCol());
    const int n = Writes.GetCount();
    if (n > 0 && col <= 0xFFFF) {
      Write& last = Writes.GetItems()[n - 1];
      const uint32_t more = last.CountAndFlags & ~Write::Flags;
      if (last.IsLineFeeds() && int64_t(last.Line) + more + 1 == pos.GetLine()) {
        const uint16_t kept = uint16_t(col);
        char two[2];
        std::memcpy(two, &kept, 2);
        Bytes.AppendChars(two, 2);
        last.CountAndFlags += 1;
        Grew(2);
        return;
      }
    }
    Writes.Append(Write{pos.GetLine(), pos.GetCol(), Bytes.GetLength(), Write::LineFeeds});
    Grew(int64_t(sizeof(Write)));
    return;
  }
  Writes.Append(Write{pos.GetLine(), pos.GetCol(), value,
                      uint32_t(count) | flags | (pos.IsAfterCr() ? Write::AfterCr : 0u)});
  Grew(int64_t(sizeof(Write)) + count);
}


void vtr_CLibStreamPreproGuardRecording::TakeSpace(const vtr_CUtilTextStreamPos& pos) {
  if (Void) return;
  // The blanks of a use, of the uses in its body and of their values all
  // stand at the use's position, one after the other: held as one run of
  // blanks, which a replay writes in one piece (WriteHeld, as one Write of
  // each at pos). On the guarded tree of 8 MiB (bench/prepro_corpus.py
  // guarded-tree) a skipped reading keeps 81 writes instead of 125, and
  // the run takes 114.8 ms instead of 116.1 ms (least of 11, pinned to one
  // core; 929 M instructions instead of 935 M).
  const int count = Writes.GetCount();
  if (count > 0 && BlankRun == count) {
    Write& last = Writes.GetItems()[count - 1];
    if (last.Line == pos.GetLine() && last.Col == pos.GetCol() &&
        pos.GetName().GetChars() == StreamName.GetChars() && pos.IsAfterCr() == last.IsAfterCr()) {
      if (last.GetCount() == 0) {
        last.Value = Bytes.GetLength();
        Bytes.AppendChars("  ", 2);
        last.CountAndFlags = (last.CountAndFlags + 2) | Write::Held;
        Grew(2);
      } else {
        Bytes.AppendChars(" ", 1);
        last.CountAndFlags += 1;
        Grew(1);
      }
      return;
    }
  }
  Take(pos, 32, 0);
  BlankRun = Writes.GetCount();
}

void vtr_CLibStreamPreproGuardRecording::TakeChar(const vtr_CUtilTextStreamPos& pos, int32_t c) {
  if (Void) return;
  // Inside the skipped branch only line ends are written (and the blanks
  // of uses, TakeSpace).
  if (Of == Kind::Skipped && !vtr_CUtilCharUtil::IsNewLine(c) && InsideBranch()) return;
  Take(pos, c, 0);
}

void vtr_CLibStreamPreproGuardRecording::TakeText(const vtr_CUtilTextStreamPos& pos, const char* text, int count,
                                                  int chars, bool held) {
  if (Void) return;
  if (Of == Kind::Skipped && InsideBranch()) return;  // never a line end among them
  if (count >= int32_t(Write::BeyondAscii)) {  // the count must leave the flags their bits
    Void = true;
    return;
  }
  Take(pos, Bytes.GetLength(), count, (chars == count ? 0u : Write::BeyondAscii) | (held ? Write::Held : 0u));
  if (!Void) Bytes.AppendChars(text, count);
}

void vtr_CLibStreamPreproGuardRecording::TakeUse(vtr_CLibStreamPreproMacro& macro) {
  if (Void) return;
  // A replay that left the count behind would leave a later reading on
  // the path of an unread body, whose frames are deeper than those of
  // the pieces the plain way reads by then: near the stack's end it would
  // meet the end where reading would not.
  Uses.Append(vtr_CUtilRef<vtr_CLibStreamPreproMacro>(&macro));
  Grew(int64_t(sizeof(vtr_CUtilRef<vtr_CLibStreamPreproMacro>)));
}

void vtr_CLibStreamPreproGuardRecording::TakeLookUp(const char* name, int length, vtr_CLibStreamPreproMacro* found) {
  if (Void) return;
  if (Of == Kind::Skipped && !InsideBranch()) {
    // The top level looks up one name, the guard's; what it finds when the
    // reading ends is kept (vtr_CLibStreamPreproGuardCache::Request::End).
    if (At == Step::Named && Run->Depth == TopDepth) {
      GuardName.AppendChars(name, length);
      At = Step::Inside;
      // Until its "endif", the run shows this recording only what it keeps
      // of the branch: on the guarded tree of 8 MiB (bench/prepro_corpus.py
      // guarded-tree) the run takes 116.0 ms instead of 119.4 ms (least of 11,
      // pinned to one core), 895 M instructions instead of 922 M.
      LineEndsOnly = true;
    } else {
      Void = true;
    }
    return;
  }
  const unsigned first = length > 0 ? static_cast<unsigned char>(name[0]) : 0u;
  const unsigned last = length > 0 ? static_cast<unsigned char>(name[length - 1]) : 0u;
  int32_t& recent = Recent[(first * 31u + last * 7u + unsigned(length)) % RecentCount];
  if (recent > 0) {
    const Name& held = Names.GetItems()[recent - 1];
    if (int(held.Length) == length && SameBytes(NameBytes.GetChars() + held.At, name, length)) {
      // A reading as it runs leaves the table unchanged, or is void; the
      // branch of a skipped one may define what it looked up before, and
      // then no later reading finds both.
      assert((Of == Kind::Skipped || held.Found.Get() == found) && "a clean reading finds one record per name");
      if (held.Found.Get() != found) Void = true;
      return;
    }
  }
  if (length >= 1 << Name::LengthBits) {
    Void = true;
    return;
  }
  Names.Append(Name{NameBytes.GetLength(), uint32_t(length), vtr_CLibStreamPreproGuardCache::StampOf(name, length),
                    vtr_CUtilRef<vtr_CLibStreamPreproMacro>(found)});
  NameBytes.AppendChars(name, length);
  recent = Names.GetCount();
  Grew(int64_t(sizeof(Name)) + length);
}

// ============================================================================
// The cache
// ============================================================================

bool vtr_CLibStreamPreproGuardCache::SkipsPay() noexcept {
  // Judged once: the recordings made keep being written after, and would
  // turn the judgement back and forth.
  if (!SkipsJudged && SkippedRecordings >= SkippedToLearn) {
    SkipsJudged = true;
    SkipsOff = SkippedPerReplay * SkippedReplays < SkippedRecordings;
  }
  return !SkipsOff;
}

int vtr_CLibStreamPreproGuardCache::RecordsAt() const noexcept {
  // Judged by the recordings of readings as they stand alone: what is
  // written from skipped recordings says nothing of how often a file is
  // read twice (counted in, it kept every second reading of the
  // include-heavy tree of 8 MiB recorded: 108.5 ms against 102.4 ms, least
  // of 11, pinned to one core).
  return Recordings < RecordingsToLearn || 2 * (Replays - SkippedReplays) >= Recordings ? 2 : 3;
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

void vtr_CLibStreamPreproGuardCache::Stamp(const vtr_CLibStreamPreproState& state, const char* name, int length,
                                           uint64_t before) noexcept {
  if (before != Accounted) Unaccounted = before;  // a change went past the stamps since
  Accounted = state.GetChangeCount();
  Stamps[StampOf(name, length)] = Accounted;
}

bool vtr_CLibStreamPreproGuardCache::StampsTellFrom(uint64_t since, uint64_t now) noexcept {
  if (now != Accounted) Unaccounted = Accounted = now;
  return since >= Unaccounted;
}

bool vtr_CLibStreamPreproGuardCache::Fits(vtr_CLibStreamPreproRun& run, uintptr_t stack, Kept& kept,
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
  const uint64_t now = run.State->GetChangeCount();
  const uint64_t knownAt = kept.KnownAt;
  const bool stamped = StampsTellFrom(knownAt, now);
  for (int i = 0; i < count; ++i) {
    // No name of its stamp changed since its recording was last known to
    // hold: it finds the same.
    if (stamped && Stamps[names[i].Stamp] <= knownAt) continue;
    const char* const name = bytes + names[i].At;
    const int length = int(names[i].Length);
    vtr_CLibStreamPreproMacro* const found = names[i].Found.Get();
    // A name that found nothing and that the index's filter still rules
    // out finds nothing still (the filter never forgets a name).
    if (found == nullptr && accel.Indexed && !vtr_CLibStreamPreproIndex::Of(*run.State).MayHold(name, length))
      continue;
    if (accel.Names.LookUp(*run.State, name, length, nullptr) != found) return false;
  }
  kept.KnownAt = now;
  return true;
}

// ============================================================================
// A request
// ============================================================================

void vtr_CLibStreamPreproGuardCache::Request::Begin(vtr_CLibStreamPreproRun& run, const vtr_CUtilStr& name) {
  vtr_CLibStreamPreproAccel& accel = *run.Accel;
  if (!accel.Guarded) return;
  if (accel.Guards == nullptr) {
    accel.Guards = accel.Own(new vtr_CLibStreamPreproGuardCache);
    // The stamps tell the changes from now on.
    if (run.State != nullptr) accel.Guards->Accounted = accel.Guards->Unaccounted = run.State->GetChangeCount();
  }
  Cache = accel.Guards;
  Run = &run;
  // A request inside a reading being recorded: a reading as it runs
  // cannot be written again without it, and a skipped reading, which
  // would open nothing inside its guard's branch, does not see it.
  if (Request* const owner = Cache->Owner) {
    const vtr_CLibStreamPreproGuardRecording& into = *owner->Into;
    if (into.Of == vtr_CLibStreamPreproGuardRecording::Kind::Skipped && run.Depth > into.TopDepth) {
      owner->Pause();
      Outer = owner;
    } else {
      owner->Abandon();
    }
  }
  Of = &Cache->EntryOf(name);
  // Asked only where it can pay: a recording stands ready, this is the
  // first reading (recorded as skipped), or this reading is to be recorded
  // as it stands (RecordsAt).
  const bool first = Of->Readings == 0 && Cache->SkipsPay();
  if (Of->CannotTell || (Of->Recording == nullptr && !first &&
                         (Of->Readings < Cache->RecordsAt() - 1 || Of->Recordings >= RecordingsMax)))
    return;
  IncludeName = name;
  if (first && Cache->OpenedTells == Tells::Yes) {
    // Its identity is asked of the stream opened (Start).
    AsksOpened = true;
    Records = true;
    Kind = vtr_CLibStreamPreproGuardRecording::Kind::Skipped;
    return;
  }
  if (!run.ResMgr->IdentifyStream(name, vtr_CCompResMgr::OpenRead, 0, Before)) {
    Of->CannotTell = true;
    return;
  }
  if (Of->Recording != nullptr && Cache->Fits(run, vtr_SysStackHere(), *Of->Recording, Before)) {
    Replayable = true;
    ++Cache->Replays;
    if (Of->Recording->Skipped) ++Cache->SkippedReplays;
    ChangesChecked = run.State != nullptr ? run.State->GetChangeCount() : 0;
    return;
  }
  // A file changed a moment ago could change again unseen while it is read.
  if (!Before.Settled) return;
  if (first) {
    Records = true;
    Kind = vtr_CLibStreamPreproGuardRecording::Kind::Skipped;
  } else {
    Records = Of->Recordings < RecordingsMax && Of->Readings >= Cache->RecordsAt() - 1;
  }
}

void vtr_CLibStreamPreproGuardCache::Request::NoteRequest(vtr_CLibStreamPreproRun& run, const vtr_CUtilStr& location,
                                                          vtr_CUtilNotifRecv* recv) const {
  run.ResMgr->NoteRequest(location, IncludeName, vtr_CCompResMgr::OpenRead, 0, Before, recv);
}

bool vtr_CLibStreamPreproGuardCache::Request::Replay(vtr_CLibStreamPreproRun& run) {
  Kept& kept = *Of->Recording;
  // The manager and the gatherer were handed the request since the check:
  // a table they changed is asked again.
  if (run.State != nullptr && run.State->GetChangeCount() != ChangesChecked &&
      !Cache->Fits(run, vtr_SysStackHere(), kept, Before))
    return false;
  // The uses the reading counted towards reading bodies, counted as it
  // would count them (Body::Expand counts none once a body is read).
  for (int i = 0; i < kept.Uses.GetCount(); ++i) {
    vtr_CLibStreamPreproMacro& macro = *kept.Uses.GetItems()[i];
    if (macro.GetReading(vtr_LibStreamPreproInternal) == nullptr) macro.CountUse(vtr_LibStreamPreproInternal);
  }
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
    if (w.IsLineFeeds()) {
      run.WriteLineFeed(pos);
      const char* cols = bytes + w.Value;
      for (int k = 1; k <= count; ++k, cols += 2) {
        uint16_t col;
        std::memcpy(&col, cols, 2);
        pos.SetLine(w.Line + k);
        pos.SetCol(col);
        run.WriteLineFeed(pos);
      }
      continue;
    }
    if (count == 0) {
      if (w.Value == 10)
        run.WriteLineFeed(pos);
      else
        run.Write(pos, w.Value);
      continue;
    }
    const char* const text = bytes + w.Value;
    const int chars = w.IsBeyondAscii() ? CodePointsOf(text, count) : count;
    if (w.IsHeld())
      run.WriteHeld(pos, text, count, chars);
    else
      run.WriteText(pos, text, count, chars);
  }
  return true;
}

void vtr_CLibStreamPreproGuardCache::Request::Start(vtr_CLibStreamPreproRun& run, vtr_CUtilStream* stream) {
  ++Of->Readings;
  if (!Records) return;
  if (AsksOpened || Cache->OpenedTells == Tells::Unknown) {
    vtr_CCompResMgrIdentity opened;
    const bool tells = run.ResMgr->IdentifyOpenedStream(IncludeName, vtr_CCompResMgr::OpenRead, 0, stream, opened);
    if (Cache->OpenedTells == Tells::Unknown) Cache->OpenedTells = tells ? Tells::Yes : Tells::No;
    if (AsksOpened) {
      // A file changed a moment ago could change again unseen while it is read.
      if (!tells || !opened.Settled) return;
      Before = opened;
    }
  }
  if (Kind == vtr_CLibStreamPreproGuardRecording::Kind::Reading) {
    ++Of->Recordings;
    ++Cache->Recordings;
  } else {
    ++Cache->SkippedRecordings;
  }
  if (Cache->Level == Cache->Scratch.GetCount()) {
    Cache->Scratch.Reserve(Cache->Level + 1);
    Cache->Scratch.Append(new vtr_CLibStreamPreproGuardRecording);
  }
  Into = Cache->Scratch.GetItems()[Cache->Level++];
  Into->Start(run, Kind, Before.StreamName, vtr_SysStackHere());
  Cache->Owner = this;
  Recording = true;
  Attach(run, Into);
}

void vtr_CLibStreamPreproGuardCache::Request::Abandon() noexcept {
  assert(Cache->Owner == this && "only the request that records may stop it");
  assert(Cache->Scratch.GetItems()[Cache->Level - 1] == Into && "recordings end in the order they began");
  Attach(*Run, nullptr);
  Cache->Owner = nullptr;
  --Cache->Level;
  Recording = false;
}

void vtr_CLibStreamPreproGuardCache::Request::Pause() noexcept {
  assert(Cache->Owner == this && "only the request that records may pause");
  Attach(*Run, nullptr);
  Cache->Owner = nullptr;
}

void vtr_CLibStreamPreproGuardCache::Request::Resume() noexcept {
  assert(Cache->Owner == nullptr && "the request inside has stopped recording");
  Attach(*Run, Outer->Into);
  Cache->Owner = Outer;
  Outer = nullptr;
}

void vtr_CLibStreamPreproGuardCache::Request::End(vtr_CLibStreamPreproRun& run) {
  Abandon();
  vtr_CLibStreamPreproGuardRecording& scratch = *Into;  // left as it is until a later recording starts
  // Whether the file changed while it was read is asked at each later
  // inclusion: a settled key that comes back unchanged proves that nothing
  // changed since it was asked before this reading (a change moves the
  // status change time, which never comes back).
  if (!scratch.IsClean(run)) return;
  // A later reading skips the guard's branch while the guard is defined:
  // the record it has now, kept as a name looked up (straight from the
  // table: no recording sees this).
  vtr_CUtilRef<vtr_CLibStreamPreproMacro> guard;
  if (scratch.Of == vtr_CLibStreamPreproGuardRecording::Kind::Skipped) {
    if (run.State == nullptr) return;
    guard.Reset(run.State->SearchMacro(scratch.GuardName.GetChars(), scratch.GuardName.GetLength()));
    if (!guard) return;
  }
  // Requests inside a skipped branch may have moved the entries.
  Entry& of = scratch.Of == vtr_CLibStreamPreproGuardRecording::Kind::Skipped ? *Cache->Entries.Find(IncludeName) : *Of;
  const int64_t size = scratch.Size + (guard ? int64_t(sizeof(Name)) + scratch.GuardName.GetLength() : 0);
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
  kept->Names.Reserve(scratch.Names.GetCount() + 1);
  for (int i = 0; i < scratch.Names.GetCount(); ++i) kept->Names.Append(std::move(scratch.Names.GetItems()[i]));
  kept->NameBytes = scratch.NameBytes;
  kept->Uses.Reserve(scratch.Uses.GetCount());
  for (int i = 0; i < scratch.Uses.GetCount(); ++i) kept->Uses.Append(std::move(scratch.Uses.GetItems()[i]));
  if (guard) {
    if (scratch.GuardName.GetLength() >= 1 << Name::LengthBits) return;
    kept->Names.Append(Name{kept->NameBytes.GetLength(), uint32_t(scratch.GuardName.GetLength()),
                            StampOf(scratch.GuardName.GetChars(), scratch.GuardName.GetLength()), std::move(guard)});
    kept->NameBytes.AppendChars(scratch.GuardName.GetChars(), scratch.GuardName.GetLength());
  }
  kept->Size = size;
  kept->KnownAt = scratch.ChangesStart;
  kept->Skipped = scratch.Of == vtr_CLibStreamPreproGuardRecording::Kind::Skipped;
  std::swap(of.Recording, hold.Ptr);  // the one replaced goes with hold
  Cache->BytesKept += size - replaced;
}
