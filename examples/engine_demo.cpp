// How an engine component uses the stream library directly:
//
//   1. preprocess a resource text found through a folder resource manager,
//      with diagnostics collected and a position map kept;
//   2. store the result in a checked stream over a file;
//   3. damage one stored byte and watch the damage being found.
//
// usage: engine_demo RESOURCE_ROOT MAIN_NAME WORK_FILE
//   e.g. engine_demo examples/resources main.txt /tmp/scene.checked
#include "comp/comp_resmgr_dir.h"
#include "lib/stream/lib_stream_checked.h"
#include "lib/stream/lib_stream_prepro.h"
#include "util/util_streamfile.h"
#include "util/util_streammem.h"

#include <cstdio>
#include <string>

namespace {

// Prints each diagnostic as "location: text [identifier]".
class PrintingHandler : public vtr_CUtilMsgHandler {
 public:
  void Report(int level, const vtr_CUtilMsg& msg) override {
    std::printf("  level %d  %s: %s[%s]\n", level, msg.GetLocation().GetCharsOrEmpty(),
                msg.FormatText().GetCharsOrEmpty(), msg.GetCode().GetCharsOrEmpty());
  }
};

std::string TextOf(vtr_CUtilStreamMem& stream) {
  return std::string(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.GetSize()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: engine_demo RESOURCE_ROOT MAIN_NAME WORK_FILE\n");
    return 2;
  }
  try {
    // --- 1. preprocess ---------------------------------------------------------
    vtr_CUtilRef<PrintingHandler> handler(new PrintingHandler);
    vtr_CUtilRef<vtr_CCompResMgrDir> resMgr(new vtr_CCompResMgrDir(handler.Get()));
    resMgr->AddRoot(vtr_CUtilStr(argv[1]));

    vtr_CLibStreamPreproCfg cfg;  // no defaults: every syntax character is chosen here
    cfg.DirectiveChar = '#';
    cfg.GlueChar = '\\';
    cfg.CommentLineBeg1 = '/';
    cfg.CommentLineBeg2 = '/';
    cfg.CommentBlockBeg1 = '/';
    cfg.CommentBlockBeg2 = '*';
    cfg.CommentBlockEnd1 = '*';
    cfg.CommentBlockEnd2 = '/';

    vtr_CUtilRef<vtr_CLibStreamPreproState> macros(new vtr_CLibStreamPreproState);
    macros->DefineSimple(handler.Get(), vtr_CUtilStr("engine"), vtr_CUtilStr("ENGINE_VERSION"), vtr_CUtilStr("3"));
    vtr_CUtilRef<vtr_CUtilStreamMem> output(new vtr_CUtilStreamMem(vtr_CUtilStr("scene")));
    vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(output.Get(), 0));

    std::printf("== diagnostics\n");
    vtr_CLibStreamPrepro::ExecRes(handler.Get(), resMgr.Get(), nullptr, macros.Get(), cfg, dest.Get(),
                                  vtr_CUtilStr("engine_demo"), vtr_CUtilStr(argv[2]));
    std::string text = TextOf(*output);
    std::printf("== output\n%s\n", text.c_str());

    std::printf("== where each output line came from\n");
    int lines = dest->GetDestPos().GetLine();
    if (dest->GetDestPos().GetCol() == 1) --lines;  // nothing after the last line end
    for (int line = 1; line <= lines; ++line) {
      vtr_CUtilTextStreamPos src = dest->FindSrcPos(line);
      std::printf("  %3d  %s:%d\n", line, src.GetName().GetCharsOrEmpty(), src.GetLine());
    }

    // --- 2. store it in a checked stream -----------------------------------------
    const int blockSize = 64;  // small blocks, so that the text spans several
    {
      vtr_CUtilRef<vtr_CUtilStreamFile> file(vtr_CUtilStreamFile::OpenWrite(vtr_CUtilStr(argv[3])));
      vtr_CUtilRef<vtr_CLibStreamChecked> checked(
          new vtr_CLibStreamChecked(handler.Get(), vtr_CUtilStr("engine_demo"), vtr_CUtilStr(), file.Get(), blockSize));
      checked->Write(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()));
      checked->Close();  // seals the last block and closes the file
    }
    std::printf("== stored %zu bytes in blocks of %d\n", text.size(), blockSize);

    // --- 3. damage one byte and read it back -----------------------------------
    const int64_t damaged = blockSize + 10;  // inside block 1
    {
      vtr_CUtilRef<vtr_CUtilStreamFile> file(vtr_CUtilStreamFile::OpenReadWrite(vtr_CUtilStr(argv[3])));
      file->SetPos(damaged);
      unsigned char b = 0;
      file->Read(1, &b);
      b ^= 0x10;
      file->SetPos(damaged);
      file->Write(1, &b);
      file->Close();
    }
    std::printf("== flipped one bit of stored byte %lld; reading back\n", static_cast<long long>(damaged));
    vtr_CUtilRef<vtr_CUtilStreamFile> file(vtr_CUtilStreamFile::OpenRead(vtr_CUtilStr(argv[3])));
    vtr_CUtilRef<vtr_CLibStreamChecked> checked(
        new vtr_CLibStreamChecked(handler.Get(), vtr_CUtilStr("engine_demo"), vtr_CUtilStr(), file.Get(), blockSize));
    std::string back(size_t(checked->GetSize()), '\0');
    try {
      checked->Read(int(back.size()), reinterpret_cast<unsigned char*>(&back[0]));
      std::printf("the damage went unnoticed: that must not happen\n");
      return 1;
    } catch (const vtr_CLibStreamCheckedInvalid& e) {
      std::printf("== found: %s (the stream stopped at logical byte %lld)\n", e.FormatText().GetCharsOrEmpty(),
                  static_cast<long long>(checked->GetPos()));
    }
    return 0;
  } catch (const vtr_CUtilMsg& msg) {
    std::fprintf(stderr, "engine_demo: %s: %s[%s]\n", msg.GetLocation().GetCharsOrEmpty(),
                 msg.FormatText().GetCharsOrEmpty(), msg.GetCode().GetCharsOrEmpty());
    return 2;
  }
}
