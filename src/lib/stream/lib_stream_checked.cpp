#include "lib/stream/lib_stream_checked.h"

#include "lib/stream/lib_stream_checked_kernel.h"
#include "sys/sys_byteorder.h"
#include "sys/sys_mem.h"
#include "util/util_streamfile.h"
#include "util/util_streammem.h"

#include <atomic>
#include <cstring>
#include <typeinfo>

// ============================================================================
// Exception types
// ============================================================================

vtr_CLibStreamCheckedError::~vtr_CLibStreamCheckedError() = default;
vtr_CLibStreamCheckedInvalid::~vtr_CLibStreamCheckedInvalid() = default;

// ============================================================================
// Block routines: the scalar reference and the dispatch
// ============================================================================

namespace {

constexpr uint32_t AdlerMod = vtr_LibStreamCheckedAdlerMod;
constexpr int32_t AdlerRunMax = vtr_LibStreamCheckedAdlerRunMax;
// The run body takes this many bytes a step; a run's remainder goes one by one.
constexpr int32_t AdlerUnroll = 16;

void TransfScalar(int32_t count, unsigned char* buf) {
  for (int32_t i = 0; i < count; ++i) buf[i] = vtr_LibStreamCheckedSubst[buf[i]];
}

// Substitutes every byte and sums the plain ones. Loading (SubstFirst): the
// stored byte is substituted and the plain result enters the sums. Sealing:
// the plain byte enters the sums and is then substituted.
// The bytes are read at src and their substitutes written to dst, which is
// src itself (in place) or a buffer that does not overlap it.
template <bool SubstFirst>
uint32_t SumScalar(uint32_t seed, int32_t count, const unsigned char* src, unsigned char* dst) {
  if (count <= 0) return seed;
  uint32_t a = seed & 0xFFFF;
  uint32_t b = seed >> 16;
  auto step = [&a, &b](unsigned char byte, unsigned char& out) {
    unsigned char plain = SubstFirst ? vtr_LibStreamCheckedSubst[byte] : byte;
    out = SubstFirst ? plain : vtr_LibStreamCheckedSubst[byte];
    a += plain;
    b += a;
  };
  while (count > 0) {
    int32_t run = count < AdlerRunMax ? count : AdlerRunMax;
    count -= run;
    for (; run >= AdlerUnroll; run -= AdlerUnroll, src += AdlerUnroll, dst += AdlerUnroll)
      for (int32_t i = 0; i < AdlerUnroll; ++i) step(src[i], dst[i]);
    for (; run > 0; --run, ++src, ++dst) step(*src, *dst);
    a %= AdlerMod;
    b %= AdlerMod;
  }
  return (b << 16) | a;
}

uint32_t TransfAdlerScalar(uint32_t seed, int32_t count, unsigned char* buf) {
  return SumScalar<true>(seed, count, buf, buf);
}
uint32_t AdlerTransfScalar(uint32_t seed, int32_t count, unsigned char* buf) {
  return SumScalar<false>(seed, count, buf, buf);
}
uint32_t TransfAdlerCopyScalar(uint32_t seed, int32_t count, const unsigned char* src, unsigned char* dst) {
  return SumScalar<true>(seed, count, src, dst);
}
uint32_t AdlerTransfCopyScalar(uint32_t seed, int32_t count, const unsigned char* src, unsigned char* dst) {
  return SumScalar<false>(seed, count, src, dst);
}

// The fixed buffer a fast kernel set must reproduce before it is used: long
// enough to cross a reduction boundary, with a run of 0xff bytes (the
// largest sums) and odd lengths, offsets and seeds with both halves 0xffff.
constexpr int32_t SelfCheckLength = AdlerRunMax + 2 * AdlerUnroll + 3;
constexpr int32_t SelfCheckOffsets[] = {0, 1, 7};
constexpr int32_t SelfCheckCounts[] = {0, 1, 31, 32, 33, 1000, SelfCheckLength - 8};
constexpr uint32_t SelfCheckSeeds[] = {0, 1, 0xFFFFFFFFu, 0x0001FFF0u};

template <class KernelSet>
bool AgreesWithReference(const KernelSet& fast, const KernelSet& ref) {
  unsigned char fastBuf[SelfCheckLength];
  unsigned char refBuf[SelfCheckLength];
  uint32_t x = 0x2545F491u;
  for (int32_t i = 0; i < SelfCheckLength; ++i) {
    x = x * 1103515245u + 12345u;
    refBuf[i] = i < AdlerRunMax / 2 ? 0xFF : static_cast<unsigned char>(x >> 24);
  }
  std::memcpy(fastBuf, refBuf, sizeof refBuf);
  for (int32_t offset : SelfCheckOffsets)
    for (int32_t count : SelfCheckCounts)
      for (uint32_t seed : SelfCheckSeeds) {
        // Seal, load back and substitute once more, comparing after each
        // step; the buffers change in step, so each round sees new data.
        if (fast.AdlerTransf(seed, count, fastBuf + offset) != ref.AdlerTransf(seed, count, refBuf + offset))
          return false;
        if (fast.TransfAdler(seed, count, fastBuf + offset) != ref.TransfAdler(seed, count, refBuf + offset))
          return false;
        fast.Transf(count, fastBuf + offset);
        ref.Transf(count, refBuf + offset);
        if (std::memcmp(fastBuf, refBuf, sizeof refBuf) != 0) return false;
        // Loading into another buffer: the stored bytes stay, the plain
        // ones land in the copy.
        unsigned char fastCopy[SelfCheckLength];
        unsigned char refCopy[SelfCheckLength];
        std::memset(fastCopy, 0x5A, sizeof fastCopy);
        std::memset(refCopy, 0x5A, sizeof refCopy);
        if (fast.TransfAdlerCopy(seed, count, fastBuf + offset, fastCopy + 1) !=
            ref.TransfAdlerCopy(seed, count, refBuf + offset, refCopy + 1))
          return false;
        if (std::memcmp(fastCopy, refCopy, sizeof refCopy) != 0 || std::memcmp(fastBuf, refBuf, sizeof refBuf) != 0)
          return false;
        // Sealing into another buffer, the same way round.
        if (fast.AdlerTransfCopy(seed, count, fastBuf + offset, fastCopy + 2) !=
            ref.AdlerTransfCopy(seed, count, refBuf + offset, refCopy + 2))
          return false;
        if (std::memcmp(fastCopy, refCopy, sizeof refCopy) != 0 || std::memcmp(fastBuf, refBuf, sizeof refBuf) != 0)
          return false;
      }
  return true;
}

}  // namespace

