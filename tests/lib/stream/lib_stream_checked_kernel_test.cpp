// The block routines: the substitution table's properties, the seeded
// Adler-32 against known values and against zlib's adler32, and the fast
// kernels against the scalar reference on random data.
#include "lib/stream/checked_test_peer.h"
#include "lib/stream/lib_stream_checked_kernel.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <bitset>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Peer = vtr_CLibStreamCheckedTestPeer;

// The matrix rows the table is documented by (row 0 first) and its constant.
const unsigned char MatrixRows[8] = {0xDE, 0xAE, 0x9D, 0x7B, 0xCF, 0xB9, 0x75, 0xF3};
const unsigned char AffineConst = 0xD4;

unsigned char AffineOf(unsigned x) {
  unsigned y = 0;
  for (int i = 0; i < 8; ++i) y |= unsigned(std::bitset<8>(MatrixRows[i] & x).count() & 1) << i;
  return static_cast<unsigned char>(y ^ AffineConst);
}

std::vector<Peer::Kernels> AllKernels() {
  std::vector<Peer::Kernels> sets = {Peer::Scalar(), Peer::Dispatched()};
  for (const Peer::Kernels& fast : Peer::FastSets()) sets.push_back(fast);
  return sets;
}

uint32_t RandomSeed() {
  std::random_device device;
  return device();
}

TEST(CheckedTable, IsAnInvolutionWithoutFixedPointAndMatchesItsDefinition) {
  const unsigned char* t = vtr_LibStreamCheckedSubst;
  for (unsigned x = 0; x < 256; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(x, t[t[x]]);
    EXPECT_NE(x, t[x]);
    EXPECT_EQ(AffineOf(x), t[x]);
    EXPECT_EQ(t[x], vtr_LibStreamCheckedSubstLo[x & 15] ^ vtr_LibStreamCheckedSubstHi[x >> 4]);
    int changed = int(std::bitset<8>(x ^ t[x]).count());
    EXPECT_GE(changed, 3);
    EXPECT_LE(changed, 5);
  }
  // Every input bit reaches five or six output bits.
  for (int bit = 0; bit < 8; ++bit) {
    int reached = 0;
    for (unsigned char row : MatrixRows) reached += (row >> bit) & 1;
    EXPECT_GE(reached, 5) << "input bit " << bit;
    EXPECT_LE(reached, 6) << "input bit " << bit;
  }
}

TEST(CheckedKernels, SubstituteThroughTheTable) {
  for (const Peer::Kernels& k : AllKernels()) {
    SCOPED_TRACE(k.Name);
    // Twice over so that the vector body and the tail both see every value.
    std::vector<unsigned char> buf(512 + 7);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i);
    k.Transf(int32_t(buf.size()), buf.data());
    for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(vtr_LibStreamCheckedSubst[i & 255], buf[i]) << i;
  }
}

TEST(CheckedKernels, SeededAdlerOfAbc) {
  struct Case {
    uint32_t Seed;
    uint32_t Check;
  };
  const Case cases[] = {{0, 0x024A0126}, {1, 0x024D0127}, {2, 0x02500128}, {65536, 0x024B0126}};
  for (const Peer::Kernels& k : AllKernels()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.Name) + " seed " + std::to_string(c.Seed));
      unsigned char buf[3] = {'a', 'b', 'c'};
      EXPECT_EQ(c.Check, k.AdlerTransf(c.Seed, 3, buf));
      for (int i = 0; i < 3; ++i) EXPECT_EQ(vtr_LibStreamCheckedSubst[(unsigned char)"abc"[i]], buf[i]);
      EXPECT_EQ(c.Check, k.TransfAdler(c.Seed, 3, buf));
      EXPECT_EQ(0, std::memcmp(buf, "abc", 3));
    }
  }
  // Block 1 carries the standard Adler-32.
  EXPECT_EQ(0x024D0127u, adler32(1, reinterpret_cast<const Bytef*>("abc"), 3));
}

