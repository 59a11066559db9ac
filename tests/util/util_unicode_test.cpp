/*
 * Holds the Unicode stream reader and writer, and the text decoder, to tables of exact bytes and
 * code points and to each other. The decoding helpers run the same bytes over a memory stream and
 * over a stream that costs a virtual call per byte, and require equal results; the encoding
 * helpers do the same for output. The caller owns an int32_t that starts as the mode asked for:
 * reading resolves it and parks units read ahead in it, so it must stay with its stream until the
 * end. Malformed input comes out as U+FFFD, and 0 is kept for the end.
 */
#include "util/util_unicode.h"
#include "util/util_streammem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

typedef vtr_CUtilUnicodeStream US;
typedef std::vector<int32_t> Points;
// The code point expected for each fault. How many stand in a row is part of the expectation: a
// cut sequence such as E2 82 gives one, while the overlong E0 80 80 gives three.
constexpr int32_t R = 0xFFFD;

// A stream that offers no windows: every byte costs a virtual call, so the
// decoders' slow paths run. Otherwise a plain in-memory byte sequence.
class NoWindowStream : public vtr_CUtilStream {
 public:
  // Reading starts at the first byte given. Without an argument the stream is empty and serves as
  // a target for the encoders.
  explicit NoWindowStream(std::string bytes = std::string()) : Bytes(std::move(bytes)), Pos(0) {}
  vtr_CUtilStr GetName() override { return vtr_CUtilStr("nowindow"); }
  bool IsValid() override { return true; }
  void Close() override {}
  // All or error: a short read has already consumed the bytes that were left by the time it
  // throws.
  void Read(int count, unsigned char* dest) override {
    if (ReadPartial(count, dest) < count) ErrorEndOfStream();
  }
  void Write(int count, const unsigned char* src) override { WritePartial(count, src); }
  // Gives what is there, up to count, and moves Pos past it. The end is reported by a smaller
  // result, 0 once nothing is left, and not by an exception.
  int ReadPartial(int count, unsigned char* dest) override {
    int n = 0;
    while (n < count && Pos < Bytes.size()) dest[n++] = static_cast<unsigned char>(Bytes[Pos++]);
    return n;
  }
  // Overwrites while Pos is inside Bytes and appends once it reaches the end: with "abc" and Pos
  // 2, writing "xy" leaves "abxy" and Pos 4.
  int WritePartial(int count, const unsigned char* src) override {
    for (int i = 0; i < count; ++i, ++Pos) {
      if (Pos < Bytes.size()) Bytes[Pos] = char(src[i]); else Bytes.push_back(char(src[i]));
    }
    return count;
  }
  int64_t GetPos() override { return int64_t(Pos); }
  void SetPos(int64_t pos) override { Pos = size_t(pos); }
  int64_t GetSize() override { return int64_t(Bytes.size()); }
  // Cuts at the current position, so what lies before Pos is kept.
  void Truncate() override { Bytes.resize(Pos); }
  int64_t GetRest() override { return GetSize() - GetPos(); }
  bool IsEnd() override { return Pos >= Bytes.size(); }
  void Flush() override {}
  // The error hooks throw a default-constructed exception, so a test can tell that a call failed
  // but not which hook it was.
  void ErrorInvalid() override { throw vtr_CUtilStreamError(); }
  void ErrorEndOfStream() override { throw vtr_CUtilStreamError(); }
  void ErrorSetPosOutOfRange() override { throw vtr_CUtilStreamError(); }
  void ErrorTruncate() override { throw vtr_CUtilStreamError(); }

  // Public so that Encode can take the written bytes straight from here.
  std::string Bytes;

 private:
  // One position for both reading and writing; after writing, a reader has to go back with SetPos
  // first.
  size_t Pos;
};