const vtr_CLibStreamChecked::KernelSet& vtr_CLibStreamChecked::GetKernelsScalar() noexcept {
  static constexpr KernelSet set = {TransfScalar, TransfAdlerScalar, AdlerTransfScalar, TransfAdlerCopyScalar,
                                     AdlerTransfCopyScalar};
  return set;
}

const vtr_CLibStreamChecked::KernelSet* vtr_CLibStreamChecked::GetKernelsAvx2() noexcept {
  static constexpr KernelSet set = {vtr_LibStreamCheckedAvx2Transf, vtr_LibStreamCheckedAvx2TransfAdler,
                                    vtr_LibStreamCheckedAvx2AdlerTransf, vtr_LibStreamCheckedAvx2TransfAdlerCopy,
                                    vtr_LibStreamCheckedAvx2AdlerTransfCopy};
  return vtr_LibStreamCheckedAvx2Usable() ? &set : nullptr;
}

const vtr_CLibStreamChecked::KernelSet* vtr_CLibStreamChecked::GetKernelsGfni() noexcept {
  static constexpr KernelSet set = {vtr_LibStreamCheckedGfniTransf, vtr_LibStreamCheckedGfniTransfAdler,
                                    vtr_LibStreamCheckedGfniAdlerTransf, vtr_LibStreamCheckedGfniTransfAdlerCopy,
                                    vtr_LibStreamCheckedGfniAdlerTransfCopy};
  return vtr_LibStreamCheckedGfniUsable() ? &set : nullptr;
}

const vtr_CLibStreamChecked::KernelSet* vtr_CLibStreamChecked::GetKernelsFast() noexcept {
  const KernelSet* set = GetKernelsGfni();
  return set != nullptr ? set : GetKernelsAvx2();
}

