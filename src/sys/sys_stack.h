// The calling thread's stack: how far it may grow. A recursive routine
// takes the low end once, adds the room its deepest step needs, and then
// compares where it stands (vtr_SysStackHere) against that floor before
// each level, so that it can stop with a report instead of overflowing.
// Stacks grow towards lower addresses on every platform this layer knows.
#ifndef VTR_SYS_STACK_H
#define VTR_SYS_STACK_H

#include "sys/sys_export.h"

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

extern "C" {
// The lowest address of the calling thread's stack that the thread may
// use: below it lies the guard area, the pages the system keeps for its
// own overflow handling, or no stack at all. 0 when the platform does not
// tell, or when the caller is not running on its thread's own stack (a
// fiber's or coroutine's stack, an alternate signal stack). Asks the
// platform (pthread_getattr_np on Linux, pthread_get_stackaddr_np and
// pthread_get_stacksize_np on Apple's systems, GetCurrentThreadStackLimits
// on Windows); on Linux the answer is kept per thread, since for a
// process's main thread the system finds it by reading the process's
// memory map. Never throws, allocates nothing through the hooks.
VTR_SYS_API uintptr_t vtr_SysStackLow(void);
}

// Where the caller stands on its stack now: the address of the current
// frame, within a few hundred bytes of the deepest byte the caller uses.
// It is taken from the frame itself, not from a local variable, because
// under AddressSanitizer a local may live on a separate "fake" stack on the
// heap, far from the thread's own.
//
// GCC for 64-bit Windows reads the stack pointer instead: there
// __builtin_frame_address(0) makes it set the frame pointer right after
// pushing it, while it records the saves of XMM6-XMM15 relative to the
// stack pointer at the end of the prologue. Windows' unwinder (and Wine's)
// reads those saves relative to the frame pointer, so an exception thrown
// through such a frame handed the frame that caught it garbage in the XMM
// registers it keeps values in (seen as a caller's preprocessor
// configuration, held in XMM6 and XMM7, losing its directive character).
inline uintptr_t vtr_SysStackHere() noexcept {
#if defined(_WIN32) && defined(__GNUC__) && defined(__x86_64__)
  uintptr_t sp;
  __asm__ volatile("movq %%rsp, %0" : "=r"(sp));
  return sp;
#elif defined(__GNUC__) || defined(__clang__)
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#elif defined(_MSC_VER)
  return reinterpret_cast<uintptr_t>(_AddressOfReturnAddress());
#else
  volatile char here = 0;
  return reinterpret_cast<uintptr_t>(&here);
#endif
}

#endif
