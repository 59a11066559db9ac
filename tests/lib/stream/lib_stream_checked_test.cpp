// The checked stream: the stored format byte for byte, sizes, the edge cases
// of reading, writing and seeking, faults and what they leave, damage
// detection, a model-based random test, and the memory hooks after errors.
#include "lib/stream/checked_test_peer.h"
#include "lib/stream/lib_stream_checked.h"
#include "support/counting_hooks.h"
#include "util/util_streammem.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Peer = vtr_CLibStreamCheckedTestPeer;
using Bytes = std::vector<unsigned char>;

// The length is passed along, so a zero byte inside the text would not cut the copy short.
std::string Str(const vtr_CUtilStr& s) { return std::string(s.GetCharsOrEmpty(), size_t(s.GetLength())); }

// ----------------------------------------------------------------------------
// An independent reader and writer of the format, from its description only
// ----------------------------------------------------------------------------

unsigned char FormatSubst(unsigned char x) {
  static const unsigned char rows[8] = {0xDE, 0xAE, 0x9D, 0x7B, 0xCF, 0xB9, 0x75, 0xF3};
  unsigned y = 0;
  // Bit i of the result is the parity of the input bits picked by row i. For x = 1 the rows 2 to 7
  // have bit 0 set, so y is 0xFC and the result 0xFC ^ 0xD4 = 0x28; x = 0 gives 0xD4 itself.
  for (int i = 0; i < 8; ++i) y |= unsigned(std::bitset<8>(rows[i] & x).count() & 1) << i;
  return static_cast<unsigned char>(y ^ 0xD4);
}

