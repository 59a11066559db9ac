// The main loop, the directives, macro and parameter expansion and resource
// inclusion, end to end over memory streams. Most cases are rows of (input,
// expected output, expected reports); every row runs once with a handler
// and once without, where the first report must be thrown and the output
// written until then must be the same.
#include "lib/stream/prepro_run.h"
#include "lib/stream/prepro_test_peer.h"
#include "support/counting_hooks.h"
#include "support/mem_resmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Peer = vtr_CLibStreamPreproTestPeer;
using Strs = std::vector<std::string>;

// The resources every row can include.
void AddResources(vtr_CTestResMgrMem& mgr) {
  // Without a line end of its own, so in the output "R1" is directly followed by the line end of
  // the include line.
  mgr.Add("one", "R1");
  // The definition stands on the second line because a resource does not begin at a line start; on
  // the first line it would be plain text, which "dirfirst" shows.
  mgr.Add("defs", "x\n#define FROMRES res\n");
  // Its "#endif" has no conditional within this resource. The run of the resource ends there and
  // "after" is not written.
  mgr.Add("closer", "\n#endif\nafter");
  mgr.Add("dirfirst", "#define Q q\n");
  // Opens a conditional and ends without closing it, which has to be reported against this
  // resource even if the including source has an "#endif" later.
  mgr.Add("opens", "\n#ifdef D\nin\n");
}

// Single bits, so they can be combined. A set bit takes a collaborator away, and a row that names
// no flags runs with macro table, destination and resource manager.
enum RowFlags { NoState = 1, NoDest = 2, NoResMgr = 4 };

// A report is written as code@source:line:column, with lines and columns counted from 1. Reports
// are listed in the order they are made, which matters because the run without a handler is
// compared with the first one.
struct Row {
  const char* Name;
  std::string In;
  std::string Out;
  Strs Reports;
  int Flags = 0;
};

PreproRunResult RunRow(const Row& row, bool handler) {
  // Built anew for each run, so requests recorded in one run cannot show up in the next. The
  // options hold only a pointer to it, and it outlives the call that uses them.
  vtr_CTestResMgrMem mgr;
  AddResources(mgr);
  PreproRunOptions opt;
  opt.Handler = handler;
  opt.UseState = (row.Flags & NoState) == 0;
  opt.Dest = (row.Flags & NoDest) == 0;
  opt.ResMgr = (row.Flags & NoResMgr) ? nullptr : &mgr;
  return RunPrepro(row.In, opt);
}

void CheckRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    PreproRunResult got = RunRow(row, true);
    EXPECT_FALSE(got.Threw) << ShortOf(got.Thrown);
    EXPECT_EQ(row.Out, got.Out);
    EXPECT_EQ(row.Reports, got.Reports);
    for (size_t i = 0; i < got.Levels.size(); ++i) EXPECT_EQ(IsWarningShort(got.Reports[i]) ? 1 : 2, got.Levels[i]);

    // Without a handler the first error ends the run, and what was
    // written before it stays; warnings are never thrown.
    PreproRunResult thrown = RunRow(row, false);
    const std::vector<std::string> errors = ErrorsOf(row.Reports);
    if (errors.empty()) {
      EXPECT_FALSE(thrown.Threw) << ShortOf(thrown.Thrown);
      EXPECT_EQ(row.Out, thrown.Out);
    } else {
      ASSERT_TRUE(thrown.Threw);
      EXPECT_EQ(errors.front(), ShortOf(thrown.Thrown));
      EXPECT_EQ(0u, got.Out.compare(0, thrown.Out.size(), thrown.Out)) << thrown.Out;
    }
  }
}

// ============================================================================
// The road of a typical request
// ============================================================================

TEST(PreproExec, RoadOfATypicalRequest) {
  vtr_CTestResMgrMem mgr;
  // The definition is on the second line and the use on the third: a directive is recognised only
  // after a line end, and the first line of a resource has none before it.
  mgr.Add("road", "plain text\n#define X(a) a+1\nX(2)\n");
  vtr_CUtilNotifGatherCollect gather;
  PreproRunOptions opt;
  opt.ResMgr = &mgr;
  opt.Gather = &gather;
  opt.Resource = "road";
  PreproRunResult got = RunPrepro("", opt);

  // The use: blank, the body's own blank, the parameter's blank, 2, its
  // blank, +1, the closing blank.
  EXPECT_EQ("plain text\n\n   2 +1 \n", got.Out);
  EXPECT_TRUE(got.Reports.empty());
  // Output and source advance together line by line: one run.
  EXPECT_EQ((std::vector<PreproMapRow>{{1, "road", 1}}), got.Map);

  ASSERT_EQ(1u, mgr.Requests.size());
  // The outermost request carries "client", while a request made by an include line carries the
  // position of its name literal, as IncludePositions shows.
  EXPECT_EQ("client", mgr.Requests[0].Location);
  EXPECT_EQ("road", mgr.Requests[0].Name);
  EXPECT_EQ(1, mgr.Requests[0].Mode);
  EXPECT_EQ(0, mgr.Requests[0].Flags);
  // A receiver is handed to the manager because a gatherer is set. The same entry is what the
  // gatherer counts below.
  EXPECT_TRUE(mgr.Requests[0].HadRecv);
  EXPECT_EQ(1, gather.GetCount());
}

// ============================================================================
// Directives and the line-start state
// ============================================================================

