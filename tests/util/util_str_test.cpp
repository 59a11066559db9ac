// Texts: the shared string (no storage when empty, sharing, the total order,
// clamped parts), the view, the growable buffer (integer forms, cutting,
// growth, copies), the short copy and comparison, integer texts and path
// suffixes.
#include "support/counting_hooks.h"
#include "util/util_shortcopy.h"
#include "util/util_str.h"
#include "util/util_strbuf.h"
#include "util/util_strutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Checks the text classes mostly through tables of inputs and expected results, with std::string
// or the C library as the yardstick where one is needed. Texts are compared over their stored
// length, so embedded zero bytes take part. Equal character addresses prove that storage is
// shared, and different ones that it was copied. Counting hooks, made before the objects they
// watch, show when memory is taken and given back.
std::string Of(const vtr_CUtilStr& s) { return std::string(s.GetCharsOrEmpty(), std::size_t(s.GetLength())); }

// Reduces a comparison result to -1, 0 or 1, because only the sign of such a result has a meaning
// and its size may differ between implementations.
int Sign(int v) { return (v > 0) - (v < 0); }

// ============================================================================
// vtr_CUtilStr
// ============================================================================

TEST(UtilStr, EmptyHoldsNoStorage) {
  vtr_TestCountingHooks hooks;
  // A length of zero or less wins over the characters given, so "abc" with -3 is empty. ByChar of
  // a zero byte gives the empty text too, not a text of one zero byte.
  const vtr_CUtilStr empties[] = {vtr_CUtilStr(), vtr_CUtilStr(""), vtr_CUtilStr(static_cast<const char*>(nullptr)),
                                  vtr_CUtilStr("abc", 0), vtr_CUtilStr("abc", -3), vtr_CUtilStr(vtr_CUtilCoStr()),
                                  vtr_CUtilStr(vtr_CUtilStrBuf()), vtr_CUtilStr::ByChar('\0')};
  for (const vtr_CUtilStr& s : empties) {
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(nullptr, s.GetChars());
    EXPECT_STREQ("", s.GetCharsOrEmpty());
    EXPECT_EQ(0, s.GetLength());
  }
  // The texts are still alive here, so a sum of zero means that none of the eight ways to build an
  // empty one took memory, not even for a moment.
  EXPECT_EQ(0, hooks.GetAllocCount(vtr_TestCountingHooks::Family::Array) + hooks.GetAllocCount(vtr_TestCountingHooks::Family::Single));
  vtr_CUtilStr assigned("x");
  assigned = "";
  EXPECT_EQ(nullptr, assigned.GetChars());
  // The text object still exists; assigning "" has given its old block back.
  EXPECT_EQ(0, hooks.GetOutstandingArray());
}

TEST(UtilStr, CopiesShareStorage) {
  vtr_TestCountingHooks hooks;
  {
    vtr_CUtilStr a("shared");
    vtr_CUtilStr b(a);
    vtr_CUtilStr c;
    c = b;
    vtr_CUtilStr& alias = c;
    c = alias;  // self-assignment keeps the text
    EXPECT_EQ(a.GetChars(), b.GetChars());
    EXPECT_EQ(a.GetChars(), c.GetChars());
    // Three texts hold the same characters through one block, so copying and assigning took no
    // memory.
    EXPECT_EQ(1, hooks.GetAllocCount(vtr_TestCountingHooks::Family::Array));
    vtr_CUtilStr moved(std::move(b));
    EXPECT_EQ(a.GetChars(), moved.GetChars());
    EXPECT_EQ(nullptr, b.GetChars());  // a moved-from text is empty
    a = "other";  // a new text; the old storage lives on in c
    EXPECT_EQ("shared", Of(c));
    // Two blocks are left: "shared", held by c and moved, and "other", held by a.
    EXPECT_EQ(2, hooks.GetOutstandingArray());
  }
  EXPECT_EQ(0, hooks.GetOutstandingArray());
  EXPECT_EQ(0, hooks.GetOutstandingSingle());
}

TEST(UtilStr, HoldsZeroBytesWhenGivenALength) {
  // The length must be given, because a plain C string would end at the first zero byte and leave
  // just "a".
  vtr_CUtilStr s("a\0b", 3);
  EXPECT_EQ(3, s.GetLength());
  // A terminator follows the last byte at index 3, outside the counted length.
  EXPECT_EQ('\0', s.GetChars()[3]);
  EXPECT_GT(s.Compare(vtr_CUtilStr("a")), 0);  // longer, with "a" as its prefix
}

