// Notification entries and gatherers.
//
// A vtr_CUtilNotifEntry stands for one thing a component depends on (a
// resource that was opened, say). Whoever provides that thing may keep the
// entry's receiver, vtr_CUtilNotifRecv, and call HandleNotif when it
// changes; whoever collects the dependencies of a piece of work keeps the
// entries through a vtr_CUtilNotifGather. Entries are counted: each holder
// keeps its own reference.
#ifndef VTR_UTIL_NOTIF_H
#define VTR_UTIL_NOTIF_H

#include "util/util_array.h"
#include "util/util_ptrbase.h"

class VTR_UTIL_API vtr_CUtilNotifRecv {
 public:
  // Told that what the entry stands for has changed; code says how (0: it
  // changed, other values are the notifier's own).
  virtual void HandleNotif(int code) = 0;

 protected:
  ~vtr_CUtilNotifRecv() = default;
};

class VTR_UTIL_API vtr_CUtilNotifEntry : public vtr_CUtilPtrBase, public vtr_CUtilNotifRecv {
 public:
  vtr_CUtilNotifEntry() noexcept : NotifCount(0), LastCode(0) {}
  ~vtr_CUtilNotifEntry() override;

  // Counts the notification and keeps its code.
  void HandleNotif(int code) override;
  int GetNotifCount() const noexcept { return NotifCount; }
  int GetLastCode() const noexcept { return LastCode; }

  // The entry behind a receiver that came from an entry's receiver view.
  static vtr_CUtilNotifEntry* OfRecv(vtr_CUtilNotifRecv* recv) noexcept {
    return static_cast<vtr_CUtilNotifEntry*>(recv);
  }

 private:
  int NotifCount;
  int LastCode;
};

class VTR_UTIL_API vtr_CUtilNotifGather : public vtr_CUtilPtrBase {
 public:
  // Collects entry; a gatherer that keeps it takes a reference of its own.
  virtual void AddEntry(vtr_CUtilNotifEntry* entry) = 0;
};

// A gatherer that keeps every entry it is given, in order.
class VTR_UTIL_API vtr_CUtilNotifGatherCollect : public vtr_CUtilNotifGather {
 public:
  ~vtr_CUtilNotifGatherCollect() override;
  void AddEntry(vtr_CUtilNotifEntry* entry) override;
  int GetCount() const noexcept { return Entries.GetCount(); }
  vtr_CUtilNotifEntry* Get(int index) const { return Entries[index].Get(); }

 private:
  vtr_CUtilArray<vtr_CUtilRef<vtr_CUtilNotifEntry> > Entries;
};

#endif
