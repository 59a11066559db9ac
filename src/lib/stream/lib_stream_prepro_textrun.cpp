// Text runs: the classes of a run's bytes (lib_stream_prepro_textrun.h).
#include "lib/stream/lib_stream_prepro_textrun.h"

vtr_CLibStreamPreproTextRuns::vtr_CLibStreamPreproTextRuns(const vtr_CLibStreamPreproCfg& cfg,
                                                           const vtr_CLibStreamPreproLookUp& names) noexcept
    : Names(names) {
  // Each byte as the loop's steps judge it, by the scanners' own
  // predicates: a token character (the token step), else a byte that ends
  // a run (0, a line end, the first character of a comment opener: the
  // character step and CheckComment decide; and every byte beyond ASCII,
  // whose sequence the run judges whole), else the directive character,
  // else a blank or other text, which the character step copies.
  using namespace vtr_LibStreamPreproScan;
  for (int b = 0; b < 256; ++b) {
    unsigned char c;
    if (IsTokenChar(b))
      c = RunToken;
    else if (b >= 0x80 || IsLineEnd(b) || b == cfg.CommentLineBeg1 || b == cfg.CommentBlockBeg1)
      c = RunStop;
    else if (b == cfg.DirectiveChar)
      c = RunDirective;
    else
      c = IsBlank(b) ? RunBlank : RunText;
    ClassOf[b] = c;
  }
#ifdef VTR_LIB_STREAM_PREPRO_SCAN_SSE2
  int stops = 0;
  for (int b = 0; b < 0x80; ++b) {
    if (ClassOf[b] != RunStop) continue;
    if (stops == WideStopMax) {
      stops = -1;
      break;
    }
    WideStopBytes[stops++] = static_cast<unsigned char>(b);
  }
  WideStops = stops > 0;
  for (int i = stops; WideStops && i < WideStopMax; ++i) WideStopBytes[i] = WideStopBytes[0];
#endif
}
