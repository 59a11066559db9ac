// Unicode helpers: code points in texts and in streams.
//
// Code points are 32-bit signed integers; 0 means no character (the end).
// Texts (vtr_CUtilStr, vtr_CUtilStrBuf) hold code points in UTF-8.
//
// Decoding never stalls and never fails: a malformed or truncated sequence,
// an overlong form, a surrogate or a value above U+10FFFF gives U+FFFD and
// decoding goes on after it. A zero byte inside the input gives U+FFFD as
// well, since 0 is reserved for the end: input that holds NUL bytes is never
// cut short.
#ifndef VTR_UTIL_UNICODE_H
#define VTR_UTIL_UNICODE_H

#include "util/util_str.h"
#include "util/util_strbuf.h"
#include "util/util_stream.h"

#include <cstdint>

class VTR_UTIL_API vtr_CUtilUnicodeStr {
 public:
  static constexpr int32_t Replacement = 0xFFFD;

  // Decodes the code point that begins at byte index idx of text and moves
  // idx past it. At the end of the text (idx at or beyond the length, or
  // negative) gives 0 and leaves idx alone, on every later call too.
  static int32_t Parse(const vtr_CUtilStr& text, int32_t& idx) {
    // ASCII and the end take no call: macro bodies and values are mostly
    // plain text, and short.
    if (idx < 0 || idx >= text.GetLength()) return 0;
    const unsigned char b = static_cast<unsigned char>(text.GetChars()[idx]);
    if (b - 1u < 0x7Fu) {
      ++idx;
      return b;
    }
    return ParseGeneral(text, idx);
  }
  // Decodes the code point at p and moves p past it; at the terminating zero
  // byte gives 0 and leaves p there. A null p gives 0.
  static int32_t Parse(const char*& p) {
    if (p != nullptr && static_cast<unsigned char>(*p) - 1u < 0x7Fu) return static_cast<unsigned char>(*p++);
    return ParseGeneral(p);
  }
  // Appends c in UTF-8. A negative value, a surrogate or a value above
  // U+10FFFF appends U+FFFD; 0 appends nothing.
  static void Expand(vtr_CUtilStrBuf& buf, int32_t c);
  // Writes c in UTF-8 to out (room for 4 bytes), with Expand's rules;
  // returns the byte count (0 for c = 0).
  static int EncodeUtf8(int32_t c, unsigned char* out) noexcept;

 private:
  // The complete decoders behind the inline ASCII shortcuts.
  static int32_t ParseGeneral(const vtr_CUtilStr& text, int32_t& idx);
  static int32_t ParseGeneral(const char*& p);
};

// Encoding codes and states of the stream functions.
//
// Reading: the state starts at ReadAuto. On the first read, a byte order
// mark chooses the encoding (EF BB BF: UTF-8, FF FE: UTF-16 LE, FE FF:
// UTF-16 BE) and is delivered as U+FEFF; without one the text is UTF-8.
// ReadAutoLatin1 and ReadAutoWindows1252 look for a mark the same way and
// read a text without one as ISO-8859-1 or as Windows-1252: a text that
// begins with a mark says how it is written, and no legacy text begins
// with those bytes ("\xEF\xBB\xBF" is "ï»¿" in both). A state set to
// ReadUtf8, ReadUtf16Le, ReadUtf16Be, ReadLatin1 or ReadWindows1252 before
// the first read fixes the encoding, and the bytes of a mark are then read
// as any others. The state may also carry bytes that were read ahead
// (while recovering from a malformed sequence, or looking for a mark that
// was not there); IsEnd counts them.
//
// ISO-8859-1 (Latin-1) gives every byte as the code point of its value.
// Windows-1252 does the same except for 0x80..0x9F, which it gives as its
// table has them (0x80 U+20AC, 0x92 U+2019, 0x9F U+0178...); the five bytes
// the table leaves out (0x81, 0x8D, 0x8F, 0x90, 0x9D) give the C1 control
// of the same value, as ISO-8859-1 does, so that no byte is lost and none
// is counted malformed.
//
// Writing: WriteUtf8 (no byte order mark), WriteUtf8Bom, WriteUtf16Le and
// WriteUtf16Be (both with a byte order mark); WriteHead writes the mark.
class VTR_UTIL_API vtr_CUtilUnicodeStream {
 public:
  enum : int32_t {
    ReadAuto = 0,
    ReadUtf8 = 1,
    ReadUtf16Le = 2,
    ReadUtf16Be = 3,
    ReadLatin1 = 4,
    ReadWindows1252 = 5,
    ReadAutoLatin1 = 6,
    ReadAutoWindows1252 = 7
  };
  enum : int32_t { WriteUtf8 = 0, WriteUtf8Bom = 1, WriteUtf16Le = 2, WriteUtf16Be = 3 };

