// The AVX2 block routines of the checked stream. This unit alone is compiled
// with -mavx2 (on x86-64 with GCC or Clang); elsewhere it compiles to stubs
// that declare themselves unusable. It includes nothing with inline code of
// other units (see lib_stream_checked_kernel.h), and is entered only after
// vtr_LibStreamCheckedAvx2Usable() and the check against the reference at
// first use. The loop itself is lib_stream_checked_vec.inc, with the
// substitution and the weighted sum done with plain AVX2 instructions.
#include "lib/stream/lib_stream_checked_kernel.h"

#if defined(__AVX2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <cpuid.h>
#include <immintrin.h>

namespace {

#include "lib/stream/lib_stream_checked_vec.inc"

// The substitution as two 16-entry byte shuffles, T[x] = Lo[x & 15] ^ Hi[x >> 4];
// the weighted sum with maddubs, whose pair sums of two vectors still add in
// 16 bits without overflow (2 * (255*32 + 255*31) < 2^15), which saves one
// madd, the port most of these instructions compete for.
struct Avx2Ops {
  Avx2Ops()
      : Lo(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vtr_LibStreamCheckedSubstLo)))),
        Hi(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vtr_LibStreamCheckedSubstHi)))),
        Nibble(_mm256_set1_epi8(0x0F)),
        Weights(PlaceWeights()),
        Ones(_mm256_set1_epi16(1)) {}
  __m256i Subst(__m256i v) const {
    __m256i lo = _mm256_and_si256(v, Nibble);
    // Shifting 16-bit lanes drags bits of the neighbouring byte in; the mask
    // drops them, leaving each byte's high nibble.
    __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), Nibble);
    return _mm256_xor_si256(_mm256_shuffle_epi8(Lo, lo), _mm256_shuffle_epi8(Hi, hi));
  }
  // maddubs multiplies unsigned bytes by signed ones: weights up to 32 fit,
  // and a pair of products stays below 2^15 (255*32 + 255*31).
  __m256i AddWeighted(__m256i acc, __m256i plain0, __m256i plain1) const {
    __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(plain0, Weights), _mm256_maddubs_epi16(plain1, Weights));
    return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, Ones));
  }
  __m256i AddWeighted(__m256i acc, __m256i plain) const {
    return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(plain, Weights), Ones));
  }
  __m256i Lo, Hi, Nibble, Weights, Ones;
};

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

void vtr_LibStreamCheckedAvx2Transf(int32_t count, unsigned char* buf) { TransfVec<Avx2Ops>(count, buf); }

uint32_t vtr_LibStreamCheckedAvx2TransfAdler(uint32_t seed, int32_t count, unsigned char* buf) {
  return SumVec<true, Avx2Ops>(seed, count, buf, buf);
}

uint32_t vtr_LibStreamCheckedAvx2AdlerTransf(uint32_t seed, int32_t count, unsigned char* buf) {
  return SumVec<false, Avx2Ops>(seed, count, buf, buf);
}

uint32_t vtr_LibStreamCheckedAvx2TransfAdlerCopy(uint32_t seed, int32_t count, const unsigned char* src,
                                                 unsigned char* dst) {
  return SumVec<true, Avx2Ops>(seed, count, src, dst);
}

uint32_t vtr_LibStreamCheckedAvx2AdlerTransfCopy(uint32_t seed, int32_t count, const unsigned char* src,
                                                 unsigned char* dst) {
  return SumVec<false, Avx2Ops>(seed, count, src, dst);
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
uint32_t vtr_LibStreamCheckedAvx2AdlerTransfCopy(uint32_t, int32_t, const unsigned char*, unsigned char*) {
  std::abort();
}

#endif
