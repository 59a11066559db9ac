#include "util/util_tree.h"

#include <cassert>

// The rules kept after every change: the root is black, a red node has no
// red child, and every path from a node down to a missing child passes the
// same number of black nodes. Together they bound the height by
// 2*log2(n+1), whatever order the nodes arrive in.

namespace {

// A missing child counts as black.
bool IsRed(const vtr_CUtilTreeBaseNode* node) noexcept { return node != nullptr && node->IsRed(); }

}  // namespace

// ============================================================================
// Walking
// ============================================================================

vtr_CUtilTreeBaseNode* vtr_CUtilTreeBase::GetNext(const vtr_CUtilTreeBaseNode* node) noexcept {
  if (node->Right != nullptr) {
    vtr_CUtilTreeBaseNode* next = node->Right;
    while (next->Left != nullptr) next = next->Left;
    return next;
  }
  // Climb while coming up from a right child: everything there is before.
  const vtr_CUtilTreeBaseNode* child = node;
  vtr_CUtilTreeBaseNode* parent = node->Parent;
  while (parent != nullptr && parent->Right == child) {
    child = parent;
    parent = parent->Parent;
  }
  return parent;
}

vtr_CUtilTreeBaseNode* vtr_CUtilTreeBase::GetPrev(const vtr_CUtilTreeBaseNode* node) noexcept {
  if (node->Left != nullptr) {
    vtr_CUtilTreeBaseNode* prev = node->Left;
    while (prev->Right != nullptr) prev = prev->Right;
    return prev;
  }
  const vtr_CUtilTreeBaseNode* child = node;
  vtr_CUtilTreeBaseNode* parent = node->Parent;
  while (parent != nullptr && parent->Left == child) {
    child = parent;
    parent = parent->Parent;
  }
  return parent;
}

// ============================================================================
// Insertion
// ============================================================================

void vtr_CUtilTreeBase::InsertBefore(vtr_CUtilTreeBaseNode* node, vtr_CUtilTreeBaseNode* next) noexcept {
  if (next == nullptr) {
    PrivInsertBetween(node, Last, nullptr);
    return;
  }
  // The free place just before next: its own left link, or else the right
  // link of its predecessor, the rightmost node of its left subtree. No
  // upward walk is needed, so this costs one descent at most.
  if (next->Left == nullptr) {
    Attach(node, next, true);
    if (First == next) First = node;
  } else {
    vtr_CUtilTreeBaseNode* prev = next->Left;
    while (prev->Right != nullptr) prev = prev->Right;
    Attach(node, prev, false);
  }
  ++Count;
  FixAfterInsert(node);
}

void vtr_CUtilTreeBase::PrivInsertBetween(vtr_CUtilTreeBaseNode* node, vtr_CUtilTreeBaseNode* prev,
                                          vtr_CUtilTreeBaseNode* next) noexcept {
  assert(prev == nullptr ? next == First : next == GetNext(prev));
  // Of two adjacent nodes, one always has its link towards the other free:
  // either prev has no right child, or next is the leftmost node of prev's
  // right subtree and so has no left child.
  if (prev != nullptr && prev->Right == nullptr) {
    Attach(node, prev, false);
  } else if (next != nullptr) {
    assert(next->Left == nullptr);
    Attach(node, next, true);
  } else {
    assert(Root == nullptr);
    Attach(node, nullptr, false);
  }
  if (prev == nullptr) First = node;
  if (next == nullptr) Last = node;
  ++Count;
  FixAfterInsert(node);
}

void vtr_CUtilTreeBase::Attach(vtr_CUtilTreeBaseNode* node, vtr_CUtilTreeBaseNode* parent, bool asLeft) noexcept {
  // Every link is set here, so a node whose links went stale (after
  // ExtractAll, say) can be inserted again.
  node->Parent = parent;
  node->Left = nullptr;
  node->Right = nullptr;
  node->Red = true;
  if (parent == nullptr)
    Root = node;
  else if (asLeft)
    parent->Left = node;
  else
    parent->Right = node;
}

