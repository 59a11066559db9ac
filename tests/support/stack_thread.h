// Runs a piece of test code on a thread of its own whose stack has a
// chosen size (std::thread cannot choose one), for the tests of code that
// must stay within a small stack:
//
//   vtr_TestStackRun run = vtr_TestRunOnStack(64 << 10, [&] { ... });
//   ASSERT_TRUE(run.Ran);
//
// With measure set, the thread's usable stack (down to vtr_SysStackLow) is
// filled with a pattern before fn runs and read after it: Headroom is then
// how many bytes above the usable low end fn never touched, and Used how
// far below the thread's first frame it went (where the platform does not
// tell where the stack ends, nothing is measured). fn must not let an
// exception out (the thread would end the program).
#ifndef VTR_TESTS_SUPPORT_STACK_THREAD_H
#define VTR_TESTS_SUPPORT_STACK_THREAD_H

#include "sys/sys_stack.h"

#include <cstddef>
#include <cstdint>
#include <functional>

#if defined(_WIN32)
#include <malloc.h>
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

struct vtr_TestStackRun {
  bool Ran = false;       // the thread was made and fn ran to its end
  bool Measured = false;  // Headroom and Used hold figures
  size_t Headroom = 0;
  size_t Used = 0;
};

#if defined(_WIN32)
// Where the reservation of the caller's stack begins, as the memory
// manager tells: the stack's usable end is a few pages above it.
inline uintptr_t vtr_TestStackReservationBase() {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<LPCVOID>(vtr_SysStackHere()), &info, sizeof info) == 0) return 0;
  return reinterpret_cast<uintptr_t>(info.AllocationBase);
}
#endif

namespace vtr_TestStackDetail {

constexpr unsigned char Pattern = 0xA7;

struct Job {
  const std::function<void()>* Fn;
  size_t Bytes;
  bool Measure;
  vtr_TestStackRun Result;
};

// The painting and the reading go byte by byte through volatile pointers,
// past the sanitizers: the bytes below the stack pointer belong to no
// frame, and a call of memset would be checked against them.
#if defined(__GNUC__) || defined(__clang__)
#define VTR_TEST_NO_SANITIZE __attribute__((noinline, no_sanitize("address", "undefined")))
#else
#define VTR_TEST_NO_SANITIZE
#endif

// Fills [low, this frame - 4 KiB) with Pattern, the gap keeping it clear
// of its own frame. It goes downwards, as a growing stack does, so that on
// Windows each page is committed when its turn comes.
VTR_TEST_NO_SANITIZE inline uintptr_t Paint(uintptr_t low) {
  const uintptr_t top = vtr_SysStackHere() - 4096;
  for (volatile unsigned char* p = reinterpret_cast<unsigned char*>(top);
       p > reinterpret_cast<volatile unsigned char*>(low);)
    *--p = Pattern;
  return top;
}

// The lowest byte of [low, top) that no longer holds Pattern; top if none.
VTR_TEST_NO_SANITIZE inline uintptr_t DeepestTouched(uintptr_t low, uintptr_t top) {
  const volatile unsigned char* p = reinterpret_cast<const unsigned char*>(low);
  while (p < reinterpret_cast<const volatile unsigned char*>(top) && *p == Pattern) ++p;
  return reinterpret_cast<uintptr_t>(p);
}

inline void Run(Job& job) {
#if defined(_WIN32)
  // Wine gives every thread at least 1 MiB, whatever it asks for: what
  // lies above the size asked for is taken here, before fn runs, so that
  // fn has the stack it would have on a thread of that size.
  const uintptr_t base = vtr_TestStackReservationBase();
  uintptr_t first = vtr_SysStackHere();
  if (job.Bytes != 0 && base != 0 && first - base > job.Bytes + 4096) {
    volatile unsigned char* taken = static_cast<unsigned char*>(_alloca(first - base - job.Bytes));
    taken[0] = 0;
    first = reinterpret_cast<uintptr_t>(taken);
  }
#else
  const uintptr_t first = vtr_SysStackHere();
#endif
  uintptr_t low = 0, top = 0;
  if (job.Measure) {
    low = vtr_SysStackLow();
    if (low != 0) top = Paint(low);
  }
  (*job.Fn)();
  job.Result.Ran = true;
  if (low != 0) {
    const uintptr_t deepest = DeepestTouched(low, top);
    job.Result.Measured = true;
    job.Result.Headroom = size_t(deepest - low);
    job.Result.Used = size_t(first - deepest);
  }
}

#if defined(_WIN32)
inline unsigned __stdcall Entry(void* arg) {
  Run(*static_cast<Job*>(arg));
  return 0;
}
#else
inline void* Entry(void* arg) {
  Run(*static_cast<Job*>(arg));
  return nullptr;
}
#endif

}  // namespace vtr_TestStackDetail

// Runs fn on a new thread with a stack of bytes bytes (rounded up to whole
// pages, or on Windows to the system's granularity of 64 KiB), or with 0 on
// one of the system's default size that the system makes itself, and waits
// for it to end. On POSIX the thread's own data (its descriptor, its thread-
// local variables) takes a few KiB of it, as on any thread the system makes.
inline vtr_TestStackRun vtr_TestRunOnStack(size_t bytes, const std::function<void()>& fn, bool measure = false) {
  vtr_TestStackDetail::Job job{&fn, bytes, measure, vtr_TestStackRun()};
#if defined(_WIN32)
  // Without the flag the size would be what is committed at first, and the
  // stack as large as the program's default reservation.
  const uintptr_t handle = _beginthreadex(nullptr, unsigned(bytes), &vtr_TestStackDetail::Entry, &job,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return job.Result;
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return job.Result;
  pthread_t thread;
  if (bytes == 0) {
    if (pthread_create(&thread, &attr, &vtr_TestStackDetail::Entry, &job) == 0) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return job.Result;
  }
  // A stack of exactly that size, of our own: the system would hand out a
  // larger one that an earlier thread left in its cache. Its lowest page
  // is left inaccessible, so that an overflow faults as on a thread the
  // system made, instead of writing over whatever lies below.
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  bytes = (bytes + page - 1) / page * page;
  void* map = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
  if (map != MAP_FAILED) {
    if (mprotect(map, page, PROT_NONE) == 0 &&
        pthread_attr_setstack(&attr, static_cast<char*>(map) + page, bytes) == 0 &&
        pthread_create(&thread, &attr, &vtr_TestStackDetail::Entry, &job) == 0)
      pthread_join(thread, nullptr);
    munmap(map, bytes + page);
  }
  pthread_attr_destroy(&attr);
#endif
  return job.Result;
}

#endif
