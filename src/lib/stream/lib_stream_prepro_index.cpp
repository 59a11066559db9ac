// What accelerated runs keep beside a macro table.
#include "lib/stream/lib_stream_prepro_index.h"

vtr_CLibStreamPreproIndex& vtr_CLibStreamPreproIndex::Build(const vtr_CLibStreamPreproState& table) {
  vtr_CLibStreamPreproIndex* const index = new vtr_CLibStreamPreproIndex(table);
  // Enters the names the table already holds: one left out could leave its filter bit clear, and
  // MayHold would then deny a defined name.
  table.ForEachName(vtr_LibStreamPreproInternal, [&](const vtr_CUtilStr& name) { index->Add(name); });
  table.IndexSlot(vtr_LibStreamPreproInternal) = index;
  return *index;
}

void vtr_CLibStreamPreproIndex::Add(const vtr_CUtilStr& name) noexcept {
  const unsigned bit = FilterBitOf(name.GetCharsOrEmpty(), name.GetLength());
  // Bit 130, say, is bit 2 of Filter[2]; the one is 64 bits wide because the shift reaches 63.
  Filter[bit / 64] |= uint64_t(1) << (bit % 64);
}