// Decodes everything the way the preprocessor's stream source does: ask
// IsEnd, then ReadChar. Checks that the end stays the end.
Points DecodeOver(vtr_CUtilStream* stream, int32_t mode, int32_t* finalState = nullptr) {
  Points out;
  // The mode is only the starting value; from here on the state belongs to this one pass over the
  // stream.
  int32_t state = mode;
  // The end is asked of the decoder and not of the stream, because a unit read ahead may still
  // wait in the state after the stream has run out.
  while (!US::IsEnd(stream, state)) {
    int32_t c = US::ReadChar(stream, state);
    // A zero byte in the input must come out as U+FFFD, otherwise callers would take it for the
    // end.
    EXPECT_NE(0, c) << "0 before the end";
    out.push_back(c);
    // Keeps a decoder that never reports its end from hanging the test; the inputs here are far
    // shorter.
    if (out.size() > 10000) break;
  }
  // Asked twice, since reading at the end must not disturb the state and produce something new.
  EXPECT_EQ(0, US::ReadChar(stream, state));
  EXPECT_EQ(0, US::ReadChar(stream, state));
  if (finalState != nullptr) *finalState = state;
  return out;
}

// Decodes over a memory stream (windows) and a stream without windows, and
// insists that both give the same.
Points Decode(const std::string& bytes, int32_t mode) {
  // The size is passed along because the bytes may contain zeros, which a plain C string would end
  // at.
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem("mem", bytes.data(), int64_t(bytes.size())));
  vtr_CUtilRef<NoWindowStream> plain(new NoWindowStream(bytes));
  Points viaWindow = DecodeOver(mem.Get(), mode);
  Points viaVirtual = DecodeOver(plain.Get(), mode);
  // A mismatch is recorded without stopping, so the caller still compares the window result with
  // its own expectation.
  EXPECT_EQ(viaWindow, viaVirtual) << "window and virtual paths differ";
  return viaWindow;
}

// Collects code points until Parse returns 0, with idx carrying the byte position from call to
// call. The text is built with its length, so a zero byte inside is decoded as a fault and does
// not end the loop.
Points ParseAll(const std::string& bytes) {
  vtr_CUtilStr text(bytes.data(), int(bytes.size()));
  Points out;
  int32_t idx = 0;
  for (int32_t c = vtr_CUtilUnicodeStr::Parse(text, idx); c != 0; c = vtr_CUtilUnicodeStr::Parse(text, idx)) {
    out.push_back(c);
  }
  return out;
}

// One row of a decoding table. Bytes is a std::string so that a row can hold zero bytes by giving
// its length.
struct DecodeCase {
  const char* Name;
  int32_t Mode;
  std::string Bytes;
  Points Expected;
};

// Goes on after a failed row, so that one run shows every row that is wrong.
void RunDecodeCases(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Expected, Decode(c.Bytes, c.Mode));
  }
}

}  // namespace