// The sum runs over the plain bytes, not the substituted ones, and an index beyond 32 bits wraps.
// For "abc" in block 0, a goes 97, 195, 294 and b goes 97, 292, 586, which gives 0x024A0126.
uint32_t FormatAdler(uint64_t index, const unsigned char* plain, size_t n) {
  uint32_t seed = uint32_t(index);
  uint32_t a = (seed & 0xFFFF) % 65521, b = (seed >> 16) % 65521;
  for (size_t i = 0; i < n; ++i) {
    a = (a + plain[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// The block size b must be greater than 4, or base would not advance and the loop would not end.
// Empty input gives an empty child. Ten bytes at b = 8 give blocks of 8, 8 and 6 bytes, 22 in all.
Bytes FormatPack(const Bytes& plain, int b) {
  const size_t p = size_t(b) - 4;
  Bytes child;
  for (size_t base = 0, k = 0; base < plain.size(); base += p, ++k) {
    size_t n = std::min(p, plain.size() - base);
    for (size_t i = 0; i < n; ++i) child.push_back(FormatSubst(plain[base + i]));
    // The check follows the payload directly even in a short last block, which is not padded. The
    // block number k seeds it, so equal payloads in different blocks get different checks.
    uint32_t check = FormatAdler(k, plain.data() + base, n);
    for (int shift = 24; shift >= 0; shift -= 8) child.push_back(static_cast<unsigned char>(check >> shift));
  }
  return child;
}

// The plain bytes of child; false when a block fails its check.
bool FormatUnpack(const Bytes& child, int b, Bytes& plain) {
  // When the result is false, plain holds the blocks before the damaged one.
  plain.clear();
  const size_t bs = size_t(b);
  for (size_t pos = 0, k = 0; pos < child.size(); pos += bs, ++k) {
    size_t len = std::min(bs, child.size() - pos);
    if (len <= 4) break;  // a remainder that cannot hold a payload byte
    Bytes block;
    // The substitution is its own inverse, so the function that packs also unpacks.
    for (size_t i = 0; i < len - 4; ++i) block.push_back(FormatSubst(child[pos + i]));
    // The bytes are widened to unsigned first; as int, a top byte of 0x80 or more shifted by 24
    // would not fit.
    uint32_t stored = uint32_t(child[pos + len - 4]) << 24 | uint32_t(child[pos + len - 3]) << 16 |
                      uint32_t(child[pos + len - 2]) << 8 | child[pos + len - 1];
    if (stored != FormatAdler(k, block.data(), block.size())) return false;
    plain.insert(plain.end(), block.begin(), block.end());
  }
  return true;
}

// Draws from the caller's generator and advances it, so the order of calls decides the bytes and
// one seed replays a whole test.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes out(n);
  for (unsigned char& byte : out) byte = static_cast<unsigned char>(rng());
  return out;
}

// ----------------------------------------------------------------------------
// Fixtures
// ----------------------------------------------------------------------------

// A memory stream that records the calls made on it and fails on request:
// FailNthRead(n) / FailNthWrite(n) throw the child's own error from the
// n-th call (counted from 1), InvalidAfterNthWrite(n) and
// InvalidAfterNthFlush(n) turn it invalid after the n-th write or flush
// without throwing.
class FaultChild : public vtr_CUtilStreamMem {
 public:
  FaultChild() : vtr_CUtilStreamMem(vtr_CUtilStr("child")) {}
  FaultChild(const Bytes& bytes) : vtr_CUtilStreamMem(vtr_CUtilStr("child"), bytes.data(), int64_t(bytes.size())) {}

  // The number counts from now, not from construction: if opening a stream has already read once,
  // FailNthRead(1) marks read 2. A fault strikes once, because the counter then moves past the
  // mark, and the tests that retry rely on this.
  void FailNthRead(int n) { ReadFailAt = Reads + n; }
  void FailNthWrite(int n) { WriteFailAt = Writes + n; }
  void InvalidAfterNthWrite(int n) { WriteInvalidAt = Writes + n; }
  void InvalidAfterNthFlush(int n) { FlushInvalidAt = Flushes + n; }

  void Read(int count, unsigned char* dest) override {
    // The throw comes before the base class is asked, so neither dest nor the position changes.
    // ReadPartial is not overridden, so calls to it are neither counted nor failed.
    if (++Reads == ReadFailAt) throw ChildError();
    vtr_CUtilStreamMem::Read(count, dest);
  }
  void Write(int count, const unsigned char* src) override {
    if (++Writes == WriteFailAt) {
      // A write that fails halfway: part of the bytes reach the medium.
      vtr_CUtilStreamMem::Write(count / 2, src);
      throw ChildError();
    }
    vtr_CUtilStreamMem::Write(count, src);
    // The bytes have been stored and the call returns normally. The only sign of trouble is
    // IsValid, which the caller has to ask for itself.
    if (Writes == WriteInvalidAt) SetValid(false);
  }
  void SetPos(int64_t pos) override {
    ++SetPoses;
    vtr_CUtilStreamMem::SetPos(pos);
  }
  void Flush() override {
    if (++Flushes == FlushInvalidAt) SetValid(false);
  }
  // Close is only counted and not passed to the base class, so the tests can still examine the
  // contents or open the child again.
  void Close() override { ++Closes; }

  Bytes Contents() {
    const unsigned char* data = GetData();
    return Bytes(data, data + GetSize());
  }
  void Assign(const Bytes& bytes) {
    // Truncating at position 0 empties the stream. The bytes then go through the base class's
    // Write, so they are not counted and set off no write fault, and the last SetPos leaves the
    // child at its start. Both SetPos calls do count in SetPoses.
    SetPos(0);
    Truncate();
    vtr_CUtilStreamMem::Write(int(bytes.size()), bytes.data());
    SetPos(0);
  }

  // The code differs from those of the checked stream, so an error passed through can be told from
  // one the checked stream raises.
  static vtr_CUtilStreamError ChildError() {
    return vtr_UtilStreamErrorOf("test/child.fail", "Child \"[1]\" failed. ", vtr_CUtilStr("child"), vtr_CUtilStr());
  }

  int Reads = 0, Writes = 0, SetPoses = 0, Flushes = 0, Closes = 0;

 private:
  // The counters start at 0 and only grow, so -1 is never reached and means no fault.
  int ReadFailAt = -1, WriteFailAt = -1, WriteInvalidAt = -1, FlushInvalidAt = -1;
};

struct Rig {
  explicit Rig(const Bytes& childBytes = Bytes()) : Child(new FaultChild(childBytes)), Handler(new vtr_CUtilMsgHandlerCollect()) {}
  // Over a plain memory child instead: the checked stream then loads whole
  // blocks from the child's window rather than through its virtual Read.
  static Rig OverPlainChild() {
    // The rig still has its FaultChild, but Open and ChildContents turn to Plain as soon as that
    // is set, so counters and faults of Child have no effect in such a test.
    Rig rig;
    rig.Plain.Reset(new vtr_CUtilStreamMem(vtr_CUtilStr("child")));
    return rig;
  }
  // Each call puts a new checked stream on the same child, so a test can store, drop the stream
  // and read back. ExpectFault looks for the "loc" given here in the exception's first info.
  vtr_CUtilRef<vtr_CLibStreamChecked> Open(int blockSize) {
    vtr_CUtilStream* child = Plain ? static_cast<vtr_CUtilStream*>(Plain.Get()) : Child.Get();
    return vtr_CUtilRef<vtr_CLibStreamChecked>(
        new vtr_CLibStreamChecked(Handler.Get(), vtr_CUtilStr("loc"), vtr_CUtilStr("data"), child, blockSize));
  }
  Bytes ChildContents() {
    if (!Plain) return Child->Contents();
    const unsigned char* data = Plain->GetData();
    return Bytes(data, data + Plain->GetSize());
  }
  vtr_CUtilRef<FaultChild> Child;
  vtr_CUtilRef<vtr_CUtilStreamMem> Plain;
  vtr_CUtilRef<vtr_CUtilMsgHandlerCollect> Handler;
};

void WriteAll(vtr_CUtilStream& s, const Bytes& bytes) { s.Write(int(bytes.size()), bytes.data()); }

Bytes ReadRest(vtr_CUtilStream& s) {
  // Reads from the current position to the end in a single call, so over several blocks this takes
  // the path of long reads.
  Bytes out(size_t(s.GetSize() - s.GetPos()));
  if (!out.empty()) s.Read(int(out.size()), out.data());
  return out;
}

// Runs f and expects the checked stream's fault: the exception type and
// code, and one level-3 report of the same message to the handler.
void ExpectFault(const std::function<void()>& f, const char* code, vtr_CUtilMsgHandlerCollect* handler) {
  // The count is taken beforehand, so one handler can serve several faults in a test. With a null
  // handler only the exception is checked.
  int reportsBefore = handler != nullptr ? handler->GetCount() : 0;
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << code;
    return;
  } catch (const vtr_CLibStreamCheckedInvalid& e) {
    EXPECT_EQ(code, Str(e.GetCode()));
    // A failed ASSERT leaves only this helper; the calling test goes on. An exception of another
    // type is not caught here and fails the test as a whole.
    ASSERT_EQ(2, e.GetInfoCount());
    EXPECT_EQ("loc", Str(e.GetInfo(0)));
    if (handler != nullptr) {
      ASSERT_EQ(reportsBefore + 1, handler->GetCount());
      EXPECT_EQ(3, handler->Get(reportsBefore).Level);
      EXPECT_EQ(code, Str(handler->Get(reportsBefore).Msg.GetCode()));
    }
  }
}

const char CodeInvalid[] = "util/stream/util_checkedstream.invalud";
const char CodeEos[] = "util/stream/util_checkedstream.eos";
const char CodeSetPos[] = "util/stream/util_checkedstream.setpos_range";
const char CodeTruncate[] = "util/stream/util_checkedstream.truncate";

// ----------------------------------------------------------------------------
// Format and sizes
// ----------------------------------------------------------------------------

TEST(CheckedFormat, BlockSizeEightExampleByteForByte) {
  Rig rig;
  const Bytes plain = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  {
    auto s = rig.Open(8);
    WriteAll(*s, plain);
    s->Close();
  }
  Bytes child = rig.Child->Contents();
  ASSERT_EQ(22u, child.size());
  // Blocks of 4, 4 and 2 payload bytes at 0, 8 and 16, each with its check.
  const size_t starts[] = {0, 8, 16}, counts[] = {4, 4, 2};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    for (size_t i = 0; i < counts[k]; ++i) EXPECT_EQ(FormatSubst(plain[k * 4 + i]), child[starts[k] + i]);
    // Each block's check is seeded with its own number, so block 1 cannot pass for block 0 even
    // with the same payload.
    uint32_t check = FormatAdler(k, plain.data() + k * 4, counts[k]);
    const unsigned char* c = child.data() + starts[k] + counts[k];
    EXPECT_EQ(check, uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3]);
  }
  EXPECT_EQ(FormatPack(plain, 8), child);
  EXPECT_EQ(1, rig.Child->Closes);

  // The child was left standing at its end by the writes. The new stream must find block 0 all the
  // same.
  auto again = rig.Open(8);
  EXPECT_EQ(10, again->GetSize());
  EXPECT_EQ(plain, ReadRest(*again));
}

