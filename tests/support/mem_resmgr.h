// A resource manager over texts held in memory, for tests: it opens each
// resource as a memory stream named after the resource, records every
// request, may keep the notification receivers it is handed, and can be made
// to throw on a chosen request. On request it also tells a resource's
// identity without opening it (IdentifyStream): the key is a version that
// every Add of the name moves, so that a text replaced between two requests
// is never taken for the one before.
#ifndef VTR_TESTS_SUPPORT_MEM_RESMGR_H
#define VTR_TESTS_SUPPORT_MEM_RESMGR_H

#include "comp/comp_resmgr.h"
#include "util/util_streammem.h"

#include <cstdint>
#include <functional>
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

  void Add(const std::string& name, const std::string& text) {
    Texts[name] = text;
    if (!Coarse || Versions.count(name) == 0) Versions[name] = ++LastVersion;
  }
  // While on, Add leaves a name's version as it was, as a file's times stay
  // within one tick of a coarse clock, and IdentifyStream calls no answer
  // settled.
  void CoarseKeys(bool on) { Coarse = on; }
  // Whether IdentifyStream answers (off by default: the base's "cannot
  // tell", so that every request is opened).
  void Identifies(bool on) { Identify = on; }
  // Called with the name of every request that OpenStream opens, after the
  // stream over its text is made: a client's code that changes what it
  // serves while the text is being read.
  std::function<void(const std::string&)> OnOpen;

  // Request number index (counted from 0) throws a vtr_CUtilMsg with code
  // "test/resmgr.open_failed" before anything is handed back; -1: never.
  void ThrowAt(int index) { ThrowIndex = index; }
  // Whether to keep a reference to each entry whose receiver arrives.
  void KeepReceivers(bool keep) { Keep = keep; }

  void OpenStream(const vtr_CUtilStr& location, const vtr_CUtilStr& name, int mode, int flags, vtr_CUtilStr& outStr,
                  vtr_CUtilStream*& outStream, bool& outFlag, vtr_CUtilNotifRecv* recv) override {
    Record(location, name, mode, flags, recv);
    auto it = Texts.find(name.GetCharsOrEmpty());
    if (it == Texts.end()) return;
    vtr_CUtilStream* stream = new vtr_CUtilStreamMem(name, it->second.data(), int64_t(it->second.size()));
    vtr_CUtilPtrBase::RefAddOf(stream);  // the reference that goes to the caller
    outStream = stream;
    outStr = name;
    outFlag = true;
    ++Opened;
    if (OnOpen) OnOpen(name.GetCharsOrEmpty());
  }

  bool IdentifyStream(const vtr_CUtilStr& name, int, int, vtr_CCompResMgrIdentity& out) override {
    auto it = Versions.find(name.GetCharsOrEmpty());
    if (!Identify || it == Versions.end()) return false;
    out.Path = name;
    out.StreamName = name;
    out.Key[0] = it->second;
    out.Settled = !Coarse;
    return true;
  }

  // As OpenStream records a request, throwing at the same request.
  void NoteRequest(const vtr_CUtilStr& location, const vtr_CUtilStr& name, int mode, int flags,
                   const vtr_CCompResMgrIdentity&, vtr_CUtilNotifRecv* recv) override {
    Record(location, name, mode, flags, recv);
  }

  std::vector<Request> Requests;
  std::vector<vtr_CUtilRef<vtr_CUtilNotifEntry> > Kept;
  int Opened = 0;  // streams handed out

 private:
  void Record(const vtr_CUtilStr& location, const vtr_CUtilStr& name, int mode, int flags, vtr_CUtilNotifRecv* recv) {
    Requests.push_back({location.GetCharsOrEmpty(), name.GetCharsOrEmpty(), mode, flags, recv != nullptr});
    if (int(Requests.size()) - 1 == ThrowIndex) {
      vtr_CUtilMsg msg;
      msg.SetCode("test/resmgr.open_failed");
      msg.SetText("Cannot open. ");
      msg.AddInfo(location);
      throw msg;
    }
    if (Keep && recv != nullptr) Kept.push_back(vtr_CUtilRef<vtr_CUtilNotifEntry>(vtr_CUtilNotifEntry::OfRecv(recv)));
  }

  std::map<std::string, std::string> Texts;
  std::map<std::string, uint64_t> Versions;
  uint64_t LastVersion = 0;
  bool Identify = false;
  bool Coarse = false;
  int ThrowIndex = -1;
  bool Keep = false;
};

#endif
