#include "util/util_unicode.h"

namespace {

// Decodes one UTF-8 sequence from the len bytes at p (len >= 1, p[0] != 0)
// and stores its byte count in used. Malformed input yields U+FFFD over the
// shortest prefix that cannot start a valid sequence, so decoding resumes at
// the next byte that could.
int32_t DecodeUtf8(const unsigned char* p, int32_t len, int32_t& used) {
  unsigned b0 = p[0];
  if (b0 < 0x80) {
    used = 1;
    return int32_t(b0);
  }
  int32_t need;
  uint32_t cp;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    used = 1;
    return vtr_CUtilUnicodeStr::Replacement;
  }
  int32_t i = 1;
  for (; i <= need; ++i) {
    if (i >= len || (p[i] & 0xC0) != 0x80) {
      used = i;
      return vtr_CUtilUnicodeStr::Replacement;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
    // Reject overlong forms, surrogates and values above U+10FFFF as soon as
    // the second byte shows them, so the bad sequence is as short as possible.
    if (i == 1) {
      uint32_t top = cp << (6 * (need - 1));
      if (top < min || (top >= 0xD800 && top <= 0xDFFF) || top > 0x10FFFF) {
        used = 1;
        return vtr_CUtilUnicodeStr::Replacement;
      }
    }
  }
  used = i;
  return int32_t(cp);
}

}  // namespace

int32_t vtr_CUtilUnicodeStr::ParseGeneral(const vtr_CUtilStr& text, int32_t& idx) {
  int32_t length = text.GetLength();
  if (idx < 0 || idx >= length) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.GetChars()) + idx;
  if (*p == 0) {
    ++idx;
    return Replacement;
  }
  int32_t used = 1;
  int32_t c = DecodeUtf8(p, length - idx, used);
  idx += used;
  return c;
}

int32_t vtr_CUtilUnicodeStr::ParseGeneral(const char*& p) {
  if (p == nullptr || *p == '\0') return 0;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  int32_t used = 1;
  // The terminating zero is not a continuation byte, so a sequence cut by it
  // stops there; 4 is enough lookahead for any sequence.
  int32_t c = DecodeUtf8(u, 4, used);
  p += used;
  return c;
}

int vtr_CUtilUnicodeStr::EncodeUtf8(int32_t c, unsigned char* out) noexcept {
  if (c == 0) return 0;
  if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = Replacement;
  uint32_t u = uint32_t(c);
  if (u < 0x80) {
    out[0] = static_cast<unsigned char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 2;
  }
  if (u < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (u >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((u >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (u & 0x3F));
  return 4;
}

void vtr_CUtilUnicodeStr::Expand(vtr_CUtilStrBuf& buf, int32_t c) {
  if (c > 0 && c < 0x80) {
    buf.AppendChar(char(c));
    return;
  }
  // Room for the short copy's widest move, which the compiler cannot
  // prove is never taken for these four bytes.
  unsigned char bytes[vtr_UtilCopyShortMax] = {};
  int n = EncodeUtf8(c, bytes);
  buf.AppendChars(reinterpret_cast<const char*>(bytes), n);
}
