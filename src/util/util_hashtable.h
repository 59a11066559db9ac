// An open-addressing hash table over the system layer's array hook.
//
// vtr_CUtilHashTable<Entry, Traits> keeps its entries in one array of
// slots, each holding 32 bits of its entry's hash beside the entry (0 marks
// a free slot). An entry stands at the first free slot from its home on
// (linear probing); a lookup walks from the key's home to the first free
// slot and compares an entry's key only where the stored hash agrees, so a
// miss reads no key at all. A removal moves the later entries of the probe
// run back into the hole (backward shift): no marker of a removed entry is
// left, and a probe never walks farther than the run of occupied slots.
// The table doubles before an insertion would fill more than LoadMaxNum /
// LoadMaxDen of its slots; every operation is expected O(1).
//
// Traits say how keys hash and compare. A key may be of any type that the
// traits take (a view of a text for lookups, the entry's own key for
// insertions); equal keys must hash alike:
//   static uint32_t Hash(const K& key) noexcept;
//   static bool Matches(const Entry& entry, const K& key) noexcept;
//   static const KeyType& KeyOf(const Entry& entry) noexcept;
// The table spreads the hash over its slots itself (a multiplicative step),
// so even a hash whose low bits repeat (an address) serves.
//
// Entries must move without throwing; copying one may throw. A pointer to
// an entry stays valid until the next insertion or removal, which may move
// entries. An entry's destructor runs only once the table is consistent
// again, so a destructor may look the table up. Every operation that
// allocates leaves the table as it was when it throws.
#ifndef VTR_UTIL_HASHTABLE_H
#define VTR_UTIL_HASHTABLE_H

#include "sys/sys_mem.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

// A hash of the count bytes at chars, for tables keyed by texts: every byte
// counts, since the names of a text share prefixes and suffixes ("OBJ_12",
// "OBJ_17"). The 64-bit FNV-1a steps, folded to 32 bits. A byte at a time:
// a hash of eight bytes a step, its tail read as overlapping words,
// measured no faster behind the macro index's filter (within 1% on the
// plain, macro and many-macros corpora of bench/prepro_corpus.py).
inline uint32_t vtr_UtilHashBytes(const char* chars, int count) noexcept {
  uint64_t h = 14695981039346656037u;
  for (int i = 0; i < count; ++i) h = (h ^ static_cast<unsigned char>(chars[i])) * 1099511628211u;
  return uint32_t(h ^ (h >> 32));
}

template <class Entry, class Traits>
class vtr_CUtilHashTable {
  static_assert(std::is_nothrow_move_constructible<Entry>::value, "entries move without throwing");
  static_assert(std::is_nothrow_destructible<Entry>::value, "entries are released without throwing");

 public:
  // The most entries per slot after an insertion: linear probes stay short
  // below it (a miss reads about 1/2 (1 + 1/(1 - load)^2) slots, at most
  // 8.5 here, a hit 1/2 (1 + 1/(1 - load)), at most 2.5), and a table has
  // at most 8/3 slots per entry (just after it doubled). Seven eighths
  // halved the slots of 10^5 macro names but read 15% more lines of the
  // first-level cache per lookup.
  static constexpr uint32_t LoadMaxNum = 3;
  static constexpr uint32_t LoadMaxDen = 4;
  // The smallest array of slots, taken at the first insertion.
  static constexpr uint32_t CapacityMin = 16;

  vtr_CUtilHashTable() noexcept = default;
  // Copies every entry into a table of the same capacity, each at the same
  // slot. A copy that throws releases what it copied.
  vtr_CUtilHashTable(const vtr_CUtilHashTable& other) : vtr_CUtilHashTable() { CopyFrom(other); }
  vtr_CUtilHashTable(vtr_CUtilHashTable&& other) noexcept { Swap(other); }
  // Copies first and then lets the old entries go: a throw leaves this
  // table as it was.
  vtr_CUtilHashTable& operator=(const vtr_CUtilHashTable& other) {
    if (this != &other) {
      vtr_CUtilHashTable copy(other);
      Swap(copy);
    }
    return *this;
  }
  vtr_CUtilHashTable& operator=(vtr_CUtilHashTable&& other) noexcept {
    if (this != &other) {
      vtr_CUtilHashTable taken(std::move(other));
      Swap(taken);
    }
    return *this;
  }
  ~vtr_CUtilHashTable() { Clear(); }

