// The scrubber: every block of sound children of many sizes, damage named
// by index, offset and kind in block order (block 0 included), cuts, the
// wrong block size, salvage rebuilt from the walk, a child read forward
// only, and failing children.
#include "lib/stream/lib_stream_checked.h"
#include "lib/stream/lib_stream_checked_scrub.h"
#include "support/counting_hooks.h"
#include "support/fault_stream.h"
#include "util/util_streammem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Scrub = vtr_CLibStreamCheckedScrub;
using Bytes = std::vector<unsigned char>;

// The seed fixes the bytes, so a repeated call with the same size and seed gives the same plain
// data, and a failure can be replayed.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (unsigned char& byte : out) byte = static_cast<unsigned char>(rng());
  return out;
}

// The child a checked stream writes for plain.
Bytes Packed(const Bytes& plain, int32_t blockSize) {
  // The checked stream itself does the packing, so these tests hold the scrubber to what that
  // stream really writes. The child starts empty, and the block size must be one the stream
  // accepts as given, since the callers use it again for the walk.
  vtr_CUtilRef<vtr_CUtilStreamMem> child(new vtr_CUtilStreamMem());
  vtr_CUtilRef<vtr_CLibStreamChecked> s(
      new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr("loc"), vtr_CUtilStr(), child.Get(), blockSize));
  if (!plain.empty()) s->Write(int(plain.size()), plain.data());
  // Close seals the block still in the stream's cache. Dropping the stream without it would lose
  // that block, as destruction does not flush.
  s->Close();
  return Bytes(child->GetData(), child->GetData() + child->GetSize());
}

// Fixtures that damage a child the way the tests name them.
void FlipStoredByte(Bytes& child, size_t pos) { child[pos] ^= 0x10; }
// The cut must not exceed the child's size, as the iterators are not checked.
Bytes CutChild(const Bytes& child, size_t n) { return Bytes(child.begin(), child.begin() + n); }

// What one walk saw: every block handed out, in order, with a copy of a
// sound block's payload, and the salvaged plain bytes (damaged payload as
// zero bytes).
struct Walk {
  std::vector<Scrub::Block> Blocks;
  std::vector<Bytes> Payloads;
  // Zeros stand in for damaged payload so that later blocks keep their PlainOffset and the whole
  // can be compared with the plain input byte by byte.
  Bytes Salvaged;
  int64_t BlockCount = 0, DamagedCount = 0, PlainSize = 0;
  bool NoneSound = false;

  // A trailing piece counts as damaged here too, as anything that is not Sound does.
  std::vector<int64_t> Damaged() const {
    std::vector<int64_t> out;
    for (const Scrub::Block& b : Blocks)
      if (b.Kind != Scrub::Sound) out.push_back(b.Index);
    return out;
  }
};

// Walks from wherever the child stands and never seeks it, so the caller chooses the start. The
// expectations inside report against the calling test.
Walk WalkOver(vtr_CUtilStream* child, int32_t blockSize) {
  Walk walk;
  Scrub scrub(child, blockSize);
  for (Scrub::Block block; scrub.Next(block);) {
    walk.Blocks.push_back(block);
    if (block.Kind == Scrub::Sound) {
      // The payload is copied before Next is called again, so the result does not depend on how
      // long the scrubber keeps that memory unchanged.
      walk.Payloads.emplace_back(block.Payload, block.Payload + block.PayloadCount);
      walk.Salvaged.insert(walk.Salvaged.end(), block.Payload, block.Payload + block.PayloadCount);
    } else {
      EXPECT_EQ(nullptr, block.Payload);
      // An empty entry keeps Payloads in step with Blocks, so that one index serves both.
      walk.Payloads.emplace_back();
      walk.Salvaged.insert(walk.Salvaged.end(), size_t(block.PayloadCount), 0);
    }
  }
  Scrub::Block after;
  EXPECT_FALSE(scrub.Next(after));  // the end stays the end
  // The totals are taken only after the walk has ended, because the scrubber may read ahead and
  // its block count can run in front of the blocks handed out.
  walk.BlockCount = scrub.GetBlockCount();
  walk.DamagedCount = scrub.GetDamagedCount();
  walk.PlainSize = scrub.GetPlainSize();
  walk.NoneSound = scrub.IsNoneSound();
  return walk;
}

