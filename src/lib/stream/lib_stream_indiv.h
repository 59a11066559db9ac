// Identifier paths: an object identifier is a base path with a suffix, the
// separator "#" and an object's name ("models/rock.geo#hull_2"). The name,
// escaped so that it holds only letters, digits, underscores and bracketed
// code-point numbers, goes into the base behind a "$", just before the
// base's suffix ("models/rock$hull_2.geo").
#ifndef VTR_LIB_STREAM_INDIV_H
#define VTR_LIB_STREAM_INDIV_H

#include "lib/stream/lib_stream_export.h"
#include "util/util_msg.h"
#include "util/util_str.h"

class VTR_LIB_STREAM_API vtr_CLibStreamIndiv {
 public:
  // The separator between base and name.
  static constexpr char Separator = '#';
  // What goes between the base's part without suffix and the escaped name.
  static constexpr char NameMark = '$';

  vtr_CLibStreamIndiv& operator=(const vtr_CLibStreamIndiv&) { return *this; }

  // name with every code point that is not a letter, digit or underscore
  // (vtr_CUtilCharUtil::IsAlphaNumUndersc) replaced by "[", its number in
  // plain decimal, "]": "Door Left" gives "Door[32]Left". Malformed UTF-8
  // decodes to U+FFFD and is escaped as "[65533]". The result never holds a
  // separator, a suffix dot or a path separator.
  static vtr_CUtilStr EscapeName(const vtr_CUtilStr& name);
  // The base without its suffix, "$", the escaped name, the base's suffix
  // (vtr_CUtilFilesystem's split). The base is not escaped; either part may
  // be empty.
  static vtr_CUtilStr PathOfBaseName(const vtr_CUtilStr& base, const vtr_CUtilStr& name);
  // Splits ident at its last "#" into base and name and gives
  // PathOfBaseName of them. Without a "#": reports
  // "eng/base/eng_base_indivutil.no_separator" (values: location, ident,
  // "#") at level 2 to msgHandler and returns the empty text, or, without a
  // handler, throws the message as vtr_CUtilMsg.
  static vtr_CUtilStr PathOfIdent(vtr_CUtilMsgHandler* msgHandler, const vtr_CUtilStr& location,
                                  const vtr_CUtilStr& ident);
};

#endif
