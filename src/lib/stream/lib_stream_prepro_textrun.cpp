// Text runs: the classes of a run's bytes (lib_stream_prepro_textrun.h).
#include "lib/stream/lib_stream_prepro_textrun.h"

vtr_CLibStreamPreproTextRuns::vtr_CLibStreamPreproTextRuns(const vtr_CLibStreamPreproCfg& cfg,
                                                           const vtr_CLibStreamPreproLookUp& names) noexcept
    : Names(names) {
  for (int b = 0; b < 256; ++b) {
    unsigned char c = vtr_CUtilCharUtil::IsPosCtrlSpace(b) ? RunBlank : RunText;
    if (vtr_LibStreamPreproScan::IsTokenChar(b)) c = RunToken;
    // The loop tests for a token first, so a token character never opens a
    // comment or a directive: it must stay one here, or a token would be
    // cut in two.
    if (b == cfg.DirectiveChar && c != RunToken) c = RunDirective;
    if (b == 0 || vtr_CUtilCharUtil::IsNewLine(b) || b >= 0x80 ||
        ((b == cfg.CommentLineBeg1 || b == cfg.CommentBlockBeg1) && c != RunToken))
      c = RunStop;
    ClassOf[b] = c;
  }
}