// A fault covers the lead byte and the continuations that could still belong to it; the byte that
// breaks the sequence is decoded afresh. So E2 82 'A' gives one U+FFFD and then 'A', whereas in ED
// A0 80 the A0 cannot follow ED, and each of the three bytes becomes a fault of its own.
TEST(UnicodeStreamRead, Utf8WellFormedAndMalformed) {
  // Literals such as "\x80" "A" are split because a hex escape swallows every hex digit after it,
  // and 'A' is one.
  const std::vector<DecodeCase> cases = {
      {"ascii", US::ReadUtf8, "Ab", {0x41, 0x62}},
      {"two bytes", US::ReadUtf8, "\xC3\xA9", {0xE9}},
      {"three bytes", US::ReadUtf8, "\xE2\x82\xAC", {0x20AC}},
      {"four bytes", US::ReadUtf8, "\xF0\x9F\x98\x80", {0x1F600}},
      {"largest code point", US::ReadUtf8, "\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"last before surrogates", US::ReadUtf8, "\xED\x9F\xBF", {0xD7FF}},
      {"overlong two", US::ReadUtf8, "\xC0\x80", {R, R}},
      {"overlong C1", US::ReadUtf8, "\xC1\xBF", {R, R}},
      {"overlong three", US::ReadUtf8, "\xE0\x80\x80", {R, R, R}},
      {"overlong four", US::ReadUtf8, "\xF0\x8F\xBF\xBF", {R, R, R, R}},
      {"surrogate", US::ReadUtf8, "\xED\xA0\x80", {R, R, R}},
      {"above U+10FFFF", US::ReadUtf8, "\xF4\x90\x80\x80", {R, R, R, R}},
      {"lead F5", US::ReadUtf8, "\xF5\x80", {R, R}},
      {"lead FF", US::ReadUtf8, "\xFF", {R}},
      {"truncated at end", US::ReadUtf8, "\xE2\x82", {R}},
      {"truncated four at end", US::ReadUtf8, "\xF0\x9F\x98", {R}},
      {"stray continuation", US::ReadUtf8, "\x80" "A", {R, 0x41}},
      {"lead then ASCII keeps ASCII", US::ReadUtf8, "\xE2" "A", {R, 0x41}},
      {"two of three then ASCII", US::ReadUtf8, "\xE2\x82" "A", {R, 0x41}},
      {"lead then valid sequence", US::ReadUtf8, "\xE2\xE2\x82\xAC", {R, 0x20AC}},
      {"NUL byte", US::ReadUtf8, std::string("A\0B", 3), {0x41, R, 0x42}},
      {"mark read as a character", US::ReadUtf8, "\xEF\xBB\xBF" "A", {0xFEFF, 0x41}},
      {"empty", US::ReadUtf8, "", {}},
  };
  RunDecodeCases(cases);
  // The text decoder follows the same rule for every case.
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Expected, ParseAll(c.Bytes));
  }
}

TEST(UnicodeStreamRead, Utf16AndLatin1) {
  // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate without
  // its low half is one fault, and the unit read to find that out is decoded next, which is why
  // "high then pair" still yields the whole pair. A single byte left at the end is a fault too.
  RunDecodeCases({
      {"LE", US::ReadUtf16Le, std::string("A\0\xE9\0", 4), {0x41, 0xE9}},
      {"BE", US::ReadUtf16Be, std::string("\0A\x20\xAC", 4), {0x41, 0x20AC}},
      {"LE pair", US::ReadUtf16Le, std::string("\x3D\xD8\x00\xDE", 4), {0x1F600}},
      {"BE pair", US::ReadUtf16Be, std::string("\xD8\x3D\xDE\x00", 4), {0x1F600}},
      {"high at end", US::ReadUtf16Le, "\x3D\xD8", {R}},
      {"high then ASCII keeps ASCII", US::ReadUtf16Le, std::string("\x3D\xD8" "A\0", 4), {R, 0x41}},
      {"high then pair", US::ReadUtf16Le, std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6), {R, 0x1F600}},
      {"lone low", US::ReadUtf16Be, std::string("\xDE\x00\0A", 4), {R, 0x41}},
      {"odd byte at end", US::ReadUtf16Le, std::string("A\0B", 3), {0x41, R}},
      {"high then odd byte", US::ReadUtf16Le, "\x3D\xD8" "A", {R, R}},
      {"NUL unit", US::ReadUtf16Be, std::string("\0\0\0A", 4), {R, 0x41}},
      {"mark read as a character", US::ReadUtf16Le, std::string("\xFF\xFE" "A\0", 4), {0xFEFF, 0x41}},
      {"latin-1", US::ReadLatin1, std::string("A\xE9\0\xFF\x80", 5), {0x41, 0xE9, R, 0xFF, 0x80}},
  });
}

