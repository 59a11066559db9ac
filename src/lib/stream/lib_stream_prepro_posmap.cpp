// The compact position map: block index, run coding, chunks, name table.
#include "lib/stream/lib_stream_prepro_posmap.h"

#include "sys/sys_mem.h"

#include <cstring>
#include <new>

namespace {

// A variable-length unsigned integer: seven bits a byte, low bits first,
// the top bit set on every byte but the last.
inline int PutVar(uint32_t v, unsigned char* out) noexcept {
  int n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<unsigned char>(v | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<unsigned char>(v);
  return n;
}

inline uint32_t GetVar(const unsigned char*& p) noexcept {
  uint32_t v = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = *p++;
    v |= uint32_t(b & 0x7F) << shift;
    if (b < 0x80) return v;
  }
}

// Small changes of either sign in few bytes.
inline uint32_t ZigZag(int32_t v) noexcept { return (uint32_t(v) << 1) ^ uint32_t(v >> 31); }
inline int32_t UnZigZag(uint32_t v) noexcept { return int32_t((v >> 1) ^ (0u - (v & 1))); }

// The one-byte form: bits 0-2 the step of the output line (0..7), bit 3
// set when the run opens its line, bits 4-6 the change of the distance
// between source and output line plus ShortSkewBias (so -3..4: comments
// that swallow a few lines), the same name. FlagLong marks the long form;
// FlagName in it, a name index follows; FlagOpens, the run opens its line.
// Three bits of step instead of four cost little: over the 8 MiB corpora
// of bench/prepro_corpus.py (seed 1), the comment-heavy kind, whose 41706
// runs are four in five of all, keeps 29147 of its 29233 one-byte runs;
// the other kinds, of 1500 to 2800 runs each, about half of theirs (a
// flag byte and two bytes instead of one byte for those). The map of
// BM_PreproMapComments stays at 1.36 bytes per run.
constexpr unsigned char FlagLong = 0x80;
constexpr unsigned char FlagName = 0x01;
constexpr unsigned char FlagOpens = 0x02;
constexpr unsigned char ShortOpens = 0x08;
constexpr uint32_t ShortStepMax = 7;
constexpr int32_t ShortSkewBias = 3;

}  // namespace

static_assert(vtr_CLibStreamPreproPosMap::ChunkMin >=
                  vtr_CLibStreamPreproPosMap::BlockRuns * 16 + 16,
              "a fresh chunk takes a whole open block and one more run");
static_assert(vtr_CLibStreamPreproPosMap::ChunkMax <= 1 << 16, "an offset within a chunk fits 16 bits");
static_assert(vtr_CLibStreamPreproPosMap::ChunkMin >= (vtr_CLibStreamPreproPosMap::BlockRuns - 1) * 26,
              "a fresh chunk takes a whole block of pieces");

vtr_CLibStreamPreproPosMap::vtr_CLibStreamPreproPosMap(const vtr_CLibStreamPreproPosMap& other)
    : vtr_CLibStreamPreproPosMap() {
  Blocks = other.Blocks;
  Names = other.Names;
  NameIndices = other.NameIndices;
  Chunks.Reserve(other.Chunks.GetCount());
  for (int i = 0; i < other.Chunks.GetCount(); ++i) {
    const int size = ChunkSizeOf(i);
    unsigned char* chunk = static_cast<unsigned char*>(vtr_SysAllocArray(std::size_t(size)));
    // Only the last chunk is partly used; the bytes past its fill are never read.
    std::memcpy(chunk, other.Chunks.GetItems()[i],
                std::size_t(i + 1 == other.Chunks.GetCount() ? other.ChunkFill : size));
    Chunks.Append(chunk);  // room reserved: cannot throw
  }
  Count = other.Count;
  ChunkFill = other.ChunkFill;
  Last = other.Last;
  PieceBlocks = other.PieceBlocks;
  PieceChunks.Reserve(other.PieceChunks.GetCount());
  for (int i = 0; i < other.PieceChunks.GetCount(); ++i) {
    const int size = ChunkSizeOf(i);
    unsigned char* chunk = static_cast<unsigned char*>(vtr_SysAllocArray(std::size_t(size)));
    std::memcpy(chunk, other.PieceChunks.GetItems()[i],
                std::size_t(i + 1 == other.PieceChunks.GetCount() ? other.PieceFill : size));
    PieceChunks.Append(chunk);  // room reserved: cannot throw
  }
  PieceFill = other.PieceFill;
  std::memcpy(Pending, other.Pending, sizeof Pending);
  PendingCount = other.PendingCount;
}