Walk WalkOver(const Bytes& child, int32_t blockSize) {
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem(vtr_CUtilStr("child"), child.data(), int64_t(child.size())));
  return WalkOver(mem.Get(), blockSize);
}

// Every block's place follows from its index, whatever its kind.
void ExpectPlaces(const Walk& walk, int32_t blockSize) {
  // With block size 4096, block 2 must lie at offset 8192 on the child and at 8184 in the plain
  // bytes, since each block before it gives up four bytes to its check value.
  for (size_t i = 0; i < walk.Blocks.size(); ++i) {
    const Scrub::Block& b = walk.Blocks[i];
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_EQ(int64_t(i), b.Index);
    EXPECT_EQ(b.Index * blockSize, b.Offset);
    EXPECT_EQ(b.Index * (blockSize - 4), b.PlainOffset);
  }
}

TEST(CheckedScrub, SoundChildrenGiveEveryBlockAndTheirPlainBytes) {
  const Bytes plain = RandomBytes(50000, 4);
  // 4092 bytes fill one block of 4096 exactly and 4093 spill a single byte into a second. At block
  // size 5 every plain byte takes a block of its own.
  const size_t sizes[] = {0, 1, 4092, 4093, 50000};
  for (size_t size : sizes)
    for (int32_t blockSize : {5, 8, 13, 4096, 65536}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, block size " + std::to_string(blockSize));
      const Bytes input(plain.begin(), plain.begin() + size);
      const Walk walk = WalkOver(Packed(input, blockSize), blockSize);
      const int64_t p = blockSize - 4;
      // The block count rounds up: with p = 4092, 4092 bytes give 8183 / 4092 = 1 block, 4093 give
      // 8184 / 4092 = 2, and 0 bytes give 4091 / 4092 = 0.
      EXPECT_EQ((int64_t(size) + p - 1) / p, walk.BlockCount);
      EXPECT_EQ(int64_t(walk.Blocks.size()), walk.BlockCount);
      EXPECT_EQ(0, walk.DamagedCount);
      EXPECT_EQ(int64_t(size), walk.PlainSize);
      EXPECT_FALSE(walk.NoneSound);  // an empty child is not a wrong block size
      EXPECT_EQ(input, walk.Salvaged);
      ExpectPlaces(walk, blockSize);
    }
}