TEST(UnicodeStreamRead, AutoSniffsTheMark) {
  // The mark is handed out as U+FEFF and not swallowed, and it settles the encoding of what
  // follows: after FF FE a single 'A' is half a unit and so a fault. FF without FE falls back to
  // UTF-8, where FF is a fault and the byte after it is decoded normally.
  RunDecodeCases({
      {"no mark is UTF-8", US::ReadAuto, "\xC3\xA9" "A", {0xE9, 0x41}},
      {"UTF-8 mark", US::ReadAuto, "\xEF\xBB\xBF" "A", {0xFEFF, 0x41}},
      {"broken UTF-8 mark", US::ReadAuto, "\xEF\xBB" "A", {R, 0x41}},
      {"LE mark", US::ReadAuto, std::string("\xFF\xFE" "A\0", 4), {0xFEFF, 0x41}},
      {"BE mark", US::ReadAuto, std::string("\xFE\xFF\0A", 4), {0xFEFF, 0x41}},
      {"LE mark then odd byte", US::ReadAuto, "\xFF\xFE" "A", {0xFEFF, R}},
      {"FF then A", US::ReadAuto, "\xFF" "A", {R, 0x41}},
      {"FE then A", US::ReadAuto, "\xFE" "A", {R, 0x41}},
      {"FF alone", US::ReadAuto, "\xFF", {R}},
      {"FF FF A", US::ReadAuto, "\xFF\xFF" "A", {R, R, 0x41}},
      {"FE FE", US::ReadAuto, "\xFE\xFE", {R, R}},
      {"FF then valid UTF-8", US::ReadAuto, "\xFF\xC3\xA9", {R, 0xE9}},
      {"NUL first", US::ReadAuto, std::string("\0A", 2), {R, 0x41}},
  });
}

// Windows-1252 at the bytes where it differs from ISO-8859-1 (0x80..0x9F),
// its five undefined bytes (the C1 controls of their value), and the edges
// of the range; ISO-8859-1 at the same bytes.
TEST(UnicodeStreamRead, Windows1252AndLatin1ByTheirTables) {
  struct Byte {
    unsigned char B;
    int32_t Windows1252;
  };
  const Byte bytes[] = {{0x41, 0x41},     {0x7F, 0x7F},     {0x80, 0x20AC}, {0x81, 0x81},   {0x82, 0x201A},
                        {0x83, 0x0192},   {0x84, 0x201E},   {0x85, 0x2026}, {0x86, 0x2020}, {0x87, 0x2021},
                        {0x88, 0x02C6},   {0x89, 0x2030},   {0x8A, 0x0160}, {0x8B, 0x2039}, {0x8C, 0x0152},
                        {0x8D, 0x8D},     {0x8E, 0x017D},   {0x8F, 0x8F},   {0x90, 0x90},   {0x91, 0x2018},
                        {0x92, 0x2019},   {0x93, 0x201C},   {0x94, 0x201D}, {0x95, 0x2022}, {0x96, 0x2013},
                        {0x97, 0x2014},   {0x98, 0x02DC},   {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A},
                        {0x9C, 0x0153},   {0x9D, 0x9D},     {0x9E, 0x017E}, {0x9F, 0x0178}, {0xA0, 0xA0},
                        {0xE9, 0xE9},     {0xFF, 0xFF}};
  for (const Byte& b : bytes) {
    SCOPED_TRACE(int(b.B));
    const std::string one(1, char(b.B));
    EXPECT_EQ(Points{b.Windows1252}, Decode(one, US::ReadWindows1252));
    // The sniffing modes must agree even for a lone FF, which begins like a UTF-16 mark but has
    // nothing after it.
    EXPECT_EQ(Points{b.Windows1252}, Decode(one, US::ReadAutoWindows1252));
    EXPECT_EQ(Points{int32_t(b.B)}, Decode(one, US::ReadLatin1));
    EXPECT_EQ(Points{int32_t(b.B)}, Decode(one, US::ReadAutoLatin1));
  }
  // The zero byte is a fault even in a single-byte encoding, because 0 means the end.
  EXPECT_EQ((Points{0x41, R, 0x42}), Decode(std::string("A\0B", 3), US::ReadWindows1252));
}

