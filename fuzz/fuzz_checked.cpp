// Fuzz target: the checked stream over an arbitrary child, driven by a
// sequence of operations, against a model of what must be readable.
//
// Input layout:
//   byte 0   the block size, through BlockSizeChoices
//   byte 1   how the child is made: bit 0 clear, the child is raw bytes from
//            the input (mostly damaged blocks); set, the fuzzer packs bytes
//            from the input in the block format with its own reference
//            encoder and then damages the result: bit 1 flips a byte, bit 2
//            cuts the child, bit 3 appends loose bytes
//   then     the child's material (a 16-bit length, then that many bytes),
//            the damage positions, and the operations, one byte each plus
//            their arguments, until the input ends.
//
// The model knows the logical content of every block and which blocks are
// damaged (decoded by the fuzzer's own reference decoder, not by the code
// under test). Every operation is checked against it: delivered bytes match
// the model, a damaged block is never delivered and always reported (the
// stream turns invalid with "util/stream/util_checkedstream.invalud"), a
// sound block is never reported, sizes and positions agree, an invalid
// stream delivers and accepts nothing. "Reopen" flushes, destroys the stream
// and builds a new one over the same child, whose blocks must then decode
// to the model again.
#include "fuzz_input.h"
#include "lib/stream/lib_stream_checked.h"
#include "lib/stream/lib_stream_checked_kernel.h"
#include "util/util_streammem.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t BlockSizeChoices[] = {5, 6, 7, 8, 9, 12, 16, 17, 31, 32, 64, 100, 4096, 0, -1, 4};
constexpr int BlockSizeChoiceCount = int(sizeof BlockSizeChoices / sizeof BlockSizeChoices[0]);
constexpr int CheckSize = 4;
constexpr int OperationsMax = 256;
constexpr int TransferMax = 600;  // bytes per read or write: up to a hundred small blocks

// --- the reference format -------------------------------------------------------

uint32_t RefAdler(uint32_t seed, const uint8_t* plain, size_t count) {
  uint64_t a = seed & 0xFFFF, b = seed >> 16;
  for (size_t i = 0; i < count; ++i) {
    a = (a + plain[i]) % 65521;
    b = (b + a) % 65521;
  }
  return uint32_t(b << 16 | a);
}

// Appends block index (count plain bytes) in the stored form.
void RefSealBlock(std::vector<uint8_t>& child, int64_t index, const uint8_t* plain, size_t count) {
  for (size_t i = 0; i < count; ++i) child.push_back(vtr_LibStreamCheckedSubst[plain[i]]);
  uint32_t check = RefAdler(uint32_t(index), plain, count);
  for (int shift = 24; shift >= 0; shift -= 8) child.push_back(uint8_t(check >> shift));
}

struct Model {
  int32_t B = 0;
  int32_t P = 0;
  std::vector<uint8_t> Data;     // the logical content; bytes of damaged blocks are unknown
  std::vector<bool> Damaged;     // per block of the logical size
  bool Valid = true;

  int64_t Size() const { return int64_t(Data.size()); }
  int64_t BlockCount() const { return (Size() + P - 1) / P; }
  bool IsDamaged(int64_t k) const { return k < int64_t(Damaged.size()) && Damaged[size_t(k)]; }

  // Decodes a child with the reference rules.
  void Load(const std::vector<uint8_t>& child) {
    int64_t c = int64_t(child.size());
    int64_t q = c / B, r = c % B;
    int64_t size = q * P + (r > CheckSize ? r - CheckSize : 0);
    Data.assign(size_t(size), 0);
    Damaged.assign(size_t(BlockCount()), false);
    for (int64_t k = 0; k < BlockCount(); ++k) {
      int64_t n = std::min<int64_t>(P, size - k * P);
      const uint8_t* stored = child.data() + k * B;
      for (int64_t i = 0; i < n; ++i) Data[size_t(k * P + i)] = vtr_LibStreamCheckedSubst[stored[i]];
      uint32_t want = uint32_t(stored[n]) << 24 | uint32_t(stored[n + 1]) << 16 | uint32_t(stored[n + 2]) << 8 |
                      stored[n + 3];
      Damaged[size_t(k)] = RefAdler(uint32_t(k), Data.data() + k * P, size_t(n)) != want;
    }
  }
  // The first damaged block among those that hold a byte of [from, to).
  int64_t FirstDamaged(int64_t from, int64_t to) const {
    if (to > Size()) to = Size();
    for (int64_t k = from / P; k * P < to; ++k)
      if (IsDamaged(k)) return k;
    return -1;
  }
};

