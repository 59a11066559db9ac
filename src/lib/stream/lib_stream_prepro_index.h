// What accelerated runs keep beside a macro table: the lookup of the main
// loop, inline, and what the table itself does not say.
//
// The lookup is the table's own (its hash table, lib_stream_prepro.h), so
// both kinds of run find exactly the same entry; here it is inline for the
// main loop, which looks up every identifier of a text. Beside it the index
// keeps a filter over the names the table has held. The table keeps it in
// step (a name entered tells it) and drops it at an assignment; it is built
// again from the table at the next accelerated lookup. A run that is not
// accelerated never asks it.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_INDEX_H
#define VTR_LIB_STREAM_PREPRO_INDEX_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_internal.h"
#include "sys/sys_mem.h"

#include <cstdint>

class vtr_CLibStreamPreproIndex {
 public:
  VTR_SYS_HEAP_OPERATORS

  explicit vtr_CLibStreamPreproIndex(const vtr_CLibStreamPreproState& table) noexcept : Table(table) {}
  vtr_CLibStreamPreproIndex(const vtr_CLibStreamPreproIndex&) = delete;
  vtr_CLibStreamPreproIndex& operator=(const vtr_CLibStreamPreproIndex&) = delete;

  // The index of table, made on first need (the table owns it).
  static vtr_CLibStreamPreproIndex& Of(const vtr_CLibStreamPreproState& table) {
    vtr_CLibStreamPreproIndex* const index = table.IndexSlot(vtr_LibStreamPreproInternal);
    return index != nullptr ? *index : Build(table);
  }
  // The record under the length bytes at name, or null; key as for
  // vtr_CLibStreamPreproState::SearchMacro.
  vtr_CLibStreamPreproMacro* Search(const char* name, int length, const vtr_CUtilStr** key) const noexcept {
    return Search(name, length, HashOf(name, length), key);
  }
  // The same for a name whose hash (HashOf) the caller keeps: a token of a
  // parsed body, looked up at every use, is hashed once when it is read.
  vtr_CLibStreamPreproMacro* Search(const char* name, int length, uint32_t hash,
                                    const vtr_CUtilStr** key) const noexcept {
    return Table.SearchMacroHashed(vtr_LibStreamPreproInternal, name, length, hash, key);
  }
  // The hash the table keys the length bytes at name by.
  static uint32_t HashOf(const char* name, int length) noexcept {
    return vtr_CLibStreamPreproState::HashOfName(vtr_LibStreamPreproInternal, name, length);
  }
  // A filter over the names the index has held, asked before the hash is
  // taken: a clear bit proves that no name of that length, first and last
  // byte is defined, which settles most identifiers of a text in a few
  // instructions and one load from 512 bytes that stay in the cache. Bits
  // are set by every insertion and never cleared (a removed name costs a
  // lookup, no wrong answer); in a table of thousands of names most bits
  // are set, and the lookup decides. What it buys, measured on the 8 MiB
  // corpora of bench/prepro_corpus.py (processor time pinned to one core,
  // least of 7): plain text 47% (18.7 against 35.5 ms without it), the
  // macro kind 10%, many macros 18% at 10^3 definitions, 8% at 10^5 and
  // 6% at 10^6.
  static constexpr int FilterBits = 4096;
  static unsigned FilterBitOf(const char* name, int length) noexcept {
    const uint32_t first = length > 0 ? static_cast<unsigned char>(name[0]) : 0u;
    const uint32_t last = length > 0 ? static_cast<unsigned char>(name[length - 1]) : 0u;
    return ((first | last << 8 | uint32_t(length & 0xFFFF) << 16) * 2654435761u) >> (32 - 12);
  }
  static_assert(FilterBits == 1 << 12, "the filter takes the top twelve bits");
  bool MayHold(const char* name, int length) const noexcept { return MayHoldBit(FilterBitOf(name, length)); }
  // The same for a name whose bit (FilterBitOf) the caller keeps.
  bool MayHoldBit(unsigned bit) const noexcept { return (Filter[bit / 64] >> (bit % 64) & 1u) != 0; }
  // Keeps step with the table: name was just entered.
  void Add(const vtr_CUtilStr& name) noexcept;

 private:
  static vtr_CLibStreamPreproIndex& Build(const vtr_CLibStreamPreproState& table);

  const vtr_CLibStreamPreproState& Table;
  uint64_t Filter[FilterBits / 64] = {};
};

#endif
