#include "util/util_unicode.h"

// The encoding state, an int32 that the caller keeps between calls:
//
//   bits 0..3    the mode: ReadAuto, ReadUtf8, ReadUtf16Le, ReadUtf16Be,
//                ReadLatin1, ReadWindows1252, ReadAutoLatin1 or
//                ReadAutoWindows1252. The three Auto modes turn into a
//                concrete mode on the first read that finds a byte; over an
//                empty stream they stay as they are.
//   bits 4..5    how many bytes are pending (0, 1 or 2): bytes already taken
//                from the stream that belong to the next code point.
//   bits 8..23   the pending bytes. One byte (UTF-8, the single-byte modes,
//                and a UTF-16 stream whose last byte is odd) sits in bits
//                8..15; a UTF-16 code unit sits in bits 8..23 as a value, so
//                its byte order no longer matters; two bytes of a
//                single-byte mode (a mark looked for and not found) sit the
//                first in bits 8..15, the second in bits 16..23.
//   bits 24..31  always 0, so the state stays a small non-negative number.
//
// So a state that equals its bare mode has nothing pending, which is what
// the fast paths test with a single comparison.
//
// Only one unit of lookahead is ever needed, because a malformed sequence is
// replaced over its longest prefix that could still start a valid sequence
// (the maximal subpart practice): the byte or unit that breaks a sequence is
// never part of it, and is decoded afresh on the next call. Texts decoded by
// vtr_CUtilUnicodeStr::Parse follow the same rule, so a text gives the same
// code points whether it is parsed from memory or read from a stream.
//
// The decoders give Fault for input that is not valid in the encoding;
// ReadChar turns it into U+FFFD, ReadCharOrFault hands it on.
//
// A mode value outside the eight is read as UTF-8, and a write code outside
// the four is written as UTF-8 without a mark: a caller's bad constant gives
// readable text rather than nothing.

namespace {

constexpr int32_t ModeMask = 0x0F;
constexpr int PendingCountShift = 4;
constexpr int32_t PendingCountMask = 0x3 << PendingCountShift;
constexpr int PendingDataShift = 8;
constexpr int32_t PendingDataMask = 0xFFFF;

constexpr int32_t Replacement = vtr_CUtilUnicodeStr::Replacement;
constexpr int32_t Fault = vtr_CUtilUnicodeStream::Fault;
constexpr int32_t ByteOrderMark = 0xFEFF;
constexpr int32_t CodePointMax = 0x10FFFF;

inline int32_t ModeOf(int32_t state) { return state & ModeMask; }
inline int PendingCountOf(int32_t state) { return (state & PendingCountMask) >> PendingCountShift; }
inline int32_t PendingDataOf(int32_t state) { return (state >> PendingDataShift) & PendingDataMask; }

inline int32_t WithPending(int32_t mode, int count, int32_t data) {
  return mode | (count << PendingCountShift) | ((data & PendingDataMask) << PendingDataShift);
}

// The next byte: the pending one if there is one, else from the stream; -1
// at the end. Clears what it takes from the state.
inline int TakeByte(vtr_CUtilStream* stream, int32_t& state) {
  const int count = PendingCountOf(state);
  if (count == 1) {
    int b = int(PendingDataOf(state) & 0xFF);
    state = ModeOf(state);
    return b;
  }
  if (count == 2) {  // two bytes of a single-byte mode (UTF-16 takes its unit itself)
    const int32_t data = PendingDataOf(state);
    state = WithPending(ModeOf(state), 1, data >> 8);
    return int(data & 0xFF);
  }
  return stream->ReadByte();
}

// Sequence lengths and the bounds of the second byte, by lead byte. The
// bounds exclude overlong forms (E0 80..9F, F0 80..8F), surrogates
// (ED A0..BF) and values above U+10FFFF (F4 90..BF) as soon as the second
// byte shows them, exactly as the text decoder does.
struct Utf8Lead {
  int Need;        // continuation bytes after the lead
  int32_t Bits;    // payload of the lead
  int SecondMin;   // range of the second byte
  int SecondMax;
};

inline bool LeadOf(int b0, Utf8Lead& lead) {
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    lead = {1, b0 & 0x1F, 0x80, 0xBF};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    lead = {2, b0 & 0x0F, b0 == 0xE0 ? 0xA0 : 0x80, b0 == 0xED ? 0x9F : 0xBF};
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    lead = {3, b0 & 0x07, b0 == 0xF0 ? 0x90 : 0x80, b0 == 0xF4 ? 0x8F : 0xBF};
  } else {
    return false;
  }
  return true;
}

