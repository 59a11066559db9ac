// The column side of the position map: FindSrcCharPos gives every output
// character the exact position it was written with, for writes of single
// characters, runs that follow the source and runs that hold at one place,
// line ends of every kind and characters of any width; and, through the
// preprocessor, the place each character of a text comes from.
#include "support/text_pos.h"
#include "lib/stream/prepro_run.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pos = vtr_CUtilTextStreamPos;
using Dest = vtr_CLibStreamPreproDest;

struct Output {
  explicit Output(int32_t encoding = vtr_CUtilUnicodeStream::WriteUtf8)
      : Stream(new vtr_CUtilStreamMem(vtr_CUtilStr("out.txt"))), To(new Dest(Stream.Get(), encoding)) {}
  vtr_CUtilRef<vtr_CUtilStreamMem> Stream;
  vtr_CUtilRef<Dest> To;
};

std::string Str(const Pos& pos) {
  return std::string(pos.GetName().GetCharsOrEmpty()) + ":" + std::to_string(pos.GetLine()) + ":" +
         std::to_string(pos.GetCol());
}

std::string Utf8Of(int32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12)), s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18)), s += char(0x80 | ((c >> 12) & 0x3F)), s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

// Writes through a destination and keeps, for every output place, the
// position its character was written with: what FindSrcCharPos must give.
// A later character at the same place (the one after the line feed of a
// carriage return and line feed) is the one kept.
class Model {
 public:
  explicit Model(Dest& dest) : To(dest) { At.Init(vtr_CUtilStr("out.txt")); }

  void Char(const Pos& src, int32_t c) {
    To.WriteChar(src, c);
    Note(src, c);
  }
  // A run that follows the source from src on (no line ends).
  void Text(const Pos& src, const std::vector<int32_t>& chars) {
    std::string bytes;
    for (int32_t c : chars) bytes += Utf8Of(c);
    To.WriteTextRun(src, bytes.data(), int(bytes.size()), int(chars.size()));
    Pos p = src;
    for (int32_t c : chars) {
      Note(p, c);
      p.HandleUnicodeChar(c);
    }
  }
  // A run whose every character stands at src.
  void Held(const Pos& src, const std::vector<int32_t>& chars) {
    std::string bytes;
    for (int32_t c : chars) bytes += Utf8Of(c);
    To.WriteHeldRun(src, bytes.data(), int(bytes.size()), int(chars.size()));
    for (int32_t c : chars) Note(src, c);
  }

  // Every place written is answered with its character's position.
  void Check() const {
    for (const auto& kept : Want) {
      SCOPED_TRACE("output " + std::to_string(kept.first.first) + ":" + std::to_string(kept.first.second));
      ASSERT_EQ(kept.second, Str(To.FindSrcCharPos(kept.first.first, kept.first.second)));
    }
    ASSERT_TRUE(To.IsColMapExact());
  }

 private:
  void Note(const Pos& src, int32_t c) {
    Want[{At.GetLine(), At.GetCol()}] = Str(src);
    At.HandleUnicodeChar(c);
  }

  Dest& To;
  Pos At;
  std::map<std::pair<int32_t, int32_t>, std::string> Want;
};

std::vector<int32_t> CharsOf(const char* ascii) {
  std::vector<int32_t> chars;
  for (const char* p = ascii; *p != 0; ++p) chars.push_back(static_cast<unsigned char>(*p));
  return chars;
}

