// The inline operations of the library's own two sources, for the
// preprocessor's own code (the access classes, lib_stream_prepro_access.h,
// and the accelerators), which reads a source of a known exact class without
// a virtual call. Declared in the classes (lib_stream_prepro.h), where each
// says what it does; defined here, out of the public header.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_SOURCE_H
#define VTR_LIB_STREAM_PREPRO_SOURCE_H

#include "lib/stream/lib_stream_prepro.h"

#include <cassert>
#include <cstdint>

// ============================================================================
// The text source
// ============================================================================

inline void vtr_CLibStreamPreproSrcStr::NextInline() {
  CurChar = NextChar;
  NextChar = vtr_CUtilUnicodeStr::Parse(Text, Idx);
}

inline int32_t vtr_CLibStreamPreproSrcStr::GetCurCharInline() const noexcept { return CurChar; }

inline int32_t vtr_CLibStreamPreproSrcStr::GetNextCharInline() const noexcept { return NextChar; }

inline const vtr_CUtilTextStreamPos& vtr_CLibStreamPreproSrcStr::GetCurPosRef() const noexcept { return CurPos; }

template <class Pred>
inline int vtr_CLibStreamPreproSrcStr::PeekAsciiRunInline(Pred inClass, const unsigned char*& run) const {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(Text.GetCharsOrEmpty());
  run = bytes;
  if (Idx < 0) return 0;  // Parse takes a negative index for the end
  const int32_t length = Text.GetLength();
  int32_t end = Idx;
  while (end < length && bytes[end] < 0x80 && inClass(bytes[end])) ++end;
  run = bytes + Idx;
  return int(end - Idx);
}

inline int vtr_CLibStreamPreproSrcStr::PeekBytesInline(const unsigned char*& run) const noexcept {
  run = reinterpret_cast<const unsigned char*>(Text.GetCharsOrEmpty());
  const int32_t at = Idx < 0 ? Text.GetLength() : Idx;
  run += at;
  return int(Text.GetLength() - at);
}

inline void vtr_CLibStreamPreproSrcStr::SkipAsciiRunInline(int count) { SkipTextRunInline(count, count); }

inline void vtr_CLibStreamPreproSrcStr::SkipTextRunInline(int bytes, int /*chars*/) {
  Idx += bytes;
  CurChar = vtr_CUtilUnicodeStr::Parse(Text, Idx);
  NextChar = vtr_CUtilUnicodeStr::Parse(Text, Idx);
}

inline const char* vtr_CLibStreamPreproSrcStr::GetCurNextRunInline(const unsigned char* run) const noexcept {
  assert(reinterpret_cast<const char*>(run) - Text.GetCharsOrEmpty() >= 2 && "two characters before the run");
  return reinterpret_cast<const char*>(run) - 2;
}

// ============================================================================
// The stream source
// ============================================================================

// Whether, in decoder state encoding, an ASCII byte of the stream's window
// is exactly the character the decoder would give for it: a settled state
// (nothing pending: the state is its bare mode) of UTF-8 or of a
// single-byte encoding. UTF-8 is asked first, so that its common path costs
// the one comparison it always did.
inline bool vtr_LibStreamPreproReadsAsciiAsIs(int32_t encoding) noexcept {
  // Marked likely: without it the compiler tests the two single-byte codes
  // first, two more instructions on every character read.
  if (__builtin_expect(encoding == vtr_CUtilUnicodeStream::ReadUtf8, 1)) return true;
  return encoding == vtr_CUtilUnicodeStream::ReadLatin1 || encoding == vtr_CUtilUnicodeStream::ReadWindows1252;
}

inline void vtr_CLibStreamPreproSrcStream::NextInline() {
  CurChar = NextChar;
  CurPos = NextPos;
  NextPos = ReadPos;
  ReadNextInline();
}

inline int32_t vtr_CLibStreamPreproSrcStream::GetCurCharInline() const noexcept { return CurChar; }

inline int32_t vtr_CLibStreamPreproSrcStream::GetNextCharInline() const noexcept { return NextChar; }

inline const vtr_CUtilTextStreamPos& vtr_CLibStreamPreproSrcStream::GetCurPosRef() const noexcept { return CurPos; }

template <class Pred>
inline int vtr_CLibStreamPreproSrcStream::PeekAsciiRunInline(Pred inClass, const unsigned char*& run) const {
  run = nullptr;
  // ASCII only, so a single-byte encoding serves as well as UTF-8.
  if (!vtr_LibStreamPreproReadsAsciiAsIs(Encoding) || Stream == nullptr) return 0;
  const unsigned char* cur = Stream->GetWindowCur();
  const unsigned char* end = Stream->GetWindowEnd();
  const unsigned char* p = cur;
  while (p != end && *p < 0x80 && inClass(*p)) ++p;
  run = cur;
  return int(p - cur);
}

inline int vtr_CLibStreamPreproSrcStream::PeekBytesInline(const unsigned char*& run) const noexcept {
  run = nullptr;
  if (Encoding != vtr_CUtilUnicodeStream::ReadUtf8 || Stream == nullptr) return PeekAsciiBytes(run);
  run = Stream->GetWindowCur();
  return int(Stream->GetWindowEnd() - run);
}

inline void vtr_CLibStreamPreproSrcStream::SkipAsciiRunInline(int count) { SkipTextRunInline(count, count); }

inline void vtr_CLibStreamPreproSrcStream::SkipTextRunInline(int bytes, int chars) {
  if (bytes > 0) Stream->SkipWindow(bytes);  // a run was peeked: there is a stream
  ReadPos.AdvanceCols(chars);
  NextPos = ReadPos;
  ReadNextInline();
  NextInline();
}

inline const vtr_CUtilTextStreamPos& vtr_CLibStreamPreproSrcStream::GetNextPosRef() const noexcept { return NextPos; }

inline const vtr_CUtilTextStreamPos& vtr_CLibStreamPreproSrcStream::GetReadPosRef() const noexcept { return ReadPos; }

inline void vtr_CLibStreamPreproSrcStream::ReadNextInline() {
  // The common character: ASCII from the stream's window in a settled
  // UTF-8 (or single-byte) state. The decoder would give exactly this byte
  // (nothing is pending in that state, and a window byte means the stream
  // is not at its end), and an ASCII byte is never a byte order mark.
  if (vtr_LibStreamPreproReadsAsciiAsIs(Encoding) && Stream != nullptr) {
    int b = Stream->ReadAsciiByte();
    if (b >= 0) {
      NextChar = b;
      ReadPos.HandleUnicodeChar(b);
      return;
    }
  }
  ReadNext();
}

#endif
