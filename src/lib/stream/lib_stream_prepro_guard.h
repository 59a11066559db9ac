// The guard cache: a re-included file written from a recording of an
// earlier reading of it, without opening or scanning it again.
//
// What reading an included file writes, reports and changes depends on
// its bytes, on the configuration and the destination (fixed for a run),
// on how deep the run is when the file is read (the nesting bound), and on
// the macro table only through the names the reading looks up: the token
// step looks up every token, active or not, and "ifdef", "ifndef" and
// "define" look up their names. Inactive text is no less a function of
// these than active text: a macro use there is expanded inactively (its
// two blanks, the line ends its argument list skips), an unknown directive
// there is reported, and line ends are always written.
//
// So a reading is recorded: every write as the destination gets it, every
// name looked up with the record it found (held by a counted reference) or
// nothing, and the deepest check of the nesting bound it made, in depth
// and on the stack. A later inclusion of the same file writes the
// recording again when every recorded name still finds the same record (or
// still nothing) and every check, as far below the inclusion as it was,
// would pass again; else the file is read as usual. Nothing is kept that
// could go stale: the check asks the table as it stands.
//
// A guarded file's first reading defines its guard, and what it writes is
// not what a later inclusion writes. So the first reading of a name is
// recorded as the reading of a later inclusion would go once the guard is
// defined (Kind::Skipped): when the file's whole text is one "ifndef"
// branch closed by its "endif" (its top-level loop, outside that branch,
// met no other directive and looked up no name: only comments, blanks,
// line ends and other characters), a later reading that finds the guard
// defined reads the branch inactive. Inactive text takes exactly the steps
// active text takes over the same bytes while every name finds the same:
// the scanners and the token step do not ask the flag, a use is expanded
// either way, and a conditional reads both of its branches either way.
// Only three things differ, and the recording takes each of them as the
// inactive reading would have it: inside the branch it keeps of the
// writes only the line ends and the blanks that set expansions apart
// (vtr_CLibStreamPreproRun::WriteSpace), which inactive text writes too,
// and drops the rest; a resource requested inside the branch is not seen
// (the recording is paused while it is read: inactive text opens nothing);
// and a definition's lookup for its report is not seen (inactive text
// makes none; lib_stream_prepro_exec.cpp). What the branch changes in the
// table is no concern: the names its reading looked up are kept with what
// they found, and a later inclusion writes the recording only while each
// still finds that (so a name used before the file defines it, or
// redefined after its use, keeps the recording from standing). The guard
// itself is kept with the record it has when the reading ends, which must
// exist. This is what makes a guarded header cheap: it is opened and
// scanned once, and every later inclusion checks its names and writes its
// line ends and blanks. A reading that does not have this shape is not
// kept as skipped, and its file is recorded from a later reading as it
// stands (Kind::Reading).
//
// A recording is void, and not kept, when what happened cannot be written
// again: a report (an accelerated run counts reports in its tally), a
// throw, a write attributed to another source, or more than
// RecordingBytesMax of writes and names; for a recording of the reading
// as it stands also a change of the table (its count of changes moves: a
// "define" or "undef" ran) and a resource request (a nested inclusion).
// Such a recording is made from a name's second reading on (RecordsAt),
// and at most RecordingsMax times in a run (a file whose readings keep
// coming out void or keep missing their check is then just read). The
// file is known by the resource manager's identity
// (vtr_CCompResMgr::IdentifyStream): a recording is kept only when the
// identity asked before the reading is settled (a later change is sure to
// move its key), and it is written again only while the identity asked at
// the later inclusion has the same key; so a file replaced or rewritten
// between two inclusions, or while it was read, is read again. A manager
// that cannot tell leaves every inclusion to be read.
//
// Recordings belong to the outermost run (the accelerators' state) and
// are kept by include name: a file reached under two names is recorded
// under each.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_GUARD_H
#define VTR_LIB_STREAM_PREPRO_GUARD_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/lib_stream_prepro_run.h"
#include "sys/sys_stack.h"
#include "util/util_hashtable.h"
#include "util/util_shortcopy.h"

#include <cstdint>

class vtr_CLibStreamPreproGuardCache;

