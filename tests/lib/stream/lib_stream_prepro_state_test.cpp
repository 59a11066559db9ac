// The macro table: lookups, both redefinition reports, removal, sharing of
// records between copies, the life of records, what a failed allocation
// leaves, what an entry costs, and the parameter names that the define
// directive's records share.
#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/prepro_run.h"
#include "support/counting_hooks.h"

#include <gtest/gtest.h>

#include <new>

#include <string>
#include <vector>

namespace {

// Compared character for character with the code of a report, so it has to be spelled just as the
// library spells it.
const char AlreadyDefinedCode[] = "lib/stream/lib_stream_prepro.define_already_defind";

vtr_CUtilStr S(const char* text) { return vtr_CUtilStr(text); }

// Keeps the order given, which matters: DefineFillsTheRecord reads the names back by index.
vtr_CUtilArray<vtr_CUtilStr> Names(std::initializer_list<const char*> names) {
  vtr_CUtilArray<vtr_CUtilStr> array;
  for (const char* name : names) array.Append(S(name));
  return array;
}

// A record that counts how many of its kind are alive, to see when the
// table lets one go.
struct CountedMacro : vtr_CLibStreamPreproMacro {
  // Shared by all tests in the program, so a test that uses it sets it to 0 first.
  static int Alive;
  // Only records made by this constructor are counted. A copied record would lower the count
  // without having raised it.
  CountedMacro() { ++Alive; }
  // Runs also when the table lets go of the record through a pointer to the base, because the base
  // destructor is virtual.
  ~CountedMacro() override { --Alive; }
};
int CountedMacro::Alive = 0;

std::string Info(const vtr_CUtilMsg& msg, int index) { return msg.GetInfo(index).GetCharsOrEmpty(); }

TEST(PreproState, LookupsOnEmptyAndNearNames) {
  vtr_CLibStreamPreproState state;
  EXPECT_EQ(nullptr, state.SearchMacro("A"));
  EXPECT_EQ(nullptr, state.SearchMacro(vtr_CUtilCoStr()));
  EXPECT_FALSE(state.HasMacro(S("A")));
  state.DefineSimple(nullptr, S("here"), S("AB"), S("body"));
  struct Near {
    const char* Name;
    bool Found;
  };
  // The names differ from "AB" by one thing each: longer, shorter, other case, empty, a trailing
  // blank. A lookup that compares prefixes or ignores case fails on one of them. Both lookups have
  // to agree in each row.
  const Near cases[] = {{"AB", true}, {"ABC", false}, {"A", false}, {"ab", false}, {"", false}, {"AB ", false}};
  for (const Near& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Found, state.SearchMacro(c.Name) != nullptr);
    EXPECT_EQ(c.Found, state.HasMacro(S(c.Name)));
  }
}

TEST(PreproState, EmptyNameIsAKeyAndNullCountsAsEmpty) {
  vtr_CLibStreamPreproState state;
  state.DefineSimple(nullptr, S("loc"), S(""), S("x"));
  ASSERT_NE(nullptr, state.SearchMacro(vtr_CUtilCoStr()));
  // Compares addresses: the default view and the empty literal lead to one and the same record.
  EXPECT_EQ(state.SearchMacro(vtr_CUtilCoStr()), state.SearchMacro(""));
  EXPECT_TRUE(state.HasMacro(vtr_CUtilStr()));
  // The entry was made under S("") and is removed under a default string, so the two count as one
  // key for removal too.
  EXPECT_TRUE(state.RemoveMacro(vtr_CUtilStr()));
  EXPECT_EQ(nullptr, state.SearchMacro(""));
}

TEST(PreproState, DefineFillsTheRecord) {
  vtr_CLibStreamPreproState state;
  // A null handler is fine as long as nothing is reported, and a new name reports nothing. The
  // leading blank of the content has to survive, as the check below shows.
  state.Define(nullptr, S("f:1:9"), S("M"), Names({"a", "b"}), S(" a+b"));
  vtr_CLibStreamPreproMacro* m = state.SearchMacro("M");
  ASSERT_NE(nullptr, m);
  EXPECT_STREQ("f:1:9", m->Location.GetChars());
  ASSERT_EQ(2, m->ParamNames.GetCount());
  EXPECT_STREQ("a", m->ParamNames[0].GetChars());
  EXPECT_STREQ("b", m->ParamNames[1].GetChars());
  EXPECT_STREQ(" a+b", m->Content.GetChars());
  EXPECT_EQ(1, m->GetRefCnt());  // the table's one reference

  state.DefineSimple(nullptr, S("f:2:9"), S("S"), S(""));
  vtr_CLibStreamPreproMacro* s = state.SearchMacro("S");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0, s->ParamNames.GetCount());
  EXPECT_TRUE(s->Content.IsEmpty());
}