std::vector<uint8_t> ChildBytes(vtr_CUtilStreamMem& child) {
  const uint8_t* data = child.GetData();
  return std::vector<uint8_t>(data, data + child.GetSize());
}

bool HasCode(const vtr_CUtilMsg& msg, const char* code) {
  return msg.GetCode().Compare(vtr_CUtilCoStr(code)) == 0;
}

class CountingHandler : public vtr_CUtilMsgHandler {
 public:
  void Report(int level, const vtr_CUtilMsg& msg) override {
    VTR_FUZZ_CHECK(level == 3);
    VTR_FUZZ_CHECK(msg.GetInfoCount() == 2);
    ++Count;
  }
  int Count = 0;
};

// --- one run --------------------------------------------------------------------

class Run {
 public:
  explicit Run(vtr_FuzzInput& in) : In(in), Handler(new CountingHandler) {}

  void Go() {
    const int32_t blockSize = BlockSizeChoices[In.Byte() % BlockSizeChoiceCount];
    M.B = vtr_CLibStreamChecked::BlockSizeOf(blockSize);
    M.P = M.B - CheckSize;
    VTR_FUZZ_CHECK(M.B == (blockSize <= 4 ? 4096 : blockSize));
    const uint8_t how = In.Byte();
    size_t count = 0;
    const uint8_t* material = In.Take(In.U16() % 4096, count);
    std::vector<uint8_t> child;
    if ((how & 1) == 0) {
      child.assign(material, material + count);
    } else {
      for (size_t at = 0; at < count; at += size_t(M.P))
        RefSealBlock(child, int64_t(at / size_t(M.P)), material + at, std::min(count - at, size_t(M.P)));
      if ((how & 2) && !child.empty()) child[In.U16() % child.size()] ^= uint8_t(1 + In.Byte() % 255);
      if ((how & 4) && !child.empty()) child.resize(In.U16() % child.size());
      if (how & 8) {
        size_t loose = 1 + In.Byte() % 8;
        for (size_t i = 0; i < loose; ++i) child.push_back(In.Byte());
      }
    }
    Child.Reset(new vtr_CUtilStreamMem(vtr_CUtilStr("child"), child.data(), int64_t(child.size())));
    M.Load(child);
    UseHandler = how & 16;
    if (!Open()) return;
    for (int op = 0; op < OperationsMax && !In.IsEmpty(); ++op) Step();
    // Left without Flush: destruction drops a dirty cache, which must not
    // leak or touch the child afterwards.
  }

 private:
  // Constructs the stream over Child; false when the constructor reported a
  // damaged block 0, as it must exactly then.
  bool Open() {
    Pos = 0;
    M.Valid = true;
    try {
      Stream.Reset(new vtr_CLibStreamChecked(UseHandler ? Handler.Get() : nullptr, vtr_CUtilStr("fuzz"),
                                             vtr_CUtilStr(), Child.Get(), M.B));
    } catch (const vtr_CLibStreamCheckedInvalid& error) {
      VTR_FUZZ_CHECK(HasCode(error, "util/stream/util_checkedstream.invalud"));
      VTR_FUZZ_CHECK(M.Size() > 0 && M.IsDamaged(0));
      return false;
    }
    VTR_FUZZ_CHECK(!(M.Size() > 0 && M.IsDamaged(0)));
    VTR_FUZZ_CHECK(Stream->GetSize() == M.Size());
    return true;
  }

