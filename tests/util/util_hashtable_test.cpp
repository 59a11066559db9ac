// The open-addressing hash table: insertion, lookup and removal against a
// std::map, under growth and under hashes that collide on purpose (so that
// probe runs wrap around the end of the slots and removals shift them
// back), a failing allocation and a throwing copy (the table stays as it
// was), entries released exactly once and every block given back.
#include "util/util_hashtable.h"
#include "support/counting_hooks.h"
#include "util/util_str.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An entry that counts its live copies and can be told to throw when it is
// copied.
struct Item {
  static int Live;
  static int CopiesBeforeThrow;  // -1: never

  int Key;
  int Value;
  Item(int key, int value) : Key(key), Value(value) { ++Live; }
  Item(const Item& other) : Key(other.Key), Value(other.Value) {
    if (CopiesBeforeThrow == 0) throw std::runtime_error("copy refused");
    if (CopiesBeforeThrow > 0) --CopiesBeforeThrow;
    ++Live;
  }
  Item(Item&& other) noexcept : Key(other.Key), Value(other.Value) { ++Live; }
  Item& operator=(const Item&) = delete;
  ~Item() { --Live; }
};
int Item::Live = 0;
int Item::CopiesBeforeThrow = -1;

// Hashes keys through a chosen function, so that a test decides how often
// they collide.
uint32_t (*HashFn)(int key) = nullptr;

struct ItemTraits {
  static uint32_t Hash(int key) noexcept { return HashFn(key); }
  static bool Matches(const Item& item, int key) noexcept { return item.Key == key; }
  static int KeyOf(const Item& item) noexcept { return item.Key; }
};
using Table = vtr_CUtilHashTable<Item, ItemTraits>;

uint32_t SpreadHash(int key) { return uint32_t(key) * 2246822519u ^ 0x5bd1e995u; }

// Every key of model is found with its value, and the table holds no more.
void ExpectSame(const Table& table, const std::map<int, int>& model, int probeMax) {
  ASSERT_EQ(int(model.size()), table.GetCount());
  for (int key = -1; key <= probeMax; ++key) {
    const Item* found = table.Find(key);
    const auto it = model.find(key);
    if (it == model.end()) {
      EXPECT_EQ(nullptr, found) << key;
    } else {
      ASSERT_NE(nullptr, found) << key;
      EXPECT_EQ(it->second, found->Value) << key;
    }
  }
  int seen = 0;
  table.ForEach([&](const Item& item) {
    ++seen;
    EXPECT_EQ(1u, model.count(item.Key)) << item.Key;
  });
  EXPECT_EQ(int(model.size()), seen);
}

class HashTable : public ::testing::Test {
 protected:
  void SetUp() override {
    HashFn = &SpreadHash;
    Item::Live = 0;
    Item::CopiesBeforeThrow = -1;
  }
  void TearDown() override {
    EXPECT_EQ(0, Item::Live) << "every entry released once";
    EXPECT_TRUE(Hooks.IsBalanced()) << Hooks.Describe();
  }
  vtr_TestCountingHooks Hooks;
};