// Decodes the UTF-8 sequence whose first byte b0 (not -1) is already taken.
int32_t ReadUtf8From(vtr_CUtilStream* stream, int32_t& state, int b0) {
  if (b0 < 0x80) return b0 == 0 ? Fault : b0;
  Utf8Lead lead;
  if (!LeadOf(b0, lead)) return Fault;  // stray continuation, C0, C1, F5..FF
  int32_t cp = lead.Bits;
  for (int i = 1; i <= lead.Need; ++i) {
    int b = stream->ReadByte();
    int min = i == 1 ? lead.SecondMin : 0x80;
    int max = i == 1 ? lead.SecondMax : 0xBF;
    if (b < min || b > max) {
      // The byte that breaks the sequence starts the next one.
      if (b >= 0) state = WithPending(ModeOf(state), 1, b);
      return Fault;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return cp;
}

int32_t DecodeUtf8(vtr_CUtilStream* stream, int32_t& state) {
  int b0 = TakeByte(stream, state);
  if (b0 < 0) return 0;
  return ReadUtf8From(stream, state, b0);
}

// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves out are the C1
// controls of their value (see util_unicode.h).
const uint16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The code point of byte b (not -1) in a single-byte mode.
inline int32_t SingleByteOf(int b, int32_t mode) {
  if (b == 0) return Fault;
  if (mode == vtr_CUtilUnicodeStream::ReadWindows1252 && b >= 0x80 && b < 0xA0) return Windows1252High[b - 0x80];
  return b;
}

int32_t DecodeSingleByte(vtr_CUtilStream* stream, int32_t& state) {
  int b = TakeByte(stream, state);
  if (b < 0) return 0;
  return SingleByteOf(b, ModeOf(state));
}

// One UTF-16 code unit; -1 at the end, -2 for a lone byte at the end.
int32_t ReadUnit16(vtr_CUtilStream* stream, int32_t& state, bool bigEndian) {
  int count = PendingCountOf(state);
  if (count == 2) {
    int32_t unit = PendingDataOf(state);
    state = ModeOf(state);
    return unit;
  }
  int b0 = TakeByte(stream, state);
  if (b0 < 0) return -1;
  int b1 = stream->ReadByte();
  if (b1 < 0) return -2;
  return bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0;
}

int32_t DecodeUtf16(vtr_CUtilStream* stream, int32_t& state, bool bigEndian) {
  int32_t unit = ReadUnit16(stream, state, bigEndian);
  if (unit == -1) return 0;
  if (unit == -2 || unit == 0) return Fault;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit >= 0xDC00) return Fault;  // a low surrogate with no high one
  // A high surrogate: the next unit must be a low one.
  int b0 = stream->ReadByte();
  if (b0 < 0) return Fault;
  int b1 = stream->ReadByte();
  if (b1 < 0) {
    // Odd byte after the high surrogate: both are faults, each gets its own
    // U+FFFD; the byte waits for the next call.
    state = WithPending(ModeOf(state), 1, b0);
    return Fault;
  }
  int32_t low = bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0;
  if (low < 0xDC00 || low > 0xDFFF) {
    state = WithPending(ModeOf(state), 2, low);
    return Fault;
  }
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

// The first read of an Auto state: looks for a byte order mark; without
// one the text is in fallback (ReadUtf8, ReadLatin1 or ReadWindows1252).
int32_t ReadAutoFirst(vtr_CUtilStream* stream, int32_t& state, int32_t fallback) {
  int b0 = stream->ReadByte();
  if (b0 < 0) return 0;  // nothing to sniff yet: stay undecided
  if (b0 == 0xFF || b0 == 0xFE) {
    int b1 = stream->ReadByte();
    if (b0 == 0xFF && b1 == 0xFE) {
      state = vtr_CUtilUnicodeStream::ReadUtf16Le;
      return ByteOrderMark;
    }
    if (b0 == 0xFE && b1 == 0xFF) {
      state = vtr_CUtilUnicodeStream::ReadUtf16Be;
      return ByteOrderMark;
    }
    // No mark: in UTF-8, FF and FE are never valid.
    state = b1 >= 0 ? WithPending(fallback, 1, b1) : fallback;
    return fallback == vtr_CUtilUnicodeStream::ReadUtf8 ? Fault : SingleByteOf(b0, fallback);
  }
  if (fallback == vtr_CUtilUnicodeStream::ReadUtf8) {
    // The UTF-8 mark EF BB BF is U+FEFF in UTF-8, so the ordinary decoder
    // delivers it, and a broken mark (EF BB 41) gives U+FFFD and the 'A'.
    state = fallback;
    return ReadUtf8From(stream, state, b0);
  }
  state = fallback;
  if (b0 == 0xEF) {
    // The UTF-8 mark, or up to two bytes of the text read ahead.
    int b1 = stream->ReadByte();
    if (b1 == 0xBB) {
      int b2 = stream->ReadByte();
      if (b2 == 0xBF) {
        state = vtr_CUtilUnicodeStream::ReadUtf8;
        return ByteOrderMark;
      }
      state = b2 >= 0 ? WithPending(fallback, 2, b1 | (b2 << 8)) : WithPending(fallback, 1, b1);
    } else if (b1 >= 0) {
      state = WithPending(fallback, 1, b1);
    }
  }
  return SingleByteOf(b0, fallback);
}

inline void WriteUnit16(vtr_CUtilStream* stream, int32_t unit, bool bigEndian) {
  unsigned char hi = static_cast<unsigned char>(unit >> 8);
  unsigned char lo = static_cast<unsigned char>(unit & 0xFF);
  stream->WriteByte(bigEndian ? hi : lo);
  stream->WriteByte(bigEndian ? lo : hi);
}

}  // namespace

int32_t vtr_CUtilUnicodeStream::ReadCharGeneral(vtr_CUtilStream* stream, int32_t& encoding) {
  const int32_t c = ReadDecoded(stream, encoding);
  return c == Fault ? Replacement : c;
}

int32_t vtr_CUtilUnicodeStream::ReadDecoded(vtr_CUtilStream* stream, int32_t& encoding) {
  // One comparison and one inline byte for the common case: UTF-8 with
  // nothing pending, an ASCII byte in the stream's window.
  if (encoding == ReadUtf8 && stream != nullptr) {
    int b = stream->ReadByte();
    if (b > 0 && b < 0x80) return b;
    if (b < 0) return 0;
    return ReadUtf8From(stream, encoding, b);
  }
  if (stream == nullptr) return 0;
  switch (ModeOf(encoding)) {
    case ReadAuto:
      return ReadAutoFirst(stream, encoding, ReadUtf8);
    case ReadAutoLatin1:
      return ReadAutoFirst(stream, encoding, ReadLatin1);
    case ReadAutoWindows1252:
      return ReadAutoFirst(stream, encoding, ReadWindows1252);
    case ReadUtf16Le:
      return DecodeUtf16(stream, encoding, false);
    case ReadUtf16Be:
      return DecodeUtf16(stream, encoding, true);
    case ReadLatin1:
    case ReadWindows1252:
      return DecodeSingleByte(stream, encoding);
    default:
      return DecodeUtf8(stream, encoding);
  }
}

const char* vtr_CUtilUnicodeStream::NameOf(int32_t encoding) noexcept {
  switch (ModeOf(encoding)) {
    case ReadUtf16Le:
      return "UTF-16LE";
    case ReadUtf16Be:
      return "UTF-16BE";
    case ReadLatin1:
    case ReadAutoLatin1:
      return "ISO-8859-1";
    case ReadWindows1252:
    case ReadAutoWindows1252:
      return "Windows-1252";
    default:
      return "UTF-8";
  }
}

bool vtr_CUtilUnicodeStream::IsEndGeneral(vtr_CUtilStream* stream, int32_t encoding) {
  if (PendingCountOf(encoding) != 0) return false;
  return stream == nullptr || stream->IsEndFast();
}

void vtr_CUtilUnicodeStream::WriteHead(vtr_CUtilStream* stream, int32_t encoding) {
  switch (encoding) {
    case WriteUtf8Bom:
      stream->WriteByte(0xEF);
      stream->WriteByte(0xBB);
      stream->WriteByte(0xBF);
      break;
    case WriteUtf16Le:
      WriteUnit16(stream, ByteOrderMark, false);
      break;
    case WriteUtf16Be:
      WriteUnit16(stream, ByteOrderMark, true);
      break;
    default:
      break;
  }
}

void vtr_CUtilUnicodeStream::WriteCharGeneral(vtr_CUtilStream* stream, int32_t encoding, int32_t c) {
  if (c > 0 && c < 0x80 && (encoding == WriteUtf8 || encoding == WriteUtf8Bom)) {
    stream->WriteByte(static_cast<unsigned char>(c));
    return;
  }
  if (c == 0) return;
  if (c < 0 || c > CodePointMax || (c >= 0xD800 && c <= 0xDFFF)) c = Replacement;
  if (encoding == WriteUtf16Le || encoding == WriteUtf16Be) {
    bool bigEndian = encoding == WriteUtf16Be;
    if (c < 0x10000) {
      WriteUnit16(stream, c, bigEndian);
    } else {
      int32_t v = c - 0x10000;
      WriteUnit16(stream, 0xD800 + (v >> 10), bigEndian);
      WriteUnit16(stream, 0xDC00 + (v & 0x3FF), bigEndian);
    }
    return;
  }
  unsigned char bytes[4];
  int n = vtr_CUtilUnicodeStr::EncodeUtf8(c, bytes);
  for (int i = 0; i < n; ++i) stream->WriteByte(bytes[i]);
}
