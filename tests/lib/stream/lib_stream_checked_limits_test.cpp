// The checked stream's block arithmetic near 2^32 blocks: child positions
// k*B past 2^32 * B, logical positions past 2^32 * P, and the check value's
// seed, which is the block index mod 2^32 and so wraps there. The child is a
// sparse stream in memory of some 32 GiB that holds only the bytes written
// to it, so the test needs neither the disk nor the memory; a 32-bit
// product or index anywhere on the way shows as wrong bytes, a wrong size or
// a block that fails its check.
#include "lib/stream/lib_stream_checked.h"
#include "lib/stream/lib_stream_checked_kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int32_t B = 8;  // block size on the child
constexpr int32_t P = B - vtr_CLibStreamChecked::CheckSize;
constexpr int64_t Wrap = int64_t(1) << 32;  // the first block whose seed wraps to 0

// A child stream of any size whose bytes are zero unless written. No
// windows: every byte goes through the virtual operations.
class SparseStream final : public vtr_CUtilStream {
 public:
  explicit SparseStream(int64_t size) : Size(size) {}

  void Put(int64_t pos, const std::vector<unsigned char>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) Bytes[pos + int64_t(i)] = bytes[i];
    if (Size < pos + int64_t(bytes.size())) Size = pos + int64_t(bytes.size());
  }
  std::vector<unsigned char> Get(int64_t pos, int count) const {
    std::vector<unsigned char> out(size_t(count), 0);
    for (int i = 0; i < count; ++i) {
      auto it = Bytes.find(pos + i);
      if (it != Bytes.end()) out[size_t(i)] = it->second;
    }
    return out;
  }
  // The lowest and highest child positions read or written since the
  // last ForgetTouched.
  int64_t LowestTouched = INT64_MAX;
  int64_t HighestTouched = -1;
  void ForgetTouched() {
    LowestTouched = INT64_MAX;
    HighestTouched = -1;
  }

  vtr_CUtilStr GetName() override { return vtr_CUtilStr("sparse"); }
  bool IsValid() override { return true; }
  void Close() override {}
  void Read(int count, unsigned char* dest) override {
    if (ReadPartial(count, dest) < count) ErrorEndOfStream();
  }
  void Write(int count, const unsigned char* src) override { WritePartial(count, src); }
  int ReadPartial(int count, unsigned char* dest) override {
    int n = count < Size - Pos ? count : int(Size - Pos);
    if (n <= 0) return 0;
    Touch(Pos, n);
    std::vector<unsigned char> bytes = Get(Pos, n);
    std::copy(bytes.begin(), bytes.end(), dest);
    Pos += n;
    return n;
  }
  int WritePartial(int count, const unsigned char* src) override {
    if (count <= 0) return 0;
    Touch(Pos, count);
    Put(Pos, std::vector<unsigned char>(src, src + count));
    Pos += count;
    return count;
  }
  int64_t GetPos() override { return Pos; }
  void SetPos(int64_t pos) override {
    if (pos < 0 || pos > Size) ErrorSetPosOutOfRange();
    Pos = pos;
  }
  int64_t GetSize() override { return Size; }
  void Truncate() override { ErrorTruncate(); }
  int64_t GetRest() override { return Size - Pos; }
  bool IsEnd() override { return Pos >= Size; }
  void Flush() override {}
  void ErrorInvalid() override { throw vtr_CUtilStreamError(); }
  void ErrorEndOfStream() override { throw vtr_CUtilStreamError(); }
  void ErrorSetPosOutOfRange() override { throw vtr_CUtilStreamError(); }
  void ErrorTruncate() override { throw vtr_CUtilStreamError(); }

 private:
  void Touch(int64_t pos, int count) {
    if (LowestTouched > pos) LowestTouched = pos;
    if (HighestTouched < pos + count - 1) HighestTouched = pos + count - 1;
  }

  std::map<int64_t, unsigned char> Bytes;
  int64_t Size;
  int64_t Pos = 0;
};

// The stored form of block index with the given plain payload, computed from
// the format as documented (substituted payload, then the big-endian
// Adler-32 seeded with the index mod 2^32), independently of the stream.
std::vector<unsigned char> Sealed(int64_t index, const std::string& plain) {
  uint32_t seed = uint32_t(uint64_t(index) & 0xFFFFFFFFu);
  uint32_t a = (seed & 0xFFFF) % 65521, b = (seed >> 16) % 65521;
  std::vector<unsigned char> out;
  for (char ch : plain) {
    unsigned char x = static_cast<unsigned char>(ch);
    a = (a + x) % 65521;
    b = (b + a) % 65521;
    out.push_back(vtr_LibStreamCheckedSubst[x]);
  }
  uint32_t check = (b << 16) | a;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(check >> shift));
  return out;
}

std::string ReadAt(vtr_CLibStreamChecked& stream, int64_t pos, int count) {
  stream.SetPos(pos);
  std::vector<unsigned char> buf(static_cast<size_t>(count));
  stream.Read(count, buf.data());
  return std::string(buf.begin(), buf.end());
}

