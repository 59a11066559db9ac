#include "lib/stream/lib_stream_indiv.h"

#include "util/util_charutil.h"
#include "util/util_strbuf.h"
#include "util/util_strutil.h"
#include "util/util_unicode.h"

vtr_CUtilStr vtr_CLibStreamIndiv::EscapeName(const vtr_CUtilStr& name) {
  vtr_CUtilStrBuf buf;
  int32_t idx = 0;
  // Parse always moves past at least one byte, so the walk ends.
  while (idx < name.GetLength()) {
    int32_t c = vtr_CUtilUnicodeStr::Parse(name, idx);
    if (vtr_CUtilCharUtil::IsAlphaNumUndersc(c)) {
      vtr_CUtilUnicodeStr::Expand(buf, c);
    } else {
      buf.AppendChar('[');
      buf.AppendInt(c, 0, 2);  // plain decimal digits: never a "]"
      buf.AppendChar(']');
    }
  }
  return vtr_CUtilStr(buf);
}

vtr_CUtilStr vtr_CLibStreamIndiv::PathOfBaseName(const vtr_CUtilStr& base, const vtr_CUtilStr& name) {
  return vtr_CUtilFilesystem::GetWithoutSuffix(base) + vtr_CUtilStr::ByChar(NameMark) + EscapeName(name) +
         vtr_CUtilFilesystem::GetSuffix(base);
}

vtr_CUtilStr vtr_CLibStreamIndiv::PathOfIdent(vtr_CUtilMsgHandler* msgHandler, const vtr_CUtilStr& location,
                                              const vtr_CUtilStr& ident) {
  int sep = ident.SearchCharRev(Separator);
  if (sep < 0) {
    vtr_CUtilMsg msg("eng/base/eng_base_indivutil.no_separator",
                     "Object identifier \"[1]\" has no separator '[2]'. ");
    msg.AddInfo(location);
    msg.AddInfo(ident);
    msg.AddInfo(vtr_CUtilStr::ByChar(Separator));
    // Report or throw, as the preprocessor does: a handler gets it at level
    // 2 and the caller goes on with the empty path.
    if (msgHandler == nullptr) throw msg;
    msgHandler->Report(2, msg);
    return vtr_CUtilStr();
  }
  return PathOfBaseName(ident.GetSub(0, sep), ident.GetTail(sep + 1));
}