TEST(PreproState, RedefinitionIsReportedTwiceAndTheNewerWins) {
  vtr_CLibStreamPreproState state;
  vtr_CUtilMsgHandlerCollect handler;
  state.DefineSimple(&handler, S("f:1:9"), S("A"), S("1"));
  state.DefineSimple(&handler, S("f:2:9"), S("B"), S("2"));
  // Two different names are no redefinition. This also makes sure that both reports counted below
  // come from the third call.
  EXPECT_EQ(0, handler.GetCount());
  state.DefineSimple(&handler, S("f:3:9"), S("A"), S("3"));

  ASSERT_EQ(2, handler.GetCount());
  const vtr_CUtilMsg& first = handler.Get(0).Msg;
  const vtr_CUtilMsg& second = handler.Get(1).Msg;
  EXPECT_EQ(2, handler.Get(0).Level);
  EXPECT_EQ(2, handler.Get(1).Level);
  EXPECT_STREQ(AlreadyDefinedCode, first.GetCode().GetChars());
  EXPECT_STREQ(AlreadyDefinedCode, second.GetCode().GetChars());
  ASSERT_EQ(3, first.GetInfoCount());
  ASSERT_EQ(3, second.GetInfoCount());
  // Attributed to the new place, naming the old; then the other way round.
  EXPECT_EQ("f:3:9", Info(first, 0));
  EXPECT_EQ("f:1:9", Info(first, 1));
  EXPECT_EQ("A", Info(first, 2));
  // The text is compared whole, its closing blank included.
  EXPECT_STREQ("Macro \"A\" already defined at \"f:1:9\". ", first.FormatText().GetChars());
  EXPECT_EQ("f:1:9", Info(second, 0));
  EXPECT_EQ("f:3:9", Info(second, 1));
  EXPECT_EQ("A", Info(second, 2));
  EXPECT_STREQ("Sic: Macro \"A\" also defined at \"f:3:9\". ", second.FormatText().GetChars());

  vtr_CLibStreamPreproMacro* a = state.SearchMacro("A");
  ASSERT_NE(nullptr, a);
  EXPECT_STREQ("3", a->Content.GetChars());
  EXPECT_STREQ("f:3:9", a->Location.GetChars());
  // The other macro is untouched by the redefinition of its neighbour.
  EXPECT_STREQ("2", state.SearchMacro("B")->Content.GetChars());
}

// Without a handler the first of the two reports is thrown. The second is then never made, and the
// exception leaves Define before the new record can take the old one's place.
TEST(PreproState, RedefinitionWithoutHandlerThrowsAndKeepsTheFirst) {
  vtr_CLibStreamPreproState state;
  state.DefineSimple(nullptr, S("f:1:9"), S("A"), S("1"));
  vtr_CLibStreamPreproMacro* before = state.SearchMacro("A");
  try {
    state.Define(nullptr, S("f:3:9"), S("A"), Names({"x"}), S("3"));
    // Reached only if Define returns normally; without it the test would pass when nothing is
    // thrown.
    FAIL() << "nothing thrown";
  } catch (const vtr_CUtilMsg& msg) {
    EXPECT_STREQ(AlreadyDefinedCode, msg.GetCode().GetChars());
    ASSERT_EQ(3, msg.GetInfoCount());
    // The new place comes first and the old one second, as in the first of the two collected
    // reports.
    EXPECT_EQ("f:3:9", Info(msg, 0));
    EXPECT_EQ("f:1:9", Info(msg, 1));
    EXPECT_EQ("A", Info(msg, 2));
  }
  // The same address, not just equal contents: the record was neither replaced nor built again.
  EXPECT_EQ(before, state.SearchMacro("A"));
  EXPECT_STREQ("1", state.SearchMacro("A")->Content.GetChars());
}

