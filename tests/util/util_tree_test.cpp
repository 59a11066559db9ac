// The balanced tree: random insertions and removals against std::map (keys
// found from the root the way the name map finds them), positional
// insertion against a std::vector, sorted and reverse-sorted runs that
// would degenerate an unbalanced tree, and relinking on extraction (nodes
// keep their identity: payloads never move between nodes).
#include "util/util_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

struct IntNode : vtr_CUtilTreeBaseNode {
  explicit IntNode(int key) : Key(key) {}
  int Key;
};

IntNode* AsInt(vtr_CUtilTreeBaseNode* node) { return static_cast<IntNode*>(node); }

int HeightOf(const vtr_CUtilTreeBaseNode* node) {
  if (node == nullptr) return 0;
  int left = HeightOf(node->GetLeft()), right = HeightOf(node->GetRight());
  return 1 + (left > right ? left : right);
}

// The bound every red-black tree keeps.
int HeightBound(int count) { return int(std::floor(2 * std::log2(double(count) + 1))); }

// An ordered set of ints over the tree, placed by key exactly as the name
// map does it: lower bound from the root, then InsertBefore. The nodes are
// owned by the pool, so a test can check that they keep their identity.
class IntSet {
 public:
  ~IntSet() { Tree.ExtractAll(); }

  IntNode* LowerBound(int key) const {
    IntNode* found = nullptr;
    for (vtr_CUtilTreeBaseNode* node = Tree.GetRoot(); node != nullptr;) {
      if (AsInt(node)->Key >= key) {
        found = AsInt(node);
        node = node->GetLeft();
      } else {
        node = node->GetRight();
      }
    }
    return found;
  }
  IntNode* Find(int key) const {
    IntNode* node = LowerBound(key);
    return node != nullptr && node->Key == key ? node : nullptr;
  }
  // The new node, or null when key was there already.
  IntNode* Insert(int key) {
    IntNode* next = LowerBound(key);
    if (next != nullptr && next->Key == key) return nullptr;
    Pool.push_back(std::make_unique<IntNode>(key));
    Tree.InsertBefore(Pool.back().get(), next);
    return Pool.back().get();
  }
  bool Remove(int key) {
    IntNode* node = Find(key);
    if (node == nullptr) return false;
    Tree.PrivExtract(node);
    return true;
  }

  vtr_CUtilTreeBase Tree;

 private:
  std::vector<std::unique_ptr<IntNode> > Pool;
};

// The in-order walk forwards and backwards must both give the reference,
// node for node (the same objects, not just the same keys).
void ExpectSameAs(const vtr_CUtilTreeBase& tree, const std::map<int, IntNode*>& ref) {
  ASSERT_EQ(int(ref.size()), tree.GetCount());
  vtr_CUtilTreeBaseNode* node = tree.GetFirst();
  for (const auto& entry : ref) {
    ASSERT_EQ(entry.second, node) << "at key " << entry.first;
    node = vtr_CUtilTreeBase::GetNext(node);
  }
  EXPECT_EQ(nullptr, node);
  node = tree.GetLast();
  for (auto it = ref.rbegin(); it != ref.rend(); ++it) {
    ASSERT_EQ(it->second, node) << "at key " << it->first;
    node = vtr_CUtilTreeBase::GetPrev(node);
  }
  EXPECT_EQ(nullptr, node);
}

TEST(UtilTree, EmptyTree) {
  vtr_CUtilTreeBase tree;
  EXPECT_TRUE(tree.IsEmpty());
  EXPECT_EQ(0, tree.GetCount());
  EXPECT_EQ(nullptr, tree.GetRoot());
  EXPECT_EQ(nullptr, tree.GetFirst());
  EXPECT_EQ(nullptr, tree.GetLast());
  EXPECT_TRUE(tree.CheckInvariants());
}

TEST(UtilTree, SingleNodeInAndOut) {
  vtr_CUtilTreeBase tree;
  IntNode a(1);
  tree.InsertBefore(&a, nullptr);
  EXPECT_TRUE(tree.CheckInvariants());
  EXPECT_EQ(&a, tree.GetRoot());
  EXPECT_EQ(&a, tree.GetFirst());
  EXPECT_EQ(&a, tree.GetLast());
  EXPECT_EQ(nullptr, vtr_CUtilTreeBase::GetNext(&a));
  EXPECT_EQ(nullptr, vtr_CUtilTreeBase::GetPrev(&a));
  tree.PrivExtract(&a);
  EXPECT_TRUE(tree.IsEmpty());
  EXPECT_TRUE(tree.CheckInvariants());
}