// Under the legacy choices a byte order mark still names UTF-8 or UTF-16;
// what only begins like one is text, every byte of it.
TEST(UnicodeStreamRead, LegacyChoicesSniffTheMark) {
  // In "EF BB then text" two bytes are held back before 'A' disproves the mark, and both must come
  // out in order. Bytes held back also go through the table of the mode: FF 80 gives 0xFF and then
  // 0x20AC. After a real UTF-8 mark the same 80 is a stray continuation and gives U+FFFD.
  RunDecodeCases({
      {"UTF-8 mark", US::ReadAutoLatin1, "\xEF\xBB\xBF\xC3\xA9", {0xFEFF, 0xE9}},
      {"then UTF-8 rules", US::ReadAutoWindows1252, "\xEF\xBB\xBF\x80", {0xFEFF, R}},
      {"LE mark", US::ReadAutoLatin1, std::string("\xFF\xFE\xE9\0", 4), {0xFEFF, 0xE9}},
      {"BE mark", US::ReadAutoWindows1252, std::string("\xFE\xFF\x20\xAC", 4), {0xFEFF, 0x20AC}},
      {"EF BB then text", US::ReadAutoLatin1, "\xEF\xBB" "A", {0xEF, 0xBB, 0x41}},
      {"EF BB at the end", US::ReadAutoWindows1252, "\xEF\xBB", {0xEF, 0xBB}},
      {"EF then text", US::ReadAutoLatin1, "\xEF\x80", {0xEF, 0x80}},
      {"EF alone", US::ReadAutoLatin1, "\xEF", {0xEF}},
      {"FF then text", US::ReadAutoWindows1252, "\xFF\x80", {0xFF, 0x20AC}},
      {"FE alone", US::ReadAutoLatin1, "\xFE", {0xFE}},
      {"no mark", US::ReadAutoWindows1252, "caf\xE9 \x93q\x94", {'c', 'a', 'f', 0xE9, ' ', 0x201C, 'q', 0x201D}},
      {"a fixed choice reads a mark as text", US::ReadLatin1, "\xEF\xBB\xBF", {0xEF, 0xBB, 0xBF}},
  });
}