TEST(PreproExec, DirectiveRows) {
  CheckRows({
      {"first line directive is text", "#define X 1\nX", "#define X 1\nX", {}},
      {"tokens and blanks before the directive char", "a\nb c #define X 1\nX", "a\nb c \n 1 ", {}},
      {"another character before it", "a\n+#define X 1\nX", "a\n+#define X 1\nX", {}},
      {"blank after the directive char", "a\n# x\n", "a\n x\n", {"error_expecting_token@src:2:2"}},
      {"lone directive char", "a\n#\nb", "a\n\nb", {"error_expecting_token@src:2:2"}},
      {"directive on the last line without line end", "a\n#define X 1", "a\n", {}},
      {"endif without if ends the source", "a\n#endif\nb", "a\n", {"error_endif_without_if@src:2:1"}},
      {"else without if ends the source", "a\n#else\nb", "a\n", {"error_else_without_if@src:2:1"}},
      {"source ends in the first branch", "a\n#ifdef X\nb", "a\n\n", {"error_expecting_endif_or_else@src:3:2"}},
      {"source ends in the second branch", "a\n#ifdef X\nb\n#else\nc", "a\n\n\n\nc",
       {"error_expecting_endif@src:5:2"}},
      {"one report per open conditional", "\n#ifdef X\n#ifndef Y\n", "\n\n\n",
       {"error_expecting_endif_or_else@src:4:1", "error_expecting_endif_or_else@src:4:1"}},
      {"second else, then a stray endif", "\n#define D\n#ifdef D\nx\n#else\ny\n#else\nz\n#endif\nw",
       "\n\n\nx\n\n\n\nz\n", {"error_expecting_endif@src:7:6", "error_endif_without_if@src:9:1"}},
      {"ifndef holds for an undefined name", "\n#ifndef U\nyes\n#else\nno\n#endif\nend", "\n\nyes\n\n\n\nend", {}},
      {"skipped branch keeps every line end", "\n#ifdef U\n#ifndef U\nin\n#endif\n#endif\nend",
       "\n\n\n\n\n\nend", {}},
      {"rest of the endif line goes to the enclosing run", "\n#ifdef U\nx\n#endif y\nz", "\n\n\n y\nz", {}},
      {"rest of the else line starts the second branch", "\n#ifdef U\nx\n#else #define E 1\nE\n#endif\n",
       "\n\n\n #define E 1\nE\n\n", {}},
      {"redefinition", "\n#define A 1\n#define A 2\nA", "\n\n\n 2 ",
       {"define_already_defind@src:3:9", "define_already_defind@src:2:9"}},
      {"redefinition in a skipped branch", "\n#define A 1\n#ifdef U\n#define A 2\n#endif\nA", "\n\n\n\n\n 1 ", {}},
      {"undef, also of an undefined name", "\n#define A 1\n#undef A\n#undef A\nA", "\n\n\n\nA", {}},
      {"undef in a skipped branch", "\n#define A 1\n#ifdef U\n#undef A\n#endif\nA", "\n\n\n\n\n 1 ", {}},
      {"define without a name", "\n#define +\nx", "\n\nx",
       {"error_expecting_token@src:2:9", "error_expecting_end_of_line@src:2:9"}},
      {"define at the line end", "\n#define\nx", "\n\nx", {"error_expecting_token@src:2:8"}},
      {"undef without a name", "\n#undef\nx", "\n\nx", {"error_expecting_token@src:2:7"}},
      {"ifdef without a name does not hold", "\n#ifdef\nx\n#else\ny\n#endif\n", "\n\n\n\ny\n\n",
       {"error_expecting_token@src:2:7"}},
      {"ifndef without a name holds", "\n#ifndef\nx\n#endif\n", "\n\nx\n\n", {"error_expecting_token@src:2:8"}},
      {"unknown directive and more text", "\n#foo bar\nx", "\n\nx",
       {"error_unknown_directive@src:2:1", "error_expecting_end_of_line@src:2:6"}},
      {"unknown directive in a skipped branch", "\n#ifdef U\n#foo\n#endif\n", "\n\n\n\n",
       {"error_unknown_directive@src:3:1"}},
      {"more text after a name", "\n#undef A B\nx", "\n\nx", {"error_expecting_end_of_line@src:2:10"}},
      {"continued definition", "\n#define A a \\\n  b\nA", "\n\n a   b ", {}},
      {"parameter list keeps the blanks before the body", "\n#define F(x)  x\nF(1)", "\n\n    1  ", {}},
      {"without a list the blanks are skipped", "\n#define G   b\nG", "\n\n b ", {}},
      {"use at a line end keeps the line ends and comments after it", "\n#define M m\nM\n\n/*c*/\nz",
       "\n\n m \n\n \nz", {}},
      {"a use at a line end leaves the next line a line start", "\n#define M m\nM\n#define N n\nN",
       "\n\n m \n\n n ", {}},
      {"comments become one blank", "a/*x\ny*/b//c\nd", "a b \nd", {}},
      {"comments in skipped text write nothing", "\n#ifdef U\na/*x*/b\n#endif\n", "\n\n\n\n", {}},
      {"unclosed block comment swallows the rest", "a/*b\n#endif", "a ", {"warning_unclosed_comment@src:1:2"}},
  });
}

// Names are compared whole and with case: "Include", "defin" and "endif_" are unknown and give 0.
// A null or empty name has a code of its own, 1, so a lone directive character can be reported as
// a missing token instead of an unknown directive.
TEST(PreproExec, DirectiveOfCoStr) {
  struct Case {
    const char* Name;
    int Code;
  };
  // The values for "else" and "endif", 4 and 5, are also the end codes a run hands back to its
  // caller, which the next test relies on.
  const Case cases[] = {{nullptr, 1}, {"", 1},       {"ifdef", 2},  {"ifndef", 3}, {"else", 4},
                        {"endif", 5}, {"define", 6}, {"undef", 7},  {"include", 8}, {"Include", 0},
                        {"if", 0},    {"elif", 0},   {"endif_", 0}, {"defin", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name != nullptr ? c.Name : "(null)");
    EXPECT_EQ(c.Code, Peer::DirectiveOfCoStr(c.Name));
  }
}

