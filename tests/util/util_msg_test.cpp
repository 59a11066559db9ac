// Messages and handlers, the dynamic and owned arrays, intrusive counts and
// their holder, and notification entries with the collecting gatherer.
#include "support/counting_hooks.h"
#include "util/util_array.h"
#include "util/util_msg.h"
#include "util/util_notif.h"
#include "util/util_ptrbase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks messages, arrays, counted objects and notification entries by their visible results:
// contents, counts, error codes and calls of the memory hooks. Texts are compared through a
// std::string built from the stored length, so an empty text needs no special case and zero bytes
// would count. Where hooks are counted, the hook object is made before the objects under test and
// outlives them, because only allocations made during its life are seen. Destruction is observed
// through an int in the test that each counted object increments as it dies.
std::string Of(const vtr_CUtilStr& s) { return std::string(s.GetCharsOrEmpty(), std::size_t(s.GetLength())); }

// ============================================================================
// Messages
// ============================================================================

TEST(UtilMsg, InfosKeepTheirOrderAndResetKeepsCodeAndText) {
  vtr_CUtilMsg msg(vtr_CUtilStr("util/test/unit.key"), vtr_CUtilStr("Text [1]."));
  EXPECT_EQ(0, msg.GetInfoCount());
  EXPECT_TRUE(msg.GetLocation().IsEmpty());
  // The first info takes slot 0, which GetLocation reads, so "first" is found at index 1. The
  // empty info still takes a slot; if it were dropped, "third" would move to index 2.
  for (const char* info : {"loc:1:2", "first", "", "third"}) msg.AddInfo(vtr_CUtilStr(info));
  ASSERT_EQ(4, msg.GetInfoCount());
  EXPECT_EQ("loc:1:2", Of(msg.GetLocation()));
  EXPECT_EQ("first", Of(msg.GetInfo(1)));
  EXPECT_EQ("", Of(msg.GetInfo(2)));
  EXPECT_EQ("third", Of(msg.GetInfo(3)));
  EXPECT_THROW(msg.GetInfo(4), vtr_CUtilArrayOutOfRange);

  vtr_CUtilMsg copy(msg);
  msg.Reset();
  EXPECT_EQ(0, msg.GetInfoCount());
  EXPECT_EQ("util/test/unit.key", Of(msg.GetCode()));
  EXPECT_EQ("Text [1].", Of(msg.GetText()));
  EXPECT_EQ(4, copy.GetInfoCount());  // the copy has its own list
  // With the list emptied, the next info lands in slot 0 again and so becomes the location.
  msg.AddInfo(vtr_CUtilStr("again"));
  EXPECT_EQ("again", Of(msg.GetLocation()));
}

TEST(UtilMsg, FormatTextPlaceholders) {
  struct Case {
    const char* Text;
    int InfoCount;  // values "L", "one", "two", "three" taken in order
    const char* Formatted;
  };
  // Placeholders may come in any order and repeat. A number is replaced only if an info exists at
  // that index: with 4 infos the highest index is 3, so [4] and [12] stay as written. In "[[1]]"
  // just the inner "[1]" is replaced and the outer brackets remain.
  const Case cases[] = {
      {"plain", 4, "plain"},
      {"[1] [2] [3]", 4, "one two three"},
      {"[3][2][1][1]", 4, "threetwooneone"},
      {"Macro \"[2]\" already defined at \"[1]\". ", 3, "Macro \"two\" already defined at \"one\". "},
      {"[1] [2] [3]", 2, "one [2] [3]"},  // a placeholder without a value stays
      {"[1]", 1, "[1]"},                  // the location is never shown by [n]
      {"[1]", 0, "[1]"},
      {"[0] [4] [12] [] [", 4, "[0] [4] [12] [] ["},
      {"[[1]]", 4, "[one]"},
      {"", 4, ""},
  };
  const char* const values[] = {"L", "one", "two", "three"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    vtr_CUtilMsg msg(vtr_CUtilStr("c"), vtr_CUtilStr(c.Text));
    // "L" goes in first as the location, so an InfoCount of 3 gives [1] = "one" and [2] = "two",
    // and leaves [3] without a value.
    for (int i = 0; i < c.InfoCount; ++i) msg.AddInfo(vtr_CUtilStr(values[i]));
    EXPECT_EQ(c.Formatted, Of(msg.FormatText()));
  }
}