// The reading of one inclusion while it runs: sees the run's writes, the
// loops it enters, the directives they read and the accelerators' lookups.
class vtr_CLibStreamPreproGuardRecording final : public vtr_CLibStreamPreproRecorder {
 public:
  VTR_SYS_HEAP_OPERATORS
  // What a recording stands for: the reading as it runs, or the reading
  // of a later inclusion once the file's guard is defined (see above).
  enum class Kind { Reading, Skipped };
  // One write, as the destination got it: a code point (count 0, the code
  // point in Value) or a run of count bytes at Value of the recording's
  // bytes, attributed to Line and Col of the stream being read, after a
  // carriage return or not (it decides whether a line feed written there
  // ends a line of the position map), or a run of line feeds (LineFeeds).
  // 16 bytes: a guarded header keeps one per run of line ends of its
  // skipped text and per run of blanks.
  struct Write {
    static constexpr uint32_t AfterCr = 1u << 31;
    // Held: every character of the run stands at the position (a text
    // source's, or a run of a use's blanks), else each a column after the
    // one before.
    static constexpr uint32_t Held = 1u << 30;
    // A run with bytes beyond ASCII, whose code points a replay counts
    // again; without it they are its bytes. Counting every run's code
    // points took a third of a replay's own samples on the guarded tree of
    // 8 MiB (bench/prepro_corpus.py guarded-tree): 933 M instructions
    // against 922 M, the processor time within the noise (least of 11).
    static constexpr uint32_t BeyondAscii = 1u << 29;
    // Line feeds, none after a carriage return: the first at Line and Col,
    // and the count further ones each on the line after the one before, at
    // the columns kept as 16-bit numbers at Value of the recording's bytes.
    // A skipped reading writes mostly these; one Write each took 16 bytes a
    // line end, which a replay read back cold (a recording is replayed
    // long after it is made). On the guarded tree of 8 MiB
    // (bench/prepro_corpus.py guarded-tree) 8,383 page faults instead of
    // 8,713, and 123.3 ms against 125.2 ms (least of 21, pinned to one
    // core, alternating; a second time 128.9 against 130.3), with 1.7%
    // more instructions (1,040 M, callgrind).
    static constexpr uint32_t LineFeeds = 1u << 28;
    static constexpr uint32_t Flags = AfterCr | Held | BeyondAscii | LineFeeds;
    int32_t Line;
    int32_t Col;
    int32_t Value;
    uint32_t CountAndFlags;
    int32_t GetCount() const noexcept { return int32_t(CountAndFlags & ~Flags); }
    bool IsHeld() const noexcept { return (CountAndFlags & Held) != 0; }
    bool IsBeyondAscii() const noexcept { return (CountAndFlags & BeyondAscii) != 0; }
    bool IsAfterCr() const noexcept { return (CountAndFlags & AfterCr) != 0; }
    bool IsLineFeeds() const noexcept { return (CountAndFlags & LineFeeds) != 0; }
  };
  // One name looked up: its Length bytes at At of the name bytes, and what
  // the lookup found.
  // 16 bytes: the stamp (which of the cache's change stamps the name goes
  // by, vtr_CLibStreamPreproGuardCache::Changed) shares a word with the
  // length, so that recordings keep the size they had before it came (on
  // the guarded tree of 8 MiB a word more each took 4 ms). Sixteen bits
  // each: with thirteen of stamp, the thousands of definitions a guarded
  // tree makes between two replays of a header (14,359 in that tree) had
  // moved most stamps, and most names were looked up again; with sixteen
  // the run takes 120.1 ms against 122.0 ms (least of 21, pinned to one
  // core, alternating; again 120.3 against 122.4), 1,014 M instructions
  // against 1,040 M. Eighteen (a table of 2 MiB) took 121.8 against 120.0.
  struct Name {
    static constexpr int LengthBits = 16;  // a longer name voids the recording
    int32_t At;
    uint32_t Length : LengthBits;
    uint32_t Stamp : 32 - LengthBits;
    vtr_CUtilRef<vtr_CLibStreamPreproMacro> Found;
  };

