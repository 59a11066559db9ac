// Identifier paths: escaping, the path form, and the missing separator.
#include "lib/stream/lib_stream_indiv.h"
#include "support/counting_hooks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks with tables how object names are escaped and how an identifier "file#name" becomes a path
// with "$name" before the file's suffix, then how an identifier without '#' fails, with and
// without a message handler. Str turns results into std::string by their length, so a stray zero
// byte would show as a difference. The two failure tests also require balanced hooks once their
// objects are gone.
std::string Str(const vtr_CUtilStr& s) { return std::string(s.GetCharsOrEmpty(), size_t(s.GetLength())); }

TEST(IndivEscape, EscapesEverythingButLettersDigitsAndUnderscore) {
  struct Case {
    const char* Name;
    const char* Escaped;
  };
  // The number in brackets is the code point in decimal, so a space gives [32]. Brackets are
  // escaped too, which keeps a literal "[32]" in a name distinct from an escaped space.
  const Case cases[] = {
      {"hull_2", "hull_2"},
      {"", ""},
      {"Door Left", "Door[32]Left"},
      {"a.b", "a[46]b"},
      {"[]#$./\\", "[91][93][35][36][46][47][92]"},
      {"T\xC3\xBCr", "T[252]r"},             // a code point, not its bytes
      {"\xF0\x9F\x98\x80", "[128512]"},      // beyond the basic plane
      {"x\xFFy", "x[65533]y"},               // malformed input: the replacement character
      {"\xE2\x82", "[65533]"},               // truncated sequence at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Escaped, Str(vtr_CLibStreamIndiv::EscapeName(vtr_CUtilStr(c.Name))));
  }
}

TEST(IndivPath, PutsTheEscapedNameBeforeTheSuffix) {
  struct Case {
    const char* Ident;
    const char* Path;
  };
  // An empty name still gets its '$', as in "level$.map".
  const Case cases[] = {
      {"models/rock.geo#hull_2", "models/rock$hull_2.geo"},
      {"a#b#c", "a#b$c"},  // the last separator splits; "a#b" has no suffix
      {"level.map#", "level$.map"},
      {"#door", "$door"},
      {"dir.v2/file#x y", "dir.v2/file$x[32]y"},  // a dot in a folder is no suffix
      {"a.tar.gz#n", "a.tar$n.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ident);
    // A fresh handler for each case ties the zero count below to that case alone.
    vtr_CUtilRef<vtr_CUtilMsgHandlerCollect> handler(new vtr_CUtilMsgHandlerCollect());
    EXPECT_EQ(c.Path, Str(vtr_CLibStreamIndiv::PathOfIdent(handler.Get(), vtr_CUtilStr("here"), vtr_CUtilStr(c.Ident))));
    EXPECT_EQ(0, handler->GetCount());
  }
  EXPECT_EQ("models/rock$Door[32]Left.geo",
            Str(vtr_CLibStreamIndiv::PathOfBaseName(vtr_CUtilStr("models/rock.geo"), vtr_CUtilStr("Door Left"))));
}

TEST(IndivPath, MissingSeparatorIsReportedWithAHandler) {
  vtr_TestCountingHooks hooks;
  {
    vtr_CUtilRef<vtr_CUtilMsgHandlerCollect> handler(new vtr_CUtilMsgHandlerCollect());
    vtr_CUtilStr path = vtr_CLibStreamIndiv::PathOfIdent(handler.Get(), vtr_CUtilStr("cfg:3:1"), vtr_CUtilStr("rock"));
    EXPECT_TRUE(path.IsEmpty());
    ASSERT_EQ(1, handler->GetCount());
    const vtr_CUtilMsg& msg = handler->Get(0).Msg;
    EXPECT_EQ(2, handler->Get(0).Level);
    EXPECT_EQ("eng/base/eng_base_indivutil.no_separator", Str(msg.GetCode()));
    // The raw text keeps its placeholders, whose numbers index the infos: [1] is the identifier,
    // [2] the separator. Info 0, the location, is not part of the text.
    EXPECT_EQ("Object identifier \"[1]\" has no separator '[2]'. ", Str(msg.GetText()));
    ASSERT_EQ(3, msg.GetInfoCount());
    EXPECT_EQ("cfg:3:1", Str(msg.GetInfo(0)));
    EXPECT_EQ("rock", Str(msg.GetInfo(1)));
    EXPECT_EQ("#", Str(msg.GetInfo(2)));
    EXPECT_EQ("Object identifier \"rock\" has no separator '#'. ", Str(msg.FormatText()));
  }
  EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
}

TEST(IndivPath, MissingSeparatorIsThrownWithoutAHandler) {
  vtr_TestCountingHooks hooks;
  try {
    vtr_CLibStreamIndiv::PathOfIdent(nullptr, vtr_CUtilStr("loc"), vtr_CUtilStr(""));
    // Reached only if the call returns normally.
    ADD_FAILURE() << "no exception";
  } catch (const vtr_CUtilMsg& msg) {
    EXPECT_EQ("eng/base/eng_base_indivutil.no_separator", Str(msg.GetCode()));
    EXPECT_EQ("", Str(msg.GetInfo(1)));
  }
  // Checked after the catch block, when the exception object is destroyed.
  EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
}

}  // namespace
