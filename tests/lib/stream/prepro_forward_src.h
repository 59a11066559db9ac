// A client's source over one of ours: it forwards the four operations, so
// that the preprocessor can reach it only through virtual calls and reads
// it a character at a time, its reference path.
#ifndef VTR_TESTS_PREPRO_FORWARD_SRC_H
#define VTR_TESTS_PREPRO_FORWARD_SRC_H

#include "lib/stream/lib_stream_prepro.h"

class vtr_CTestForwardSrc final : public vtr_CLibStreamPreproSrc {
 public:
  explicit vtr_CTestForwardSrc(vtr_CLibStreamPreproSrc* inner) : Inner(inner) {}
  void Next() override { Inner->Next(); }
  int32_t GetCurChar() override { return Inner->GetCurChar(); }
  int32_t GetNextChar() override { return Inner->GetNextChar(); }
  vtr_CUtilTextStreamPos GetCurPos() override { return Inner->GetCurPos(); }

 private:
  vtr_CUtilRef<vtr_CLibStreamPreproSrc> Inner;
};

#endif
