/*
 * Expands placeholders in message texts, throws the array index fault as a message, and keeps
 * reported messages in order.
 */
#include "util/util_msg.h"

#include "util/util_strbuf.h"
#include "util/util_strutil.h"

vtr_CUtilMsg::~vtr_CUtilMsg() = default;

vtr_CUtilStr vtr_CUtilMsg::FormatText() const {
  vtr_CUtilStrBuf buf;
  const char* text = Text.GetCharsOrEmpty();
  for (int i = 0; text[i] != '\0';) {
    if (text[i] == '[' && text[i + 1] >= '1' && text[i + 1] <= '3' && text[i + 2] == ']') {
      int index = text[i + 1] - '0';
      // Value 0 is the location, so the digit is the index itself: with two values "[1]" is
      // replaced, while "[2]" fails 2 < 2 and is copied as written.
      if (index < Infos.GetCount()) {
        const vtr_CUtilStr& info = Infos[index];
        buf.AppendChars(info.GetChars(), info.GetLength());
        i += 3;
        continue;
      }
    }
    buf.AppendChar(text[i++]);
  }
  return vtr_CUtilStr(buf);
}

vtr_CUtilArrayOutOfRange::~vtr_CUtilArrayOutOfRange() = default;

void vtr_UtilThrowArrayOutOfRange(int index, int count) {
  vtr_CUtilArrayOutOfRange msg;
  msg.SetCode("util/base/util_array.out_of_range");
  msg.SetText("Index [1] is outside an array of [2] elements. ");
  // The empty location fills slot 0, so that index answers to "[1]" and count to "[2]".
  msg.AddInfo(vtr_CUtilStr());
  msg.AddInfo(vtr_CUtilStrUtil::StrOfIntps(index, 0, 0));
  msg.AddInfo(vtr_CUtilStrUtil::StrOfIntps(count, 0, 0));
  throw msg;
}

void vtr_CUtilMsgHandlerCollect::Report(int level, const vtr_CUtilMsg& msg) { Entries.Append(Entry{level, msg}); }