TEST(UtilMsg, ThrownByValueAndCaughtAsBase) {
  vtr_CUtilArray<int> items;
  items.Append(1);
  try {
    // With one element, index 1 is the first one past the end. The operator itself must throw, as
    // its result is not used.
    items[1];
    FAIL() << "no throw";
  } catch (const vtr_CUtilMsg& msg) {
    // Catching by reference keeps the thrown object whole, so the derived type can still be found
    // behind the base.
    EXPECT_NE(nullptr, dynamic_cast<const vtr_CUtilArrayOutOfRange*>(&msg));
    EXPECT_EQ("util/base/util_array.out_of_range", Of(msg.GetCode()));
    // Slot 0 is the location; slots 1 and 2 hold the numbers that the text shows, the index and
    // the element count, both 1 here.
    ASSERT_EQ(3, msg.GetInfoCount());
    EXPECT_EQ("1", Of(msg.GetInfo(1)));
    EXPECT_EQ("1", Of(msg.GetInfo(2)));
    EXPECT_EQ("Index 1 is outside an array of 1 elements. ", Of(msg.FormatText()));
  }
}

TEST(UtilMsgHandlerCollect, KeepsEveryReportInOrder) {
  vtr_CUtilRef<vtr_CUtilMsgHandlerCollect> handler(new vtr_CUtilMsgHandlerCollect);
  vtr_CUtilMsg msg(vtr_CUtilStr("a"), vtr_CUtilStr("t"));
  msg.AddInfo(vtr_CUtilStr("x"));
  handler->Report(2, msg);
  msg.Reset();  // the handler keeps its own copy
  // Reset keeps the code, so it has to be set anew for the second report to differ from the first.
  msg.SetCode(vtr_CUtilStr("b"));
  handler->Report(3, msg);
  ASSERT_EQ(2, handler->GetCount());
  EXPECT_EQ(2, handler->Get(0).Level);
  EXPECT_EQ("a", Of(handler->Get(0).Msg.GetCode()));
  EXPECT_EQ(1, handler->Get(0).Msg.GetInfoCount());
  EXPECT_EQ(3, handler->Get(1).Level);
  EXPECT_EQ("b", Of(handler->Get(1).Msg.GetCode()));
  EXPECT_THROW(handler->Get(2), vtr_CUtilArrayOutOfRange);
  handler->Clear();
  EXPECT_EQ(0, handler->GetCount());
}

// ============================================================================
// Arrays
// ============================================================================

