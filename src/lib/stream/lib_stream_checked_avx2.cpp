// The AVX2 block routines of the checked stream. This unit alone is compiled
// with -mavx2 (on x86-64 with GCC or Clang); elsewhere it compiles to stubs
// that declare themselves unusable. It includes nothing with inline code of
// other units (see lib_stream_checked_kernel.h), and is entered only after
// vtr_LibStreamCheckedAvx2Usable() and the check against the reference at
// first use.
//
// One pass over the block does everything: load 32 bytes, substitute them
// with two byte shuffles (T[x] = Lo[x & 15] ^ Hi[x >> 4]), add the plain
// bytes to the byte sum with _mm256_sad_epu8 and to the weighted sum with
// _mm256_maddubs_epi16, store. Over a run of 32-byte vectors the Adler sums
// follow from three vector accumulators:
//   a += sum of all plain bytes                       (ByteSum)
//   b += run*a0 + 32*(sum over vectors of the byte
//        sum before that vector) + sum of (32-j)*d_j  (PrevSum, WeightSum)
// which is what the scalar loop computes byte by byte. Reductions come once
// per run of at most 5536 bytes, the largest multiple of 32 within the
// bound of 5552.
#include "lib/stream/lib_stream_checked_kernel.h"

#if defined(__AVX2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <cpuid.h>
#include <immintrin.h>

namespace {

constexpr int32_t VecBytes = 32;
constexpr int32_t VecRunMax = vtr_LibStreamCheckedAdlerRunMax / VecBytes * VecBytes;
static_assert(VecRunMax % VecBytes == 0 && VecRunMax <= vtr_LibStreamCheckedAdlerRunMax,
              "a vector run stays within the bound that keeps the sums below 2^32");
constexpr uint32_t AdlerMod = vtr_LibStreamCheckedAdlerMod;

struct SubstRegs {
  __m256i Lo;
  __m256i Hi;
  __m256i Nibble;
};

inline SubstRegs LoadSubstRegs() {
  SubstRegs regs;
  regs.Lo = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vtr_LibStreamCheckedSubstLo)));
  regs.Hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vtr_LibStreamCheckedSubstHi)));
  regs.Nibble = _mm256_set1_epi8(0x0F);
  return regs;
}

inline __m256i SubstVec(__m256i v, const SubstRegs& regs) {
  __m256i lo = _mm256_and_si256(v, regs.Nibble);
  // Shifting 16-bit lanes drags bits of the neighbouring byte in; the mask
  // drops them, leaving each byte's high nibble.
  __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), regs.Nibble);
  return _mm256_xor_si256(_mm256_shuffle_epi8(regs.Lo, lo), _mm256_shuffle_epi8(regs.Hi, hi));
}

inline uint32_t SumLanes(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(s));
}