TEST(PreproState, IdenticalRedefinitionIsStillReported) {
  vtr_CLibStreamPreproState state;
  vtr_CUtilMsgHandlerCollect handler;
  state.DefineSimple(&handler, S("l"), S("A"), S("same"));
  vtr_CLibStreamPreproMacro* first = state.SearchMacro("A");
  state.DefineSimple(&handler, S("l"), S("A"), S("same"));
  EXPECT_EQ(2, handler.GetCount());
  // Only the address is compared, since the first record may be gone by now. The two are bound to
  // differ only while both exist at once, so this relies on the new record being made before the
  // old one is released.
  EXPECT_NE(first, state.SearchMacro("A")) << "a redefinition enters a new record";
}

TEST(PreproState, RemoveAndRemoveAgain) {
  vtr_CLibStreamPreproState state;
  state.DefineSimple(nullptr, S("l"), S("A"), S("1"));
  state.DefineSimple(nullptr, S("l"), S("B"), S("2"));
  EXPECT_TRUE(state.RemoveMacro(S("A")));
  EXPECT_EQ(nullptr, state.SearchMacro("A"));
  EXPECT_FALSE(state.HasMacro(S("A")));
  // The result tells whether an entry was there, so a second removal gives false and is no error.
  EXPECT_FALSE(state.RemoveMacro(S("A")));
  EXPECT_FALSE(state.RemoveMacro(S("never")));
  EXPECT_TRUE(state.HasMacro(S("B")));
  // Defining again after removal is no redefinition.
  vtr_CUtilMsgHandlerCollect handler;
  state.DefineSimple(&handler, S("l"), S("A"), S("again"));
  EXPECT_EQ(0, handler.GetCount());
}

TEST(PreproState, SetMacroTakesItsOwnReferenceAndReleasesTheOld) {
  CountedMacro::Alive = 0;
  {
    vtr_CLibStreamPreproState state;
    vtr_CUtilRef<vtr_CLibStreamPreproMacro> first(new CountedMacro);
    // False because the name was free; replacing or removing an existing entry gives true. The
    // count of 2 is the test's reference plus the table's.
    EXPECT_FALSE(state.SetMacro(S("M"), first.Get()));
    EXPECT_EQ(2, first->GetRefCnt());
    EXPECT_TRUE(state.SetMacro(S("M"), new CountedMacro));  // the table holds the only reference
    EXPECT_EQ(1, first->GetRefCnt());
    // The first record lives through the test's reference alone, the second through the table's
    // alone.
    EXPECT_EQ(2, CountedMacro::Alive);
    EXPECT_TRUE(state.SetMacro(S("M"), first.Get()));  // replacing drops the second record
    EXPECT_EQ(1, CountedMacro::Alive);
    EXPECT_TRUE(state.SetMacro(S("M"), first.Get()));  // the same record again: still alive
    EXPECT_EQ(2, first->GetRefCnt());
    // A null record would break "every entry holds a record": it removes.
    EXPECT_TRUE(state.SetMacro(S("M"), nullptr));
    EXPECT_FALSE(state.HasMacro(S("M")));
    EXPECT_FALSE(state.SetMacro(S("M"), nullptr));
    state.SetMacro(S("N"), new CountedMacro);
    // The first record, still held by the test, and the one under "N", held only by the table.
    // Both go at the closing brace.
    EXPECT_EQ(2, CountedMacro::Alive);
  }
  EXPECT_EQ(0, CountedMacro::Alive) << "the table releases its records when it goes";
}