TEST(UtilArray, CapacityDoubles) {
  vtr_CUtilArray<int> items;
  // Entry i is the capacity after i + 1 appends. The fifth append finds 4 places full and goes to
  // 8; the ninth goes from 8 to 16.
  const int capacities[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  EXPECT_EQ(0, items.GetCapacity());
  for (int i = 0; i < int(sizeof capacities / sizeof capacities[0]); ++i) {
    items.Append(i);
    EXPECT_EQ(capacities[i], items.GetCapacity()) << "after " << i + 1;
  }
  for (int i = 0; i < items.GetCount(); ++i) EXPECT_EQ(i, items[i]);
}

TEST(UtilArray, BadIndexThrows) {
  vtr_CUtilArray<int> items;
  EXPECT_THROW(items[0], vtr_CUtilArrayOutOfRange);
  items.Append(5);
  const vtr_CUtilArray<int>& constItems = items;
  // The value 1 equals the count and is the nearest bad index above; -1 is the nearest below. The
  // two extremes show that the range check holds at the ends of int, for the const and the
  // non-const operator.
  for (int index : {-1, 1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(items[index], vtr_CUtilArrayOutOfRange);
    EXPECT_THROW(constItems[index], vtr_CUtilArrayOutOfRange);
  }
  EXPECT_EQ(5, constItems[0]);
}

TEST(UtilArray, CopiesSizedExactly) {
  vtr_CUtilArray<vtr_CUtilStr> items;
  for (const char* s : {"a", "b", "c", "d", "e"}) items.Append(vtr_CUtilStr(s));
  // Five appends leave room for eight, so the capacity of 5 in the copies below can only come from
  // the count, not from the source's capacity.
  ASSERT_EQ(8, items.GetCapacity());
  vtr_CUtilArray<vtr_CUtilStr> copy(items);
  EXPECT_EQ(5, copy.GetCount());
  EXPECT_EQ(5, copy.GetCapacity());
  EXPECT_EQ(items[4].GetChars(), copy[4].GetChars());  // elements shared, not duplicated
  vtr_CUtilArray<vtr_CUtilStr> assigned;
  assigned.Append(vtr_CUtilStr("old"));
  assigned = items;
  EXPECT_EQ(5, assigned.GetCapacity());
  EXPECT_EQ("e", Of(assigned[4]));
  vtr_CUtilArray<vtr_CUtilStr>& alias = assigned;
  // Assigning through the alias makes source and target the same array; releasing the old elements
  // before copying would lose all five.
  assigned = alias;
  EXPECT_EQ(5, assigned.GetCount());
  vtr_CUtilArray<vtr_CUtilStr> empty;
  vtr_CUtilArray<vtr_CUtilStr> emptyCopy(empty);
  EXPECT_EQ(0, emptyCopy.GetCapacity());
  vtr_CUtilArray<vtr_CUtilStr> moved(std::move(items));
  EXPECT_EQ(5, moved.GetCount());
  EXPECT_EQ(0, items.GetCount());  // a moved-from array is empty
}

// The element to append lives in the array; growing moves the storage, so
// a naive append would read freed memory. Both fill states are covered.
TEST(UtilArray, AppendsItsOwnElement) {
  vtr_TestCountingHooks hooks;  // fresh memory is filled, so a stale read shows
  {
    vtr_CUtilArray<vtr_CUtilStr> items;
    items.Append(vtr_CUtilStr("first"));
    // The count starts at 1 and grows by two a round, up to 13. The copying append finds the array
    // full only in round 0 (1 of 1); the moving one finds it full at 2, 4 and 8 elements. In the
    // other rounds both have room.
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      const bool full = items.GetCount() == items.GetCapacity();
      // Element 0 is never the last one here, so the move below does not empty it and it can serve
      // as the source in each round.
      items.Append(items[0]);
      EXPECT_EQ("first", Of(items[items.GetCount() - 1])) << (full ? "growing" : "with room");
      items.Append(std::move(items[items.GetCount() - 1]));  // moves out of an element that may move
      EXPECT_EQ("first", Of(items[items.GetCount() - 1]));
    }
  }
  // The inner block has ended, so the array and its texts are gone before the count is read.
  EXPECT_EQ(0, hooks.GetOutstandingArray());
}

TEST(UtilArray, ClearReleasesStorage) {
  vtr_TestCountingHooks hooks;
  vtr_CUtilArray<vtr_CUtilStr> items;
  // Reserve takes the number as given: 10 stays 10 and is not rounded up to the next doubling
  // step, 16.
  items.Reserve(10);
  EXPECT_EQ(10, items.GetCapacity());
  items.Append(vtr_CUtilStr("x"));
  items.Clear();
  EXPECT_EQ(0, items.GetCount());
  EXPECT_EQ(0, items.GetCapacity());
  // The array is still alive at this point, so a count of zero shows that Clear itself gave back
  // both the storage and the text in it.
  EXPECT_EQ(0, hooks.GetOutstandingArray());
}

TEST(UtilOwnArray, ReleasesThroughTheArrayHook) {
  vtr_TestCountingHooks hooks;
  {
    vtr_CUtilOwnArray<unsigned char> owned(vtr_CUtilOwnArray<unsigned char>::New(16));
    EXPECT_EQ(1, hooks.GetAllocCount(vtr_TestCountingHooks::Family::Array));
    owned[15] = 7;
    EXPECT_EQ(7, owned.Get()[15]);
    // Reset releases the 16-element block at once, hence one free while the new block is still
    // owned.
    owned.Reset(vtr_CUtilOwnArray<unsigned char>::New(4));
    EXPECT_EQ(1, hooks.GetFreeCount(vtr_TestCountingHooks::Family::Array));
    vtr_CUtilOwnArray<unsigned char> none;
    EXPECT_EQ(nullptr, none.Get());
  }
  // Two blocks were made and two frees are counted; the owner that held nothing adds none.
  EXPECT_EQ(2, hooks.GetFreeCount(vtr_TestCountingHooks::Family::Array));
  EXPECT_EQ(0, hooks.GetOutstandingSingle());
  EXPECT_EQ(0, hooks.GetAllocCount(vtr_TestCountingHooks::Family::Single));
}

// ============================================================================
// Counted objects
// ============================================================================

class Counted : public vtr_CUtilPtrBase {
 public:
  // The counter belongs to the test and must outlive the object, since the destructor writes
  // through the pointer. The tests declare it before the holders, so it goes after them.
  explicit Counted(int* destroyed) : Destroyed(destroyed) {}
  // A copy takes over the counter's address, so the deaths of original and copy add up in the same
  // int.
  Counted(const Counted& other) = default;
  Counted& operator=(const Counted& other) = default;
  ~Counted() override { ++*Destroyed; }

 private:
  int* Destroyed;
};

TEST(UtilPtrBase, CountsStartAtZeroAndAssignmentLeavesThem) {
  int destroyed = 0;
  vtr_CUtilRef<Counted> a(new Counted(&destroyed));
  EXPECT_EQ(1, a->GetRefCnt());
  vtr_CUtilRef<Counted> a2(a);
  EXPECT_EQ(2, a->GetRefCnt());
  // The source has a count of 2 at this moment. Copying that number along would leave the new
  // object at 3 with its holder, and it would never be destroyed.
  vtr_CUtilRef<Counted> copy(new Counted(*a));  // a copy starts at 0, then our holder
  EXPECT_EQ(1, copy->GetRefCnt());
  *copy = *a;  // assignment leaves the target's count
  EXPECT_EQ(1, copy->GetRefCnt());
  EXPECT_EQ(2, a->GetRefCnt());
  vtr_CUtilPtrBase::RefAddReleaseOf(nullptr, nullptr);  // both may be null
  vtr_CUtilPtrBase::RefReleaseOf(nullptr);
  EXPECT_EQ(0, destroyed);
  // This was the copy's only holder, so it dies here. The original has two holders and dies only
  // when the second of them is reset.
  copy.Reset();
  EXPECT_EQ(1, destroyed);
  a2.Reset();
  a.Reset();
  EXPECT_EQ(2, destroyed);
}

TEST(UtilRef, ResetAndAdoptAndSelfAssignment) {
  int destroyed = 0;
  vtr_CUtilRef<Counted> ref(new Counted(&destroyed));
  Counted* raw = ref.Get();
  vtr_CUtilRef<Counted>& alias = ref;
  ref = alias;  // adds before it releases: the only reference survives
  EXPECT_EQ(1, raw->GetRefCnt());
  // Resetting to the pointer already held must not let the count touch zero on the way, or the
  // object would be destroyed and the holder left with a dead address.
  ref.Reset(raw);
  EXPECT_EQ(1, raw->GetRefCnt());
  EXPECT_EQ(0, destroyed);

  // Adopt takes over a reference someone already added.
  Counted* other = new Counted(&destroyed);
  vtr_CUtilPtrBase::RefAddOf(other);
  // Adopt adds nothing of its own: the count stays at the 1 from RefAddOf. A second add would keep
  // the object alive after its last holder.
  ref.Adopt(other);
  EXPECT_EQ(1, destroyed);  // raw lost its last reference
  EXPECT_EQ(1, other->GetRefCnt());

  // A move hands the reference over, so the count stays 1 and the source is left empty.
  vtr_CUtilRef<Counted> moved(std::move(ref));
  EXPECT_FALSE(ref);
  EXPECT_EQ(1, other->GetRefCnt());
  vtr_CUtilRef<Counted> target(new Counted(&destroyed));
  // The object that target held dies here, the second death, and the moved reference replaces it
  // without a new add.
  target = std::move(moved);
  EXPECT_EQ(2, destroyed);
  EXPECT_EQ(other, target.Get());
  EXPECT_EQ(1, other->GetRefCnt());
  // Assigning an empty holder releases the last reference, which brings the third death.
  target = vtr_CUtilRef<Counted>();
  EXPECT_EQ(3, destroyed);
}

TEST(UtilPtrBase, ObjectsUseTheSingleHooks) {
  vtr_TestCountingHooks hooks;
  int destroyed = 0;
  { vtr_CUtilRef<Counted> ref(new Counted(&destroyed)); }
  EXPECT_EQ(1, destroyed);
  // One allocation covers the object together with its count; the holder needs no memory of its
  // own.
  EXPECT_EQ(1, hooks.GetAllocCount(vtr_TestCountingHooks::Family::Single));
  EXPECT_EQ(1, hooks.GetFreeCount(vtr_TestCountingHooks::Family::Single));
  EXPECT_EQ(0, hooks.GetAllocCount(vtr_TestCountingHooks::Family::Array));
}

// ============================================================================
// Notifications
// ============================================================================

TEST(UtilNotif, EntryCountsAndGathererHoldsReferences) {
  vtr_CUtilRef<vtr_CUtilNotifGatherCollect> gather(new vtr_CUtilNotifGatherCollect);
  vtr_CUtilRef<vtr_CUtilNotifEntry> entry(new vtr_CUtilNotifEntry);
  EXPECT_EQ(0, entry->GetNotifCount());
  gather->AddEntry(entry.Get());
  // The same entry is added twice on purpose: the gatherer does not filter duplicates, and each
  // slot holds its own reference.
  gather->AddEntry(entry.Get());
  EXPECT_EQ(3, entry->GetRefCnt());  // ours and two held by the gatherer
  ASSERT_EQ(2, gather->GetCount());
  EXPECT_EQ(entry.Get(), gather->Get(1));
  EXPECT_THROW(gather->Get(2), vtr_CUtilArrayOutOfRange);

  vtr_CUtilNotifRecv* recv = entry.Get();
  // Code 0 counts as a notification like the others; the entry keeps the number of calls and just
  // the latest code.
  recv->HandleNotif(0);
  recv->HandleNotif(7);
  EXPECT_EQ(2, entry->GetNotifCount());
  EXPECT_EQ(7, entry->GetLastCode());
  // OfRecv leads from the receiver interface back to the entry that implements it.
  EXPECT_EQ(entry.Get(), vtr_CUtilNotifEntry::OfRecv(recv));

  // Destroying the gatherer gives back both of its references, so the count falls from 3 to the
  // test's own 1.
  gather.Reset();
  EXPECT_EQ(1, entry->GetRefCnt());
}

}  // namespace