  vtr_CLibStreamPreproGuardRecording() noexcept = default;
  ~vtr_CLibStreamPreproGuardRecording() = default;
  vtr_CLibStreamPreproGuardRecording(const vtr_CLibStreamPreproGuardRecording&) = delete;
  vtr_CLibStreamPreproGuardRecording& operator=(const vtr_CLibStreamPreproGuardRecording&) = delete;

  void TakeChar(const vtr_CUtilTextStreamPos& pos, int32_t c) override;
  void TakeSpace(const vtr_CUtilTextStreamPos& pos) override;
  void TakeText(const vtr_CUtilTextStreamPos& pos, const char* text, int count, int chars, bool held) override;
  void TakeCheck(int depth, uintptr_t stack) noexcept override {
    if (depth > MaxDepth) MaxDepth = depth;
    if (stack < StackLow) StackLow = stack;
  }
  void TakeDirective(int depth, int code) noexcept override;
  void TakeLookUp(const char* name, int length, vtr_CLibStreamPreproMacro* found) override;
  void TakeUse(vtr_CLibStreamPreproMacro& macro) override;

 private:
  friend class vtr_CLibStreamPreproGuardCache;

  // Where a skipped reading stands in the file's shape: before the guard's
  // "ifndef", after it (its name is looked up next), inside its branch,
  // past its "endif".
  enum class Step { Before, Named, Inside, Closed };

  // Empties the recording for a reading of kind from the run's current
  // depth of a stream named streamName; stack is where the inclusion
  // stands on the stack (vtr_SysStackHere in a function that Exec::Res
  // calls).
  void Start(const vtr_CLibStreamPreproRun& run, Kind kind, const vtr_CUtilStr& streamName, uintptr_t stack);
  // Whether nothing void happened, counted from Start, as the run stands,
  // and a skipped reading had its shape.
  bool IsClean(const vtr_CLibStreamPreproRun& run) const;
  // Whether a write or lookup made now stands inside the guard's branch
  // of a skipped reading (deeper than the file's top-level loop); void
  // when it comes where the shape allows none.
  bool InsideBranch() noexcept;
  // Appends a write at pos; void when pos is not the stream's own.
  void Take(const vtr_CUtilTextStreamPos& pos, int32_t value, int32_t count, uint32_t flags = 0);
  // Counts size more bytes kept; void past RecordingBytesMax.
  void Grew(int64_t size) noexcept;

  vtr_CUtilArray<Write> Writes;
  vtr_CUtilStrBuf Bytes;
  vtr_CUtilArray<Name> Names;
  vtr_CUtilStrBuf NameBytes;
  // The uses counted towards reading a body (a few per macro and run).
  vtr_CUtilArray<vtr_CUtilRef<vtr_CLibStreamPreproMacro>> Uses;
  int64_t Size = 0;  // of the five, as kept
  // Where each of the last names looked up stands in Names, by a few bits
  // of its bytes (plus one; 0: none), so that a name looked up again soon
  // after is held once (a clean reading saw the table unchanged: it found
  // the same). Not every repeat is caught, and none need be: it only
  // keeps recordings small. Measured on the guarded tree of 4 MiB
  // (bench/prepro_corpus.py guarded-tree, 2,049 headers): a recording
  // holds 133 names instead of 263 (117 distinct), and the run takes
  // 82.5 ms against 88.7 ms keeping every lookup and 88.6 ms keeping
  // exactly one of each name through a hash set (whose hashing costs more
  // than the shorter checks save).
  static constexpr int RecentCount = 256;
  int32_t Recent[RecentCount] = {};
  vtr_CUtilStr StreamName;  // every write's position must carry it
  // The count of writes when the last one is a use's blank or a run of
  // them (TakeSpace), else not.
  int BlankRun = 0;
  const vtr_CLibStreamPreproRun* Run = nullptr;
  Kind Of = Kind::Reading;
  // A skipped reading: the depth of the file's top-level loop, where it
  // stands in the file's shape, and the guard's name.
  int TopDepth = 0;
  Step At = Step::Before;
  vtr_CUtilStrBuf GuardName;
  // The inclusion's depth and place on the stack, and the deepest and the
  // lowest at which the reading checked the bound (the inclusion's own
  // check was made where it stands).
  int DepthStart = 0;
  int MaxDepth = 0;
  uintptr_t StackStart = 0;
  uintptr_t StackLow = 0;
  uint64_t TallyStart = 0;
  uint64_t ChangesStart = 0;
  bool Void = false;
};