TEST(CheckedScrub, DamageIsNamedInBlockOrderWithItsPlaceAndKind) {
  const Bytes plain = RandomBytes(50000, 4);
  const Bytes packed = Packed(plain, 4096);  // 13 blocks, the last with 896 payload bytes
  struct Case {
    const char* Name;
    std::vector<size_t> Flips;
    size_t Cut;  // 0: none
    std::vector<int64_t> Damaged;
    int64_t Blocks;
    int32_t LastPayload, LastStored;
    Scrub::BlockKind LastKind;
  };
  // The last block's stored and payload counts differ by the four check bytes: a cut at 4096 * 11
  // + 1000 leaves 1000 stored and 996 payload bytes. A remainder of four bytes or fewer has no
  // payload, so it is a trailing piece with payload count 0. Offset 4093 in a full block falls
  // within its check value, bytes 4092 to 4095.
  const Case cases[] = {
      {"blocks 2 and 12", {4096 * 2 + 10, 4096 * 12 + 3}, 0, {2, 12}, 13, 896, 900, Scrub::Checksum},
      // Held back until block 1 proves the block size, then named first.
      {"blocks 0 and 7", {5, 4096 * 7}, 0, {0, 7}, 13, 896, 900, Scrub::Sound},
      {"blocks 0 to 3", {1, 4096 + 1, 8192 + 1, 12288 + 1}, 0, {0, 1, 2, 3}, 13, 896, 900, Scrub::Sound},
      {"a check value", {4096 * 5 + 4093}, 0, {5}, 13, 896, 900, Scrub::Sound},
      {"cut inside the last block", {}, 4096 * 11 + 1000, {11}, 12, 996, 1000, Scrub::Checksum},
      {"cut inside block 3", {}, 4096 * 3 + 100, {3}, 4, 96, 100, Scrub::Checksum},
      // The format records no length: a cut at a block boundary is sound.
      {"cut at a block boundary", {}, 4096 * 3, {}, 3, 4092, 4096, Scrub::Sound},
      {"a trailing piece", {}, 4096 * 3 + 2, {3}, 4, 0, 2, Scrub::TrailingPiece},
      {"a trailing piece of four bytes", {}, 4096 * 3 + 4, {3}, 4, 0, 4, Scrub::TrailingPiece},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes child = c.Cut > 0 ? CutChild(packed, c.Cut) : packed;
    for (size_t pos : c.Flips) FlipStoredByte(child, pos);
    const Walk walk = WalkOver(child, 4096);
    EXPECT_EQ(c.Damaged, walk.Damaged());
    EXPECT_EQ(c.Blocks, walk.BlockCount);
    ASSERT_EQ(size_t(c.Blocks), walk.Blocks.size());
    EXPECT_EQ(int64_t(c.Damaged.size()), walk.DamagedCount);
    EXPECT_FALSE(walk.NoneSound);
    ExpectPlaces(walk, 4096);
    const Scrub::Block& last = walk.Blocks.back();
    EXPECT_EQ(c.LastKind, last.Kind);
    EXPECT_EQ(c.LastPayload, last.PayloadCount);
    EXPECT_EQ(c.LastStored, last.StoredCount);
    for (const Scrub::Block& b : walk.Blocks) {
      // Only the last block may be short, so a damaged one before it must still claim its full
      // payload. The addresses can be compared because last refers into the same vector.
      if (b.Kind == Scrub::Checksum && &b != &last) {
        EXPECT_EQ(4092, b.PayloadCount) << b.Index;
      }
    }

    // Salvage from the walk: every sound block kept, damaged payload zeroed,
    // a trailing piece adds nothing.
    Bytes want(plain.begin(), plain.begin() + walk.PlainSize);
    for (int64_t k : c.Damaged) {
      const Scrub::Block& b = walk.Blocks[size_t(k)];
      // For a trailing piece PayloadCount is 0, so this fills an empty range at the end of want.
      std::fill(want.begin() + b.PlainOffset, want.begin() + b.PlainOffset + b.PayloadCount, 0);
    }
    EXPECT_EQ(want, walk.Salvaged);
  }
}