TEST(PreproExec, EndCodesOfARun) {
  // A branch run returns at "else" and "endif" with the directive's
  // position; the rest of that line stays unread.
  struct Case {
    std::string In;
    int Code;
    // Where the directive character stands, not where reading stopped. A stray "else" or "endif"
    // is reported at this place.
    std::string EndPos;
    // The character the source stands on after the run, or 0 at the end of the source.
    int32_t Rest;
  };
  // For "a\n#else b" the run stops on the blank behind "else", so " b" is left for whoever runs
  // the second branch. For "#endif\n" the line end is left, and the enclosing run writes it.
  const Case cases[] = {{"a\n#else b", 4, "src:2:1", ' '}, {"a\n#endif\n", 5, "src:2:1", '\n'}, {"a\n", 0, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    vtr_CUtilRef<vtr_CUtilStreamMem> in(new vtr_CUtilStreamMem(vtr_CUtilStr("src"), c.In.data(), int64_t(c.In.size())));
    vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(in.Get()));
    // Starts at a value that no case expects, so a run that never set the code would be noticed
    // even where 0 is expected.
    int code = -1;
    vtr_CUtilTextStreamPos endPos;
    // Runs without an enclosing expansion and without a destination. The end code, the position
    // and the reading of the source do not depend on output being written.
    Peer::ExecPerform(nullptr, nullptr, nullptr, nullptr, CStyleCfg(), nullptr, nullptr, true, src.Get(), code,
                      endPos);
    EXPECT_EQ(c.Code, code);
    // With code 0 the source itself ended and no directive did, so there is no position to
    // compare.
    if (c.Code != 0) {
      EXPECT_EQ(c.EndPos, endPos.FormatStd().GetCharsOrEmpty());
    }
    EXPECT_EQ(c.Rest, src->GetCurChar());
  }
  // A null source ends at once with code 0.
  int code = -1;
  vtr_CUtilTextStreamPos endPos;
  // Code still holds -1 before this call, so the 0 expected below must have been set by the run
  // itself.
  Peer::ExecPerform(nullptr, nullptr, nullptr, nullptr, CStyleCfg(), nullptr, nullptr, true, nullptr, code, endPos);
  EXPECT_EQ(0, code);
}

// The diagnostic throws before the new record takes the place of the old one, so after the
// exception the table still gives the first definition. With a handler the same input ends with
// the second one.
TEST(PreproExec, RedefinitionWithoutHandlerKeepsTheOldRecord) {
  // Owned by the test and not left to the runner, so that it can be searched after the run has
  // thrown.
  vtr_CLibStreamPreproState state;
  PreproRunOptions opt;
  opt.Handler = false;
  opt.State = &state;
  PreproRunResult got = RunPrepro("\n#define A 1\n#define A 2\n", opt);
  ASSERT_TRUE(got.Threw);
  EXPECT_EQ("define_already_defind@src:3:9", ShortOf(got.Thrown));
  ASSERT_NE(nullptr, state.SearchMacro("A"));
  EXPECT_STREQ("1", state.SearchMacro("A")->Content.GetChars());
  // The recorded place is that of the macro name: "#define " takes eight columns, so the name
  // starts at column 9. The second message of a redefinition points here.
  EXPECT_STREQ("src:2:9", state.SearchMacro("A")->Location.GetChars());
}

TEST(PreproExec, DefinitionRecord) {
  vtr_CLibStreamPreproState state;
  PreproRunOptions opt;
  opt.State = &state;
  // Blanks around parameter names are dropped, but the body begins right behind the closing
  // parenthesis and keeps its leading blank. The backslash and its line end vanish, so the blank
  // before them and the one opening the next line meet: " a+b " and " c" become " a+b  c".
  RunPrepro("\n#define F( a , b ) a+b \\\n c\n", opt);
  vtr_CLibStreamPreproMacro* f = state.SearchMacro("F");
  ASSERT_NE(nullptr, f);
  EXPECT_STREQ("src:2:9", f->Location.GetChars());
  ASSERT_EQ(2, f->ParamNames.GetCount());
  EXPECT_STREQ("a", f->ParamNames[0].GetChars());
  EXPECT_STREQ("b", f->ParamNames[1].GetChars());
  EXPECT_STREQ(" a+b  c", f->Content.GetChars());
}

// ============================================================================
// Expansion
// ============================================================================

