// Memory hooks. Every allocation of the system, utility and stream libraries
// goes through these four variables; an engine may replace them at any time,
// and each call reads the variable anew, so a replacement takes effect with
// the next allocation or release.
//
// Pairing rule: memory from vtr_SysNewFunc goes back through
// vtr_SysDeleteFunc, memory from vtr_SysNewArrayFunc through
// vtr_SysDeleteArrayFunc. The defaults take memory from malloc/free, aligned
// for any fundamental type.
#ifndef VTR_SYS_MEM_H
#define VTR_SYS_MEM_H

#include "sys/sys_export.h"

#include <cstddef>
#include <cstdint>
#include <new>

typedef void* (*vtr_SysNewFuncType)(uint32_t size);
typedef void (*vtr_SysDeleteFuncType)(void* mem);

extern "C" {
VTR_SYS_API extern vtr_SysNewFuncType vtr_SysNewFunc;
VTR_SYS_API extern vtr_SysNewFuncType vtr_SysNewArrayFunc;
VTR_SYS_API extern vtr_SysDeleteFuncType vtr_SysDeleteFunc;
VTR_SYS_API extern vtr_SysDeleteFuncType vtr_SysDeleteArrayFunc;
}

// Obtains size bytes through vtr_SysNewFunc. The hooks take a 32-bit size, so
// a request above 4 GiB - 1 throws std::bad_alloc instead of wrapping; so does
// a hook that returns null. Never returns null.
VTR_SYS_API void* vtr_SysAlloc(std::size_t size);
// The same through vtr_SysNewArrayFunc.
VTR_SYS_API void* vtr_SysAllocArray(std::size_t size);
// Releases through vtr_SysDeleteFunc / vtr_SysDeleteArrayFunc; null is ignored.
VTR_SYS_API void vtr_SysFree(void* mem) noexcept;
VTR_SYS_API void vtr_SysFreeArray(void* mem) noexcept;

// Class-specific allocation operators over the hooks, for every class that
// lives on the heap. Objects created by client code and released by the
// library (or the reverse) always pair, because both sides go through the
// same hook variables.
#define VTR_SYS_HEAP_OPERATORS                                                   \
  static void* operator new(std::size_t size) { return vtr_SysAlloc(size); }     \
  static void* operator new[](std::size_t size) { return vtr_SysAllocArray(size); } \
  static void operator delete(void* mem) noexcept { vtr_SysFree(mem); }          \
  static void operator delete[](void* mem) noexcept { vtr_SysFreeArray(mem); }   \
  static void* operator new(std::size_t, void* place) noexcept { return place; } \
  static void operator delete(void*, void*) noexcept {}

// Allocator over the array hooks, for the rare standard container worth
// using inside the libraries.
template <class T>
struct vtr_SysAllocator {
  typedef T value_type;
  vtr_SysAllocator() noexcept = default;
  template <class U>
  vtr_SysAllocator(const vtr_SysAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(vtr_SysAllocArray(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { vtr_SysFreeArray(p); }
  template <class U>
  bool operator==(const vtr_SysAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const vtr_SysAllocator<U>&) const noexcept { return false; }
};

#endif