TEST_F(HashTable, InsertFindRemove) {
  Table table;
  EXPECT_EQ(0, table.GetCount());
  EXPECT_EQ(0, table.GetCapacity());
  EXPECT_EQ(nullptr, table.Find(7));
  EXPECT_FALSE(table.Remove(7));
  EXPECT_EQ(0, Hooks.GetAllocCount(vtr_TestCountingHooks::Family::Array)) << "an empty table holds nothing";

  Item& seven = table.Insert(Item(7, 70));
  EXPECT_EQ(7, seven.Key);
  table.Insert(Item(-3, 30));
  table.Insert(Item(0, 0));
  EXPECT_EQ(3, table.GetCount());
  EXPECT_EQ(int(Table::CapacityMin), table.GetCapacity());
  ASSERT_NE(nullptr, table.Find(-3));
  EXPECT_EQ(30, table.Find(-3)->Value);
  table.Find(7)->Value = 71;  // entries may change in place, their keys not
  EXPECT_EQ(71, table.Find(7)->Value);
  EXPECT_EQ(nullptr, table.Find(8));

  EXPECT_TRUE(table.Remove(7));
  EXPECT_FALSE(table.Remove(7));
  EXPECT_EQ(nullptr, table.Find(7));
  EXPECT_EQ(2, table.GetCount());
  EXPECT_EQ(2, Item::Live);
  table.Clear();
  EXPECT_EQ(0, table.GetCount());
  EXPECT_EQ(0, Item::Live);
  EXPECT_EQ(nullptr, table.Find(0));
  table.Insert(Item(1, 1));  // usable again after Clear
  EXPECT_EQ(1, table.Find(1)->Value);
}

// The table doubles before it passes its load, keeps every entry through
// each doubling, and never holds more than LoadMax of its slots.
TEST_F(HashTable, GrowsAndKeepsEveryEntry) {
  Table table;
  std::map<int, int> model;
  int capacity = 0;
  int doublings = 0;
  for (int key = 0; key < 5000; ++key) {
    table.Insert(Item(key, key * 3));
    model[key] = key * 3;
    if (table.GetCapacity() != capacity) {
      EXPECT_TRUE(capacity == 0 || table.GetCapacity() == 2 * capacity);
      capacity = table.GetCapacity();
      ++doublings;
    }
    ASSERT_LE(uint64_t(table.GetCount()) * Table::LoadMaxDen, uint64_t(capacity) * Table::LoadMaxNum);
  }
  EXPECT_GE(doublings, 9);
  EXPECT_GE(table.GetBytes(), std::size_t(capacity) * sizeof(Item));
  ExpectSame(table, model, 5001);
}

// Random insertions and removals against std::map, with hashes that take
// few values: long runs of equal homes, runs that wrap around the end of
// the slots, removals that shift entries back across the wrap. A hash of 0
// is a hash like any other.
TEST_F(HashTable, AgreesWithAMapUnderCollisions) {
  struct Case {
    const char* Name;
    uint32_t (*Hash)(int);
  };
  static uint32_t salt = 0;
  const Case cases[] = {
      {"spread", &SpreadHash},
      {"three values", [](int key) -> uint32_t { return (uint32_t(key) % 3) * 0x9E3779B9u + salt; }},
      {"one value", [](int) -> uint32_t { return salt; }},
      {"zero", [](int) -> uint32_t { return 0; }},
  };
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(std::string(c.Name) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      salt = uint32_t(rng());
      HashFn = c.Hash;
      const int keyMax = c.Hash == &SpreadHash ? 400 : 40;
      Table table;
      std::map<int, int> model;
      for (int step = 0; step < 600; ++step) {
        const int key = int(rng() % uint32_t(keyMax));
        if (rng() % 3 != 0) {
          if (model.count(key) == 0) {
            table.Insert(Item(key, step));
            model[key] = step;
          }
        } else {
          EXPECT_EQ(model.erase(key) == 1, table.Remove(key)) << key;
        }
        if (step % 25 == 0) ExpectSame(table, model, keyMax);
      }
      ExpectSame(table, model, keyMax);
      // Emptied in random order, every lookup checked after each removal.
      std::vector<int> keys;
      for (const auto& kv : model) keys.push_back(kv.first);
      std::shuffle(keys.begin(), keys.end(), rng);
      for (int key : keys) {
        ASSERT_TRUE(table.Remove(key)) << key;
        model.erase(key);
        ExpectSame(table, model, keyMax);
      }
    }
  }
}

