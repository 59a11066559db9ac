// The checked stream: a plain random-access byte stream whose bytes live on
// a child stream in fixed-size, individually checked blocks.
//
// Stored format (for writers of other readers). The child holds blocks and
// nothing else: no header, no magic number, no version, no record of the
// block size or of the length. Block size B (bytes per block on the child)
// is agreed between writer and reader; P = B - 4 payload bytes per block.
// Block k (k = 0, 1, ...) begins at child position k*B and holds the logical
// bytes k*P ... k*P + P - 1:
//
//   offset 0, n bytes   payload, each plain byte x stored as T[x]
//   offset n, 4 bytes   check value, unsigned 32-bit, most significant
//                       byte first, not substituted
//
// Every block holds n = P payload bytes but the last, which holds
// 1 <= n <= P and is n + 4 bytes long; the child ends right after it.
//
// The check value of block k is Adler-32 over the block's plain payload
// with the starting value k mod 2^32 instead of 1: a starts at its low 16
// bits, b at its high 16 bits; a = (a0 + sum d) mod 65521,
// b = (b0 + n*a0 + n*d1 + (n-1)*d2 + ... + 1*dn) mod 65521, check =
// b*65536 + a. Block 1 therefore carries the standard Adler-32 of its
// payload. "abc" gives 0x024A0126 in block 0 and 0x024D0127 in block 1.
//
// T is the fixed substitution T[x] = M*x XOR 0xD4 over GF(2), where output
// bit i is the parity of (row_i AND x) for the rows 0xDE, 0xAE, 0x9D, 0x7B,
// 0xCF, 0xB9, 0x75, 0xF3 (row 0 first). T is its own inverse and maps no
// byte to itself; every stored byte differs from its plain value in three
// to five bits. Its 256 values are written out in lib_stream_checked.cpp;
// they belong to the format and never change.
//
// Logical size S from the child's size C: q = C div B, r = C mod B;
// S = q*P, plus r - 4 when r > 4. Because the format records no length, a
// child cut exactly at a block boundary, or cut so that four bytes or fewer
// of its last block remain, reads as a shorter, sound stream: only a cut
// that leaves more than four bytes of a block is detected (that block fails
// its check). A reader that must tell the difference needs the length from
// elsewhere.
//
// The stream keeps exactly one block in memory (the cache), verifies a
// block whenever it loads it and seals it (substitutes, sums, writes
// payload and check value in one call on the child) whenever the cache
// leaves it, on Flush and on Close. Faults are reported at level 3 to the
// message handler, when there is one, and then always thrown as
// vtr_CLibStreamCheckedInvalid. Once invalid, the stream stays invalid.
// No operation returns normally having lost data: a child that turns
// invalid while it takes a block or flushes, without an error of its own,
// is reported as ErrorInvalid by the operation that sealed or flushed
// (SetPos, Read, Write, Flush, Close), not only by IsValid() afterwards.
#ifndef VTR_LIB_STREAM_CHECKED_H
#define VTR_LIB_STREAM_CHECKED_H

#include "lib/stream/lib_stream_export.h"
#include "util/util_array.h"
#include "util/util_msg.h"
#include "util/util_ptrbase.h"
#include "util/util_str.h"
#include "util/util_stream.h"

#include <cstdint>

// ============================================================================
// Exception types
// ============================================================================

// Carries the message of a checked-stream fault. Nothing throws this type
// itself; it is the common base for catching.
struct VTR_LIB_STREAM_API vtr_CLibStreamCheckedError : public vtr_CUtilStreamError {
  vtr_CLibStreamCheckedError() = default;
  vtr_CLibStreamCheckedError(const vtr_CLibStreamCheckedError&) = default;
  vtr_CLibStreamCheckedError& operator=(const vtr_CLibStreamCheckedError&) = default;
  ~vtr_CLibStreamCheckedError() override;
};

