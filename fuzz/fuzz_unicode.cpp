// Fuzz target: the Unicode decoders and encoders, in every encoding state.
//
// Input layout: byte 0 chooses the read state (the eight modes, a mode value
// no decoder knows, or a raw 32-bit state from bytes 1..4, pending bytes and
// all); byte 1 the write encoding (the four codes and one unknown); the rest
// is the text.
//
// Oracles, each independent of the code under test:
// - a byte-by-byte reference decoder per encoding (UTF-8 with the
//   maximal-subpart rule, UTF-16 LE and BE, Latin-1, Windows-1252, the
//   automatic choices by byte order mark) gives the code points every
//   decoder must give, and where each is malformed (ReadCharOrFault gives
//   Fault there, ReadChar U+FFFD): the
//   text decoders (Parse from a vtr_CUtilStr and from a C string) and the
//   stream decoder, over a memory stream with windows and over a stream that
//   has none and hands out one byte per call;
// - every decoded code point lies in 1..U+10FFFF and is no surrogate;
// - every code point written in every encoding reads back as itself (values
//   without an encoding as U+FFFD, 0 as nothing), and Expand agrees with
//   EncodeUtf8;
// - for a raw state (which a caller could hand in corrupted) the decoders
//   only have to end: IsEnd turns true, or ReadChar answers 0, within a
//   bound, and nothing crashes.
#include "fuzz_input.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <string>
#include <vector>

namespace {

constexpr int32_t Replacement = 0xFFFD;
// Where the reference decoders find input that is not valid in the encoding.
constexpr int32_t RefFault = vtr_CUtilUnicodeStream::Fault;
constexpr int32_t UnknownMode = 9;
constexpr int32_t UnknownWriteCode = 11;
typedef std::vector<int32_t> Points;

// --- reference decoders -----------------------------------------------------------

// The well-formed UTF-8 sequences (Unicode, table 3-7); a sequence that
// breaks off yields one U+FFFD for its longest prefix that could still have
// become valid, and decoding resumes at the byte that broke it.
Points RefUtf8(const uint8_t* p, size_t n) {
  Points out;
  size_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    if (b < 0x80) {
      out.push_back(b == 0 ? RefFault : b);
      ++i;
      continue;
    }
    int need;
    uint8_t lo = 0x80, hi = 0xBF;
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(RefFault);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      uint8_t min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
      if (j >= n || p[j] < min || p[j] > max) {
        ok = false;
        break;
      }
      cp = cp << 6 | (p[j] & 0x3F);
    }
    out.push_back(ok ? int32_t(cp) : RefFault);
    i = j;
  }
  return out;
}

Points RefUtf16(const uint8_t* p, size_t n, bool bigEndian) {
  std::vector<int32_t> units;
  for (size_t i = 0; i + 1 < n; i += 2)
    units.push_back(bigEndian ? p[i] << 8 | p[i + 1] : p[i + 1] << 8 | p[i]);
  const bool oddByte = n % 2 == 1;
  Points out;
  for (size_t i = 0; i < units.size(); ++i) {
    int32_t u = units[i];
    if (u == 0 || (u >= 0xDC00 && u <= 0xDFFF)) {
      out.push_back(RefFault);
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      } else {
        out.push_back(RefFault);  // the unit after it is decoded afresh
      }
    } else {
      out.push_back(u);
    }
  }
  if (oddByte) out.push_back(RefFault);
  return out;
}

Points RefLatin1(const uint8_t* p, size_t n) {
  Points out;
  for (size_t i = 0; i < n; ++i) out.push_back(p[i] == 0 ? RefFault : p[i]);
  return out;
}

// Windows-1252: Latin-1 but for 0x80..0x9F, where the five bytes the code
// page leaves undefined stay the C1 controls.
Points RefWindows1252(const uint8_t* p, size_t n) {
  static const int32_t high[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                   0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
  Points out = RefLatin1(p, n);
  for (int32_t& c : out)
    if (c >= 0x80 && c < 0xA0) c = high[c - 0x80];
  return out;
}

// ReadAuto: FF FE and FE FF choose UTF-16 and are delivered as U+FEFF; a lone
// FF or FE is a bad UTF-8 byte; anything else is UTF-8 (its mark included).
Points RefAuto(const uint8_t* p, size_t n) {
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    Points out = {0xFEFF};
    Points rest = RefUtf16(p + 2, n - 2, false);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    Points out = {0xFEFF};
    Points rest = RefUtf16(p + 2, n - 2, true);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }
  return RefUtf8(p, n);
}

// ReadAutoLatin1, ReadAutoWindows1252: the two UTF-16 marks and the UTF-8
// mark EF BB BF (delivered as U+FEFF) choose Unicode; anything else is the
// legacy encoding, from its first byte.
Points RefAutoLegacy(const uint8_t* p, size_t n, bool windows1252) {
  if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) return RefAuto(p, n);
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return RefUtf8(p, n);
  return windows1252 ? RefWindows1252(p, n) : RefLatin1(p, n);
}