TEST(CheckedScrub, TheWrongBlockSizeNamesNoBlock) {
  const Bytes plain = RandomBytes(50000, 4);
  struct Case {
    const char* Name;
    Bytes Child;
    int32_t BlockSize;
    int64_t Blocks;
  };
  // The packed child has 50000 + 13 * 4 = 50052 bytes. Cut into 1000s that makes 50 full blocks
  // and one of 52 bytes, so 51; cut into 4092s it makes 13.
  const Case cases[] = {
      {"1000 for 4096", Packed(plain, 4096), 1000, 51},
      {"4092 for 4096", Packed(plain, 4096), 4092, 13},
      {"plain bytes", plain, 4096, 13},
      {"a piece of three bytes", Bytes(3, 0x20), 4096, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Walk walk = WalkOver(c.Child, c.BlockSize);
    // Damage is held back until a block proves sound. Here none does, so Next ends at once without
    // handing out a block, while the counts still cover the whole child.
    EXPECT_TRUE(walk.Blocks.empty());
    EXPECT_TRUE(walk.NoneSound);
    EXPECT_EQ(c.Blocks, walk.BlockCount);
    EXPECT_EQ(c.Blocks, walk.DamagedCount);
  }
}

TEST(CheckedScrub, ReadsForwardOnlyAndHoldsTheSoundPayloadWhileHeldDamageGoesFirst) {
  Bytes plain = RandomBytes(40, 9);
  Bytes child = Packed(plain, 8);  // ten blocks of 4 payload bytes
  FlipStoredByte(child, 0);
  FlipStoredByte(child, 8 + 1);
  vtr_CUtilRef<vtr_CTestFaultStream> stream(new vtr_CTestFaultStream(child));
  Scrub scrub(stream.Get(), 8);
  Scrub::Block block;
  // Blocks 0 and 1 are damaged, so this first call must read as far as block 2 before it may name
  // block 0.
  ASSERT_TRUE(scrub.Next(block));
  EXPECT_EQ(0, block.Index);
  EXPECT_EQ(3, scrub.GetBlockCount());  // read ahead to block 2, the first sound one
  ASSERT_TRUE(scrub.Next(block));
  EXPECT_EQ(1, block.Index);
  ASSERT_TRUE(scrub.Next(block));
  EXPECT_EQ(2, block.Index);
  ASSERT_EQ(Scrub::Sound, block.Kind);
  // Block 2 was read before blocks 0 and 1 were handed out, so its payload, plain bytes 8 to 11,
  // has to survive two further calls of Next.
  EXPECT_EQ(Bytes(plain.begin() + 8, plain.begin() + 12), Bytes(block.Payload, block.Payload + 4));
  while (scrub.Next(block)) {
  }
  EXPECT_EQ(10, scrub.GetBlockCount());
  for (const vtr_CTestFaultStream::Call& call : stream->GetCalls()) {
    EXPECT_NE("SetPos", call.Op);
    EXPECT_NE("Write", call.Op);
  }
}

TEST(CheckedScrub, WalksFromTheChildsPosition) {
  const Bytes plain = RandomBytes(20, 3);
  Bytes child = Bytes(5, 0xEE);
  const Bytes packed = Packed(plain, 8);
  child.insert(child.end(), packed.begin(), packed.end());
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem(vtr_CUtilStr("child"), child.data(), int64_t(child.size())));
  // Started at 0 instead, the walk would take five foreign bytes into block 0 and shift every
  // block after it, and the checks would fail.
  mem->SetPos(5);
  const Walk walk = WalkOver(mem.Get(), 8);
  EXPECT_EQ(plain, walk.Salvaged);
  // Offsets count from where the walk began, not from the child's start: block 0 reports 0
  // although it lies at byte 5.
  EXPECT_EQ(0, walk.Blocks.front().Offset);
}

TEST(CheckedScrub, FailingChildrenAreNeverJudged) {
  typedef vtr_CTestFaultStream::Fault Fault;
  const Bytes child = Packed(RandomBytes(40, 5), 8);
  for (Fault fault : {Fault::Throw, Fault::Invalid})
    for (int at : {1, 4}) {
      SCOPED_TRACE(std::string(fault == Fault::Throw ? "throw" : "invalid") + " at read " + std::to_string(at));
      // The hooks are set up outside the inner scope, so the balance is judged after the stream,
      // the scrubber and the exception are gone.
      vtr_TestCountingHooks hooks;
      {
        vtr_CUtilRef<vtr_CTestFaultStream> stream(new vtr_CTestFaultStream(child));
        stream->FailAt(at, fault);
        Scrub scrub(stream.Get(), 8);
        int sound = 0;
        try {
          for (Scrub::Block block; scrub.Next(block);) {
            EXPECT_EQ(Scrub::Sound, block.Kind);
            ++sound;
          }
          ADD_FAILURE() << "the walk ended as if the child were sound";
        } catch (const vtr_CUtilStreamError& error) {
          // The fault stream's own error, or its ErrorInvalid.
          const std::string code = error.GetCode().GetCharsOrEmpty();
          EXPECT_TRUE(code == vtr_CTestFaultStream::FailCode() || code == "util/stream/util_streammem.invalid") << code;
        }
        // Each block of this child takes one read, so a failure at read 4 comes after three sound
        // blocks.
        EXPECT_EQ(at - 1, sound);
        // A block whose bytes could not be read is not counted as damaged; the error reaches the
        // caller instead.
        EXPECT_EQ(0, scrub.GetDamagedCount());
      }
      EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
    }
}

TEST(CheckedScrub, BlockSizeIsNormalisedAsTheStreamDoes) {
  // A block size of 4 would leave no room for payload after the check value, so it falls back to
  // the default just as 0 and -1 do.
  for (int32_t blockSize : {0, 4, -1}) {
    vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem());
    EXPECT_EQ(int(vtr_CLibStreamChecked::BlockSizeDefault), Scrub(mem.Get(), blockSize).GetBlockSize());
  }
}

}  // namespace
