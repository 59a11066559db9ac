// The library's own access to the insides of its declared classes: the key
// that the operations for it take (declared in lib_stream_prepro.h, where
// a client can name the key but never make one), and those operations.
// Each gives exactly what one accelerator needs: what accelerated runs keep
// with a macro record (lib_stream_prepro_body.h), the table's hashed lookup
// and its index (lib_stream_prepro_index.h), a frame's lent bindings
// (lib_stream_prepro_frame.h). The test peer stays the classes' one friend.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_INTERNAL_H
#define VTR_LIB_STREAM_PREPRO_INTERNAL_H

#include "lib/stream/lib_stream_prepro.h"

#include <cstdint>

class vtr_CLibStreamPreproInternal {
 public:
  constexpr vtr_CLibStreamPreproInternal() noexcept = default;
};

// The key, for the library's code to pass.
inline constexpr vtr_CLibStreamPreproInternal vtr_LibStreamPreproInternal{};

// ============================================================================
// What accelerated runs keep with a record
// ============================================================================

inline vtr_CUtilPtrBase* vtr_CLibStreamPreproMacro::GetReading(const vtr_CLibStreamPreproInternal&) const noexcept {
  return (Kept & 1u) != 0 ? nullptr : reinterpret_cast<vtr_CUtilPtrBase*>(Kept);
}

inline void vtr_CLibStreamPreproMacro::SetReading(const vtr_CLibStreamPreproInternal& key,
                                                  vtr_CUtilPtrBase* reading) noexcept {
  static_assert(alignof(vtr_CUtilPtrBase) >= 2, "a reading's address leaves the low bit for the count");
  vtr_CUtilPtrBase* const old = GetReading(key);
  vtr_CUtilPtrBase::RefAddOf(reading);
  Kept = reinterpret_cast<uintptr_t>(reading);
  vtr_CUtilPtrBase::RefReleaseOf(old);
}

inline uint32_t vtr_CLibStreamPreproMacro::CountUse(const vtr_CLibStreamPreproInternal&) noexcept {
  // The most the bits above the low one hold (2^31 - 1 where an address
  // takes 32 bits), and a count returns.
  constexpr uintptr_t most = (UINTPTR_MAX >> 1) < UINT32_MAX ? (UINTPTR_MAX >> 1) : UINT32_MAX;
  const uintptr_t uses = (Kept & 1u) != 0 ? Kept >> 1 : 0;
  const uintptr_t counted = uses < most ? uses + 1 : uses;
  Kept = counted << 1 | 1u;
  return uint32_t(counted);
}

// ============================================================================
// The table's hashed lookup and its index
// ============================================================================

inline vtr_CLibStreamPreproMacro* vtr_CLibStreamPreproState::SearchMacroHashed(const vtr_CLibStreamPreproInternal&,
                                                                                const char* name, int length,
                                                                                uint32_t hash,
                                                                                const vtr_CUtilStr** key) const noexcept {
  const Entry* entry = MacroMap.Find(NameView{name, length}, hash);
  if (entry == nullptr) return nullptr;
  if (key != nullptr) *key = &entry->Name;
  return entry->Macro.Get();
}

inline uint32_t vtr_CLibStreamPreproState::HashOfName(const vtr_CLibStreamPreproInternal&, const char* name,
                                                      int length) noexcept {
  return EntryTraits::Hash(NameView{name, length});
}

inline vtr_CLibStreamPreproIndex*& vtr_CLibStreamPreproState::IndexSlot(
    const vtr_CLibStreamPreproInternal&) const noexcept {
  return Index;
}

template <class Fn>
inline void vtr_CLibStreamPreproState::ForEachName(const vtr_CLibStreamPreproInternal&, Fn&& fn) const {
  MacroMap.ForEach([&](const Entry& entry) { fn(entry.Name); });
}

// Tables of definitions repeat their parameter names ("v", "x", "name"),
// and a name shared is one block fewer a definition: 16 of about 280 bytes
// a definition on the many-macros corpus (half its definitions take one
// parameter), at the cost of the block made and freed at once.
inline void vtr_CLibStreamPreproState::ShareParamNames(const vtr_CLibStreamPreproInternal&,
                                                       vtr_CUtilArray<vtr_CUtilStr>& names) {
  if (names.IsEmpty()) return;  // the names of the last list stay for the next one
  bool same = names.GetCount() == SharedParamNames.GetCount();
  for (int i = 0; i < names.GetCount(); ++i) {
    if (i < SharedParamNames.GetCount() && names[i].Compare(SharedParamNames[i]) == 0)
      names[i] = SharedParamNames[i];
    else
      same = false;
  }
  if (!same) SharedParamNames = names;
}

// ============================================================================
// A frame's lent bindings
// ============================================================================

inline const vtr_CLibStreamPreproExpand::LentBindings& vtr_CLibStreamPreproExpand::GetLent(
    const vtr_CLibStreamPreproInternal&) const noexcept {
  return Lent;
}

inline void vtr_CLibStreamPreproExpand::SetLent(const vtr_CLibStreamPreproInternal&,
                                                const LentBindings& lent) noexcept {
  Lent = lent;
}

#endif
