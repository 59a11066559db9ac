// Dynamic arrays over the system layer's array hooks.
//
// vtr_CUtilArray<T> keeps its elements in one block from vtr_SysAllocArray.
// When full, its capacity becomes the larger of twice the capacity and the
// count plus one (0, 1, 2, 4, 8, ...), so appending is amortised constant
// time. A copy is sized exactly to the count. An index outside 0..count-1
// throws vtr_CUtilArrayOutOfRange.
//
// vtr_CUtilOwnArray<T> owns a raw array of a trivial type obtained from
// vtr_SysNewArrayFunc (directly or through vtr_SysAllocArray) and releases
// it through vtr_SysDeleteArrayFunc.
#ifndef VTR_UTIL_ARRAY_H
#define VTR_UTIL_ARRAY_H

#include "sys/sys_mem.h"
#include "util/util_export.h"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

// Throws vtr_CUtilArrayOutOfRange for index in an array of count elements.
[[noreturn]] VTR_UTIL_API void vtr_UtilThrowArrayOutOfRange(int index, int count);

template <class T>
class vtr_CUtilArray {
 public:
  vtr_CUtilArray() noexcept : Items(nullptr), Count(0), Capacity(0) {}
  vtr_CUtilArray(const vtr_CUtilArray& other) : vtr_CUtilArray() { CopyFrom(other); }
  vtr_CUtilArray(vtr_CUtilArray&& other) noexcept : Items(other.Items), Count(other.Count), Capacity(other.Capacity) {
    other.Items = nullptr;
    other.Count = other.Capacity = 0;
  }
  vtr_CUtilArray& operator=(const vtr_CUtilArray& other) {
    if (this != &other) {
      vtr_CUtilArray copy(other);  // copy first: a throw leaves this unchanged
      Swap(copy);
    }
    return *this;
  }
  vtr_CUtilArray& operator=(vtr_CUtilArray&& other) noexcept {
    if (this != &other) {
      vtr_CUtilArray taken(std::move(other));
      Swap(taken);
    }
    return *this;
  }
  ~vtr_CUtilArray() { Free(); }

  int GetCount() const noexcept { return Count; }
  int GetCapacity() const noexcept { return Capacity; }
  bool IsEmpty() const noexcept { return Count == 0; }

  T& operator[](int index) {
    if (index < 0 || index >= Count) vtr_UtilThrowArrayOutOfRange(index, Count);
    return Items[index];
  }
  const T& operator[](int index) const {
    if (index < 0 || index >= Count) vtr_UtilThrowArrayOutOfRange(index, Count);
    return Items[index];
  }
  // Unchecked access for loops whose bounds are already established.
  T* GetItems() noexcept { return Items; }
  const T* GetItems() const noexcept { return Items; }

  void Append(const T& item) {
    if (Count == Capacity) {
      // item may live inside this array; copy it before the storage moves.
      T copy(item);
      Grow(Count + 1);
      new (Items + Count) T(std::move(copy));
    } else {
      new (Items + Count) T(item);
    }
    ++Count;
  }
  void Append(T&& item) {
    if (Count == Capacity) {
      T moved(std::move(item));
      Grow(Count + 1);
      new (Items + Count) T(std::move(moved));
    } else {
      new (Items + Count) T(std::move(item));
    }
    ++Count;
  }
  // Makes room for at least capacity elements.
  void Reserve(int capacity) {
    if (capacity > Capacity) Reallocate(capacity);
  }
  // Destroys every element; the storage is released too.
  void Clear() noexcept { Free(); }
  // Destroys every element; the storage stays for the next ones.
  void RemoveAll() noexcept {
    for (; Count > 0; --Count) Items[Count - 1].~T();
  }
  void Swap(vtr_CUtilArray& other) noexcept {
    std::swap(Items, other.Items);
    std::swap(Count, other.Count);
    std::swap(Capacity, other.Capacity);
  }

 private:
  void CopyFrom(const vtr_CUtilArray& other) {
    if (other.Count == 0) return;
    Reallocate(other.Count);
    for (int i = 0; i < other.Count; ++i) {
      new (Items + i) T(other.Items[i]);
      ++Count;  // counted one by one, so a throwing copy leaves a consistent array
    }
  }
  void Grow(int needed) {
    int doubled = Capacity > INT32_MAX / 2 ? INT32_MAX : Capacity * 2;
    Reallocate(doubled > needed ? doubled : needed);
  }
  void Reallocate(int capacity) {
    if (capacity < 0 || std::size_t(capacity) > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    T* items = static_cast<T*>(vtr_SysAllocArray(std::size_t(capacity) * sizeof(T)));
    for (int i = 0; i < Count; ++i) {
      // Our element types move without throwing (shared texts, plain records).
      new (items + i) T(std::move(Items[i]));
      Items[i].~T();
    }
    vtr_SysFreeArray(Items);
    Items = items;
    Capacity = capacity;
  }
  void Free() noexcept {
    for (int i = Count; i > 0; --i) Items[i - 1].~T();
    vtr_SysFreeArray(Items);
    Items = nullptr;
    Count = Capacity = 0;
  }

  T* Items;
  int Count;
  int Capacity;
};

template <class T>
class vtr_CUtilOwnArray {
  static_assert(std::is_trivially_destructible<T>::value, "an owned raw array holds plain data");

 public:
  vtr_CUtilOwnArray() noexcept : Items(nullptr) {}
  // Takes ownership of items, which came from the array hook (or null).
  explicit vtr_CUtilOwnArray(T* items) noexcept : Items(items) {}
  vtr_CUtilOwnArray(const vtr_CUtilOwnArray&) = delete;
  vtr_CUtilOwnArray& operator=(const vtr_CUtilOwnArray&) = delete;
  ~vtr_CUtilOwnArray() { vtr_SysFreeArray(Items); }

  // Releases the current array and takes ownership of items.
  void Reset(T* items = nullptr) noexcept {
    T* old = Items;
    Items = items;
    vtr_SysFreeArray(old);
  }
  // Obtains count elements through the array hook (contents undefined).
  static T* New(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(vtr_SysAllocArray(count * sizeof(T)));
  }

  T* Get() const noexcept { return Items; }
  T& operator[](std::size_t index) const noexcept { return Items[index]; }

 private:
  T* Items;
};

#endif