// The shapes the preprocessor writes, each checked character by character:
// copied text, an expansion (its blank, its text held, its closing blank,
// then the text after the use at the use's place), a comment inside a line,
// a comment across lines, CR LF, a run that starts on the line feed of a
// CR LF, characters beyond U+FFFF (one column each), and a switch of
// source in the middle of a line.
TEST(PreproColMap, EveryCharacterMapsToThePositionItWasWrittenWith) {
  struct Case {
    const char* Name;
    void (*Write)(Model& m);
  };
  const Case cases[] = {
      {"copied text across lines",
       [](Model& m) {
         m.Text(PosAt("a", 1, 1), CharsOf("abc"));
         m.Char(PosAt("a", 1, 4), '\n');
         m.Text(PosAt("a", 2, 1), CharsOf("de"));
       }},
      {"an expansion in a line",
       [](Model& m) {
         m.Text(PosAt("a", 3, 1), CharsOf("x = "));
         m.Char(PosAt("a", 3, 10), ' ');
         m.Held(PosAt("a", 3, 10), CharsOf("body text"));
         m.Char(PosAt("a", 3, 10), ' ');
         m.Char(PosAt("a", 3, 10), ' ');
         m.Held(PosAt("a", 3, 10), CharsOf("inner"));
         m.Char(PosAt("a", 3, 10), ' ');
         m.Text(PosAt("a", 3, 10), CharsOf("; y"));
         m.Char(PosAt("a", 3, 13), '\n');
       }},
      {"an expansion held from its first character, then a second use",
       [](Model& m) {
         m.Held(PosAt("a", 1, 7), CharsOf("aa"));
         m.Held(PosAt("a", 1, 7), CharsOf("bb"));
         m.Held(PosAt("a", 1, 12), CharsOf("cc"));
         m.Char(PosAt("a", 1, 12), 'd');
         m.Char(PosAt("a", 1, 13), 'e');
         m.Held(PosAt("a", 1, 14), CharsOf("ff"));
       }},
      {"a comment inside a line and across lines",
       [](Model& m) {
         m.Text(PosAt("a", 1, 1), CharsOf("a "));
         m.Char(PosAt("a", 1, 10), ' ');
         m.Text(PosAt("a", 1, 10), CharsOf(" b "));
         m.Char(PosAt("a", 4, 3), ' ');
         m.Text(PosAt("a", 4, 3), CharsOf(" c"));
         m.Char(PosAt("a", 4, 6), '\n');
         m.Text(PosAt("a", 5, 1), CharsOf("d"));
       }},
      {"CR LF and lone CR",
       [](Model& m) {
         m.Char(PosAt("a", 1, 1), 'x');
         m.Char(PosAt("a", 1, 2), '\r');
         m.Char(PosAt("a", 2, 1), '\n');
         m.Char(PosAt("a", 2, 1), 'y');
         m.Char(PosAt("a", 2, 2), '\r');
         m.Char(PosAt("a", 3, 1), 'z');
         m.Char(PosAt("b", 7, 4), '\n');
         m.Char(PosAt("b", 8, 1), 'w');
       }},
      {"characters beyond U+FFFF and in other scripts",
       [](Model& m) {
         m.Text(PosAt("a", 1, 1), {0x1F600, 'x', 0x10348, 0xE9});
         m.Char(PosAt("a", 1, 5), 0x1F601);
         m.Held(PosAt("a", 1, 9), {0x1F602, 0x20AC, 'q'});
         m.Text(PosAt("a", 1, 9), {0x1F603, 'r'});
       }},
      {"a switch of source within a line",
       [](Model& m) {
         m.Text(PosAt("main", 1, 1), CharsOf("ab "));
         m.Text(PosAt("inc", 1, 1), CharsOf("cd"));
         m.Char(PosAt("inc", 1, 3), '\n');
         m.Text(PosAt("main", 2, 1), CharsOf("ef"));
       }},
      {"a held line end, then the next line of the source",
       [](Model& m) {
         m.Char(PosAt("a", 1, 5), ' ');
         m.Char(PosAt("a", 1, 5), '\n');
         m.Text(PosAt("a", 2, 1), CharsOf("gh"));
         m.Char(PosAt("a", 2, 3), '\n');
         m.Held(PosAt("a", 2, 9), CharsOf("ij"));
         m.Char(PosAt("a", 2, 9), '\n');
         m.Char(PosAt("a", 2, 9), 'k');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (int32_t encoding : {vtr_CUtilUnicodeStream::WriteUtf8, vtr_CUtilUnicodeStream::WriteUtf16Le}) {
      Output out(encoding);
      Model m(*out.To);
      c.Write(m);
      m.Check();
    }
  }
}

// Writes of every kind at random places, near the last one or far from it,
// from three sources, with line ends of every kind: the map answers every
// character exactly, across its blocks, and its copy answers the same.
TEST(PreproColMap, RandomWritesMapExactly) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    Output out(trial % 3 == 0 ? vtr_CUtilUnicodeStream::WriteUtf16Be : vtr_CUtilUnicodeStream::WriteUtf8);
    Model m(*out.To);
    const char* const names[] = {"a", "b", "c"};
    Pos next = PosAt("a", 1, 1);
    Pos last = next;
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (int step = 0; step < 600; ++step) {
      // Where the next write comes from: on from the last, the last place
      // again, a jump within the line, to another line or source.
      Pos from = next;
      switch (pick(8)) {
        case 0: from = last; break;
        case 1: from.SetCol(1 + pick(40)); break;
        case 2: from = PosAt(names[pick(3)], 1 + pick(30), 1 + pick(20)); break;
        default: break;
      }
      std::vector<int32_t> chars;
      const int len = 1 + pick(5);
      for (int i = 0; i < len; ++i) {
        const int k = pick(12);
        chars.push_back(k == 0 ? 0x1F600 + pick(10) : k == 1 ? 0xE9 : k == 2 ? 0x4E2D : 'a' + pick(26));
      }
      switch (pick(6)) {
        case 0: {
          const int32_t ends[] = {'\n', '\r', '\n'};
          const int32_t c = ends[pick(3)];
          m.Char(from, c);
          next = from;
          next.HandleUnicodeChar(c);
          break;
        }
        case 1:
          m.Held(from, chars);
          next = from;
          next.AdvanceCols(1);
          break;
        case 2:
          m.Char(from, chars[0]);
          next = from;
          next.HandleUnicodeChar(chars[0]);
          break;
        default:
          m.Text(from, chars);
          next = from;
          next.AdvanceCols(int32_t(chars.size()));
          break;
      }
      last = from;
    }
    SCOPED_TRACE("trial " + std::to_string(trial));
    m.Check();
    // The first column of every line names the line map's place.
    for (int32_t line = 1; line <= out.To->GetDestPos().GetLine(); ++line) {
      const Pos first = out.To->FindSrcCharPos(line, 1);
      const Pos byLine = out.To->FindSrcPos(line);
      ASSERT_EQ(std::string(byLine.GetName().GetCharsOrEmpty()) + ":" + std::to_string(byLine.GetLine()),
                std::string(first.GetName().GetCharsOrEmpty()) + ":" + std::to_string(first.GetLine()))
          << "line " << line;
    }
    Dest copy(*out.To);
    for (int32_t line = 0; line < 40; ++line)
      for (int32_t col = 0; col < 30; ++col)
        ASSERT_EQ(Str(out.To->FindSrcCharPos(line, col)), Str(copy.FindSrcCharPos(line, col)));
  }
}