TEST(PreproExec, ExpansionRows) {
  CheckRows({
      {"macro without parameters", "\n#define M body\nM", "\n\n body ", {}},
      {"too few values", "\n#define F(x,y) x y\nF(1)", "\n\n   1  y ", {"error_wrong_param_cnt@src:3:5"}},
      {"too many values", "\n#define F(x) x\nF(1,2,3)", "\n\n   1  ", {"error_wrong_param_cnt@src:3:9"}},
      {"an empty value leaves the name", "\n#define F(x) x\nF()", "\n\n  x ", {}},
      {"empty list gives one value", "\n#define G g\nG()", "\n\n g ", {"error_wrong_param_cnt@src:3:4"}},
      {"an inner body sees the outer parameter", "\n#define B x\n#define A(x) B\nA(1)", "\n\n\n    1   ", {}},
      {"a value is expanded where the use stands", "\n#define A(x) x\n#define C(y) A(y)\nC(5)",
       "\n\n\n      5    ", {}},
      {"a value cannot reach its own binding", "\n#define A(x) x\nA(x)", "\n\n   x  ", {}},
      {"a parameter hides a macro", "\n#define x X\n#define F(x) x\nF(1)", "\n\n\n   1  ", {}},
      {"the later of two equal names wins", "\n#define F(a,a) a\nF(1,2)", "\n\n   2  ", {}},
      {"values keep blanks and nested commas", "\n#define F(x,y) [x|y]\nF( a , (b,c) )", "\n\n  [ a  |  (b,c)  ] ",
       {}},
      {"value list across lines", "\n#define F(x) x\nF\n(1)", "\n\n   1  ", {}},
      {"unfinished value list", "\n#define F(x) x\nF(1,", "\n\n   1  ",
       {"error_missing_closing_brace@src:3:2"}},
      {"a macro in a skipped branch writes its two blanks", "\n#define M m\n#ifdef U\nM\n#endif\n",
       "\n\n\n  \n\n", {}},
      {"line ends of a skipped value still reach the output", "\n#define F(x) x\n#ifdef U\nF(a\nb)\n#endif\n",
       "\n\n\n  \n  \n\n", {}},
      {"a body holds no line start", "\n#define M #define Z 1\nM Z", "\n\n #define Z 1 Z", {}},
      {"a value line end starts a line", "\n#define F(x) x\nF(a\n#define Z z\n)Z", "\n\n   a\n\n   z ", {}},
      {"the value can undefine the macro it is used in", "\n#define F(x) x\nF(a\n#undef F\n)F(1)",
       "\n\n   a\n\n  F(1)", {}},
      {"an else ending an expansion is not reported", "\n#define F(x) x\nF(a\n#else\n)a", "\n\n   a\n  a", {}},
      // A byte order mark is dropped wherever it stands, also inside a
      // name, whatever comes before the name on its line.
      {"a byte order mark inside a name, at a line start", "\n#define DD yes\nD\xEF\xBB\xBF" "D", "\n\n yes ", {}},
      {"a byte order mark inside a name, after a comment", "\n#define DD yes\n/* c */ D\xEF\xBB\xBF" "D",
       "\n\n   yes ", {}},
      {"a byte order mark inside a name, in parentheses", "\n#define DD yes\n(D\xEF\xBB\xBF" "D)", "\n\n( yes )",
       {}},
      {"a byte order mark inside a name, in a body", "\n#define DD yes\n#define M D\xEF\xBB\xBF" "D\nM",
       "\n\n\n  yes  ", {}},
      // The record defined anew is as large as the old one and likely to be
      // given its address: what was written again for the old one must not
      // be written for it.
      {"a macro defined anew gives its new body", "\n#define F one\nF F F\n#undef F\n#define F two\nF F F",
       "\n\n one  one  one \n\n\n two  two  two ", {}},
      {"no macro table", "\n#define M m\n#ifdef M\na\n#endif\n#ifndef M\nb\n#endif\nM", "\n\n\n\n\n\nb\n\nM", {},
       NoState},
      {"no destination", "\n#define A 1\n#define A 2\nA", "",
       {"define_already_defind@src:3:9", "define_already_defind@src:2:9"}, NoDest},
      {"no destination, a wrong count is still reported", "\n#define F(x) x\nF(1,2)", "",
       {"error_wrong_param_cnt@src:3:7"}, NoDest},
  });
}

