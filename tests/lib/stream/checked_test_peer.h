// The one friend of vtr_CLibStreamChecked: reaches the block routines (the
// dispatched ones, the scalar reference and the fast set) and the cache
// state, so that tests can compare kernels and check what an error leaves.
#ifndef VTR_TESTS_CHECKED_TEST_PEER_H
#define VTR_TESTS_CHECKED_TEST_PEER_H

#include "lib/stream/lib_stream_checked.h"

#include <cstdint>
#include <vector>

class vtr_CLibStreamCheckedTestPeer {
 public:
  using S = vtr_CLibStreamChecked;
  using TransfFunc = void (*)(int32_t, unsigned char*);
  using SumFunc = uint32_t (*)(uint32_t, int32_t, unsigned char*);
  using CopyFunc = uint32_t (*)(uint32_t, int32_t, const unsigned char*, unsigned char*);

  // One set of the three routines, by name for the tests.
  struct Kernels {
    const char* Name;
    TransfFunc Transf;
    SumFunc TransfAdler;
    SumFunc AdlerTransf;
    CopyFunc TransfAdlerCopy;  // null for the dispatched entry points
    CopyFunc AdlerTransfCopy;  // null for the dispatched entry points
  };

  static Kernels Dispatched() { return {"dispatched", &S::CalcTransf, &S::CalcTransfAdler, &S::CalcAdlerTransf, nullptr, nullptr}; }
  static Kernels Scalar() {
    const S::KernelSet& set = S::GetKernelsScalar();
    return {"scalar", set.Transf, set.TransfAdler, set.AdlerTransf, set.TransfAdlerCopy, set.AdlerTransfCopy};
  }
  // False when this build or this processor has no fast set.
  static bool HasFast() { return S::GetKernelsFast() != nullptr; }
  static Kernels Fast() { return Of("fast", *S::GetKernelsFast()); }
  // Every machine-specific set this build and this processor can run, the
  // ones the dispatch passes over included.
  static std::vector<Kernels> FastSets() {
    std::vector<Kernels> sets;
    if (S::GetKernelsAvx2() != nullptr) sets.push_back(Of("avx2", *S::GetKernelsAvx2()));
    if (S::GetKernelsGfni() != nullptr) sets.push_back(Of("gfni", *S::GetKernelsGfni()));
    return sets;
  }
  // The name of the set in use, for reports.
  static const char* UsedName() {
    const S::KernelSet* used = &S::GetKernels();
    if (used == S::GetKernelsGfni()) return "fast (GFNI, AVX-VNNI)";
    if (used == S::GetKernelsAvx2()) return "fast (AVX2)";
    return "scalar reference";
  }
  // Whether the stream uses the fast set (after its check at first use).
  static bool UsesFast() { return S::GetKernelsFast() != nullptr && &S::GetKernels() == S::GetKernelsFast(); }

  static Kernels Of(const char* name, const S::KernelSet& set) {
    return {name, set.Transf, set.TransfAdler, set.AdlerTransf, set.TransfAdlerCopy, set.AdlerTransfCopy};
  }

  static int64_t Base(const S& s) { return s.Base; }
  static int32_t Cursor(const S& s) { return s.Cursor; }
  static int32_t Fill(const S& s) { return s.Fill; }
  static bool Dirty(const S& s) { return s.Dirty; }
};

#endif
