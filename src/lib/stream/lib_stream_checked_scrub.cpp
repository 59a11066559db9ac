#include "lib/stream/lib_stream_checked_scrub.h"

#include "lib/stream/lib_stream_checked.h"
#include "util/util_str.h"

#include <cstddef>

vtr_CLibStreamCheckedScrub::vtr_CLibStreamCheckedScrub(vtr_CUtilStream* child, int32_t blockSize)
    : Child(child),
      BlockSize(vtr_CLibStreamChecked::BlockSizeOf(blockSize)),
      NextIndex(0),
      BlockCount(0),
      DamagedCount(0),
      PlainSize(0),
      HeldCount(0),
      HandedOut(0),
      Pending(),
      HasPending(false),
      SeenSound(false),
      Ended(false) {
  Buf.Reset(vtr_CUtilOwnArray<unsigned char>::New(std::size_t(BlockSize)));
}

vtr_CLibStreamCheckedScrub::~vtr_CLibStreamCheckedScrub() = default;

vtr_CLibStreamCheckedScrub::Block vtr_CLibStreamCheckedScrub::WholeDamaged(int64_t index) const noexcept {
  const int32_t payload = BlockSize - vtr_CLibStreamChecked::CheckSize;
  return Block{index, index * BlockSize, index * payload, BlockSize, payload, Checksum, nullptr};
}

bool vtr_CLibStreamCheckedScrub::ReadBlock(Block& block) {
  if (Ended) return false;
  // ReadPartial gives fewer bytes than asked only at the end of the child,
  // so a short block is the last one.
  const int n = Child->ReadPartial(BlockSize, Buf.Get());
  if (!Child->IsValid()) {
    // What a failing medium left in the buffer is no evidence either way.
    Child->ErrorInvalid();
    throw vtr_UtilStreamErrorOf("lib/stream/lib_stream_checked_scrub.child_invalid",
                                "Stream \"[1]\" turned invalid while its blocks were read. ", Child->GetName(),
                                vtr_CUtilStr());
  }
  if (n <= 0) {
    Ended = true;
    return false;
  }
  block = WholeDamaged(NextIndex);
  block.StoredCount = n;
  if (n <= vtr_CLibStreamChecked::CheckSize) {
    block.PayloadCount = 0;
    block.Kind = TrailingPiece;
  } else {
    block.PayloadCount = n - vtr_CLibStreamChecked::CheckSize;
    if (vtr_CLibStreamChecked::CheckBlock(NextIndex, block.PayloadCount, Buf.Get())) {
      block.Kind = Sound;
      block.Payload = Buf.Get();
    }
  }
  ++NextIndex;
  ++BlockCount;
  PlainSize += block.PayloadCount;
  if (block.Kind != Sound) ++DamagedCount;
  return true;
}

bool vtr_CLibStreamCheckedScrub::Next(Block& block) {
  // Held blocks go out only once a sound block has proved the block size.
  if (SeenSound && HandedOut < HeldCount) {
    block = WholeDamaged(HandedOut++);
    return true;
  }
  if (HasPending) {
    HasPending = false;
    block = Pending;
    return true;
  }
  while (ReadBlock(block)) {
    if (SeenSound) return true;
    if (block.Kind != Sound) {
      ++HeldCount;
      continue;
    }
    SeenSound = true;
    if (HeldCount == 0) return true;
    // The held blocks go first; the sound one stays in Buf until its turn,
    // since held blocks carry no payload.
    Pending = block;
    HasPending = true;
    block = WholeDamaged(HandedOut++);
    return true;
  }
  return false;
}