// The recordings of one run, by include name, and the inclusions that use
// them (Request).
class vtr_CLibStreamPreproGuardCache final : public vtr_CLibStreamPreproAccelPart {
  struct Kept;
  struct Entry;

 public:
  VTR_SYS_HEAP_OPERATORS
  // One recording: writes, names and bytes together.
  static constexpr int64_t RecordingBytesMax = int64_t(1) << 20;
  // All recordings kept in one run; a recording that would pass it is not
  // kept. A guarded header of 2 KiB keeps about 4 KiB (a write per line
  // end of its skipped text, a name per token in it, most of them once),
  // so this holds some eight thousand of them.
  static constexpr int64_t BytesMax = int64_t(32) << 20;
  // Recordings of one include name in a run.
  static constexpr int RecordingsMax = 3;
  // A name is recorded at its second reading while the recordings pay:
  // once this many are made, only while the run has written at least half
  // as many inclusions from them as it has made, else at its third. Most
  // names read twice in a guarded tree are read again, most in an
  // include-heavy tree are not. Processor time pinned to one core, least
  // of 9 (bench/prepro_corpus.py; main without the cache, then recording
  // always at the second reading, always at the third, and this):
  // guarded-tree 4 MiB 80.8 ms; 69.5, 77.8, 71.5; guarded-tree 8 MiB
  // 162.4 ms; 146.2, 158.7, 150.1; include-heavy 8 MiB 93.1 ms; 105.4,
  // 97.7, 101.2.
  static constexpr int RecordingsToLearn = 256;
  // A first reading is recorded as skipped while that pays: once this
  // many are made, the rest of the run records first readings only if it
  // has written at least one inclusion from them for every
  // SkippedPerReplay made; else a file is recorded from its second
  // reading on, as it stands. A skipped recording costs about half a
  // reading and pays only for a file included again, which in a tree of
  // guarded headers most are, in a tree read mostly once few are
  // (bench/prepro_corpus.py, 8 MiB, at the 1,024th recording:
  // guarded-tree 223 inclusions written from them, in the end 3,392 of
  // 4,096 files written again at least once; include-heavy 72, and about
  // 2,000 of 4,934). Processor time pinned to one core, least of 11,
  // recording every first reading and this: include-heavy 106.5 ms,
  // 104.7 ms; guarded-tree 114.0 ms, 113.5 ms.
  static constexpr int64_t SkippedToLearn = 1024;
  static constexpr int64_t SkippedPerReplay = 8;
  // What a recording's check of the stack allows for (Fits).
  static constexpr uintptr_t StackSlack = 1024;

  vtr_CLibStreamPreproGuardCache() = default;
  ~vtr_CLibStreamPreproGuardCache();
  vtr_CLibStreamPreproGuardCache(const vtr_CLibStreamPreproGuardCache&) = delete;
  vtr_CLibStreamPreproGuardCache& operator=(const vtr_CLibStreamPreproGuardCache&) = delete;

  // Tells the cache of run, if it has one, that the run's loop has just
  // changed the entry of the length bytes at name in the table, whose count
  // of changes was before until then (a "define" or "undef").
  static void Changed(vtr_CLibStreamPreproRun& run, const char* name, int length, uint64_t before) noexcept {
    if (run.Accel != nullptr && run.Accel->Guards != nullptr) run.Accel->Guards->Stamp(*run.State, name, length, before);
  }
  // The change stamp a name goes by: its first and last eight bytes (or
  // four, or each of fewer) and its length, mixed. Names that share them
  // share a stamp, which only costs a replay a lookup more. Against a hash
  // of every byte (vtr_UtilHashBytes), on the guarded tree of 8 MiB
  // (bench/prepro_corpus.py guarded-tree): 116.4 ms against 117.8 ms (least
  // of 11, pinned to one core), 929 M instructions against 941 M.
  static uint32_t StampOf(const char* name, int length) noexcept {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    uint64_t head = 0, tail = 0;
    if (length >= 8) {
      head = vtr_UtilLoadWord<uint64_t>(p);
      tail = vtr_UtilLoadWord<uint64_t>(p + length - 8);
    } else if (length >= 4) {
      head = vtr_UtilLoadWord<uint32_t>(p);
      tail = vtr_UtilLoadWord<uint32_t>(p + length - 4);
    } else if (length > 0) {
      head = p[0] | unsigned(p[length / 2]) << 8;
      tail = p[length - 1];
    }
    const uint64_t mixed = (head * 0x9E3779B97F4A7C15u) ^ ((tail ^ uint64_t(length)) * 0xC2B2AE3D27D4EB4Fu);
    return uint32_t((mixed ^ (mixed >> 29)) >> (64 - StampBits));
  }

