// The macro table: macro records and the state that maps names to them.
#include "lib/stream/lib_stream_prepro.h"

#include "lib/stream/lib_stream_prepro_index.h"

#include <cstring>

namespace {

constexpr const char* AlreadyDefinedCode = "lib/stream/lib_stream_prepro.define_already_defind";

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

// The count starts at 0 in a copy and is never copied by assignment; the
// records are shared with the other table. The index is not copied: it
// belongs to the table it was built over.
vtr_CLibStreamPreproState::vtr_CLibStreamPreproState(const vtr_CLibStreamPreproState& other)
    : vtr_CUtilPtrBase(), MacroMap(other.MacroMap), Index(nullptr) {}

vtr_CLibStreamPreproState& vtr_CLibStreamPreproState::operator=(const vtr_CLibStreamPreproState& other) {
  if (this == &other) return *this;
  // The copy first: a throw leaves this table as it was. The old entries
  // go when the copy does, once this table holds the new ones.
  vtr_CUtilHashTable<Entry, EntryTraits> entries(other.MacroMap);
  NoteChange();
  MacroMap.Swap(entries);
  return *this;
}

vtr_CLibStreamPreproState::~vtr_CLibStreamPreproState() { delete Index; }

void vtr_CLibStreamPreproState::NoteChange() noexcept {
  ++Changes;
  delete Index;
  Index = nullptr;
}

vtr_CLibStreamPreproMacro* vtr_CLibStreamPreproState::SearchMacro(vtr_CUtilCoStr name) const {
  const char* chars = name.GetChars();
  return SearchMacro(chars, int(std::strlen(chars)));
}

vtr_CLibStreamPreproMacro* vtr_CLibStreamPreproState::SearchMacro(const char* name, int length,
                                                                  const vtr_CUtilStr** key) const {
  const Entry* entry = MacroMap.Find(NameView{name, length});
  if (entry == nullptr) return nullptr;
  if (key != nullptr) *key = &entry->Name;
  return entry->Macro.Get();
}

void vtr_CLibStreamPreproState::Define(vtr_CUtilMsgHandler* handler, const vtr_CUtilStr& location,
                                       const vtr_CUtilStr& name, const vtr_CUtilArray<vtr_CUtilStr>& paramNames,
                                       const vtr_CUtilStr& content) {
  // Held across the reports: a handler that touches this table must not
  // leave the old record's location dangling under us.
  const Entry* entry = MacroMap.Find(name);
  vtr_CUtilRef<vtr_CLibStreamPreproMacro> old(entry != nullptr ? entry->Macro.Get() : nullptr);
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
  ++Changes;
  if (Entry* entry = MacroMap.Find(name)) {
    entry->Macro.Reset(macro);  // the old record may go here, the entry complete
    return true;
  }
  MacroMap.Insert(Entry{name, vtr_CUtilRef<vtr_CLibStreamPreproMacro>(macro)});  // a throw changes nothing
  if (Index != nullptr) Index->Add(name);
  return false;
}

bool vtr_CLibStreamPreproState::RemoveMacro(const vtr_CUtilStr& name) {
  ++Changes;
  return MacroMap.Remove(name);
}

bool vtr_CLibStreamPreproState::HasMacro(const vtr_CUtilStr& name) const { return MacroMap.Find(name) != nullptr; }

int vtr_CLibStreamPreproState::GetMacroCount() const noexcept { return MacroMap.GetCount(); }

void vtr_CLibStreamPreproState::VisitMacros(
    void (*visit)(void* context, const vtr_CUtilStr& name, vtr_CLibStreamPreproMacro* macro), void* context) const {
  MacroMap.ForEach([&](const Entry& entry) { visit(context, entry.Name, entry.Macro.Get()); });
}
