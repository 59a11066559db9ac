// The source map of a preprocessor run: the output watched as it is
// written, the sources read again for their wide characters, the segments
// coded in Base64 VLQ.
#include "tool_sourcemap.h"

#include "util/util_charutil.h"
#include "util/util_ptrbase.h"
#include "util/util_streamfile.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <algorithm>
#include <set>
#include <utility>

// ============================================================================
// The output, watched
// ============================================================================

ToolSourceMapTee::ToolSourceMapTee(vtr_CUtilStream* inner, int32_t encoding)
    : Inner(inner),
      Utf16(encoding == vtr_CUtilUnicodeStream::WriteUtf16Le || encoding == vtr_CUtilUnicodeStream::WriteUtf16Be),
      BigEndian(encoding == vtr_CUtilUnicodeStream::WriteUtf16Be) {
  vtr_CUtilPtrBase::RefAddOf(Inner);
  At.Init(vtr_CUtilStr("out"));
}

ToolSourceMapTee::~ToolSourceMapTee() { vtr_CUtilPtrBase::RefReleaseOf(Inner); }

void ToolSourceMapTee::Write(int count, const unsigned char* src) {
  Inner->Write(count, src);
  Take(src, count);
}

int ToolSourceMapTee::WritePartial(int count, const unsigned char* src) {
  const int written = Inner->WritePartial(count, src);
  Take(src, written);
  return written;
}

void ToolSourceMapTee::Take(const unsigned char* bytes, int count) {
  if (!Watching) return;
  for (int i = 0; i < count; ++i) {
    const unsigned char b = bytes[i];
    if (Utf16) {
      Unit[UnitFill++] = b;
      if (UnitFill < 2) continue;
      UnitFill = 0;
      const int32_t u = BigEndian ? (Unit[0] << 8 | Unit[1]) : (Unit[1] << 8 | Unit[0]);
      if (Needed > 0 && u >= 0xDC00 && u <= 0xDFFF) {
        Needed = 0;
        TakeChar(0x10000 + ((Pending - 0xD800) << 10) + (u - 0xDC00));
      } else if (u >= 0xD800 && u <= 0xDBFF) {
        Pending = u;
        Needed = 1;
      } else {
        TakeChar(u);  // the destination writes no lone surrogates
      }
      continue;
    }
    if (Needed > 0 && (b & 0xC0) == 0x80) {
      Pending = Pending << 6 | (b & 0x3F);
      if (--Needed == 0) TakeChar(Pending);
    } else if (b < 0x80) {
      Needed = 0;
      TakeChar(b);
    } else {
      // The destination writes well-formed UTF-8: a lead byte.
      Needed = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      Pending = b & (0x3F >> Needed);
    }
  }
}

namespace {

bool IsBlankOrLineEnd(int32_t c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\n' || c == '\r'; }

bool IsAsciiPunct(int32_t c) { return c > ' ' && c < 0x7F && !vtr_CUtilCharUtil::IsAlphaNumUndersc(c); }

}  // namespace

void ToolSourceMapTee::TakeChar(int32_t c) {
  const bool newLine = c == '\n' || c == '\r';
  if (IsBlankOrLineEnd(c)) {
    InToken = false;
  } else if (IsAsciiPunct(c)) {
    TokenStarts.push_back(Place{At.GetLine(), At.GetCol(), Col16});
    InToken = false;
  } else if (!InToken) {
    TokenStarts.push_back(Place{At.GetLine(), At.GetCol(), Col16});
    InToken = true;
  }
  if (c > 0xFFFF) Wide[At.GetLine()].push_back(At.GetCol());
  const int32_t line = At.GetLine();
  At.HandleUnicodeChar(c);
  if (newLine || At.GetLine() != line)
    Col16 = 0;
  else
    Col16 += c > 0xFFFF ? 2 : 1;
}

namespace {

// The UTF-16 column (from 0) of column col (in code points from 1) of a
// line whose characters beyond U+FFFF stand at the columns wide (in order).
int32_t Col16In(const std::vector<int32_t>* wide, int32_t col) {
  int32_t col16 = col - 1;
  if (wide != nullptr) col16 += int32_t(std::lower_bound(wide->begin(), wide->end(), col) - wide->begin());
  return col16;
}

}  // namespace

int32_t ToolSourceMapTee::Col16Of(int32_t line, int32_t col) const {
  const auto found = Wide.find(line);
  return Col16In(found != Wide.end() ? &found->second : nullptr, col);
}

// ============================================================================
// The map
// ============================================================================

namespace {

// A Base64 VLQ: the sign in the lowest bit, then five bits a digit, lowest
// first, with the sixth bit set on every digit but the last.
void PutVlq(std::string& out, int64_t value) {
  static const char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint64_t v = value < 0 ? (uint64_t(-value) << 1) | 1 : uint64_t(value) << 1;
  do {
    unsigned digit = unsigned(v & 31);
    v >>= 5;
    if (v != 0) digit |= 32;
    out += Digits[digit];
  } while (v != 0);
}

// The length of the well-formed UTF-8 character at p (before end), or 0.
int Utf8LengthAt(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = p[0];
  int n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (n == 0 || end - p < n) return 0;
  for (int i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  // No overlong form, no surrogate, nothing beyond U+10FFFF.
  if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] >= 0xA0) || (b == 0xF0 && p[1] < 0x90) ||
      (b == 0xF4 && p[1] >= 0x90))
    return 0;
  return n;
}