// Bytes are unsigned, a prefix comes first, 0 only for equal texts; the two
// overloads agree with each other and with std::string.
TEST(UtilStr, CompareIsATotalOrder) {
  // The bytes around 0x7f and 0x80 are where signed and unsigned order part: as a signed char 0x80
  // is -128 and would sort before "a". The pairs with a common start test the prefix rule.
  const char* const texts[] = {"", "a", "ab", "abc", "b", "B", "\x7f", "\x80", "\xff", "\xff\x01", "a\x80", "a\x7f"};
  for (const char* x : texts) {
    for (const char* y : texts) {
      SCOPED_TRACE(testing::Message() << '"' << x << "\" vs \"" << y << '"');
      vtr_CUtilStr a(x), b(y);
      int expected = Sign(std::string(x).compare(y));  // char_traits<char> compares as unsigned
      EXPECT_EQ(expected, Sign(a.Compare(b)));
      EXPECT_EQ(expected, Sign(a.Compare(vtr_CUtilCoStr(y))));
      // Swapping the operands must turn the sign round; otherwise sorting with this comparison
      // would not be reliable.
      EXPECT_EQ(-expected, Sign(b.Compare(a)));
      EXPECT_EQ(expected == 0, a == b);
    }
  }
  EXPECT_EQ(0, vtr_CUtilStr().Compare(vtr_CUtilCoStr()));  // null view is empty
  EXPECT_LT(vtr_CUtilStr().Compare(vtr_CUtilCoStr("\x01")), 0);
}

TEST(UtilStr, GetSubAndGetTailClamp) {
  struct Case {
    int Start, Count;
    const char* Sub;
  };
  // A negative start becomes 0 while the count stays whole: -2 with 3 gives "hel", not "h". A
  // count beyond the end is cut, so 3 with 100 gives "lo". In the INT32_MAX pair start plus count
  // would overflow an int, so the limit cannot be found by simply adding them.
  const Case cases[] = {
      {0, 5, "hello"}, {1, 3, "ell"}, {-2, 3, "hel"}, {3, 100, "lo"}, {5, 1, ""},   {6, 1, ""},
      {2, 0, ""},      {2, -1, ""},   {0, INT32_MAX, "hello"},       {INT32_MAX, INT32_MAX, ""},
      {INT32_MIN, 2, "he"},
  };
  const vtr_CUtilStr s("hello");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Start << ", " << c.Count);
    vtr_CUtilStr sub = s.GetSub(c.Start, c.Count);
    EXPECT_EQ(c.Sub, Of(sub));
    // An empty part must follow the same rule as other empty texts: no storage and null
    // characters.
    if (sub.GetLength() == 0) {
      EXPECT_EQ(nullptr, sub.GetChars());
    }
  }
  EXPECT_EQ(s.GetChars(), s.GetSub(0, 5).GetChars());  // the whole text is shared, not copied
  struct TailCase {
    int Start;
    const char* Tail;
  };
  const TailCase tails[] = {{0, "hello"}, {-1, "hello"}, {2, "llo"}, {5, ""}, {INT32_MAX, ""}};
  for (const TailCase& c : tails) {
    SCOPED_TRACE(c.Start);
    EXPECT_EQ(c.Tail, Of(s.GetTail(c.Start)));
  }
  EXPECT_TRUE(vtr_CUtilStr().GetSub(0, 3).IsEmpty());
}

TEST(UtilStr, SearchCharRev) {
  const vtr_CUtilStr s("a.b.c");
  // The dots are at 1 and 3, and the search from the end finds the later one.
  EXPECT_EQ(3, s.SearchCharRev('.'));
  EXPECT_EQ(0, s.SearchCharRev('a'));
  EXPECT_EQ(4, s.SearchCharRev('c'));
  EXPECT_EQ(-1, s.SearchCharRev('x'));
  // The terminator is not part of the text, so searching for a zero byte finds nothing here; in
  // the next line it finds the stored one at index 1, not the terminator at 3.
  EXPECT_EQ(-1, vtr_CUtilStr().SearchCharRev('\0'));
  EXPECT_EQ(1, vtr_CUtilStr("a\0b", 3).SearchCharRev('\0'));
  EXPECT_EQ(1, vtr_CUtilStr("x\xff").SearchCharRev('\xff'));
}