const vtr_CLibStreamChecked::KernelSet& vtr_CLibStreamChecked::GetKernels() noexcept {
  // Chosen at first use, never at load (the library runs one static
  // initializer only). Constant-initialised, so no guard and no destructor;
  // atomic because streams on different threads may race to choose, and
  // they choose the same.
  static std::atomic<const KernelSet*> chosen{nullptr};
  const KernelSet* set = chosen.load(std::memory_order_acquire);
  if (set != nullptr) return *set;
  set = &GetKernelsScalar();
#if !defined(VTR_FORCE_SCALAR)
  const KernelSet* fast = GetKernelsFast();
  if (fast != nullptr && AgreesWithReference(*fast, *set)) set = fast;
#endif
  chosen.store(set, std::memory_order_release);
  return *set;
}

void vtr_CLibStreamChecked::CalcTransf(int32_t count, unsigned char* buf) {
  if (count > 0) GetKernels().Transf(count, buf);
}
uint32_t vtr_CLibStreamChecked::CalcTransfAdler(uint32_t seed, int32_t count, unsigned char* buf) {
  return count > 0 ? GetKernels().TransfAdler(seed, count, buf) : seed;
}
uint32_t vtr_CLibStreamChecked::CalcAdlerTransf(uint32_t seed, int32_t count, unsigned char* buf) {
  return count > 0 ? GetKernels().AdlerTransf(seed, count, buf) : seed;
}

// ============================================================================
// Sizes and stored blocks
// ============================================================================

int32_t vtr_CLibStreamChecked::BlockSizeOf(int32_t blockSize) noexcept {
  return blockSize <= CheckSize ? BlockSizeDefault : blockSize;
}

int64_t vtr_CLibStreamChecked::SizeOfChildSize(int64_t childSize, int32_t blockSize) noexcept {
  int64_t b = BlockSizeOf(blockSize);
  if (childSize <= 0) return 0;
  int64_t q = childSize / b;
  int64_t r = childSize % b;
  // A remainder of CheckSize bytes or fewer cannot hold a payload byte and
  // its check value; the next block written there covers it.
  return q * (b - CheckSize) + (r > CheckSize ? r - CheckSize : 0);
}

bool vtr_CLibStreamChecked::CheckBlock(int64_t index, int32_t payloadCount, unsigned char* block) {
  uint32_t check = CalcTransfAdler(uint32_t(index), payloadCount, block);
  return payloadCount > 0 && check == vtr_SysReadInt32uBigEndian(block + payloadCount);
}

// ============================================================================
// Faults
// ============================================================================

namespace {

// The stream's one report-and-throw: level 3 to the handler, when there is
// one, then always the exception.
[[noreturn]] void ReportAndThrow(vtr_CUtilMsgHandler* handler, const vtr_CUtilStr& location,
                                 const vtr_CUtilStr& name, const char* code, const char* text) {
  vtr_CLibStreamCheckedInvalid msg;
  msg.SetCode(code);
  msg.SetText(text);
  msg.AddInfo(location);
  msg.AddInfo(name);
  if (handler != nullptr) handler->Report(3, msg);
  throw msg;
}

// Undoes a seal whose write to the child threw: substituting once more
// restores the plain payload, and the cache is dirty again, so that the
// cache stays what it was and a later flush can try again.
class SealUndo {
 public:
  SealUndo(void (*transf)(int32_t, unsigned char*), int32_t count, unsigned char* buf, bool& dirty) noexcept
      : Transf(transf), Count(count), Buf(buf), Dirty(dirty), Armed(true) {}
  SealUndo(const SealUndo&) = delete;
  SealUndo& operator=(const SealUndo&) = delete;
  ~SealUndo() {
    if (!Armed) return;
    Transf(Count, Buf);
    Dirty = true;
  }
  void Done() noexcept { Armed = false; }

 private:
  void (*Transf)(int32_t, unsigned char*);
  int32_t Count;
  unsigned char* Buf;
  bool& Dirty;
  bool Armed;
};

// A load that the child's own error interrupts leaves the cache undefined.
// Serving it would hand out unchecked bytes, and sealing it would overwrite
// the block on the child, so the stream turns invalid with an empty cache.
class LoadUndo {
 public:
  LoadUndo(int32_t& fill, bool& valid) noexcept : Fill(fill), Valid(valid), Armed(true) {}
  LoadUndo(const LoadUndo&) = delete;
  LoadUndo& operator=(const LoadUndo&) = delete;
  ~LoadUndo() {
    if (!Armed) return;
    Fill = 0;
    Valid = false;
  }
  void Done() noexcept { Armed = false; }