void vtr_CUtilTreeBase::FixAfterInsert(vtr_CUtilTreeBaseNode* node) noexcept {
  // node is red; the only rule that can break is red under red.
  while (node != Root && node->Parent->Red) {
    vtr_CUtilTreeBaseNode* parent = node->Parent;
    vtr_CUtilTreeBaseNode* grand = parent->Parent;  // exists: a red parent is never the root
    if (parent == grand->Left) {
      vtr_CUtilTreeBaseNode* uncle = grand->Right;
      if (IsRed(uncle)) {
        // Push the black down from the grandparent; the fault may move up.
        parent->Red = false;
        uncle->Red = false;
        grand->Red = true;
        node = grand;
        continue;
      }
      if (node == parent->Right) {
        RotateLeft(parent);
        node = parent;
        parent = node->Parent;
      }
      parent->Red = false;
      grand->Red = true;
      RotateRight(grand);
    } else {
      vtr_CUtilTreeBaseNode* uncle = grand->Left;
      if (IsRed(uncle)) {
        parent->Red = false;
        uncle->Red = false;
        grand->Red = true;
        node = grand;
        continue;
      }
      if (node == parent->Left) {
        RotateRight(parent);
        node = parent;
        parent = node->Parent;
      }
      parent->Red = false;
      grand->Red = true;
      RotateLeft(grand);
    }
  }
  Root->Red = false;
}

// ============================================================================
// Extraction
// ============================================================================

void vtr_CUtilTreeBase::PrivExtract(vtr_CUtilTreeBaseNode* node) noexcept {
  assert(Count > 0);
  if (node == First) First = GetNext(node);
  if (node == Last) Last = GetPrev(node);

  // removedRed is the colour that leaves the tree's structure: node's own
  // colour when node has at most one child, otherwise the successor's, since
  // the successor then takes node's place and colour. child moves up into
  // the place that lost a node; childParent is its parent (child may be null).
  vtr_CUtilTreeBaseNode* child;
  vtr_CUtilTreeBaseNode* childParent;
  bool removedRed;
  if (node->Left == nullptr || node->Right == nullptr) {
    child = node->Left != nullptr ? node->Left : node->Right;
    childParent = node->Parent;
    removedRed = node->Red;
    if (child != nullptr) child->Parent = childParent;
    ReplaceChild(node->Parent, node, child);
  } else {
    // Two children: the successor is relinked into node's place. Copying
    // payloads instead would move user objects in which nodes are embedded.
    vtr_CUtilTreeBaseNode* succ = node->Right;
    while (succ->Left != nullptr) succ = succ->Left;
    child = succ->Right;
    removedRed = succ->Red;
    if (succ == node->Right) {
      childParent = succ;
    } else {
      childParent = succ->Parent;
      if (child != nullptr) child->Parent = childParent;
      childParent->Left = child;  // succ was a left child: it had no left of its own
      succ->Right = node->Right;
      succ->Right->Parent = succ;
    }
    succ->Left = node->Left;
    succ->Left->Parent = succ;
    succ->Parent = node->Parent;
    succ->Red = node->Red;
    ReplaceChild(node->Parent, node, succ);
  }

  node->Parent = node->Left = node->Right = nullptr;
  node->Red = false;
  --Count;

  // Taking a black node out leaves its paths one black short.
  if (!removedRed) FixAfterExtract(child, childParent);
}

