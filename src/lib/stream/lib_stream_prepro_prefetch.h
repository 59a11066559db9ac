// A hint to the cache, for the body memos of a large macro table, whose
// entries lie far apart in memory (lib_stream_prepro_memo.h asks for a
// memo's entry while the use's record is read, and for the memo while the
// use's argument list is read). Measured with the many-macros corpus of
// bench/prepro_corpus.py, processor time pinned to one core, least of 7:
// the hints buy about 5% at 10^6 definitions (1,348 against 1,422 ms) and
// nothing at 10^5 and below. The same hint for the record itself, once a
// lookup has found it, bought nothing at any size (under 0.5%) and is not
// given.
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
