#include "util/util_textstreampos.h"

#include "util/util_strbuf.h"

vtr_CUtilStr vtr_CUtilTextStreamPos::FormatStd() const {
  vtr_CUtilStrBuf buf;
  buf.AppendChars(Name.GetChars(), Name.GetLength());
  buf.AppendChar(':');
  buf.AppendInt(Line, 0, 0);
  buf.AppendChar(':');
  buf.AppendInt(Col, 0, 0);
  return vtr_CUtilStr(buf);
}
