// The preprocessor's twelve diagnostics: identifiers, texts and values as
// callers match on them, the report-or-throw rule, and the two messages of a
// redefinition.
#include "support/text_pos.h"
#include "lib/stream/prepro_test_peer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using Peer = vtr_CLibStreamPreproTestPeer;
using Pos = vtr_CUtilTextStreamPos;

// The result is copied into a std::string, so EXPECT_EQ compares contents instead of pointers and
// a failure prints readable text.
std::string S(const vtr_CUtilStr& s) { return s.GetCharsOrEmpty(); }

// Index order is kept and the location is not split off. In the diagnostics tested here value 0 is
// the location, so an expected list has to begin with a position such as "src/a.txt:12:5".
std::vector<std::string> ValuesOf(const vtr_CUtilMsg& msg) {
  std::vector<std::string> values;
  for (int i = 0; i < msg.GetInfoCount(); ++i) values.push_back(S(msg.GetInfo(i)));
  return values;
}

// Both the raw text and the filled text go through this check, since a placeholder near the end
// could disturb the closing blank. A failed ASSERT returns from this helper alone, and the calling
// test goes on.
void ExpectEndsInOneBlank(const std::string& text) {
  // The check two lines down reads size - 2, which would wrap around for a shorter text.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(' ', text[text.size() - 1]) << '"' << text << '"';
  EXPECT_NE(' ', text[text.size() - 2]) << '"' << text << '"';
}

// Joined with a Case's Code by +, which works because Code is a std::string; two plain literals
// could not be added this way.
const char* const Prefix = "lib/stream/lib_stream_prepro.";

// One diagnostic together with what it must produce. The same row serves both the reporting and
// the throwing test, so the two ways cannot drift apart in code, text or values.
struct Case {
  const char* Name;
  // The common signature of handler and position. Diagnostics that need more arguments are wrapped
  // in a lambda that supplies them.
  std::function<void(vtr_CUtilMsgHandler*, const Pos&)> Raise;
  std::string Code;
  std::string Text;
  // Placeholder numbers count from the location as value 0, so the first string here is what "[1]"
  // refers to. For the wrong count {"MAX", "2", "3"}, "[1]" gives MAX, "[2]" gives 2 and "[3]"
  // gives 3.
  std::vector<std::string> Values;  // after the location
  std::string Shown;                // the text with its placeholders filled
};

std::vector<Case> Cases() {
  // The lambdas below capture this by value. They are stored in the returned rows and run after
  // this function has ended, so a captured reference would dangle.
  const vtr_CUtilStr name("MAX");
  return {
      {"ErrorExpectingEndOfLine", Peer::ErrorExpectingEndOfLine, "error_expecting_end_of_line",
       "Expecting end of line. ", {}, "Expecting end of line. "},
      {"ErrorExpectingToken", Peer::ErrorExpectingToken, "error_expecting_token", "Expecting token. ", {},
       "Expecting token. "},
      {"ErrorExpectingEndif", Peer::ErrorExpectingEndif, "error_expecting_endif", "Expecting \"endif\" directive. ",
       {}, "Expecting \"endif\" directive. "},
      {"ErrorExpectingEndifOrElse", Peer::ErrorExpectingEndifOrElse, "error_expecting_endif_or_else",
       "Expecting \"endif\" or \"else\" directive. ", {}, "Expecting \"endif\" or \"else\" directive. "},
      {"ErrorMissingClosingBrace", Peer::ErrorMissingClosingBrace, "error_missing_closing_brace", "Missing \")\". ",
       {}, "Missing \")\". "},
      {"ErrorExpectingCommaOrClosingBrace", Peer::ErrorExpectingCommaOrClosingBrace,
       "error_expecting_comma_or_closing_brace", "Expecting \",\" or \")\". ", {}, "Expecting \",\" or \")\". "},
      {"ErrorExpectingQuotes", Peer::ErrorExpectingQuotes, "error_expecting_quotes", "Expecting quotes. ", {},
       "Expecting quotes. "},
      {"ErrorUnknownDirective",
       [](vtr_CUtilMsgHandler* h, const Pos& p) { Peer::ErrorUnknownDirective(h, p, vtr_CUtilStr("pragma")); },
       "error_unknown_directive", "Unknown directive \"[1]\". ", {"pragma"}, "Unknown directive \"pragma\". "},
      {"ErrorElseWithoutIf", Peer::ErrorElseWithoutIf, "error_else_without_if",
       "\"Else\" directive without \"if\" directive. ", {}, "\"Else\" directive without \"if\" directive. "},
      {"ErrorEndifWithoutIf", Peer::ErrorEndifWithoutIf, "error_endif_without_if",
       "\"endif\" directive without \"if\" directive. ", {}, "\"endif\" directive without \"if\" directive. "},
      {"ErrorAlreadyDefined (first message)",
       [name](vtr_CUtilMsgHandler* h, const Pos& p) {
         // The old place is passed before the name and becomes value 1, the name value 2. The text
         // uses them the other way round, "[2]" before "[1]", so swapping the arguments would swap
         // name and place in the shown message.
         Peer::ErrorAlreadyDefined(h, p, vtr_CUtilStr("old.txt:1:9"), name);
       },
       "define_already_defind", "Macro \"[2]\" already defined at \"[1]\". ", {"old.txt:1:9", "MAX"},
       "Macro \"MAX\" already defined at \"old.txt:1:9\". "},
      {"ErrorWrongParamCnt",
       [name](vtr_CUtilMsgHandler* h, const Pos& p) { Peer::ErrorWrongParamCnt(h, p, name, 2, 3); },
       "error_wrong_param_cnt", "Macro \"[1]\" needs [2] parameters, but [3] are provided. ", {"MAX", "2", "3"},
       "Macro \"MAX\" needs 2 parameters, but 3 are provided. "},
  };
}

