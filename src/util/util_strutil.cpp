/*
 * Formats integers through a string buffer, and splits paths by cutting both parts at the single
 * index SuffixStart finds.
 */
#include "util/util_strutil.h"

#include "util/util_strbuf.h"

vtr_CUtilStr vtr_CUtilStrUtil::StrOfIntps(int64_t value, int minDigits, int signMode) {
  vtr_CUtilStrBuf buf;
  buf.AppendInt(value, minDigits, signMode);
  return vtr_CUtilStr(buf);
}

namespace {
// Index of the suffix dot, or the length when there is no suffix.
int SuffixStart(const vtr_CUtilStr& path) {
  const char* chars = path.GetCharsOrEmpty();
  int length = path.GetLength();
  // Backwards, so the last dot wins: "a.tar.gz" gives 5; an empty path skips the loop and gives 0.
  for (int i = length - 1; i >= 0; --i) {
    if (chars[i] == '.') return i;
    // Stops before folder names: "a.b/c" gives 5, its length.
    if (chars[i] == '/' || chars[i] == '\\') break;
  }
  return length;
}
}  // namespace

vtr_CUtilStr vtr_CUtilFilesystem::GetWithoutSuffix(const vtr_CUtilStr& path) {
  return path.GetSub(0, SuffixStart(path));
}

vtr_CUtilStr vtr_CUtilFilesystem::GetSuffix(const vtr_CUtilStr& path) { return path.GetTail(SuffixStart(path)); }
