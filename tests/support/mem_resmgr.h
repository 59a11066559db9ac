// A resource manager over texts held in memory, for tests: it opens each
// resource as a memory stream named after the resource, records every
// request, may keep the notification receivers it is handed, and can be made
// to throw on a chosen request.
#ifndef VTR_TESTS_SUPPORT_MEM_RESMGR_H
#define VTR_TESTS_SUPPORT_MEM_RESMGR_H

#include "comp/comp_resmgr.h"
#include "util/util_streammem.h"

#include <map>
#include <string>
#include <vector>

class vtr_CTestResMgrMem : public vtr_CCompResMgr {
 public:
  struct Request {
    std::string Location;
    std::string Name;
    int Mode;
    int Flags;
    bool HadRecv;
  };

  void Add(const std::string& name, const std::string& text) { Texts[name] = text; }

  // Request number index (counted from 0) throws a vtr_CUtilMsg with code
  // "test/resmgr.open_failed" before anything is handed back; -1: never.
  void ThrowAt(int index) { ThrowIndex = index; }
  // Whether to keep a reference to each entry whose receiver arrives.
  void KeepReceivers(bool keep) { Keep = keep; }

  void OpenStream(const vtr_CUtilStr& location, const vtr_CUtilStr& name, int mode, int flags, vtr_CUtilStr& outStr,
                  vtr_CUtilStream*& outStream, bool& outFlag, vtr_CUtilNotifRecv* recv) override {
    Requests.push_back({location.GetCharsOrEmpty(), name.GetCharsOrEmpty(), mode, flags, recv != nullptr});
    if (int(Requests.size()) - 1 == ThrowIndex) {
      vtr_CUtilMsg msg;
      msg.SetCode("test/resmgr.open_failed");
      msg.SetText("Cannot open. ");
      msg.AddInfo(location);
      throw msg;
    }
    if (Keep && recv != nullptr) Kept.push_back(vtr_CUtilRef<vtr_CUtilNotifEntry>(vtr_CUtilNotifEntry::OfRecv(recv)));
    auto it = Texts.find(name.GetCharsOrEmpty());
    if (it == Texts.end()) return;
    vtr_CUtilStream* stream = new vtr_CUtilStreamMem(name, it->second.data(), int64_t(it->second.size()));
    vtr_CUtilPtrBase::RefAddOf(stream);  // the reference that goes to the caller
    outStream = stream;
    outStr = name;
    outFlag = true;
  }

  std::vector<Request> Requests;
  std::vector<vtr_CUtilRef<vtr_CUtilNotifEntry> > Kept;

 private:
  std::map<std::string, std::string> Texts;
  int ThrowIndex = -1;
  bool Keep = false;
};

#endif