  void ExpectInvalidAt(const vtr_CLibStreamCheckedInvalid& error, int64_t block) {
    VTR_FUZZ_CHECK(HasCode(error, "util/stream/util_checkedstream.invalud"));
    VTR_FUZZ_CHECK(block >= 0);
    VTR_FUZZ_CHECK(!Stream->IsValid());
    M.Valid = false;
    // The cache is left empty at the start of the block that failed.
    Pos = block * M.P;
    VTR_FUZZ_CHECK(Stream->GetPos() == Pos);
  }

  void Read(bool partial) {
    const int count = int(In.U16() % TransferMax);
    std::vector<uint8_t> dest(size_t(count) + 1, 0xEE);
    const int64_t end = std::min<int64_t>(Pos + count, M.Size());
    const int64_t bad = M.Valid ? M.FirstDamaged(Pos, end) : -1;
    int got = 0;
    try {
      if (partial) {
        got = Stream->ReadPartial(count, dest.data());
      } else {
        Stream->Read(count, dest.data());
        got = count;
      }
    } catch (const vtr_CLibStreamCheckedInvalid& error) {
      if (HasCode(error, "util/stream/util_checkedstream.eos")) {
        VTR_FUZZ_CHECK(!partial);
        // Read copies what is there, then reports the end.
        const int64_t there = M.Valid ? end - Pos : 0;
        VTR_FUZZ_CHECK(bad < 0 && there < count);
        for (int64_t i = 0; i < there; ++i) VTR_FUZZ_CHECK(dest[size_t(i)] == M.Data[size_t(Pos + i)]);
        Pos += there;
        VTR_FUZZ_CHECK(Stream->GetPos() == Pos);
        return;
      }
      VTR_FUZZ_CHECK(bad >= 0);
      // The bytes before the damaged block are in place.
      for (int64_t i = 0; i < bad * M.P - Pos; ++i) VTR_FUZZ_CHECK(dest[size_t(i)] == M.Data[size_t(Pos + i)]);
      ExpectInvalidAt(error, bad);
      return;
    }
    VTR_FUZZ_CHECK(bad < 0);
    if (!M.Valid) {
      VTR_FUZZ_CHECK(got == 0);  // an invalid stream delivers nothing
      return;
    }
    VTR_FUZZ_CHECK(got == end - Pos);
    for (int i = 0; i < got; ++i) VTR_FUZZ_CHECK(dest[size_t(i)] == M.Data[size_t(Pos + i)]);
    VTR_FUZZ_CHECK(dest[size_t(count)] == 0xEE);  // nothing beyond count
    Pos += got;
  }

  void Write() {
    size_t count = 0;
    const uint8_t* src = In.Take(In.U16() % TransferMax, count);
    std::vector<uint8_t> bytes(src, src + count);  // own copy: the stream may not write into it
    const int64_t end = Pos + int64_t(count);
    const int64_t bad = M.Valid ? M.FirstDamaged(Pos, end) : -1;
    try {
      int n = Stream->WritePartial(int(count), bytes.data());
      VTR_FUZZ_CHECK(n == int(count));
    } catch (const vtr_CLibStreamCheckedInvalid& error) {
      VTR_FUZZ_CHECK(count > 0);
      if (!M.Valid) {
        // Refused: an invalid stream accepts nothing.
        VTR_FUZZ_CHECK(HasCode(error, "util/stream/util_checkedstream.invalud"));
        VTR_FUZZ_CHECK(Stream->GetPos() == Pos);
        return;
      }
      VTR_FUZZ_CHECK(bad >= 0);
      for (int64_t p = Pos; p < bad * M.P; ++p) M.Data[size_t(p)] = bytes[size_t(p - Pos)];
      ExpectInvalidAt(error, bad);
      return;
    }
    VTR_FUZZ_CHECK(bad < 0);
    if (!M.Valid) {
      VTR_FUZZ_CHECK(count == 0);
      return;
    }
    if (end > M.Size()) {
      M.Data.resize(size_t(end));
      M.Damaged.resize(size_t(M.BlockCount()), false);
    }
    std::copy(bytes.begin(), bytes.end(), M.Data.begin() + Pos);
    Pos = end;
  }