Points RefDecode(int32_t mode, const uint8_t* p, size_t n) {
  switch (mode) {
    case vtr_CUtilUnicodeStream::ReadAuto: return RefAuto(p, n);
    case vtr_CUtilUnicodeStream::ReadUtf16Le: return RefUtf16(p, n, false);
    case vtr_CUtilUnicodeStream::ReadUtf16Be: return RefUtf16(p, n, true);
    case vtr_CUtilUnicodeStream::ReadLatin1: return RefLatin1(p, n);
    case vtr_CUtilUnicodeStream::ReadWindows1252: return RefWindows1252(p, n);
    case vtr_CUtilUnicodeStream::ReadAutoLatin1: return RefAutoLegacy(p, n, false);
    case vtr_CUtilUnicodeStream::ReadAutoWindows1252: return RefAutoLegacy(p, n, true);
    default: return RefUtf8(p, n);  // ReadUtf8 and every unknown mode
  }
}

// What ReadChar gives: U+FFFD for every fault.
Points Replaced(Points points) {
  for (int32_t& c : points)
    if (c == RefFault) c = Replacement;
  return points;
}

// --- streams ----------------------------------------------------------------------

// A stream without windows that hands out one byte per call: every byte goes
// through the decoders' slow path, and reads come back short.
class TrickleStream : public vtr_CUtilStreamMem {
 public:
  TrickleStream(const void* bytes, int64_t count) : vtr_CUtilStreamMem(vtr_CUtilStr("trickle"), bytes, count) {
    NoWindow();
  }
  int ReadPartial(int count, unsigned char* dest) override {
    int n = vtr_CUtilStreamMem::ReadPartial(count < 1 ? count : 1, dest);
    NoWindow();
    return n;
  }
  int64_t GetPos() override {
    int64_t pos = vtr_CUtilStreamMem::GetPos();
    NoWindow();
    return pos;
  }
  bool IsEnd() override {
    bool end = vtr_CUtilStreamMem::IsEnd();
    NoWindow();
    return end;
  }

 private:
  // The memory stream reopens its window after every call; closing it again
  // (nothing of it was used, so the position is exact) sends the next byte
  // through a virtual call again.
  void NoWindow() { GetCur = GetEnd = nullptr; }
};

bool IsScalarValue(int32_t c) { return c >= 1 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Every code point of stream, through ReadChar, or through ReadCharOrFault
// when orFault.
Points ReadAll(vtr_CUtilStream* stream, int32_t state, size_t byteCount, bool orFault) {
  Points out;
  // Every call takes at least one byte or ends: more calls than bytes (and
  // the pending ones) would mean a decoder that stalls.
  for (size_t calls = 0; !vtr_CUtilUnicodeStream::IsEnd(stream, state); ++calls) {
    VTR_FUZZ_CHECK(calls <= byteCount + 2);
    int32_t c = orFault ? vtr_CUtilUnicodeStream::ReadCharOrFault(stream, state)
                        : vtr_CUtilUnicodeStream::ReadChar(stream, state);
    if (c == 0) break;
    VTR_FUZZ_CHECK(IsScalarValue(c) || (orFault && c == vtr_CUtilUnicodeStream::Fault));
    out.push_back(c);
  }
  VTR_FUZZ_CHECK(vtr_CUtilUnicodeStream::ReadChar(stream, state) == 0);  // the end stays the end
  return out;
}

// --- the parts of one input ---------------------------------------------------------

void CheckDecoders(int32_t mode, const uint8_t* text, size_t n) {
  const Points wantFaults = RefDecode(mode, text, n);
  const Points want = Replaced(wantFaults);
  for (bool orFault : {false, true}) {
    vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem(vtr_CUtilStr("mem"), text, int64_t(n)));
    VTR_FUZZ_CHECK(ReadAll(mem.Get(), mode, n, orFault) == (orFault ? wantFaults : want));
    vtr_CUtilRef<TrickleStream> trickle(new TrickleStream(text, int64_t(n)));
    VTR_FUZZ_CHECK(ReadAll(trickle.Get(), mode, n, orFault) == (orFault ? wantFaults : want));
  }

  if (mode != vtr_CUtilUnicodeStream::ReadUtf8) return;
  // The text decoders follow the same rules as the stream decoder.
  vtr_CUtilStr str(reinterpret_cast<const char*>(text), int(n));
  Points fromStr;
  int32_t idx = 0;
  for (int32_t c; (c = vtr_CUtilUnicodeStr::Parse(str, idx)) != 0;) fromStr.push_back(c);
  VTR_FUZZ_CHECK(idx == int32_t(n));
  VTR_FUZZ_CHECK(fromStr == want);
  // A C string ends at its first zero byte.
  std::string prefix(reinterpret_cast<const char*>(text), n);
  prefix.resize(std::strlen(prefix.c_str()));
  const char* p = prefix.c_str();
  Points fromChars;
  for (int32_t c; (c = vtr_CUtilUnicodeStr::Parse(p)) != 0;) fromChars.push_back(c);
  VTR_FUZZ_CHECK(p == prefix.c_str() + prefix.size());
  VTR_FUZZ_CHECK(fromChars == Replaced(RefUtf8(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size())));
}

