// The one friend of vtr_CLibStreamChecked: reaches the block routines (the
// dispatched ones, the scalar reference and the fast set) and the cache
// state, so that tests can compare kernels and check what an error leaves.
#ifndef VTR_TESTS_CHECKED_TEST_PEER_H
#define VTR_TESTS_CHECKED_TEST_PEER_H

#include "lib/stream/lib_stream_checked.h"

#include <cstdint>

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
  };

  static Kernels Dispatched() { return {"dispatched", &S::CalcTransf, &S::CalcTransfAdler, &S::CalcAdlerTransf, nullptr}; }
  static Kernels Scalar() {
    const S::KernelSet& set = S::GetKernelsScalar();
    return {"scalar", set.Transf, set.TransfAdler, set.AdlerTransf, set.TransfAdlerCopy};
  }
  // False when this build or this processor has no fast set.
  static bool HasFast() { return S::GetKernelsFast() != nullptr; }
  static Kernels Fast() {
    const S::KernelSet* set = S::GetKernelsFast();
    return {"fast", set->Transf, set->TransfAdler, set->AdlerTransf, set->TransfAdlerCopy};
  }
  // Whether the stream uses the fast set (after its check at first use).
  static bool UsesFast() { return S::GetKernelsFast() != nullptr && &S::GetKernels() == S::GetKernelsFast(); }

  static int64_t Base(const S& s) { return s.Base; }
  static int32_t Cursor(const S& s) { return s.Cursor; }
  static int32_t Fill(const S& s) { return s.Fill; }
  static bool Dirty(const S& s) { return s.Dirty; }
};

#endif