// Random insertions and removals by key, checked after every step.
TEST(UtilTree, RandomByKeyMatchesStdMap) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  constexpr int Runs = 20, Steps = 1500;
  for (int run = 0; run < Runs; ++run) {
    // Few keys in some runs, so removals hit and the tree empties and
    // refills; many in others, so it grows deep.
    const int keyRange = run % 2 == 0 ? 40 : 4000;
    IntSet set;
    std::map<int, IntNode*> ref;
    for (int step = 0; step < Steps; ++step) {
      int key = int(rng() % unsigned(keyRange));
      bool insert = rng() % 100 < 60;
      if (insert) {
        IntNode* node = set.Insert(key);
        ASSERT_EQ(ref.count(key) == 0, node != nullptr);
        if (node != nullptr) ref[key] = node;
      } else {
        ASSERT_EQ(ref.erase(key) == 1, set.Remove(key));
      }
      ASSERT_TRUE(set.Tree.CheckInvariants()) << "run " << run << " step " << step;
      ASSERT_LE(HeightOf(set.Tree.GetRoot()), HeightBound(set.Tree.GetCount()));
      if (step % 50 == 0) ExpectSameAs(set.Tree, ref);
    }
    ExpectSameAs(set.Tree, ref);
  }
}

// Insertion at any place by neighbour, without keys: InsertBefore before a
// random node or at the end, PrivInsertBetween with random adjacent
// neighbours (both ends included), extraction at random places. The tree
// must keep the sequence of a std::vector.
TEST(UtilTree, RandomByPlaceMatchesVector) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  std::vector<std::unique_ptr<IntNode> > pool;
  std::vector<IntNode*> ref;
  vtr_CUtilTreeBase tree;
  constexpr int Steps = 4000;
  for (int step = 0; step < Steps; ++step) {
    unsigned op = rng() % 10;
    if (op < 3 && !ref.empty()) {
      std::size_t at = rng() % ref.size();
      tree.PrivExtract(ref[at]);
      ref.erase(ref.begin() + std::ptrdiff_t(at));
    } else {
      pool.push_back(std::make_unique<IntNode>(step));
      IntNode* node = pool.back().get();
      std::size_t at = rng() % (ref.size() + 1);  // node goes to index at
      IntNode* next = at < ref.size() ? ref[at] : nullptr;
      if (op < 6) {
        tree.InsertBefore(node, next);
      } else {
        IntNode* prev = at > 0 ? ref[at - 1] : nullptr;
        tree.PrivInsertBetween(node, prev, next);
      }
      ref.insert(ref.begin() + std::ptrdiff_t(at), node);
    }
    ASSERT_TRUE(tree.CheckInvariants()) << "step " << step;
    if (step % 100 == 0 || step == Steps - 1) {
      vtr_CUtilTreeBaseNode* node = tree.GetFirst();
      for (IntNode* expected : ref) {
        ASSERT_EQ(expected, node);
        node = vtr_CUtilTreeBase::GetNext(node);
      }
      ASSERT_EQ(nullptr, node);
    }
  }
  tree.ExtractAll();
}