// What every error operation of the checked stream throws.
struct VTR_LIB_STREAM_API vtr_CLibStreamCheckedInvalid : public vtr_CLibStreamCheckedError {
  vtr_CLibStreamCheckedInvalid() = default;
  vtr_CLibStreamCheckedInvalid(const vtr_CLibStreamCheckedInvalid&) = default;
  vtr_CLibStreamCheckedInvalid& operator=(const vtr_CLibStreamCheckedInvalid&) = default;
  ~vtr_CLibStreamCheckedInvalid() override;
};

// ============================================================================
// The stream
// ============================================================================

class VTR_LIB_STREAM_API vtr_CLibStreamChecked : public vtr_CUtilStream {
 public:
  // Block size used when the given one is 4 or less (0 and negative too).
  static constexpr int32_t BlockSizeDefault = 4096;
  // Bytes of the check value that ends every block.
  static constexpr int32_t CheckSize = 4;

  // A stream over child (counted; may be null) in blocks of blockSize bytes
  // (BlockSizeDefault when blockSize <= 4). name empty: the child's name.
  // The first block starts at child position 0 whatever the child's
  // position; the logical size follows from the child's size. The stream is
  // valid only over a valid child. When it is valid and not empty, block 0
  // is loaded and verified at once: a damaged block 0 reports at level 3
  // (with a handler) and throws vtr_CLibStreamCheckedInvalid out of the
  // constructor. Calls made from here reach this class's own operations,
  // not a derived class's. Errors the child raises pass through.
  vtr_CLibStreamChecked(vtr_CUtilMsgHandler* msgHandler, const vtr_CUtilStr& location, const vtr_CUtilStr& name,
                        vtr_CUtilStream* child, int32_t blockSize);
  vtr_CLibStreamChecked(const vtr_CLibStreamChecked&) = delete;
  vtr_CLibStreamChecked& operator=(const vtr_CLibStreamChecked&) = delete;
  // Releases the cache and the references. Does not flush: a dirty cache's
  // changes are lost unless Flush or Close ran first.
  ~vtr_CLibStreamChecked() override;

  vtr_CUtilStr GetName() override;
  bool IsValid() override;
  // Seals the cached block (FlushCache), then closes the child. The stream
  // keeps its child and stays usable as far as the child allows. A child
  // that turns invalid taking the block raises ErrorInvalid (and is then not
  // closed here); errors the child raises itself pass through.
  void Close() override;
  // Reads exactly count bytes; at the end of the stream, copies what is
  // there and raises ErrorEndOfStream (a derived class whose
  // ErrorEndOfStream returns gets the rest of dest zeroed).
  void Read(int count, unsigned char* dest) override;
  // WritePartial through the virtual table; the count is dropped.
  void Write(int count, const unsigned char* src) override;
  // Reads up to count bytes at the current position into dest and moves the
  // position past them. Returns the number read; fewer than count only at
  // the end of the stream, where 0 is an answer, not a fault. A block that
  // fails its check turns the stream invalid; the fault goes to the handler,
  // if there is one, and is then thrown as vtr_CLibStreamCheckedInvalid,
  // leaving the bytes already copied in dest and every byte of dest beyond
  // them as it was: no unverified byte reaches the caller's buffer.
  int ReadPartial(int count, unsigned char* dest) override;
  // Writes count bytes at the current position, extending the stream as
  // needed; returns count. A block the write enters is loaded and verified
  // first if it exists, even when the write covers it whole. Once a stream
  // that has a child is invalid, every write of one byte or more is refused
  // through ErrorInvalid: the cache is empty after a failed load, and
  // sealing it would overwrite the damaged block on the child, destroying
  // what could still be recovered from it. (If a derived ErrorInvalid
  // returns, the bytes accepted so far are counted and the rest refused.)
  // Without a child, writes go into the cache and sealing drops them.
  // Over a file stream that gathers its writes, the blocks a write covers
  // whole where the stream ends, but for the one it ends in, are sealed
  // straight into the file stream's buffer rather than through the cache;
  // the child gets the same bytes and the stream is left as it would be.
  int WritePartial(int count, const unsigned char* src) override;
  // The current position.
  int64_t GetPos() override;
  // Moves to pos, 0 <= pos <= GetSize(); outside raises
  // ErrorSetPosOutOfRange and changes nothing. Always seals a dirty cache
  // and loads the target block afresh, even when it is the cached one, so a
  // damaged target block raises ErrorInvalid (and the position is then not
  // set). On an invalid stream it moves without loading anything.
  void SetPos(int64_t pos) override;
  // The logical size.
  int64_t GetSize() override;
  // Always raises ErrorTruncate: a checked stream cannot be truncated.
  void Truncate() override;
  // Bytes from the position to the end while the cached block is full;
  // otherwise what the cache holds beyond the position (0 or less on an
  // invalid stream).
  int64_t GetRest() override;
  bool IsEnd() override;
  // With a dirty cache: FlushCache, then the child's Flush. With a clean
  // cache nothing at all happens; the child is not flushed. A child that
  // turns invalid taking the block or flushing raises ErrorInvalid: a Flush
  // that returns means the block reached the child and the child's Flush
  // did not fail.
  void Flush() override;
  // The four faults: each builds its message (Location, then GetName()),
  // reports it at level 3 when there is a handler, and throws it as
  // vtr_CLibStreamCheckedInvalid.
  void ErrorInvalid() override;
  void ErrorEndOfStream() override;
  void ErrorSetPosOutOfRange() override;
  void ErrorTruncate() override;