TEST(PreproState, CopiesShareRecordsAndDivergeAfterwards) {
  vtr_CLibStreamPreproState state;
  state.DefineSimple(nullptr, S("l"), S("A"), S("1"));
  state.DefineSimple(nullptr, S("l"), S("B"), S("2"));
  vtr_CUtilRef<vtr_CLibStreamPreproState> copy(new vtr_CLibStreamPreproState(state));
  EXPECT_EQ(1, copy->GetRefCnt()) << "a copy starts at count 0";
  EXPECT_EQ(state.SearchMacro("A"), copy->SearchMacro("A"));
  EXPECT_EQ(state.SearchMacro("B"), copy->SearchMacro("B"));
  // One reference from each table: copying a table copies its entries, not the records behind
  // them.
  EXPECT_EQ(2, state.SearchMacro("A")->GetRefCnt());

  vtr_CUtilMsgHandlerCollect handler;
  // The copy already knows "A", so this is a redefinition and gets reported. With a null handler
  // it would throw.
  copy->DefineSimple(&handler, S("l2"), S("A"), S("changed"));
  copy->DefineSimple(&handler, S("l2"), S("C"), S("3"));
  copy->RemoveMacro(S("B"));
  // Holds because a redefinition enters a new record. Writing into the shared one would change
  // both tables.
  EXPECT_STREQ("1", state.SearchMacro("A")->Content.GetChars());
  EXPECT_STREQ("changed", copy->SearchMacro("A")->Content.GetChars());
  EXPECT_EQ(nullptr, state.SearchMacro("C"));
  EXPECT_NE(nullptr, state.SearchMacro("B"));

  // Assignment replaces the entries and leaves the count alone.
  vtr_CUtilRef<vtr_CLibStreamPreproState> holder2(copy.Get());
  *copy = state;
  EXPECT_EQ(2, copy->GetRefCnt());
  EXPECT_EQ(state.SearchMacro("A"), copy->SearchMacro("A"));
  // The copy's own entry is gone, so assignment replaces the entries and does not merge them.
  EXPECT_EQ(nullptr, copy->SearchMacro("C"));
}

TEST(PreproState, SelfAssignmentLeavesTheTableUnchanged) {
  vtr_CLibStreamPreproState state;
  state.DefineSimple(nullptr, S("l"), S("A"), S("1"));
  vtr_CLibStreamPreproMacro* a = state.SearchMacro("A");
  vtr_CLibStreamPreproState& alias = state;
  state = alias;
  EXPECT_EQ(a, state.SearchMacro("A"));
  // Still one reference. A table that released its entries before taking them over from itself
  // would have lost the record.
  EXPECT_EQ(1, a->GetRefCnt());
}

// Names arriving in sorted, reverse and mixed order all stay reachable, and
// removal of every other one leaves exactly the rest.
TEST(PreproState, ManyNamesInAnyOrder) {
  const int count = 2000;
  const int orders[] = {0, 1, 2};
  for (int order : orders) {
    SCOPED_TRACE(order);
    vtr_CLibStreamPreproState state;
    for (int i = 0; i < count; ++i) {
      // Each order gives every k from 0 to 1999 once: rising, falling, or scattered as 0, 1919,
      // 1838 and so on. The last works because 7919 shares no factor with 2000. A repeated k would
      // be a redefinition and throw, as no handler is given. The largest product, 1999 * 7919,
      // fits in 32 bits.
      int k = order == 0 ? i : order == 1 ? count - 1 - i : (i * 7919) % count;
      std::string name = "M" + std::to_string(k);
      state.DefineSimple(nullptr, S("l"), S(name.c_str()), S(name.c_str()));
    }
    // Takes out the 1000 even names, which leaves the odd ones to be found among the gaps.
    for (int k = 0; k < count; k += 2) EXPECT_TRUE(state.RemoveMacro(S(("M" + std::to_string(k)).c_str())));
    for (int k = 0; k < count; ++k) {
      std::string name = "M" + std::to_string(k);
      vtr_CLibStreamPreproMacro* m = state.SearchMacro(name.c_str());
      if (k % 2 == 0) {
        EXPECT_EQ(nullptr, m) << name;
      } else {
        // Has to stop the test on null, because the next line reads the record.
        ASSERT_NE(nullptr, m) << name;
        EXPECT_EQ(name, m->Content.GetChars());
      }
    }
  }
}

// A handler that redefines in the table while it is being told about a
// redefinition: the report must not read a released record.
class MeddlingHandler : public vtr_CUtilMsgHandler {
 public:
  explicit MeddlingHandler(vtr_CLibStreamPreproState& state) : State(state) {}
  void Report(int, const vtr_CUtilMsg& msg) override {
    // The second value is the other place of the pair: the old location in the first report, the
    // new one in the second.
    Locations.push_back(msg.GetInfo(1).GetCharsOrEmpty());
    // Takes away the table's reference on the old record, which is the only one the table's users
    // know of. The result is ignored, since the second report may find nothing to remove.
    State.RemoveMacro(S("A"));
  }
  // Borrowed: the table has to outlive the handler.
  vtr_CLibStreamPreproState& State;
  std::vector<std::string> Locations;
};