TEST(CheckedFormat, AbcInBlockZeroIsStoredWithItsCheck) {
  Rig rig;
  // Block size 7 leaves a payload of 3, so "abc" fills block 0 exactly and the child holds seven
  // bytes.
  auto s = rig.Open(7);
  WriteAll(*s, {'a', 'b', 'c'});
  s->Flush();
  const Bytes expected = {FormatSubst('a'), FormatSubst('b'), FormatSubst('c'), 0x02, 0x4A, 0x01, 0x26};
  EXPECT_EQ(expected, rig.Child->Contents());
}

TEST(CheckedSize, LogicalSizeFollowsChildSize) {
  struct Case {
    int32_t BlockSize;
    int64_t Child, Logical;
  };
  // 2^31 / 4092 + 1 is 524801 blocks, which carry 2147485692 payload bytes, just above 2^31. A
  // size computed in 32 bits would fail the last cases.
  const int64_t big = (int64_t(1) << 31) / 4092 + 1;  // full blocks carrying more than 2^31 payload bytes
  // Each full block gives B - 4 bytes, and a remainder gives what it has beyond four. At B = 8, 13
  // bytes are one full block and 5 more, so 4 + 1 = 5, while 12 leave a remainder of 4 that gives
  // nothing.
  const Case cases[] = {
      {8, 0, 0},        {8, 4, 0},        {8, 5, 1},           {8, 8, 4},
      {8, 12, 4},       {8, 13, 5},       {8, 22, 10},         {4096, 8192, 8184},
      {4096, 8195, 8184}, {4096, 8197, 8185}, {5, 5, 1},       {5, 11, 2},
      {0, 4097, 4092},     {4, 8192, 8184},  {-1, 8197, 8185},    {4096, big * 4096, big * 4092},
      {4096, big * 4096 + 100, big * 4092 + 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.BlockSize) + " / " + std::to_string(c.Child));
    EXPECT_EQ(c.Logical, vtr_CLibStreamChecked::SizeOfChildSize(c.Child, c.BlockSize));
  }
  EXPECT_EQ(4096, vtr_CLibStreamChecked::BlockSizeOf(0));
  EXPECT_EQ(4096, vtr_CLibStreamChecked::BlockSizeOf(4));
  EXPECT_EQ(4096, vtr_CLibStreamChecked::BlockSizeOf(-1));
  EXPECT_EQ(5, vtr_CLibStreamChecked::BlockSizeOf(5));
}

TEST(CheckedSize, StreamTakesItsSizeFromTheChild) {
  // Over an invalid child nothing is loaded, so any bytes give the size.
  for (int64_t childSize : {0, 4, 5, 13, 22}) {
    SCOPED_TRACE(childSize);
    Rig rig(Bytes(size_t(childSize), 0));
    // This must come before Open: the zero bytes are no sound block, and loading block 0 from a
    // valid child would throw.
    rig.Child->SetValid(false);
    auto s = rig.Open(8);
    EXPECT_FALSE(s->IsValid());
    EXPECT_EQ(vtr_CLibStreamChecked::SizeOfChildSize(childSize, 8), s->GetSize());
  }
  // A default block size: 4096 bytes per block, with one payload byte.
  for (int32_t blockSize : {0, 4, -1}) {
    SCOPED_TRACE(blockSize);
    // 4093 bytes need a full block of 4096 and a second of 5 bytes. That reads back only if the
    // sizes 0, 4 and -1 are really taken as 4096.
    Rig rig(FormatPack(Bytes(4093, 7), 4096));
    auto s = rig.Open(blockSize);
    EXPECT_EQ(4093, s->GetSize());
    EXPECT_EQ(Bytes(4093, 7), ReadRest(*s));
  }
}

// ----------------------------------------------------------------------------
// Edge cases of the stream
// ----------------------------------------------------------------------------

TEST(CheckedStream, EmptyValidChild) {
  Rig rig;
  auto s = rig.Open(8);
  EXPECT_TRUE(s->IsValid());
  EXPECT_EQ(0, s->GetSize());
  EXPECT_TRUE(s->IsEnd());
  unsigned char byte = 0;
  // At the end ReadPartial just returns 0, whereas Read, which promises the full count, raises the
  // fault.
  EXPECT_EQ(0, s->ReadPartial(1, &byte));
  ExpectFault([&] { s->Read(1, &byte); }, CodeEos, rig.Handler.Get());
  EXPECT_EQ("Checked stream \"[1]\": Read exceeds end of stream.", Str(rig.Handler->Get(0).Msg.GetText()));
  EXPECT_EQ("data", Str(rig.Handler->Get(0).Msg.GetInfo(1)));
}

TEST(CheckedStream, NullChildKeepsWritesInTheCacheOnly) {
  vtr_CUtilRef<vtr_CLibStreamChecked> s(new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr(), vtr_CUtilStr(), nullptr, 8));
  EXPECT_FALSE(s->IsValid());
  EXPECT_EQ(0, s->GetSize());
  EXPECT_EQ("(no stream)", Str(s->GetName()));
  // Three bytes fit into the first block's payload of four, so no block has to be sealed yet.
  WriteAll(*s, {1, 2, 3});
  EXPECT_EQ(3, s->GetSize());
  WriteAll(*s, {4, 5, 6});  // crosses a block: the first is sealed to nowhere
  EXPECT_EQ(6, s->GetSize());
  s->Flush();
  s->Close();
  EXPECT_EQ(6, s->GetSize());
}

TEST(CheckedStream, NameComesFromTheChildWhenEmpty) {
  Rig rig;
  vtr_CUtilRef<vtr_CLibStreamChecked> s(
      new vtr_CLibStreamChecked(nullptr, vtr_CUtilStr("loc"), vtr_CUtilStr(), rig.Child.Get(), 8));
  EXPECT_EQ("child", Str(s->GetName()));
}

TEST(CheckedStream, DamagedBlockZeroThrowsFromTheConstructor) {
  Bytes child = FormatPack(Bytes(10, 'x'), 8);
  // Byte 1 lies in block 0, which the constructor loads, so the fault comes from Open before any
  // read.
  child[1] ^= 0x10;
  Rig rig(child);
  ExpectFault([&] { rig.Open(8); }, CodeInvalid, rig.Handler.Get());
  EXPECT_EQ("Checked stream \"[1]\" is invalid.", Str(rig.Handler->Get(0).Msg.GetText()));
}

TEST(CheckedStream, SetPosRange) {
  Rig rig(FormatPack(Bytes(10, 'x'), 8));
  auto s = rig.Open(8);
  s->SetPos(10);
  EXPECT_TRUE(s->IsEnd());
  EXPECT_EQ(10, s->GetPos());
  // The end itself, 10, is a permitted position; one past it is not. Unlike damage, a range fault
  // leaves the stream valid and standing where it was, so it can go on being used.
  for (int64_t bad : {int64_t(11), int64_t(-1)}) {
    SCOPED_TRACE(bad);
    ExpectFault([&] { s->SetPos(bad); }, CodeSetPos, rig.Handler.Get());
    EXPECT_EQ(10, s->GetPos());
    EXPECT_TRUE(s->IsValid());
  }
  s->SetPos(5);
  unsigned char byte = 0;
  s->Read(1, &byte);
  EXPECT_EQ('x', byte);
}