  // One resource request of a run (vtr_CLibStreamPreproCore::Exec::Res), made
  // before the manager is asked: in an accelerated run with the guard
  // layer, it asks the manager for the resource's identity and knows
  // whether a recording can stand for the reading (CanReplay); otherwise,
  // and in plain runs, it does nothing. Exec::Res then, in this order:
  // either has the manager record the request (NoteRequest) or calls
  // OpenStream, registers the notification entry, and either writes the
  // recording (Replay) or reads the stream between StartReading and
  // EndReading, which records the reading when it is worth it.
  class Request {
   public:
    Request(vtr_CLibStreamPreproRun& run, const vtr_CUtilStr& name) {
      if (run.Accel != nullptr) Begin(run, name);
    }
    ~Request() {
      if (Recording) Abandon();
      if (Outer != nullptr) Resume();
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    bool CanReplay() const noexcept { return Replayable; }
    // Has the manager record the request as OpenStream would.
    void NoteRequest(vtr_CLibStreamPreproRun& run, const vtr_CUtilStr& location, vtr_CUtilNotifRecv* recv) const;
    // Writes the recording, as reading the resource would; false, with
    // nothing written, when the manager or the gatherer changed the table
    // while they were handed the request and the recording no longer
    // stands for the reading (the resource must then be opened after all).
    bool Replay(vtr_CLibStreamPreproRun& run);
    // stream: what OpenStream gave.
    void StartReading(vtr_CLibStreamPreproRun& run, vtr_CUtilStream* stream) {
      if (Cache != nullptr) Start(run, stream);
    }
    void EndReading(vtr_CLibStreamPreproRun& run) {
      if (Recording) End(run);
    }

   private:
    void Begin(vtr_CLibStreamPreproRun& run, const vtr_CUtilStr& name);
    void Start(vtr_CLibStreamPreproRun& run, vtr_CUtilStream* stream);
    void End(vtr_CLibStreamPreproRun& run);
    // Stops recording: a throw passes, or a nested request voids it.
    void Abandon() noexcept;
    // The recording of the request that encloses this one, a skipped
    // reading of a file that requests this resource inside its guard's
    // branch: unseen while this one runs (Pause), seen again after it
    // (Resume).
    void Pause() noexcept;
    void Resume() noexcept;

    vtr_CLibStreamPreproGuardCache* Cache = nullptr;  // null: nothing to do
    vtr_CLibStreamPreproRun* Run = nullptr;
    // The include name's entry. Only a request moves entries: the entry
    // stays where it is until the reading, and a reading recorded as it
    // stands makes none; a skipped one finds its entry again at its end.
    Entry* Of = nullptr;
    vtr_CUtilStr IncludeName;
    vtr_CCompResMgrIdentity Before;
    bool Replayable = false;
    uint64_t ChangesChecked = 0;  // the table's count of changes when the names were checked
    bool Records = false;  // the reading is to be recorded
    bool AsksOpened = false;  // with the identity of the stream opened (Before not asked)
    vtr_CLibStreamPreproGuardRecording::Kind Kind = vtr_CLibStreamPreproGuardRecording::Kind::Reading;  // as which
    bool Recording = false;  // it is being recorded (until a nested request voids it)
    vtr_CLibStreamPreproGuardRecording* Into = nullptr;  // while it is
    Request* Outer = nullptr;  // paused while this request runs
  };