  void SetPos() {
    // Mostly within the stream, sometimes just outside.
    const int64_t pos = int64_t(In.U16() % (M.Size() + 3)) - 1;
    if (pos < 0 || pos > M.Size()) {
      try {
        Stream->SetPos(pos);
        VTR_FUZZ_CHECK(false);
      } catch (const vtr_CLibStreamCheckedInvalid& error) {
        VTR_FUZZ_CHECK(HasCode(error, "util/stream/util_checkedstream.setpos_range"));
      }
      VTR_FUZZ_CHECK(Stream->GetPos() == Pos);
      return;
    }
    const int64_t block = pos / M.P;
    const bool bad = M.Valid && block * M.P < M.Size() && M.IsDamaged(block);
    try {
      Stream->SetPos(pos);
    } catch (const vtr_CLibStreamCheckedInvalid& error) {
      VTR_FUZZ_CHECK(bad);
      ExpectInvalidAt(error, block);
      return;
    }
    VTR_FUZZ_CHECK(!bad);
    Pos = pos;
  }

  void Reopen() {
    if (M.Valid) Stream->Flush();
    Stream.Reset();
    // Everything written has been sealed: the child decodes to the model,
    // block for block, and the damaged blocks are still the damaged ones.
    Model again;
    again.B = M.B;
    again.P = M.P;
    again.Load(ChildBytes(*Child));
    VTR_FUZZ_CHECK(again.Size() == M.Size());
    for (int64_t k = 0; k < M.BlockCount(); ++k) {
      VTR_FUZZ_CHECK(again.IsDamaged(k) == M.IsDamaged(k));
      if (M.IsDamaged(k)) continue;
      for (int64_t p = k * M.P; p < std::min<int64_t>((k + 1) * M.P, M.Size()); ++p)
        VTR_FUZZ_CHECK(again.Data[size_t(p)] == M.Data[size_t(p)]);
    }
    if (!Open()) Stream.Reset();
  }

  void Step() {
    if (!Stream) return;
    switch (In.Byte() % 10) {
      case 0: Read(false); break;
      case 1: Read(true); break;
      case 2: case 3: Write(); break;
      case 4: SetPos(); break;
      case 5: Stream->Flush(); break;
      case 6: Stream->Close(); break;
      case 7:
        try {
          Stream->Truncate();
          VTR_FUZZ_CHECK(false);
        } catch (const vtr_CLibStreamCheckedInvalid& error) {
          VTR_FUZZ_CHECK(HasCode(error, "util/stream/util_checkedstream.truncate"));
        }
        break;
      case 8: Reopen(); return;
      default: break;  // only the checks below
    }
    if (!Stream) return;
    VTR_FUZZ_CHECK(Stream->GetSize() == M.Size());
    VTR_FUZZ_CHECK(Stream->IsValid() == M.Valid);
    VTR_FUZZ_CHECK(Stream->GetPos() == Pos);
    VTR_FUZZ_CHECK(Stream->IsEnd() == (Pos == M.Size()));
    if (M.Valid)
      VTR_FUZZ_CHECK(Stream->GetRest() == M.Size() - Pos);
    else
      VTR_FUZZ_CHECK(Stream->GetRest() <= 0);
  }

  vtr_FuzzInput& In;
  Model M;
  int64_t Pos = 0;
  bool UseHandler = false;
  vtr_CUtilRef<CountingHandler> Handler;  // counted: the stream holds a reference
  vtr_CUtilRef<vtr_CUtilStreamMem> Child;
  vtr_CUtilRef<vtr_CLibStreamChecked> Stream;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vtr_FuzzInput in(data, size);
  Run run(in);
  run.Go();
  return 0;
}