  // With a dirty cache: marks it clean and, when there is a child, seals the
  // cached block to it; without a child the changes are dropped. If the
  // child throws while the block is written, the cache is left as it was,
  // plain and still dirty, so a later Flush can try again. If it turns
  // invalid instead, the stream turns invalid with an empty cache and
  // raises ErrorInvalid.
  void FlushCache();
  // An empty message: the stream keeps no error record.
  vtr_CUtilMsg GetErrorMsg();
  // Does nothing; an invalid stream stays invalid.
  void ResetError();

  // The block size a stream constructed with blockSize uses.
  static int32_t BlockSizeOf(int32_t blockSize) noexcept;
  // The logical size of a child of childSize bytes in blocks of blockSize
  // (normalised as the constructor does); 64-bit throughout.
  static int64_t SizeOfChildSize(int64_t childSize, int32_t blockSize) noexcept;
  // Checks one stored block held in memory, without any stream: block
  // holds payloadCount stored payload bytes followed by the 4-byte check
  // value, as block index of the format. Turns the payload plain in place
  // and returns whether the check value matches. payloadCount must be 1 to
  // P; the block size plays no part beyond that. For tools that read the
  // blocks in order (from a pipe, say) and name every damaged one.
  static bool CheckBlock(int64_t index, int32_t payloadCount, unsigned char* block);

 private:
  friend class vtr_CLibStreamCheckedTestPeer;

  // One implementation of the three block routines.
  struct KernelSet {
    void (*Transf)(int32_t count, unsigned char* buf);
    uint32_t (*TransfAdler)(uint32_t seed, int32_t count, unsigned char* buf);
    uint32_t (*AdlerTransf)(uint32_t seed, int32_t count, unsigned char* buf);
    // TransfAdler from src into dst (no overlap), src left as it was.
    uint32_t (*TransfAdlerCopy)(uint32_t seed, int32_t count, const unsigned char* src, unsigned char* dst);
    // AdlerTransf from src into dst (no overlap), src left as it was.
    uint32_t (*AdlerTransfCopy)(uint32_t seed, int32_t count, const unsigned char* src, unsigned char* dst);
  };