 private:
  // The entry of an include name, made at its first request.
  Entry& EntryOf(const vtr_CUtilStr& name);
  // At which reading of a name it is recorded as it stands.
  int RecordsAt() const noexcept;
  // Whether a first reading is recorded as skipped.
  bool SkipsPay() noexcept;
  // Whether kept stands for reading the resource now, from the run's
  // current depth and stack (as for Start), with identity as the manager
  // gives it; it is then known to at the table's current count of changes.
  bool Fits(vtr_CLibStreamPreproRun& run, uintptr_t stack, Kept& kept, const vtr_CCompResMgrIdentity& identity);
  // Changed: stamps what name goes by with the count of changes now.
  void Stamp(const vtr_CLibStreamPreproState& state, const char* name, int length, uint64_t before) noexcept;
  // Whether the stamps tell every change made since the count of changes
  // since: none went past them (a client's change of the table, through
  // its message handler, resource manager or gatherer, or another run).
  bool StampsTellFrom(uint64_t since, uint64_t now) noexcept;
  // Points the run's and the accelerators' taps at recording (or at none).
  static void Attach(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproRecorder* recording) noexcept;

  // What the cache knows of one include name.
  struct Entry {
    explicit Entry(const vtr_CUtilStr& name) noexcept : Name(name) {}
    Entry(Entry&& other) noexcept
        : Name(other.Name),
          Readings(other.Readings),
          Recordings(other.Recordings),
          CannotTell(other.CannotTell),
          Recording(other.Recording) {
      other.Recording = nullptr;
    }
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    vtr_CUtilStr Name;
    int Readings = 0;    // in this run
    int Recordings = 0;  // readings recorded in this run, kept or not
    bool CannotTell = false;  // the manager could not identify it once: never asked again
    Kept* Recording = nullptr;  // owned
  };
  struct EntryTraits {
    static uint32_t Hash(const vtr_CUtilStr& name) noexcept {
      return vtr_UtilHashBytes(name.GetCharsOrEmpty(), name.GetLength());
    }
    static bool Matches(const Entry& entry, const vtr_CUtilStr& name) noexcept { return entry.Name.Compare(name) == 0; }
    static const vtr_CUtilStr& KeyOf(const Entry& entry) noexcept { return entry.Name; }
  };
  vtr_CUtilHashTable<Entry, EntryTraits> Entries;
  // The readings being recorded, one in each other's skipped branch: the
  // first Level of Scratch, each owned.
  vtr_CUtilArray<vtr_CLibStreamPreproGuardRecording*> Scratch;
  int Level = 0;
  Request* Owner = nullptr;  // the request whose recording sees the run now
  // The table's count of changes at the last change of any name that goes
  // by each stamp, as the loop made them (Changed): a recorded name whose
  // stamp lies at or before the count at which its recording was last
  // known to hold finds what it found then, unless a change went past the
  // stamps since (StampsTellFrom). This spares a replay most of its
  // lookups: on the guarded tree of 8 MiB (bench/prepro_corpus.py
  // guarded-tree, 9,847 replays) the run takes 115.5 ms against 116.6 ms
  // asking every name (least of 11, pinned to one core), 929 M
  // instructions against 963 M.
  static constexpr int StampBits = 32 - vtr_CLibStreamPreproGuardRecording::Name::LengthBits;
  uint64_t Stamps[1 << StampBits] = {};
  uint64_t Accounted = 0;  // the count of changes up to which the stamps tell every change
  uint64_t Unaccounted = 0;  // the count of changes after the last change they missed
  int64_t BytesKept = 0;
  // Whether the manager tells the identity of a stream it has opened
  // (vtr_CCompResMgr::IdentifyOpenedStream), learnt at the first reading
  // recorded as skipped: a first reading then asks nothing before it
  // opens the file (on the guarded tree of 8 MiB, 4,096 status queries of
  // 18,052 fewer; on the include-heavy one of 8 MiB, whose names have
  // three parts, 14,802 of 28,911).
  enum class Tells { Unknown, Yes, No } OpenedTells = Tells::Unknown;
  int64_t Recordings = 0;  // made in this run
  int64_t Replays = 0;     // inclusions written from them
  int64_t SkippedRecordings = 0;  // made of first readings, as skipped
  int64_t SkippedReplays = 0;     // inclusions written from those
  bool SkipsJudged = false;
  bool SkipsOff = false;
};

#endif