TEST(PreproDiag, EachIsReportedAtLevelTwoWithItsCodeTextAndValues) {
  const Pos at = PosAt("src/a.txt", 12, 5);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    // A new handler for each row keeps the reports of earlier rows out, so Get(0) below is the
    // first report of this row.
    vtr_CUtilRef<vtr_CUtilMsgHandlerCollect> handler(new vtr_CUtilMsgHandlerCollect());
    c.Raise(handler.Get(), at);  // returns: the caller goes on
    // ErrorAlreadyDefined adds a second report; it has a test of its own.
    ASSERT_GE(handler->GetCount(), 1);
    const vtr_CUtilMsgHandlerCollect::Entry& e = handler->Get(0);
    EXPECT_EQ(2, e.Level);
    EXPECT_EQ(Prefix + c.Code, S(e.Msg.GetCode()));
    EXPECT_EQ(c.Text, S(e.Msg.GetText()));
    std::vector<std::string> values{"src/a.txt:12:5"};
    values.insert(values.end(), c.Values.begin(), c.Values.end());
    EXPECT_EQ(values, ValuesOf(e.Msg));
    EXPECT_EQ(c.Shown, S(e.Msg.FormatText()));
    ExpectEndsInOneBlank(S(e.Msg.GetText()));
    ExpectEndsInOneBlank(S(e.Msg.FormatText()));
  }
}

TEST(PreproDiag, EachIsThrownAsAMessageWithoutAHandler) {
  const Pos at = PosAt("src/a.txt", 3, 1);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    // Needed because a diagnostic that simply returned would skip the catch block, and with it the
    // checks inside, without any failure.
    bool thrown = false;
    try {
      c.Raise(nullptr, at);
    } catch (const vtr_CUtilMsg& msg) {
      thrown = true;
      EXPECT_EQ(Prefix + c.Code, S(msg.GetCode()));
      EXPECT_EQ(c.Text, S(msg.GetText()));
      std::vector<std::string> values{"src/a.txt:3:1"};
      values.insert(values.end(), c.Values.begin(), c.Values.end());
      EXPECT_EQ(values, ValuesOf(msg));
      // Thrown as the message type itself, not as something derived.
      EXPECT_EQ(typeid(vtr_CUtilMsg), typeid(msg));
    }
    EXPECT_TRUE(thrown);
  }
}

TEST(PreproDiag, ParamCountsAreWrittenAsPlainDecimals) {
  struct Row {
    int32_t Params, Values;
    const char* ParamText;
    const char* ValueText;
  };
  // Besides ordinary counts the rows hold a number of two digits, a negative one and the largest
  // 32-bit value, so a lost sign, a cut digit or a digit separator would show.
  const Row rows[] = {{0, 1, "0", "1"}, {2, 3, "2", "3"}, {10, 0, "10", "0"}, {-1, 2147483647, "-1", "2147483647"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ParamText);
    vtr_CUtilRef<vtr_CUtilMsgHandlerCollect> handler(new vtr_CUtilMsgHandlerCollect());
    // A default position is passed on purpose: it formats as ":0:0", an empty name with line and
    // column zero, and still takes up value 0 of the message.
    Peer::ErrorWrongParamCnt(handler.Get(), Pos(), vtr_CUtilStr("M"), r.Params, r.Values);
    ASSERT_EQ(1, handler->GetCount());
    EXPECT_EQ((std::vector<std::string>{":0:0", "M", r.ParamText, r.ValueText}),
              ValuesOf(handler->Get(0).Msg));
  }
}