// Outside what was written: before the first character the place itself
// with the empty name; past a line's end and past the output the last
// piece goes on; the first column agrees with FindSrcPos.
TEST(PreproColMap, PlacesOutsideTheOutput) {
  Output out;
  EXPECT_EQ(":4:9", Str(out.To->FindSrcCharPos(4, 9)));
  out.To->WriteTextRun(PosAt("a", 5, 3), "abc", 3, 3);
  out.To->WriteChar(PosAt("a", 5, 6), '\n');
  out.To->WriteChar(PosAt("a", 9, 2), ' ');
  out.To->WriteHeldRun(PosAt("a", 9, 2), "xyz", 3, 3);
  EXPECT_EQ("a:5:3", Str(out.To->FindSrcCharPos(1, 1)));
  EXPECT_EQ("a:5:6", Str(out.To->FindSrcCharPos(1, 4)));   // the line end
  EXPECT_EQ("a:5:10", Str(out.To->FindSrcCharPos(1, 8)));  // past it
  EXPECT_EQ("a:9:2", Str(out.To->FindSrcCharPos(2, 4)));
  EXPECT_EQ("a:9:38", Str(out.To->FindSrcCharPos(2, 40)));  // past the output: on after the place held
  EXPECT_EQ("a:12:7", Str(out.To->FindSrcCharPos(5, 7)));  // later lines go on from the source's
  EXPECT_EQ(":0:5", Str(out.To->FindSrcCharPos(0, 5)));
  for (int32_t line = 1; line <= 2; ++line) {
    const Pos first = out.To->FindSrcCharPos(line, 1);
    const Pos byLine = out.To->FindSrcPos(line);
    EXPECT_EQ(std::string(byLine.GetName().GetCharsOrEmpty()) + ":" + std::to_string(byLine.GetLine()),
              std::string(first.GetName().GetCharsOrEmpty()) + ":" + std::to_string(first.GetLine()));
  }
}

