// A stream that passes everything on to a child stream and stops writes at
// a budget: the guard against an output that grows without end (a text
// whose macros double at every level expands to terabytes, with memory
// staying flat, and would fill the disk over hours).
//
// Every byte written through the stream counts, once per write (a byte
// rewritten after SetPos counts again). The write that would take the count
// past the limit writes none of its bytes, turns the stream invalid and
// throws vtr_CUtilStreamError "util/stream/util_streamlimit.limit_reached"
// with the text "Stream "[1]": Output exceeds its limit of [2] bytes. ",
// [1] the child's name, [2] the limit; the bytes accepted before it have
// reached the child by then. From then on every operation but GetName,
// IsValid and Close throws "util/stream/util_streamlimit.invalid".
//
// The stream offers a put window of its own, clipped to what the budget
// still allows, so writers that go a byte at a time (the preprocessor's
// destination, the Unicode encoders) cost no virtual call per byte. The
// window's bytes go to the child in writes of up to BufferSize bytes, on
// Flush, Close, any other operation, and (best effort) at destruction, so
// whoever must know that every byte arrived calls Flush or Close.
//
// To bound a preprocessing run, construct the destination over a limiting
// stream that wraps the real output:
//   vtr_CUtilRef<vtr_CUtilStreamLimit> limited(new vtr_CUtilStreamLimit(out, max));
//   vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(limited.Get(), encoding));
#ifndef VTR_UTIL_STREAMLIMIT_H
#define VTR_UTIL_STREAMLIMIT_H

#include "util/util_array.h"
#include "util/util_stream.h"

class VTR_UTIL_API vtr_CUtilStreamLimit final : public vtr_CUtilStream {
 public:
  // Bytes the window holds before they go to the child in one write.
  static constexpr int BufferSize = 64 * 1024;

  // Passes on to child (not null; the stream holds a counted reference on
  // it) and lets at most limit bytes (0 or more) be written through.
  vtr_CUtilStreamLimit(vtr_CUtilStream* child, int64_t limit);
  ~vtr_CUtilStreamLimit() override;

  int64_t GetLimit() const noexcept { return Limit; }
  // Bytes written through the stream so far, the window's included.
  int64_t GetWritten() const noexcept;

  // The child's name.
  vtr_CUtilStr GetName() override;
  // False once the limit was met, and when the child is not valid.
  bool IsValid() override;
  // Hands the window's bytes on and closes the child.
  void Close() override;
  void Read(int count, unsigned char* dest) override;
  // Writes all count bytes, or none of them when the count would pass the
  // limit (which throws, see above).
  void Write(int count, const unsigned char* src) override;
  int ReadPartial(int count, unsigned char* dest) override;
  // The same as Write; returns count (0 for count <= 0).
  int WritePartial(int count, const unsigned char* src) override;
  int64_t GetPos() override;
  void SetPos(int64_t pos) override;
  int64_t GetSize() override;
  void Truncate() override;
  int64_t GetRest() override;
  bool IsEnd() override;
  void Flush() override;
  void ErrorInvalid() override;
  // The child's own faults.
  void ErrorEndOfStream() override;
  void ErrorSetPosOutOfRange() override;
  void ErrorTruncate() override;

 private:
  // Throws the invalid message unless the stream is usable.
  void Require();
  // Hands the window's bytes to the child and opens a new window, as large
  // as the buffer and the budget allow.
  void Drain();
  [[noreturn]] void ErrorLimit();

  vtr_CUtilStream* Child;  // counted reference
  int64_t Limit;
  int64_t Drained;  // bytes handed to the child so far
  bool Valid;
  vtr_CUtilOwnArray<unsigned char> Buffer;
};

#endif