vtr_CLibStreamPreproPosMap& vtr_CLibStreamPreproPosMap::operator=(const vtr_CLibStreamPreproPosMap& other) {
  if (this != &other) {
    vtr_CLibStreamPreproPosMap copy(other);
    Swap(copy);
  }
  return *this;
}

vtr_CLibStreamPreproPosMap::~vtr_CLibStreamPreproPosMap() { Free(); }

void vtr_CLibStreamPreproPosMap::Free() noexcept {
  for (int i = 0; i < Chunks.GetCount(); ++i) vtr_SysFreeArray(Chunks.GetItems()[i]);
  Chunks.Clear();
  for (int i = 0; i < PieceChunks.GetCount(); ++i) vtr_SysFreeArray(PieceChunks.GetItems()[i]);
  PieceChunks.Clear();
  PieceFill = 0;
}

void vtr_CLibStreamPreproPosMap::Swap(vtr_CLibStreamPreproPosMap& other) noexcept {
  Blocks.Swap(other.Blocks);
  Chunks.Swap(other.Chunks);
  std::swap(Count, other.Count);
  std::swap(ChunkFill, other.ChunkFill);
  Names.Swap(other.Names);
  NameIndices.Swap(other.NameIndices);
  std::swap(Last, other.Last);
  PieceBlocks.Swap(other.PieceBlocks);
  PieceChunks.Swap(other.PieceChunks);
  std::swap(PieceFill, other.PieceFill);
  std::swap(Pending, other.Pending);
  std::swap(PendingCount, other.PendingCount);
}

int vtr_CLibStreamPreproPosMap::ChunkSizeOf(int chunk) noexcept {
  int size = ChunkMin;
  for (int i = 0; i < chunk && size < ChunkMax; ++i) size *= 2;
  return size;
}

void vtr_CLibStreamPreproPosMap::Append(int32_t destLine, const vtr_CUtilStr& name, int32_t srcLine,
                                        bool opensLine) {
  if (Count == INT32_MAX) throw std::bad_alloc();
  const Coded run{destLine, srcLine, NameIndexOf(name), opensLine};
  if (Count % BlockRuns == 0) {
    // A new block: its first run goes whole into the index, and its bytes
    // start in a chunk with room for at least one more run.
    ReserveBytes(RunBytesMax);
    const uint32_t where = (uint32_t(Chunks.GetCount() - 1) << 16) | uint32_t(ChunkFill);
    Blocks.Append(Block{destLine, srcLine, uint32_t(run.Name) | (opensLine ? OpensBit : 0), where});
  } else {
    unsigned char coded[RunBytesMax];
    const int n = Encode(Last, run, coded);
    ReserveBytes(n);
    std::memcpy(Chunks.GetItems()[Chunks.GetCount() - 1] + ChunkFill, coded, std::size_t(n));
    ChunkFill += n;
  }
  ++Count;
  Last = run;
}

void vtr_CLibStreamPreproPosMap::ReserveBytes(int count) {
  if (!Chunks.IsEmpty() && ChunkFill + count <= ChunkSizeOf(Chunks.GetCount() - 1)) return;
  if (Chunks.GetCount() >= 0xFFFF) throw std::bad_alloc();  // a chunk's index must fit 16 bits
  Chunks.Reserve(Chunks.GetCount() + 1);
  unsigned char* chunk = static_cast<unsigned char*>(vtr_SysAllocArray(std::size_t(ChunkSizeOf(Chunks.GetCount()))));
  // Nothing below throws. The open block's bytes move along, so that a
  // block's bytes always stand together.
  int moved = 0;
  if (Count % BlockRuns != 0) {
    Block& open = Blocks.GetItems()[Blocks.GetCount() - 1];
    const int from = int(open.Where & 0xFFFF);
    moved = ChunkFill - from;
    std::memcpy(chunk, Chunks.GetItems()[Chunks.GetCount() - 1] + from, std::size_t(moved));
    open.Where = uint32_t(Chunks.GetCount()) << 16;
  }
  Chunks.Append(chunk);
  ChunkFill = moved;
}