// Reads the bytes at src and writes their substitutes to dst, which may be
// src itself (in place) or a buffer that does not overlap it.
template <bool SubstFirst>
uint32_t SumAvx2(uint32_t seed, int32_t count, const unsigned char* src, unsigned char* dst) {
  if (count <= 0) return seed;
  uint32_t a = seed & 0xFFFF;
  uint32_t b = seed >> 16;
  const SubstRegs regs = LoadSubstRegs();
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  // maddubs multiplies unsigned bytes by signed ones: weights up to 32 fit,
  // and a pair of products stays below 2^15 (255*32 + 255*31).
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  while (count >= VecBytes) {
    int32_t run = count < VecRunMax ? count / VecBytes * VecBytes : VecRunMax;
    count -= run;
    // Every term of b below is non-negative and their sum is the unreduced
    // b of this run, which the run bound keeps below 2^32.
    b += a * uint32_t(run);
    __m256i byteSum = zero;
    __m256i prevSum = zero;
    __m256i weightSum = zero;
    // Two vectors a step: their maddubs results add in 16 bits without
    // overflow (2 * (255*32 + 255*31) < 2^15), which saves one madd, the
    // port most of these instructions compete for. prevSum counts the byte
    // sum before each vector: twice the sum before the pair, plus the
    // first vector's own bytes once.
    const unsigned char* end = src + run;
    for (; end - src >= 2 * VecBytes; src += 2 * VecBytes, dst += 2 * VecBytes) {
      __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
      __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + VecBytes));
      __m256i subst0 = SubstVec(v0, regs);
      __m256i subst1 = SubstVec(v1, regs);
      __m256i plain0 = SubstFirst ? subst0 : v0;
      __m256i plain1 = SubstFirst ? subst1 : v1;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), subst0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + VecBytes), subst1);
      // sad gives four 64-bit sums below 2^16: as 32-bit lanes, the high
      // halves stay zero.
      __m256i sum0 = _mm256_sad_epu8(plain0, zero);
      __m256i sum1 = _mm256_sad_epu8(plain1, zero);
      prevSum = _mm256_add_epi32(prevSum, _mm256_add_epi32(_mm256_add_epi32(byteSum, byteSum), sum0));
      byteSum = _mm256_add_epi32(byteSum, _mm256_add_epi32(sum0, sum1));
      __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(plain0, weights), _mm256_maddubs_epi16(plain1, weights));
      weightSum = _mm256_add_epi32(weightSum, _mm256_madd_epi16(pairs, ones));
    }
    if (src != end) {  // one vector left: the run is a multiple of 32 only
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
      __m256i subst = SubstVec(v, regs);
      __m256i plain = SubstFirst ? subst : v;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), subst);
      prevSum = _mm256_add_epi32(prevSum, byteSum);
      byteSum = _mm256_add_epi32(byteSum, _mm256_sad_epu8(plain, zero));
      weightSum = _mm256_add_epi32(weightSum, _mm256_madd_epi16(_mm256_maddubs_epi16(plain, weights), ones));
      src += VecBytes;
      dst += VecBytes;
    }
    b += uint32_t(VecBytes) * SumLanes(prevSum) + SumLanes(weightSum);
    a += SumLanes(byteSum);
    a %= AdlerMod;
    b %= AdlerMod;
  }
  if (count > 0) {
    // Fewer than 32 bytes after reduced sums: no overflow is possible.
    for (; count > 0; --count, ++src, ++dst) {
      unsigned char byte = *src;
      unsigned char plain = SubstFirst ? vtr_LibStreamCheckedSubst[byte] : byte;
      *dst = SubstFirst ? plain : vtr_LibStreamCheckedSubst[byte];
      a += plain;
      b += a;
    }
    a %= AdlerMod;
    b %= AdlerMod;
  }
  return (b << 16) | a;
}

}  // namespace

// Asks the processor itself, the same way on Linux and on Windows (MinGW
// GCC and Clang alike, without the compiler runtime's CPU model): AVX2 is
// usable when the processor has it and the system saves the YMM registers
// across thread switches (OSXSAVE set and XCR0 enabling SSE and AVX state).
bool vtr_LibStreamCheckedAvx2Usable() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(1, 0, eax, ebx, ecx, edx);
  const unsigned osxsave = 1u << 27, avx = 1u << 28;
  if ((ecx & (osxsave | avx)) != (osxsave | avx)) return false;
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  const unsigned sseAndAvxState = 0x6;
  if ((xcr0Low & sseAndAvxState) != sseAndAvxState) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const unsigned avx2 = 1u << 5;
  return (ebx & avx2) != 0;
}

void vtr_LibStreamCheckedAvx2Transf(int32_t count, unsigned char* buf) {
  const SubstRegs regs = LoadSubstRegs();
  for (; count >= VecBytes; count -= VecBytes, buf += VecBytes) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf), SubstVec(v, regs));
  }
  for (; count > 0; --count, ++buf) *buf = vtr_LibStreamCheckedSubst[*buf];
}

uint32_t vtr_LibStreamCheckedAvx2TransfAdler(uint32_t seed, int32_t count, unsigned char* buf) {
  return SumAvx2<true>(seed, count, buf, buf);
}

uint32_t vtr_LibStreamCheckedAvx2AdlerTransf(uint32_t seed, int32_t count, unsigned char* buf) {
  return SumAvx2<false>(seed, count, buf, buf);
}

uint32_t vtr_LibStreamCheckedAvx2TransfAdlerCopy(uint32_t seed, int32_t count, const unsigned char* src,
                                                 unsigned char* dst) {
  return SumAvx2<true>(seed, count, src, dst);
}

#else

#include <cstdlib>

// No AVX2 path in this build: never usable, so the entry points are never
// reached; they abort rather than compute something else.
bool vtr_LibStreamCheckedAvx2Usable() noexcept { return false; }
void vtr_LibStreamCheckedAvx2Transf(int32_t, unsigned char*) { std::abort(); }
uint32_t vtr_LibStreamCheckedAvx2TransfAdler(uint32_t, int32_t, unsigned char*) { std::abort(); }
uint32_t vtr_LibStreamCheckedAvx2AdlerTransf(uint32_t, int32_t, unsigned char*) { std::abort(); }
uint32_t vtr_LibStreamCheckedAvx2TransfAdlerCopy(uint32_t, int32_t, const unsigned char*, unsigned char*) {
  std::abort();
}

#endif
