// The handler that learns the chain behind a report: its default hands the
// report on as a plain one.
#include "lib/stream/lib_stream_prepro_chain.h"

void vtr_CLibStreamPreproMsgHandler::ReportWithChain(int level, const vtr_CUtilMsg& msg,
                                                     const vtr_CLibStreamPreproChain&) {
  Report(level, msg);
}