// An allocation that fails while the table grows, and a copy of an entry
// that throws: the table is as it was, and the next insertion works.
TEST_F(HashTable, ThrowsLeaveTheTableAsItWas) {
  Table table;
  std::map<int, int> model;
  const int fill = int(Table::CapacityMin * Table::LoadMaxNum / Table::LoadMaxDen);
  for (int key = 0; key < fill; ++key) {
    table.Insert(Item(key, key));
    model[key] = key;
  }
  const int capacity = table.GetCapacity();
  Hooks.FailOnlyAllocation(1);
  EXPECT_THROW(table.Insert(Item(fill, fill)), std::bad_alloc);
  EXPECT_EQ(1, Hooks.GetFailedCount());
  EXPECT_EQ(capacity, table.GetCapacity());
  ExpectSame(table, model, fill + 1);

  const Item pending(fill, fill);
  Item::CopiesBeforeThrow = 0;
  EXPECT_THROW(table.Insert(pending), std::runtime_error);
  Item::CopiesBeforeThrow = -1;
  EXPECT_EQ(capacity, table.GetCapacity()) << "the entry is copied before the table grows";
  ExpectSame(table, model, fill + 1);
  table.Insert(pending);
  model[fill] = fill;
  ExpectSame(table, model, fill + 1);
}

// Copies share nothing with their source; a copy that throws half-way
// releases what it copied; assignment copies first, so a throw leaves the
// target as it was; a move leaves the source empty.
TEST_F(HashTable, CopiesAssignmentsAndMoves) {
  Table table;
  std::map<int, int> model;
  for (int key = 0; key < 100; ++key) {
    table.Insert(Item(key, -key));
    model[key] = -key;
  }
  Table copy(table);
  ExpectSame(copy, model, 101);
  EXPECT_EQ(table.GetCapacity(), copy.GetCapacity());
  copy.Remove(5);
  copy.Find(6)->Value = 600;
  ExpectSame(table, model, 101);

  Item::CopiesBeforeThrow = 40;
  EXPECT_THROW(Table broken(table), std::runtime_error);
  EXPECT_EQ(200 - 1, Item::Live) << "the half-made copy released its entries";
  Item::CopiesBeforeThrow = 40;
  Table target;
  target.Insert(Item(1000, 1));
  EXPECT_THROW(target = table, std::runtime_error);
  Item::CopiesBeforeThrow = -1;
  ASSERT_EQ(1, target.GetCount());
  EXPECT_EQ(1, target.Find(1000)->Value);

  target = table;
  ExpectSame(target, model, 101);
  Table& alias = target;
  target = alias;  // self-assignment changes nothing
  ExpectSame(target, model, 101);
  Table moved(std::move(target));
  ExpectSame(moved, model, 101);
  EXPECT_EQ(0, target.GetCount());
  EXPECT_EQ(nullptr, target.Find(1));
  copy = std::move(moved);
  ExpectSame(copy, model, 101);
}

// An entry's destructor may look the table up: by then its entry is gone
// and every other one is found where it belongs.
struct WatcherTraits;
struct Watcher {
  static const vtr_CUtilHashTable<Watcher, WatcherTraits>* Table;
  static std::set<int> Present;
  static int Missing;
  static int Checks;
  int Key;
  explicit Watcher(int key) : Key(key) {}
  Watcher(Watcher&& other) noexcept : Key(other.Key) { other.Key = -1; }
  ~Watcher();
};
struct WatcherTraits {
  static uint32_t Hash(int key) noexcept { return uint32_t(key) % 2; }  // two long runs to shift
  static bool Matches(const Watcher& w, int key) noexcept { return w.Key == key; }
  static int KeyOf(const Watcher& w) noexcept { return w.Key; }
};
const vtr_CUtilHashTable<Watcher, WatcherTraits>* Watcher::Table = nullptr;
std::set<int> Watcher::Present;
int Watcher::Missing = 0;
int Watcher::Checks = 0;
Watcher::~Watcher() {
  if (Key < 0 || Table == nullptr) return;  // moved from, or the table's own end
  ++Checks;
  if (Table->Find(Key) != nullptr) ++Missing;
  for (int k : Present)
    if (Table->Find(k) == nullptr) ++Missing;
}

