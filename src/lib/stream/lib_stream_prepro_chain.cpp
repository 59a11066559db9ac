// The handler that learns the chain behind a report: its default hands the
// report on as a plain one; the chain of a request is the run's to give.
#include "lib/stream/lib_stream_prepro_chain.h"

void vtr_CLibStreamPreproMsgHandler::ReportWithChain(int level, const vtr_CUtilMsg& msg,
                                                     const vtr_CLibStreamPreproChain&) {
  Report(level, msg);
}

vtr_CLibStreamPreproMsgHandler::~vtr_CLibStreamPreproMsgHandler() = default;

vtr_CLibStreamPreproChain vtr_CLibStreamPreproMsgHandler::GetRequestChain() const {
  vtr_CLibStreamPreproChain chain;
  if (Request != nullptr) Request->CollectChain(chain);
  return chain;
}