  int GetCount() const noexcept { return int(Count); }
  bool IsEmpty() const noexcept { return Count == 0; }
  // The number of slots (0 before the first insertion), and the bytes
  // they take.
  int GetCapacity() const noexcept { return Slots != nullptr ? int(Mask + 1) : 0; }
  std::size_t GetBytes() const noexcept { return std::size_t(GetCapacity()) * sizeof(Slot); }

  // The entry whose key matches key, or null.
  template <class K>
  Entry* Find(const K& key) noexcept {
    return Find(key, Traits::Hash(key));
  }
  template <class K>
  const Entry* Find(const K& key) const noexcept {
    return Find(key, Traits::Hash(key));
  }
  // The same for a key whose hash (Traits::Hash(key)) the caller has
  // already, say kept beside a name it looks up again and again: the
  // general find, which the one above calls.
  template <class K>
  Entry* Find(const K& key, uint32_t hash) noexcept {
    const int64_t i = IndexOf(key, hash);
    return i >= 0 ? &Slots[i].Get() : nullptr;
  }
  template <class K>
  const Entry* Find(const K& key, uint32_t hash) const noexcept {
    const int64_t i = IndexOf(key, hash);
    return i >= 0 ? &Slots[i].Get() : nullptr;
  }

  // Enters entry, whose key no entry of the table may match yet, and
  // returns it in its slot. Grows first when needed; a throw (no memory, or
  // a copy of the entry that throws) leaves the table as it was.
  Entry& Insert(const Entry& entry) {
    Entry copy(entry);  // before anything changes
    return Place(std::move(copy), Traits::Hash(Traits::KeyOf(copy)));
  }
  Entry& Insert(Entry&& entry) { return Place(std::move(entry), Traits::Hash(Traits::KeyOf(entry))); }
  // The same for an entry whose key's hash (Traits::Hash) the caller has
  // already, from the Find that told it the key is not there.
  Entry& Insert(Entry&& entry, uint32_t hash) { return Place(std::move(entry), hash); }

  // Removes the entry whose key matches key; false when there is none.
  template <class K>
  bool Remove(const K& key) noexcept {
    const int64_t found = IndexOf(key, Traits::Hash(key));
    if (found < 0) return false;
    uint32_t hole = uint32_t(found);
    // Released after the probe run is whole again.
    const Entry gone(std::move(Slots[hole].Get()));
    Slots[hole].Get().~Entry();
    for (uint32_t j = (hole + 1) & Mask; Slots[j].Hash != 0; j = (j + 1) & Mask) {
      // j may fill the hole when its home is not after the hole in its run:
      // it then stands at least as far from its home as from the hole.
      if (((j - HomeOf(Slots[j].Hash)) & Mask) < ((j - hole) & Mask)) continue;
      Slots[hole].Hash = Slots[j].Hash;
      ::new (static_cast<void*>(Slots[hole].Room)) Entry(std::move(Slots[j].Get()));
      Slots[j].Get().~Entry();
      hole = j;
    }
    Slots[hole].Hash = 0;
    --Count;
    return true;
  }

  // Removes every entry and lets the slots go; the entries are released
  // once the table is empty.
  void Clear() noexcept {
    Slot* const slots = Slots;
    const uint32_t mask = Mask;
    Slots = nullptr;
    Mask = 0;
    Shift = 32;
    Count = 0;
    Release(slots, mask);
  }

