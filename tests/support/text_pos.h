// Builds a text position directly, for tests that attribute characters to
// chosen places.
#ifndef VTR_TESTS_SUPPORT_TEXT_POS_H
#define VTR_TESTS_SUPPORT_TEXT_POS_H

#include "util/util_textstreampos.h"

inline vtr_CUtilTextStreamPos PosAt(const char* name, int32_t line, int32_t col) {
  vtr_CUtilTextStreamPos pos;
  pos.SetName(vtr_CUtilStr(name));
  pos.SetLine(line);
  pos.SetCol(col);
  return pos;
}

#endif