 private:
  int32_t& Fill;
  bool& Valid;
  bool Armed;
};

}  // namespace

void vtr_CLibStreamChecked::ErrorInvalid() {
  ReportAndThrow(MsgHandler.Get(), Location, GetName(), "util/stream/util_checkedstream.invalud",
                 "Checked stream \"[1]\" is invalid.");
}
void vtr_CLibStreamChecked::ErrorEndOfStream() {
  ReportAndThrow(MsgHandler.Get(), Location, GetName(), "util/stream/util_checkedstream.eos",
                 "Checked stream \"[1]\": Read exceeds end of stream.");
}
void vtr_CLibStreamChecked::ErrorSetPosOutOfRange() {
  ReportAndThrow(MsgHandler.Get(), Location, GetName(), "util/stream/util_checkedstream.setpos_range",
                 "Checked stream \"[1]\": SetPos out of range.");
}
void vtr_CLibStreamChecked::ErrorTruncate() {
  ReportAndThrow(MsgHandler.Get(), Location, GetName(), "util/stream/util_checkedstream.truncate",
                 "Checked stream \"[1]\": Cannot truncate.");
}

vtr_CUtilMsg vtr_CLibStreamChecked::GetErrorMsg() { return vtr_CUtilMsg(); }
void vtr_CLibStreamChecked::ResetError() {}

// ============================================================================
// Construction
// ============================================================================

vtr_CLibStreamChecked::vtr_CLibStreamChecked(vtr_CUtilMsgHandler* msgHandler, const vtr_CUtilStr& location,
                                             const vtr_CUtilStr& name, vtr_CUtilStream* child, int32_t blockSize)
    : MsgHandler(msgHandler),
      Location(location),
      Name(name.IsEmpty() ? vtr_CUtilStream::GetNameOf(child) : name),
      Child(child),
      ChildPos(0),
      BlockSize(BlockSizeOf(blockSize)),
      Size(0),
      Base(0),
      Cursor(0),
      Fill(0),
      Dirty(false),
      Valid(false),
      ChildWindowTrusted(child != nullptr && (typeid(*child) == typeid(vtr_CUtilStreamMem) ||
                                              typeid(*child) == typeid(vtr_CUtilStreamFile))),
      ChildIsFile(child != nullptr && typeid(*child) == typeid(vtr_CUtilStreamFile)) {
  int64_t childSize = 0;
  if (Child) {
    ChildPos = Child->GetPos();
    childSize = Child->GetSize();
  }
  Size = SizeOfChildSize(childSize, BlockSize);
  Buf.Reset(vtr_CUtilOwnArray<unsigned char>::New(std::size_t(BlockSize)));
  Valid = Child && Child->IsValid();
  SetBaseFill(0);
}

vtr_CLibStreamChecked::~vtr_CLibStreamChecked() = default;

// ============================================================================
// Cache and child
// ============================================================================

void vtr_CLibStreamChecked::SetBaseFill(int64_t base) {
  SealCache(false);  // the cache is emptied or refilled below
  Cursor = 0;
  Fill = 0;
  Base = base;
  const int32_t payload = BlockSize - CheckSize;
  if (!Valid || Size <= base) return;
  int32_t fill = base + payload < Size ? payload : int32_t(Size - base);
  int64_t index = base / payload;
  LoadUndo undo(Fill, Valid);
  Fill = fill;
  uint32_t check = LoadStored(index, fill, Buf.Get());
  undo.Done();
  if (check != vtr_SysReadInt32uBigEndian(Buf.Get() + fill)) Valid = false;
  if (!Valid) ReportInvalid();
}

void vtr_CLibStreamChecked::ReportInvalid() {
  // An invalid stream serves nothing: the cache may hold a block that failed
  // its check, bytes in stored form, or bytes the child did not take.
  Fill = 0;
  ErrorInvalid();
}

void vtr_CLibStreamChecked::FlushCache() { SealCache(true); }

