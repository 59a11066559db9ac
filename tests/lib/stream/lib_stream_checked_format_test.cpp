// What the stored format can and cannot see when blocks change places.
//
// A block's check value is seeded with its index s = k mod 2^32, split into
// a0 = s mod 2^16 and b0 = s div 2^16, and both sums are reduced modulo
// 65521. Moving a block of n payload bytes from index k' to index k changes
// its check value by (a0 - a0') in a and by (b0 - b0') + n(a0 - a0') in b,
// whatever the payload: the move is seen exactly unless a0 = a0' and
// b0 = b0' modulo 65521. Halves of 0 to 14 meet 65521 to 65535, so the
// format cannot see, for instance, blocks k and k + 65521 trading places
// when k mod 65536 < 15, nor any block moved by a multiple of 2^32.
#include "lib/stream/lib_stream_checked.h"
#include "util/util_streammem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint32_t AdlerMod = 65521;

// The check value by its definition, byte by byte: the reference against
// which the stored blocks are built.
uint32_t CheckValueOf(int64_t index, const std::vector<unsigned char>& plain) {
  const uint32_t seed = uint32_t(uint64_t(index));
  uint64_t a = seed & 0xFFFF, b = seed >> 16;
  for (unsigned char d : plain) {
    a += d;
    b += a;
  }
  return uint32_t((b % AdlerMod) << 16 | (a % AdlerMod));
}

// The stored form of block index holding plain: the substituted payload
// (CheckBlock substitutes in place, and the table is its own inverse),
// then the check value, most significant byte first.
std::vector<unsigned char> StoredBlock(int64_t index, const std::vector<unsigned char>& plain) {
  std::vector<unsigned char> block(plain);
  block.resize(plain.size() + 4);
  vtr_CLibStreamChecked::CheckBlock(0, int32_t(plain.size()), block.data());  // substitutes; the verdict is no matter
  const uint32_t check = CheckValueOf(index, plain);
  for (int i = 0; i < 4; ++i) block[plain.size() + size_t(i)] = static_cast<unsigned char>(check >> (24 - 8 * i));
  return block;
}

// Whether the stored block of index from passes its check at index to.
bool PassesAt(int64_t from, int64_t to, const std::vector<unsigned char>& plain) {
  std::vector<unsigned char> block = StoredBlock(from, plain);
  return vtr_CLibStreamChecked::CheckBlock(to, int32_t(plain.size()), block.data());
}

// Whether the two seeds agree after the reduction: the rule above.
bool SeedsAgree(int64_t k, int64_t other) {
  const uint32_t s = uint32_t(uint64_t(k)), t = uint32_t(uint64_t(other));
  return (s & 0xFFFF) % AdlerMod == (t & 0xFFFF) % AdlerMod && (s >> 16) % AdlerMod == (t >> 16) % AdlerMod;
}

}  // namespace

// Every row: a block moved between the two indexes, with payloads of
// several lengths and contents. It passes unseen exactly when the row says
// so, and the rule of the seeds says the same.
TEST(CheckedFormatMoves, SeenUnlessTheSeedsAgreeAfterTheReduction) {
  constexpr int64_t Run = 65536;
  constexpr int64_t Wrap = int64_t(1) << 32;
  struct Case {
    const char* Name;
    int64_t K, Other;
    bool Unseen;
  };
  const Case cases[] = {
      {"low halves 0 and 65521", 0, 65521, true},
      {"low halves 14 and 65535", 14, 65535, true},
      {"in a later run of 65536 blocks", 7 * Run + 2, 7 * Run + 2 + 65521, true},
      {"high halves 5 and 65526", 5, 5 + 65521 * Run, true},
      {"both halves", 3, 3 + 65521 + 65521 * Run, true},
      {"a whole 2^32 apart", 9, 9 + Wrap, true},
      {"2^32 apart, far into the file", 123456789, 123456789 + 3 * Wrap, true},
      {"low halves 15 and 65536: the next run", 15, 15 + 65521, false},
      {"neighbours", 0, 1, false},
      {"one run apart", 3, 3 + Run, false},
      {"65521 apart from low half 15", Run + 15, Run + 15 + 65521, false},
      {"high half 15 and 65536", 15 * Run, (15 + 65521) * Run, false},
  };
  const std::vector<std::vector<unsigned char>> payloads = {
      {'x'}, {0, 0, 0, 0}, std::vector<unsigned char>(4092, 0xFF), {'a', 'b', 'c'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Unseen, SeedsAgree(c.K, c.Other));
    for (const std::vector<unsigned char>& plain : payloads) {
      SCOPED_TRACE(plain.size());
      EXPECT_EQ(c.Unseen, PassesAt(c.K, c.Other, plain));
      EXPECT_EQ(c.Unseen, PassesAt(c.Other, c.K, plain));
    }
  }
}

// The same through the stream: a file of 65536 + 15 blocks of one payload
// byte, packed by the library. Trading blocks 3 and 65524 leaves a file
// that loads without a fault, with the two bytes swapped; trading 15 and
// 65536 is found.
TEST(CheckedFormatMoves, SwapOfBlocksK65521ApartLoadsUnseen) {
  constexpr int32_t BlockSize = 5;  // one payload byte per block
  constexpr int64_t Blocks = 65536 + 15;
  vtr_CUtilRef<vtr_CUtilStreamMem> child(new vtr_CUtilStreamMem());
  {
    vtr_CUtilRef<vtr_CLibStreamChecked> writer(
        new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr(), vtr_CUtilStr("packed"), child.Get(), BlockSize));
    for (int64_t k = 0; k < Blocks; ++k) writer->WriteByte(static_cast<unsigned char>(k * 7 + 1));
    writer->Close();
  }
  const std::string packed(reinterpret_cast<const char*>(child->GetData()), size_t(child->GetSize()));
  ASSERT_EQ(size_t(Blocks * BlockSize), packed.size());

  struct Case {
    int64_t K, Other;
    bool Unseen;
  };
  const Case cases[] = {{3, 65524, true}, {0, 65521, true}, {15, 65536, false}, {3, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.K) + " <-> " + std::to_string(c.Other));
    std::string swapped = packed;
    for (int i = 0; i < BlockSize; ++i)
      std::swap(swapped[size_t(c.K * BlockSize + i)], swapped[size_t(c.Other * BlockSize + i)]);
    vtr_CUtilRef<vtr_CUtilStreamMem> damaged(
        new vtr_CUtilStreamMem(vtr_CUtilStr("swapped"), swapped.data(), int64_t(swapped.size())));
    bool thrown = false;
    std::string plain;
    try {
      vtr_CUtilRef<vtr_CLibStreamChecked> reader(
          new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr(), vtr_CUtilStr("swapped"), damaged.Get(), BlockSize));
      for (int b; (b = reader->ReadByte()) >= 0;) plain += char(b);
    } catch (const vtr_CLibStreamCheckedInvalid&) {
      thrown = true;
    }
    EXPECT_EQ(!c.Unseen, thrown);
    if (c.Unseen) {
      ASSERT_EQ(size_t(Blocks), plain.size());
      EXPECT_EQ(char(c.Other * 7 + 1), plain[size_t(c.K)]);
      EXPECT_EQ(char(c.K * 7 + 1), plain[size_t(c.Other)]);
    }
  }
}