// ReadCharOrFault tells a fault from a U+FFFD that stands in the input.
TEST(UnicodeStreamRead, FaultsAreToldFromAReplacementInTheInput) {
  const int32_t F = US::Fault;
  struct Row {
    const char* Name;
    int32_t Mode;
    std::string Bytes;
    Points Expected;
  };
  // In the first row EF BF BD is a well-formed U+FFFD and stays one, while FF and the cut E2 82
  // are reported as Fault; ReadChar would return the same value for all three.
  const Row rows[] = {
      {"UTF-8", US::ReadUtf8, "\xEF\xBF\xBD\xFF" "a\xE2\x82", {R, F, 'a', F}},
      {"zero byte", US::ReadAuto, std::string("a\0", 2), {'a', F}},
      {"FF without a mark", US::ReadAuto, "\xFF" "a", {F, 'a'}},
      {"UTF-16 lone surrogate", US::ReadUtf16Le, std::string("\x00\xD8" "a\0\xFD\xFF", 6), {F, 'a', R}},
      {"Windows-1252 has none but the zero byte", US::ReadWindows1252, std::string("\x81\0", 2), {0x81, F}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    vtr_CUtilRef<NoWindowStream> stream(new NoWindowStream(row.Bytes));
    int32_t state = row.Mode;
    Points got;
    while (!US::IsEnd(stream.Get(), state)) got.push_back(US::ReadCharOrFault(stream.Get(), state));
    EXPECT_EQ(row.Expected, got);
  }
  // A sniffing mode is named after the encoding it falls back to when there is no mark.
  EXPECT_STREQ("UTF-8", US::NameOf(US::ReadAuto));
  EXPECT_STREQ("Windows-1252", US::NameOf(US::ReadAutoWindows1252));
  EXPECT_STREQ("ISO-8859-1", US::NameOf(US::ReadLatin1));
  EXPECT_STREQ("UTF-16BE", US::NameOf(US::ReadUtf16Be));
}

TEST(UnicodeStreamRead, StateCarriesThePendingUnitAndResolvesTheMode) {
  // E2 asks for a continuation, so the decoder has to take 'A' from the stream to see that the
  // sequence is broken.
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem("mem", "\xE2" "A", 2));
  int32_t state = US::ReadAuto;
  EXPECT_EQ(R, US::ReadChar(mem.Get(), state));
  // Both bytes are out of the stream, but the 'A' still waits in the state.
  EXPECT_TRUE(mem->IsEnd());
  EXPECT_FALSE(US::IsEnd(mem.Get(), state));
  EXPECT_EQ(0x41, US::ReadChar(mem.Get(), state));
  EXPECT_TRUE(US::IsEnd(mem.Get(), state));
  // Once the waiting unit is handed out, the state is exactly the resolved mode with nothing left
  // over.
  EXPECT_EQ(US::ReadUtf8, state);

  // An empty stream leaves the mode undecided; what arrives later is sniffed.
  vtr_CUtilRef<vtr_CUtilStreamMem> grow(new vtr_CUtilStreamMem());
  int32_t growState = US::ReadAuto;
  EXPECT_EQ(0, US::ReadChar(grow.Get(), growState));
  // Settling on UTF-8 here would make the mark that is written next decode as faults.
  EXPECT_EQ(US::ReadAuto, growState);
  grow->Write(4, reinterpret_cast<const unsigned char*>("\xFE\xFF\0A"));
  // The write left the position behind the four bytes, so without this step the reader would find
  // the end.
  grow->SetPos(0);
  EXPECT_EQ(0xFEFF, US::ReadChar(grow.Get(), growState));
  EXPECT_EQ(US::ReadUtf16Be, growState);

  // A null stream counts as one that has ended, provided the state holds nothing back.
  int32_t nullState = US::ReadUtf8;
  EXPECT_TRUE(US::IsEnd(nullptr, nullState));
  EXPECT_EQ(0, US::ReadChar(nullptr, nullState));
}

TEST(UnicodeStreamRead, RandomBytesDecodeAsTheTextDecoderDoes) {
  // The seed differs from run to run; the trace shows it, so that a failing sequence can be
  // repeated.
  uint32_t seed = std::random_device()();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  // Bytes that matter to the decoder, so that every path is hit often.
  const unsigned char alphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                    0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFE, 0xFF};
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 11, so the empty input and sequences cut by the end both occur.
    std::string bytes(rng() % 12, '\0');
    for (char& b : bytes) b = char(alphabet[rng() % sizeof alphabet]);
    SCOPED_TRACE(testing::PrintToString(bytes));
    // Decode compares its two streams as well, so each round sets three readings of the same bytes
    // against each other.
    ASSERT_EQ(ParseAll(bytes), Decode(bytes, US::ReadUtf8));
  }
}

namespace {

// Writes the points to one of the two streams and returns the raw bytes. The mark is written only
// when head is set; WriteChar adds none by itself.
std::string Encode(int32_t encoding, const Points& points, bool head, bool windows) {
  vtr_CUtilRef<vtr_CUtilStreamMem> mem(new vtr_CUtilStreamMem());
  vtr_CUtilRef<NoWindowStream> plain(new NoWindowStream());
  // The cast gives both branches a common type, as pointers to two different derived classes have
  // none. The references above keep the stream alive while the raw pointer is in use.
  vtr_CUtilStream* stream = windows ? static_cast<vtr_CUtilStream*>(mem.Get()) : plain.Get();
  if (head) US::WriteHead(stream, encoding);
  for (int32_t c : points) US::WriteChar(stream, encoding, c);
  if (!windows) return plain->Bytes;
  return std::string(reinterpret_cast<const char*>(mem->GetData()), size_t(mem->GetSize()));
}

std::string EncodeBoth(int32_t encoding, const Points& points, bool head = false) {
  std::string viaWindow = Encode(encoding, points, head, true);
  EXPECT_EQ(viaWindow, Encode(encoding, points, head, false)) << "window and virtual paths differ";
  return viaWindow;
}

}  // namespace