  // Calls fn(entry) for every entry, in no particular order; fn must not
  // insert or remove.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    for (uint32_t i = 0; Slots != nullptr && i <= Mask; ++i)
      if (Slots[i].Hash != 0) fn(Slots[i].Get());
  }
  template <class Fn>
  void ForEach(Fn&& fn) {
    for (uint32_t i = 0; Slots != nullptr && i <= Mask; ++i)
      if (Slots[i].Hash != 0) fn(Slots[i].Get());
  }

  void Swap(vtr_CUtilHashTable& other) noexcept {
    std::swap(Slots, other.Slots);
    std::swap(Mask, other.Mask);
    std::swap(Shift, other.Shift);
    std::swap(Count, other.Count);
  }

 private:
  struct Slot {
    uint32_t Hash;  // the entry's, never 0; 0: the slot is free
    alignas(Entry) unsigned char Room[sizeof(Entry)];  // the array hook aligns for any fundamental type
    Entry& Get() noexcept { return *std::launder(reinterpret_cast<Entry*>(Room)); }
    const Entry& Get() const noexcept { return *std::launder(reinterpret_cast<const Entry*>(Room)); }
  };

  // The slot of the entry whose key, of hash keyHash, matches key, or -1.
  template <class K>
  int64_t IndexOf(const K& key, uint32_t keyHash) const noexcept {
    if (Count == 0) return -1;
    const uint32_t hash = StoredOf(keyHash);
    for (uint32_t i = HomeOf(hash);; i = (i + 1) & Mask) {
      const Slot& slot = Slots[i];
      if (slot.Hash == 0) return -1;  // the load stays below 1: every probe meets a free slot
      if (slot.Hash == hash && Traits::Matches(slot.Get(), key)) return i;
    }
  }

  static_assert(alignof(Slot) <= alignof(std::max_align_t), "the array hook's memory suits a slot");

  // A hash as a slot keeps it: 0 is the free slot's.
  static uint32_t StoredOf(uint32_t hash) noexcept { return hash != 0 ? hash : 1u; }
  // Where the probe of hash begins: the top bits of its product with 2^32
  // divided by the golden ratio, which depend on every bit of the hash.
  uint32_t HomeOf(uint32_t hash) const noexcept { return uint32_t(hash * 2654435769u) >> Shift; }

  Entry& Place(Entry&& entry, uint32_t keyHash) {
    const uint32_t hash = StoredOf(keyHash);
    if (Slots == nullptr || uint64_t(Count + 1) * LoadMaxDen > uint64_t(Mask + 1) * LoadMaxNum) Grow();
    uint32_t i = HomeOf(hash);
    while (Slots[i].Hash != 0) i = (i + 1) & Mask;
    ::new (static_cast<void*>(Slots[i].Room)) Entry(std::move(entry));
    Slots[i].Hash = hash;
    ++Count;
    return Slots[i].Get();
  }

  // An array of capacity free slots (a power of two) from the array hook.
  static Slot* NewSlots(uint32_t capacity) {
    if (capacity == 0 || std::size_t(capacity) > SIZE_MAX / sizeof(Slot)) throw std::bad_alloc();
    Slot* const slots = static_cast<Slot*>(vtr_SysAllocArray(std::size_t(capacity) * sizeof(Slot)));
    for (uint32_t i = 0; i < capacity; ++i) slots[i].Hash = 0;
    return slots;
  }
  static uint32_t ShiftOf(uint32_t capacity) noexcept {
    uint32_t shift = 32;
    while (capacity > 1) {
      capacity >>= 1;
      --shift;
    }
    return shift;
  }
  static void Release(Slot* slots, uint32_t mask) noexcept {
    if (slots == nullptr) return;
    for (uint32_t i = 0; i <= mask; ++i)
      if (slots[i].Hash != 0) slots[i].Get().~Entry();
    vtr_SysFreeArray(slots);
  }

  // Twice the slots (CapacityMin at first); the entries move over once the
  // new array is had, which cannot throw.
  void Grow() {
    const uint32_t capacity = Slots == nullptr ? CapacityMin : 2 * (Mask + 1);  // 0 past 2^31 slots
    Slot* const fresh = NewSlots(capacity);
    Slot* const old = Slots;
    const uint32_t oldMask = Mask;
    Slots = fresh;
    Mask = capacity - 1;
    Shift = ShiftOf(capacity);
    for (uint32_t i = 0; old != nullptr && i <= oldMask; ++i) {
      if (old[i].Hash == 0) continue;
      uint32_t j = HomeOf(old[i].Hash);
      while (Slots[j].Hash != 0) j = (j + 1) & Mask;
      Slots[j].Hash = old[i].Hash;
      ::new (static_cast<void*>(Slots[j].Room)) Entry(std::move(old[i].Get()));
      old[i].Get().~Entry();
    }
    vtr_SysFreeArray(old);
  }

  // Into an empty table: the same capacity, each entry at its own slot.
  void CopyFrom(const vtr_CUtilHashTable& other) {
    if (other.Slots == nullptr) return;
    Slots = NewSlots(other.Mask + 1);
    Mask = other.Mask;
    Shift = other.Shift;
    for (uint32_t i = 0; i <= Mask; ++i) {
      if (other.Slots[i].Hash == 0) continue;
      ::new (static_cast<void*>(Slots[i].Room)) Entry(other.Slots[i].Get());  // a throw: the destructor releases the copies so far
      Slots[i].Hash = other.Slots[i].Hash;
      ++Count;
    }
  }

  Slot* Slots = nullptr;  // Mask + 1 of them, from the array hook; null before the first insertion
  uint32_t Mask = 0;
  uint32_t Shift = 32;  // 32 - log2 of the capacity
  uint32_t Count = 0;
};

#endif