// A use whose search for an argument list crosses a line end and finds no
// list ends at that line end: the line end and what follows it (blanks,
// further line ends, comments) are the text's, each at its own place, and
// the next line starts as a line, so a directive there is obeyed. Only
// the blanks and comments before that line end are consumed, as after any
// use. When a list follows, nothing of this changes. Every case checks the
// output, the position map and the reports, with and without a handler.
TEST(PreproExec, AUseAtALineEndKeepsTheLineEnd) {
  using Map = std::vector<PreproMapRow>;
  struct Case {
    const char* Name;
    std::string In;
    std::string Out;
    Map Runs;
    Strs Reports;
  };
  const Map one{{1, "src", 1}};
  const Case cases[] = {
      {"followed by a directive", "x\n#define OS RISC\nos: OS\n#define V NO\nv=V\n", "x\n\nos:  RISC \n\nv= NO \n",
       one, {}},
      {"followed by text, whose indentation stays", "x\n#define A 1\nfoo A  \n  bar\n", "x\n\nfoo  1 \n  bar\n", one,
       {}},
      {"followed by blank lines", "x\n#define A 1\n-A\n\n\n#define B 2\nB", "x\n\n- 1 \n\n\n\n 2 ", one, {}},
      {"comments before the line end go, those after it are blanks",
       "x\n#define A 1\n-A /* a */ // b\n/* c */ #define B 2\nB", "x\n\n- 1 \n  \n 2 ", one, {}},
      {"a comment over lines after it", "x\n#define A 1\n-A\n/* a\nb */ z\n", "x\n\n- 1 \n  z\n",
       {{1, "src", 1}, {4, "src", 5}}, {}},
      {"CR LF line ends", "x\r\n#define A 1\r\n-A\r\n#define B 2\r\nB", "x\r\n\r\n- 1 \r\n\r\n 2 ", one, {}},
      {"at the end of the source", "x\n#define A 1\n-A\n\n", "x\n\n- 1 \n\n", one, {}},
      // The use is reported where it ends, on its own line.
      {"a wrong count", "x\n#define T(a,b) a\n-T\n#define Y y\nY", "x\n\n-  a \n\n y ", one,
       {"error_wrong_param_cnt@src:3:3"}},
      {"in inactive text, where the endif stays a directive", "x\n#define A 1\n#ifdef U\n-A\n#endif\nz",
       "x\n\n\n  \n\nz", one, {}},
      // A body or value with line ends is read the same way; all of it
      // stands at the place of the use.
      {"inside a value", "x\n#define F(v) v\n#define A 1\nF(-A\n#define Z z\nZ)\nZ",
       "x\n\n\n   - 1 \n\n z   \n z ", {{1, "src", 1}, {4, "src", 6}, {5, "src", 6}, {6, "src", 6}}, {}},
      // Unchanged: a list on a later line is the use's.
      {"a list on the next line", "x\n#define F(a) <a>\n-F\n\n(1) z\n", "x\n\n-  < 1 >  z\n",
       {{1, "src", 1}, {3, "src", 5}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PreproRunResult got = RunPrepro(c.In);
    EXPECT_EQ(c.Out, got.Out);
    EXPECT_EQ(c.Runs, got.Map);
    EXPECT_EQ(c.Reports, got.Reports);
    PreproRunOptions opt;
    opt.Handler = false;
    PreproRunResult thrown = RunPrepro(c.In, opt);
    EXPECT_EQ(!c.Reports.empty(), thrown.Threw);
    EXPECT_EQ(c.Reports.empty() ? "" : c.Reports.front(), thrown.ThrownShort);
  }

  // A body that a client defined with line ends.
  vtr_CLibStreamPreproState state;
  state.DefineSimple(nullptr, vtr_CUtilStr("api"), vtr_CUtilStr("A"), vtr_CUtilStr("1"));
  state.DefineSimple(nullptr, vtr_CUtilStr("api"), vtr_CUtilStr("B"), vtr_CUtilStr("-A\n#define Z z\nZ"));
  PreproRunOptions opt;
  opt.State = &state;
  PreproRunResult got = RunPrepro("x\nB.\nZ", opt);
  EXPECT_EQ("x\n - 1 \n\n z  .\n z ", got.Out);
  EXPECT_EQ((Map{{1, "src", 1}, {3, "src", 2}, {4, "src", 2}}), got.Map);
  EXPECT_TRUE(got.Reports.empty());
}

// A value is run again at every use of its parameter: a directive in the
// body between two uses changes what the second one gives.
TEST(PreproExec, AValueIsRunAgainAfterTheBodyChangesTheTable) {
  // The parameter x is used twice in each body, with a line between the two that changes what Y
  // means. If the text from the first use were kept and written again, the second would show the
  // outdated result.
  struct Case {
    const char* Name;
    const char* Body;
    // Null leaves Y undefined at the first use, so the bare name is written there.
    const char* Before;  // defined before the use, when not null
    const char* Out;
  };
  // In the "define" row the first x gives "  Y ", from the blank of F and the blanks around the
  // value. The second finds Y defined: parameter blank, macro blank, 1, and three closing blanks
  // for Y, x and F. In the "include" row four line ends lie between them: one after x, two from
  // the resource and one from the include line.
  const Case cases[] = {
      {"define", "x\n#define Y 1\nx", nullptr, "  Y \n\n  1   "},
      {"undef", "x\n#undef Y\nx", "1", "   1  \n\n Y  "},
      {"include", "x\n#include \"defsY\"\nx", nullptr, "  Y \n\n\n\n  1   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vtr_CTestResMgrMem mgr;
    // Starts with a line end so that its definition stands at a line start.
    mgr.Add("defsY", "\n#define Y 1\n");
    vtr_CLibStreamPreproState state;
    vtr_CUtilArray<vtr_CUtilStr> names;
    names.Append(vtr_CUtilStr("x"));
    // Defined through the table and not by a directive, because the body holds real line ends and
    // a "#define" line would end at the first of them. Those line ends are what makes the middle
    // line of the body a directive.
    state.Define(nullptr, vtr_CUtilStr("api"), vtr_CUtilStr("F"), names, vtr_CUtilStr(c.Body));
    if (c.Before != nullptr) state.DefineSimple(nullptr, vtr_CUtilStr("api"), vtr_CUtilStr("Y"), vtr_CUtilStr(c.Before));
    PreproRunOptions opt;
    opt.State = &state;
    opt.ResMgr = &mgr;
    const PreproRunResult got = RunPrepro("F(Y)", opt);
    EXPECT_EQ(c.Out, got.Out);
    EXPECT_TRUE(got.Reports.empty());
  }
}

// Two lookups with different reach: SearchParamVal looks into a single frame, SearchParamRec
// follows the chain of parents. Both treat an empty value as no binding, which is why a use with
// an empty argument leaves the parameter name in the output.
TEST(PreproExec, SearchParam) {
  vtr_CLibStreamPreproExpand outer;
  outer.ParamMap.Set(vtr_CUtilStr("x"), vtr_CUtilStr("outerX"));
  outer.ParamMap.Set(vtr_CUtilStr("y"), vtr_CUtilStr("outerY"));
  vtr_CLibStreamPreproExpand inner;
  // A plain pointer, so the outer frame has to live longer than the inner one. Declaring it first
  // ensures that here.
  inner.Parent = &outer;
  inner.ParamMap.Set(vtr_CUtilStr("x"), vtr_CUtilStr("innerX"));
  inner.ParamMap.Set(vtr_CUtilStr("y"), vtr_CUtilStr());  // empty: counts as absent

  EXPECT_STREQ("innerX", inner.SearchParamVal("x"));
  // The outer frame does bind "y", but this lookup does not go there.
  EXPECT_EQ(nullptr, inner.SearchParamVal("y"));
  EXPECT_EQ(nullptr, inner.SearchParamVal("z"));
  EXPECT_EQ(nullptr, inner.SearchParamVal(nullptr));

  struct Case {
    vtr_CLibStreamPreproExpand* Frame;
    const char* Name;
    const char* Value;
    // The frame in which the found value has to be run, which is the parent of the frame holding
    // the binding and not that frame itself.
    vtr_CLibStreamPreproExpand* ValueFrame;
  };
  // Running a value one frame further out keeps it from seeing its own binding. With A(x) for a
  // parameter x, the value "x" is looked up outside A and stays "x" instead of leading back to
  // itself without end. For "y" the binding is in the outermost frame, so the value runs with no
  // frame at all.
  const Case cases[] = {
      {&inner, "x", "innerX", &outer},  // the value runs in the frame the binding's frame is nested in
      {&inner, "y", "outerY", nullptr}, // the empty binding is passed over
      {&inner, "z", nullptr, nullptr},
      {&inner, nullptr, nullptr, nullptr},
      {nullptr, "x", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name != nullptr ? c.Name : "(null)");
    // Value and frame begin with something no case expects, so the rows without a match show that
    // a failed search sets both to null and does not leave them alone.
    const char* value = "junk";
    vtr_CLibStreamPreproExpand* valueFrame = &inner;
    bool found = vtr_CLibStreamPreproExpand::SearchParamRec(c.Frame, c.Name, value, valueFrame);
    EXPECT_EQ(c.Value != nullptr, found);
    if (c.Value != nullptr)
      EXPECT_STREQ(c.Value, value);
    else
      EXPECT_EQ(nullptr, value);
    EXPECT_EQ(c.ValueFrame, valueFrame);
  }
}

// Every character of an expansion is attributed to the place right after
// the use's argument list; after a line end inside a value, the next
// character starts a run that maps back to that line again.
TEST(PreproExec, ExpansionPositions) {
  PreproRunResult got = RunPrepro("\n#define F(x) x\nF(a\nb)\nz");
  EXPECT_EQ("\n\n   a\nb  \nz", got.Out);
  EXPECT_EQ((std::vector<PreproMapRow>{{1, "src", 1}, {3, "src", 4}, {4, "src", 4}}), got.Map);
}

TEST(PreproExec, CommentPositions) {
  PreproRunResult got = RunPrepro("a/*x\ny*/b//c\nd");
  EXPECT_EQ((std::vector<PreproMapRow>{{1, "src", 1}, {1, "src", 2}}), got.Map);
}

// An output line maps to where its first character came from, also when
// the line holds text from two places: text before a comment over lines,
// before an include, before a comment that never closes, or a use whose
// list stands on a later line. Nothing maps to a line past the text's
// last: what stands for a comment that the end of the text closes stands
// on its last line. Every output line is asked.
TEST(PreproExec, AnOutputLineMapsToWhereItsFirstCharacterCameFrom) {
  struct Case {
    const char* Name;
    std::string In;
    std::string Out;
    Strs Lines;
    Strs Reports = {};
  };
  const Case cases[] = {
      {"a comment over lines after text", "a\nx /* c\nd\n*/ y\nz\n", "a\nx   y\nz\n", {"src:1", "src:2", "src:5"}},
      {"the same with CR LF", "a\r\nx /* c\r\nd\r\n*/ y\r\nz\r\n", "a\r\nx   y\r\nz\r\n", {"src:1", "src:2", "src:5"}},
      {"a comment over lines opening its line", "a\n/* c\nd */ y\nz", "a\n  y\nz", {"src:1", "src:3", "src:4"}},
      {"text before an include", "x\npre #include \"inc\"\npost\n", "x\npre i1\ni2\n\npost\n",
       {"src:1", "src:2", "inc:2", "src:2", "src:3"}},
      {"an include opening its line", "x\n#include \"inc\"\npost\n", "x\ni1\ni2\n\npost\n",
       {"src:1", "inc:1", "inc:2", "src:2", "src:3"}},
      {"text before an unclosed comment", "a\nb /* never closed\nc\n", "a\nb  ", {"src:1", "src:2"},
       {"warning_unclosed_comment@src:2:3"}},
      // A comment that is never closed ends with the file's last line.
      {"an unclosed comment opening its line", "a\n/* never closed\nc\n", "a\n ", {"src:1", "src:3"},
       {"warning_unclosed_comment@src:2:1"}},
      {"the same with CR LF", "a\r\n/* never closed\r\nc\r\n", "a\r\n ", {"src:1", "src:3"},
       {"warning_unclosed_comment@src:2:1"}},
      {"an unclosed comment after a use at a line end", "x\n#define A 1\nA\n/* c\n", "x\n\n 1 \n ",
       {"src:1", "src:2", "src:3", "src:4"}, {"warning_unclosed_comment@src:4:1"}},
      {"a use before an unclosed comment", "x\n#define A 1\nA /* c\n", "x\n\n 1 ", {"src:1", "src:2", "src:3"},
       {"warning_unclosed_comment@src:3:3"}},
      {"a use whose list stands on a later line", "x\n#define F(a) a\n-F\n\n(1) z\n", "x\n\n-   1   z\n",
       {"src:1", "src:2", "src:3"}},
      // The end of the text cuts the list short after a line end: the use
      // stands on the last line.
      {"a use whose list the end cuts short", "x\n#define F(a) [a]\nF(1\n\n", "x\n\n  [a] ",
       {"src:1", "src:2", "src:4"}, {"error_missing_closing_brace@src:3:2", "error_wrong_param_cnt@src:4:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vtr_CTestResMgrMem mgr;
    mgr.Add("inc", "i1\ni2\n");
    PreproRunOptions opt;
    opt.ResMgr = &mgr;
    opt.LineSources = true;
    const PreproRunResult got = RunPrepro(c.In, opt);
    EXPECT_EQ(c.Out, got.Out);
    EXPECT_EQ(c.Lines, got.LineSources);
    EXPECT_EQ(c.Reports, got.Reports);
  }
}

// ExecMacro and ExecParam called directly: the blanks and the body carry
// the given position, and the frame chain is set up as the caller says.
TEST(PreproExec, ExecMacroAndExecParamDirectly) {
  vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
  vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), 0));
  vtr_CUtilTextStreamPos pos;
  pos.Init(vtr_CUtilStr("use"));
  // A line that nothing in the expanded texts could yield by counting, so finding it in the map
  // shows that the given position was used.
  pos.SetLine(7);

  vtr_CLibStreamPreproExpand outer;
  // Bound only in the outer frame. The body below uses q as well as p, so it comes out right only
  // if the new frame of the macro has this one as its parent.
  outer.ParamMap.Set(vtr_CUtilStr("q"), vtr_CUtilStr("Q"));
  vtr_CUtilRef<vtr_CLibStreamPreproMacro> macro(new vtr_CLibStreamPreproMacro);
  macro->ParamNames.Append(vtr_CUtilStr("p"));
  macro->Content = vtr_CUtilStr("p q");
  vtr_CUtilArray<vtr_CUtilStr> values;
  values.Append(vtr_CUtilStr("P"));
  Peer::ExecMacro(nullptr, nullptr, nullptr, nullptr, CStyleCfg(), &outer, dest.Get(), true, pos, vtr_CUtilStr("M"),
                  macro.Get(), values);
  // Blank of the macro, " P " for the parameter, the body's blank, " Q " found through the outer
  // frame, closing blank.
  EXPECT_EQ("  P   Q  ", TextOf(*out));

  // The value "q" is itself a parameter name in the frame passed along, so it is expanded once
  // more: the blanks of v around " Q " add "  Q  " to the text.
  Peer::ExecParam(nullptr, nullptr, nullptr, nullptr, CStyleCfg(), &outer, dest.Get(), true, pos, vtr_CUtilStr("v"),
                  vtr_CUtilStr("q"));
  EXPECT_EQ("  P   Q    Q  ", TextOf(*out));
  // Everything written so far carries the same position on one output line, so a single entry
  // covers it.
  ASSERT_EQ(1, dest->GetPosMapCount());
  EXPECT_EQ(7, dest->GetPosMapEntry(0).SrcLoc.Line);

  // Inactive: only the blanks.
  Peer::ExecParam(nullptr, nullptr, nullptr, nullptr, CStyleCfg(), &outer, dest.Get(), false, pos, vtr_CUtilStr("v"),
                  vtr_CUtilStr("q"));
  // Four blanks are added, two for v and two for the q inside its value: the value is still run
  // while inactive, but its plain text is left out.
  EXPECT_EQ("  P   Q    Q      ", TextOf(*out));
}

// ============================================================================
// Inclusion
// ============================================================================

TEST(PreproExec, InclusionRows) {
  // An included text stands in the place of the include line, ahead of that line's own end. With
  // "defs" this gives "x\n" and the line end left by its definition, then the end of the include
  // line, and FROMRES is known afterwards because both sources share one macro table. Conditionals
  // are not shared: an "endif" in a resource cannot close one of the including source, nor the
  // other way round. A missing resource yields no report here, only the empty line.
  CheckRows({
      {"included output precedes the include line end", "\n#include \"one\"\nafter", "\nR1\nafter", {}},
      {"include in a skipped branch", "\n#ifdef U\n#include \"one\"\n#endif\n", "\n\n\n\n", {}},
      {"include without a literal", "\n#include one\nx", "\n\nx",
       {"error_expecting_quotes@src:2:10", "error_expecting_end_of_line@src:2:10"}},
      {"joined literal pieces", "\n#include \"o\" /*c*/ \"ne\"\nx", "\nR1\nx", {}},
      {"a missing resource is silent here", "\n#include \"nothere\"\nx", "\n\nx", {}},
      {"definitions of a resource stay", "\n#include \"defs\"\nFROMRES", "\nx\n\n\n res ", {}},
      {"a stray endif ends only the resource", "\n#define D\n#ifdef D\n#include \"closer\"\nin\n#endif\nout",
       "\n\n\n\n\nin\n\nout", {"error_endif_without_if@closer:2:1"}},
      {"a resource starts without line start", "\n#include \"dirfirst\"\nQ", "\n#define Q q\n\nQ", {}},
      {"conditionals must close within the resource", "\n#define D\n#include \"opens\"\nout",
       "\n\n\n\nin\n\nout", {"error_expecting_endif_or_else@opens:4:1"}},
      {"no resource manager", "\n#include \"one\"\nx", "\n\nx", {}, NoResMgr},
  });
}

TEST(PreproExec, IncludePositions) {
  vtr_CTestResMgrMem mgr;
  AddResources(mgr);
  PreproRunOptions opt;
  opt.ResMgr = &mgr;
  PreproRunResult got = RunPrepro("\n#include \"one\"\nafter", opt);
  EXPECT_EQ((std::vector<PreproMapRow>{{1, "src", 1}, {2, "one", 1}, {2, "src", 2}}), got.Map);
  ASSERT_EQ(1u, mgr.Requests.size());
  EXPECT_EQ("src:2:10", mgr.Requests[0].Location);  // the literal's position
  EXPECT_FALSE(mgr.Requests[0].HadRecv);            // no gatherer, no receiver
}

TEST(PreproExec, IncludeRequests) {
  struct Case {
    const char* Name;
    std::string In;
    // Compared as a whole list, so both a surplus request and a wrong order fail.
    Strs Names;  // the names requested, in order
  };
  // An "#include" without a literal asks the manager for an empty name, so a manager has to cope
  // with one. In a skipped branch no request is made.
  const Case cases[] = {
      {"skipped branch opens nothing", "\n#ifdef U\n#include \"one\"\n#endif\n", {}},
      {"empty name is still requested", "\n#include\n", {""}},
      {"nested inclusion", "\n#include \"defs\"\n#include \"one\"\n", {"defs", "one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vtr_CTestResMgrMem mgr;
    AddResources(mgr);
    PreproRunOptions opt;
    opt.ResMgr = &mgr;
    RunPrepro(c.In, opt);
    Strs names;
    // Requests are recorded even when the manager has nothing under the name, so this shows what
    // was asked for and not what was found.
    for (const auto& r : mgr.Requests) names.push_back(r.Name);
    EXPECT_EQ(c.Names, names);
  }
}

// The entry for the gatherer is made when there is a manager to ask, whether or not the resource
// is then found. Each block builds its own gatherer and manager, so the counts are those of a
// single run.
TEST(PreproExec, ExecResCollaborators) {
  // A null resource manager: nothing happens, and the gatherer gets nothing.
  {
    vtr_CUtilNotifGatherCollect gather;
    PreproRunOptions opt;
    opt.Gather = &gather;
    opt.Resource = "one";
    PreproRunResult got = RunPrepro("", opt);
    EXPECT_EQ("", got.Out);
    EXPECT_TRUE(got.Reports.empty());
    EXPECT_EQ(0, gather.GetCount());
  }
  // A resource that cannot be had: the entry still reaches the gatherer.
  {
    vtr_CTestResMgrMem mgr;
    vtr_CUtilNotifGatherCollect gather;
    PreproRunOptions opt;
    opt.ResMgr = &mgr;
    opt.Gather = &gather;
    opt.Resource = "nothere";
    PreproRunResult got = RunPrepro("", opt);
    EXPECT_EQ("", got.Out);
    ASSERT_EQ(1u, mgr.Requests.size());
    // The receiver is handed over before the outcome is known, so a resource that cannot be opened
    // gets one too.
    EXPECT_TRUE(mgr.Requests[0].HadRecv);
    ASSERT_EQ(1, gather.GetCount());
    // The gatherer holds the only reference now.
    EXPECT_EQ(1, gather.Get(0)->GetRefCnt());
  }
  // A manager that keeps the receiver shares the entry with the gatherer.
  {
    vtr_CTestResMgrMem mgr;
    AddResources(mgr);
    // From here on the manager holds a reference to each receiver it is given, beside the one the
    // gatherer takes.
    mgr.KeepReceivers(true);
    vtr_CUtilNotifGatherCollect gather;
    PreproRunOptions opt;
    opt.ResMgr = &mgr;
    opt.Gather = &gather;
    opt.Resource = "one";
    PreproRunResult got = RunPrepro("", opt);
    EXPECT_EQ("R1", got.Out);
    ASSERT_EQ(1u, mgr.Kept.size());
    ASSERT_EQ(1, gather.GetCount());
    EXPECT_EQ(mgr.Kept[0].Get(), gather.Get(0));
    // One reference in mgr.Kept and one in the gatherer. A third would mean that the run had not
    // released its own.
    EXPECT_EQ(2, gather.Get(0)->GetRefCnt());
  }
}

// ============================================================================
// Faults in the middle of nested work release everything
// ============================================================================

TEST(PreproExec, ThrowInsideNestedExpansionAndInclusionReleasesEverything) {
  struct Case {
    const char* Name;
    // Requests count from 0: request 0 is "outer" and request 1 is "inner", so a 1 makes the
    // manager throw while "outer" is being run.
    int ThrowAtRequest;  // -1: the diagnostic throws, not the manager
    std::string Expected;
  };
  const Case cases[] = {
      {"a diagnostic deep inside", -1, "error_wrong_param_cnt@inner:1:7"},
      {"the resource manager throws", 1, "test/resmgr.open_failed@outer:2:10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Declared outside the block below, so that the manager, gatherer, table and result, with the
    // copied message in it, are destroyed before the balance is checked. Inside the block they
    // would still hold memory at that point.
    vtr_TestCountingHooks hooks;
    {
      vtr_CTestResMgrMem mgr;
      // A value holding an include line; the resource includes another,
      // whose macro use has one value too many.
      mgr.Add("outer", "\n#include \"inner\"\n");
      // G takes one value and gets two. The report stands right behind the six characters of
      // "G(1,2)", hence inner:1:7.
      mgr.Add("inner", "G(1,2)\n");
      mgr.ThrowAt(c.ThrowAtRequest);
      vtr_CUtilNotifGatherCollect gather;
      vtr_CLibStreamPreproState state;
      PreproRunOptions opt;
      // Without a handler the first diagnostic is thrown, which is what has to pass through the
      // nested work in the first case.
      opt.Handler = false;
      opt.State = &state;
      opt.ResMgr = &mgr;
      opt.Gather = &gather;
      // The include line lies in the value of the inner F, which is itself the value of the outer
      // F, and it follows a line end so that it counts as a directive. When the exception starts,
      // both uses of F and the run of "outer" are unfinished, and in the first case the run of
      // "inner" as well. Each must release its streams and frames on the way out.
      PreproRunResult got =
          RunPrepro("\n#define G(x) x\n#define F(v) [v]\nF(F(a\n#include \"outer\"\n))\n", opt);
      ASSERT_TRUE(got.Threw);
      EXPECT_EQ(c.Expected, ShortOf(got.Thrown));
    }
    EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
  }
}

// Raised directly, without building a nesting that deep. Unlike the other diagnostics it takes its
// location as finished text and not as a position, and that text becomes value 0.
TEST(PreproExec, ErrorNestingTooDeepMessage) {
  vtr_CUtilMsgHandlerCollect handler;
  Peer::ErrorNestingTooDeep(&handler, vtr_CUtilStr("f:1:2"));
  ASSERT_EQ(1, handler.GetCount());
  const vtr_CUtilMsg& msg = handler.Get(0).Msg;
  EXPECT_EQ(2, handler.Get(0).Level);
  EXPECT_STREQ("lib/stream/lib_stream_prepro.error_nesting_too_deep", msg.GetCode().GetChars());
  EXPECT_STREQ("Nesting deeper than [1] levels. ", msg.GetText().GetChars());
  ASSERT_EQ(2, msg.GetInfoCount());
  EXPECT_STREQ("f:1:2", msg.GetInfo(0).GetChars());
  // Taken from the constant and not written as a number, so the test stays right when the limit
  // changes. The same value fills "[1]" in the shown text.
  EXPECT_EQ(std::to_string(vtr_CLibStreamPrepro::NestingDepthMax), msg.GetInfo(1).GetChars());
  EXPECT_EQ("Nesting deeper than " + std::to_string(vtr_CLibStreamPrepro::NestingDepthMax) + " levels. ",
            msg.FormatText().GetChars());
  try {
    // The report-or-throw rule holds for this diagnostic as well: with no handler the message
    // itself is thrown.
    Peer::ErrorNestingTooDeep(nullptr, vtr_CUtilStr("f:1:2"));
    ADD_FAILURE() << "no throw";
  } catch (const vtr_CUtilMsg& thrown) {
    EXPECT_STREQ("lib/stream/lib_stream_prepro.error_nesting_too_deep", thrown.GetCode().GetChars());
  }
}

}  // namespace
