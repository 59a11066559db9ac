// Body memos: what a macro body wrote, kept to be written again.
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_MEMO_H
#define VTR_LIB_STREAM_PREPRO_MEMO_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_run.h"

class vtr_CLibStreamPreproMemos {
 public:
  VTR_SYS_HEAP_OPERATORS
};

class vtr_CLibStreamPreproRecording {
 public:
  void TakeChar(int32_t c);
  void TakeAscii(const char* chars, int count);
};

#endif