TEST(UtilStr, ConcatenationAndByChar) {
  const vtr_CUtilStr a("ab"), b("cd"), empty;
  EXPECT_EQ("abcd", Of(a + b));
  EXPECT_EQ(a.GetChars(), (a + empty).GetChars());  // nothing added: shared
  EXPECT_EQ(b.GetChars(), (empty + b).GetChars());
  EXPECT_TRUE((empty + empty).IsEmpty());
  EXPECT_EQ("abab", Of(a + a));
  // The zero byte counts towards the length of 2, so the joined text has four bytes; joining by C
  // string rules would lose it.
  vtr_CUtilStr z("a\0", 2);
  EXPECT_EQ(std::string("a\0ab", 4), Of(z + a));
  EXPECT_EQ("x", Of(vtr_CUtilStr::ByChar('x')));
  EXPECT_EQ("\xff", Of(vtr_CUtilStr::ByChar('\xff')));
}

TEST(UtilCoStr, NullIsEmpty) {
  EXPECT_STREQ("", vtr_CUtilCoStr().GetChars());
  EXPECT_TRUE(vtr_CUtilCoStr().IsEmpty());
  EXPECT_TRUE(vtr_CUtilCoStr("").IsEmpty());
  EXPECT_FALSE(vtr_CUtilCoStr("a").IsEmpty());
  const char* text = "view";
  EXPECT_EQ(text, vtr_CUtilCoStr(text).GetChars());  // a view, not a copy
  vtr_CUtilStr s("held");
  // The view points into the text's own storage, so the text must outlive it.
  EXPECT_EQ(s.GetChars(), vtr_CUtilCoStr(s).GetChars());
  // The empty text has null characters, yet the view made from it still gives a readable empty
  // string.
  EXPECT_STREQ("", vtr_CUtilCoStr(vtr_CUtilStr()).GetChars());
}

// ============================================================================
// vtr_CUtilStrBuf
// ============================================================================

// The short copy and comparison take every length by one of three size
// classes of overlapping moves: each length must move exactly its bytes,
// into a buffer that overlaps its source too, and a difference at any place
// must be seen.
TEST(UtilShortCopy, EveryLengthAndPlace) {
  for (int count = 0; count <= vtr_UtilCopyShortMax; ++count) {
    SCOPED_TRACE(count);
    // The two extra bytes leave one guard place before and one after the longest copy, which
    // starts at offset 1.
    unsigned char from[vtr_UtilCopyShortMax + 2];
    // Neighbouring bytes differ, so a copy that is off by one place shows up.
    for (int i = 0; i < int(sizeof from); ++i) from[i] = static_cast<unsigned char>(0x41 + i);
    unsigned char to[vtr_UtilCopyShortMax + 2];
    std::memset(to, 0, sizeof to);
    vtr_UtilCopyShort(to + 1, from + 1, count);
    EXPECT_EQ(0, to[0]);
    EXPECT_EQ(0, std::memcmp(to + 1, from + 1, std::size_t(count)));
    EXPECT_EQ(0, to[count + 1]);  // nothing past the end
    EXPECT_TRUE(vtr_UtilEqualShort(to + 1, from + 1, count));
    for (int at = 0; at < count; ++at) {
      // Flipping one bit makes exactly one byte differ; the second flip restores it, so each place
      // is tested alone.
      to[1 + at] ^= 0x20;
      EXPECT_FALSE(vtr_UtilEqualShort(to + 1, from + 1, count)) << "a difference at " << at;
      to[1 + at] ^= 0x20;
    }
    // Overlapping: the bytes move one place on, as a memmove would move them.
    unsigned char both[vtr_UtilCopyShortMax + 2];
    std::memcpy(both, from, sizeof both);
    // The target starts one byte after the source. For three bytes "ABC" the result must begin
    // "AABC"; a plain forward byte loop would read its own output and give "AAAA".
    vtr_UtilCopyShort(both + 1, both, count);
    unsigned char expected[vtr_UtilCopyShortMax + 2];
    std::memcpy(expected, from, sizeof expected);
    std::memmove(expected + 1, expected, std::size_t(count));
    // The whole buffer is compared, so a byte changed beyond the moved ones is noticed as well.
    EXPECT_EQ(0, std::memcmp(both, expected, sizeof both));
  }
}

