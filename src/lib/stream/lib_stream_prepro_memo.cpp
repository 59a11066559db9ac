// Body memos.
#include "lib/stream/lib_stream_prepro_memo.h"

#include "lib/stream/lib_stream_prepro_accel.h"

void vtr_CLibStreamPreproRun::TapChar(int32_t c) { Tap->TakeChar(c); }
void vtr_CLibStreamPreproRun::TapAscii(const char* chars, int count) { Tap->TakeAscii(chars, count); }

void vtr_CLibStreamPreproRecording::TakeChar(int32_t) {}
void vtr_CLibStreamPreproRecording::TakeAscii(const char*, int) {}

void vtr_CLibStreamPreproAccel::Body(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                                     const vtr_CUtilTextStreamPos& pos, vtr_CLibStreamPreproMacro* macro,
                                     const vtr_CUtilStr*, int) {
  vtr_CLibStreamPrepro::Exec::Body(run, frame, active, pos, macro);
}