TEST(CheckedStream, TruncateAlwaysFails) {
  Rig rig(FormatPack(Bytes(10, 'x'), 8));
  auto s = rig.Open(8);
  s->SetPos(3);
  ExpectFault([&] { s->Truncate(); }, CodeTruncate, rig.Handler.Get());
  EXPECT_EQ("Checked stream \"[1]\": Cannot truncate.", Str(rig.Handler->Get(0).Msg.GetText()));
  EXPECT_EQ(10, s->GetSize());
  EXPECT_EQ(3, s->GetPos());
}

// A derived stream whose end-of-stream fault returns instead of throwing.
class LenientChecked : public vtr_CLibStreamChecked {
 public:
  using vtr_CLibStreamChecked::vtr_CLibStreamChecked;
  void ErrorEndOfStream() override { ++EndFaults; }
  int EndFaults = 0;
};

TEST(CheckedStream, ReadBeyondTheEndCopiesWhatIsThere) {
  Rig rig(FormatPack({1, 2, 3, 4, 5, 6}, 8));
  auto s = rig.Open(8);
  s->SetPos(4);
  // The filler 9 shows which bytes the read touched.
  unsigned char dest[4] = {9, 9, 9, 9};
  ExpectFault([&] { s->Read(4, dest); }, CodeEos, rig.Handler.Get());
  EXPECT_EQ(5, dest[0]);
  EXPECT_EQ(6, dest[1]);
  EXPECT_EQ(9, dest[2]);
  EXPECT_EQ(6, s->GetPos());

  vtr_CUtilRef<LenientChecked> lenient(
      new LenientChecked(nullptr, vtr_CUtilStr("loc"), vtr_CUtilStr(), rig.Child.Get(), 8));
  lenient->SetPos(4);
  unsigned char rest[4] = {9, 9, 9, 9};
  // Two bytes are left at position 4. When the fault returns instead of throwing, the rest of the
  // destination must come back as zeros, so the caller does not mistake old memory for data.
  lenient->Read(4, rest);
  EXPECT_EQ(1, lenient->EndFaults);
  const unsigned char expected[4] = {5, 6, 0, 0};
  EXPECT_EQ(0, std::memcmp(expected, rest, 4));
}

TEST(CheckedStream, FlushTouchesTheChildOnlyWhenDirty) {
  Rig rig(FormatPack(Bytes(10, 'x'), 8));
  auto s = rig.Open(8);
  int writes = rig.Child->Writes;
  s->Flush();
  EXPECT_EQ(0, rig.Child->Flushes);
  EXPECT_EQ(writes, rig.Child->Writes);
  WriteAll(*s, {'y'});
  s->Flush();
  // One flush of a changed cache costs one write of the block and one flush of the child. The next
  // Flush finds nothing changed and calls neither.
  EXPECT_EQ(1, rig.Child->Flushes);
  EXPECT_EQ(writes + 1, rig.Child->Writes);
  s->Flush();
  EXPECT_EQ(1, rig.Child->Flushes);
}

TEST(CheckedStream, DestructionDoesNotFlush) {
  const Bytes original = FormatPack(Bytes(10, 'x'), 8);
  Rig rig(original);
  {
    auto s = rig.Open(8);
    // Both bytes stay within block 0, so no block boundary forces a seal and the change exists
    // only in the cache when the stream goes.
    WriteAll(*s, {'y', 'y'});
  }
  EXPECT_EQ(original, rig.Child->Contents());
}

TEST(CheckedStream, ReadingToTheEndOfAFullBlockDoesNotLoadTheNext) {
  Rig rig(FormatPack(Bytes(12, 'x'), 8));
  auto s = rig.Open(8);
  int reads = rig.Child->Reads;
  unsigned char dest[4];
  s->Read(4, dest);
  EXPECT_EQ(4, s->GetPos());
  EXPECT_EQ(reads, rig.Child->Reads);
  // Position 4 could be the end of block 0 or the start of block 1. The stream keeps the first
  // form, base 0 and cursor 4, until a byte of block 1 is needed, which saves a load.
  EXPECT_EQ(0, Peer::Base(*s));
  EXPECT_EQ(4, Peer::Cursor(*s));
  s->Read(1, dest);
  EXPECT_EQ(reads + 1, rig.Child->Reads);
  EXPECT_EQ(4, Peer::Base(*s));
}

TEST(CheckedStream, SequentialAccessTouchesEachBlockOnceWithoutSeeking) {
  std::mt19937 rng(1);
  const Bytes plain = RandomBytes(rng, 10 * 9 + 3);  // B = 13: P = 9, eleven blocks
  Rig rig;
  {
    auto s = rig.Open(13);
    // Steps of 7 do not fit the payload of 9, so most writes begin and end inside a block. Still
    // each of the eleven blocks must be written only once, 93 bytes being ten full payloads and 3
    // more.
    for (size_t i = 0; i < plain.size(); i += 7) s->Write(int(std::min<size_t>(7, plain.size() - i)), plain.data() + i);
    s->Close();
  }
  EXPECT_EQ(11, rig.Child->Writes);
  EXPECT_EQ(0, rig.Child->SetPoses);
  EXPECT_EQ(FormatPack(plain, 13), rig.Child->Contents());

  rig.Child->SetPos(0);
  auto s = rig.Open(13);
  int setPoses = rig.Child->SetPoses;
  EXPECT_EQ(plain, ReadRest(*s));
  // The constructor's load of block 0 is among the eleven, so opening and reading through costs
  // one read for each block.
  EXPECT_EQ(11, rig.Child->Reads);
  EXPECT_EQ(setPoses, rig.Child->SetPoses);
}

TEST(CheckedStream, ConstructedOverAMovedChildStillStartsAtZero) {
  Rig rig(FormatPack(Bytes(10, 'x'), 8));
  rig.Child->SetPos(13);
  auto s = rig.Open(8);
  EXPECT_EQ(Bytes(10, 'x'), ReadRest(*s));
}

// ----------------------------------------------------------------------------
// Invalid streams
// ----------------------------------------------------------------------------

