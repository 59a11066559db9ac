// The scrubber: walks the stored blocks of a checked child in order and
// names every damaged one, for tools and clients that check stored data in
// bulk or save what survives of it, without loading it through a checked
// stream (which stops at the first damaged block) and without a buffer of
// the caller's.
//
//   vtr_CLibStreamCheckedScrub scrub(file, blockSize);
//   for (vtr_CLibStreamCheckedScrub::Block block; scrub.Next(block);)
//     if (block.Kind != vtr_CLibStreamCheckedScrub::Sound) ... block.Index, block.Offset ...
//   if (scrub.IsNoneSound()) ... most likely the wrong block size ...
//
// The child is read forward from its current position, which is taken to
// be where the first block starts, one block at a time with no seeking, so
// a pipe serves as well as a file; one block is held at a time.
//
// Damage before the first sound block. The stored format records no block
// size: read with the wrong one, every block fails its check. A walk that
// finds no sound block therefore names none of its blocks; it ends with
// IsNoneSound() true, and the caller says once that the block size is the
// likely fault instead of listing every block. Damaged blocks before the
// first sound one are held back until that block is found and then handed
// out first, in order; being whole blocks from block 0 on (only the last
// block of a child can be short), their count is all that is kept.
#ifndef VTR_LIB_STREAM_CHECKED_SCRUB_H
#define VTR_LIB_STREAM_CHECKED_SCRUB_H

#include "lib/stream/lib_stream_export.h"
#include "util/util_array.h"
#include "util/util_ptrbase.h"
#include "util/util_stream.h"

#include <cstdint>

class VTR_LIB_STREAM_API vtr_CLibStreamCheckedScrub {
 public:
  // What a block of the walk is.
  enum BlockKind {
    Sound,          // its check value matches its payload
    Checksum,       // it fails its check: damaged payload or check value, a
                    // cut inside it, or the wrong block size
    TrailingPiece,  // the child ends in CheckSize bytes or fewer, too few for
                    // a payload byte and a check value: a sound writer never
                    // leaves one (a cut child, or the wrong block size)
  };

  // One block of the walk.
  struct Block {
    int64_t Index;         // from 0, as in the format
    int64_t Offset;        // of its first byte on the child, from where the walk began
    int64_t PlainOffset;   // of its first payload byte in the plain data
    int32_t StoredCount;   // bytes of the child it covers
    int32_t PayloadCount;  // payload bytes it holds; 0 for a trailing piece
    BlockKind Kind;
    // A sound block's plain payload, PayloadCount bytes, owned by the
    // scrubber and valid until the next call of Next; null for damage.
    const unsigned char* Payload;
  };

  // A walk over child (counted; not null) in blocks of blockSize bytes
  // (BlockSizeDefault of the checked stream when blockSize <= 4). Reads
  // nothing yet.
  vtr_CLibStreamCheckedScrub(vtr_CUtilStream* child, int32_t blockSize);
  vtr_CLibStreamCheckedScrub(const vtr_CLibStreamCheckedScrub&) = delete;
  vtr_CLibStreamCheckedScrub& operator=(const vtr_CLibStreamCheckedScrub&) = delete;
  ~vtr_CLibStreamCheckedScrub();

  // The next block in order into block, or false at the end of the child
  // (and on every call after it). May read ahead up to the first sound
  // block (see above). Errors the child raises pass through; a child that
  // turns invalid while it is read, without an error of its own, raises its
  // ErrorInvalid, or, should that return, a vtr_CUtilStreamError
  // ("lib/stream/lib_stream_checked_scrub.child_invalid"): its bytes are
  // never judged.
  bool Next(Block& block);

  // Blocks read from the child so far, those held back included.
  int64_t GetBlockCount() const noexcept { return BlockCount; }
  // Of these, the damaged ones (either kind).
  int64_t GetDamagedCount() const noexcept { return DamagedCount; }
  // Payload bytes of the blocks read, sound or not: the plain size the
  // child stands for.
  int64_t GetPlainSize() const noexcept { return PlainSize; }
  // Whether the walk has ended having read blocks, none of them sound; no
  // block was handed out then. False for an empty child.
  bool IsNoneSound() const noexcept { return Ended && !SeenSound && BlockCount > 0; }
  // The block size in use, after normalising.
  int32_t GetBlockSize() const noexcept { return BlockSize; }

 private:
  // Reads and checks the next stored block into Buf; false at the end.
  bool ReadBlock(Block& block);
  // Damaged whole block index, as every held-back block is.
  Block WholeDamaged(int64_t index) const noexcept;

  vtr_CUtilRef<vtr_CUtilStream> Child;
  int32_t BlockSize;
  vtr_CUtilOwnArray<unsigned char> Buf;  // one stored block, its payload turned plain
  int64_t NextIndex;     // of the next block to read
  int64_t BlockCount;
  int64_t DamagedCount;
  int64_t PlainSize;
  int64_t HeldCount;     // damaged blocks before the first sound one
  int64_t HandedOut;     // of those, the ones handed out since it was found
  Block Pending;         // the first sound block, handed out after the held ones
  bool HasPending;
  bool SeenSound;
  bool Ended;
};

#endif
