/*
 * Checks the in-memory stream through its public calls, from single bytes up to a random run of
 * operations compared with a vector. Two tests start from a preloaded text, the others from an
 * empty stream. Within a test the assertions follow one moving position, so a call added or
 * removed shifts the numbers expected after it.
 */
#include "util/util_streammem.h"

#include "util/util_stream_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// The length comes from strlen, so the terminator stays out of the stream and the text cannot hold
// a zero byte.
vtr_CUtilRef<vtr_CUtilStreamMem> MemOf(const char* bytes) {
  return vtr_CUtilRef<vtr_CUtilStreamMem>(new vtr_CUtilStreamMem("mem", bytes, int64_t(std::strlen(bytes))));
}

}  // namespace

TEST(StreamMem, WindowsAndVirtualOperationsAgree) {
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem());
  // 300 single bytes: past the first capacity, so the put window is reopened
  // by the slow path in the middle.
  for (int i = 0; i < 300; ++i) mem->WriteByte(static_cast<unsigned char>(i));
  EXPECT_EQ(300, mem->GetPos());
  EXPECT_EQ(300, mem->GetSize());
  EXPECT_TRUE(mem->IsEnd());
  EXPECT_EQ(-1, mem->ReadByte());

  mem->SetPos(10);
  EXPECT_EQ(10, mem->ReadByte());
  EXPECT_EQ(11, mem->GetPos());
  mem->WriteByte(0xAA);  // from reading to writing in place
  EXPECT_EQ(12, mem->GetPos());
  EXPECT_EQ(300, mem->GetSize());
  EXPECT_EQ(12, mem->ReadByte());  // and back
  EXPECT_EQ(0xAA, mem->GetData()[11]);
  EXPECT_EQ(287, mem->GetRest());

  // Cuts at the current position, which the reads at 10 and 12 and the write at 11 have left at
  // 13: bytes 0 to 12 remain.
  mem->Truncate();
  EXPECT_EQ(13, mem->GetSize());
  EXPECT_TRUE(mem->IsEnd());
  EXPECT_EQ(-1, mem->ReadByte());
  mem->WriteByte(1);
  EXPECT_EQ(14, mem->GetSize());
}

TEST(StreamMem, SetPosOutOfRangeThrowsAndKeepsThePosition) {
  vtr_CUtilRef<vtr_CUtilStreamMem> mem = MemOf("abcdef");
  EXPECT_EQ('a', mem->ReadByte());
  for (int64_t bad : {int64_t(-1), int64_t(7), INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(bad);
    try {
      mem->SetPos(bad);
      ADD_FAILURE() << "no throw";
    } catch (const vtr_CUtilStreamError& e) {
      EXPECT_STREQ("util/stream/util_streammem.setpos_range", e.GetCode().GetChars());
      EXPECT_STREQ("mem", e.GetInfo(1).GetChars());
    }
    EXPECT_EQ(1, mem->GetPos());
    EXPECT_EQ('b', mem->ReadByte());  // the get window still works
    // Undoes the read of 'b', so each bad value is tried from position 1.
    mem->SetPos(1);
  }
  mem->SetPos(6);  // the end itself is a valid position
  EXPECT_TRUE(mem->IsEnd());
}

TEST(StreamMem, ReadPastTheEndTakesWhatThereIsAndThrows) {
  vtr_CUtilRef<vtr_CUtilStreamMem> mem = MemOf("abc");
  unsigned char buf[5] = {};
  try {
    mem->Read(5, buf);
    ADD_FAILURE() << "no throw";
  } catch (const vtr_CUtilStreamError& e) {
    EXPECT_STREQ("util/stream/util_streammem.eos", e.GetCode().GetChars());
  }
  EXPECT_EQ(0, std::memcmp(buf, "abc", 3));
  EXPECT_EQ(3, mem->GetPos());
  // Unlike Read, the partial form reports the end by returning 0.
  EXPECT_EQ(0, mem->ReadPartial(4, buf));
  EXPECT_EQ(0, mem->ReadPartial(-1, buf));
}

TEST(StreamMem, RandomMixMatchesModel) {
  uint32_t seed = std::random_device()();
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem());
  std::vector<unsigned char> model;
  RunStreamModel(*mem, seed, StreamModelOptions(), model);
  ASSERT_EQ(int64_t(model.size()), mem->GetSize());
  // The empty check comes first because data() of an empty vector may be null, which memcmp must
  // not be given.
  EXPECT_TRUE(model.empty() || std::memcmp(model.data(), mem->GetData(), model.size()) == 0) << "seed " << seed;
}
