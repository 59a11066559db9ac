// The lookups of an accelerated run: a name through the macro table's
// index (lib_stream_prepro_index.h), or the table itself when the index is
// left out, each seen by the recording of an inclusion that is being read,
// if any (lib_stream_prepro_guard.h). The token step, the text runs and
// parsed bodies all look names up here, so that a recording sees every
// lookup a reading makes.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_LOOKUP_H
#define VTR_LIB_STREAM_PREPRO_LOOKUP_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_index.h"
#include "lib/stream/lib_stream_prepro_run.h"

#include <cstdint>

class vtr_CLibStreamPreproLookUp {
 public:
  explicit vtr_CLibStreamPreproLookUp(bool indexed) noexcept : Indexed(indexed) {}
  vtr_CLibStreamPreproLookUp(const vtr_CLibStreamPreproLookUp&) = delete;
  vtr_CLibStreamPreproLookUp& operator=(const vtr_CLibStreamPreproLookUp&) = delete;

  // Whether names go through the index (the layer's switch).
  const bool Indexed;
  // The recording of an inclusion that sees every lookup, or null.
  vtr_CLibStreamPreproRecorder* Recorder = nullptr;

  // The macro named by the length bytes at name (key as for
  // vtr_CLibStreamPreproState::SearchMacro): through the table's index,
  // or the table itself when the index is left out.
  [[gnu::always_inline]] vtr_CLibStreamPreproMacro* LookUp(const vtr_CLibStreamPreproState& state, const char* name,
                                                            int length, const vtr_CUtilStr** key) const {
    return Noted(name, length,
                 Indexed ? vtr_CLibStreamPreproIndex::Of(state).Search(name, length, key)
                         : state.SearchMacro(name, length, key));
  }
  // Whether the index's filter proves that the length bytes at name name
  // no macro: a lookup that found nothing, as LookUp would have (and as a
  // recording of an inclusion sees it). False when the filter cannot tell.
  [[gnu::always_inline]] bool RulesOut(const vtr_CLibStreamPreproState& state, const char* name, int length) const {
    return Indexed && RulesOutBit(state, name, length, vtr_CLibStreamPreproIndex::FilterBitOf(name, length));
  }
  // The same two for a name whose hash (vtr_CLibStreamPreproIndex::HashOf)
  // and filter bit were taken before (a parsed body's token), so that
  // nothing is hashed again; with the index left out, the plain lookup.
  [[gnu::always_inline]] vtr_CLibStreamPreproMacro* LookUpHashed(const vtr_CLibStreamPreproState& state,
                                                                  const char* name, int length, uint32_t hash) const {
    if (!Indexed) return LookUp(state, name, length, nullptr);
    return Noted(name, length, vtr_CLibStreamPreproIndex::Of(state).Search(name, length, hash, nullptr));
  }
  [[gnu::always_inline]] bool RulesOutBit(const vtr_CLibStreamPreproState& state, const char* name, int length,
                                          unsigned bit) const {
    if (!Indexed || vtr_CLibStreamPreproIndex::Of(state).MayHoldBit(bit)) return false;
    Noted(name, length, nullptr);
    return true;
  }
  // The index of state whose filter (vtr_CLibStreamPreproIndex::MayHoldBit)
  // a caller may ask itself, as RulesOut would, for tokens read one after
  // the other while nothing changes the table or the recorder: null when
  // every lookup must come here (the index left out, or a recording that
  // sees each one). Asked once per text run rather than per token: plain
  // 33.6 -> 32.0 M instructions a MiB (callgrind).
  [[gnu::always_inline]] const vtr_CLibStreamPreproIndex* FilterOf(const vtr_CLibStreamPreproState& state) const {
    return Indexed && Recorder == nullptr ? &vtr_CLibStreamPreproIndex::Of(state) : nullptr;
  }

 private:
  // What a lookup found, shown to the recording of an inclusion if one
  // watches: every lookup of an accelerated run passes here.
  vtr_CLibStreamPreproMacro* Noted(const char* name, int length, vtr_CLibStreamPreproMacro* found) const {
    if (Recorder != nullptr) Recorder->TakeLookUp(name, length, found);
    return found;
  }
};

#endif