// Three blocks of B = 8 with block 1 damaged.
Bytes ChildWithDamagedBlockOne() {
  Bytes child = FormatPack({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 8);
  // This is a payload byte of block 1, logical position 6. Blocks 0 and 2 stay sound.
  child[8 + 2] ^= 0x01;
  return child;
}

TEST(CheckedInvalid, DamagedBlockLeavesAnEmptyCacheAtItsStart) {
  Rig rig(ChildWithDamagedBlockOne());
  auto s = rig.Open(8);
  unsigned char dest[8] = {};
  // Block 0 delivers its four bytes first. The load of block 1 then fails, and the bytes already
  // copied remain in dest.
  ExpectFault([&] { s->Read(6, dest); }, CodeInvalid, rig.Handler.Get());
  EXPECT_FALSE(s->IsValid());
  EXPECT_EQ(1, dest[0]);
  EXPECT_EQ(4, dest[3]);
  EXPECT_EQ(4, Peer::Base(*s));
  EXPECT_EQ(0, Peer::Fill(*s));
  EXPECT_EQ(0, Peer::Cursor(*s));
  EXPECT_LE(s->GetRest(), 0);
  // Later reads deliver nothing; SetPos moves without loading.
  EXPECT_EQ(0, s->ReadPartial(1, dest));
  ExpectFault([&] { s->Read(1, dest); }, CodeEos, rig.Handler.Get());
  int reads = rig.Child->Reads;
  // These positions lie in all three blocks and at the end. Each is accepted and reported back,
  // but the read count below must not move.
  for (int64_t pos : {0, 3, 9, 10}) {
    SCOPED_TRACE(pos);
    s->SetPos(pos);
    EXPECT_EQ(pos, s->GetPos());
    EXPECT_LE(s->GetRest(), 0);
  }
  EXPECT_EQ(reads, rig.Child->Reads);
  EXPECT_FALSE(s->IsValid());
}

// A long read must stop at a damaged block exactly where reading in small
// steps stops, and leave the caller's bytes beyond those delivered alone.
// A plain memory child (whole blocks are loaded from its window) or a
// derived one (always read through its virtual Read).
vtr_CUtilRef<vtr_CLibStreamChecked> OpenOverChild(const Bytes& child, bool plainChild, int blockSize,
                                                  vtr_CUtilMsgHandlerCollect* handler) {
  // The local reference is dropped on return, so the child lives on only through the reference the
  // checked stream holds.
  vtr_CUtilRef<vtr_CUtilStream> c(plainChild ? new vtr_CUtilStreamMem(vtr_CUtilStr("child"), child.data(),
                                                                      int64_t(child.size()))
                                             : new FaultChild(child));
  return vtr_CUtilRef<vtr_CLibStreamChecked>(
      new vtr_CLibStreamChecked(handler, vtr_CUtilStr("loc"), vtr_CUtilStr("data"), c.Get(), blockSize));
}

TEST(CheckedInvalid, LongReadStopsAtTheDamagedBlockLikeShortReads) {
  Bytes plain(24);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i + 1);
  Bytes child = FormatPack(plain, 8);
  child[3 * 8 + 1] ^= 0x40;  // block 3: logical bytes 12..15
  for (bool plainChild : {false, true})
  for (int step : {1, 3, 24}) {
    SCOPED_TRACE(std::string(plainChild ? "memory child, " : "derived child, ") + std::to_string(step));
    Rig rig;
    auto s = OpenOverChild(child, plainChild, 8, rig.Handler.Get());
    // The filler and the eight spare bytes make any write beyond the twelve sound bytes visible.
    Bytes got(plain.size() + 8, 0xA5);
    size_t done = 0;
    ExpectFault(
        [&] {
          // Only the fault ends this loop. A call that throws adds nothing to done, so with step
          // 24 done stays 0 although twelve bytes have been delivered; the checks below therefore
          // look at the buffer and not at done.
          for (;;) done += size_t(s->ReadPartial(step, got.data() + done));
        },
        CodeInvalid, rig.Handler.Get());
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 12, got.begin()));
    // Nothing of the damaged block, nor the check value of the one before,
    // reaches the caller's bytes beyond those delivered.
    EXPECT_EQ(Bytes(got.size() - 12, 0xA5), Bytes(got.begin() + 12, got.end()));
    EXPECT_EQ(12, Peer::Base(*s));
    EXPECT_EQ(0, Peer::Fill(*s));
    EXPECT_EQ(0, Peer::Cursor(*s));
    EXPECT_FALSE(s->IsValid());
  }
}

// Whatever the sizes of the reads, the bytes and the state left behind are
// those of a read through the cache.
TEST(CheckedStream, LongReadsLeaveTheStateOfShortReads) {
  std::mt19937 rng(7);
  Bytes plain = RandomBytes(rng, 1000);
  for (int b : {5, 8, 13, 64}) {
    Bytes child = FormatPack(plain, b);
    for (bool plainChild : {false, true})
    for (int len : {1, b - 4, b, 2 * b + 3, 1000}) {
      SCOPED_TRACE(std::string(plainChild ? "memory child" : "derived child") + ", block size " + std::to_string(b) +
                   " read " + std::to_string(len));
      Rig rig;
      auto s = OpenOverChild(child, plainChild, b, rig.Handler.Get());
      Bytes got(plain.size());
      int n = s->ReadPartial(len, got.data());
      ASSERT_EQ(std::min(len, 1000), n);
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, plain.begin()));
      const int p = b - 4;
      // The cache holds the block the position stands in (or the block just
      // read to its end), as a read through the cache leaves it.
      int64_t expectedBase = n % p == 0 ? int64_t(n - p) : int64_t(n - n % p);
      // At block size 8 the payload is 4. After 8 bytes the position is on a boundary and the
      // cache holds the block just finished, base 4. After 19 bytes it stands three bytes into the
      // block at base 16.
      EXPECT_EQ(expectedBase, Peer::Base(*s));
      EXPECT_EQ(n, s->GetPos());
    }
  }
}

TEST(CheckedInvalid, SetPosIntoADamagedBlockDoesNotSetThePosition) {
  Rig rig(ChildWithDamagedBlockOne());
  auto s = rig.Open(8);
  s->SetPos(2);
  ExpectFault([&] { s->SetPos(6); }, CodeInvalid, rig.Handler.Get());
  // The position is neither the old 2 nor the requested 6, but the start of the block that failed
  // to load.
  EXPECT_EQ(4, s->GetPos());
}