TEST(UnicodeStreamWrite, HeadsAndExactBytes) {
  struct Case {
    const char* Name;
    int32_t Encoding;
    Points In;
    std::string Bytes;
  };
  // U+10FFFF less 0x10000 is 0xFFFFF, ten set bits for each half, hence DBFF DFFF. Values without
  // an encoding are replaced and not dropped, so each of them leaves one U+FFFD in the output;
  // only 0 writes nothing.
  const Case cases[] = {
      {"utf8 ascii and more", US::WriteUtf8, {0x41, 0xE9, 0x20AC, 0x1F600}, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"utf16le pair", US::WriteUtf16Le, {0x41, 0x1F600}, std::string("A\0\x3D\xD8\x00\xDE", 6)},
      {"utf16be pair", US::WriteUtf16Be, {0x41, 0x10FFFF}, std::string("\0A\xDB\xFF\xDF\xFF", 6)},
      {"0 writes nothing", US::WriteUtf16Le, {0, 0x41, 0}, std::string("A\0", 2)},
      {"no encoding: U+FFFD (utf8)", US::WriteUtf8, {-1, 0xD800, 0xDFFF, 0x110000, INT32_MIN},
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"no encoding: U+FFFD (utf16be)", US::WriteUtf16Be, {0xDC00, INT32_MAX}, "\xFF\xFD\xFF\xFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Bytes, EncodeBoth(c.Encoding, c.In));
  }
  // With no points the output is the head alone. Plain UTF-8 has an empty one, which is what sets
  // it apart from WriteUtf8Bom.
  EXPECT_EQ("", EncodeBoth(US::WriteUtf8, {}, true));
  EXPECT_EQ("\xEF\xBB\xBF", EncodeBoth(US::WriteUtf8Bom, {}, true));
  EXPECT_EQ("\xFF\xFE", EncodeBoth(US::WriteUtf16Le, {}, true));
  EXPECT_EQ("\xFE\xFF", EncodeBoth(US::WriteUtf16Be, {}, true));
}

TEST(UnicodeStreamWrite, RoundTripsThroughEveryEncoding) {
  // The values at which the encoded length changes, and the neighbours of the surrogate range. 0
  // is left out because it writes nothing and could not come back.
  Points points = {1, 0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  // A fixed seed, so the points are the same in every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    int32_t c = int32_t(1 + rng() % 0x10FFFF);
    // A surrogate would be written as U+FFFD and not return as itself.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    points.push_back(c);
  }
  struct Case {
    int32_t Write;
    bool Mark;
  };
  const Case cases[] = {{US::WriteUtf8, false}, {US::WriteUtf8Bom, true}, {US::WriteUtf16Le, true},
                        {US::WriteUtf16Be, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Write);
    Points expected;
    // The reader reports the mark as a character of its own, so it comes before the points.
    if (c.Mark) expected.push_back(0xFEFF);
    expected.insert(expected.end(), points.begin(), points.end());
    // Reading with ReadAuto means that the head alone has to lead the reader to the right
    // encoding.
    EXPECT_EQ(expected, Decode(EncodeBoth(c.Write, points, true), US::ReadAuto));
  }
  // Latin-1 has no writer; its reader is the identity on 1..255.
  std::string all;
  Points latin;
  // Starts at 1, since a zero byte would read as U+FFFD and break the identity.
  for (int b = 1; b < 256; ++b) {
    all.push_back(char(b));
    latin.push_back(b);
  }
  EXPECT_EQ(latin, Decode(all, US::ReadLatin1));
}

TEST(UnicodeStr, ParseByIndex) {
  vtr_CUtilStr text("A\xE2\x82\xAC");
  int32_t idx = 0;
  EXPECT_EQ(0x41, vtr_CUtilUnicodeStr::Parse(text, idx));
  EXPECT_EQ(0x20AC, vtr_CUtilUnicodeStr::Parse(text, idx));
  // The index counts bytes and not characters: one for 'A' and three for the euro sign.
  EXPECT_EQ(4, idx);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, vtr_CUtilUnicodeStr::Parse(text, idx));
  EXPECT_EQ(4, idx);

  struct Case {
    const char* Name;
    int32_t Idx;
  };
  // An index outside the text gives 0 like the end does, and is left as it was, not clamped into
  // range.
  for (const Case& c : {Case{"negative", -1}, Case{"beyond", 99}, Case{"INT32_MIN", INT32_MIN}}) {
    SCOPED_TRACE(c.Name);
    int32_t at = c.Idx;
    EXPECT_EQ(0, vtr_CUtilUnicodeStr::Parse(text, at));
    EXPECT_EQ(c.Idx, at);
  }
  vtr_CUtilStr empty;
  int32_t zero = 0;
  EXPECT_EQ(0, vtr_CUtilUnicodeStr::Parse(empty, zero));
  EXPECT_EQ(0, zero);
  // A zero byte inside a text does not end it.
  EXPECT_EQ((Points{0x41, R, 0x42}), ParseAll(std::string("A\0B", 3)));
  // A sequence cut by the end of the text is one fault.
  EXPECT_EQ((Points{0x41, R}), ParseAll("A\xF0\x9F\x98"));
}

