// The macro table: macro records and the state that maps names to them.
#include "lib/stream/lib_stream_prepro.h"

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
  vtr_CUtilPtrBase* plan = BodyPlan;
  BodyPlan = nullptr;  // it was made for the old body
  vtr_CUtilPtrBase::RefReleaseOf(plan);
  return *this;
}

vtr_CLibStreamPreproMacro::~vtr_CLibStreamPreproMacro() { vtr_CUtilPtrBase::RefReleaseOf(BodyPlan); }

uint64_t vtr_CLibStreamPreproState::NewStamp() noexcept {
  return StampCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The count starts at 0 in a copy and is never copied by assignment; the
// records are shared with the other table.
vtr_CLibStreamPreproState::vtr_CLibStreamPreproState(const vtr_CLibStreamPreproState& other)
    : vtr_CUtilPtrBase(), MacroMap(other.MacroMap), HitCache(), Stamp(NewStamp()) {
  std::memcpy(NameFilter, other.NameFilter, sizeof NameFilter);
}

vtr_CLibStreamPreproState& vtr_CLibStreamPreproState::operator=(const vtr_CLibStreamPreproState& other) {
  // While the entries are copied, the filter covers both tables' names, so
  // that a copy that throws halfway leaves none of its entries unfindable.
  for (int i = 0; i < NameFilterBits / NameFilterWordBits; ++i) NameFilter[i] |= other.NameFilter[i];
  // The old entries go; none may stay remembered, even if the copy throws.
  if (this != &other) ResetHitCache();
  Stamp = NewStamp();
  MacroMap = other.MacroMap;  // the map leaves a self-assignment alone
  std::memmove(NameFilter, other.NameFilter, sizeof NameFilter);
  return *this;
}

vtr_CLibStreamPreproState::~vtr_CLibStreamPreproState() = default;

vtr_CLibStreamPreproMacro* vtr_CLibStreamPreproState::SearchMacro(vtr_CUtilCoStr name) const {
  const vtr_CUtilRef<vtr_CLibStreamPreproMacro>* entry = MacroMap.Search(name);
  return entry != nullptr ? entry->Get() : nullptr;
}

vtr_CLibStreamPreproMacro* vtr_CLibStreamPreproState::SearchMacroInTree(const char* name, int length,
                                                                        const vtr_CUtilStr** key) const {
  const vtr_CUtilStr* found = nullptr;
  const vtr_CUtilRef<vtr_CLibStreamPreproMacro>* entry = MacroMap.Search(name, length, &found);
  if (entry == nullptr) return nullptr;
  HitCache[HitSlotOf(name, length)] = HitSlot{found, entry};
  if (key != nullptr) *key = found;
  return entry->Get();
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
  Stamp = NewStamp();
  if (macro == nullptr) {
    ResetHitCache();
    return MacroMap.Remove(name);
  }
  // The bit goes first: should Set throw, it only costs a tree search.
  const unsigned bit = NameFilterBitOf(vtr_LibStreamPreproNameHash(name.GetCharsOrEmpty(), name.GetLength()));
  NameFilter[bit / NameFilterWordBits] |= uint64_t(1) << (bit % NameFilterWordBits);
  return MacroMap.Set(name, vtr_CUtilRef<vtr_CLibStreamPreproMacro>(macro));
}

bool vtr_CLibStreamPreproState::RemoveMacro(const vtr_CUtilStr& name) {
  ResetHitCache();  // the removed node may be remembered
  Stamp = NewStamp();
  return MacroMap.Remove(name);
}

bool vtr_CLibStreamPreproState::HasMacro(const vtr_CUtilStr& name) const { return MacroMap.Contains(name); }
