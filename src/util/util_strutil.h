// Text conversions.
#ifndef VTR_UTIL_STRUTIL_H
#define VTR_UTIL_STRUTIL_H

#include "util/util_str.h"

#include <cstdint>

class VTR_UTIL_API vtr_CUtilStrUtil {
 public:
  // value in decimal, with minDigits and signMode as vtr_CUtilStrBuf::AppendInt
  // takes them; StrOfIntps(n, 0, 0) is the plain form ("-12", "0", "345").
  static vtr_CUtilStr StrOfIntps(int64_t value, int minDigits, int signMode);
};

// Paths are split into the part without suffix and the suffix. The suffix is
// the last "." and what follows it within the last path component (after
// the last "/" or "\"); a component without a dot has no suffix. A leading
// dot counts like any other ("cfg/.local" has the suffix ".local"), and a
// dot in a folder name never does ("v1.2/readme" has none). The two parts
// together always give the path back: GetWithoutSuffix(p) + GetSuffix(p) == p.
class VTR_UTIL_API vtr_CUtilFilesystem {
 public:
  static vtr_CUtilStr GetWithoutSuffix(const vtr_CUtilStr& path);
  static vtr_CUtilStr GetSuffix(const vtr_CUtilStr& path);
};

#endif