TEST(PreproState, HandlerThatChangesTheTableDuringTheReport) {
  vtr_CLibStreamPreproState state;
  state.DefineSimple(nullptr, S("old"), S("A"), S("1"));
  MeddlingHandler handler(state);
  // The first report removes the old record, yet the second is still attributed to "old". Define
  // must therefore keep that location alive on its own across the first call.
  state.DefineSimple(&handler, S("new"), S("A"), S("2"));
  ASSERT_EQ(2u, handler.Locations.size());
  EXPECT_EQ("old", handler.Locations[0]);
  EXPECT_EQ("new", handler.Locations[1]);
  // Every report removes "A", so finding it here means that the new record was entered after the
  // last report.
  EXPECT_STREQ("2", state.SearchMacro("A")->Content.GetChars());
}

// A record whose destructor looks its table up: the table it leaves must
// be whole by then (every other name found, its own gone or replaced).
struct LookingMacro : vtr_CLibStreamPreproMacro {
  static vtr_CLibStreamPreproState* Table;
  static int Seen;
  static int Wrong;
  ~LookingMacro() override {
    if (Table == nullptr) return;
    ++Seen;
    for (int k = 0; k < 40; ++k) {
      const std::string name = "K" + std::to_string(k);
      vtr_CLibStreamPreproMacro* m = Table->SearchMacro(name.c_str());
      if (k % 2 == 1 && (m == nullptr || m == this)) ++Wrong;  // the odd names stay
    }
  }
};
vtr_CLibStreamPreproState* LookingMacro::Table = nullptr;
int LookingMacro::Seen = 0;
int LookingMacro::Wrong = 0;

TEST(PreproState, ARecordGoesOnlyOnceTheTableIsWhole) {
  vtr_CLibStreamPreproState state;
  for (int k = 0; k < 40; ++k) state.SetMacro(S(("K" + std::to_string(k)).c_str()), new LookingMacro);
  LookingMacro::Table = &state;
  LookingMacro::Seen = LookingMacro::Wrong = 0;
  // Removals shift the entries after them; a redefinition replaces in place.
  for (int k = 0; k < 40; k += 4) EXPECT_TRUE(state.RemoveMacro(S(("K" + std::to_string(k)).c_str())));
  for (int k = 2; k < 40; k += 4) EXPECT_TRUE(state.SetMacro(S(("K" + std::to_string(k)).c_str()), nullptr));
  for (int k = 1; k < 40; k += 8) EXPECT_TRUE(state.SetMacro(S(("K" + std::to_string(k)).c_str()), new LookingMacro));
  EXPECT_EQ(25, LookingMacro::Seen);
  EXPECT_EQ(0, LookingMacro::Wrong);
  LookingMacro::Table = nullptr;
}

// An allocation that fails while a name is entered or a table assigned
// leaves the table as it was.
TEST(PreproState, FailedAllocationsLeaveTheTableAsItWas) {
  vtr_CLibStreamPreproState state;
  vtr_CLibStreamPreproState other;
  std::vector<vtr_CUtilRef<vtr_CLibStreamPreproMacro> > records;
  std::vector<vtr_CUtilStr> names;
  for (int k = 0; k < 200; ++k) {
    records.emplace_back(new vtr_CLibStreamPreproMacro);
    names.push_back(S(("N" + std::to_string(k)).c_str()));
    other.SetMacro(names.back(), records.back().Get());
  }
  int entered = 0;
  int failures = 0;
  {
    vtr_TestCountingHooks hooks;
    for (int k = 0; k < 200; ++k) {
      hooks.FailOnlyAllocation(1);
      try {
        state.SetMacro(names[k], records[k].Get());
        ++entered;
      } catch (const std::bad_alloc&) {
        ++failures;  // the table grows here: entered without the failure
        ASSERT_FALSE(state.HasMacro(names[k]));
        ASSERT_EQ(nullptr, state.SearchMacro(names[k].GetChars()));
        hooks.FailOnlyAllocation(0);
        state.SetMacro(names[k], records[k].Get());
        ++entered;
      }
      ASSERT_EQ(records[k].Get(), state.SearchMacro(names[k].GetChars()));
    }
    EXPECT_GT(failures, 3) << "some insertions grew the table";
    state.RemoveMacro(names[0]);
    hooks.FailOnlyAllocation(1);
    EXPECT_THROW(state = other, std::bad_alloc);
    hooks.FailOnlyAllocation(0);
  }
  EXPECT_EQ(nullptr, state.SearchMacro("N0"));
  for (int k = 1; k < 200; ++k) EXPECT_EQ(records[k].Get(), state.SearchMacro(names[k].GetChars())) << k;
  for (int k = 0; k < 200; ++k) EXPECT_EQ(k == 0 ? 2 : 3, records[k]->GetRefCnt()) << k;  // ours, other's, state's
}