void vtr_CLibStreamChecked::SealCache(bool keepCache) {
  if (!Dirty) return;
  Dirty = false;
  if (!Child || Fill <= 0) return;  // without a child the changes are dropped
  const int32_t payload = BlockSize - CheckSize;
  int64_t index = Base / payload;
  unsigned char* buf = Buf.Get();
  uint32_t check = CalcAdlerTransf(uint32_t(index), Fill, buf);
  vtr_SysWriteInt32uBigEndian(buf + Fill, check);
  SealUndo undo(GetKernels().Transf, Fill, buf, Dirty);
  ChildWrite(index * BlockSize, Fill + CheckSize, buf);
  undo.Done();
  // A child that turned invalid taking the block, without an error of its
  // own, has lost it: that is reported like every other invalid state, or a
  // Flush, Close or SetPos would return as if the block were stored.
  if (!Valid) {
    ReportInvalid();
    return;
  }
  // Substituting once more restores the plain payload. A caller that is
  // about to empty or refill the cache skips that pass.
  if (keepCache) CalcTransf(Fill, buf);
}

bool vtr_CLibStreamChecked::SeekChild(int64_t pos) {
  Child->SetPos(pos);
  // A child that turned invalid while seeking may stand anywhere: a block
  // written there would overwrite another block, one the caller never
  // touched, and a read there would load the wrong bytes. The stream turns
  // invalid instead, and the block is neither read nor written.
  if (Child->IsValid()) return true;
  Valid = false;
  return false;
}

void vtr_CLibStreamChecked::ChildRead(int64_t pos, int count, unsigned char* buf) {
  // ChildPos is unknown (-1) until the child's calls return: after a throw
  // the next access must not skip a SetPos on a stale guess.
  bool seek = ChildPos != pos;
  ChildPos = -1;
  if (seek && !SeekChild(pos)) return;
  Child->Read(count, buf);
  ChildPos = pos + count;
  if (!Child->IsValid()) Valid = false;
}

void vtr_CLibStreamChecked::ChildWrite(int64_t pos, int count, unsigned char* buf) {
  bool seek = ChildPos != pos;
  ChildPos = -1;
  if (seek && !SeekChild(pos)) return;
  Child->Write(count, buf);
  ChildPos = pos + count;
  if (!Child->IsValid()) Valid = false;
}

void vtr_CLibStreamChecked::ChildFlush() {
  Child->Flush();
  if (Child->IsValid()) return;
  Valid = false;
  ReportInvalid();
}

bool vtr_CLibStreamChecked::SealStraight(const unsigned char* src) {
  if (!ChildIsFile) return false;
  const int32_t payload = BlockSize - CheckSize;
  const int64_t index = Base / payload;
  const int64_t pos = index * BlockSize;
  if (ChildPos != pos) return false;
  auto* file = static_cast<vtr_CUtilStreamFile*>(Child.Get());
  ChildPos = -1;  // unknown while the child may write and throw
  unsigned char* room = file->ReservePut(BlockSize);
  ChildPos = pos;
  if (room == nullptr) return false;
  uint32_t check = GetKernels().AdlerTransfCopy(uint32_t(index), payload, src, room);
  vtr_SysWriteInt32uBigEndian(room + payload, check);
  file->CommitPut(BlockSize);
  ChildPos = pos + BlockSize;
  Base += payload;
  if (Size < Base) Size = Base;
  return true;
}

void vtr_CLibStreamChecked::CacheRead(int count, unsigned char* dest) {
  if (count <= 0) return;
  std::memcpy(dest, Buf.Get() + Cursor, std::size_t(count));
  Cursor += count;
}

void vtr_CLibStreamChecked::CacheWrite(int count, const unsigned char* src) {
  if (count <= 0) return;
  std::memcpy(Buf.Get() + Cursor, src, std::size_t(count));
  Cursor += count;
  if (Fill < Cursor) {
    Fill = Cursor;
    if (Size < Base + Cursor) Size = Base + Cursor;
  }
  Dirty = true;
}

// ============================================================================
// The stream interface
// ============================================================================

vtr_CUtilStr vtr_CLibStreamChecked::GetName() { return Name; }
bool vtr_CLibStreamChecked::IsValid() { return Valid; }

void vtr_CLibStreamChecked::Close() {
  FlushCache();
  if (Child) Child->Close();
}

