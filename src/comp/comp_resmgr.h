// The engine's resource manager: opens resources by name.
#ifndef VTR_COMP_RESMGR_H
#define VTR_COMP_RESMGR_H

#include "comp/comp_export.h"
#include "util/util_notif.h"
#include "util/util_ptrbase.h"
#include "util/util_str.h"
#include "util/util_stream.h"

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
};

#endif