TEST(CheckedKernels, CountZeroOrLessReturnsTheSeedAndLeavesTheBuffer) {
  for (const Peer::Kernels& k : AllKernels()) {
    for (int32_t count : {0, -1, -4096}) {
      SCOPED_TRACE(std::string(k.Name) + " count " + std::to_string(count));
      unsigned char buf[4] = {1, 2, 3, 4};
      k.Transf(count, buf);
      EXPECT_EQ(0xFFFFFFFFu, k.AdlerTransf(0xFFFFFFFFu, count, buf));
      EXPECT_EQ(0x12345678u, k.TransfAdler(0x12345678u, count, buf));
      const unsigned char same[4] = {1, 2, 3, 4};
      EXPECT_EQ(0, std::memcmp(buf, same, 4));
    }
  }
}

// Runs all three routines of both sets on copies of the same bytes and
// compares results and buffers after each.
void ExpectSameAsReference(const Peer::Kernels& fast, uint32_t seed, const unsigned char* data, int32_t count,
                           int32_t offset) {
  const Peer::Kernels ref = Peer::Scalar();
  std::vector<unsigned char> a(size_t(count) + size_t(offset) + 1, 0x5A), b(a);
  std::memcpy(a.data() + offset, data, size_t(count));
  std::memcpy(b.data() + offset, data, size_t(count));
  ASSERT_EQ(ref.AdlerTransf(seed, count, a.data() + offset), fast.AdlerTransf(seed, count, b.data() + offset));
  ASSERT_EQ(a, b);
  ASSERT_EQ(ref.TransfAdler(seed, count, a.data() + offset), fast.TransfAdler(seed, count, b.data() + offset));
  ASSERT_EQ(a, b);
  ref.Transf(count, a.data() + offset);
  fast.Transf(count, b.data() + offset);
  ASSERT_EQ(a, b);
  // Loading into another buffer, at another alignment: the stored bytes
  // stay as they are, the plain ones land in the copy.
  std::vector<unsigned char> copyA(size_t(count) + 3, 0x5A), copyB(copyA);
  ASSERT_EQ(ref.TransfAdlerCopy(seed, count, a.data() + offset, copyA.data() + 3 - offset % 3),
            fast.TransfAdlerCopy(seed, count, b.data() + offset, copyB.data() + 3 - offset % 3));
  ASSERT_EQ(copyA, copyB);
  ASSERT_EQ(a, b);
  // And it is exactly the in-place load.
  ASSERT_EQ(ref.TransfAdler(seed, count, a.data() + offset), ref.TransfAdlerCopy(seed, count, b.data() + offset, copyB.data()));
  ASSERT_TRUE(std::equal(a.begin() + offset, a.begin() + offset + count, copyB.begin()));
  // Sealing into another buffer likewise: the plain bytes stay, the stored
  // ones land in the copy, and it is exactly the in-place seal.
  b = a;  // a holds plain bytes again, b still the stored ones
  std::vector<unsigned char> sealA(size_t(count) + 3, 0x5A), sealB(sealA);
  ASSERT_EQ(ref.AdlerTransfCopy(seed, count, a.data() + offset, sealA.data() + 3 - offset % 3),
            fast.AdlerTransfCopy(seed, count, b.data() + offset, sealB.data() + 3 - offset % 3));
  ASSERT_EQ(sealA, sealB);
  ASSERT_EQ(a, b);
  ASSERT_EQ(ref.AdlerTransf(seed, count, a.data() + offset), ref.AdlerTransfCopy(seed, count, b.data() + offset, sealB.data()));
  ASSERT_TRUE(std::equal(a.begin() + offset, a.begin() + offset + count, sealB.begin()));
}

