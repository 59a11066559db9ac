// The accelerators' switch, their state for one run, and the run made for a
// call from outside.
#include "lib/stream/lib_stream_prepro_accel.h"

#include <atomic>

namespace {

// Whether runs started from now on are accelerated. Constant-initialised,
// so nothing runs for it at load.
std::atomic<bool> Accelerated{true};
std::atomic<unsigned> LayersOff{0};
std::atomic<unsigned> BodyReadAtUse{vtr_LibStreamPreproBodyReadAtUse};

}  // namespace

void vtr_CLibStreamPrepro::SetAccelerated(bool on) noexcept { Accelerated.store(on, std::memory_order_relaxed); }

bool vtr_CLibStreamPrepro::IsAccelerated() noexcept { return Accelerated.load(std::memory_order_relaxed); }

void vtr_LibStreamPreproSetLayersOff(unsigned layers) noexcept { LayersOff.store(layers, std::memory_order_relaxed); }

void vtr_LibStreamPreproSetBodyReadAtUse(unsigned use) noexcept {
  BodyReadAtUse.store(use > 0 ? use : 1, std::memory_order_relaxed);
}

vtr_CLibStreamPreproAccel::vtr_CLibStreamPreproAccel(const vtr_CLibStreamPreproCfg& cfg,
                                                     vtr_CUtilMsgHandler* handler)
    : TextRuns((LayersOff.load(std::memory_order_relaxed) & vtr_LibStreamPreproLayerTextRuns) == 0),
      Indexed((LayersOff.load(std::memory_order_relaxed) & vtr_LibStreamPreproLayerIndex) == 0),
      Parsed((LayersOff.load(std::memory_order_relaxed) & vtr_LibStreamPreproLayerBodies) == 0),
      // A run with an observer reads every inclusion, so that the
      // observer is told what it does (lib_stream_prepro_observer.h).
      Guarded((LayersOff.load(std::memory_order_relaxed) & vtr_LibStreamPreproLayerGuards) == 0 &&
              cfg.GetObserver() == nullptr),
      ReadAtUse(BodyReadAtUse.load(std::memory_order_relaxed)),
      Names(Indexed),
      Runs(cfg, Names),
      Tally(handler) {}

vtr_CLibStreamPreproAccel::~vtr_CLibStreamPreproAccel() {
  while (Owned != nullptr) {
    vtr_CLibStreamPreproAccelPart* const part = Owned;
    Owned = part->NextOwned;
    delete part;
  }
}

void vtr_CLibStreamPreproAccel::ReportTally::Report(int level, const vtr_CUtilMsg& msg) {
  ++Count;
  if (Client == nullptr) {
    if (level < 2) return;  // a warning is never thrown
    throw msg;
  }
  Client->Report(level, msg);
}

vtr_CLibStreamPreproOuterRun::vtr_CLibStreamPreproOuterRun(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                                           vtr_CUtilNotifGather* notifGather,
                                                           vtr_CLibStreamPreproState* state,
                                                           const vtr_CLibStreamPreproCfg& cfg,
                                                           vtr_CLibStreamPreproDest* dest)
    : Chained(handler),
      Accel(vtr_CLibStreamPrepro::IsAccelerated() ? new vtr_CLibStreamPreproAccel(cfg, Chained.GetHandler()) : nullptr),
      Run(Accel != nullptr ? Accel->GetHandler() : Chained.GetHandler(), resMgr, notifGather, state, cfg, dest, Accel) {
  Chained.Follow(Run.Chain);
  Run.ChainClient = Chained.GetClient();
}

vtr_CLibStreamPreproOuterRun::~vtr_CLibStreamPreproOuterRun() { delete Accel; }