// Sorted and reverse-sorted arrival turns an unbalanced tree into a list.
// Each case fills 100000 nodes in one order, then empties the tree in one.
TEST(UtilTree, SortedRunsStayBalanced) {
  constexpr int N = 100000;
  enum Fill { AppendAtEnd, PrependAtStart, ByKeyAscending, ByKeyDescending };
  enum Drain { FromFirst, FromLast, FromRoot };
  struct Case {
    const char* Name;
    Fill HowFill;
    Drain HowDrain;
  };
  const Case cases[] = {
      {"append, drain from first", AppendAtEnd, FromFirst},
      {"prepend, drain from last", PrependAtStart, FromLast},
      {"ascending keys, drain from root", ByKeyAscending, FromRoot},
      {"descending keys, drain from first", ByKeyDescending, FromFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    IntSet set;
    vtr_CUtilTreeBase plain;
    std::vector<std::unique_ptr<IntNode> > pool;
    vtr_CUtilTreeBase& tree = c.HowFill == AppendAtEnd || c.HowFill == PrependAtStart ? plain : set.Tree;
    for (int i = 0; i < N; ++i) {
      switch (c.HowFill) {
        case AppendAtEnd:
          pool.push_back(std::make_unique<IntNode>(i));
          plain.InsertBefore(pool.back().get(), nullptr);
          break;
        case PrependAtStart:
          pool.push_back(std::make_unique<IntNode>(N - 1 - i));
          plain.InsertBefore(pool.back().get(), plain.GetFirst());
          break;
        case ByKeyAscending:
          set.Insert(i);
          break;
        case ByKeyDescending:
          set.Insert(N - 1 - i);
          break;
      }
      if ((i & (i + 1)) == 0) {
        ASSERT_LE(HeightOf(tree.GetRoot()), HeightBound(i + 1)) << "at " << i;
      }
    }
    ASSERT_TRUE(tree.CheckInvariants());
    ASSERT_EQ(N, tree.GetCount());
    ASSERT_LE(HeightOf(tree.GetRoot()), HeightBound(N));
    int expected = 0;
    for (vtr_CUtilTreeBaseNode* node = tree.GetFirst(); node != nullptr; node = vtr_CUtilTreeBase::GetNext(node))
      ASSERT_EQ(expected++, AsInt(node)->Key);
    ASSERT_EQ(N, expected);

    for (int left = N; left > 0; --left) {
      vtr_CUtilTreeBaseNode* node =
          c.HowDrain == FromFirst ? tree.GetFirst() : c.HowDrain == FromLast ? tree.GetLast() : tree.GetRoot();
      tree.PrivExtract(node);
      if ((left & (left - 1)) == 0) {
        ASSERT_TRUE(tree.CheckInvariants()) << "at " << left;
        ASSERT_LE(HeightOf(tree.GetRoot()), HeightBound(left - 1));
      }
    }
    EXPECT_TRUE(tree.IsEmpty());
    EXPECT_TRUE(tree.CheckInvariants());
  }
}

// A node with two children is replaced by its successor node itself. Nodes
// embedded in user objects must never see another node's payload.
TEST(UtilTree, ExtractWithTwoChildrenRelinksNodes) {
  IntSet set;
  std::map<int, IntNode*> ref;
  for (int key = 0; key < 31; ++key) ref[key] = set.Insert(key);
  while (!ref.empty()) {
    auto* root = AsInt(set.Tree.GetRoot());
    const int key = root->Key;
    ASSERT_EQ(ref[key], root);
    set.Tree.PrivExtract(root);
    EXPECT_EQ(key, root->Key);  // the extracted object kept its own payload
    EXPECT_EQ(nullptr, root->GetParent());
    EXPECT_EQ(nullptr, root->GetLeft());
    EXPECT_EQ(nullptr, root->GetRight());
    ref.erase(key);
    ASSERT_TRUE(set.Tree.CheckInvariants());
    ExpectSameAs(set.Tree, ref);
  }
}

// After ExtractAll the nodes keep stale links; inserting them into a tree
// again must not trust any of them.
TEST(UtilTree, NodesReusableAfterExtractAll) {
  std::vector<std::unique_ptr<IntNode> > pool;
  vtr_CUtilTreeBase first;
  for (int i = 0; i < 100; ++i) {
    pool.push_back(std::make_unique<IntNode>(i));
    first.InsertBefore(pool.back().get(), nullptr);
  }
  first.ExtractAll();
  EXPECT_TRUE(first.IsEmpty());
  EXPECT_TRUE(first.CheckInvariants());

  vtr_CUtilTreeBase second;
  for (auto it = pool.rbegin(); it != pool.rend(); ++it) second.InsertBefore(it->get(), second.GetFirst());
  ASSERT_TRUE(second.CheckInvariants());
  int expected = 0;
  for (vtr_CUtilTreeBaseNode* node = second.GetFirst(); node != nullptr; node = vtr_CUtilTreeBase::GetNext(node))
    EXPECT_EQ(expected++, AsInt(node)->Key);
  EXPECT_EQ(100, expected);
  second.ExtractAll();
}

// CheckInvariants must see a broken tree. Fixture: a node of one tree is
// inserted into a second tree as well, which rewrites its parent link.
TEST(UtilTree, CheckInvariantsSeesStolenNode) {
  IntSet set;
  for (int key = 0; key < 7; ++key) set.Insert(key);
  ASSERT_TRUE(set.Tree.CheckInvariants());
  vtr_CUtilTreeBaseNode* leaf = set.Tree.GetFirst();
  ASSERT_NE(nullptr, leaf->GetParent());
  vtr_CUtilTreeBase other;
  other.InsertBefore(leaf, nullptr);  // breaks the rule "in one tree at a time"
  EXPECT_FALSE(set.Tree.CheckInvariants());
  other.ExtractAll();
}

}  // namespace
