// The name map under the expansion frames: set,
// replace, remove and lookup against std::map, values shared by count,
// copies, self-assignment, and every node released (also when a copy fails
// half-way).
#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_namemap.h"
#include "support/counting_hooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

// A counted value that says when it goes.
class Counted : public vtr_CUtilPtrBase {
 public:
  explicit Counted(int* destroyed = nullptr) : Destroyed(destroyed) {}
  ~Counted() override {
    if (Destroyed != nullptr) ++*Destroyed;
  }

 private:
  int* Destroyed;
};

using RefMap = vtr_CLibStreamPreproNameMap<vtr_CUtilRef<Counted> >;
using StrMap = vtr_CLibStreamPreproNameMap<vtr_CUtilStr>;

TEST(PreproNameMap, SetReplaceRemoveContains) {
  StrMap map;
  EXPECT_EQ(0, map.GetCount());
  EXPECT_EQ(nullptr, map.Search("a"));
  EXPECT_FALSE(map.Set(vtr_CUtilStr("b"), vtr_CUtilStr("1")));
  EXPECT_FALSE(map.Set(vtr_CUtilStr("a"), vtr_CUtilStr("2")));
  EXPECT_TRUE(map.Set(vtr_CUtilStr("b"), vtr_CUtilStr("3")));  // replaced, not added
  EXPECT_EQ(2, map.GetCount());
  ASSERT_NE(nullptr, map.Search("b"));
  EXPECT_STREQ("3", map.Search("b")->GetChars());
  EXPECT_TRUE(map.Contains("a"));
  EXPECT_FALSE(map.Contains("ab"));  // differs by a trailing character
  EXPECT_FALSE(map.Contains(""));
  EXPECT_TRUE(map.Remove("a"));
  EXPECT_FALSE(map.Remove("a"));
  EXPECT_FALSE(map.Contains("a"));
  EXPECT_EQ(1, map.GetCount());
}

// The empty name is a key like any other; a null view finds it too.
TEST(PreproNameMap, EmptyKeyIsValid) {
  StrMap map;
  EXPECT_FALSE(map.Set(vtr_CUtilStr(), vtr_CUtilStr("e")));
  EXPECT_FALSE(map.Set(vtr_CUtilStr("x"), vtr_CUtilStr("x")));
  EXPECT_TRUE(map.Contains(vtr_CUtilCoStr()));
  EXPECT_TRUE(map.Contains(""));
  EXPECT_STREQ("e", map.Search(vtr_CUtilCoStr())->GetChars());
  EXPECT_TRUE(map.Remove(vtr_CUtilCoStr()));
  EXPECT_FALSE(map.Contains(""));
}

// Keys with high bytes, zero bytes and shared prefixes, on both sides of
// the eight bytes the descent compares first, in random order, against
// std::map, whose order of keys is the map's (bytes unsigned, then length).
TEST(PreproNameMap, RandomAgainstStdMap) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  const char alphabet[] = {'a', 'b', 'Z', '_', char(0x80), char(0xff), '\0'};
  StrMap map;
  std::map<std::string, std::string> ref;
  for (int step = 0; step < 8000; ++step) {
    // Most keys share the prefix "ab_Zab_Z" or a part of it.
    std::string key = std::string("ab_Zab_Z").substr(0, rng() % 10);
    for (unsigned n = rng() % 4; n > 0; --n) key += alphabet[rng() % sizeof alphabet];
    std::string value = std::to_string(step);
    const bool zero = key.find('\0') != std::string::npos;
    switch (rng() % 3) {
      case 0:
        ASSERT_EQ(ref.count(key) == 1,
                  map.Set(vtr_CUtilStr(key.data(), int(key.size())), vtr_CUtilStr(value.c_str())));
        ref[key] = value;
        break;
      case 1:
        if (zero) break;  // removal takes a zero-terminated name
        ASSERT_EQ(ref.erase(key) == 1, map.Remove(key.c_str()));
        break;
      default: {
        const vtr_CUtilStr* found = map.Search(key.data(), int(key.size()));
        auto it = ref.find(key);
        ASSERT_EQ(it != ref.end(), found != nullptr) << "key of " << key.size() << " bytes";
        if (found != nullptr) {
          ASSERT_EQ(it->second, found->GetCharsOrEmpty());
        }
      }
    }
    ASSERT_EQ(int(ref.size()), map.GetCount());
  }
  auto expected = ref.begin();
  map.ForEach([&](const vtr_CUtilStr& key, const vtr_CUtilStr& value) {
    ASSERT_NE(ref.end(), expected);
    EXPECT_EQ(expected->first, std::string(key.GetCharsOrEmpty(), std::size_t(key.GetLength())));
    EXPECT_EQ(expected->second, value.GetCharsOrEmpty());
    ++expected;
  });
  EXPECT_EQ(ref.end(), expected);
}

