// The hashed index over a macro table's entries.
#include "lib/stream/lib_stream_prepro_index.h"

#include "lib/stream/lib_stream_prepro_scan.h"

#include <cstring>
#include <new>

namespace {

// The smallest table, and the load past which it doubles (one half: linear
// probes stay short).
constexpr uint32_t IndexSlotsMin = 64;

}  // namespace

vtr_CLibStreamPreproIndex& vtr_CLibStreamPreproIndex::Build(const vtr_CLibStreamPreproState& table) {
  vtr_CLibStreamPreproIndex* index = new vtr_CLibStreamPreproIndex;
  try {
    table.MacroMap.ForEach([&](const vtr_CUtilStr& key, const Entry& value) { index->Add(&key, &value); });
  } catch (...) {
    delete index;
    throw;
  }
  table.Index = index;
  return *index;
}

void vtr_CLibStreamPreproIndex::Add(const vtr_CUtilStr* key, const Entry* value) {
  if (2 * (Count + 1) > Mask + 1) Grow();
  Place(HashOf(key->GetCharsOrEmpty(), key->GetLength()), Slot::Of(key, value));
  const unsigned bit = FilterBitOf(key->GetCharsOrEmpty(), key->GetLength());
  Filter[bit / 64] |= uint64_t(1) << (bit % 64);
  ++Count;
  LineBodies += int(HasLineEnd(value->Get()));
}

bool vtr_CLibStreamPreproIndex::HasLineEnd(const vtr_CLibStreamPreproMacro* macro) noexcept {
  if (macro == nullptr) return false;
  return vtr_LibStreamPreproScan::HoldsLineEnd(reinterpret_cast<const unsigned char*>(macro->Content.GetCharsOrEmpty()),
                                               macro->Content.GetLength());
}

void vtr_CLibStreamPreproIndex::Place(uint64_t hash, const Slot& slot) noexcept {
  uint32_t i = HomeOf(hash);
  while (Tags[i] != 0) i = (i + 1) & Mask;
  Tags[i] = TagOf(hash);
  Slots[i] = slot;
}

vtr_CLibStreamPreproIndex::~vtr_CLibStreamPreproIndex() {
  vtr_SysFreeArray(Tags);
  vtr_SysFreeArray(Slots);
}

void vtr_CLibStreamPreproIndex::Grow() {
  const uint32_t oldCapacity = Mask == 0 ? 0 : Mask + 1;
  const uint32_t capacity = oldCapacity == 0 ? IndexSlotsMin : 2 * oldCapacity;
  if (capacity == 0) throw std::bad_alloc();  // past 2^31 slots
  // Nothing changes until both new arrays are had; from then on nothing
  // throws.
  uint16_t* const freshTags = vtr_CUtilOwnArray<uint16_t>::New(capacity);
  Slot* fresh;
  try {
    fresh = vtr_CUtilOwnArray<Slot>::New(capacity);
  } catch (...) {
    vtr_SysFreeArray(freshTags);
    throw;
  }
  uint16_t* const oldTags = Tags;
  Slot* const oldSlots = Slots;
  Tags = freshTags;
  Slots = fresh;
  Mask = capacity - 1;
  for (uint32_t i = 0; i < capacity; ++i) Tags[i] = 0;
  for (uint32_t i = 0; i < oldCapacity; ++i) {
    if (oldTags[i] != 0) Place(oldSlots[i].Hash(), oldSlots[i]);
  }
  vtr_SysFreeArray(oldTags);
  vtr_SysFreeArray(oldSlots);
}

void vtr_CLibStreamPreproIndex::Remove(const vtr_CUtilStr& key) noexcept {
  const int64_t found = SlotOf(key.GetCharsOrEmpty(), key.GetLength());
  if (found < 0) return;
  const uint32_t i = uint32_t(found);
  LineBodies -= int(HasLineEnd(Slots[i].Macro));
  // Backward shift: every later slot of the probe run that may move into
  // the hole does, so that no run is broken and no tombstone is left.
  for (uint32_t hole = i, j = (i + 1) & Mask;; j = (j + 1) & Mask) {
    if (Tags[j] == 0) {
      Tags[hole] = 0;
      break;
    }
    const uint32_t home = HomeOf(Slots[j].Hash());
    // j may fill the hole when its home does not lie in (hole, j].
    const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (movable) {
      Tags[hole] = Tags[j];
      Slots[hole] = Slots[j];
      hole = j;
    }
  }
  --Count;
}

void vtr_CLibStreamPreproIndex::Replace(const vtr_CUtilStr& key, vtr_CLibStreamPreproMacro* fresh) noexcept {
  const int64_t i = SlotOf(key.GetCharsOrEmpty(), key.GetLength());
  if (i < 0) return;
  LineBodies += int(HasLineEnd(fresh)) - int(HasLineEnd(Slots[i].Macro));
  Slots[i].Macro = fresh;
}