TEST(CheckedInvalid, WritesAreRefusedAndTheDamagedBlockSurvives) {
  const Bytes original = ChildWithDamagedBlockOne();
  Rig rig(original);
  auto s = rig.Open(8);
  unsigned char dest[4];
  s->Read(4, dest);
  ExpectFault([&] { s->Read(1, dest); }, CodeInvalid, rig.Handler.Get());
  ExpectFault([&] { WriteAll(*s, {0xEE, 0xEE}); }, CodeInvalid, rig.Handler.Get());
  EXPECT_EQ(0, s->WritePartial(0, dest));  // an empty write is no write
  // The cache is empty but not dirty, so neither call may seal anything. Sealing it would
  // overwrite the damaged block, which might still be wanted for salvage.
  s->Flush();
  s->Close();
  EXPECT_EQ(original, rig.Child->Contents());
}

TEST(CheckedInvalid, WriteIntoTheMiddleLoadsTheBlockFirst) {
  const Bytes original = ChildWithDamagedBlockOne();
  Rig rig(original);
  auto s = rig.Open(8);
  // Six bytes from position 3 put one byte into block 0, would cover block 1 whole and would end
  // with one byte in block 2.
  s->SetPos(3);
  // Covers block 1 whole; it is still loaded, fails, and the write stops.
  ExpectFault([&] { WriteAll(*s, Bytes(6, 0xEE)); }, CodeInvalid, rig.Handler.Get());
  s->Close();
  Bytes child = rig.Child->Contents();
  EXPECT_TRUE(std::equal(original.begin() + 8, original.end(), child.begin() + 8));  // blocks 1 and 2 untouched
  Bytes plain;
  Bytes head(child.begin(), child.begin() + 8);
  ASSERT_TRUE(FormatUnpack(head, 8, plain));
  EXPECT_EQ((Bytes{1, 2, 3, 0xEE}), plain);  // the byte before the damage was sealed
}

TEST(CheckedInvalid, InvalidChildMakesAnInvalidStreamThatRefusesWrites) {
  Rig rig;
  rig.Child->SetValid(false);
  auto s = rig.Open(8);
  EXPECT_FALSE(s->IsValid());
  ExpectFault([&] { WriteAll(*s, {1}); }, CodeInvalid, rig.Handler.Get());
  EXPECT_EQ(0, s->GetSize());
}

TEST(CheckedInvalid, ChildTurningInvalidOnWriteStopsTheStream) {
  Rig rig;
  auto s = rig.Open(8);
  rig.Child->InvalidAfterNthWrite(1);
  // The fifth of the nine bytes belongs to block 1, so block 0 is sealed on the way. That write
  // returns normally but leaves the child invalid, and the stream has to notice.
  ExpectFault([&] { WriteAll(*s, Bytes(9, 1)); }, CodeInvalid, rig.Handler.Get());
  EXPECT_FALSE(s->IsValid());
}

// A child that turns invalid while it takes a block or flushes, without an
// error of its own, has lost data: every operation that sealed or flushed
// reports it, with a handler and without, instead of returning as if the
// block were stored.
TEST(CheckedInvalid, ChildTurningInvalidWhileSealingOrFlushingIsReported) {
  struct Case {
    const char* Name;
    bool OnFlush;  // the child turns invalid in its Flush, else in its Write
    std::function<void(vtr_CLibStreamChecked&)> Act;
  };
  // SetPos(1) stays in block 0 and yet must report the fault, because it seals a changed cache
  // before moving. ReadPartial starts at 3, takes the block's last byte and then has to seal
  // before it can load block 1.
  const Case cases[] = {
      {"Flush, the block written", false, [](vtr_CLibStreamChecked& s) { s.Flush(); }},
      {"Flush, the child flushed", true, [](vtr_CLibStreamChecked& s) { s.Flush(); }},
      {"Close, the block written", false, [](vtr_CLibStreamChecked& s) { s.Close(); }},
      {"SetPos in the same block", false, [](vtr_CLibStreamChecked& s) { s.SetPos(1); }},
      {"ReadPartial into the next block", false,
       [](vtr_CLibStreamChecked& s) {
         unsigned char dest[8];
         s.ReadPartial(8, dest);
       }},
  };
  for (const Case& c : cases)
    for (bool withHandler : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (withHandler ? ", handler" : ", no handler"));
      Rig rig(FormatPack({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 8));
      // The stream is built directly because Rig::Open always passes the handler, and half of
      // these runs need none.
      vtr_CUtilRef<vtr_CLibStreamChecked> s(new vtr_CLibStreamChecked(
          withHandler ? rig.Handler.Get() : nullptr, vtr_CUtilStr("loc"), vtr_CUtilStr("data"), rig.Child.Get(), 8));
      s->SetPos(2);
      WriteAll(*s, {0xEE});
      if (c.OnFlush)
        rig.Child->InvalidAfterNthFlush(1);
      else
        rig.Child->InvalidAfterNthWrite(1);
      ExpectFault([&] { c.Act(*s); }, CodeInvalid, withHandler ? rig.Handler.Get() : nullptr);
      EXPECT_FALSE(s->IsValid());
      // The change is given up and no later Flush tries it again. A write that throws is treated
      // differently: there the cache stays dirty for a retry.
      EXPECT_FALSE(Peer::Dirty(*s));
      EXPECT_LE(s->GetRest(), 0);
      unsigned char byte = 0;
      EXPECT_EQ(0, s->ReadPartial(1, &byte));
      ExpectFault([&] { WriteAll(*s, {1}); }, CodeInvalid, withHandler ? rig.Handler.Get() : nullptr);
    }
}

// ----------------------------------------------------------------------------
// Errors the child raises itself
// ----------------------------------------------------------------------------

