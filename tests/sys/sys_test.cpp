// The system layer: big-endian helpers, the memory hooks (limits, null
// from a hook, replacement at run time) and the build-configuration check,
// including the one call the stream library makes when it is loaded.
#include "lib/stream/lib_stream_prepro.h"
#include "sys/sys_byteorder.h"
#include "sys/sys_mem.h"
#include "support/counting_hooks.h"
#include "sys/sys_versioncheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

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