void vtr_CUtilTreeBase::FixAfterExtract(vtr_CUtilTreeBaseNode* child, vtr_CUtilTreeBaseNode* parent) noexcept {
  // child's paths lack one black. child may be null, hence parent beside
  // it. While it is black and not the root, the sibling exists: its side
  // had at least one black more.
  while (child != Root && !IsRed(child)) {
    if (child == parent->Left) {
      vtr_CUtilTreeBaseNode* sibling = parent->Right;
      if (sibling->Red) {
        sibling->Red = false;
        parent->Red = true;
        RotateLeft(parent);
        sibling = parent->Right;
      }
      if (!IsRed(sibling->Left) && !IsRed(sibling->Right)) {
        // Take one black off the sibling's side too; the lack moves up.
        sibling->Red = true;
        child = parent;
        parent = child->Parent;
        continue;
      }
      if (!IsRed(sibling->Right)) {
        sibling->Left->Red = false;
        sibling->Red = true;
        RotateRight(sibling);
        sibling = parent->Right;
      }
      sibling->Red = parent->Red;
      parent->Red = false;
      sibling->Right->Red = false;
      RotateLeft(parent);
      child = Root;
    } else {
      vtr_CUtilTreeBaseNode* sibling = parent->Left;
      if (sibling->Red) {
        sibling->Red = false;
        parent->Red = true;
        RotateRight(parent);
        sibling = parent->Left;
      }
      if (!IsRed(sibling->Left) && !IsRed(sibling->Right)) {
        sibling->Red = true;
        child = parent;
        parent = child->Parent;
        continue;
      }
      if (!IsRed(sibling->Left)) {
        sibling->Right->Red = false;
        sibling->Red = true;
        RotateLeft(sibling);
        sibling = parent->Left;
      }
      sibling->Red = parent->Red;
      parent->Red = false;
      sibling->Left->Red = false;
      RotateRight(parent);
      child = Root;
    }
  }
  if (child != nullptr) child->Red = false;
}

// ============================================================================
// Rotations and links
// ============================================================================

void vtr_CUtilTreeBase::RotateLeft(vtr_CUtilTreeBaseNode* node) noexcept {
  vtr_CUtilTreeBaseNode* pivot = node->Right;
  node->Right = pivot->Left;
  if (pivot->Left != nullptr) pivot->Left->Parent = node;
  pivot->Parent = node->Parent;
  ReplaceChild(node->Parent, node, pivot);
  pivot->Left = node;
  node->Parent = pivot;
}

void vtr_CUtilTreeBase::RotateRight(vtr_CUtilTreeBaseNode* node) noexcept {
  vtr_CUtilTreeBaseNode* pivot = node->Left;
  node->Left = pivot->Right;
  if (pivot->Right != nullptr) pivot->Right->Parent = node;
  pivot->Parent = node->Parent;
  ReplaceChild(node->Parent, node, pivot);
  pivot->Right = node;
  node->Parent = pivot;
}

void vtr_CUtilTreeBase::ReplaceChild(vtr_CUtilTreeBaseNode* parent, vtr_CUtilTreeBaseNode* oldChild,
                                     vtr_CUtilTreeBaseNode* newChild) noexcept {
  if (parent == nullptr)
    Root = newChild;
  else if (parent->Left == oldChild)
    parent->Left = newChild;
  else
    parent->Right = newChild;
}

// ============================================================================
// Checks
// ============================================================================

int vtr_CUtilTreeBase::CheckSubtree(const vtr_CUtilTreeBaseNode* node, const vtr_CUtilTreeBaseNode* parent, int depth,
                                    int& count) const noexcept {
  // The black height of the subtree, or -1 when a rule is broken. The depth
  // bound keeps a cycle or a degenerate chain from running away; the count
  // bound stops a walk over more nodes than the tree claims.
  if (node == nullptr) return 1;
  if (depth > HeightMax || ++count > Count || node->Parent != parent) return -1;
  if (node->Red && (IsRed(node->Left) || IsRed(node->Right))) return -1;
  int left = CheckSubtree(node->Left, node, depth + 1, count);
  if (left < 0) return -1;
  int right = CheckSubtree(node->Right, node, depth + 1, count);
  if (right != left) return -1;
  return left + (node->Red ? 0 : 1);
}

bool vtr_CUtilTreeBase::CheckInvariants() const noexcept {
  if (Root == nullptr) return First == nullptr && Last == nullptr && Count == 0;
  if (Root->Red) return false;
  int count = 0;
  if (CheckSubtree(Root, nullptr, 1, count) < 0 || count != Count) return false;
  // The walk above proved the shape sound, so these descents end.
  const vtr_CUtilTreeBaseNode* first = Root;
  while (first->Left != nullptr) first = first->Left;
  const vtr_CUtilTreeBaseNode* last = Root;
  while (last->Right != nullptr) last = last->Right;
  return first == First && last == Last;
}
