// The destination's position map, stored compactly.
//
// A run says that from output line DestLine on, the output continues the
// source Name at line SrcLine; it opens its output line when nothing of
// that line was written before its first character. An output line maps
// through the run that holds its first character: the last run that opens
// it, else the last run that starts before it. Texts with many comments that span lines
// start a run at each one, so a map may hold millions of runs and must
// cost a few bytes per run, not a record with a shared name each.
//
// Storage: the runs come in blocks of BlockRuns. A block's first run is
// kept whole in the block index, one entry per block, which the lookups
// bisect; each further run is coded against the one before it, as a rule
// in one byte (a small step of the output line, a small change of the
// distance between source and output line, the same name, whether it opens
// its line), otherwise in a flag byte and variable-length integers. Names are kept once each in a
// table and named by their index. The coded bytes fill chunks that grow
// to ChunkMax and are never moved, so a long map grows by a chunk at a
// time instead of copying itself to an array twice its size.
//
// Beside the runs, the map keeps pieces: where the output's columns stop
// following the source's. A piece starts at an output line and column with
// a character from a source line and column; its next Held - 1 characters
// come from that same place (an expansion, all of which stands at its use),
// and every one after them from the next column of the source, across line
// ends too (text copied as it stands). Every run starts a piece; a piece
// starts within a run where a comment or a use left source text out, or an
// expansion began. A piece waits whole until its block of BlockRuns is
// full; the block is then coded as runs are, its first piece whole in an
// index, each further one against the one before (four bytes mostly, a
// flag byte and variable-length integers otherwise), in chunks that never
// move.
//
// Internal to the destination (vtr_CLibStreamPreproDest), which gives its
// public contract: installed only because the destination holds the map by
// value, and not exported from the shared library.
#ifndef VTR_LIB_STREAM_PREPRO_POSMAP_H
#define VTR_LIB_STREAM_PREPRO_POSMAP_H

#include "lib/stream/lib_stream_export.h"
#include "util/util_array.h"
#include "util/util_hashtable.h"
#include "util/util_str.h"

#include <cstdint>

class vtr_CLibStreamPreproPosMap {
 public:
  // One run, decoded. Name stays valid until the map next changes.
  struct Run {
    int32_t DestLine;
    int32_t SrcLine;
    const vtr_CUtilStr* Name;
    bool OpensLine;
  };

  vtr_CLibStreamPreproPosMap() noexcept : Count(0), ChunkFill(0), Last{0, 0, 0, false} {}
  // Delegates first: once the empty map stands, a throw while copying runs
  // the destructor, which frees the chunks already copied.
  vtr_CLibStreamPreproPosMap(const vtr_CLibStreamPreproPosMap& other);
  // A throw leaves this map as it was.
  vtr_CLibStreamPreproPosMap& operator=(const vtr_CLibStreamPreproPosMap& other);
  ~vtr_CLibStreamPreproPosMap();
  void Swap(vtr_CLibStreamPreproPosMap& other) noexcept;

  // Appends a run; destLine is not below the last run's, and a run that
  // opens its line does not follow one that starts later on the same line
  // (nothing written on a line comes before its start). Either the run is
  // appended or, when an allocation throws, the runs stay as they were.
  void Append(int32_t destLine, const vtr_CUtilStr& name, int32_t srcLine, bool opensLine);

  // One piece, decoded; Name indexes the name table (NameOf).
  struct Piece {
    int32_t DestLine;
    int32_t DestCol;
    int32_t SrcLine;
    int32_t SrcCol;
    int32_t Held;  // at least 1
    int32_t Name;
  };

  int GetCount() const noexcept { return Count; }
  // Run index, 0 <= index < GetCount() (else vtr_CUtilArrayOutOfRange).
  Run Get(int index) const;
  // The run that maps output line destLine, the one that holds its first
  // character: the last run that opens destLine, else the last that starts
  // before it. False when there is none (an empty map, or nothing before
  // destLine and no run opening it: its first character was written from
  // no place, or nothing was).
  bool Find(int32_t destLine, Run& run) const;

