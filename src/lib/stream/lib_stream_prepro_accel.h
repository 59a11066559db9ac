// The accelerators of one run: what only makes the preprocessor faster.
//
// The main loop and the expansion (lib_stream_prepro_exec.cpp,
// lib_stream_prepro_expand.cpp) are the definition of every rule. An
// accelerated run (vtr_CLibStreamPrepro::SetAccelerated, on by default)
// differs from a plain one in these places only, each of which takes a
// trivial case and leaves every other to the rule:
// - sources are read through inline operations of their exact class, and
//   the scanners take runs of ASCII bytes of one class at once
//   (lib_stream_prepro_access.h, lib_stream_prepro_scan.h), counting
//   bytes of one class in bulk (lib_stream_prepro_bulk.h);
// - the loop takes text runs (lib_stream_prepro_textrun.h): characters the character
//   step would copy and tokens that name neither a parameter nor a macro;
//   a run that stops before a token naming a macro hands the token step
//   the macro it found (Loop<A>::StepMacroUse), which then neither reads
//   nor looks up the token again;
// - names are looked up in the macro table's hashed index
//   (lib_stream_prepro_index.h, through lib_stream_prepro_lookup.h);
// - an expansion lends its bindings to its frame instead of entering them
//   in a map, and runs its text from a source on the stack;
// - a macro's body is read once by the scanners into pieces, which later
//   uses walk (lib_stream_prepro_body.h);
// - a re-included file may be written from a recording of an earlier
//   reading of it (lib_stream_prepro_guard.h).
// Each accelerator is a class of its own file pair; this object holds only
// the switches and the run's state, and owns the accelerators' parts for
// the run (vtr_CLibStreamPreproOuterRun owns it), but for the index, which
// belongs to the table it indexes. Text runs, the
// index, parsed bodies and the guard cache can be left out one by one
// (vtr_LibStreamPreproSetLayersOff) for the benchmarks that show what each
// buys.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_ACCEL_H
#define VTR_LIB_STREAM_PREPRO_ACCEL_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_lookup.h"
#include "lib/stream/lib_stream_prepro_textrun.h"

#include <cstdint>

class vtr_CLibStreamPreproBodyLent;
class vtr_CLibStreamPreproBodyScratch;
class vtr_CLibStreamPreproGuardCache;

// What an accelerator keeps for one run beside the switches: made at its
// first need by the accelerator's own code and handed to the run's
// vtr_CLibStreamPreproAccel (Own), which deletes it with itself. So the run
// object owns every accelerator's state without knowing its class.
class vtr_CLibStreamPreproAccelPart {
 public:
  virtual ~vtr_CLibStreamPreproAccelPart() = default;

 protected:
  vtr_CLibStreamPreproAccelPart() noexcept = default;
  vtr_CLibStreamPreproAccelPart(const vtr_CLibStreamPreproAccelPart&) = delete;
  vtr_CLibStreamPreproAccelPart& operator=(const vtr_CLibStreamPreproAccelPart&) = delete;

 private:
  friend class vtr_CLibStreamPreproAccel;
  vtr_CLibStreamPreproAccelPart* NextOwned = nullptr;
};