TEST(UtilStrBuf, AppendIntForms) {
  struct Case {
    int64_t Value;
    // MinDigits counts digits without the sign and never cuts a longer number. SignMode 0 writes a
    // sign for negative values only, 1 writes a plus for zero and positive values too, and 2
    // writes no sign at all.
    int MinDigits, SignMode;
    const char* Text;
  };
  // The magnitude of INT64_MIN is one more than INT64_MAX, so it cannot be formed by negating the
  // value as an int64_t.
  const Case cases[] = {
      {0, 0, 0, "0"},
      {7, 0, 0, "7"},
      {-12, 0, 0, "-12"},
      {345, 0, 0, "345"},
      {INT64_MAX, 0, 0, "9223372036854775807"},
      {INT64_MIN, 0, 0, "-9223372036854775808"},
      {INT64_MIN, 0, 2, "9223372036854775808"},
      {INT64_MIN, 0, 1, "-9223372036854775808"},
      {5, 3, 0, "005"},
      {-5, 3, 0, "-005"},  // zeros go between sign and digits
      {1234, 2, 0, "1234"},
      {0, 4, 0, "0000"},
      {5, -1, 0, "5"},
      {5, 0, 1, "+5"},
      {0, 0, 1, "+0"},
      {-5, 0, 1, "-5"},
      {-5, 2, 1, "-05"},
      {-5, 0, 2, "5"},
      {5, 0, 2, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    vtr_CUtilStrBuf buf;
    // With a character already in the buffer, the test also shows that the number is added at the
    // end and leaves earlier content alone.
    buf.AppendChars("<");
    buf.AppendInt(c.Value, c.MinDigits, c.SignMode);
    EXPECT_EQ(std::string("<") + c.Text, buf.GetChars());
    EXPECT_EQ(c.Text, Of(vtr_CUtilStrUtil::StrOfIntps(c.Value, c.MinDigits, c.SignMode)));
  }
}

TEST(UtilStrBuf, EmptyBufferAndClear) {
  vtr_TestCountingHooks hooks;
  vtr_CUtilStrBuf buf;
  EXPECT_STREQ("", buf.GetChars());  // never null
  EXPECT_TRUE(buf.IsEmpty());
  buf.Clear();
  buf.DeleteRest(0);
  // A null pointer and counts of zero or less add nothing and are no error.
  buf.AppendChars(nullptr);
  buf.AppendChars("abc", 0);
  buf.AppendChars("abc", -1);
  EXPECT_EQ(0, hooks.GetAllocCount(vtr_TestCountingHooks::Family::Array));  // nothing so far needed storage
  buf.AppendChars("abc");
  buf.Clear();
  EXPECT_STREQ("", buf.GetChars());
  EXPECT_EQ(0, buf.GetLength());
}

TEST(UtilStrBuf, DeleteRestClamps) {
  struct Case {
    int Length;
    const char* Left;
  };
  // A length at or above the present 5 leaves the text as it is, and a negative one empties it
  // like 0.
  const Case cases[] = {{3, "abc"}, {0, ""}, {-1, ""}, {5, "abcde"}, {6, "abcde"}, {INT32_MAX, "abcde"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    vtr_CUtilStrBuf buf;
    buf.AppendChars("abcde");
    buf.DeleteRest(c.Length);
    EXPECT_STREQ(c.Left, buf.GetChars());
    EXPECT_EQ(int(std::strlen(c.Left)), buf.GetLength());
    // Appending after the cut shows that the end really moved: with 3 kept the result is "abc!",
    // with nothing left over from the cut part.
    buf.AppendChar('!');
    EXPECT_EQ(std::string(c.Left) + "!", buf.GetChars());
  }
}

TEST(UtilStrBuf, GrowsAndStaysTerminated) {
  vtr_TestCountingHooks hooks;
  {
    vtr_CUtilStrBuf buf;
    std::string ref;
    for (int i = 0; i < 100000; ++i) {
      char c = char('a' + i % 26);
      buf.AppendChar(c);
      ref += c;
    }
    EXPECT_EQ(ref, buf.GetChars());
    EXPECT_EQ(int(ref.size()), buf.GetLength());
    // Even doubling from one byte passes 100000 with 18 blocks, the last of 131072 bytes. Growing
    // by a fixed 1024 bytes would take nearly a hundred and fail here.
    EXPECT_LE(hooks.GetAllocCount(vtr_TestCountingHooks::Family::Array), 20);  // doubling: a handful of blocks for 100000 bytes
  }
  EXPECT_EQ(0, hooks.GetOutstandingArray());
}

// Appending a buffer's own bytes: the source must survive the growth.
TEST(UtilStrBuf, AppendsItsOwnChars) {
  vtr_CUtilStrBuf buf;
  buf.AppendChars("0123456789abcdefghijklmnopqrstu");  // 31 bytes: the next append grows
  std::string ref = buf.GetChars();
  // Each round doubles the text, from 31 bytes to 1984 after six, with source and target in the
  // same buffer.
  for (int i = 0; i < 6; ++i) {
    buf.AppendChars(buf.GetChars(), buf.GetLength());
    ref += ref;
    ASSERT_EQ(ref, buf.GetChars());
  }
  // The source may also start inside the buffer: offset 3 with 4 bytes adds "3456".
  buf.AppendChars(buf.GetChars() + 3, 4);
  ref += ref.substr(3, 4);
  EXPECT_EQ(ref, buf.GetChars());
}

TEST(UtilStrBuf, CopiesAreIndependent) {
  vtr_CUtilStrBuf a;
  a.AppendChars("abc");
  vtr_CUtilStrBuf b(a);
  // Unlike copies of the shared text, a copied buffer has its own block, so changing it leaves the
  // original alone.
  b.AppendChar('d');
  EXPECT_STREQ("abc", a.GetChars());
  EXPECT_STREQ("abcd", b.GetChars());
  EXPECT_NE(a.GetChars(), b.GetChars());
  a = b;
  EXPECT_STREQ("abcd", a.GetChars());
  vtr_CUtilStrBuf& alias = a;
  // Releasing the old block before copying would lose the text in a self-assignment.
  a = alias;
  EXPECT_STREQ("abcd", a.GetChars());
  vtr_CUtilStrBuf empty;
  a = empty;
  EXPECT_STREQ("", a.GetChars());
  vtr_CUtilStrBuf fromEmpty(empty);
  EXPECT_STREQ("", fromEmpty.GetChars());
  EXPECT_EQ("abcd", Of(vtr_CUtilStr(b)));
}

// ============================================================================
// Paths
// ============================================================================

TEST(UtilFilesystem, SuffixSplit) {
  struct Case {
    const char* Path;
    const char* Without;
    const char* Suffix;
  };
  // The suffix starts at the last dot, but only if no separator of either kind follows it: in
  // "a/b.c\d" the backslash comes after the dot, so there is no suffix. A name that begins with
  // its only dot, such as ".hidden", is all suffix, and a final dot is a suffix by itself.
  const Case cases[] = {
      {"", "", ""},
      {"file.txt", "file", ".txt"},
      {"dir/file.txt", "dir/file", ".txt"},
      {"dir\\file.txt", "dir\\file", ".txt"},
      {"archive.tar.gz", "archive.tar", ".gz"},
      {"noext", "noext", ""},
      {"v1.2/readme", "v1.2/readme", ""},
      {"v1.2\\readme", "v1.2\\readme", ""},
      {"cfg/.local", "cfg/", ".local"},
      {".hidden", "", ".hidden"},
      {"trailing.", "trailing", "."},
      {".", "", "."},
      {"dir/", "dir/", ""},
      {"a.b/", "a.b/", ""},
      {"a/b.c\\d", "a/b.c\\d", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    vtr_CUtilStr path(c.Path);
    vtr_CUtilStr without = vtr_CUtilFilesystem::GetWithoutSuffix(path);
    vtr_CUtilStr suffix = vtr_CUtilFilesystem::GetSuffix(path);
    EXPECT_EQ(c.Without, Of(without));
    EXPECT_EQ(c.Suffix, Of(suffix));
    // The dot goes with the suffix, so the two parts joined must give back the path with nothing
    // lost or doubled.
    EXPECT_EQ(path, without + suffix);
  }
}

}  // namespace