TEST(PreproNameMap, ValuesSharedByCount) {
  int destroyed = 0;
  vtr_CUtilRef<Counted> first(new Counted(&destroyed));
  vtr_CUtilRef<Counted> second(new Counted(&destroyed));
  {
    RefMap map;
    map.Set(vtr_CUtilStr("k"), first);
    EXPECT_EQ(2, first->GetRefCnt());  // ours and the map's
    EXPECT_EQ(first.Get(), map.Search("k")->Get());

    // Replacing with the value already held must not drop it on the way.
    EXPECT_TRUE(map.Set(vtr_CUtilStr("k"), *map.Search("k")));
    EXPECT_EQ(2, first->GetRefCnt());

    EXPECT_TRUE(map.Set(vtr_CUtilStr("k"), second));
    EXPECT_EQ(1, first->GetRefCnt());
    EXPECT_EQ(2, second->GetRefCnt());

    {
      RefMap copy(map);
      EXPECT_EQ(3, second->GetRefCnt());  // the copy shares the value
      EXPECT_EQ(second.Get(), copy.Search("k")->Get());
      copy.Set(vtr_CUtilStr("k"), first);  // changes the copy only
      EXPECT_EQ(second.Get(), map.Search("k")->Get());
      EXPECT_EQ(first.Get(), copy.Search("k")->Get());
    }
    EXPECT_EQ(1, first->GetRefCnt());
    EXPECT_EQ(2, second->GetRefCnt());

    EXPECT_TRUE(map.Remove("k"));
    EXPECT_EQ(1, second->GetRefCnt());
  }
  EXPECT_EQ(0, destroyed);
  second.Reset();
  EXPECT_EQ(1, destroyed);  // the last reference went with our holder
}

TEST(PreproNameMap, AssignmentAndSelfAssignment) {
  int destroyed = 0;
  StrMap source;
  source.Set(vtr_CUtilStr("a"), vtr_CUtilStr("1"));
  source.Set(vtr_CUtilStr("c"), vtr_CUtilStr("3"));
  RefMap refs;
  refs.Set(vtr_CUtilStr("x"), vtr_CUtilRef<Counted>(new Counted(&destroyed)));

  StrMap target;
  target.Set(vtr_CUtilStr("b"), vtr_CUtilStr("2"));
  target = source;
  EXPECT_EQ(2, target.GetCount());
  EXPECT_FALSE(target.Contains("b"));  // the old entries are gone
  EXPECT_EQ(source.Search("a")->GetChars(), target.Search("a")->GetChars());  // shared text

  StrMap& alias = target;
  target = alias;
  EXPECT_EQ(2, target.GetCount());
  EXPECT_STREQ("3", target.Search("c")->GetChars());

  RefMap& refAlias = refs;
  refs = refAlias;  // must not release the only reference and then copy it
  EXPECT_EQ(0, destroyed);
  ASSERT_NE(nullptr, refs.Search("x"));
  EXPECT_EQ(1, refs.Search("x")->Get()->GetRefCnt());

  RefMap empty;
  refs = empty;
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(0, refs.GetCount());
}

// The map is ordered for logarithmic lookups: sorted insertion of many keys
// must leave every one of them findable; the copy keeps them all too.
TEST(PreproNameMap, ManySortedKeys) {
  constexpr int N = 20000;
  StrMap map;
  char key[16];
  for (int i = 0; i < N; ++i) {
    std::snprintf(key, sizeof key, "k%06d", i);
    ASSERT_FALSE(map.Set(vtr_CUtilStr(key), vtr_CUtilStr(key)));
  }
  StrMap copy(map);
  for (int i = 0; i < N; i += 7) {
    std::snprintf(key, sizeof key, "k%06d", i);
    ASSERT_TRUE(copy.Contains(key));
    ASSERT_TRUE(map.Remove(key));
  }
  EXPECT_EQ(N, copy.GetCount());
  EXPECT_EQ(N - (N + 6) / 7, map.GetCount());
}

TEST(PreproNameMap, NodesComeFromHooksAndAllGoBack) {
  vtr_TestCountingHooks hooks;
  {
    StrMap map;
    for (const char* key : {"q", "w", "e", "r", "t"}) map.Set(vtr_CUtilStr(key), vtr_CUtilStr(key));
    EXPECT_EQ(5, hooks.GetOutstandingSingle());  // one node each
    map.Remove("w");
    EXPECT_EQ(4, hooks.GetOutstandingSingle());
    StrMap copy(map);
    EXPECT_EQ(8, hooks.GetOutstandingSingle());
  }
  EXPECT_EQ(0, hooks.GetOutstandingSingle());
  EXPECT_EQ(0, hooks.GetOutstandingArray());
}

// A copy that runs out of memory half-way must give back the nodes it
// already made: the failed copy is never destroyed by its user.
TEST(PreproNameMap, FailedCopyReleasesItsNodes) {
  vtr_TestCountingHooks hooks;
  {
    StrMap map;
    for (const char* key : {"a", "b", "c", "d", "e"}) map.Set(vtr_CUtilStr(key), vtr_CUtilStr(key));
    const int before = hooks.GetOutstandingSingle();
    hooks.FailOnlyAllocation(3);  // the third node of the copy
    EXPECT_THROW(StrMap copy(map), std::bad_alloc);
    EXPECT_EQ(before, hooks.GetOutstandingSingle());

    StrMap target;
    target.Set(vtr_CUtilStr("z"), vtr_CUtilStr("z"));
    hooks.FailOnlyAllocation(2);
    EXPECT_THROW(target = map, std::bad_alloc);
    EXPECT_EQ(before + target.GetCount(), hooks.GetOutstandingSingle());  // what is left is owned and counted
  }
  EXPECT_EQ(0, hooks.GetOutstandingSingle());
  EXPECT_EQ(0, hooks.GetOutstandingArray());
}

}  // namespace
