// A hashed index over a macro table's entries, for accelerated runs: the
// main loop looks up every identifier of a text, and the ordered map's
// descent costs a comparison per level (each walking the prefix that names
// like "OBJ_12" and "OBJ_17" share), so that a lookup grows with the log of
// the number of macros. The index answers in one probe or two, at any size.
//
// It holds no entries of its own: each slot points at a key and a value in
// a node of the table's map, which stay where they are until their entry
// is removed (a redefinition replaces the value in place). The table keeps
// it in step: an insertion adds a slot, a removal takes one out, and an
// assignment drops the index, which is built again from the map at the next
// accelerated lookup. The map stays the definition: a run that is not
// accelerated never asks the index.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_INDEX_H
#define VTR_LIB_STREAM_PREPRO_INDEX_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_prefetch.h"
#include "sys/sys_mem.h"
#include "util/util_array.h"
#include "util/util_shortcopy.h"

#include <cstdint>
#include <cstring>

class VTR_LIB_STREAM_API vtr_CLibStreamPreproIndex {
 public:
  VTR_SYS_HEAP_OPERATORS
  using Entry = vtr_CUtilRef<vtr_CLibStreamPreproMacro>;

  vtr_CLibStreamPreproIndex() noexcept = default;
  ~vtr_CLibStreamPreproIndex();
  vtr_CLibStreamPreproIndex(const vtr_CLibStreamPreproIndex&) = delete;
  vtr_CLibStreamPreproIndex& operator=(const vtr_CLibStreamPreproIndex&) = delete;

  // The index of table, made on first need (the table owns it).
  static vtr_CLibStreamPreproIndex& Of(const vtr_CLibStreamPreproState& table) {
    return table.Index != nullptr ? *table.Index : Build(table);
  }
  // The record under the length bytes at name, or null; key as for
  // vtr_CLibStreamPreproState::SearchMacro.
  vtr_CLibStreamPreproMacro* Search(const char* name, int length, const vtr_CUtilStr** key) const noexcept {
    if (!MayHold(name, length)) return nullptr;
    const int64_t i = SlotOf(name, length);
    if (i < 0) return nullptr;
    if (key != nullptr) *key = Slots[i].Key;
    return Slots[i].Macro;
  }
  // A filter over the names the index has held, asked before the hash is
  // taken: a clear bit proves that no name of that length, first and last
  // byte is defined, which settles most identifiers of a text in a few
  // instructions and one load from 512 bytes that stay in the cache. Bits
  // are set by every insertion and never cleared (a removed name costs a
  // probe, no wrong answer); in a table of thousands of names most bits are
  // set, and the hash decides.
  static constexpr int FilterBits = 4096;
  static unsigned FilterBitOf(const char* name, int length) noexcept {
    const uint32_t first = length > 0 ? static_cast<unsigned char>(name[0]) : 0u;
    const uint32_t last = length > 0 ? static_cast<unsigned char>(name[length - 1]) : 0u;
    return ((first | last << 8 | uint32_t(length & 0xFFFF) << 16) * 2654435761u) >> (32 - 12);
  }
  static_assert(FilterBits == 1 << 12, "the filter takes the top twelve bits");
  bool MayHold(const char* name, int length) const noexcept {
    const unsigned bit = FilterBitOf(name, length);
    return (Filter[bit / 64] >> (bit % 64) & 1u) != 0;
  }
  // Keeps step with the map: key and value are those of a node that was
  // just inserted, or of one about to be removed; Replace is told of the
  // record that is about to take the place of key's in its node.
  void Add(const vtr_CUtilStr* key, const Entry* value);
  void Remove(const vtr_CUtilStr& key) noexcept;
  void Replace(const vtr_CUtilStr& key, vtr_CLibStreamPreproMacro* fresh) noexcept;
  // How many of the table's bodies hold a line end, so that running them
  // may reach a directive (lib_stream_prepro_memo.h).
  int GetLineBodyCount() const noexcept { return LineBodies; }

  // A hash of every byte of the name (names of a text share prefixes and
  // suffixes, so no part of them may be left out), eight bytes at a time:
  // a lookup for every identifier of a text must not cost a multiplication
  // per byte. A product carries a byte's bits only upwards, so the high
  // half is folded down after each step, and the end is mixed once more:
  // names like "INC00012_H" and "INC00034_H" differ only in bits that would
  // otherwise never reach the slot's low bits.
  static uint64_t HashOf(const char* name, int length) noexcept {
    uint64_t h = uint64_t(uint32_t(length)) * 0x9E3779B97F4A7C15u;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
      h = (h ^ Load(name + i, 8)) * 0xFF51AFD7ED558CCDu;
      h ^= h >> 32;
    }
    if (i < length) {
      h = (h ^ Load(name + i, length - i)) * 0xC4CEB9FE1A85EC53u;
      h ^= h >> 32;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    return h;
  }