int vtr_CLibStreamPreproPosMap::Encode(const Coded& prev, const Coded& run, unsigned char* out) noexcept {
  // In unsigned arithmetic: any two lines have a difference that wraps
  // back exactly.
  const uint32_t destStep = uint32_t(run.DestLine) - uint32_t(prev.DestLine);
  const int32_t skew = int32_t(uint32_t(run.SrcLine) - uint32_t(prev.SrcLine) - destStep);
  if (run.Name == prev.Name && destStep <= ShortStepMax && skew >= -ShortSkewBias && skew <= 7 - ShortSkewBias) {
    out[0] = static_cast<unsigned char>(destStep | (run.OpensLine ? ShortOpens : 0) |
                                        uint32_t(skew + ShortSkewBias) << 4);
    return 1;
  }
  int n = 0;
  out[n++] = static_cast<unsigned char>(FlagLong | (run.Name != prev.Name ? FlagName : 0) |
                                        (run.OpensLine ? FlagOpens : 0));
  n += PutVar(destStep, out + n);
  n += PutVar(ZigZag(skew), out + n);
  if (run.Name != prev.Name) n += PutVar(uint32_t(run.Name), out + n);
  return n;
}

vtr_CLibStreamPreproPosMap::Coded vtr_CLibStreamPreproPosMap::Decode(const Coded& prev,
                                                                     const unsigned char*& p) noexcept {
  const unsigned char flags = *p++;
  uint32_t destStep;
  int32_t skew;
  int32_t name = prev.Name;
  bool opensLine;
  if ((flags & FlagLong) == 0) {
    destStep = flags & ShortStepMax;
    opensLine = (flags & ShortOpens) != 0;
    skew = int32_t(flags >> 4) - ShortSkewBias;
  } else {
    destStep = GetVar(p);
    skew = UnZigZag(GetVar(p));
    if ((flags & FlagName) != 0) name = int32_t(GetVar(p));
    opensLine = (flags & FlagOpens) != 0;
  }
  return Coded{int32_t(uint32_t(prev.DestLine) + destStep), int32_t(uint32_t(prev.SrcLine) + destStep + uint32_t(skew)),
               name, opensLine};
}

vtr_CLibStreamPreproPosMap::Run vtr_CLibStreamPreproPosMap::Get(int index) const {
  if (index < 0 || index >= Count) vtr_UtilThrowArrayOutOfRange(index, Count);
  const Block& block = Blocks.GetItems()[index / BlockRuns];
  Coded run = FirstOf(block);
  const unsigned char* p = BytesOf(block.Where);
  for (int i = index % BlockRuns; i > 0; --i) run = Decode(run, p);
  return RunOf(run);
}

bool vtr_CLibStreamPreproPosMap::Find(int32_t destLine, Run& found) const {
  const Block* blocks = Blocks.GetItems();
  const int blockCnt = Blocks.GetCount();
  // The last run that holds up to destLine's first character is sought:
  // it is in the last block whose first run does.
  int low = 0, high = blockCnt;
  while (high > low) {
    const int mid = low + (high - low) / 2;
    if (HoldsUpTo(FirstOf(blocks[mid]), destLine))
      low = mid + 1;
    else
      high = mid;
  }
  const int b = low - 1;
  if (b < 0) return false;  // no run, or every run after destLine's first character
  Coded cur = FirstOf(blocks[b]);
  const unsigned char* p = BytesOf(blocks[b].Where);
  const int runCnt = b + 1 < blockCnt ? BlockRuns : Count - b * BlockRuns;
  for (int i = 1; i < runCnt; ++i) {
    const Coded next = Decode(cur, p);
    if (!HoldsUpTo(next, destLine)) break;
    cur = next;
  }
  found = RunOf(cur);
  return true;
}

int64_t vtr_CLibStreamPreproPosMap::GetBytes() const noexcept {
  int64_t bytes = int64_t(Blocks.GetCapacity()) * int64_t(sizeof(Block)) +
                  int64_t(Chunks.GetCapacity()) * int64_t(sizeof(unsigned char*)) +
                  int64_t(Names.GetCapacity()) * int64_t(sizeof(vtr_CUtilStr)) +
                  int64_t(NameIndices.GetBytes());
  for (int i = 0; i < Chunks.GetCount(); ++i) bytes += ChunkSizeOf(i);
  bytes += int64_t(PieceBlocks.GetCapacity()) * int64_t(sizeof(PieceBlock)) +
           int64_t(PieceChunks.GetCapacity()) * int64_t(sizeof(unsigned char*));
  for (int i = 0; i < PieceChunks.GetCount(); ++i) bytes += ChunkSizeOf(i);
  return bytes;
}

