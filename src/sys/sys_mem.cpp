#include "sys/sys_mem.h"

#include <cstdlib>

namespace {

// malloc's alignment suits every fundamental type; a zero-size request still
// yields a unique pointer so that callers never see null from a working hook.
void* DefaultNew(uint32_t size) { return std::malloc(size != 0 ? size : 1); }
void DefaultDelete(void* mem) { std::free(mem); }

void* AllocThrough(vtr_SysNewFuncType hook, std::size_t size) {
  if (size > UINT32_MAX) throw std::bad_alloc();
  void* mem = hook(static_cast<uint32_t>(size));
  if (mem == nullptr) throw std::bad_alloc();
  return mem;
}

}  // namespace

extern "C" {
vtr_SysNewFuncType vtr_SysNewFunc = DefaultNew;
vtr_SysNewFuncType vtr_SysNewArrayFunc = DefaultNew;
vtr_SysDeleteFuncType vtr_SysDeleteFunc = DefaultDelete;
vtr_SysDeleteFuncType vtr_SysDeleteArrayFunc = DefaultDelete;
}

void* vtr_SysAlloc(std::size_t size) { return AllocThrough(vtr_SysNewFunc, size); }
void* vtr_SysAllocArray(std::size_t size) { return AllocThrough(vtr_SysNewArrayFunc, size); }

void vtr_SysFree(void* mem) noexcept {
  if (mem != nullptr) vtr_SysDeleteFunc(mem);
}
void vtr_SysFreeArray(void* mem) noexcept {
  if (mem != nullptr) vtr_SysDeleteArrayFunc(mem);
}