  // Reads one code point from stream, updating encoding. At the end of the
  // stream (and with nothing pending) gives 0.
  static int32_t ReadChar(vtr_CUtilStream* stream, int32_t& encoding) {
    // One character per call is the preprocessor's hot path: plain ASCII in
    // a settled UTF-8 state with nothing pending costs no call at all.
    if (encoding == ReadUtf8 && stream != nullptr) {
      int b = stream->ReadAsciiByte();
      if (b >= 0) return b;
    }
    return ReadCharGeneral(stream, encoding);
  }
  // What ReadCharOrFault gives instead of U+FFFD.
  static constexpr int32_t Fault = -1;
  // ReadChar, but Fault wherever ReadChar gives U+FFFD for input that is
  // not valid in the encoding: a malformed, truncated or overlong sequence,
  // a surrogate or a value above U+10FFFF, and a zero byte (a zero code
  // unit in UTF-16), which the reader cannot deliver since 0 is the end. A
  // U+FFFD that stands in the input is given as itself.
  static int32_t ReadCharOrFault(vtr_CUtilStream* stream, int32_t& encoding) {
    if (encoding == ReadUtf8 && stream != nullptr) {
      int b = stream->ReadAsciiByte();
      if (b >= 0) return b;
    }
    return ReadDecoded(stream, encoding);
  }
  // The name of the encoding a read state reads in ("UTF-8", "UTF-16LE",
  // "UTF-16BE", "ISO-8859-1", "Windows-1252"); an undecided state names
  // what it reads a text without a mark as.
  static const char* NameOf(int32_t encoding) noexcept;
  // Whether nothing is left: the stream is at its end and the state holds no
  // code unit read ahead.
  static bool IsEnd(vtr_CUtilStream* stream, int32_t encoding) {
    // A state equal to its bare mode (below 16) has nothing pending.
    if (encoding >= 0 && encoding < 16 && stream != nullptr) return stream->IsEndFast();
    return IsEndGeneral(stream, encoding);
  }
  // Writes the head of encoding (its byte order mark, or nothing).
  static void WriteHead(vtr_CUtilStream* stream, int32_t encoding);
  // Writes c in encoding (U+FFFD for a value that has no encoding; 0 writes
  // nothing). Stream faults propagate unchanged.
  static void WriteChar(vtr_CUtilStream* stream, int32_t encoding, int32_t c) {
    if (c > 0 && c < 0x80 && (encoding == WriteUtf8 || encoding == WriteUtf8Bom) && stream != nullptr) {
      stream->WriteByte(static_cast<unsigned char>(c));
      return;
    }
    WriteCharGeneral(stream, encoding, c);
  }

 private:
  // The complete paths, for every encoding and state; the inline forms
  // above only take the ASCII shortcut before calling them.
  static int32_t ReadCharGeneral(vtr_CUtilStream* stream, int32_t& encoding);
  static int32_t ReadDecoded(vtr_CUtilStream* stream, int32_t& encoding);
  static bool IsEndGeneral(vtr_CUtilStream* stream, int32_t encoding);
  static void WriteCharGeneral(vtr_CUtilStream* stream, int32_t encoding, int32_t c);
};

#endif