// --- pieces ----------------------------------------------------------------------

namespace {

// The flags of a coded piece; a value is coded only when its flag is set,
// in this order after the flag byte.
constexpr unsigned char PieceName = 0x01;      // the name index
constexpr unsigned char PieceNewLine = 0x02;   // the step of the output line (else the step of the column)
constexpr unsigned char PieceSkew = 0x04;      // the change of the distance between source and output line
constexpr unsigned char PieceJump = 0x08;      // where the source column stands against the expected one
constexpr unsigned char PieceHeldMore = 0x10;  // Held - 1
// The short form, four bytes: the flag byte with the step of the output
// line (0 to 3) in bits 5 and 6, how many lines more the source stepped
// (0 to 3: lines glued on, a comment's) in bits 3 and 4 and the upper three
// bits of Held - 1; its lower eight; the step of the column (the column
// itself on a later line); the jump of the source column plus
// PieceJumpBias; same name. Most pieces stand at a use on the line of the
// last one or a line after it. Over the 8 MiB corpora of
// bench/prepro_corpus.py (seed 1) it takes nine pieces in ten of the
// macro kind and four in five of the plain kind.
constexpr unsigned char PieceShort = 0x80;
constexpr uint32_t PieceStepMax = 3;
constexpr uint32_t PieceSkewMax = 3;
constexpr uint32_t PieceHeldMax = 0x7FF;
constexpr int32_t PieceJumpBias = 0x40;

// Held - 1 of a piece, the columns its place stands for beyond the first.
inline uint32_t HeldMoreOf(const vtr_CLibStreamPreproPosMap::Piece& piece) noexcept { return uint32_t(piece.Held) - 1; }

// The source column that piece gives output column destCol of its first
// line, in unsigned arithmetic (it wraps back exactly).
inline uint32_t ColOnFirstLine(const vtr_CLibStreamPreproPosMap::Piece& piece, int32_t destCol) noexcept {
  const uint32_t i = uint32_t(destCol) - uint32_t(piece.DestCol);
  return i < uint32_t(piece.Held) ? uint32_t(piece.SrcCol) : uint32_t(piece.SrcCol) + i - uint32_t(piece.Held) + 1;
}

}  // namespace

inline int vtr_CLibStreamPreproPosMap::EncodePiece(const Piece& prev, const Piece& piece, unsigned char* out) noexcept {
  // A piece mostly starts on the line of the one before, or a line or two
  // further, where an expansion or a comment interrupts copied text: the
  // column then steps forward (or is small) and the source column jumps by
  // what was left out. That short form is tried first, with as little
  // reckoning as it needs.
  const uint32_t destStep = uint32_t(piece.DestLine) - uint32_t(prev.DestLine);
  const uint32_t srcStep = uint32_t(piece.SrcLine) - uint32_t(prev.SrcLine);
  const uint32_t heldMore = uint32_t(piece.Held) - 1;
  const uint32_t skewUp = srcStep - destStep;
  {
    // The column as a step on the line of the one before, else itself; the
    // source column against where the one before would have gone on (past
    // its held characters) on the same line, else against the column.
    const uint32_t col = destStep == 0 ? uint32_t(piece.DestCol) - uint32_t(prev.DestCol) : uint32_t(piece.DestCol);
    const uint32_t expected =
        (destStep | skewUp) == 0 ? uint32_t(prev.SrcCol) + col - HeldMoreOf(prev) : uint32_t(piece.DestCol);
    const uint32_t jump = uint32_t(piece.SrcCol) - expected + uint32_t(PieceJumpBias);
    if ((destStep | skewUp) <= PieceStepMax && piece.Name == prev.Name && heldMore <= PieceHeldMax &&
        (col | jump) <= 0xFF) {
      // The four bytes in one store where the order of a word's bytes is
      // theirs (with the local fill below, callgrind on 2 MB of the macro
      // corpus: 0.21M instructions fewer, about 4 a piece).
      const uint32_t head = PieceShort | destStep << 5 | skewUp << 3 | heldMore >> 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      const uint32_t word = head | (heldMore & 0xFF) << 8 | col << 16 | jump << 24;
      std::memcpy(out, &word, 4);
#else
      out[0] = static_cast<unsigned char>(head);
      out[1] = static_cast<unsigned char>(heldMore);
      out[2] = static_cast<unsigned char>(col);
      out[3] = static_cast<unsigned char>(jump);
#endif
      return 4;
    }
  }
  return EncodePieceLong(prev, piece, out);
}