void vtr_CLibStreamChecked::Read(int count, unsigned char* dest) {
  int n = ReadPartial(count, dest);
  if (n < count) {
    ErrorEndOfStream();
    std::memset(dest + n, 0, std::size_t(count - n));
  }
}

void vtr_CLibStreamChecked::Write(int count, const unsigned char* src) { WritePartial(count, src); }

int vtr_CLibStreamChecked::ReadPartial(int count, unsigned char* dest) {
  if (count <= 0) return 0;
  const int32_t payload = BlockSize - CheckSize;
  int remaining = count;
  for (;;) {
    int c = Fill - Cursor < remaining ? Fill - Cursor : remaining;
    if (c > 0) {
      CacheRead(c, dest);
      dest += c;
      remaining -= c;
    }
    // A cache short of a full block holds the last block, or nothing.
    if (remaining == 0 || Fill < payload) break;
    SetBaseFill(Base + payload);
  }
  return count - remaining;
}

uint32_t vtr_CLibStreamChecked::LoadStored(int64_t index, int32_t fill, unsigned char* dest) {
  const int64_t pos = index * BlockSize;
  const int32_t count = fill + CheckSize;
  const unsigned char* window = Child ? Child->GetWindowCur() : nullptr;
  if (ChildWindowTrusted && ChildPos == pos && Child->GetWindowEnd() - window >= count) {
    // The whole block lies in the child's window (a memory child, a file's
    // buffer): substitute and sum it from there into dest in one pass, the
    // copy out of the child included. The child sees a read of the block.
    uint32_t check = GetKernels().TransfAdlerCopy(uint32_t(index), fill, window, dest);
    std::memcpy(dest + fill, window + fill, std::size_t(CheckSize));
    Child->SkipWindow(count);
    ChildPos = pos + count;
    if (!Child->IsValid()) Valid = false;
    return check;
  }
  ChildRead(pos, count, dest);
  return CalcTransfAdler(uint32_t(index), fill, dest);
}

int vtr_CLibStreamChecked::WritePartial(int count, const unsigned char* src) {
  if (count <= 0) return 0;
  const int32_t payload = BlockSize - CheckSize;
  int remaining = count;
  for (;;) {
    // Checked for every block: a load inside this loop may fail too.
    if (!Valid && Child) {
      ErrorInvalid();
      return count - remaining;
    }
    // A block that the write covers whole, where the stream ends, need not
    // pass through the cache: copying it in, sealing it there and copying
    // it out to the child is one pass straight into the child's buffer.
    // The block the write ends in always goes into the cache, so that the
    // stream is left as the general way leaves it (that block dirty, a
    // later Flush reaching the child).
    if (Cursor == 0 && Fill == 0 && !Dirty && remaining > payload && SealStraight(src)) {
      src += payload;
      remaining -= payload;
      continue;
    }
    int c = payload - Cursor < remaining ? payload - Cursor : remaining;
    if (c > 0) {
      CacheWrite(c, src);
      src += c;
      remaining -= c;
    }
    if (remaining == 0) break;
    SetBaseFill(Base + payload);  // seals the full block, loads the next if the stream extends there
  }
  return count;
}

int64_t vtr_CLibStreamChecked::GetPos() { return Base + Cursor; }

void vtr_CLibStreamChecked::SetPos(int64_t pos) {
  if (pos < 0 || pos > Size) {
    ErrorSetPosOutOfRange();
    return;
  }
  const int32_t payload = BlockSize - CheckSize;
  SetBaseFill(pos - pos % payload);
  Cursor = int32_t(pos - Base);
}

int64_t vtr_CLibStreamChecked::GetSize() { return Size; }
void vtr_CLibStreamChecked::Truncate() { ErrorTruncate(); }

int64_t vtr_CLibStreamChecked::GetRest() {
  if (Fill >= BlockSize - CheckSize) return Size - Base - Cursor;
  return Fill - Cursor;
}

bool vtr_CLibStreamChecked::IsEnd() { return Base + Cursor == Size; }

void vtr_CLibStreamChecked::Flush() {
  if (!Dirty) return;
  FlushCache();
  if (Child && Valid) ChildFlush();  // a derived ErrorInvalid may have returned
}