TEST(CheckedChildError, PassesThroughAndAFailedLoadTurnsTheStreamInvalid) {
  Rig rig(FormatPack({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 8));
  auto s = rig.Open(8);
  // Set after Open, so block 0 has already been loaded and the failing read is the one for block
  // 1.
  rig.Child->FailNthRead(1);
  unsigned char dest[8] = {};
  EXPECT_THROW(s->Read(6, dest), vtr_CUtilStreamError);
  // The child's own error passes through as it is, without a report to the handler.
  EXPECT_EQ(0, rig.Handler->GetCount());
  // The cache did not get its block: nothing unchecked is served, and no
  // write can seal the empty cache over the block.
  EXPECT_FALSE(s->IsValid());
  EXPECT_EQ(0, Peer::Fill(*s));
  EXPECT_EQ(0, s->ReadPartial(4, dest));
  ExpectFault([&] { WriteAll(*s, {1}); }, CodeInvalid, rig.Handler.Get());
}

TEST(CheckedChildError, FailedSealKeepsThePlainCacheForARetry) {
  Rig rig;
  auto s = rig.Open(8);
  WriteAll(*s, {1, 2, 3});
  rig.Child->FailNthWrite(1);
  EXPECT_THROW(s->Flush(), vtr_CUtilStreamError);
  // Sealing must leave the plain bytes and the dirty mark as they were when the child throws, or
  // the retry would store wrong bytes or nothing.
  EXPECT_TRUE(Peer::Dirty(*s));
  // The cache still holds the plain bytes: reading them back works.
  s->SetPos(0);  // seals again (now succeeding) and reloads
  unsigned char dest[3];
  s->Read(3, dest);
  const unsigned char expected[3] = {1, 2, 3};
  EXPECT_EQ(0, std::memcmp(expected, dest, 3));
  EXPECT_EQ(FormatPack({1, 2, 3}, 8), rig.Child->Contents());
}

TEST(CheckedChildError, StaleChildPositionIsNotTrusted) {
  // A write that throws halfway leaves the child somewhere unknown; the next
  // seal must position it again rather than guess.
  Rig rig;
  auto s = rig.Open(8);
  WriteAll(*s, {1, 2, 3, 4});
  // The failing write stores half of the eight bytes, so the child stands at 4. A retry from there
  // without seeking would make a child of twelve bytes.
  rig.Child->FailNthWrite(1);
  EXPECT_THROW(s->Flush(), vtr_CUtilStreamError);
  s->Flush();
  EXPECT_EQ(FormatPack({1, 2, 3, 4}, 8), rig.Child->Contents());
}

// ----------------------------------------------------------------------------
// Damage: bit flips and truncation
// ----------------------------------------------------------------------------

TEST(CheckedDamage, EverySingleBitFlipIsDetected) {
  std::mt19937 rng(7);
  for (int blockSize : {8, 13}) {
    const Bytes plain = RandomBytes(rng, 40);
    const Bytes packed = FormatPack(plain, blockSize);
    for (size_t pos = 0; pos < packed.size(); ++pos) {
      for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE("block size " + std::to_string(blockSize) + " byte " + std::to_string(pos) + " bit " +
                     std::to_string(bit));
        Bytes damaged = packed;
        damaged[pos] ^= static_cast<unsigned char>(1 << bit);
        Rig rig(damaged);
        ExpectFault(
            [&] {
              // Damage in block 0 is raised by Open and damage in a later block by ReadRest, so
              // both calls belong inside the expected fault.
              auto s = rig.Open(blockSize);
              ReadRest(*s);
            },
            CodeInvalid, rig.Handler.Get());
        // Stops at the first undetected flip, as otherwise one mistake could repeat for hundreds
        // of positions.
        if (HasFailure()) return;
      }
    }
  }
}

TEST(CheckedDamage, TruncationIsDetectedUnlessItLeavesNoPayloadByte) {
  std::mt19937 rng(9);
  const int blockSize = 13;
  const Bytes plain = RandomBytes(rng, 40);  // P = 9: four full blocks and one of 4 bytes
  const Bytes packed = FormatPack(plain, blockSize);
  for (size_t cut = 0; cut < packed.size(); ++cut) {
    SCOPED_TRACE(cut);
    Rig rig(Bytes(packed.begin(), packed.begin() + cut));
    size_t rest = cut % blockSize;
    if (rest <= 4) {
      // A cut at a block boundary, or one that leaves four bytes or fewer of
      // a block: the format records no length, so this reads as a shorter,
      // sound stream.
      auto s = rig.Open(blockSize);
      // A cut at 30 keeps two full blocks and four bytes, so 18 plain bytes must read back.
      size_t logical = cut / blockSize * 9;
      EXPECT_EQ(Bytes(plain.begin(), plain.begin() + logical), ReadRest(*s));
      EXPECT_TRUE(s->IsValid());
    } else {
      // With five or more bytes left, the last four are taken for a check value. A cut at 31, for
      // example, leaves five payload bytes of block 2, and the last four of them do not match the
      // first.
      ExpectFault(
          [&] {
            auto s = rig.Open(blockSize);
            ReadRest(*s);
          },
          CodeInvalid, rig.Handler.Get());
    }
  }
}

TEST(CheckedDamage, CheckBlockNamesEachDamagedBlock) {
  const Bytes plain(30, 'z');
  Bytes child = FormatPack(plain, 8);  // blocks 0..7, the last with 2 payload bytes
  child[8 * 2 + 1] ^= 0x40;
  // Block 7 holds two payload bytes and then its check, so offset 4 is the third byte of the check
  // value.
  child[8 * 7 + 4] ^= 0x01;  // the last block's check value
  std::vector<int64_t> damaged;
  for (int64_t k = 0; k < 8; ++k) {
    int32_t n = k < 7 ? 4 : 2;
    // CheckBlock turns the payload back into plain bytes in place, so each block is checked in a
    // copy cut to its stored length.
    Bytes block(child.begin() + k * 8, child.begin() + k * 8 + n + 4);
    if (!vtr_CLibStreamChecked::CheckBlock(k, n, block.data())) {
      damaged.push_back(k);
    } else {
      EXPECT_EQ(Bytes(size_t(n), 'z'), Bytes(block.begin(), block.begin() + n)) << k;
    }
  }
  EXPECT_EQ((std::vector<int64_t>{2, 7}), damaged);
  // The index is the seed: a sound block checked as another index fails.
  Bytes block(child.begin(), child.begin() + 8);
  EXPECT_FALSE(vtr_CLibStreamChecked::CheckBlock(1, 4, block.data()));
}

// ----------------------------------------------------------------------------
// Model-based random test
// ----------------------------------------------------------------------------