  // Block routines, in place on buf; a count of 0 or less leaves buf alone
  // (and gives the seed back). CalcTransf: byte := T[byte]. CalcTransfAdler
  // (loading): byte := T[byte], then the new byte enters the sums.
  // CalcAdlerTransf (sealing): the byte enters the sums, then byte :=
  // T[byte]. Both return the check value for seed.
  static void CalcTransf(int32_t count, unsigned char* buf);
  static uint32_t CalcTransfAdler(uint32_t seed, int32_t count, unsigned char* buf);
  static uint32_t CalcAdlerTransf(uint32_t seed, int32_t count, unsigned char* buf);
  // The byte-by-byte reference, always available.
  static const KernelSet& GetKernelsScalar() noexcept;
  // The machine-specific sets, each null when it is not built in or the
  // processor lacks what it needs; none is checked against the reference
  // yet. GetKernelsFast: the fastest of them that is usable (GFNI, then
  // AVX2), or null.
  static const KernelSet* GetKernelsAvx2() noexcept;
  static const KernelSet* GetKernelsGfni() noexcept;
  static const KernelSet* GetKernelsFast() noexcept;
  // The set in use: on first use the fast set if it reproduces the
  // reference on a fixed buffer, else the reference (always the reference
  // in a build with VTR_FORCE_SCALAR).
  static const KernelSet& GetKernels() noexcept;

  // Seals the cache and moves it to the block that starts at base, loading
  // and verifying it when the stream is valid and extends there.
  void SetBaseFill(int64_t base);
  // Empties the cache of a stream that has just turned invalid and raises
  // ErrorInvalid through the virtual table.
  void ReportInvalid();
  // Reads block index (fill payload bytes and the check value) into dest
  // and turns its payload plain; returns the check value computed over it.
  // Reads through the child's window when it may, else through ChildRead.
  uint32_t LoadStored(int64_t index, int32_t fill, unsigned char* dest);
  // FlushCache; with keepCache false the cache may be left in its stored
  // form, for callers that refill or empty it right after.
  void SealCache(bool keepCache);
  // The child's SetPos(pos); false, with the stream turned invalid, when the
  // child turned invalid doing it.
  bool SeekChild(int64_t pos);
  void ChildRead(int64_t pos, int count, unsigned char* buf);
  void ChildWrite(int64_t pos, int count, unsigned char* buf);
  void ChildFlush();
  // Seals the whole block at Base straight from the payload bytes at src
  // into the file child's buffer, when the cache is empty there and the
  // child can take the block in place; then moves Base past it. False, with
  // nothing changed, when the block must go through the cache.
  bool SealStraight(const unsigned char* src);
  void CacheRead(int count, unsigned char* dest);
  void CacheWrite(int count, const unsigned char* src);

  vtr_CUtilRef<vtr_CUtilMsgHandler> MsgHandler;
  vtr_CUtilStr Location;
  vtr_CUtilStr Name;
  vtr_CUtilRef<vtr_CUtilStream> Child;
  int64_t ChildPos;   // the child's position as last set or advanced here; -1 unknown
  int32_t BlockSize;  // B; P = B - CheckSize
  vtr_CUtilOwnArray<unsigned char> Buf;  // B bytes: plain payload, room for the check value
  int64_t Size;
  int64_t Base;    // logical position of the cached block, a multiple of P
  int32_t Cursor;  // current position within the cached block, 0 to P
  int32_t Fill;    // payload bytes held by the cache, 0 to P
  bool Dirty;
  bool Valid;
  // The child is exactly one of the utility layer's own streams, whose get
  // window is known to agree with its Read: whole blocks may then be loaded
  // straight from the window. A class derived from them may override Read
  // (to count, log or inject faults) without knowing of windows, so it is
  // always read through its virtual operations.
  bool ChildWindowTrusted;
  // The child is exactly the utility layer's file stream, which can take a
  // block sealed in place (SealStraight).
  bool ChildIsFile;
};

#endif