// The accelerators that can be switched off one by one, for the benchmarks
// that show what each buys (vtr_CLibStreamPrepro::SetAccelerated switches
// all of them, and the inline access with them, off at once).
// What each buys, from the layers benchmark (8 MiB corpora, medians of 5,
// one core): the time with all of them, and without the one.
enum : unsigned {
  // macro 125 -> 148 ms, plain 18.3 -> 54.5 ms, many macros (10^4) 68.2 -> 89.1 ms
  vtr_LibStreamPreproLayerTextRuns = 1,
  // macro 125 -> 156 ms, plain 18.3 -> 37.8 ms, many macros (10^4) 68.2 -> 97.6 ms
  vtr_LibStreamPreproLayerIndex = 2,
  // parsed bodies: macro 125 -> 197 ms, plain 18.3 -> 21.0 ms, many macros (10^4) 68.2 -> 82.8 ms
  vtr_LibStreamPreproLayerBodies = 4,
  // the guard cache: guarded tree (bench/prepro_corpus.py guarded-tree) 4 MiB 80.8 -> 71.5 ms, 8 MiB 162.4 -> 150.1 ms;
  // include-heavy 8 MiB 93.1 -> 101.2 ms (without -> with)
  vtr_LibStreamPreproLayerGuards = 8,
};
// The layers that accelerated runs started from now on leave out; 0 (the
// default) leaves out none.
VTR_LIB_STREAM_API void vtr_LibStreamPreproSetLayersOff(unsigned layers) noexcept;
// The use of a record at which accelerated runs started from now on read
// its body (lib_stream_prepro_body.h), from 1 (the first) on;
// vtr_LibStreamPreproBodyReadAtUse by default. Tests and the fuzzer read
// every body at its first use, so that every use walks it.
constexpr unsigned vtr_LibStreamPreproBodyReadAtUse = 4;
VTR_LIB_STREAM_API void vtr_LibStreamPreproSetBodyReadAtUse(unsigned use) noexcept;

class vtr_CLibStreamPreproAccel {
 public:
  VTR_SYS_HEAP_OPERATORS
  // handler is the client's (may be null); the run reports through
  // GetHandler instead.
  vtr_CLibStreamPreproAccel(const vtr_CLibStreamPreproCfg& cfg, vtr_CUtilMsgHandler* handler);
  ~vtr_CLibStreamPreproAccel();
  vtr_CLibStreamPreproAccel(const vtr_CLibStreamPreproAccel&) = delete;
  vtr_CLibStreamPreproAccel& operator=(const vtr_CLibStreamPreproAccel&) = delete;

  // The layers this run uses.
  const bool TextRuns;
  const bool Indexed;
  const bool Parsed;
  const bool Guarded;
  const uint32_t ReadAtUse;
  // The innermost argument list of a parsed body that a use is running
  // with, or null (lib_stream_prepro_body.h).
  const vtr_CLibStreamPreproBodyLent* LentLists = nullptr;
  // What a reading of a body needs besides the body, kept from one reading
  // to the next (made at the run's first reading, owned; null before).
  vtr_CLibStreamPreproBodyScratch* BodyScratch = nullptr;
  // The guard cache (made at the run's first resource request, owned; null
  // before and when the layer is left out; lib_stream_prepro_guard.h).
  vtr_CLibStreamPreproGuardCache* Guards = nullptr;

  // The run's lookups (their recorder is the recording of an inclusion
  // that sees every lookup, if any) and its text runs, which look names up
  // through them.
  vtr_CLibStreamPreproLookUp Names;
  const vtr_CLibStreamPreproTextRuns Runs;

  // Takes part, which an accelerator made for this run, to be deleted with
  // the run; returns it.
  template <class Part>
  Part* Own(Part* part) noexcept {
    vtr_CLibStreamPreproAccelPart* const base = part;
    base->NextOwned = Owned;
    Owned = base;
    return part;
  }
  // The handler an accelerated run reports through: it counts every report
  // (so that a recording of an inclusion can tell whether it saw one),
  // then hands it to the client's handler, or throws it when there is
  // none, exactly as the report-or-throw rule does (a warning, at level 1,
  // is then dropped: warnings are never thrown).
  vtr_CUtilMsgHandler* GetHandler() noexcept { return &Tally; }
  uint64_t GetTally() const noexcept { return Tally.Count; }

 private:
  class ReportTally final : public vtr_CUtilMsgHandler {
   public:
    explicit ReportTally(vtr_CUtilMsgHandler* client) noexcept : Client(client) {}
    void Report(int level, const vtr_CUtilMsg& msg) override;
    vtr_CUtilMsgHandler* const Client;
    uint64_t Count = 0;
  };
  ReportTally Tally;
  vtr_CLibStreamPreproAccelPart* Owned = nullptr;  // the parts, the last taken first
};

#endif