TEST_F(HashTable, DestructorsRunOnceTheTableIsWhole) {
  vtr_CUtilHashTable<Watcher, WatcherTraits> table;
  for (int key = 0; key < 12; ++key) {
    table.Insert(Watcher(key));
    Watcher::Present.insert(key);
  }
  Watcher::Table = &table;
  Watcher::Missing = 0;
  for (int key : {0, 5, 1, 11, 6, 2, 3, 10, 4, 9, 7, 8}) {
    Watcher::Present.erase(key);
    ASSERT_TRUE(table.Remove(key));
  }
  EXPECT_EQ(0, Watcher::Missing);
  EXPECT_EQ(12, Watcher::Checks);
  Watcher::Table = nullptr;
}

// Texts as keys, looked up by a view of their bytes: the form the macro
// table and the position map use.
struct Named {
  vtr_CUtilStr Name;
  int Value;
};
struct View {
  const char* Chars;
  int Length;
};
struct NamedTraits {
  static uint32_t Hash(const View& v) noexcept { return vtr_UtilHashBytes(v.Chars, v.Length); }
  static uint32_t Hash(const vtr_CUtilStr& s) noexcept { return vtr_UtilHashBytes(s.GetCharsOrEmpty(), s.GetLength()); }
  static bool Matches(const Named& n, const View& v) noexcept { return n.Name.Compare(v.Chars, v.Length) == 0; }
  static bool Matches(const Named& n, const vtr_CUtilStr& s) noexcept { return n.Name.Compare(s) == 0; }
  static const vtr_CUtilStr& KeyOf(const Named& n) noexcept { return n.Name; }
};

TEST_F(HashTable, TextKeysByViewAndNoLeak) {
  {
    vtr_CUtilHashTable<Named, NamedTraits> table;
    const char* const names[] = {"", "a", "ab", "ba", "OBJ_12", "OBJ_17", "OBJ_1", "a_name_longer_than_sixteen"};
    int i = 0;
    for (const char* n : names) table.Insert(Named{vtr_CUtilStr(n), i++});
    i = 0;
    for (const char* n : names) {
      const std::string s(n);
      const Named* found = table.Find(View{s.data(), int(s.size())});
      ASSERT_NE(nullptr, found) << n;
      EXPECT_EQ(i++, found->Value);
      EXPECT_EQ(found, table.Find(vtr_CUtilStr(n)));
    }
    EXPECT_EQ(nullptr, table.Find(View{"OBJ_123", 6 + 1}));
    EXPECT_EQ(nullptr, table.Find(View{"abc", 3}));
    EXPECT_NE(nullptr, table.Find(View{"abc", 2}));  // the bytes given, no terminating zero needed
    EXPECT_TRUE(table.Remove(vtr_CUtilStr("")));
    EXPECT_EQ(nullptr, table.Find(View{"", 0}));
  }
  EXPECT_EQ(Hooks.GetAllocCount(vtr_TestCountingHooks::Family::Array),
            Hooks.GetFreeCount(vtr_TestCountingHooks::Family::Array));
}

// Bytes that differ anywhere give different hashes, as a rule: names of a
// text share long prefixes and suffixes.
TEST(HashBytes, EveryByteCounts) {
  const std::string base = "INC00012_H_PREFIX_SHARED";
  const uint32_t h = vtr_UtilHashBytes(base.data(), int(base.size()));
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string other = base;
    other[i] = char(other[i] ^ 1);
    EXPECT_NE(h, vtr_UtilHashBytes(other.data(), int(other.size()))) << i;
  }
  EXPECT_NE(h, vtr_UtilHashBytes(base.data(), int(base.size()) - 1));
  EXPECT_EQ(vtr_UtilHashBytes("", 0), vtr_UtilHashBytes(nullptr, 0));
}

}  // namespace
