// Accelerated runs against the reference, the same texts run the plain way
// (vtr_CLibStreamPrepro::SetAccelerated(false)). The texts aim at what an
// accelerator could get wrong: a table that changes between two uses of one
// body or between two expansions of one value, a name in a body that comes
// to name a macro, reports inside an expansion, parameters found through
// frames further out, active and inactive text, the nesting bound, texts
// that are not plain (comments, line ends, code points beyond ASCII,
// ill-formed bytes), argument lists that a parsed body reads before its
// uses, and text runs that stop inside a token. Each runs with every body
// read at its first use, so that every later use walks its pieces, and with
// the default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/prepro_corpus.h"
#include "lib/stream/prepro_observe_log.h"
#include "lib/stream/prepro_run.h"
#include "lib/stream/prepro_test_peer.h"
#include "util/util_streammem.h"

namespace {

using namespace std::string_literals;

PreproRunResult RunAccelerated(const std::string& text, const PreproRunOptions& opt) {
  const PreproMode accelerated(true);
  return RunPrepro(text, opt);
}

// Accelerated runs started while it lives read every body at its first use.
class BodiesReadAtOnce {
 public:
  BodiesReadAtOnce() { vtr_LibStreamPreproSetBodyReadAtUse(1); }
  ~BodiesReadAtOnce() { vtr_LibStreamPreproSetBodyReadAtUse(vtr_LibStreamPreproBodyReadAtUse); }
  BodiesReadAtOnce(const BodiesReadAtOnce&) = delete;
  BodiesReadAtOnce& operator=(const BodiesReadAtOnce&) = delete;
};

PreproRunResult RunReference(const std::string& text, const PreproRunOptions& opt) {
  const PreproMode reference(false);
  return RunPrepro(text, opt);
}

void ExpectSame(const PreproRunResult& planned, const PreproRunResult& reference) {
  EXPECT_EQ(reference.Out, planned.Out);
  EXPECT_TRUE(reference.Map == planned.Map) << "position maps differ";
  EXPECT_EQ(reference.Reports, planned.Reports);
  EXPECT_EQ(reference.Threw, planned.Threw);
  EXPECT_EQ(reference.ThrownShort, planned.ThrownShort);
  EXPECT_EQ(reference.ThrownValues, planned.ThrownValues);
}

// A chain of count object-like macros, each using the next, the last
// using last.
std::string ObjectChain(const std::string& prefix, int count, const std::string& last) {
  std::string defs;
  for (int i = 0; i < count; ++i)
    defs += "#define " + prefix + std::to_string(i) + " " + (i + 1 < count ? prefix + std::to_string(i + 1) : last) +
            "\n";
  return defs;
}

const std::string Texts[] = {
    // The table changes between two expansions of one value: a value with
    // a line end removes the macro the other value names.
    "x\n#define F(a,b) a b a\n#define G g\nF(G,\n#undef G\n)\nG\n"s,
    // A report in every expansion of a value, and in every run of a body.
    "x\n#define H(x) <x>\n#define F(a) a a a\nF(H(1,2)) F(H())\n"s,
    "x\n#define H(x) x\n#define O H(1\nO O O\n"s,
    // A body's token bound by a frame further out at one use and not at
    // another.
    "x\n#define O q\n#define F(q) O q\nO F(1) O F() O F(O)\n"s,
    "x\n#define O p_1 + P\n#define P p_2\n#define F(p_1,p_2) O P\nO F(a,b) O F(,c) O\n"s,
    // The table changes between uses in the text itself.
    "x\n#define A B\n#define B 1\nA A\n#undef B\nA A\n#define B 2\nA A\n#undef A\nA\n"s,
    // Empty bodies and values, and names bound twice.
    "x\n#define E\n#define F(a) [a] [a]\nF(E) F() F( ) E E F(E E)\n"s,
    "x\n#define F(a,a) a a\nF(1,2) F(1,) F(,2)\n"s,
    // More values than keep memos, and memos inside memos.
    "x\n#define O1 o\n#define O2 O1 O1\n#define O3 O2 O2\n#define F(a,b,c,d,e,f) a b c d e f f e d c b a\n"
    "F(O3,O2,O1,O3 O2,O1 O1,O3) F(1,2,3,4,5,6)\n"s,
    "x\n#define F(a) a a\n#define G(b) F(b) F(b b)\n#define H(c) G(c) G(F(c))\nH(z) H(H(y)) H(H(H(w)))\n"s,
    // Active and inactive text.
    "x\n#define O o O2\n#define O2 p\n#define F(a) a a\n#ifdef NOPE\nO F(O) O\n#else\nO F(O) O\n#endif\n"
    "#ifndef O\nO F(O)\n#endif\nO\n"s,
    // Texts that are not plain: comment openers, code points beyond ASCII,
    // line ends in values.
    "x\n#define F(a) a a\nF(1 /* c */ 2) F(3 / 4) F(5 // 6\n)\n"s,
    "x\n#define F(a) a a\n#define U \xc3\xa9t\xc3\xa9 U2\n#define U2 u\nF(caf\xc3\xa9) U U F(U)\n"s,
    // Text beyond ASCII in bodies and values, taken in runs: a body being
    // recorded must see each such character (its memo keeps ASCII only),
    // and bodies that hold only ASCII around a value beyond it; byte order
    // marks inside bodies and values (a text source delivers them), and
    // ill-formed bytes there.
    "x\n#define G(v) [\xe2\x82\xac v \xd0\xb8\xd0\xbc\xd1\x8f] G2\n#define G2 \xf0\x9f\x98\x80\n#define H(w) <w> <w>\n"
    "G(1) G(\xc3\xa9) H(\xc3\xa9t\xc3\xa9) H(a\xe6\x96\x87" "b) H(G(\xc3\xa9)) G(H(x)) G(1) H(\xc3\xa9t\xc3\xa9)\n"s,
    "x\n#define B \xef\xbb\xbf" "b\xef\xbb\xbf \xc3\xa9\xef\xbb\xbf\xc3\xa9\n#define H(w) <w>\nB B H(\xef\xbb\xbf) H(a\xef\xbb\xbf" "b) "
    "H(\xc3\xa9\xef\xbb\xbf) B\xef\xbb\xbf" "B\n"s,
    "x\n#define I \xc0\xaf\xe2\x82 \xc3\xa9\xed\xa0\x80\xc3\n#define H(w) <w>\nI I H(\xe2\x82) H(\xc3\xa9\xf5) I\n"s,
    "x\n#define F(a) a a\nF(\n#define Z z\nZ) Z\n"s,
    "x\n#define F(a) a\n#define G(b) F(b\n) F(b)\nG(1) G(2)\n"s,
    // Tokens that end a body or a value, where a text run ends with the
    // text: naming nothing, a macro (with and without parameters), a
    // parameter of the use and one bound further out, and one too long to
    // be looked up in a run.
    "x\n#define O o\n#define G(g) [g]\n#define F(a,b) b a\n#define H(q) F(q, q) F(1, O) F(O, G) z\n"
    "F(1, 2) F( 1 ,  O) F(G, tail) H(7) H( O ) F(x, " + std::string(70, 'L') + ")\n"
    "#define L " + std::string(70, 'L') + "\nF(L, L) G(L) H(L)\n"s,
    // Long bodies with many parameter uses (60,000 bytes and a thousand
    // uses, one too long to be read), and many long bodies.
    "x\n#define B(a) " + std::string(60000, 'x') + [] {
      std::string refs;
      for (int i = 0; i < 1000; ++i) refs += " a";
      return refs;
    }() + "\nB(1) B(2) B(3)\n#define L(a) a " + std::string(70000, 'y') + " a\nL(1) L(2) L(3)\n" + [] {
      std::string text;
      for (int i = 0; i < 40; ++i)
        text += "#define M" + std::to_string(i) + "(a) " + std::string(6000, char('a' + i % 26)) + " a a\n";
      for (int use = 0; use < 3; ++use)
        for (int i = 0; i < 40; ++i) text += "M" + std::to_string(i) + "(" + std::to_string(use) + ") ";
      return text + "\n";
    }(),
    // Uses at the end of a line, whose search for a list crosses the line
    // end and finds none, after a run of text: before a directive, text,
    // blanks, blank lines and comments, before a list on a later line, in a
    // value with line ends, in inactive text, with CR LF, at the end.
    "x\n#define O o\n#define F(a) [a]\nt O\n#define P p\nP O  \n  u O /* c */\n\n/* d\n */ #undef P\nP F\n\n(1) O\n"
    "F(t O\n#define Q q\nQ O\n) Q\n#ifdef NOPE\nt O\n#endif\nt O\n\n"s,
    "x\r\n#define O o\r\nt O\r\n#define P p\r\nP O"s,
    // A comment that the end of the text closes, after a use and after a
    // use at a line end.
    "x\n#define O o\nt O /* never\nclosed\n"s,
    "x\n#define O o\nt O\n/* never\nclosed\n"s,
    // A use whose list the end of the text cuts short after a line end,
    // of a macro whose body ends with a use of itself: the body stands on
    // the text's last line, and so do the uses inside it, to the bound.
    "x\n#define X a X\nX(2-\n"s,
    // Unclosed lists inside bodies and values.
    "x\n#define F(a) a a\n#define G F(1\nG G F(G) F(F(2)\n"s,
    // The bound: a body using itself, two using each other.
    "x\n#define S S\nS S\n"s,
    "x\n#define P Q\n#define Q P\nP Q P\n"s,
    "x\n#define F(a) F(a a)\nF(1)\n"s,
    // A body used far from the bound, used again near it (200 levels below
    // a use 70 levels deep), and one used near it first.
    "x\n" + ObjectChain("O", 200, "end") + ObjectChain("C", 70, "O0") + "#define D(a) C0 a\nO0\nC0\nD(O0)\nO0 C0\n",
    // A value expanded far from the bound, expanded again 70 levels deeper
    // (the chain's last body finds the parameter in the frame further out).
    "x\n" + ObjectChain("O", 200, "end") + ObjectChain("W", 70, "a") + "#define F(a) a W0\nF(O0) F(x)\n",
    // Argument lists in the text: blanks, comments and line ends before
    // and inside them, nested parentheses, empty and missing values, too
    // many values, more values than a plain list keeps, an unclosed list.
    "x\n#define F(a,b) [a|b]\nF (1,2) F( 1 , 2 ) F(/* c */1,2) F(1,/* c */2) F /* c */ (1,2) F\n(1,2) F(\n1,2)\n"
    "F((1,2),(3)) F() F(,) F(1) F(1,2,3) F(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18) F(o(1),2)\nF(1,\n"s,
    // Bodies run with values, run again with other values: values that use
    // macros and the macro itself, values passed on to inner uses, and a
    // body that expands its value twice inside another use.
    "x\n#define O o\n#define G(c,d) c-d-c\n#define F(a,b) [a b] G(b,a) a\n"
    "F(1,2) F(x y,O) F(F(1,2),3) F(G(O,O),F(O,G(1,2)))\n"s,
    "x\n#define G(c) c c\n#define F(a) G(a) G(a) a\nF(1) F(2) F(3 4) F(F(5))\n"s,
    // A body's token bound further out where the body is first run, and
    // not where it is run again; and the other way round.
    "x\n#define F(a) a q\n#define G(q) F(q) F(z)\nG(2) F(1) G(4) F(3)\n"s,
    "x\n#define F(a) a q\n#define G(q) F(q) F(z)\nF(1) G(2) F(3) G(4)\n"s,
    "x\n#define F(a) a q\n#define G(q,e) F(q) e\nG(2,) F(1) G(3,4) F(5)\n"s,
    // Values that are empty (the name is left to the table), not plain (line
    // ends that change the table, comments), and values that raise reports.
    "x\n#define b B\n#define F(a,b) a b O\n#define O o\nF(1,2) F(1,) F(,2) F(1,2) F(1 /* c */,2)\n"
    "F(1\n#undef O\n,2) F(1,2)\n"s,
    "x\n#define H(x) x\n#define F(a,b) a b a\nF(1,2) F(H(1,2),3) F(4,H()) F(5,6)\n"s,
    // Names bound twice, and the table changed between uses.
    "x\n#define F(a,a) a a\nF(1,2) F(3,4) F(5,)\n"s,
    "x\n#define F(a) a O\n#define O o\nF(1)\n#undef O\nF(2)\n#define O p\nF(3) F(4)\n"s,
    // Inactive and active text.
    "x\n#define F(a,b) a b O\n#define O o\n#ifdef NOPE\nF(1,2) F(3,4)\n#endif\nF(5,6)\n#ifdef NOPE\nF(7,8)\n"
    "#else\nF(9,0)\n#endif\n"s,
    // Values near the bound: a value whose expansion reaches it, expanded
    // before far from it, and uses deep in a chain.
    "x\n" + ObjectChain("O", 260, "end") + "#define G(c) c c\n#define F(a,b) [a] G(b)\nF(1,2) " + [] {
      std::string uses;
      for (int i = 0; i < 12; ++i) uses += "F(O" + std::to_string(i) + ",2) F(1,O" + std::to_string(i) + ") F(3,4) ";
      return uses;
    }() + "\n",
    "x\n#define G(c) c c\n#define F(a,b) [a] G(b)\nF(1,2)\n" + ObjectChain("C", 250, "F(x,y)") + "C0 C3 F(3,4)\n",
    // Values that use the macro again, at the ends of chains of several
    // lengths: the inner uses meet the bound, the outer one does not.
    "x\n#define F(a,b) [a|b]\nF(1,2)\n" + ObjectChain("C", 246, "F(F(F(x,y),F(y,x)),F(F(x,x),y))") +
        ObjectChain("D", 248, "F(F(F(x,y),F(y,x)),F(F(x,x),y))") +
        ObjectChain("E", 250, "F(F(F(x,y),F(y,x)),F(F(x,x),y))") + "C0 D0 E0 F(3,4)\n",
    // A macro redefined and removed between uses of a body that names it,
    // and the body's own macro redefined while the old body is in use (a
    // value with a line end).
    "x\n#define A 1\n#define B A A\nB B\n#undef A\nB\n#define A(v) <v>\nB B\n#define A 2\nB\n#undef B\nB\n"s,
    "x\n#define F(a) [a] F2\n#define F2 f2\nF(1) F(1) F(2\n#define F(a) {a}\n#undef F2\n) F(3) F(4)\n"s,
    // Names in a body that come to name macros: object-like, then with
    // parameters (the body's argument list goes to it, and to an
    // object-like one too: a wrong count), and a parameter's name.
    "x\n#define B q r(1, (2)) s(\n#define C B B\nC\n#define q Q\nC\n#define r(x,y) [x|y]\nC\n#undef r\n#define r R\n"
    "C\n#define p_1 P\n#define G(p_1) p_1 q p_2\nG(g) G()\n#define p_2 P2\nG(g) G()\n"s,
    // A parameter bound to the empty text: the name falls to the frames
    // further out, then to the table, which changes between uses.
    "x\n#define IN(a) <a>\n#define OUT(a) IN() IN(a) IN( )\nOUT(z) OUT() OUT(z)\n#define a A\nOUT(z) OUT() OUT(z)\n"s,
    "x\n#define IN(a,b) a b\n#define OUT(b) IN(,) IN(b,) IN(,b)\nOUT(1) OUT() OUT(1)\n#define b B\nOUT(1) OUT()\n"s,
    // Duplicate parameter names: the later binds, an empty later one hides
    // the earlier.
    "x\n#define D(a,b,a) a b a\nD(1,2,3) D(1,2) D(1,2,) D(,2,3) D(1,2,3)\n#define a A\nD(1,2) D(1,2,3)\n"s,
    // Argument lists in bodies: the text goes on after the list inside what
    // the pieces read as a comment, inside text, at the body's end, after a
    // list with a report, and lists that nest and hold empty values.
    "x\n#define F(a) [a]\n#define B1 F(1 /* ) */ 2) b1\n#define B2 F(x)+- F (y)*F(z)\n#define B3 q F\n"
    "#define B4 F(1 F(2\n#define B5 F(F(F(1))) F(,) F() F((a,b)) F(F(),F(,))\nB1 B1 B2 B2 B3 B3 (9) B4 B4 B5 B5\n"s,
    "x\n#define F(a,b) a-b\n#define G(x) F(x, F(x x, x)) F(G, x) F(x)\nG(1) G(F(2,3)) G() G(G(4))\n"s,
    // Comments in bodies: block and line ones, between a name and its list,
    // inside a list, one that runs to the body's end, an unclosed one.
    "x\n#define F(a) <a>\n#define C1 a/* x */b // y F(1)\n#define C2 F /* c */ (1) F(/* c */2)/**/F\n"
    "#define C3 x /* F(3)\nC1 C1 C2 C2 C3 C3\n"s,
    // Text beyond ASCII and ill-formed bytes around tokens and lists in
    // bodies, and as values of their lists.
    "x\n#define M(x) <x>\n#define N \xff M(\xc3) \xe2\x82""a M(\xc3\xa9)\xc3\xa9M(\xf0\x9f\x98\x80)\xef\xbb\xbf" "b\nN N M(N)\n"s,
    // Bodies that end in a token: naming nothing, a macro with and without
    // parameters, a parameter; and bodies that are empty, a blank, a comment.
    "x\n#define E e\n#define P(v) [v]\n#define T1(x) x E\n#define T2(x) E x\n#define T3 P\n#define T4 z\n#define Z\n"
    "#define W  \n#define K /* k */\nT1(1)E T2(2)T2 T3(3) T3 (4) T4 T4 Z W K Z(1) T1() T2()\n"s,
    // Block comments that the end of their text closes, each warned of:
    // in a body (at every use, walked in pieces or not), in a value, in a
    // body's argument list and before it, in the search for a list, in
    // inactive text, at the end of the source.
    "x\n#define C c /* open\n#define F(a) [a]\n#define G F /* g\n#define H F(1 /* h)\n"
    "C C C C C F(/* v) F(1 /* w) G G G G G H H H H H F(C) F(C) F(C) F(C)\n#ifdef NOPE\n/* x\n#endif\n"s,
    "x\n#define F(a) [a]\nF(1) F /* open\n"s,
    "x\n\xff#define C \xc3 /* \xe9\nC C C C\n/* \xfe"s,
    // The bound met inside a body and inside a value of a body's list.
    "x\n#define P(x) P(x x) y\nP(1) P(2)\n#define Q(x) x\n#define R Q(Q(R)) r\nR R\n"s,
};

// Bodies a client gives the table, which a text cannot: line ends in a
// body, before and inside its argument lists, with a directive after them.
TEST(PreproModes, BodiesWithLineEnds) {
  const std::string bodies[] = {"F(1,\n2) tail\n#define Z z\nZ", "\n#define Y y\nY F(3) Y", "F\n(4) x\r\ny",
                                "a F(5\n) b F(6\n#undef F\n) c F(7)"};
  for (const std::string& content : bodies) {
    SCOPED_TRACE(content);
    auto run = [&](bool accelerated) {
      const BodiesReadAtOnce atOnce;
      vtr_CLibStreamPreproState state;
      vtr_CUtilArray<vtr_CUtilStr> names;
      names.Append(vtr_CUtilStr("a"));
      names.Append(vtr_CUtilStr("b"));
      state.Define(nullptr, vtr_CUtilStr("def"), vtr_CUtilStr("F"), names, vtr_CUtilStr("[a|b]"));
      state.DefineSimple(nullptr, vtr_CUtilStr("def"), vtr_CUtilStr("B"), vtr_CUtilStr(content.c_str()));
      PreproRunOptions opt;
      opt.State = &state;
      return accelerated ? RunAccelerated("x\nB B B\n", opt) : RunReference("x\nB B B\n", opt);
    };
    ExpectSame(run(true), run(false));
  }
}

// Every layer of acceleration on its own and with the others, with and
// without a handler.
TEST(PreproModes, AcceleratedRunsMatchTheReference) {
  for (unsigned layersOff = 0; layersOff < 8; ++layersOff) {
    SCOPED_TRACE("layers left out " + std::to_string(layersOff));
    for (size_t i = 0; i < sizeof Texts / sizeof Texts[0]; ++i) {
      SCOPED_TRACE("text " + std::to_string(i));
      for (bool handler : {true, false}) {
        SCOPED_TRACE(handler ? "with handler" : "without handler");
        PreproRunOptions opt;
        opt.Handler = handler;
        const PreproRunResult reference = RunReference(Texts[i], opt);
        vtr_CLibStreamPreproTestPeer::SetLayersOff(layersOff);
        ExpectSame(RunAccelerated(Texts[i], opt), reference);
        {
          const BodiesReadAtOnce atOnce;
          ExpectSame(RunAccelerated(Texts[i], opt), reference);
        }
        vtr_CLibStreamPreproTestPeer::SetLayersOff(0);
      }
    }
  }
}

TEST(PreproModes, AcceleratedRunsMatchWithoutADestinationAndUnderOtherSyntax) {
  vtr_CLibStreamPreproCfg oddComments = CStyleCfg();
  oddComments.CommentLineBeg1 = 'o', oddComments.CommentLineBeg2 = 0;  // a token character
  vtr_CLibStreamPreproCfg noComments = CStyleCfg();
  noComments.CommentLineBeg1 = noComments.CommentBlockBeg1 = 0;
  const BodiesReadAtOnce atOnce;
  for (const std::string& text : Texts) {
    SCOPED_TRACE(text.substr(0, 60));
    PreproRunOptions opt;
    opt.Dest = false;
    ExpectSame(RunAccelerated(text, opt), RunReference(text, opt));
    for (const vtr_CLibStreamPreproCfg& cfg : {oddComments, noComments}) {
      opt.Dest = true;
      opt.Cfg = cfg;
      ExpectSame(RunAccelerated(text, opt), RunReference(text, opt));
    }
  }
}

// A single-byte encoding reads ASCII from the stream's window as UTF-8
// does (the bulk runs take it), and every other byte one by one.
TEST(PreproModes, AcceleratedRunsMatchInSingleByteEncodings) {
  const BodiesReadAtOnce atOnce;
  for (int32_t encoding : {vtr_CUtilUnicodeStream::ReadAutoWindows1252, vtr_CUtilUnicodeStream::ReadLatin1}) {
    SCOPED_TRACE(vtr_CUtilUnicodeStream::NameOf(encoding));
    for (const std::string& text : Texts) {
      SCOPED_TRACE(text.substr(0, 60));
      PreproRunOptions opt;
      opt.InputEncoding = encoding;
      ExpectSame(RunAccelerated(text, opt), RunReference(text, opt));
    }
  }
}

// A message handler that changes the table while it is told of a report
// raised inside a body (a wrong count, an unclosed list): what the rest of
// the body names is looked up in the changed table, a body being run stays
// whole when its macro is redefined or removed, and a body read under the
// old table serves the new one.
TEST(PreproModes, AHandlerThatChangesTheTableWhileToldOfAReport) {
  const std::string text = "x\n#define H(x) <x>\n#define G g\n#define F2 G\n#define F(a) [a|G|a] H(1,2) G a F2 H(\n"
                           "F(1) F(2) G(3) F(H(1,2) F(y) G) F(3) G F(H()) F(w) F2 F2\n";
  using Change = void (*)(vtr_CLibStreamPreproState&, int);
  const Change changes[] = {
      [](vtr_CLibStreamPreproState& state, int n) {
        const std::string name = "UNUSED" + std::to_string(n);
        state.DefineSimple(nullptr, vtr_CUtilStr("handler"), vtr_CUtilStr(name.c_str()), vtr_CUtilStr("u"));
      },
      [](vtr_CLibStreamPreproState& state, int n) {  // G and F2 by turns
        state.RemoveMacro(vtr_CUtilStr(n % 2 == 0 ? "G" : "F2"));
        const std::string body = "G" + std::to_string(n);
        state.DefineSimple(nullptr, vtr_CUtilStr("handler"), vtr_CUtilStr(n % 2 == 0 ? "G" : "F2"),
                           vtr_CUtilStr(body.c_str()));
      },
      [](vtr_CLibStreamPreproState& state, int n) {  // the macro whose body reports
        state.RemoveMacro(vtr_CUtilStr("F"));
        if (n % 3 != 0) {
          vtr_CUtilArray<vtr_CUtilStr> names;
          names.Append(vtr_CUtilStr("a"));
          const std::string body = "{a G " + std::to_string(n) + "} H(1,2)";
          state.Define(nullptr, vtr_CUtilStr("handler"), vtr_CUtilStr("F"), names, vtr_CUtilStr(body.c_str()));
        }
      },
  };
  for (const Change change : changes) {
    auto run = [&](bool accelerated) {
      const BodiesReadAtOnce atOnce;
      vtr_CLibStreamPreproState state;
      int reports = 0;
      PreproRunOptions opt;
      opt.State = &state;
      opt.OnReport = [&](const vtr_CUtilMsg&) {
        if (reports < 40) change(state, reports);
        ++reports;
      };
      PreproRunResult result = accelerated ? RunAccelerated(text, opt) : RunReference(text, opt);
      EXPECT_GT(reports, 2);
      return result;
    };
    ExpectSame(run(true), run(false));
  }
}

// One table across runs under two configurations: what one run read of a
// body must not serve the other (a comment opener in the body and in a value
// of its list is plain text under the first and opens a comment under the
// second), and the body read again under the first must serve it again.
TEST(PreproModes, ABodyIsReadAgainUnderAnotherConfiguration) {
  vtr_CLibStreamPreproCfg noComments = CStyleCfg();
  noComments.CommentLineBeg1 = noComments.CommentBlockBeg1 = 0;
  const std::string define = "x\n#define B a ;; b\n#define F(v) <v>\n#define O B B F(c ;; d) F(;;)\n";
  const std::string use = "x\nO B O\n";
  vtr_CLibStreamPreproCfg semicolonComments = noComments;
  semicolonComments.CommentLineBeg1 = ';', semicolonComments.CommentLineBeg2 = ';';
  std::vector<std::string> planned, reference;
  const BodiesReadAtOnce atOnce;
  for (bool plans : {true, false}) {
    const PreproMode mode(plans);
    vtr_CLibStreamPreproState state;
    PreproRunOptions opt;
    opt.State = &state;
    opt.Cfg = noComments;
    RunPrepro(define, opt);
    std::vector<std::string>& outs = plans ? planned : reference;
    for (const vtr_CLibStreamPreproCfg& cfg : {noComments, semicolonComments, noComments, semicolonComments}) {
      opt.Cfg = cfg;
      outs.push_back(RunPrepro(use, opt).Out);
    }
  }
  EXPECT_EQ(reference, planned);
  EXPECT_NE(planned[0], planned[1]);
}

// A client's frame binds names in its map, which every expansion inside it
// must search, lent bindings or not.
TEST(PreproModes, AClientsFrameIsSearchedByAcceleratedBodies) {
  auto run = [](bool plans) {
    const PreproMode mode(plans);
    const BodiesReadAtOnce atOnce;
    vtr_CLibStreamPreproState state;
    state.DefineSimple(nullptr, vtr_CUtilStr("def"), vtr_CUtilStr("O"), vtr_CUtilStr("q + r"));
    vtr_CUtilArray<vtr_CUtilStr> names;
    names.Append(vtr_CUtilStr("a"));
    state.Define(nullptr, vtr_CUtilStr("def"), vtr_CUtilStr("F"), names, vtr_CUtilStr("a O a"));
    vtr_CLibStreamPreproExpand client;
    client.ParamMap.Set(vtr_CUtilStr("q"), vtr_CUtilStr("bound"));
    vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
    vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(
        new vtr_CLibStreamPreproDest(out.Get(), vtr_CUtilUnicodeStream::WriteUtf8));
    vtr_CUtilTextStreamPos pos;
    pos.Init(vtr_CUtilStr("client"));
    const vtr_CLibStreamPreproCfg cfg = CStyleCfg();
    vtr_CUtilArray<vtr_CUtilStr> values;
    values.Append(vtr_CUtilStr("O"));
    for (int i = 0; i < 2; ++i) {
      vtr_CLibStreamPreproTestPeer::ExecMacro(nullptr, nullptr, nullptr, &state, cfg, &client, dest.Get(), true, pos,
                                              vtr_CUtilStr("F"), state.SearchMacro("F"), values);
      vtr_CLibStreamPreproTestPeer::ExecMacro(nullptr, nullptr, nullptr, &state, cfg, &client, dest.Get(), true, pos,
                                              vtr_CUtilStr("O"), state.SearchMacro("O"), vtr_CUtilArray<vtr_CUtilStr>());
    }
    return TextOf(*out);
  };
  const std::string planned = run(true);
  EXPECT_EQ(run(false), planned);
  EXPECT_NE(planned.find("bound"), std::string::npos) << planned;
}

// The switches for conventional texts and an observer, with every layer:
// the same output, reports and events both ways. Each text also runs with
// its first line a directive line (the "x" line left out) and with a blank
// after every directive character.
TEST(PreproModes, AcceleratedRunsMatchUnderTheSwitchesAndWithAnObserver) {
  for (unsigned layersOff = 0; layersOff < 8; ++layersOff) {
    SCOPED_TRACE("layers left out " + std::to_string(layersOff));
    for (const std::string& text : Texts) {
      SCOPED_TRACE(text.substr(0, 60));
      std::string blanks = text;
      for (size_t at = blanks.find("\n#"); at != std::string::npos; at = blanks.find("\n#", at + 3))
        blanks.insert(at + 2, " ");
      for (const std::string& variant : {text, text.substr(text.compare(0, 2, "x\n") == 0 ? 2 : 0), blanks}) {
        std::vector<std::string> logs[2];
        PreproRunResult results[2];
        for (int accelerated = 0; accelerated < 2; ++accelerated) {
          PreproLogObserver observer(logs[accelerated]);
          PreproRunOptions opt;
          opt.Cfg.DirectiveOnFirstLine = true;
          opt.Cfg.BlanksAfterDirectiveChar = true;
          opt.Cfg.SetObserver(&observer);
          vtr_CLibStreamPreproTestPeer::SetLayersOff(accelerated != 0 ? layersOff : 0);
          const BodiesReadAtOnce atOnce;
          results[accelerated] = accelerated != 0 ? RunAccelerated(variant, opt) : RunReference(variant, opt);
          vtr_CLibStreamPreproTestPeer::SetLayersOff(0);
        }
        ExpectSame(results[1], results[0]);
        EXPECT_EQ(logs[0], logs[1]);
      }
    }
  }
}

// Every kind of the benchmark corpora that is one file.
TEST(PreproModes, AcceleratedRunsMatchTheReferenceOnCorpora) {
  for (const char* kind :
       {"plain", "macro", "many-macros --defs 2000", "long-lines", "crlf", "comment-heavy", "deep-nesting", "non-ascii"}) {
    SCOPED_TRACE(kind);
    const std::string text = PreproCorpusPrefix(kind);
    if (text.empty()) GTEST_SKIP() << "the corpus generator (python3, bench/prepro_corpus.py) did not run";
    ExpectSame(RunAccelerated(text, PreproRunOptions()), RunReference(text, PreproRunOptions()));
  }
}

}  // namespace

