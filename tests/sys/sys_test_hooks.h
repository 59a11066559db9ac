// Counting memory hooks for tests: while a vtr_TestCountingHooks lives, the
// four hook variables point at functions that count every call (and can be
// told to fail the n-th allocation); the destructor puts the previous hooks
// back. Fresh memory is filled with 0xA5 so that code relying on zeroes
// shows. One instance at a time.
#ifndef VTR_TESTS_SYS_TEST_HOOKS_H
#define VTR_TESTS_SYS_TEST_HOOKS_H

#include "sys/sys_mem.h"

#include <cstdlib>
#include <cstring>

class vtr_TestCountingHooks {
 public:
  int NewCount = 0;
  int NewArrayCount = 0;
  int DeleteCount = 0;
  int DeleteArrayCount = 0;
  // When > 0: the n-th allocation from now (single or array) returns null.
  int FailAt = 0;

  vtr_TestCountingHooks()
      : OldNew(vtr_SysNewFunc), OldNewArray(vtr_SysNewArrayFunc), OldDelete(vtr_SysDeleteFunc),
        OldDeleteArray(vtr_SysDeleteArrayFunc) {
    Current() = this;
    vtr_SysNewFunc = &New;
    vtr_SysNewArrayFunc = &NewArray;
    vtr_SysDeleteFunc = &Delete;
    vtr_SysDeleteArrayFunc = &DeleteArray;
  }
  ~vtr_TestCountingHooks() {
    vtr_SysNewFunc = OldNew;
    vtr_SysNewArrayFunc = OldNewArray;
    vtr_SysDeleteFunc = OldDelete;
    vtr_SysDeleteArrayFunc = OldDeleteArray;
    Current() = nullptr;
  }
  vtr_TestCountingHooks(const vtr_TestCountingHooks&) = delete;
  vtr_TestCountingHooks& operator=(const vtr_TestCountingHooks&) = delete;

  // Allocations still outstanding, per pair of hooks.
  int LiveSingle() const { return NewCount - DeleteCount; }
  int LiveArray() const { return NewArrayCount - DeleteArrayCount; }

 private:
  static vtr_TestCountingHooks*& Current() {
    static vtr_TestCountingHooks* current = nullptr;
    return current;
  }
  static bool ShouldFail() {
    vtr_TestCountingHooks* h = Current();
    return h->FailAt > 0 && --h->FailAt == 0;
  }
  static void* Fresh(uint32_t size) {
    void* mem = std::malloc(size != 0 ? size : 1);
    if (mem != nullptr) std::memset(mem, 0xA5, size);
    return mem;
  }
  static void* New(uint32_t size) {
    if (ShouldFail()) return nullptr;
    ++Current()->NewCount;
    return Fresh(size);
  }
  static void* NewArray(uint32_t size) {
    if (ShouldFail()) return nullptr;
    ++Current()->NewArrayCount;
    return Fresh(size);
  }
  static void Delete(void* mem) {
    ++Current()->DeleteCount;
    std::free(mem);
  }
  static void DeleteArray(void* mem) {
    ++Current()->DeleteArrayCount;
    std::free(mem);
  }

  vtr_SysNewFuncType OldNew;
  vtr_SysNewFuncType OldNewArray;
  vtr_SysDeleteFuncType OldDelete;
  vtr_SysDeleteFuncType OldDeleteArray;
};

#endif
