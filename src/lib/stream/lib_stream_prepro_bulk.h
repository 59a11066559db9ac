// Bulk scanning: how many bytes from a point on belong to one class of the
// scanners (lib_stream_prepro_chars.h), sixteen bytes at a time where the
// machine has SSE2. The scanners and the text runs count token characters,
// a value's plain text and a comment's text with these; each has a byte loop
// as its reference path, which the wide one matches exactly (held so byte by
// byte by PreproScan.BulkCountsStopWhereTheClassesSay).
//
// What the wide counts buy against their byte loops (the same build with
// VTR_LIB_STREAM_PREPRO_SCAN_SSE2 left undefined), on the 8 MiB corpora of
// bench/prepro_corpus.py, vantor-stream prepro -o /dev/null, taskset -c 13
// perf stat -e task-clock, least of 7: plain 21.8 -> 18.7 ms (14%),
// comment-heavy 25.3 -> 22.1 ms (13%), macro 116.0 -> 114.6 ms; many macros
// (10^4 definitions) none (67.5 against 68.8 ms).
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_BULK_H
#define VTR_LIB_STREAM_PREPRO_BULK_H

#include "lib/stream/lib_stream_prepro_chars.h"
#include "util/util_shortcopy.h"

#include <cstdint>


// The bulk counts below take sixteen bytes at a time with SSE2, unless the
// build asks for the reference paths alone (VTR_FORCE_SCALAR), which are
// their byte loops.
#if (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)) && !defined(VTR_FORCE_SCALAR)
#include <emmintrin.h>
#define VTR_LIB_STREAM_PREPRO_SCAN_SSE2 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#endif

namespace vtr_LibStreamPreproScan {

// The index of the first bit set in a nonzero mask.
inline int FirstBitOf(unsigned mask) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long first;
  _BitScanForward(&first, mask);
  return int(first);
#else
  return __builtin_ctz(mask);
#endif
}

#ifdef VTR_LIB_STREAM_PREPRO_SCAN_SSE2
// The n bytes at p (1 to 15) in the first n lanes, the others zero, read
// without touching a byte beyond p + n. Put together in registers from
// loads that overlap, not stored to memory and loaded again as one block:
// a wide load of what a few narrow stores have just written waits until
// they reach the cache, a stall at nearly every short token or value.
// Against a copy to a zeroed 16-byte buffer loaded at once (measured as
// above): macro 118.7 -> 114.8 ms (3%), comment-heavy 22.2 -> 21.8 ms,
// plain and many macros within 1%.
[[gnu::always_inline]] inline __m128i LoadShort(const unsigned char* p, int n) noexcept {
  uint64_t lo;
  uint64_t hi = 0;
  if (n >= 8) {
    lo = vtr_UtilLoadWord<uint64_t>(p);
    // The last eight bytes, moved down so that those past the first eight
    // come first.
    if (n > 8) hi = vtr_UtilLoadWord<uint64_t>(p + n - 8) >> (8 * (16 - n));
  } else if (n >= 4) {
    lo = vtr_UtilLoadWord<uint32_t>(p) | uint64_t(vtr_UtilLoadWord<uint32_t>(p + n - 4)) >> (8 * (8 - n)) << 32;
  } else {
    lo = uint64_t(p[0]) | uint64_t(p[n / 2]) << (8 * (n / 2)) | uint64_t(p[n - 1]) << (8 * (n - 1));
  }
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// How many of the n bytes at p, from the first on, the class takes whose
// other bytes stopsAt marks, sixteen at a time: stopsAt maps sixteen
// bytes to the mask of those that are not in the class. The last bytes
// short of sixteen are read on their own (LoadShort), so that nothing
// beyond p + n is read, and the mask stops at them too.
template <class StopsAt>
[[gnu::always_inline]] inline int CountWide(const unsigned char* p, int n, StopsAt stopsAt) noexcept {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const unsigned stops = stopsAt(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (stops != 0) return i + FirstBitOf(stops);
  }
  if (i == n) return n;
  const unsigned stops = stopsAt(LoadShort(p + i, n - i)) | (0xFFFFu << (n - i));
  return i + FirstBitOf(stops);
}

// The line feeds and carriage returns among sixteen bytes, as a mask of
// whole bytes.
[[gnu::always_inline]] inline __m128i LineEndBytesOf(__m128i v) noexcept {
  return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(10)), _mm_cmpeq_epi8(v, _mm_set1_epi8(13)));
}

