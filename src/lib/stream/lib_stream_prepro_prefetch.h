// A hint to the cache, for the lookups of a large macro table, whose
// records, index slots and memos are far apart in memory.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_PREFETCH_H
#define VTR_LIB_STREAM_PREPRO_PREFETCH_H

// A hint that the cache line at p will be read soon; never an access.
inline void vtr_LibStreamPreproPrefetch(const void* p) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

#endif