TEST(UnicodeStr, ParseByPointer) {
  const char* p = nullptr;
  EXPECT_EQ(0, vtr_CUtilUnicodeStr::Parse(p));
  const char* text = "\xC3\xA9\xE2\x82";  // the second sequence is cut by the terminator
  p = text;
  EXPECT_EQ(0xE9, vtr_CUtilUnicodeStr::Parse(p));
  // The terminator breaks the sequence E2 82 but is not consumed with it, so the pointer stops on
  // it at text + 4 and later calls keep returning 0 there.
  EXPECT_EQ(R, vtr_CUtilUnicodeStr::Parse(p));
  EXPECT_EQ(text + 4, p);
  EXPECT_EQ(0, vtr_CUtilUnicodeStr::Parse(p));
  EXPECT_EQ(0, vtr_CUtilUnicodeStr::Parse(p));
  EXPECT_EQ(text + 4, p);
}

TEST(UnicodeStr, ExpandWritesUtf8AndReplacesWhatHasNoEncoding) {
  struct Case {
    int32_t In;
    const char* Out;
  };
  // Both sides of each change in length, from one byte to four, and then values that have no
  // encoding.
  const Case cases[] = {{0, ""},           {0x41, "A"},         {0x7F, "\x7F"},
                        {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"},
                        {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
                        {-5, "\xEF\xBF\xBD"}, {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"},
                        {0x110000, "\xEF\xBF\xBD"}, {INT32_MIN, "\xEF\xBF\xBD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    vtr_CUtilStrBuf buf;
    vtr_CUtilUnicodeStr::Expand(buf, c.In);
    EXPECT_STREQ(c.Out, buf.GetChars());
    const char* p = buf.GetChars();
    int32_t back = vtr_CUtilUnicodeStr::Parse(p);
    // 0 is kept apart from the unencodable values: it writes nothing, so reading back meets the
    // terminator and gives 0, whereas the others come back as U+FFFD.
    bool encodable = c.In > 0 && c.In <= 0x10FFFF && (c.In < 0xD800 || c.In > 0xDFFF);
    EXPECT_EQ(c.In == 0 ? 0 : encodable ? c.In : R, back);
  }
}