int vtr_CLibStreamPreproPosMap::EncodePieceLong(const Piece& prev, const Piece& piece, unsigned char* out) noexcept {
  const uint32_t destStep = uint32_t(piece.DestLine) - uint32_t(prev.DestLine);
  const uint32_t srcStep = uint32_t(piece.SrcLine) - uint32_t(prev.SrcLine);
  const uint32_t heldMore = uint32_t(piece.Held) - 1;
  const int32_t skew = int32_t(srcStep - destStep);
  const uint32_t expected = destStep == 0 && skew == 0 ? ColOnFirstLine(prev, piece.DestCol) : uint32_t(piece.DestCol);
  const int32_t jump = int32_t(uint32_t(piece.SrcCol) - expected);
  const uint32_t colStep = uint32_t(piece.DestCol) - uint32_t(prev.DestCol);
  unsigned char flags = 0;
  if (piece.Name != prev.Name) flags |= PieceName;
  if (destStep != 0) flags |= PieceNewLine;
  if (skew != 0) flags |= PieceSkew;
  if (jump != 0) flags |= PieceJump;
  if (piece.Held != 1) flags |= PieceHeldMore;
  int n = 0;
  out[n++] = flags;
  if ((flags & PieceName) != 0) n += PutVar(uint32_t(piece.Name), out + n);
  if (destStep != 0) {
    n += PutVar(destStep, out + n);
    n += PutVar(uint32_t(piece.DestCol), out + n);
  } else {
    n += PutVar(colStep, out + n);
  }
  if (skew != 0) n += PutVar(ZigZag(skew), out + n);
  if (jump != 0) n += PutVar(ZigZag(jump), out + n);
  if (piece.Held != 1) n += PutVar(heldMore, out + n);
  return n;
}

vtr_CLibStreamPreproPosMap::Piece vtr_CLibStreamPreproPosMap::DecodePiece(const Piece& prev,
                                                                         const unsigned char*& p) noexcept {
  const unsigned char flags = *p++;
  Piece piece;
  if ((flags & PieceShort) != 0) {
    const uint32_t destStep = (flags >> 5) & PieceStepMax;
    const uint32_t skewUp = (flags >> 3) & PieceSkewMax;
    piece.Name = prev.Name;
    piece.DestLine = int32_t(uint32_t(prev.DestLine) + destStep);
    piece.SrcLine = int32_t(uint32_t(prev.SrcLine) + destStep + skewUp);
    piece.Held = int32_t((uint32_t(flags & 0x07) << 8 | p[0]) + 1);
    piece.DestCol = destStep == 0 ? int32_t(uint32_t(prev.DestCol) + p[1]) : int32_t(p[1]);
    const uint32_t expected =
        (destStep | skewUp) == 0 ? uint32_t(prev.SrcCol) + p[1] - HeldMoreOf(prev) : uint32_t(piece.DestCol);
    piece.SrcCol = int32_t(expected + uint32_t(int32_t(p[2]) - PieceJumpBias));
    p += 3;
    return piece;
  }
  piece.Name = (flags & PieceName) != 0 ? int32_t(GetVar(p)) : prev.Name;
  uint32_t destStep = 0;
  if ((flags & PieceNewLine) != 0) {
    destStep = GetVar(p);
    piece.DestCol = int32_t(GetVar(p));
  } else {
    piece.DestCol = int32_t(uint32_t(prev.DestCol) + GetVar(p));
  }
  piece.DestLine = int32_t(uint32_t(prev.DestLine) + destStep);
  const int32_t skew = (flags & PieceSkew) != 0 ? UnZigZag(GetVar(p)) : 0;
  piece.SrcLine = int32_t(uint32_t(prev.SrcLine) + destStep + uint32_t(skew));
  const int32_t jump = (flags & PieceJump) != 0 ? UnZigZag(GetVar(p)) : 0;
  const uint32_t expected = destStep == 0 && skew == 0 ? ColOnFirstLine(prev, piece.DestCol) : uint32_t(piece.DestCol);
  piece.SrcCol = int32_t(expected + uint32_t(jump));
  piece.Held = (flags & PieceHeldMore) != 0 ? int32_t(GetVar(p) + 1) : 1;
  return piece;
}

