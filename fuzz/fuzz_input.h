// Helpers shared by the fuzz targets: a reader that takes choices off the
// front of the input, a check that aborts with a message (so libFuzzer
// records the input as a crash), and memory hooks with an allocation budget.
#ifndef VTR_FUZZ_FUZZ_INPUT_H
#define VTR_FUZZ_FUZZ_INPUT_H

#include "sys/sys_mem.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Takes bytes off the front of the input; past the end every choice is 0,
// so a short input is a valid input with default choices.
class vtr_FuzzInput {
 public:
  vtr_FuzzInput(const uint8_t* data, size_t size) : Data(data), Size(size) {}

  uint8_t Byte() { return Size > 0 ? (--Size, *Data++) : 0; }
  uint32_t U16() {
    uint32_t lo = Byte();
    return lo | (uint32_t(Byte()) << 8);
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (U16() << 16);
  }
  // Up to count bytes (fewer at the end of the input).
  const uint8_t* Take(size_t count, size_t& taken) {
    taken = count < Size ? count : Size;
    const uint8_t* p = Data;
    Data += taken;
    Size -= taken;
    return p;
  }
  const uint8_t* Rest(size_t& count) { return Take(Size, count); }
  bool IsEmpty() const { return Size == 0; }

 private:
  const uint8_t* Data;
  size_t Size;
};

// A broken invariant: print it and abort, which libFuzzer reports as a crash
// with the input that caused it.
#define VTR_FUZZ_CHECK(cond)                                                        \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// Memory hooks over malloc with a budget: once Left reaches 0 every further
// allocation fails, so vtr_SysAlloc throws std::bad_alloc. A text whose
// macros expand exponentially (each body using the next one twice) would
// otherwise run for hours on a few hundred bytes; every expansion allocates
// its string source, so a budget on allocations bounds the work of a run,
// and it drives the out-of-memory paths at every depth on the way.
struct vtr_FuzzBudgetHooks {
  static int64_t& Left() {
    static int64_t left = -1;  // -1: no budget
    return left;
  }
  static void* New(uint32_t size) {
    int64_t& left = Left();
    if (left == 0) return nullptr;
    if (left > 0) --left;
    return std::malloc(size != 0 ? size : 1);
  }
  static void Delete(void* mem) { std::free(mem); }
  // Installed once for the life of the process (the default hooks also use
  // malloc and free, so memory from before stays compatible).
  static void Install() {
    vtr_SysNewFunc = &New;
    vtr_SysNewArrayFunc = &New;
    vtr_SysDeleteFunc = &Delete;
    vtr_SysDeleteArrayFunc = &Delete;
  }
};

// Sets the budget for one scope and lifts it afterwards.
class vtr_FuzzBudget {
 public:
  explicit vtr_FuzzBudget(int64_t allocations) { vtr_FuzzBudgetHooks::Left() = allocations; }
  ~vtr_FuzzBudget() { vtr_FuzzBudgetHooks::Left() = -1; }
  vtr_FuzzBudget(const vtr_FuzzBudget&) = delete;
  vtr_FuzzBudget& operator=(const vtr_FuzzBudget&) = delete;
  static bool IsExhausted() { return vtr_FuzzBudgetHooks::Left() == 0; }
};

#endif