// A raw state: anything may come of it but a crash, a stall or a value
// outside the code points.
void CheckRawState(int32_t state, const uint8_t* text, size_t n) {
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem(vtr_CUtilStr("mem"), text, int64_t(n)));
  for (size_t calls = 0; !vtr_CUtilUnicodeStream::IsEnd(mem.Get(), state); ++calls) {
    VTR_FUZZ_CHECK(calls <= n + 4);
    int32_t c = vtr_CUtilUnicodeStream::ReadChar(mem.Get(), state);
    if (c == 0) break;
    VTR_FUZZ_CHECK(IsScalarValue(c));
  }
}

// Writes code points taken from the text (4 bytes each, any value) in
// encoding and reads them back.
void CheckEncoders(int32_t writeCode, const uint8_t* text, size_t n) {
  Points values, want;
  for (size_t i = 0; i + 4 <= n; i += 4) {
    int32_t c = int32_t(uint32_t(text[i]) | uint32_t(text[i + 1]) << 8 | uint32_t(text[i + 2]) << 16 |
                        uint32_t(text[i + 3]) << 24);
    // Mostly small values, so that every plane is reached often.
    if (text[i + 3] & 1) c &= 0x1FFFFF;
    values.push_back(c);
    if (c != 0) want.push_back(IsScalarValue(c) ? c : Replacement);
  }
  vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
  vtr_CUtilUnicodeStream::WriteHead(out.Get(), writeCode);
  vtr_CUtilStrBuf buf;
  for (int32_t c : values) {
    vtr_CUtilUnicodeStream::WriteChar(out.Get(), writeCode, c);
    vtr_CUtilUnicodeStr::Expand(buf, c);
    unsigned char bytes[4];
    int count = vtr_CUtilUnicodeStr::EncodeUtf8(c, bytes);
    VTR_FUZZ_CHECK((count == 0) == (c == 0));
    if (c != 0) VTR_FUZZ_CHECK(Replaced(RefUtf8(bytes, size_t(count))) == Points{IsScalarValue(c) ? c : Replacement});
  }
  const uint8_t* written = out->GetData();
  const size_t size = size_t(out->GetSize());
  int32_t readMode = vtr_CUtilUnicodeStream::ReadUtf8;
  size_t head = 0;
  if (writeCode == vtr_CUtilUnicodeStream::WriteUtf16Le) readMode = vtr_CUtilUnicodeStream::ReadUtf16Le, head = 2;
  if (writeCode == vtr_CUtilUnicodeStream::WriteUtf16Be) readMode = vtr_CUtilUnicodeStream::ReadUtf16Be, head = 2;
  if (writeCode == vtr_CUtilUnicodeStream::WriteUtf8Bom) head = 3;
  VTR_FUZZ_CHECK(size >= head);
  // The head is the byte order mark, and the rest reads back as written.
  Points mark = RefDecode(readMode, written, head);
  VTR_FUZZ_CHECK(head == 0 ? mark.empty() : mark == Points{0xFEFF});
  VTR_FUZZ_CHECK(Replaced(RefDecode(readMode, written + head, size - head)) == want);
  // Automatic detection reads every written form back, mark included.
  Points autoWant = want;
  if (head != 0) autoWant.insert(autoWant.begin(), 0xFEFF);
  VTR_FUZZ_CHECK(Replaced(RefAuto(written, size)) == autoWant);
  VTR_FUZZ_CHECK(Replaced(RefUtf8(reinterpret_cast<const uint8_t*>(buf.GetChars()), size_t(buf.GetLength()))) == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vtr_FuzzInput in(data, size);
  const uint8_t stateChoice = in.Byte();
  const uint8_t writeChoice = in.Byte();
  const bool raw = stateChoice >= 0xF0;
  const int32_t rawState = raw ? int32_t(in.U32()) : 0;
  size_t n = 0;
  const uint8_t* text = in.Rest(n);

  if (raw) {
    CheckRawState(rawState, text, n);
  } else {
    const int32_t modes[] = {vtr_CUtilUnicodeStream::ReadAuto, vtr_CUtilUnicodeStream::ReadUtf8,
                             vtr_CUtilUnicodeStream::ReadUtf16Le, vtr_CUtilUnicodeStream::ReadUtf16Be,
                             vtr_CUtilUnicodeStream::ReadLatin1, vtr_CUtilUnicodeStream::ReadWindows1252,
                             vtr_CUtilUnicodeStream::ReadAutoLatin1, vtr_CUtilUnicodeStream::ReadAutoWindows1252,
                             UnknownMode};
    CheckDecoders(modes[stateChoice % 9], text, n);
  }
  const int32_t writeCodes[] = {vtr_CUtilUnicodeStream::WriteUtf8, vtr_CUtilUnicodeStream::WriteUtf8Bom,
                                vtr_CUtilUnicodeStream::WriteUtf16Le, vtr_CUtilUnicodeStream::WriteUtf16Be,
                                UnknownWriteCode};
  CheckEncoders(writeCodes[writeChoice % 5], text, n);
  return 0;
}