// A child of 2^32 + 2 blocks, the last holding "abc", with sound blocks at
// 0, 2^32 - 1 and 2^32; the blocks between are never loaded.
class CheckedNearWrap : public testing::Test {
 protected:
  CheckedNearWrap() : Child(new SparseStream(0)) {
    Child->Put(0, Sealed(0, "zero"));
    Child->Put((Wrap - 1) * B, Sealed(Wrap - 1, "last"));
    Child->Put(Wrap * B, Sealed(Wrap, "wrap"));
    Child->Put((Wrap + 1) * B, Sealed(Wrap + 1, "abc"));
    Stream.Reset(new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr("here"), vtr_CUtilStr(), Child.Get(), B));
    Child->ForgetTouched();  // the constructor loads block 0
  }

  vtr_CUtilRef<SparseStream> Child;
  vtr_CUtilRef<vtr_CLibStreamChecked> Stream;
};

TEST_F(CheckedNearWrap, SizesAndPositionsAreSixtyFourBit) {
  EXPECT_EQ((Wrap + 1) * B + 3 + 4, Child->GetSize());
  EXPECT_EQ((Wrap + 1) * P + 3, Stream->GetSize());
  EXPECT_EQ((Wrap + 1) * P + 3, vtr_CLibStreamChecked::SizeOfChildSize(Child->GetSize(), B));
  // From the last block before the wrap across into the first after it.
  EXPECT_EQ("astwr", ReadAt(*Stream, (Wrap - 1) * P + 1, 5));
  EXPECT_EQ(Wrap * P + 2, Stream->GetPos());
  EXPECT_EQ("abc", ReadAt(*Stream, (Wrap + 1) * P, 3));
  EXPECT_TRUE(Stream->IsEnd());
  EXPECT_LE((Wrap - 1) * B, Child->LowestTouched) << "a block index cut to 32 bits read the front of the child";
}

TEST_F(CheckedNearWrap, TheSeedWrapsWithTheBlockIndex) {
  // Block 2^32 + 1 is checked with seed 1, like block 1: "abc" carries the
  // standard Adler-32 of "abc".
  std::vector<unsigned char> check = Child->Get((Wrap + 1) * B + 3, 4);
  EXPECT_EQ((std::vector<unsigned char>{0x02, 0x4D, 0x01, 0x27}), check);
  // And the stream accepts nothing else there: a block sealed with the
  // unwrapped index's low bits as if they were 33 bits wide would fail.
  Child->Put(Wrap * B, Sealed(0, "wrap"));  // seed 0 is the same as 2^32's
  EXPECT_EQ("wrap", ReadAt(*Stream, Wrap * P, 4));
  Child->Put(Wrap * B, Sealed(1, "wrap"));
  EXPECT_THROW(ReadAt(*Stream, Wrap * P, 4), vtr_CLibStreamCheckedInvalid);
}

TEST_F(CheckedNearWrap, WritesSealTheBlocksWhereTheyLie) {
  Stream->SetPos((Wrap - 1) * P + 2);
  Stream->Write(4, reinterpret_cast<const unsigned char*>("XYZW"));  // across the wrap
  Stream->SetPos(Stream->GetSize());
  Stream->Write(3, reinterpret_cast<const unsigned char*>("def"));  // a new block, 2^32 + 2
  Stream->Flush();
  EXPECT_EQ(Sealed(Wrap - 1, "laXY"), Child->Get((Wrap - 1) * B, B));
  EXPECT_EQ(Sealed(Wrap, "ZWap"), Child->Get(Wrap * B, B));
  EXPECT_EQ(Sealed(Wrap + 1, "abcd"), Child->Get((Wrap + 1) * B, B));
  EXPECT_EQ(Sealed(Wrap + 2, "ef"), Child->Get((Wrap + 2) * B, 2 + 4));
  EXPECT_EQ((Wrap + 2) * B + 2 + 4, Child->GetSize());
  EXPECT_EQ((Wrap + 2) * P + 2, Stream->GetSize());
  EXPECT_EQ(Sealed(0, "zero"), Child->Get(0, B)) << "a write landed at a position cut to 32 bits";
  EXPECT_LE((Wrap - 1) * B, Child->LowestTouched);
  EXPECT_EQ((Wrap + 2) * B + 2 + 4 - 1, Child->HighestTouched);
}

TEST(CheckedLimits, CheckBlockSeedsWithTheIndexModuloTwoToTheThirtyTwo) {
  const int64_t indices[] = {0, 1, Wrap - 1, Wrap, Wrap + 1, 3 * Wrap + 7};
  for (int64_t index : indices) {
    SCOPED_TRACE(index);
    std::vector<unsigned char> block = Sealed(index, "data");
    EXPECT_TRUE(vtr_CLibStreamChecked::CheckBlock(index, P, block.data()));
    EXPECT_EQ("data", std::string(block.begin(), block.begin() + P));
    std::vector<unsigned char> other = Sealed(index + 1, "data");
    EXPECT_FALSE(vtr_CLibStreamChecked::CheckBlock(index, P, other.data()));
  }
}

}  // namespace