TEST(CheckedModel, RandomOperationsAgreeWithAByteVector) {
  const uint32_t seed = std::random_device()();
  std::printf("random seed %u\n", seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  struct Config {
    int BlockSize, Sequences;
  };
  const Config configs[] = {{5, 1500}, {8, 1500}, {13, 1500}, {4096, 400}, {65536, 100}};
  for (bool plainChild : {false, true})
  for (const Config& config : configs) {
    const int p = config.BlockSize - 4;
    for (int seq = 0; seq < config.Sequences; ++seq) {
      SCOPED_TRACE(std::string(plainChild ? "memory child" : "derived child") + ", block size " +
                   std::to_string(config.BlockSize) + " sequence " + std::to_string(seq));
      Rig rig = plainChild ? Rig::OverPlainChild() : Rig();
      auto s = rig.Open(config.BlockSize);
      Bytes model;
      size_t pos = 0;
      // Records the operations and their lengths or positions: w, r and s for write, read and
      // SetPos, f and c for Flush and Close, o for reopening. Together with the printed seed it
      // shows how a failing sequence came about.
      std::string trail;
      const int ops = 5 + int(rng() % 40);
      for (int op = 0; op < ops; ++op) {
        // Lengths reach a few blocks, and short ones are common.
        size_t len = rng() % 4 == 0 ? rng() % (3 * size_t(p) + 2) : rng() % 6;
        // Three draws in eight write and two read; SetPos, Flush or Close, and reopening get one
        // each.
        switch (rng() % 8) {
          case 0:
          case 1:
          case 2: {
            Bytes data = RandomBytes(rng, len);
            trail += " w" + std::to_string(len);
            ASSERT_EQ(int(len), s->WritePartial(int(len), data.data())) << trail;
            // The position is never beyond the model's end, so a write overwrites, extends or does
            // both, and no gap can arise.
            if (model.size() < pos + len) model.resize(pos + len);
            std::copy(data.begin(), data.end(), model.begin() + long(pos));
            pos += len;
            break;
          }
          case 3:
          case 4: {
            Bytes got(len);
            trail += " r" + std::to_string(len);
            int n = s->ReadPartial(int(len), got.data());
            size_t expected = std::min(len, model.size() - pos);
            ASSERT_EQ(int(expected), n) << trail;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + long(pos))) << trail;
            pos += expected;
            break;
          }
          case 5: {
            // One draw in three goes to the end, so that appending is common. The + 1 makes the
            // end reachable otherwise too and avoids dividing by zero while the model is empty.
            pos = rng() % 3 == 0 ? model.size() : rng() % (model.size() + 1);
            trail += " s" + std::to_string(pos);
            s->SetPos(int64_t(pos));
            break;
          }
          case 6:
            trail += rng() % 2 ? " f" : " c";
            // Both leave the stream open for further operations, so Close is tested here as a
            // flush in the middle of use.
            if (trail.back() == 'f') s->Flush(); else s->Close();
            break;
          case 7: {
            trail += " o";
            // Without this Close a changed block would be lost with the old stream, and the model
            // would no longer agree.
            s->Close();
            s = rig.Open(config.BlockSize);
            pos = 0;
            break;
          }
        }
        ASSERT_TRUE(s->IsValid()) << trail;
        ASSERT_EQ(int64_t(model.size()), s->GetSize()) << trail;
        ASSERT_EQ(int64_t(pos), s->GetPos()) << trail;
        ASSERT_EQ(pos == model.size(), s->IsEnd()) << trail;
      }
      s->Close();
      Bytes stored;
      // The child is unpacked by the reader written for this test, so a mistake that the stream
      // makes both in writing and in reading still shows.
      ASSERT_TRUE(FormatUnpack(rig.ChildContents(), config.BlockSize, stored)) << trail;
      ASSERT_EQ(model, stored) << trail;
    }
  }
}

// ----------------------------------------------------------------------------
// Memory
// ----------------------------------------------------------------------------

TEST(CheckedMemory, HooksBalanceAfterEveryErrorPath) {
  const Bytes damaged = ChildWithDamagedBlockOne();
  struct Case {
    const char* Name;
    std::function<void(Rig&)> Run;
  };
  const Case cases[] = {
      {"damaged block 0 in the constructor",
       [](Rig& rig) {
         Bytes child = FormatPack(Bytes(10, 'x'), 8);
         child[0] ^= 1;
         rig.Child->Assign(child);
         EXPECT_THROW(rig.Open(8), vtr_CLibStreamCheckedInvalid);
       }},
      {"damaged block while reading, then writes refused",
       [&](Rig& rig) {
         rig.Child->Assign(damaged);
         auto s = rig.Open(8);
         Bytes dest(10);
         EXPECT_THROW(s->Read(10, dest.data()), vtr_CLibStreamCheckedInvalid);
         EXPECT_THROW(s->Write(1, dest.data()), vtr_CLibStreamCheckedInvalid);
       }},
      {"end of stream, set position, truncate",
       [](Rig& rig) {
         auto s = rig.Open(8);
         unsigned char byte = 0;
         EXPECT_THROW(s->Read(1, &byte), vtr_CLibStreamCheckedInvalid);
         EXPECT_THROW(s->SetPos(1), vtr_CLibStreamCheckedInvalid);
         EXPECT_THROW(s->Truncate(), vtr_CLibStreamCheckedInvalid);
       }},
      {"child errors on read and write",
       [](Rig& rig) {
         auto s = rig.Open(8);
         // At block size 8 the sixth byte is in block 1, so block 0 is sealed during the write and
         // the failure set next hits the seal of block 1 in Close. The second Close succeeds, and
         // SetPos(0) then fails while loading block 0.
         s->Write(6, reinterpret_cast<const unsigned char*>("abcdef"));
         rig.Child->FailNthWrite(1);
         EXPECT_THROW(s->Close(), vtr_CUtilStreamError);
         s->Close();
         rig.Child->FailNthRead(1);
         EXPECT_THROW(s->SetPos(0), vtr_CUtilStreamError);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The hooks must outlive the rig, so that the balance is judged once the streams, the handler
    // and their messages have been released.
    vtr_TestCountingHooks hooks;
    {
      Rig rig;
      c.Run(rig);
    }
    EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
  }
}

TEST(CheckedMemory, FailedAllocationsReleaseEverything) {
  const Bytes child = FormatPack(Bytes(3, 'q'), 8);
  // Each round lets one more allocation succeed than the last, so each allocation that opening and
  // reading need gets its turn to fail. The first round that completes ends the loop.
  for (int64_t allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    vtr_TestCountingHooks hooks;
    bool done = false;
    {
      Rig rig(child);
      // Set only after the rig exists, so that the failures hit the checked stream and not the
      // fixture.
      hooks.FailAllocationAfter(allowed);
      try {
        auto s = rig.Open(8);
        unsigned char dest[3];
        s->Read(3, dest);
        done = true;
      } catch (const std::bad_alloc&) {
      }
      hooks.FailAllocationAfter(-1);
    }
    EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
    if (done) break;
    // Bounds the loop in case no round ever completes.
    ASSERT_LT(allowed, 100);
  }
}

TEST(CheckedMemory, CacheIsNotAssumedZeroed) {
  // Fresh memory is filled with a pattern; a stream that relied on a zeroed
  // cache would fail this round trip or the seal.
  vtr_TestCountingHooks hooks;
  {
    Rig rig;
    auto s = rig.Open(4096);
    // Three bytes in a payload of 4092 leave nearly all of the cache unwritten. The child must end
    // up with exactly seven bytes, none of them from the unwritten part.
    WriteAll(*s, {1, 2, 3});
    s->Close();
    EXPECT_EQ(FormatPack({1, 2, 3}, 4096), rig.Child->Contents());
  }
  EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
}

}  // namespace