 private:
  // One to eight bytes at chars as one number that they alone determine
  // (for a given count, which the hash mixes in anyway; the order of the
  // bytes in it does not matter to a hash). A tail of fewer than eight is
  // read as two overlapping words, or three bytes, that between them cover
  // every byte: a copy of a length not known at compile time would be a
  // call, and a byte loop costs a branch per byte.
  static uint64_t Load(const char* chars, int count) noexcept {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(chars);
    if (count == 8) return vtr_UtilLoadWord<uint64_t>(p);
    if (count >= 4)
      return vtr_UtilLoadWord<uint32_t>(p) | uint64_t(vtr_UtilLoadWord<uint32_t>(p + count - 4)) << 32;
    return p[0] | uint64_t(p[count / 2]) << 8 | uint64_t(p[count - 1]) << 16;
  }
  static vtr_CLibStreamPreproIndex& Build(const vtr_CLibStreamPreproState& table);
  // The slot that holds the length bytes at name, or -1.
  int64_t SlotOf(const char* name, int length) const noexcept {
    if (Mask == 0) return -1;
    const uint64_t hash = HashOf(name, length);
    const uint16_t tag = TagOf(hash);
    // Most names that pass the filter are found at their first slot: its
    // entry is asked for while the tag is read, so that in a large table
    // the two misses overlap instead of following each other.
    const uint32_t home = HomeOf(hash);
    vtr_LibStreamPreproPrefetch(&Slots[home]);
    for (uint32_t i = home;; i = (i + 1) & Mask) {
      if (Tags[i] == 0) return -1;
      if (Tags[i] == tag && Slots[i].Holds(name, length)) return i;
    }
  }
  // A slot's tag is the top sixteen bits of its name's hash with the lowest
  // bit set, so that 0 can mark a free slot; its home, where its probe
  // begins, the low bits. The tags are probed apart from the entries they
  // stand for: most identifiers of a text name no macro and end their
  // lookup at a free tag, and two bytes a slot keep the probe in the cache
  // where the entries of a large table would not be (the tags of 10^5
  // names take 512 KiB). A tag that matches another name's costs one
  // comparison of the entry, once in 2^15 probes.
  static uint16_t TagOf(uint64_t hash) noexcept { return uint16_t(hash >> 48) | 1u; }
  uint32_t HomeOf(uint64_t hash) const noexcept { return uint32_t(hash) & Mask; }
  // A slot keeps a short name's bytes itself: a hit then needs neither the
  // map's node nor the key's storage, two loads that a large table misses
  // in the cache.
  static constexpr int ShortNameMax = 14;
  static_assert(ShortNameMax <= vtr_UtilCopyShortMax, "a short name is compared in one short comparison");
  // The slot holds the record itself, not the node's reference to it: a
  // hit then reads no node at all (the table holds the reference, and a
  // redefinition tells the index through Replace).
  struct Slot {
    const vtr_CUtilStr* Key;
    vtr_CLibStreamPreproMacro* Macro;
    unsigned char Length;  // the key's length when it is short, else ShortNameMax + 1
    char Short[ShortNameMax + 1];
    // The hash of the slot's key, from the slot's own bytes when it is short.
    uint64_t Hash() const noexcept {
      if (Length <= ShortNameMax) return HashOf(Short, Length);
      return HashOf(Key->GetCharsOrEmpty(), Key->GetLength());
    }
    // Whether the slot's key is the length bytes at name.
    bool Holds(const char* name, int length) const noexcept {
      if (Length <= ShortNameMax) return Length == length && vtr_UtilEqualShort(Short, name, length);
      return Key->Compare(name, length) == 0;
    }
    static Slot Of(const vtr_CUtilStr* key, const Entry* value) noexcept {
      Slot slot{key, value->Get(), ShortNameMax + 1, {}};
      if (key->GetLength() <= ShortNameMax) {
        slot.Length = static_cast<unsigned char>(key->GetLength());
        std::memcpy(slot.Short, key->GetCharsOrEmpty(), std::size_t(key->GetLength()));
      }
      return slot;
    }
  };
  void Grow();
  void Place(uint64_t hash, const Slot& slot) noexcept;
  static bool HasLineEnd(const vtr_CLibStreamPreproMacro* macro) noexcept;

  uint16_t* Tags = nullptr;  // from the array hook; Mask + 1 of them, 0 where free
  Slot* Slots = nullptr;     // from the array hook, beside the tags
  uint32_t Mask = 0;  // capacity - 1; 0 before the first slot
  uint32_t Count = 0;
  int LineBodies = 0;
  uint64_t Filter[FilterBits / 64] = {};
};

#endif
