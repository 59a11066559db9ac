// Copying and comparing a few bytes without a loop.
//
// Tokens, blanks and short values are copied and compared by the million,
// at lengths that change from one call to the next: a byte loop
// mispredicts its exit at nearly every call, and the library routine costs
// a call. Two moves of one fixed size that overlap in the middle cover
// every length of a size class, so a copy costs a branch on the class and
// at most four moves, a comparison at most four loads.
#ifndef VTR_UTIL_SHORTCOPY_H
#define VTR_UTIL_SHORTCOPY_H

#include <cstdint>
#include <cstring>

// The longest copy vtr_UtilCopyShort takes.
constexpr int vtr_UtilCopyShortMax = 16;

// The sizeof(Word) bytes at p as one number, whatever p's alignment.
template <class Word>
[[gnu::always_inline]] inline Word vtr_UtilLoadWord(const unsigned char* p) noexcept {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Copies count bytes (0 to vtr_UtilCopyShortMax) from from to to. Every
// byte is read before any is written, so the two ranges may overlap.
[[gnu::always_inline]] inline void vtr_UtilCopyShort(void* to, const void* from, int count) noexcept {
  unsigned char* d = static_cast<unsigned char*>(to);
  const unsigned char* s = static_cast<const unsigned char*>(from);
  if (count >= 8) {
    const uint64_t head = vtr_UtilLoadWord<uint64_t>(s), tail = vtr_UtilLoadWord<uint64_t>(s + count - 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + count - 8, &tail, 8);
  } else if (count >= 4) {
    const uint32_t head = vtr_UtilLoadWord<uint32_t>(s), tail = vtr_UtilLoadWord<uint32_t>(s + count - 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + count - 4, &tail, 4);
  } else if (count > 0) {
    const unsigned char first = s[0], middle = s[count / 2], last = s[count - 1];
    d[0] = first;
    d[count / 2] = middle;
    d[count - 1] = last;
  }
}

// Whether the count bytes (0 to vtr_UtilCopyShortMax) at a and at b are
// the same.
[[gnu::always_inline]] inline bool vtr_UtilEqualShort(const void* a, const void* b, int count) noexcept {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  if (count >= 8) {
    using W = uint64_t;
    return ((vtr_UtilLoadWord<W>(x) ^ vtr_UtilLoadWord<W>(y)) |
            (vtr_UtilLoadWord<W>(x + count - 8) ^ vtr_UtilLoadWord<W>(y + count - 8))) == 0;
  }
  if (count >= 4) {
    using W = uint32_t;
    return ((vtr_UtilLoadWord<W>(x) ^ vtr_UtilLoadWord<W>(y)) |
            (vtr_UtilLoadWord<W>(x + count - 4) ^ vtr_UtilLoadWord<W>(y + count - 4))) == 0;
  }
  if (count > 0) return x[0] == y[0] && x[count / 2] == y[count / 2] && x[count - 1] == y[count - 1];
  return true;
}

#endif