// Through the preprocessor, in both modes: each token of the output and the
// place it comes from. Text is copied column by column; an expansion, its
// parameters' values and the blanks around it stand at the place after the
// use (after its argument list), where the text after the use goes on.
struct TokenCase {
  const char* Name;
  std::string Text;
  std::vector<std::string> Want;  // "token@line:col" for every token of the output, in order
};

std::vector<std::string> TokensWithPlaces(const std::string& out, const Dest& dest) {
  std::vector<std::string> found;
  Pos at;
  at.Init(vtr_CUtilStr("out"));
  const char* p = out.c_str();
  const char* end = p + out.size();
  std::string token;
  Pos tokenAt;
  auto flush = [&] {
    if (token.empty()) return;
    const Pos src = dest.FindSrcCharPos(tokenAt.GetLine(), tokenAt.GetCol());
    found.push_back(token + "@" + std::to_string(src.GetLine()) + ":" + std::to_string(src.GetCol()));
    token.clear();
  };
  while (p < end) {
    const char* q = p;
    const int32_t c = vtr_CUtilUnicodeStr::Parse(q);
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (blank) {
      flush();
    } else {
      if (token.empty()) tokenAt = at;
      token.append(p, size_t(q - p));
    }
    at.HandleUnicodeChar(c);
    p = q;
  }
  flush();
  return found;
}

TEST(PreproColMap, TokensOfTextsMapToWhereTheyCameFrom) {
  const TokenCase cases[] = {
      {"plain text on two lines", "ab cd\n  ef\n", {"ab@1:1", "cd@1:4", "ef@2:3"}},
      {"a comment in a line and one across lines",
       "a /* x */ b /* y\nz */ c\nd\n",
       {"a@1:1", "b@1:11", "c@2:6", "d@3:1"}},
      {"an object-like macro",
       "\n#define M one two\nx M y\n",
       {"x@3:1", "one@3:5", "two@3:5", "y@3:5"}},
      {"a macro with parameters, nested",
       "\n#define F(a,b) [ a | b ] G\n#define G g\nq F(1, two) r\n",
       {"q@4:1", "[@4:12", "1@4:12", "|@4:12", "two@4:12", "]@4:12", "g@4:12", "r@4:13"}},
      {"CR LF lines", "ab\r\ncd ef\r\n", {"ab@1:1", "cd@2:1", "ef@2:4"}},
      {"characters beyond U+FFFF count one column each",
       "\xF0\x9F\x98\x80x \xC3\xA9y z\n",
       {"\xF0\x9F\x98\x80x@1:1", "\xC3\xA9y@1:4", "z@1:7"}},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool accelerated : {true, false}) {
      SCOPED_TRACE(accelerated ? "accelerated" : "plain");
      PreproMode mode(accelerated);
      vtr_CLibStreamPreproCfg cfg = CStyleCfg();
      vtr_CLibStreamPreproState state;
      vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
      vtr_CUtilRef<Dest> dest(new Dest(out.Get(), vtr_CUtilUnicodeStream::WriteUtf8));
      vtr_CUtilRef<vtr_CUtilStreamMem> in(
          new vtr_CUtilStreamMem(vtr_CUtilStr("src"), c.Text.data(), int64_t(c.Text.size())));
      vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(in.Get()));
      vtr_CLibStreamPrepro::ExecSrc(nullptr, nullptr, nullptr, &state, cfg, dest.Get(), src.Get());
      const std::string text(reinterpret_cast<const char*>(out->GetData()), size_t(out->GetSize()));
      EXPECT_EQ(c.Want, TokensWithPlaces(text, *dest)) << text;
    }
  }
}

}  // namespace
