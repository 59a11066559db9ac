// An intrusive, balanced (red-black) binary tree.
//
// The tree keeps nodes in an order that its user decides: it never compares
// anything. The user finds places by walking from the root through the left
// and right children (for an ordered map: by key), and inserts a node before
// a given node, at the end, or between two neighbours. Every operation is
// O(log n) in the worst case, whatever order nodes arrive in (keys inserted
// in sorted order included); GetFirst and GetLast are O(1).
//
// The tree owns no memory: nodes are embedded in (or are the base of) the
// user's objects, which the user allocates and frees. A node is in at most
// one tree at a time.
#ifndef VTR_UTIL_TREE_H
#define VTR_UTIL_TREE_H

#include "util/util_export.h"

class VTR_UTIL_API vtr_CUtilTreeBaseNode {
 public:
  vtr_CUtilTreeBaseNode() noexcept : Parent(nullptr), Left(nullptr), Right(nullptr), Red(false) {}
  vtr_CUtilTreeBaseNode(const vtr_CUtilTreeBaseNode&) = delete;
  vtr_CUtilTreeBaseNode& operator=(const vtr_CUtilTreeBaseNode&) = delete;

  vtr_CUtilTreeBaseNode* GetParent() const noexcept { return Parent; }
  vtr_CUtilTreeBaseNode* GetLeft() const noexcept { return Left; }
  vtr_CUtilTreeBaseNode* GetRight() const noexcept { return Right; }
  // The balancing colour; users never need it, tests and checks may look.
  bool IsRed() const noexcept { return Red; }

 private:
  friend class vtr_CUtilTreeBase;
  vtr_CUtilTreeBaseNode* Parent;
  vtr_CUtilTreeBaseNode* Left;
  vtr_CUtilTreeBaseNode* Right;
  bool Red;
};

class VTR_UTIL_API vtr_CUtilTreeBase {
 public:
  vtr_CUtilTreeBase() noexcept : Root(nullptr), First(nullptr), Last(nullptr), Count(0) {}
  vtr_CUtilTreeBase(const vtr_CUtilTreeBase&) = delete;
  vtr_CUtilTreeBase& operator=(const vtr_CUtilTreeBase&) = delete;

  vtr_CUtilTreeBaseNode* GetRoot() const noexcept { return Root; }
  vtr_CUtilTreeBaseNode* GetFirst() const noexcept { return First; }
  vtr_CUtilTreeBaseNode* GetLast() const noexcept { return Last; }
  int GetCount() const noexcept { return Count; }
  bool IsEmpty() const noexcept { return Root == nullptr; }

  // In-order neighbours; null past either end.
  static vtr_CUtilTreeBaseNode* GetNext(const vtr_CUtilTreeBaseNode* node) noexcept;
  static vtr_CUtilTreeBaseNode* GetPrev(const vtr_CUtilTreeBaseNode* node) noexcept;

  // Inserts node (not in any tree) just before next in order, or at the end
  // when next is null.
  void InsertBefore(vtr_CUtilTreeBaseNode* node, vtr_CUtilTreeBaseNode* next) noexcept;
  // Inserts node between the in-order neighbours prev and next, which must
  // be adjacent (next == GetNext(prev)); null prev means at the start, null
  // next at the end, both null an empty tree.
  void PrivInsertBetween(vtr_CUtilTreeBaseNode* node, vtr_CUtilTreeBaseNode* prev,
                         vtr_CUtilTreeBaseNode* next) noexcept;
  // Takes node out of the tree; the node may then be freed or inserted anew.
  // Its links are cleared. A node with two children is replaced by its
  // successor node itself (relinked, never copied), so every other node
  // stays where its user put it.
  void PrivExtract(vtr_CUtilTreeBaseNode* node) noexcept;
  // Forgets every node at once (the nodes themselves are not touched, so
  // their links go stale; a node inserted anew gets fresh ones); for a user
  // who has already taken care of each node. Inline: every map's
  // destruction ends here, most often a map that was never filled (a
  // preprocessor's expansion frame: macro corpus 200.6 -> 199.3 M
  // instructions a MiB, callgrind).
  void ExtractAll() noexcept {
    Root = First = Last = nullptr;
    Count = 0;
  }
  // Clears parent's link to child (its left or right one), for a user who
  // frees the nodes of a tree children first before ExtractAll; the tree
  // is not rebalanced and is unusable until then.
  static void PrivCutChild(vtr_CUtilTreeBaseNode* parent, const vtr_CUtilTreeBaseNode* child) noexcept {
    if (parent->Left == child)
      parent->Left = nullptr;
    else if (parent->Right == child)
      parent->Right = nullptr;
  }

  // Checks the red-black rules, the parent links, First, Last and Count;
  // for tests. Returns false when any is broken; never loops or recurses
  // without bound, even over a damaged tree.
  bool CheckInvariants() const noexcept;

  // A red-black tree of n nodes is at most 2*log2(n+1) high; Count is an
  // int, so no valid tree is deeper than this. CheckInvariants gives up
  // below it.
  static constexpr int HeightMax = 64;

 private:
  void Attach(vtr_CUtilTreeBaseNode* node, vtr_CUtilTreeBaseNode* parent, bool asLeft) noexcept;
  void FixAfterInsert(vtr_CUtilTreeBaseNode* node) noexcept;
  void FixAfterExtract(vtr_CUtilTreeBaseNode* child, vtr_CUtilTreeBaseNode* parent) noexcept;
  void RotateLeft(vtr_CUtilTreeBaseNode* node) noexcept;
  void RotateRight(vtr_CUtilTreeBaseNode* node) noexcept;
  void ReplaceChild(vtr_CUtilTreeBaseNode* parent, vtr_CUtilTreeBaseNode* oldChild,
                    vtr_CUtilTreeBaseNode* newChild) noexcept;
  int CheckSubtree(const vtr_CUtilTreeBaseNode* node, const vtr_CUtilTreeBaseNode* parent, int depth,
                   int& count) const noexcept;

  vtr_CUtilTreeBaseNode* Root;
  vtr_CUtilTreeBaseNode* First;
  vtr_CUtilTreeBaseNode* Last;
  int Count;
};

#endif
