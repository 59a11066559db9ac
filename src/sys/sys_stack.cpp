#include "sys/sys_stack.h"

#if defined(_WIN32)
// GetCurrentThreadStackLimits came with Windows 8; older headers hide it.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0602
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#include <windows.h>
#elif defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

#include <cstddef>

namespace {

// One thread's stack: [Low, High), Low the lowest usable address; both 0
// when the platform did not tell.
struct Range {
  uintptr_t Low;
  uintptr_t High;
};

// The range, or {0, 0} when the platform does not tell.
Range AskPlatform() noexcept {
#if defined(_WIN32)
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  // The low limit is the base of the stack's reservation. Windows raises
  // its stack overflow exception while some of it is still below the
  // guard page: the page it never commits, the guard page itself, and the
  // guarantee kept for the exception's handler (0 unless the thread set
  // one; asking with 0 changes nothing). Four pages of 4 KiB cover the
  // first two with room for the exception's own frames on x86 and x64.
  ULONG guarantee = 0;
  if (!SetThreadStackGuarantee(&guarantee)) guarantee = 0;
  const uintptr_t reserved = uintptr_t(4) * 4096 + guarantee;
  if (high <= low || high - low <= reserved) return {0, 0};
  return {uintptr_t(low) + reserved, uintptr_t(high)};
#elif defined(__linux__)
  // The usable part, the guard area excluded; for the main thread, as far
  // as the stack's size limit lets it grow.
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return {0, 0};
  void* addr = nullptr;
  size_t size = 0;
  const int got = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (got != 0 || addr == nullptr || size == 0) return {0, 0};
  return {reinterpret_cast<uintptr_t>(addr), reinterpret_cast<uintptr_t>(addr) + size};
#elif defined(__APPLE__)
  // The address the system gives is the stack's top; the size excludes
  // the guard page.
  const pthread_t self = pthread_self();
  const uintptr_t high = reinterpret_cast<uintptr_t>(pthread_get_stackaddr_np(self));
  const size_t size = pthread_get_stacksize_np(self);
  if (high == 0 || size == 0 || size >= high) return {0, 0};
  return {high - size, high};
#else
  return {0, 0};
#endif
}

#if defined(__linux__)
// For the main thread glibc reads the process's memory map to find its
// stack: about 35 us a call on x86-64 (0.3 us on any other thread), which a
// client that makes many small calls would pay on each. A thread's stack
// never moves, so the answer is kept for the thread's life.
struct KeptRange {
  Range Value;
  bool Asked;
};
thread_local KeptRange Kept = {{0, 0}, false};
#endif

}  // namespace

uintptr_t vtr_SysStackLow(void) {
#if defined(__linux__)
  KeptRange& kept = Kept;
  if (!kept.Asked) kept = {AskPlatform(), true};
  const Range range = kept.Value;
#else
  const Range range = AskPlatform();
#endif
  // A caller on another stack than its thread's own learns nothing about
  // that stack from the thread's.
  const uintptr_t here = vtr_SysStackHere();
  if (range.Low == 0 || here <= range.Low || here >= range.High) return 0;
  return range.Low;
}
