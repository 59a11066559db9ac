// Resource inclusion: a resource known by name, asked of the resource
// manager, registered with the notification gatherer, and run as a
// top-level source with the caller's table, configuration and destination.
#include "lib/stream/lib_stream_prepro.h"

#include "lib/stream/lib_stream_prepro_guard.h"
#include "lib/stream/lib_stream_prepro_observer.h"
#include "lib/stream/lib_stream_prepro_run.h"

namespace {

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

void vtr_CLibStreamPreproCore::Exec::Res(Run& run, const vtr_CUtilStr& location, const vtr_CUtilStr& name) {
  if (run.ResMgr == nullptr) return;
  // Refused: not opened, no entry, no request, as if the include line were
  // not there.
  if (run.RefusedAtBound([&] { ErrorNestingTooDeep(run.Handler, location); })) return;
  const vtr_CLibStreamPreproChainGuard chain(run);
  // What the manager reports of the request stands where the include line does.
  vtr_CLibStreamPreproChainRequest request(run.ChainClient, run.Chain);
  const vtr_CLibStreamPreproChainStep step(run.Chain, location, name, run.Depth > 0);
  // An accelerated run may know what reading the resource writes from an
  // earlier reading of it, and then opens nothing (lib_stream_prepro_guard.h).
  vtr_CLibStreamPreproGuardCache::Request cached(run, name);

  vtr_CUtilRef<ResNotifEntry> entry;
  if (run.NotifGather != nullptr) entry.Reset(new ResNotifEntry);
  vtr_CUtilNotifRecv* const recv = entry ? static_cast<vtr_CUtilNotifRecv*>(entry.Get()) : nullptr;
  vtr_CUtilStr outStr;
  StreamOut outStream;
  bool outFlag = false;
  if (cached.CanReplay())
    cached.NoteRequest(run, location, recv);
  else
    run.ResMgr->OpenStream(location, name, vtr_CCompResMgr::OpenRead, 0, outStr, outStream.Ptr, outFlag, recv);
  if (run.NotifGather != nullptr) run.NotifGather->AddEntry(entry.Get());
  entry.Reset();  // ours only; the manager and the gatherer keep their own

  if (cached.CanReplay()) {
    if (cached.Replay(run)) return;
    // The manager or the gatherer changed the table while they were handed
    // the request: the resource must be read after all, and the manager
    // sees the request a second time.
    run.ResMgr->OpenStream(location, name, vtr_CCompResMgr::OpenRead, 0, outStr, outStream.Ptr, outFlag, nullptr);
  }
  request.End();
  // With an observer the guard cache is off (lib_stream_prepro_accel.cpp):
  // every inclusion told comes here.
  if (run.Observer != nullptr)
    run.Observer->HandleIncludeBegin(location, name, outStream.Ptr != nullptr,
                                     outStream.Ptr != nullptr ? vtr_CUtilStream::GetNameOf(outStream.Ptr) : vtr_CUtilStr());
  if (outStream.Ptr != nullptr) {
    const vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(
        new vtr_CLibStreamPreproSrcStream(outStream.Ptr, run.InputEncoding));
    cached.StartReading(run, outStream.Ptr);
    Src(run, src.Get());
    cached.EndReading(run);
  }
  if (run.Observer != nullptr) run.Observer->HandleIncludeEnd(location, name);
}

void vtr_CLibStreamPrepro::ExecRes(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr,
                                   vtr_CUtilNotifGather* notifGather, vtr_CLibStreamPreproState* state,
                                   const vtr_CLibStreamPreproCfg& cfg, vtr_CLibStreamPreproDest* dest,
                                   const vtr_CUtilStr& location, const vtr_CUtilStr& name) {
  vtr_CLibStreamPreproOuterRun run(handler, resMgr, notifGather, state, cfg, dest);
  vtr_CLibStreamPreproCore::Exec::Res(run.Get(), location, name);
}
