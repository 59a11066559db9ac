// The engine's resource manager: opens resources by name.
#ifndef VTR_COMP_RESMGR_H
#define VTR_COMP_RESMGR_H

#include "comp/comp_export.h"
#include "util/util_notif.h"
#include "util/util_ptrbase.h"
#include "util/util_str.h"
#include "util/util_stream.h"

#include <cstdint>

// What a resource manager tells of the resource a request would open,
// without opening it (vtr_CCompResMgr::IdentifyStream).
struct vtr_CCompResMgrIdentity {
  static constexpr int KeyCount = 6;

  // The out string OpenStream would give (for a file, its real path).
  vtr_CUtilStr Path;
  // The name of the stream OpenStream would give.
  vtr_CUtilStr StreamName;
  // What the resource's bytes are known by: while two answers give the
  // same key, the resource holds the same bytes. For a file: its device,
  // inode, size, and the times of its last modification and of its last
  // change of status, in nanoseconds; a manager of other resources fills
  // what it knows them by (a version, a hash) and leaves the rest 0.
  uint64_t Key[KeyCount] = {};
  // Whether any later change of the bytes is sure to give another key.
  // False when the resource changed so recently that a change made now
  // could leave the key as it is (a file's times are as coarse as the
  // clock that stamps them).
  bool Settled = false;

  bool HasSameKey(const vtr_CCompResMgrIdentity& other) const noexcept {
    for (int i = 0; i < KeyCount; ++i)
      if (Key[i] != other.Key[i]) return false;
    return true;
  }
  // The same key, path and stream name.
  bool IsSameAs(const vtr_CCompResMgrIdentity& other) const noexcept {
    return HasSameKey(other) && Path.Compare(other.Path) == 0 && StreamName.Compare(other.StreamName) == 0;
  }
};

class VTR_COMP_API vtr_CCompResMgr : public vtr_CUtilPtrBase {
 public:
  // What OpenStream is asked to do with the resource (its third argument).
  enum : int { OpenRead = 1 };

  // Opens the resource name for the requester at location (a text for
  // messages, "name:line:col" for example). mode is OpenRead; flags is 0 (no
  // option is defined yet). On success outStream receives a readable stream
  // that carries one counted reference for the caller; when the resource
  // cannot be had, outStream stays null and the manager reports the fault
  // itself, if it reports at all. outStr receives the resolved path (empty
  // when nothing was opened) and outFlag whether the resource was found.
  // recv, when not null, is the receiver of a notification entry that the
  // manager may keep and notify when the resource changes.
  virtual void OpenStream(const vtr_CUtilStr& location, const vtr_CUtilStr& name, int mode, int flags,
                          vtr_CUtilStr& outStr, vtr_CUtilStream*& outStream, bool& outFlag,
                          vtr_CUtilNotifRecv* recv) = 0;

  // The two operations below let a caller that has read a resource before
  // skip reading it again when it knows what the reading gives: the
  // preprocessor writes a re-included file from what its earlier reading
  // wrote. A manager that does not override them is always asked with
  // OpenStream.
  //
  // Tells, without opening anything, recording anything or reporting, what
  // OpenStream with the same name, mode and flags would open now: true,
  // with out filled in, when it would open a stream over a resource whose
  // bytes out.Key stands for; false when the manager cannot tell (the
  // default), also when OpenStream would find nothing. A caller that then
  // wants the resource calls OpenStream, or NoteRequest below.
  virtual bool IdentifyStream(const vtr_CUtilStr& name, int mode, int flags, vtr_CCompResMgrIdentity& out) {
    (void)name, (void)mode, (void)flags, (void)out;
    return false;
  }
  // Tells what stream holds, a stream that OpenStream has just given for
  // name, mode and flags, before anything was read from it: true, with out
  // filled in as IdentifyStream would have filled it for that very
  // resource when it was opened (the same key, path and stream name), when
  // the manager knows; false, the default, when it cannot tell. A caller
  // that would record what it reads then need not ask IdentifyStream
  // before it opens the resource.
  virtual bool IdentifyOpenedStream(const vtr_CUtilStr& name, int mode, int flags, vtr_CUtilStream* stream,
                                    vtr_CCompResMgrIdentity& out) {
    (void)name, (void)mode, (void)flags, (void)stream, (void)out;
    return false;
  }
  // Records a request as OpenStream would have recorded it, for a caller
  // that IdentifyStream has just answered with identity and that takes the
  // resource's bytes from what it read before instead of opening it: the
  // manager lists the resource as opened, keeps recv as OpenStream would,
  // and so on. The arguments are those OpenStream would have been given.
  // Called only after such an answer; the default does nothing.
  virtual void NoteRequest(const vtr_CUtilStr& location, const vtr_CUtilStr& name, int mode, int flags,
                           const vtr_CCompResMgrIdentity& identity, vtr_CUtilNotifRecv* recv) {
    (void)location, (void)name, (void)mode, (void)flags, (void)identity, (void)recv;
  }
};

#endif