// A redefinition yields two messages, one located at each definition. Value 0 is where the message
// belongs and value 1 the other place, so the two positions change sides between the reports while
// the name stays value 2.
TEST(PreproDiag, AlreadyDefinedReportsAtBothPlacesWithAHandler) {
  vtr_CUtilRef<vtr_CUtilMsgHandlerCollect> handler(new vtr_CUtilMsgHandlerCollect());
  Peer::ErrorAlreadyDefined(handler.Get(), PosAt("new.txt", 8, 2), vtr_CUtilStr("old.txt:3:1"), vtr_CUtilStr("PI"));
  ASSERT_EQ(2, handler->GetCount());

  const vtr_CUtilMsgHandlerCollect::Entry& first = handler->Get(0);
  EXPECT_EQ(2, first.Level);
  EXPECT_EQ("lib/stream/lib_stream_prepro.define_already_defind", S(first.Msg.GetCode()));
  EXPECT_EQ("Macro \"[2]\" already defined at \"[1]\". ", S(first.Msg.GetText()));
  EXPECT_EQ((std::vector<std::string>{"new.txt:8:2", "old.txt:3:1", "PI"}), ValuesOf(first.Msg));
  EXPECT_EQ("Macro \"PI\" already defined at \"old.txt:3:1\". ", S(first.Msg.FormatText()));

  const vtr_CUtilMsgHandlerCollect::Entry& second = handler->Get(1);
  EXPECT_EQ(2, second.Level);
  // Both messages share one code, so a caller that matches on the code alone meets it twice for a
  // single redefinition. Text and location tell the two apart.
  EXPECT_EQ("lib/stream/lib_stream_prepro.define_already_defind", S(second.Msg.GetCode()));
  EXPECT_EQ("Sic: Macro \"[2]\" also defined at \"[1]\". ", S(second.Msg.GetText()));
  // Exactly three values: the record was emptied before it was filled anew.
  EXPECT_EQ((std::vector<std::string>{"old.txt:3:1", "new.txt:8:2", "PI"}), ValuesOf(second.Msg));
  EXPECT_EQ("Sic: Macro \"PI\" also defined at \"new.txt:8:2\". ", S(second.Msg.FormatText()));
  ExpectEndsInOneBlank(S(second.Msg.GetText()));
  ExpectEndsInOneBlank(S(second.Msg.FormatText()));
}

// The throw leaves the function before the second message can be delivered, so the caller learns
// of the old place from value 1 of the first message.
TEST(PreproDiag, AlreadyDefinedThrowsOnlyTheFirstWithoutAHandler) {
  try {
    Peer::ErrorAlreadyDefined(nullptr, PosAt("new.txt", 8, 2), vtr_CUtilStr("old.txt:3:1"), vtr_CUtilStr("PI"));
    FAIL() << "nothing thrown";
  } catch (const vtr_CUtilMsg& msg) {
    EXPECT_EQ("lib/stream/lib_stream_prepro.define_already_defind", S(msg.GetCode()));
    EXPECT_EQ("Macro \"[2]\" already defined at \"[1]\". ", S(msg.GetText()));
    EXPECT_EQ((std::vector<std::string>{"new.txt:8:2", "old.txt:3:1", "PI"}), ValuesOf(msg));
  }
}

// A handler that takes each report apart at once: a message must be whole
// while Report runs, and nothing may depend on the handler keeping it.
class CheckingHandler : public vtr_CUtilMsgHandler {
 public:
  std::vector<std::string> Seen;
  // The level, location and filled text are turned into a string of its own during the call, so no
  // reference to the message remains in Seen after Report returns.
  void Report(int level, const vtr_CUtilMsg& msg) override {
    Seen.push_back(std::to_string(level) + " " + S(msg.GetLocation()) + " " + S(msg.FormatText()));
  }
};

TEST(PreproDiag, ReportsInTurnAndLeavesTheHandlerUsable) {
  vtr_CUtilRef<CheckingHandler> handler(new CheckingHandler());
  Peer::ErrorExpectingToken(handler.Get(), PosAt("a", 1, 1));
  // An empty directive name is still a value: the placeholder is filled with nothing and the
  // quotes stay, giving "Unknown directive \"\". ".
  Peer::ErrorUnknownDirective(handler.Get(), PosAt("a", 2, 1), vtr_CUtilStr());
  Peer::ErrorEndifWithoutIf(handler.Get(), PosAt("a", 3, 1));
  EXPECT_EQ((std::vector<std::string>{"2 a:1:1 Expecting token. ", "2 a:2:1 Unknown directive \"\". ",
                                      "2 a:3:1 \"endif\" directive without \"if\" directive. "}),
            handler->Seen);
}

}  // namespace
