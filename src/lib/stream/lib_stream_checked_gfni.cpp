// The block routines of the checked stream for processors with GFNI and
// AVX-VNNI besides AVX2. This unit alone is compiled with -mavx2 -mgfni
// -mavxvnni (on x86-64 with GCC or Clang); elsewhere it compiles to stubs
// that declare themselves unusable. It includes nothing with inline code of
// other units (see lib_stream_checked_kernel.h), and is entered only after
// vtr_LibStreamCheckedGfniUsable() and the check against the reference at
// first use.
//
// The loop is lib_stream_checked_vec.inc, as in the AVX2 unit; two of its
// operations take one instruction here instead of three to six, which is
// what the loop's speed depends on once the block routines are the work
// between reading and writing memory:
// - T is affine over GF(2), T[x] = M*x XOR 0xD4, which is exactly what
//   gf2p8affineqb computes for 32 bytes at once;
// - vpdpbusd multiplies unsigned bytes by signed bytes and adds each group
//   of four products to a 32-bit lane in one step, with no 16-bit
//   intermediate to keep below overflow.
#include "lib/stream/lib_stream_checked_kernel.h"

#if defined(__AVX2__) && defined(__GFNI__) && defined(__AVXVNNI__) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))

#include <cpuid.h>
#include <immintrin.h>

namespace {

#include "lib/stream/lib_stream_checked_vec.inc"

// M as gf2p8affineqb takes it: output bit i of a byte is the parity of the
// byte AND the matrix's byte 7 - i, so the row of output bit 0 (0xDE) is the
// most significant byte, and the row of bit 7 (0xF3) the least.
constexpr long long SubstMatrix = 0xDEAE9D7BCFB975F3ll;
constexpr int SubstConst = 0xD4;

struct GfniOps {
  GfniOps() : Matrix(_mm256_set1_epi64x(SubstMatrix)), Weights(PlaceWeights()) {}
  __m256i Subst(__m256i v) const { return _mm256_gf2p8affine_epi64_epi8(v, Matrix, SubstConst); }
  // The two products are summed apart from acc: the chain from one step to
  // the next is then one add, not two vpdpbusd of several cycles each.
  __m256i AddWeighted(__m256i acc, __m256i plain0, __m256i plain1) const {
    __m256i pair = _mm256_dpbusd_avx_epi32(_mm256_dpbusd_avx_epi32(_mm256_setzero_si256(), plain0, Weights), plain1,
                                           Weights);
    return _mm256_add_epi32(acc, pair);
  }
  __m256i AddWeighted(__m256i acc, __m256i plain) const { return _mm256_dpbusd_avx_epi32(acc, plain, Weights); }
  __m256i Matrix, Weights;
};

}  // namespace

// Asks the processor itself, as the AVX2 test does (which also makes sure
// the system saves the YMM registers): not every compiler's runtime knows
// AVX-VNNI by name. GFNI is leaf 7's ECX bit 8, AVX-VNNI leaf 7 subleaf 1's
// EAX bit 4.
bool vtr_LibStreamCheckedGfniUsable() noexcept {
  if (!vtr_LibStreamCheckedAvx2Usable()) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const unsigned gfni = 1u << 8;
  if ((ecx & gfni) == 0 || eax < 1) return false;  // eax: the highest subleaf of leaf 7
  __cpuid_count(7, 1, eax, ebx, ecx, edx);
  const unsigned avxVnni = 1u << 4;
  return (eax & avxVnni) != 0;
}

void vtr_LibStreamCheckedGfniTransf(int32_t count, unsigned char* buf) { TransfVec<GfniOps>(count, buf); }

uint32_t vtr_LibStreamCheckedGfniTransfAdler(uint32_t seed, int32_t count, unsigned char* buf) {
  return SumVec<true, GfniOps>(seed, count, buf, buf);
}

uint32_t vtr_LibStreamCheckedGfniAdlerTransf(uint32_t seed, int32_t count, unsigned char* buf) {
  return SumVec<false, GfniOps>(seed, count, buf, buf);
}

uint32_t vtr_LibStreamCheckedGfniTransfAdlerCopy(uint32_t seed, int32_t count, const unsigned char* src,
                                                 unsigned char* dst) {
  return SumVec<true, GfniOps>(seed, count, src, dst);
}

uint32_t vtr_LibStreamCheckedGfniAdlerTransfCopy(uint32_t seed, int32_t count, const unsigned char* src,
                                                 unsigned char* dst) {
  return SumVec<false, GfniOps>(seed, count, src, dst);
}

#else

#include <cstdlib>

// No GFNI path in this build: never usable, so the entry points are never
// reached; they abort rather than compute something else.
bool vtr_LibStreamCheckedGfniUsable() noexcept { return false; }
void vtr_LibStreamCheckedGfniTransf(int32_t, unsigned char*) { std::abort(); }
uint32_t vtr_LibStreamCheckedGfniTransfAdler(uint32_t, int32_t, unsigned char*) { std::abort(); }
uint32_t vtr_LibStreamCheckedGfniAdlerTransf(uint32_t, int32_t, unsigned char*) { std::abort(); }
uint32_t vtr_LibStreamCheckedGfniTransfAdlerCopy(uint32_t, int32_t, const unsigned char*, unsigned char*) {
  std::abort();
}
uint32_t vtr_LibStreamCheckedGfniAdlerTransfCopy(uint32_t, int32_t, const unsigned char*, unsigned char*) {
  std::abort();
}

#endif