// text as a JSON string. Bytes that do not form UTF-8 become U+FFFD: a
// JSON text is Unicode.
std::string JsonString(const std::string& text) {
  static const char Hex[] = "0123456789abcdef";
  std::string out = "\"";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b == '"' || b == '\\') {
      out += '\\';
      out += char(b);
      ++p;
    } else if (b < 0x20) {
      out += "\\u00";
      out += Hex[b >> 4];
      out += Hex[b & 15];
      ++p;
    } else if (b < 0x80) {
      out += char(b);
      ++p;
    } else if (const int n = Utf8LengthAt(p, end)) {
      out.append(reinterpret_cast<const char*>(p), size_t(n));
      p += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++p;
    }
  }
  return out + "\"";
}

// Where the characters beyond U+FFFF of one source stand, by line, as the
// preprocessor's stream source reads it again; empty when it cannot be
// read.
std::map<int32_t, std::vector<int32_t>> WideCharsOf(const vtr_CUtilStr& name, const std::string* text) {
  std::map<int32_t, std::vector<int32_t>> wide;
  try {
    vtr_CUtilRef<vtr_CUtilStream> stream;
    if (text != nullptr)
      stream.Reset(new vtr_CUtilStreamMem(name, text->data(), int64_t(text->size())));
    else
      stream.Reset(vtr_CUtilStreamFile::OpenRead(name));
    vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(stream.Get()));
    for (int32_t c = src->GetCurChar(); c != 0; src->Next(), c = src->GetCurChar()) {
      if (c > 0xFFFF) {
        const vtr_CUtilTextStreamPos pos = src->GetCurPos();
        wide[pos.GetLine()].push_back(pos.GetCol());
      }
    }
  } catch (const vtr_CUtilMsg&) {
    wide.clear();  // not to be had again: columns as code points
  }
  return wide;
}

}  // namespace

bool ToolWriteSourceMap(const vtr_CLibStreamPreproDest& dest, const ToolSourceMapTee& tee, const std::string& fileName,
                        const ToolPrefixMap& prefixMap, const std::map<std::string, std::string>& texts,
                        ToolOutput& out) {
  if (!dest.IsPosMapExact() || !dest.IsColMapExact()) return false;
  // The places of the segments: every token's first character and every
  // piece's, in output order, each once.
  std::vector<ToolSourceMapTee::Place> places = tee.GetTokenStarts();
  for (int i = 0; i < dest.GetPosMapPieceCount(); ++i) {
    const vtr_CLibStreamPreproDestPiece piece = dest.GetPosMapPiece(i);
    places.push_back({piece.DestLine, piece.DestCol, tee.Col16Of(piece.DestLine, piece.DestCol)});
  }
  std::sort(places.begin(), places.end(), [](const ToolSourceMapTee::Place& a, const ToolSourceMapTee::Place& b) {
    return a.Line != b.Line ? a.Line < b.Line : a.Col < b.Col;
  });
  places.erase(std::unique(places.begin(), places.end(),
                           [](const ToolSourceMapTee::Place& a, const ToolSourceMapTee::Place& b) {
                             return a.Line == b.Line && a.Col == b.Col;
                           }),
               places.end());

  std::vector<std::string> sources;           // as written, prefix map applied
  std::map<std::string, int> sourceIndex;     // by the name the positions carry
  std::map<std::string, std::map<int32_t, std::vector<int32_t>>> wideOf;
  std::string mappings;
  int32_t line = 1;
  int32_t prevCol16 = 0;
  int64_t prevSource = 0, prevLine = 0, prevCol = 0;
  bool first = true;
  for (const ToolSourceMapTee::Place& place : places) {
    const vtr_CUtilTextStreamPos src = dest.FindSrcCharPos(place.Line, place.Col);
    // Before the first character with a position: nothing to point at.
    if (src.GetName().IsEmpty() || place.Line < 1) continue;
    for (; line < place.Line; ++line) {
      mappings += ';';
      prevCol16 = 0;
      first = true;
    }
    const std::string name = src.GetName().GetCharsOrEmpty();
    auto known = sourceIndex.find(name);
    if (known == sourceIndex.end()) {
      known = sourceIndex.emplace(name, int(sources.size())).first;
      sources.push_back(prefixMap.Apply(name));
      const auto held = texts.find(name);
      wideOf.emplace(name, WideCharsOf(src.GetName(), held != texts.end() ? &held->second : nullptr));
    }
    const auto& wide = wideOf[name];
    const auto wideLine = wide.find(src.GetLine());
    const int32_t col16 = Col16In(wideLine != wide.end() ? &wideLine->second : nullptr, src.GetCol());
    if (!first) mappings += ',';
    first = false;
    PutVlq(mappings, int64_t(place.Col16) - prevCol16);
    PutVlq(mappings, int64_t(known->second) - prevSource);
    PutVlq(mappings, int64_t(src.GetLine() - 1) - prevLine);
    PutVlq(mappings, int64_t(col16) - prevCol);
    prevCol16 = place.Col16;
    prevSource = known->second;
    prevLine = src.GetLine() - 1;
    prevCol = col16;
  }

  std::string json = "{\"version\":3,\"file\":" + JsonString(fileName) + ",\"sources\":[";
  for (size_t i = 0; i < sources.size(); ++i) json += (i > 0 ? "," : "") + JsonString(sources[i]);
  json += "],\"names\":[],\"mappings\":\"" + mappings + "\"}\n";
  out.Write(json.c_str());
  return true;
}