void vtr_CLibStreamPreproPosMap::AppendClosingBlock(const Piece& piece) {
  if (PieceBlocks.GetCount() >= INT32_MAX / BlockRuns - 1) throw std::bad_alloc();
  // Room first, so that nothing below throws.
  if (PieceBlocks.GetCount() == PieceBlocks.GetCapacity())
    PieceBlocks.Reserve(PieceBlocks.GetCapacity() < 8 ? 8 : PieceBlocks.GetCapacity() * 2);
  constexpr int blockMax = (BlockRuns - 1) * PieceBytesMax;
  if (PieceChunks.IsEmpty() || ChunkSizeOf(PieceChunks.GetCount() - 1) - PieceFill < blockMax) {
    if (PieceChunks.GetCount() >= 0xFFFF) throw std::bad_alloc();  // a chunk's index must fit 16 bits
    PieceChunks.Reserve(PieceChunks.GetCount() + 1);
    PieceChunks.Append(static_cast<unsigned char*>(vtr_SysAllocArray(std::size_t(ChunkSizeOf(PieceChunks.GetCount())))));
    PieceFill = 0;
  }
  unsigned char* const bytes = PieceChunks.GetItems()[PieceChunks.GetCount() - 1];
  PieceBlocks.Append(PieceBlock{Pending[0], uint32_t(PieceChunks.GetCount() - 1) << 16 | uint32_t(PieceFill)});
  // The fill in a local: the member was stored back at every piece.
  int fill = PieceFill;
  for (int i = 1; i < BlockRuns - 1; ++i) fill += EncodePiece(Pending[i - 1], Pending[i], bytes + fill);
  fill += EncodePiece(Pending[BlockRuns - 2], piece, bytes + fill);
  PieceFill = fill;
  PendingCount = 0;
}


vtr_CLibStreamPreproPosMap::Piece vtr_CLibStreamPreproPosMap::GetPiece(int index) const {
  const int coded = PieceBlocks.GetCount() * BlockRuns;
  if (index < 0 || index >= coded + PendingCount) vtr_UtilThrowArrayOutOfRange(index, coded + PendingCount);
  if (index >= coded) return Pending[index - coded];
  const PieceBlock& block = PieceBlocks.GetItems()[index / BlockRuns];
  Piece piece = block.First;
  const unsigned char* p = PieceBytesOf(block.Where);
  for (int i = index % BlockRuns; i > 0; --i) piece = DecodePiece(piece, p);
  return piece;
}

bool vtr_CLibStreamPreproPosMap::FindPiece(int32_t destLine, int32_t destCol, Piece& found) const {
  // The waiting pieces come after every coded one.
  if (PendingCount > 0 && StartsUpTo(Pending[0], destLine, destCol)) {
    int low = 1, high = PendingCount;
    while (high > low) {
      const int mid = low + (high - low) / 2;
      if (StartsUpTo(Pending[mid], destLine, destCol))
        low = mid + 1;
      else
        high = mid;
    }
    found = Pending[low - 1];
    return true;
  }
  const PieceBlock* blocks = PieceBlocks.GetItems();
  const int blockCnt = PieceBlocks.GetCount();
  int low = 0, high = blockCnt;
  while (high > low) {
    const int mid = low + (high - low) / 2;
    if (StartsUpTo(blocks[mid].First, destLine, destCol))
      low = mid + 1;
    else
      high = mid;
  }
  const int b = low - 1;
  if (b < 0) return false;
  Piece cur = blocks[b].First;
  const unsigned char* p = PieceBytesOf(blocks[b].Where);
  for (int i = 1; i < BlockRuns; ++i) {
    const Piece next = DecodePiece(cur, p);
    if (!StartsUpTo(next, destLine, destCol)) break;
    cur = next;
  }
  found = cur;
  return true;
}

// --- names -----------------------------------------------------------------------

int32_t vtr_CLibStreamPreproPosMap::NameIndexOf(const vtr_CUtilStr& name) {
  // A run mostly starts in the source of the run before it.
  if (Count > 0 && Names.GetItems()[Last.Name].Compare(name) == 0) return Last.Name;
  if (const NameEntry* entry = NameIndices.Find(name)) return entry->Index;
  const int32_t index = Names.GetCount();
  NameIndices.Insert(NameEntry{name, index});
  try {
    Names.Append(name);
  } catch (...) {
    NameIndices.Remove(name);  // the table as it was
    throw;
  }
  return index;
}
