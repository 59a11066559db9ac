// Fuzz target: identifier paths on arbitrary bytes.
//
// Input layout: byte 0 bit 0 chooses a message handler; the rest is the
// identifier (any bytes: NULs, malformed UTF-8, any number of "#").
//
// Oracles: an escaped name holds only letters, digits, underscores and
// "[" decimal digits "]" groups, and unescaping it gives back exactly the
// code points the decoder reads from the name; PathOfBaseName puts "$" and
// the escaped name into the base at one place and changes nothing else of
// it; PathOfIdent splits at the last "#", and without one reports once (or
// throws, without a handler) and gives the empty path.
#include "fuzz_input.h"
#include "lib/stream/lib_stream_indiv.h"
#include "util/util_unicode.h"

#include <string>
#include <vector>

namespace {

bool IsTokenByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string StrOf(const vtr_CUtilStr& s) { return std::string(s.GetCharsOrEmpty(), size_t(s.GetLength())); }

// The code points an escaped name stands for; aborts on anything else.
std::vector<int32_t> Unescape(const std::string& escaped) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < escaped.size();) {
    if (IsTokenByte(escaped[i])) {
      out.push_back(escaped[i++]);
      continue;
    }
    VTR_FUZZ_CHECK(escaped[i] == '[');
    size_t close = escaped.find(']', i);
    VTR_FUZZ_CHECK(close != std::string::npos && close > i + 1 && close - i - 1 <= 7);
    int64_t value = 0;
    for (size_t j = i + 1; j < close; ++j) {
      VTR_FUZZ_CHECK(escaped[j] >= '0' && escaped[j] <= '9');
      value = value * 10 + (escaped[j] - '0');
    }
    // Plain decimal: no leading zero, and an escaped code point is never
    // one that would have stood for itself.
    VTR_FUZZ_CHECK(escaped[i + 1] != '0' || close == i + 2);
    VTR_FUZZ_CHECK(value <= 0x10FFFF);
    VTR_FUZZ_CHECK(!(value < 128 && IsTokenByte(char(value))));
    out.push_back(int32_t(value));
    i = close + 1;
  }
  return out;
}

std::vector<int32_t> Decode(const vtr_CUtilStr& s) {
  std::vector<int32_t> out;
  int32_t idx = 0;
  while (idx < s.GetLength()) out.push_back(vtr_CUtilUnicodeStr::Parse(s, idx));
  return out;
}

class CountingHandler : public vtr_CUtilMsgHandler {
 public:
  void Report(int level, const vtr_CUtilMsg& msg) override {
    VTR_FUZZ_CHECK(level == 2);
    VTR_FUZZ_CHECK(msg.GetInfoCount() == 3);
    ++Count;
  }
  int Count = 0;
};

void CheckPathOfBaseName(const vtr_CUtilStr& base, const vtr_CUtilStr& name) {
  const std::string path = StrOf(vtr_CLibStreamIndiv::PathOfBaseName(base, name));
  const std::string insert = "$" + StrOf(vtr_CLibStreamIndiv::EscapeName(name));
  const std::string b = StrOf(base);
  VTR_FUZZ_CHECK(path.size() == b.size() + insert.size());
  // Some split of the base receives the insertion and nothing else changes.
  bool found = false;
  for (size_t at = 0; at <= b.size() && !found; ++at)
    found = path.compare(0, at, b, 0, at) == 0 && path.compare(at, insert.size(), insert) == 0 &&
            path.compare(at + insert.size(), std::string::npos, b, at, std::string::npos) == 0;
  VTR_FUZZ_CHECK(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vtr_FuzzInput in(data, size);
  const bool useHandler = in.Byte() & 1;
  size_t n = 0;
  const uint8_t* rest = in.Rest(n);
  const std::string bytes(reinterpret_cast<const char*>(rest), n);
  const vtr_CUtilStr ident(bytes.data(), int(bytes.size()));

  const std::string escaped = StrOf(vtr_CLibStreamIndiv::EscapeName(ident));
  VTR_FUZZ_CHECK(Unescape(escaped) == Decode(ident));

  const size_t sep = bytes.rfind('#');
  vtr_CUtilRef<CountingHandler> handler(new CountingHandler);
  std::string path;
  bool threw = false;
  try {
    path = StrOf(vtr_CLibStreamIndiv::PathOfIdent(useHandler ? handler.Get() : nullptr, vtr_CUtilStr("fuzz"), ident));
  } catch (const vtr_CUtilMsg& msg) {
    VTR_FUZZ_CHECK(msg.GetCode().Compare(vtr_CUtilCoStr("eng/base/eng_base_indivutil.no_separator")) == 0);
    VTR_FUZZ_CHECK(msg.GetInfoCount() == 3);
    threw = true;
  }
  if (sep == std::string::npos) {
    VTR_FUZZ_CHECK(path.empty());
    VTR_FUZZ_CHECK(useHandler ? handler->Count == 1 && !threw : threw);
    return 0;
  }
  VTR_FUZZ_CHECK(!threw && handler->Count == 0);
  const vtr_CUtilStr base(bytes.data(), int(sep));
  const vtr_CUtilStr name(bytes.data() + sep + 1, int(bytes.size() - sep - 1));
  VTR_FUZZ_CHECK(path == StrOf(vtr_CLibStreamIndiv::PathOfBaseName(base, name)));
  CheckPathOfBaseName(base, name);
  return 0;
}