TEST(CheckedKernels, FastMatchesReferenceForEveryLengthUpTo6000) {
  if (Peer::FastSets().empty()) GTEST_SKIP() << "no fast kernels in this build or on this processor";
  uint32_t seed = RandomSeed();
  std::printf("random seed %u\n", seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (const Peer::Kernels& fast : Peer::FastSets()) {
    SCOPED_TRACE(fast.Name);
    std::vector<unsigned char> data(6000 + 64);
    for (unsigned char& byte : data) byte = static_cast<unsigned char>(rng());
    for (int32_t count = 0; count <= 6000; ++count) {
      int32_t offset = int32_t(rng() % 32);
      uint32_t adlerSeed = rng();
      SCOPED_TRACE("count " + std::to_string(count) + " offset " + std::to_string(offset) + " seed " +
                   std::to_string(adlerSeed));
      ExpectSameAsReference(fast, adlerSeed, data.data() + (rng() % 64), count, offset);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(CheckedKernels, FastMatchesReferenceOnLongAndWorstCaseBuffers) {
  if (Peer::FastSets().empty()) GTEST_SKIP() << "no fast kernels in this build or on this processor";
  uint32_t seed = RandomSeed();
  std::printf("random seed %u\n", seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (const Peer::Kernels& fast : Peer::FastSets()) {
    SCOPED_TRACE(fast.Name);
    const int32_t run = vtr_LibStreamCheckedAdlerRunMax;
    struct Case {
      const char* Name;
      int32_t Count;
      int Fill;  // -1 random, else every byte this value
      uint32_t Seed;
    };
    const Case cases[] = {
        {"one MiB random", 1 << 20, -1, 1},
        {"runs plus one", 3 * run + 1, -1, 0xFFFFFFFFu},
        {"runs minus one", 3 * run - 1, -1, 0x0000FFFFu},
        // The largest sums: every plain byte 0xff from seed halves 0xffff.
        {"all 0xff, seed 0xffffffff", 4 * run + 31, 0xFF, 0xFFFFFFFFu},
        {"all 0x00", 2 * run + 5, 0x00, 0xFFFF0000u},
        {"64 KiB block", 65532, -1, 7},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      std::vector<unsigned char> data(size_t(c.Count));
      for (unsigned char& byte : data) byte = static_cast<unsigned char>(c.Fill < 0 ? rng() : unsigned(c.Fill));
      for (int32_t offset : {0, 1, 31}) {
        SCOPED_TRACE(offset);
        ExpectSameAsReference(fast, c.Seed, data.data(), c.Count, offset);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(CheckedKernels, AgreeWithZlibAdler32) {
  uint32_t seed = RandomSeed();
  std::printf("random seed %u\n", seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<unsigned char> plain(3 * size_t(vtr_LibStreamCheckedAdlerRunMax) + 100);
  for (unsigned char& byte : plain) byte = static_cast<unsigned char>(rng());
  // zlib reduces a starting value even for an empty buffer; the format's
  // routines return it unchanged there, so lengths start at 1.
  const int32_t counts[] = {1, 2, 15, 16, 17, 31, 32, 33, 4092, 5552, 5553, int32_t(plain.size())};
  for (const Peer::Kernels& k : AllKernels()) {
    for (int32_t count : counts) {
      uint32_t adlerSeed = rng();
      SCOPED_TRACE(std::string(k.Name) + " count " + std::to_string(count) + " seed " + std::to_string(adlerSeed));
      uLong expected = adler32(adlerSeed, plain.data(), uInt(count));
      std::vector<unsigned char> buf(plain.begin(), plain.begin() + count);
      EXPECT_EQ(expected, k.AdlerTransf(adlerSeed, count, buf.data()));
      EXPECT_EQ(expected, k.TransfAdler(adlerSeed, count, buf.data()));
    }
  }
}

TEST(CheckedKernels, FastPathIsInUseWhereAvailable) {
#if defined(VTR_FORCE_SCALAR)
  EXPECT_FALSE(Peer::UsesFast());
#else
  EXPECT_EQ(Peer::HasFast(), Peer::UsesFast());
#endif
}

}  // namespace
