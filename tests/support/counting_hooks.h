// A test fixture that replaces the system layer's four memory hooks with
// counting ones for its lifetime and puts the previous hooks back after.
//
//   vtr_TestCountingHooks hooks;          // counts from here on
//   ... code under test, throws included ...
//   EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
//
// It records every live block with the hook family it came from, so it
// reports outstanding single-object and array allocations separately, and
// counts releases that do not match (a pointer it never handed out, or one
// released through the other family's hook). Fresh memory is filled with a
// non-zero pattern, which catches code that relies on zeroed memory.
// FailAllocationAfter(n) lets the next n allocations succeed and fails the
// ones after (the hook returns null, so vtr_SysAlloc throws
// std::bad_alloc), to drive out-of-memory paths. GetPeakBytes() is the
// high-water mark of the bytes live at once (ResetPeak() starts it anew from
// what is live now), for tests that bound memory without timing anything.
//
// Memory obtained before the fixture was installed and released while it
// is installed is passed to the previous hook and counted as foreign, not
// as a mismatch. One fixture at a time; not thread-safe.
#ifndef VTR_TESTS_SUPPORT_COUNTING_HOOKS_H
#define VTR_TESTS_SUPPORT_COUNTING_HOOKS_H

#include "sys/sys_mem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_map>

class vtr_TestCountingHooks {
 public:
  enum class Family { Single, Array };
  static constexpr unsigned char FreshFill = 0xA5;

  vtr_TestCountingHooks()
      : OldNew(vtr_SysNewFunc),
        OldNewArray(vtr_SysNewArrayFunc),
        OldDelete(vtr_SysDeleteFunc),
        OldDeleteArray(vtr_SysDeleteArrayFunc) {
    Current() = this;
    vtr_SysNewFunc = &NewSingle;
    vtr_SysNewArrayFunc = &NewArray;
    vtr_SysDeleteFunc = &DeleteSingle;
    vtr_SysDeleteArrayFunc = &DeleteArray;
  }
  vtr_TestCountingHooks(const vtr_TestCountingHooks&) = delete;
  vtr_TestCountingHooks& operator=(const vtr_TestCountingHooks&) = delete;
  // Restores the previous hooks. Blocks still live stay allocated (with
  // malloc), so a leak is reported, not turned into a crash.
  ~vtr_TestCountingHooks() {
    vtr_SysNewFunc = OldNew;
    vtr_SysNewArrayFunc = OldNewArray;
    vtr_SysDeleteFunc = OldDelete;
    vtr_SysDeleteArrayFunc = OldDeleteArray;
    Current() = nullptr;
  }

  int64_t GetAllocCount(Family family) const { return Allocs[Index(family)]; }
  int64_t GetFreeCount(Family family) const { return Frees[Index(family)]; }
  // Live blocks of family: allocated since installation and not released.
  int64_t GetOutstanding(Family family) const {
    int64_t n = 0;
    for (const auto& entry : Live)
      if (entry.second.Kind == family) ++n;
    return n;
  }
  int64_t GetOutstandingSingle() const { return GetOutstanding(Family::Single); }
  int64_t GetOutstandingArray() const { return GetOutstanding(Family::Array); }
  int64_t GetMismatchCount() const { return Mismatches; }
  int64_t GetForeignFreeCount() const { return ForeignFrees; }
  // Nothing outstanding in either family and no mismatched release.
  bool IsBalanced() const { return Live.empty() && Mismatches == 0; }
  std::string Describe() const {
    std::ostringstream out;
    out << "outstanding single " << GetOutstanding(Family::Single) << ", array " << GetOutstanding(Family::Array)
        << "; mismatched releases " << Mismatches << "; allocations single " << Allocs[0] << ", array "
        << Allocs[1];
    return out.str();
  }

  // The next n allocations succeed, every later one fails; -1 never fails.
  void FailAllocationAfter(int64_t n) { AllocsLeft = n; }
  // Only the n-th allocation from now (n >= 1) fails; the others succeed.
  void FailOnlyAllocation(int64_t n) { FailOnlyIn = n; }
  int64_t GetFailedCount() const { return Failed; }

  // Bytes allocated since installation and not yet released.
  int64_t GetLiveBytes() const { return LiveBytes; }
  // The most bytes live at any one time since installation or ResetPeak().
  int64_t GetPeakBytes() const { return PeakBytes; }
  void ResetPeak() { PeakBytes = LiveBytes; }

 private:
  static vtr_TestCountingHooks*& Current() {
    static vtr_TestCountingHooks* current = nullptr;
    return current;
  }
  static int Index(Family family) { return family == Family::Single ? 0 : 1; }

  static void* NewSingle(uint32_t size) { return Current()->Allocate(Family::Single, size); }
  static void* NewArray(uint32_t size) { return Current()->Allocate(Family::Array, size); }
  static void DeleteSingle(void* mem) { Current()->Release(Family::Single, mem); }
  static void DeleteArray(void* mem) { Current()->Release(Family::Array, mem); }

  void* Allocate(Family family, uint32_t size) {
    if (FailOnlyIn > 0 && --FailOnlyIn == 0) {
      ++Failed;
      return nullptr;
    }
    if (AllocsLeft == 0) {
      ++Failed;
      return nullptr;
    }
    if (AllocsLeft > 0) --AllocsLeft;
    void* mem = std::malloc(size != 0 ? size : 1);
    if (mem == nullptr) return nullptr;
    std::memset(mem, FreshFill, size);
    ++Allocs[Index(family)];
    Live[mem] = Block{family, size};
    LiveBytes += size;
    if (PeakBytes < LiveBytes) PeakBytes = LiveBytes;
    return mem;
  }
  void Release(Family family, void* mem) {
    if (mem == nullptr) return;
    auto it = Live.find(mem);
    if (it == Live.end()) {
      // Not ours: from before installation (handed to the old hook) or bogus.
      ++ForeignFrees;
      (family == Family::Single ? OldDelete : OldDeleteArray)(mem);
      return;
    }
    if (it->second.Kind != family) ++Mismatches;
    ++Frees[Index(family)];
    LiveBytes -= it->second.Size;
    Live.erase(it);
    std::free(mem);
  }

  vtr_SysNewFuncType OldNew;
  vtr_SysNewFuncType OldNewArray;
  vtr_SysDeleteFuncType OldDelete;
  vtr_SysDeleteFuncType OldDeleteArray;
  struct Block {
    Family Kind;
    uint32_t Size;
  };
  std::unordered_map<void*, Block> Live;
  int64_t LiveBytes = 0;
  int64_t PeakBytes = 0;
  int64_t Allocs[2] = {0, 0};
  int64_t Frees[2] = {0, 0};
  int64_t Mismatches = 0;
  int64_t ForeignFrees = 0;
  int64_t AllocsLeft = -1;
  int64_t FailOnlyIn = 0;
  int64_t Failed = 0;
};

#endif
