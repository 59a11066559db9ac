/*
 * Counts notifications per entry, keeping the latest code, and holds gathered entries by counted
 * reference in call order.
 */
#include "util/util_notif.h"

vtr_CUtilNotifEntry::~vtr_CUtilNotifEntry() = default;

void vtr_CUtilNotifEntry::HandleNotif(int code) {
  ++NotifCount;
  LastCode = code;
}

vtr_CUtilNotifGatherCollect::~vtr_CUtilNotifGatherCollect() = default;

void vtr_CUtilNotifGatherCollect::AddEntry(vtr_CUtilNotifEntry* entry) {
  Entries.Append(vtr_CUtilRef<vtr_CUtilNotifEntry>(entry));
}
