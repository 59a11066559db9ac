// The bodies of the name map's operations (vtr_CLibStreamPreproNameMap,
// lib_stream_prepro.h), for the library, which instantiates and exports the
// maps it uses (lib_stream_prepro_namemap.cpp), and for code of its own
// that keeps a map of another value type.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_NAMEMAP_H
#define VTR_LIB_STREAM_PREPRO_NAMEMAP_H

#include "lib/stream/lib_stream_prepro.h"

#include <cstring>

// Delegates first: once the empty map is built, a throw from CopyFrom runs
// the destructor, which frees the nodes already copied.
template <class V>
vtr_CLibStreamPreproNameMap<V>::vtr_CLibStreamPreproNameMap(const vtr_CLibStreamPreproNameMap& other)
    : vtr_CLibStreamPreproNameMap() {
  CopyFrom(other);
}

template <class V>
vtr_CLibStreamPreproNameMap<V>& vtr_CLibStreamPreproNameMap<V>::operator=(const vtr_CLibStreamPreproNameMap& other) {
  if (this != &other) {
    Clear();
    CopyFrom(other);
  }
  return *this;
}

template <class V>
const V* vtr_CLibStreamPreproNameMap<V>::Search(vtr_CUtilCoStr key) const noexcept {
  const char* chars = key.GetChars();
  return Search(chars, int(std::strlen(chars)));
}

template <class V>
const V* vtr_CLibStreamPreproNameMap<V>::Search(const char* chars, int length,
                                                const vtr_CUtilStr** key) const noexcept {
  Node* node = LowerBound(chars, length);
  if (node == nullptr || node->Key.Compare(chars, length) != 0) return nullptr;
  if (key != nullptr) *key = &node->Key;
  return &node->Value;
}

template <class V>
bool vtr_CLibStreamPreproNameMap<V>::Set(const vtr_CUtilStr& key, const V& value) {
  Node* node = LowerBound(key.GetCharsOrEmpty(), key.GetLength());
  if (node != nullptr && node->Key.Compare(key) == 0) {
    node->Value = value;
    return true;
  }
  Tree.InsertBefore(new Node(key, value), node);
  return false;
}

template <class V>
bool vtr_CLibStreamPreproNameMap<V>::Remove(vtr_CUtilCoStr key) noexcept {
  const char* chars = key.GetChars();
  const int length = int(std::strlen(chars));
  Node* node = LowerBound(chars, length);
  if (node == nullptr || node->Key.Compare(chars, length) != 0) return false;
  Tree.PrivExtract(node);
  delete node;
  return true;
}

template <class V>
void vtr_CLibStreamPreproNameMap<V>::Clear() noexcept {
  while (vtr_CUtilTreeBaseNode* node = Tree.GetFirst()) {
    Tree.PrivExtract(node);
    delete static_cast<Node*>(node);
  }
  Tree.ExtractAll();
}

// From the root, left past every key that is not less, right past every
// other.
template <class V>
auto vtr_CLibStreamPreproNameMap<V>::LowerBound(const char* chars, int length) const noexcept -> Node* {
  Node* found = nullptr;
  for (vtr_CUtilTreeBaseNode* node = Tree.GetRoot(); node != nullptr;) {
    Node* n = static_cast<Node*>(node);
    if (n->Key.Compare(chars, length) >= 0) {
      found = n;
      node = node->GetLeft();
    } else {
      node = node->GetRight();
    }
  }
  return found;
}

template <class V>
void vtr_CLibStreamPreproNameMap<V>::CopyFrom(const vtr_CLibStreamPreproNameMap& other) {
  for (vtr_CUtilTreeBaseNode* node = other.Tree.GetFirst(); node != nullptr; node = vtr_CUtilTreeBase::GetNext(node)) {
    const Node* n = static_cast<const Node*>(node);
    Tree.PrivInsertBetween(new Node(n->Key, n->Value), Tree.GetLast(), nullptr);
  }
}

#endif