// The token characters among sixteen bytes, as a mask of whole bytes.
[[gnu::always_inline]] inline __m128i TokenBytesOf(__m128i v) noexcept {
  // x - lo, unsigned, is at most hi - lo exactly when lo <= x <= hi; a
  // letter of either case is a lower-case one with the 0x20 bit set, and
  // no other byte becomes one by it.
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  const __m128i a = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(a, _mm_set1_epi8(25)), a);
  return _mm_or_si128(_mm_or_si128(isDigit, isLetter), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
}
#endif

// How many of the n bytes at p, from the first on, are token characters.
// Sixteen at a time where the machine has SSE2 (tokens are a few bytes
// long, each of another length, and a byte loop mispredicts the end of
// nearly every one); every other machine goes byte by byte through the
// table, which the wide test matches exactly.
[[gnu::always_inline]] inline int CountTokenChars(const unsigned char* p, int n) noexcept {
#ifdef VTR_LIB_STREAM_PREPRO_SCAN_SSE2
  return CountWide(p, n, [](__m128i v) { return ~unsigned(_mm_movemask_epi8(TokenBytesOf(v))) & 0xFFFFu; });
#else
  int i = 0;
  while (i < n && p[i] < 0x80 && TokenChars.Is[p[i]]) ++i;
  return i;
#endif
}

// How many of the n bytes at p, from the first on, are plain value text:
// ASCII of the class ValueText, which a value's run takes without a change
// of depth. Sixteen at a time where the machine has SSE2 (a value's bytes
// are mostly such text, and a byte loop mispredicts its exit at nearly
// every value); every other machine goes byte by byte through the class
// table, which the wide test matches exactly.
inline int CountValueText(const unsigned char* p, int n) noexcept {
#ifdef VTR_LIB_STREAM_PREPRO_SCAN_SSE2
  return CountWide(p, n, [](__m128i v) {
    const __m128i parens = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(OpenParenChar))),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8(char(CloseParenChar))));
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(CommaChar))),
                                      _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    // The sign bits add every byte of 0x80 and above.
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(parens, ends), LineEndBytesOf(v))) |
                    _mm_movemask_epi8(v));
  });
#else
  int i = 0;
  while (i < n && p[i] < 0x80 && ValueClasses.Of[p[i]] == ValueText) ++i;
  return i;
#endif
}

// How many of the n bytes at p, from the first on, a comment passes over
// in a run: ASCII other than 0, the line ends and end (the first character
// of the closing sequence; 0, or anything beyond ASCII, for none). Sixteen
// at a time where the machine has SSE2; every other machine goes byte by
// byte, and the wide test matches that exactly.
inline int CountCommentText(const unsigned char* p, int n, int32_t end) noexcept {
  const char endByte = end > 0 && end < 0x80 ? char(end) : '\0';
#ifdef VTR_LIB_STREAM_PREPRO_SCAN_SSE2
  const __m128i endBytes = _mm_set1_epi8(endByte);
  return CountWide(p, n, [endBytes](__m128i v) {
    const __m128i stops = _mm_or_si128(_mm_or_si128(LineEndBytesOf(v), _mm_cmpeq_epi8(v, _mm_setzero_si128())),
                                       _mm_cmpeq_epi8(v, endBytes));
    // The sign bits add every byte of 0x80 and above.
    return unsigned(_mm_movemask_epi8(stops) | _mm_movemask_epi8(v));
  });
#else
  int i = 0;
  while (i < n && p[i] > 0 && p[i] < 0x80 && p[i] != 10 && p[i] != 13 && char(p[i]) != endByte) ++i;
  return i;
#endif
}

}  // namespace vtr_LibStreamPreproScan

#endif
