// The abstract byte stream, with 64-bit positions.
//
// Virtual interface, in slot order: the deleting destructor,
// RefCntGotDownToZero (from vtr_CUtilPtrBase), GetName, IsValid, Close, Read,
// Write, ReadPartial, WritePartial, GetPos, SetPos, GetSize, Truncate,
// GetRest, IsEnd, Flush, ErrorInvalid, ErrorEndOfStream,
// ErrorSetPosOutOfRange, ErrorTruncate.
//
// Windows. Code that reads or writes one byte at a time (the Unicode
// decoders and encoders) would pay one virtual call per byte. A stream may
// therefore expose part of its own buffer as a get window [GetCur, GetEnd)
// of bytes that are next to be read, or a put window [PutCur, PutEnd) of
// room where the next bytes written go. ReadByte and WriteByte use a window
// inline when it is not empty and fall back to the virtual operations
// otherwise. A stream that offers windows keeps every virtual operation
// consistent with them (GetPos counts the bytes taken from a window, a
// virtual call first takes the window's bytes into account). A stream that
// offers none leaves them empty and loses nothing but speed.
#ifndef VTR_UTIL_STREAM_H
#define VTR_UTIL_STREAM_H

#include "util/util_msg.h"
#include "util/util_ptrbase.h"
#include "util/util_shortcopy.h"
#include "util/util_str.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Thrown by streams for failures of the medium (open, read, write, seek).
class VTR_UTIL_API vtr_CUtilStreamError : public vtr_CUtilMsg {
 public:
  vtr_CUtilStreamError() = default;
  vtr_CUtilStreamError(const vtr_CUtilStreamError&) = default;
  vtr_CUtilStreamError& operator=(const vtr_CUtilStreamError&) = default;
  ~vtr_CUtilStreamError() override;
};

class VTR_UTIL_API vtr_CUtilStream : public vtr_CUtilPtrBase {
 public:
  vtr_CUtilStream() noexcept : GetCur(nullptr), GetEnd(nullptr), PutCur(nullptr), PutEnd(nullptr) {}
  vtr_CUtilStream(const vtr_CUtilStream&) = delete;
  vtr_CUtilStream& operator=(const vtr_CUtilStream&) = delete;
  ~vtr_CUtilStream() override;

  // The stream's name, for messages and positions.
  virtual vtr_CUtilStr GetName() = 0;
  // Whether the stream is usable; a stream that has failed answers false.
  virtual bool IsValid() = 0;
  // Writes what is buffered and closes the medium.
  virtual void Close() = 0;
  // Reads exactly count bytes into dest; fewer raises ErrorEndOfStream.
  virtual void Read(int count, unsigned char* dest) = 0;
  // Writes exactly count bytes from src.
  virtual void Write(int count, const unsigned char* src) = 0;
  // Reads up to count bytes; returns how many (fewer only at the end).
  virtual int ReadPartial(int count, unsigned char* dest) = 0;
  // Writes up to count bytes; returns how many were taken.
  virtual int WritePartial(int count, const unsigned char* src) = 0;
  virtual int64_t GetPos() = 0;
  // Moves to pos, 0 to GetSize(); outside raises ErrorSetPosOutOfRange.
  virtual void SetPos(int64_t pos) = 0;
  virtual int64_t GetSize() = 0;
  // Cuts the stream at the current position.
  virtual void Truncate() = 0;
  // Bytes from the position to the end.
  virtual int64_t GetRest() = 0;
  virtual bool IsEnd() = 0;
  // Hands buffered bytes on to the medium.
  virtual void Flush() = 0;
  // The fault operations: each builds a message and throws it (derived
  // streams may report it first, or return instead of throwing).
  virtual void ErrorInvalid() = 0;
  virtual void ErrorEndOfStream() = 0;
  virtual void ErrorSetPosOutOfRange() = 0;
  virtual void ErrorTruncate() = 0;

  // The stream's name, or "(no stream)" for a null stream.
  static vtr_CUtilStr GetNameOf(vtr_CUtilStream* stream);

  // One byte from the get window, or through ReadPartial; -1 at the end.
  int ReadByte() {
    if (GetCur != GetEnd) return *GetCur++;
    return ReadByteSlow();
  }
  // One byte from the get window when it holds one in U+0001..U+007F,
  // consumed; otherwise -1 and nothing consumed. The ASCII shortcut of the
  // decoders.
  int ReadAsciiByte() noexcept {
    if (GetCur != GetEnd && static_cast<unsigned>(*GetCur - 1) < 0x7F) return *GetCur++;
    return -1;
  }
  // The get window as it stands: [GetWindowCur(), GetWindowEnd()) are the
  // bytes next to be read, empty when the stream offers none. For readers
  // that look at a run of bytes before taking it with SkipWindow. Valid
  // until the next call of any other operation of the stream.
  const unsigned char* GetWindowCur() const noexcept { return GetCur; }
  const unsigned char* GetWindowEnd() const noexcept { return GetEnd; }
  // Consumes count bytes of the get window (0 <= count <= its size), as
  // count calls of ReadByte would.
  void SkipWindow(int count) noexcept { GetCur += count; }
  // Whether the stream is at its end; answers from the get window when it
  // holds bytes, so that only an empty window costs the virtual IsEnd.
  bool IsEndFast() { return GetCur == GetEnd && IsEnd(); }
  // Copies as many of the count bytes at src as the put window has room for
  // into it and returns how many that was (0 without a window). Never calls
  // out, so it cannot fail; the caller writes the rest.
  int PutToWindow(const unsigned char* src, int count) noexcept {
    const std::ptrdiff_t room = PutEnd - PutCur;
    const int n = count <= 0 ? 0 : (room < count ? int(room) : count);
    if (n > SmallCopyMax)
      std::memcpy(PutCur, src, std::size_t(n));
    else  // tokens and blanks, mostly: no call
      vtr_UtilCopyShort(PutCur, src, n);
    PutCur += n;
    return n;
  }
  // Copies the count bytes at src into the put window, which has room for
  // them (GetPutRoom() >= count): PutToWindow without the measuring.
  void PutFitting(const unsigned char* src, int count) noexcept {
    if (count > SmallCopyMax)
      std::memcpy(PutCur, src, std::size_t(count));
    else
      vtr_UtilCopyShort(PutCur, src, count);
    PutCur += count;
  }
  // Room left in the put window (0 without one).
  std::ptrdiff_t GetPutRoom() const noexcept { return PutEnd - PutCur; }
  // Copies up to this many bytes into the put window without a call.
  static constexpr int SmallCopyMax = vtr_UtilCopyShortMax;
  // One byte into the put window, or through Write.
  void WriteByte(unsigned char b) {
    if (PutCur != PutEnd) {
      *PutCur++ = b;
      return;
    }
    WriteByteSlow(b);
  }

 protected:
  const unsigned char* GetCur;
  const unsigned char* GetEnd;
  unsigned char* PutCur;
  unsigned char* PutEnd;

 private:
  int ReadByteSlow();
  void WriteByteSlow(unsigned char b);
};

// Builds a vtr_CUtilStreamError with code, text, location and the stream's
// name as "[1]", and, when detail is not empty, detail as "[2]".
VTR_UTIL_API vtr_CUtilStreamError vtr_UtilStreamErrorOf(const char* code, const char* text, const vtr_CUtilStr& name,
                                                        const vtr_CUtilStr& detail);

#endif
