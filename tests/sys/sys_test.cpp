// The system layer: big-endian helpers, the memory hooks (limits, null
// from a hook, replacement at run time), the low end of a thread's stack,
// and the build-configuration check, including the one call the stream
// library makes when it is loaded.
#include "lib/stream/lib_stream_prepro.h"
#include "sys/sys_byteorder.h"
#include "sys/sys_mem.h"
#include "sys/sys_stack.h"
#include "support/counting_hooks.h"
#include "support/stack_thread.h"
#include "sys/sys_versioncheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <csignal>
#include <signal.h>
#endif

namespace {

// What the check had seen when this program's own static initialisation
// ran: the libraries it depends on are initialised before it, so the stream
// library's call is in, and no test has called the check yet.
const vtr_SysVersionCheckRecord AtStart = *vtr_SysVersionCheckGetRecord();

// ============================================================================
// Byte order
// ============================================================================

TEST(SysByteOrder, ExactBytesAndRoundTrip) {
  struct Case {
    uint32_t Value;
    unsigned char Bytes[4];
  };
  const Case cases[] = {
      {0u, {0, 0, 0, 0}},
      {1u, {0, 0, 0, 1}},
      {0x01020304u, {1, 2, 3, 4}},
      {0x80000000u, {0x80, 0, 0, 0}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0xDEADBEEFu, {0xDE, 0xAD, 0xBE, 0xEF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    // Unaligned on purpose: the helpers take any address.
    unsigned char buffer[7];
    std::memset(buffer, 0x5A, sizeof buffer);
    vtr_SysWriteInt32uBigEndian(buffer + 1, c.Value);
    EXPECT_EQ(0, std::memcmp(buffer + 1, c.Bytes, 4));
    EXPECT_EQ(0x5A, buffer[0]);  // nothing written outside the four bytes
    EXPECT_EQ(0x5A, buffer[5]);
    EXPECT_EQ(c.Value, vtr_SysReadInt32uBigEndian(buffer + 1));
    EXPECT_EQ(c.Value, vtr_SysReadInt32uBigEndian(c.Bytes));
  }
}

// ============================================================================
// Memory hooks
// ============================================================================

// A hook that never really allocates: it hands out one static block and
// remembers the size it was asked for.
uint32_t LastAskedSize = 0;
alignas(16) unsigned char FakeBlock[16];
void* FakeNew(uint32_t size) {
  LastAskedSize = size;
  return FakeBlock;
}
void* NullNew(uint32_t) { return nullptr; }

struct HookSwap {
  vtr_SysNewFuncType OldNew = vtr_SysNewFunc, OldNewArray = vtr_SysNewArrayFunc;
  explicit HookSwap(vtr_SysNewFuncType newFunc) {
    vtr_SysNewFunc = newFunc;
    vtr_SysNewArrayFunc = newFunc;
  }
  ~HookSwap() {
    vtr_SysNewFunc = OldNew;
    vtr_SysNewArrayFunc = OldNewArray;
  }
};

TEST(SysMem, SizesBeyondTheHooksRangeThrow) {
  HookSwap fake(&FakeNew);
  // 4 GiB - 1 still fits the hooks' 32-bit size and reaches the hook.
  EXPECT_EQ(FakeBlock, vtr_SysAlloc(std::size_t(UINT32_MAX)));
  EXPECT_EQ(UINT32_MAX, LastAskedSize);
  EXPECT_EQ(FakeBlock, vtr_SysAllocArray(std::size_t(UINT32_MAX)));
  if (sizeof(std::size_t) > 4) {
    LastAskedSize = 0;
    // One more must not wrap round to a tiny block.
    EXPECT_THROW(vtr_SysAlloc(std::size_t(UINT32_MAX) + 1), std::bad_alloc);
    EXPECT_THROW(vtr_SysAllocArray(std::size_t(UINT32_MAX) + 1), std::bad_alloc);
    EXPECT_THROW(vtr_SysAlloc(SIZE_MAX), std::bad_alloc);
    EXPECT_EQ(0u, LastAskedSize);  // the hook was never asked
  }
  EXPECT_EQ(FakeBlock, vtr_SysAlloc(0));
  EXPECT_EQ(0u, LastAskedSize);
}

TEST(SysMem, NullFromAHookThrows) {
  HookSwap failing(&NullNew);
  EXPECT_THROW(vtr_SysAlloc(8), std::bad_alloc);
  EXPECT_THROW(vtr_SysAllocArray(8), std::bad_alloc);
  EXPECT_THROW(new vtr_CLibStreamPreproMacro, std::bad_alloc);  // a heap class of the library
}

TEST(SysMem, DefaultHooksGiveUsableMemory) {
  void* zero = vtr_SysAlloc(0);
  EXPECT_NE(nullptr, zero);  // a zero-size request still gives a unique block
  void* other = vtr_SysAlloc(0);
  EXPECT_NE(zero, other);
  vtr_SysFree(zero);
  vtr_SysFree(other);
  vtr_SysFree(nullptr);
  vtr_SysFreeArray(nullptr);
  auto* block = static_cast<unsigned char*>(vtr_SysAllocArray(64));
  std::memset(block, 1, 64);
  vtr_SysFreeArray(block);
}

// The hook variables are read on every call: a hook swapped in takes the
// next allocation, and swapping it out again hands the next one back.
TEST(SysMem, HooksAreReadAnewOnEachCall) {
  void* before = vtr_SysAlloc(4);
  int newCount = 0, deleteCount = 0;
  {
    vtr_TestCountingHooks hooks;
    void* single = vtr_SysAlloc(4);
    void* array = vtr_SysAllocArray(4);
    EXPECT_EQ(1, hooks.GetAllocCount(vtr_TestCountingHooks::Family::Single));
    EXPECT_EQ(1, hooks.GetAllocCount(vtr_TestCountingHooks::Family::Array));
    vtr_SysFreeArray(array);
    vtr_SysFree(single);
    EXPECT_EQ(1, hooks.GetFreeCount(vtr_TestCountingHooks::Family::Single));
    EXPECT_EQ(1, hooks.GetFreeCount(vtr_TestCountingHooks::Family::Array));
    vtr_CLibStreamPreproMacro* macro = new vtr_CLibStreamPreproMacro;  // through the class operators
    EXPECT_EQ(2, hooks.GetAllocCount(vtr_TestCountingHooks::Family::Single));
    delete macro;
    EXPECT_EQ(2, hooks.GetFreeCount(vtr_TestCountingHooks::Family::Single));
    newCount = hooks.GetAllocCount(vtr_TestCountingHooks::Family::Single);
    deleteCount = hooks.GetFreeCount(vtr_TestCountingHooks::Family::Single);
  }
  void* after = vtr_SysAlloc(4);  // back on the default hooks, which are not counted
  vtr_SysFree(after);
  vtr_SysFree(before);
  EXPECT_EQ(2, newCount);
  EXPECT_EQ(2, deleteCount);
}

// ============================================================================
// The stack's low end
// ============================================================================

#if defined(__linux__) || defined(_WIN32) || defined(__APPLE__)
#define VTR_TEST_STACK_TOLD 1
#endif

#if defined(_WIN32)
// Whether low lies the few pages above the reservation's base that Windows
// keeps for its overflow handling: 16 KiB, and the guarantee kept for the
// overflow's handler on top (none unless a thread sets one; a system may
// set a few pages).
void ExpectAboveReservation(uintptr_t low, uintptr_t base) {
  ASSERT_NE(0u, base);
  EXPECT_GE(low, base + (uintptr_t(16) << 10));
  EXPECT_LE(low, base + (uintptr_t(80) << 10));
}
#endif

// On threads of known sizes (and one of the system's default size, 0):
// the low end lies below the caller, at most the thread's size and at
// least all but a little of it away (the thread's own data on POSIX), and
// every byte down to it can be written (the helper paints them all), so
// the end is placed neither too low nor much too high. On Windows, where
// Wine gives every thread at least 1 MiB whatever it asks for (the helper
// takes the rest before the test runs), the end is checked against the
// memory manager's own view of the stack instead.
// Each thread is asked anew: a value kept from another thread would stand
// outside this one's stack.
TEST(SysStack, LowEndOfThreadsOfKnownSize) {
#ifndef VTR_TEST_STACK_TOLD
  GTEST_SKIP() << "this platform does not tell where a thread's stack ends";
#endif
  constexpr size_t slack = size_t(32) << 10;
  for (const size_t size : {size_t(1) << 20, size_t(64) << 10, size_t(256) << 10, size_t(0)}) {
    SCOPED_TRACE(size);
    uintptr_t low = 0, here = 0, again = 0, base = 0;
    const vtr_TestStackRun run = vtr_TestRunOnStack(
        size,
        [&] {
          low = vtr_SysStackLow();
          here = vtr_SysStackHere();
          again = vtr_SysStackLow();
#if defined(_WIN32)
          base = vtr_TestStackReservationBase();
#endif
        },
        true);
    ASSERT_TRUE(run.Ran);
    ASSERT_NE(0u, low);
    EXPECT_EQ(low, again);
    ASSERT_LT(low, here);
    EXPECT_TRUE(run.Measured);
#if defined(_WIN32)
    ExpectAboveReservation(low, base);
#else
    if (size == 0) continue;
    EXPECT_LE(here - low, size);
    EXPECT_GE(here - low, size - slack);
#endif
    (void)slack;
    (void)base;
  }
  // The main thread's too, the same at every call.
  const uintptr_t low = vtr_SysStackLow();
  ASSERT_NE(0u, low);
  EXPECT_LT(low, vtr_SysStackHere());
  EXPECT_EQ(low, vtr_SysStackLow());
}

// Code that runs on another stack than its thread's learns 0, not the
// thread's end: on POSIX a signal handler on an alternate signal stack.
// On Windows a fiber's stack is the thread's current stack, and its own
// end is told.
#if defined(_WIN32)
struct FiberSeen {
  LPVOID Back = nullptr;
  uintptr_t Low = 0, Here = 0, Base = 0;
};

VOID CALLBACK FiberBody(LPVOID arg) {
  FiberSeen& seen = *static_cast<FiberSeen*>(arg);
  seen.Low = vtr_SysStackLow();
  seen.Here = vtr_SysStackHere();
  seen.Base = vtr_TestStackReservationBase();
  SwitchToFiber(seen.Back);
}

TEST(SysStack, AFibersOwnStack) {
  FiberSeen seen;
  seen.Back = ConvertThreadToFiber(nullptr);
  ASSERT_NE(nullptr, seen.Back);
  const SIZE_T size = SIZE_T(64) << 10;
  LPVOID fiber = CreateFiberEx(size, size, FIBER_FLAG_FLOAT_SWITCH, &FiberBody, &seen);
  ASSERT_NE(nullptr, fiber);
  SwitchToFiber(fiber);
  DeleteFiber(fiber);
  ConvertFiberToThread();
  ASSERT_NE(0u, seen.Low);
  ASSERT_LT(seen.Low, seen.Here);
  ExpectAboveReservation(seen.Low, seen.Base);
}
#elif defined(__unix__) || defined(__APPLE__)
TEST(SysStack, ZeroOnAnAlternateSignalStack) {
  static uintptr_t seenLow, seenHere;
  std::vector<unsigned char> altStack(size_t(64) << 10);
  uintptr_t threadLow = 0;
  const vtr_TestStackRun run = vtr_TestRunOnStack(size_t(256) << 10, [&] {
    // Asked first on the thread's own stack, so that the handler takes
    // nothing but the kept answer (asking the platform is not safe there).
    threadLow = vtr_SysStackLow();
    stack_t alt{}, oldAlt{};
    alt.ss_sp = altStack.data();
    alt.ss_size = altStack.size();
    struct sigaction action {}, oldAction{};
    action.sa_handler = [](int) {
      seenLow = vtr_SysStackLow();
      seenHere = vtr_SysStackHere();
    };
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaltstack(&alt, &oldAlt) != 0 || sigaction(SIGUSR1, &action, &oldAction) != 0) return;
    seenLow = 1;
    raise(SIGUSR1);
    sigaction(SIGUSR1, &oldAction, nullptr);
    sigaltstack(&oldAlt, nullptr);
  });
  ASSERT_TRUE(run.Ran);
  EXPECT_NE(0u, threadLow);
  // The handler ran, on the alternate stack.
  const uintptr_t altLow = reinterpret_cast<uintptr_t>(altStack.data());
  ASSERT_TRUE(seenHere > altLow && seenHere < altLow + altStack.size());
  EXPECT_EQ(0u, seenLow);
}
#endif

// A frame that asks where it stands may be left by an exception: the
// frame that catches it gets back the values it kept in registers. With
// GCC for 64-bit Windows the frame in between saves XMM6 and XMM7 (which a
// callee there must give back; GCC recorded their saves wrongly in a frame
// that took its frame address) and the catcher keeps its value in XMM6;
// elsewhere the check holds whatever registers the compiler chooses.
#if defined(_WIN32) && defined(__GNUC__) && defined(__x86_64__)
#define VTR_TEST_XMM6_XMM7_TAKEN 1
#endif

volatile uintptr_t StackSeen = 0;

#if defined(_MSC_VER) && !defined(__clang__)
__declspec(noinline)
#else
__attribute__((noinline))
#endif
void StandAndThrow(int round) {
  StackSeen = vtr_SysStackHere();
#ifdef VTR_TEST_XMM6_XMM7_TAKEN
  __asm__ volatile("pcmpeqd %%xmm6, %%xmm6\n\tpcmpeqd %%xmm7, %%xmm7" ::: "xmm6", "xmm7");
#endif
  if (round >= 0) throw std::runtime_error("thrown");
}

TEST(SysStack, AThrowThroughAFrameThatAsksGivesTheCatcherItsRegisters) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const double expected = 1234.5 + round;
#ifdef VTR_TEST_XMM6_XMM7_TAKEN
    register double kept __asm__("xmm6") = expected;
    __asm__ volatile("" : "+x"(kept));
#else
    volatile double kept = expected;
#endif
    bool caught = false;
    try {
      StandAndThrow(round);
    } catch (const std::runtime_error&) {
      caught = true;
    }
#ifdef VTR_TEST_XMM6_XMM7_TAKEN
    __asm__ volatile("" : "+x"(kept));
#endif
    const double got = kept;
    EXPECT_TRUE(caught);
    EXPECT_EQ(expected, got);
  }
  EXPECT_NE(0u, StackSeen);
}

