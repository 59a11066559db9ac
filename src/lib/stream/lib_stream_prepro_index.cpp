// What accelerated runs keep beside a macro table.
#include "lib/stream/lib_stream_prepro_index.h"

#include "lib/stream/lib_stream_prepro_scan.h"

vtr_CLibStreamPreproIndex& vtr_CLibStreamPreproIndex::Build(const vtr_CLibStreamPreproState& table) {
  vtr_CLibStreamPreproIndex* const index = new vtr_CLibStreamPreproIndex(table);
  table.MacroMap.ForEach(
      [&](const vtr_CLibStreamPreproState::Entry& entry) { index->Add(entry.Name, entry.Macro.Get()); });
  table.Index = index;
  return *index;
}

void vtr_CLibStreamPreproIndex::Add(const vtr_CUtilStr& name, const vtr_CLibStreamPreproMacro* macro) noexcept {
  const unsigned bit = FilterBitOf(name.GetCharsOrEmpty(), name.GetLength());
  Filter[bit / 64] |= uint64_t(1) << (bit % 64);
  LineBodies += int(HasLineEnd(macro));
}

void vtr_CLibStreamPreproIndex::Remove(const vtr_CLibStreamPreproMacro* macro) noexcept {
  LineBodies -= int(HasLineEnd(macro));
}

void vtr_CLibStreamPreproIndex::Replace(const vtr_CLibStreamPreproMacro* old,
                                        const vtr_CLibStreamPreproMacro* fresh) noexcept {
  LineBodies += int(HasLineEnd(fresh)) - int(HasLineEnd(old));
}

bool vtr_CLibStreamPreproIndex::HasLineEnd(const vtr_CLibStreamPreproMacro* macro) noexcept {
  if (macro == nullptr) return false;
  return vtr_LibStreamPreproScan::HoldsLineEnd(reinterpret_cast<const unsigned char*>(macro->Content.GetCharsOrEmpty()),
                                               macro->Content.GetLength());
}
