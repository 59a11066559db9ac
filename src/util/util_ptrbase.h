// Intrusive reference counting.
//
// A vtr_CUtilPtrBase starts with a count of 0, also as a copy; assignment
// leaves the count of the target alone. The count is not atomic: an object
// and everything that shares it belong to one thread at a time. When the
// last reference goes, RefCntGotDownToZero runs; by default it deletes the
// object through the class's own operator delete, which calls the system
// layer's hooks.
#ifndef VTR_UTIL_PTRBASE_H
#define VTR_UTIL_PTRBASE_H

#include "sys/sys_mem.h"
#include "util/util_export.h"

class VTR_UTIL_API vtr_CUtilPtrBase {
 public:
  VTR_SYS_HEAP_OPERATORS

  vtr_CUtilPtrBase() noexcept : RefCnt(0) {}
  vtr_CUtilPtrBase(const vtr_CUtilPtrBase&) noexcept : RefCnt(0) {}
  vtr_CUtilPtrBase& operator=(const vtr_CUtilPtrBase&) noexcept { return *this; }
  virtual ~vtr_CUtilPtrBase();

  // Called when the count falls to zero; deletes the object.
  virtual void RefCntGotDownToZero();

  // Adds a reference to newObj, then releases oldObj; either may be null.
  // Adding first makes a self-assignment safe.
  static void RefAddReleaseOf(vtr_CUtilPtrBase* newObj, vtr_CUtilPtrBase* oldObj) {
    if (newObj != nullptr) ++newObj->RefCnt;
    RefReleaseOf(oldObj);
  }
  // Releases one reference of obj (null allowed); the last one destroys it.
  static void RefReleaseOf(vtr_CUtilPtrBase* obj) {
    if (obj != nullptr && --obj->RefCnt == 0) obj->RefCntGotDownToZero();
  }
  static void RefAddOf(vtr_CUtilPtrBase* obj) noexcept {
    if (obj != nullptr) ++obj->RefCnt;
  }

  int GetRefCnt() const noexcept { return RefCnt; }

 private:
  int RefCnt;
};

// Owner of one counted reference. Taking a pointer adds a reference, losing
// it releases one, so an exception that passes releases everything held.
template <class T>
class vtr_CUtilRef {
 public:
  vtr_CUtilRef() noexcept : Obj(nullptr) {}
  explicit vtr_CUtilRef(T* obj) noexcept : Obj(obj) { vtr_CUtilPtrBase::RefAddOf(Obj); }
  vtr_CUtilRef(const vtr_CUtilRef& other) noexcept : Obj(other.Obj) { vtr_CUtilPtrBase::RefAddOf(Obj); }
  vtr_CUtilRef(vtr_CUtilRef&& other) noexcept : Obj(other.Obj) { other.Obj = nullptr; }
  ~vtr_CUtilRef() { vtr_CUtilPtrBase::RefReleaseOf(Obj); }

  vtr_CUtilRef& operator=(const vtr_CUtilRef& other) {
    Reset(other.Obj);
    return *this;
  }
  vtr_CUtilRef& operator=(vtr_CUtilRef&& other) {
    if (this != &other) {
      T* old = Obj;
      Obj = other.Obj;
      other.Obj = nullptr;
      vtr_CUtilPtrBase::RefReleaseOf(old);
    }
    return *this;
  }

  // Holds obj instead (reference added first, then the old one released).
  void Reset(T* obj = nullptr) {
    T* old = Obj;
    Obj = obj;
    vtr_CUtilPtrBase::RefAddReleaseOf(obj, old);
  }
  // Takes over a reference that the caller already owns (an out-parameter
  // that carries one reference, for example) without adding another.
  void Adopt(T* obj) {
    T* old = Obj;
    Obj = obj;
    vtr_CUtilPtrBase::RefReleaseOf(old);
  }

  T* Get() const noexcept { return Obj; }
  T* operator->() const noexcept { return Obj; }
  T& operator*() const noexcept { return *Obj; }
  explicit operator bool() const noexcept { return Obj != nullptr; }

 private:
  T* Obj;
};

#endif