// Entering a record costs the table no allocation of its own but the rare
// growth of its slots, and at most 64 bytes an entry at any size (a slot
// keeps the name's shared text and the record's reference): no node, no
// copy of the name.
TEST(PreproState, AnEntryCostsNoAllocationAndFewBytes) {
  const int count = 20000;
  std::vector<vtr_CUtilRef<vtr_CLibStreamPreproMacro> > records;
  std::vector<vtr_CUtilStr> names;
  for (int k = 0; k < count; ++k) {
    records.emplace_back(new vtr_CLibStreamPreproMacro);
    names.push_back(S(("M_" + std::to_string(k)).c_str()));
  }
  vtr_TestCountingHooks hooks;
  {
    vtr_CLibStreamPreproState state;
    int64_t peak = 0;
    for (int k = 0; k < count; ++k) {
      state.SetMacro(names[k], records[k].Get());
      ASSERT_LE(hooks.GetLiveBytes(), 64 * int64_t(k + 1) + 1024) << k;
      if (hooks.GetLiveBytes() > peak) peak = hooks.GetLiveBytes();
    }
    EXPECT_LE(hooks.GetAllocCount(vtr_TestCountingHooks::Family::Single) +
                  hooks.GetAllocCount(vtr_TestCountingHooks::Family::Array),
              16)
        << "one block for the slots, renewed as they double";
    for (int k = 0; k < count; k += 2) EXPECT_TRUE(state.RemoveMacro(names[k]));
    for (int k = 0; k < count; ++k) EXPECT_EQ(k % 2 == 0, state.SearchMacro(names[k].GetChars()) == nullptr) << k;
  }
  EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
}

// The define directive lets a record share the text of each parameter name
// equal to the one at the same place in the last list it read: only equal
// names, at the same place, whatever lists without parameters, of other
// lengths or in inactive text came between; every use still binds its own
// names.
TEST(PreproState, DefinitionsShareEqualParameterNamesOnly) {
  vtr_CLibStreamPreproState state;
  PreproRunOptions opt;
  opt.State = &state;
  const PreproRunResult got = RunPrepro(
      "\n#define A(x, y) [x|y]\n#define N plain\n#define B(x, z) (x z)\n#ifdef NONE\n#define I(q, z) q\n#endif\n"
      "#define C(z, x, y) {z x y}\n#define D(x) <x>\nA(1, 2) N B(3, 4) C(5, 6, 7) D(8)",
      opt);
  EXPECT_TRUE(got.Reports.empty()) << got.Reports[0];
  EXPECT_EQ("\n\n\n\n\n\n\n\n\n  [ 1 |  2 ]   plain   ( 3    4 )    { 5    6    7 }    < 8 > ", got.Out);
  struct Row {
    const char* Macro;
    std::vector<std::string> Names;
  };
  const Row rows[] = {{"A", {"x", "y"}}, {"N", {}}, {"B", {"x", "z"}}, {"C", {"z", "x", "y"}}, {"D", {"x"}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Macro);
    const vtr_CLibStreamPreproMacro* macro = state.SearchMacro(vtr_CUtilCoStr(r.Macro));
    ASSERT_NE(nullptr, macro);
    ASSERT_EQ(int(r.Names.size()), macro->ParamNames.GetCount());
    for (int i = 0; i < macro->ParamNames.GetCount(); ++i)
      EXPECT_EQ(r.Names[size_t(i)], macro->ParamNames[i].GetCharsOrEmpty()) << i;
  }
  // Shared where the name and its place agree with the list read before:
  // B's x with A's; not C's z with B's (another place, and the inactive
  // definition of I came between), nor D's x with C's.
  auto chars = [&](const char* name, int i) {
    return static_cast<const void*>(state.SearchMacro(vtr_CUtilCoStr(name))->ParamNames[i].GetChars());
  };
  EXPECT_EQ(chars("A", 0), chars("B", 0));
  EXPECT_NE(chars("B", 1), chars("C", 0));
  EXPECT_NE(chars("C", 1), chars("D", 0));
  EXPECT_NE(chars("A", 0), chars("D", 0));
}

}  // namespace