  // The open piece: the caller's piece not yet appended, kept in the slot
  // it will be appended from, so that opening a piece is a few stores and
  // appending it a count (every use of a macro opens two). Its fields are
  // the caller's to set (Held too, before it is appended); the map reads
  // the slot only as the piece appended. A copy of the map copies it.
  Piece& GetOpenSlot() noexcept { return Pending[PendingCount]; }
  const Piece& GetOpenSlot() const noexcept { return Pending[PendingCount]; }
  // Appends the open slot's piece, which starts at or after the last one's
  // start (line, then column), its name an index from IndexOfName or a
  // run; the next slot is then open, its fields unset. Either the piece
  // is appended or, when an allocation throws, nothing changes. Inline: a
  // piece waits whole until its block is full, and a block is coded at
  // once.
  void AppendOpenSlot() {
    if (PendingCount < BlockRuns - 1) {
      ++PendingCount;
      return;
    }
    AppendClosingBlock(Pending[BlockRuns - 1]);
  }
  // The same while the piece's block stays open (nothing can throw);
  // false, and nothing appended, when it would close the block.
  bool TryAppendOpenSlot() noexcept {
    if (PendingCount >= BlockRuns - 1) return false;
    ++PendingCount;
    return true;
  }
  // The same with the open slot's Held set to held first, as the open
  // piece ends where the next opens (a line feed's, WriteLineFeed).
  bool TryAppendOpenSlot(int32_t held) noexcept {
    if (PendingCount >= BlockRuns - 1) return false;
    Pending[PendingCount++].Held = held;
    return true;
  }
  int GetPieceCount() const noexcept { return PieceBlocks.GetCount() * BlockRuns + PendingCount; }
  // Piece index, 0 <= index < GetPieceCount() (else vtr_CUtilArrayOutOfRange).
  Piece GetPiece(int index) const;
  // The last piece that starts at or before output line destLine, column
  // destCol; false when there is none.
  bool FindPiece(int32_t destLine, int32_t destCol, Piece& piece) const;
  // The name index of the last run appended (GetCount() > 0).
  int32_t GetLastName() const noexcept { return Last.Name; }
  // The index of name in the table, entering it when new (a throw leaves
  // the table as it was), and the name of an index.
  int32_t IndexOfName(const vtr_CUtilStr& name) { return NameIndexOf(name); }
  const vtr_CUtilStr& NameOf(int32_t index) const noexcept { return Names.GetItems()[index]; }

  // The bytes the map has reserved: chunks, block index, name table, pieces.
  int64_t GetBytes() const noexcept;

  static constexpr int BlockRuns = 64;
  static constexpr int ChunkMin = 2048;
  static constexpr int ChunkMax = 1 << 16;

 private:
  // The first run of a block, and where its further runs' bytes begin:
  // chunk index in the upper 16 bits, offset within the chunk below.
  // The name's index and whether the run opens its line share a word
  // (OpensBit): a flag of its own would make the index a quarter larger.
  struct Block {
    int32_t DestLine;
    int32_t SrcLine;
    uint32_t NameOpens;
    uint32_t Where;
  };
  // A name's index is an array's count, below 2^31: the top bit is free.
  static constexpr uint32_t OpensBit = 0x80000000u;
  // A run with its name as an index, as the coding sees it.
  struct Coded {
    int32_t DestLine;
    int32_t SrcLine;
    int32_t Name;
    bool OpensLine;
  };
  // The longest coding of one run: a flag byte and three 32-bit integers
  // of at most five bytes each.
  static constexpr int RunBytesMax = 16;

