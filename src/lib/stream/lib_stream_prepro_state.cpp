// The macro table: macro records and the state that maps names to them.
#include "lib/stream/lib_stream_prepro.h"

#include "lib/stream/lib_stream_prepro_index.h"

#include <atomic>
#include <cstring>

namespace {

constexpr const char* AlreadyDefinedCode = "lib/stream/lib_stream_prepro.define_already_defind";

// The source of table stamps: constant-initialised, trivially destructible.
std::atomic<uint64_t> StampCounter{0};

}  // namespace

// ============================================================================
// Macro table
// ============================================================================

vtr_CLibStreamPreproMacro::vtr_CLibStreamPreproMacro(const vtr_CLibStreamPreproMacro& other)
    : vtr_CUtilPtrBase(other), Location(other.Location), ParamNames(other.ParamNames), Content(other.Content) {}

vtr_CLibStreamPreproMacro& vtr_CLibStreamPreproMacro::operator=(const vtr_CLibStreamPreproMacro& other) {
  Location = other.Location;
  ParamNames = other.ParamNames;
  Content = other.Content;
  vtr_CUtilPtrBase* const parsed = Parsed;  // read from the old body
  Parsed = nullptr;
  Uses = 0;
  vtr_CUtilPtrBase::RefReleaseOf(parsed);
  return *this;
}

vtr_CLibStreamPreproMacro::~vtr_CLibStreamPreproMacro() { vtr_CUtilPtrBase::RefReleaseOf(Parsed); }

uint64_t vtr_CLibStreamPreproState::NewStamp() noexcept {
  return StampCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The count starts at 0 in a copy and is never copied by assignment; the
// records are shared with the other table. The index is not copied: the
// copy's nodes are its own.
vtr_CLibStreamPreproState::vtr_CLibStreamPreproState(const vtr_CLibStreamPreproState& other)
    : vtr_CUtilPtrBase(), MacroMap(other.MacroMap), Index(nullptr), Stamp(NewStamp()) {}

vtr_CLibStreamPreproState& vtr_CLibStreamPreproState::operator=(const vtr_CLibStreamPreproState& other) {
  // The old nodes go, and the index with them, even if the copy throws.
  if (this != &other) NoteChange();
  Stamp = NewStamp();
  MacroMap = other.MacroMap;  // the map leaves a self-assignment alone
  return *this;
}

vtr_CLibStreamPreproState::~vtr_CLibStreamPreproState() { delete Index; }

void vtr_CLibStreamPreproState::NoteChange() noexcept {
  Stamp = NewStamp();
  delete Index;
  Index = nullptr;
}

vtr_CLibStreamPreproMacro* vtr_CLibStreamPreproState::SearchMacro(vtr_CUtilCoStr name) const {
  const vtr_CUtilRef<vtr_CLibStreamPreproMacro>* entry = MacroMap.Search(name);
  return entry != nullptr ? entry->Get() : nullptr;
}

vtr_CLibStreamPreproMacro* vtr_CLibStreamPreproState::SearchMacro(const char* name, int length,
                                                                  const vtr_CUtilStr** key) const {
  const vtr_CUtilRef<vtr_CLibStreamPreproMacro>* entry = MacroMap.Search(name, length, key);
  return entry != nullptr ? entry->Get() : nullptr;
}
void vtr_CLibStreamPreproState::Define(vtr_CUtilMsgHandler* handler, const vtr_CUtilStr& location,
                                       const vtr_CUtilStr& name, const vtr_CUtilArray<vtr_CUtilStr>& paramNames,
                                       const vtr_CUtilStr& content) {
  // Held across the reports: a handler that touches this table must not
  // leave the old record's location dangling under us.
  vtr_CUtilRef<vtr_CLibStreamPreproMacro> old(SearchMacro(name));
  if (old) {
    // Identical definitions are reported too: the definitions are never compared.
    vtr_CUtilMsg msg;
    msg.SetCode(AlreadyDefinedCode);
    msg.SetText("Macro \"[2]\" already defined at \"[1]\". ");
    msg.AddInfo(location);
    msg.AddInfo(old->Location);
    msg.AddInfo(name);
    if (handler == nullptr) throw msg;  // the table stays as it was
    handler->Report(2, msg);
    msg.Reset();
    msg.SetCode(AlreadyDefinedCode);
    msg.SetText("Sic: Macro \"[2]\" also defined at \"[1]\". ");
    msg.AddInfo(old->Location);
    msg.AddInfo(location);
    msg.AddInfo(name);
    handler->Report(2, msg);
  }
  vtr_CUtilRef<vtr_CLibStreamPreproMacro> macro(new vtr_CLibStreamPreproMacro);
  macro->Location = location;
  macro->ParamNames = paramNames;
  macro->Content = content;
  SetMacro(name, macro.Get());
}

void vtr_CLibStreamPreproState::DefineSimple(vtr_CUtilMsgHandler* handler, const vtr_CUtilStr& location,
                                             const vtr_CUtilStr& name, const vtr_CUtilStr& content) {
  Define(handler, location, name, vtr_CUtilArray<vtr_CUtilStr>(), content);
}

bool vtr_CLibStreamPreproState::SetMacro(const vtr_CUtilStr& name, vtr_CLibStreamPreproMacro* macro) {
  // Every entry holds a record: entering null would leave a name that
  // HasMacro sees but SearchMacro cannot give. A null record therefore
  // removes the entry; the result still says whether one was there.
  if (macro == nullptr) return RemoveMacro(name);
  Stamp = NewStamp();
  // A replaced value stays in its node; the index is told of the new record.
  if (Index != nullptr) Index->Replace(name, macro);
  const vtr_CUtilStr* key = nullptr;
  const vtr_CUtilRef<vtr_CLibStreamPreproMacro>* entry = nullptr;
  const bool replaced = MacroMap.Set(name, vtr_CUtilRef<vtr_CLibStreamPreproMacro>(macro), &key, &entry);
  if (!replaced && Index != nullptr) {
    try {
      Index->Add(key, entry);
    } catch (...) {
      NoteChange();  // an index that misses a name must not stay
      throw;
    }
  }
  return replaced;
}

bool vtr_CLibStreamPreproState::RemoveMacro(const vtr_CUtilStr& name) {
  Stamp = NewStamp();
  if (Index != nullptr) Index->Remove(name);  // before its node goes
  return MacroMap.Remove(name);
}

bool vtr_CLibStreamPreproState::HasMacro(const vtr_CUtilStr& name) const { return MacroMap.Contains(name); }