// ============================================================================
// Build-configuration check
// ============================================================================

TEST(SysVersionCheck, StreamLibraryCheckedOnceAtLoad) {
  // Referencing the library makes sure it is really loaded (a linker that
  // drops unused libraries would otherwise leave it out).
  vtr_CUtilRef<vtr_CLibStreamPreproState> state(new vtr_CLibStreamPreproState);
  EXPECT_FALSE(state->HasMacro(vtr_CUtilStr("X")));

  EXPECT_EQ(1, AtStart.CallCount);
  EXPECT_EQ(0, AtStart.MismatchCount);
  EXPECT_STREQ("vantor_c164x12u_fwin32vc7x1release", AtStart.LastConfig);
  EXPECT_STREQ("src/lib/stream/lib_stream_versioncheck.cpp", AtStart.LastFile);  // relative to the tree
}

TEST(SysVersionCheck, RecordsEveryCall) {
  const vtr_SysVersionCheckRecord* record = vtr_SysVersionCheckGetRecord();
  const int calls = record->CallCount, mismatches = record->MismatchCount;

  vtr_SysVersionCheckWith("a/ok.cpp", VTR_SYS_BUILD_CONFIG);
  EXPECT_EQ(calls + 1, record->CallCount);
  EXPECT_EQ(mismatches, record->MismatchCount);
  EXPECT_STREQ("a/ok.cpp", record->LastFile);
  EXPECT_STREQ(VTR_SYS_BUILD_CONFIG, record->LastConfig);

  // A mismatch counts once per call, whatever the arguments.
  testing::internal::CaptureStderr();
  vtr_SysVersionCheckWith("b/wrong.cpp", "other_config");
  vtr_SysVersionCheckWith(nullptr, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls + 3, record->CallCount);
  EXPECT_EQ(mismatches + 2, record->MismatchCount);
  EXPECT_STREQ("", record->LastFile);  // null counts as empty
  EXPECT_STREQ("", record->LastConfig);
  if (mismatches == 0) {
    // Only the first mismatch of the process is worth a line.
    EXPECT_NE(std::string::npos, err.find("b/wrong.cpp"));
    EXPECT_EQ(std::string::npos, err.find("\n", err.find('\n') + 1));
  }

  // Texts longer than the record are cut, never overrun.
  std::string longFile(1000, 'f');
  vtr_SysVersionCheckWith(longFile.c_str(), VTR_SYS_BUILD_CONFIG);
  EXPECT_EQ(sizeof record->LastFile - 1, std::strlen(record->LastFile));
}

}  // namespace
