#include "util/util_streamlimit.h"

#include "support/stream_error.h"
#include "util/util_streammem.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

typedef vtr_CUtilRef<vtr_CUtilStreamMem> MemRef;
typedef vtr_CUtilRef<vtr_CUtilStreamLimit> LimitRef;
constexpr int B = vtr_CUtilStreamLimit::BufferSize;

std::string ContentsOf(vtr_CUtilStreamMem* mem) {
  return std::string(reinterpret_cast<const char*>(mem->GetData()), size_t(mem->GetSize()));
}

// How a piece is written: a byte at a time through the window, or in one
// virtual call.
enum class Way { Bytes, Block };

struct Piece {
  Way How;
  int Count;
};

}  // namespace

// Pieces written in order up to the limit and one past it: the one past is
// refused whole, everything before it reaches the child, and the message
// names the child and the limit.
TEST(StreamLimit, RefusesTheWriteThatPassesTheLimit) {
  struct Case {
    const char* Name;
    int64_t Limit;
    Piece Pieces[3];  // written in order; the last one passes the limit
    int64_t Kept;     // bytes that reach the child
  };
  const Case cases[] = {
      {"nothing allowed", 0, {{Way::Bytes, 0}, {Way::Bytes, 0}, {Way::Bytes, 1}}, 0},
      {"bytes to the limit", 10, {{Way::Bytes, 10}, {Way::Bytes, 0}, {Way::Bytes, 1}}, 10},
      {"a block over the limit writes none of it", 10, {{Way::Block, 6}, {Way::Bytes, 0}, {Way::Block, 6}}, 6},
      {"a byte over a block", 10, {{Way::Block, 10}, {Way::Bytes, 0}, {Way::Bytes, 1}}, 10},
      {"past the window", 3 * B + 5, {{Way::Bytes, 2 * B}, {Way::Block, B + 5}, {Way::Bytes, 1}}, 3 * B + 5},
      {"a large block straight on", 2 * B, {{Way::Bytes, 7}, {Way::Block, B + 9}, {Way::Block, B}}, B + 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MemRef mem(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
    LimitRef limited(new vtr_CUtilStreamLimit(mem.Get(), c.Limit));
    std::string expected;
    auto write = [&](const Piece& piece, int seed) {
      std::string bytes;
      for (int i = 0; i < piece.Count; ++i) bytes += char('a' + (seed + i) % 26);
      if (piece.How == Way::Bytes) {
        for (char b : bytes) limited->WriteByte(static_cast<unsigned char>(b));
      } else {
        limited->Write(piece.Count, reinterpret_cast<const unsigned char*>(bytes.data()));
      }
      expected += bytes;
    };
    write(c.Pieces[0], 0);
    write(c.Pieces[1], 1);
    EXPECT_EQ(int64_t(expected.size()), limited->GetWritten());
    vtr_CUtilStreamError e = ExpectStreamError("util/stream/util_streamlimit.limit_reached", [&] { write(c.Pieces[2], 2); });
    ASSERT_EQ(3, e.GetInfoCount());
    EXPECT_STREQ("out", e.GetInfo(1).GetChars());
    EXPECT_EQ(std::to_string(c.Limit), e.GetInfo(2).GetChars());
    EXPECT_EQ("Stream \"out\": Output exceeds its limit of " + std::to_string(c.Limit) + " bytes. ",
              e.FormatText().GetChars());

    EXPECT_EQ(expected.substr(0, size_t(c.Kept)), ContentsOf(mem.Get()));
    EXPECT_FALSE(limited->IsValid());
    ExpectStreamError("util/stream/util_streamlimit.invalid", [&] { limited->WriteByte('x'); });
    ExpectStreamError("util/stream/util_streamlimit.invalid", [&] { limited->Flush(); });
    limited->Close();  // closes the child, the stream's bytes written
    EXPECT_EQ(c.Kept, mem->GetSize());
  }
}

// Within the budget the stream is its child: the same bytes, positions and
// sizes, whatever mixture of bytes and blocks, reads and moves.
TEST(StreamLimit, WithinTheLimitPassesEverythingOn) {
  const unsigned seed = std::random_device()();
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  MemRef mem(new vtr_CUtilStreamMem());
  LimitRef limited(new vtr_CUtilStreamLimit(mem.Get(), int64_t(1) << 40));
  std::string model;
  int64_t pos = 0;
  for (int step = 0; step < 400; ++step) {
    int count = int(rng() % (step % 50 == 0 ? 3 * B : 300));
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += char(rng());
    if (rng() % 2 == 0) {
      for (char b : bytes) limited->WriteByte(static_cast<unsigned char>(b));
    } else {
      limited->Write(count, reinterpret_cast<const unsigned char*>(bytes.data()));
    }
    model.replace(size_t(pos), bytes.size(), bytes);
    pos += count;
    ASSERT_EQ(pos, limited->GetPos());
    if (step % 37 == 0) {
      ASSERT_EQ(int64_t(model.size()), limited->GetSize());
      pos = int64_t(rng() % (model.size() + 1));
      limited->SetPos(pos);
      unsigned char b = 0;
      if (limited->ReadPartial(1, &b) == 1) {
        ASSERT_EQ(static_cast<unsigned char>(model[size_t(pos)]), b);
        ++pos;
      }
    }
  }
  limited->Flush();
  EXPECT_EQ(model, ContentsOf(mem.Get()));
}

TEST(StreamLimit, DestructionHandsTheWindowOn) {
  MemRef mem(new vtr_CUtilStreamMem());
  {
    LimitRef limited(new vtr_CUtilStreamLimit(mem.Get(), 100));
    EXPECT_EQ(2, mem->GetRefCnt()) << "the stream holds its child";
    for (char b : std::string("kept")) limited->WriteByte(static_cast<unsigned char>(b));
    EXPECT_EQ(0, mem->GetSize()) << "still in the window";
  }
  EXPECT_EQ("kept", ContentsOf(mem.Get()));
  EXPECT_EQ(1, mem->GetRefCnt());
}
