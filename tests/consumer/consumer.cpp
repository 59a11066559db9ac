// Preprocesses a small text with a macro and prints the result; exits 0 when
// the output is what the library promises.
#include "lib/stream/lib_stream_prepro.h"
#include "util/util_streammem.h"

#include <cstdio>
#include <string>

int main() {
  vtr_CLibStreamPreproCfg cfg;
  cfg.DirectiveChar = '#';
  const char text[] = "x\n#define N 42\nN\n";
  vtr_CUtilRef<vtr_CUtilStreamMem> in(new vtr_CUtilStreamMem(vtr_CUtilStr("in"), text, sizeof text - 1));
  vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out")));
  vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(in.Get()));
  vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), 0));
  vtr_CUtilRef<vtr_CLibStreamPreproState> state(new vtr_CLibStreamPreproState());
  vtr_CUtilRef<vtr_CUtilMsgHandlerCollect> handler(new vtr_CUtilMsgHandlerCollect());
  vtr_CLibStreamPrepro::ExecSrc(handler.Get(), nullptr, nullptr, state.Get(), cfg, dest.Get(), src.Get());
  std::string result(reinterpret_cast<const char*>(out->GetData()), size_t(out->GetSize()));
  std::fwrite(result.data(), 1, result.size(), stdout);
  // The use at the end of the last line keeps the line end after it.
  return result == "x\n\n 42 \n" && handler->GetCount() == 0 ? 0 : 1;
}
