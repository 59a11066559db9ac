// The destination's position map, stored compactly.
//
// A run says that from output line DestLine on, the output continues the
// source Name at line SrcLine. Texts with many comments that span lines
// start a run at each one, so a map may hold millions of runs and must
// cost a few bytes per run, not a record with a shared name each.
//
// Storage: the runs come in blocks of BlockRuns. A block's first run is
// kept whole in the block index, one entry per block, which the lookups
// bisect; each further run is coded against the one before it, as a rule
// in one byte (a small step of the output line, a small change of the
// distance between source and output line, the same name), otherwise in a
// flag byte and variable-length integers. Names are kept once each in a
// table and named by their index. The coded bytes fill chunks that grow
// to ChunkMax and are never moved, so a long map grows by a chunk at a
// time instead of copying itself to an array twice its size.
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
  };

  vtr_CLibStreamPreproPosMap() noexcept : Count(0), ChunkFill(0), Last{0, 0, 0} {}
  // Delegates first: once the empty map stands, a throw while copying runs
  // the destructor, which frees the chunks already copied.
  vtr_CLibStreamPreproPosMap(const vtr_CLibStreamPreproPosMap& other);
  // A throw leaves this map as it was.
  vtr_CLibStreamPreproPosMap& operator=(const vtr_CLibStreamPreproPosMap& other);
  ~vtr_CLibStreamPreproPosMap();
  void Swap(vtr_CLibStreamPreproPosMap& other) noexcept;

  // Appends a run; destLine is not below the last run's. Either the run is
  // appended or, when an allocation throws, the runs stay as they were.
  void Append(int32_t destLine, const vtr_CUtilStr& name, int32_t srcLine);

  int GetCount() const noexcept { return Count; }
  // Run index, 0 <= index < GetCount() (else vtr_CUtilArrayOutOfRange).
  Run Get(int index) const;
  // The run that maps output line destLine: the first run that starts on
  // destLine, else the last that starts before it. False when there is
  // none (an empty map, or destLine before the first run).
  bool Find(int32_t destLine, Run& run) const;
  // The bytes the map has reserved: chunks, block index, name table.
  int64_t GetBytes() const noexcept;

  static constexpr int BlockRuns = 64;
  static constexpr int ChunkMin = 2048;
  static constexpr int ChunkMax = 1 << 16;

 private:
  // The first run of a block, and where its further runs' bytes begin:
  // chunk index in the upper 16 bits, offset within the chunk below.
  struct Block {
    int32_t DestLine;
    int32_t SrcLine;
    int32_t Name;
    uint32_t Where;
  };
  // A run with its name as an index, as the coding sees it.
  struct Coded {
    int32_t DestLine;
    int32_t SrcLine;
    int32_t Name;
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
  Run RunOf(const Coded& c) const noexcept { return Run{c.DestLine, c.SrcLine, &Names.GetItems()[c.Name]}; }
  static Coded FirstOf(const Block& b) noexcept { return Coded{b.DestLine, b.SrcLine, b.Name}; }
  void Free() noexcept;

  vtr_CUtilArray<Block> Blocks;
  vtr_CUtilArray<unsigned char*> Chunks;  // owned, each from vtr_SysAllocArray
  int Count;
  int ChunkFill;  // bytes used in the last chunk
  vtr_CUtilArray<vtr_CUtilStr> Names;
  vtr_CUtilHashTable<NameEntry, NameTraits> NameIndices;  // every name of Names
  Coded Last;  // the last run appended
};

#endif