  // The index of name in the table, entering it when new. A throw leaves
  // the table as it was.
  int32_t NameIndexOf(const vtr_CUtilStr& name);
  // A name's index in Names, found by the name.
  struct NameEntry {
    vtr_CUtilStr Name;
    int32_t Index;
  };
  struct NameTraits {
    static uint32_t Hash(const vtr_CUtilStr& name) noexcept {
      return vtr_UtilHashBytes(name.GetCharsOrEmpty(), name.GetLength());
    }
    static bool Matches(const NameEntry& entry, const vtr_CUtilStr& name) noexcept {
      return entry.Name.Compare(name) == 0;
    }
    static const vtr_CUtilStr& KeyOf(const NameEntry& entry) noexcept { return entry.Name; }
  };
  // Makes room for count more bytes in the current chunk, moving the open
  // block's bytes (from its Where on) into a fresh chunk when they do not
  // fit. A throw changes nothing.
  void ReserveBytes(int count);
  static int ChunkSizeOf(int chunk) noexcept;
  // Codes run after prev into out; returns the byte count.
  static int Encode(const Coded& prev, const Coded& run, unsigned char* out) noexcept;
  // Decodes the run after prev from p and moves p past it.
  static Coded Decode(const Coded& prev, const unsigned char*& p) noexcept;
  const unsigned char* BytesOf(uint32_t where) const noexcept {
    return Chunks.GetItems()[where >> 16] + (where & 0xFFFF);
  }
  Run RunOf(const Coded& c) const noexcept {
    return Run{c.DestLine, c.SrcLine, &Names.GetItems()[c.Name], c.OpensLine};
  }
  static Coded FirstOf(const Block& b) noexcept {
    return Coded{b.DestLine, b.SrcLine, int32_t(b.NameOpens & ~OpensBit), (b.NameOpens & OpensBit) != 0};
  }
  // Whether run stands at or before the first character of output line
  // destLine: it starts on an earlier line, or opens destLine. Over the
  // runs in order this holds up to some run and never again, since a line
  // is opened only by runs that come before every other run on it.
  static bool HoldsUpTo(const Coded& run, int32_t destLine) noexcept {
    return run.DestLine < destLine || (run.DestLine == destLine && run.OpensLine);
  }
  void Free() noexcept;

  // A block of pieces: its first piece whole, and where the coded bytes of
  // the further ones begin: chunk index in the upper 16 bits of Where,
  // offset within the chunk below, as for runs.
  struct PieceBlock {
    Piece First;
    uint32_t Where;
  };
  // Inline into the block's loop: its call cost more than its short form.
  [[gnu::always_inline]] static inline int EncodePiece(const Piece& prev, const Piece& piece, unsigned char* out) noexcept;
  // The long form, out of the loop: one piece in ten.
  [[gnu::noinline]] static int EncodePieceLong(const Piece& prev, const Piece& piece, unsigned char* out) noexcept;
  // Codes the waiting pieces and piece, the last of their block, as one
  // block; a throw changes nothing.
  void AppendClosingBlock(const Piece& piece);
  const unsigned char* PieceBytesOf(uint32_t where) const noexcept {
    return PieceChunks.GetItems()[where >> 16] + (where & 0xFFFF);
  }
  static Piece DecodePiece(const Piece& prev, const unsigned char*& p) noexcept;
  // Whether a piece starts at or before destLine, destCol.
  static bool StartsUpTo(const Piece& piece, int32_t destLine, int32_t destCol) noexcept {
    return piece.DestLine < destLine || (piece.DestLine == destLine && piece.DestCol <= destCol);
  }
  // A flag byte and five integers of at most five bytes each.
  static constexpr int PieceBytesMax = 26;

  vtr_CUtilArray<PieceBlock> PieceBlocks;
  // The coded pieces, in chunks that grow as the runs' do and never move
  // (owned, each from vtr_SysAllocArray); PieceFill bytes of the last are
  // used. A block's bytes stand in one chunk.
  vtr_CUtilArray<unsigned char*> PieceChunks;
  int PieceFill = 0;
  // The pieces of the block not yet full, whole, and after them the open
  // slot (at most the block's last: PendingCount < BlockRuns).
  Piece Pending[BlockRuns] = {};
  int PendingCount = 0;

  vtr_CUtilArray<Block> Blocks;
  vtr_CUtilArray<unsigned char*> Chunks;  // owned, each from vtr_SysAllocArray
  int Count;
  int ChunkFill;  // bytes used in the last chunk
  vtr_CUtilArray<vtr_CUtilStr> Names;
  vtr_CUtilHashTable<NameEntry, NameTraits> NameIndices;  // every name of Names
  Coded Last;  // the last run appended
};

#endif
