/*
 * Supplies the paths taken when a stream's window is empty, and builds stream faults.
 */
#include "util/util_stream.h"

vtr_CUtilStreamError::~vtr_CUtilStreamError() = default;

vtr_CUtilStream::~vtr_CUtilStream() = default;

vtr_CUtilStr vtr_CUtilStream::GetNameOf(vtr_CUtilStream* stream) {
  if (stream == nullptr) return vtr_CUtilStr("(no stream)");
  return stream->GetName();
}

int vtr_CUtilStream::ReadByteSlow() {
  unsigned char b = 0;
  // The byte comes back as 0 to 255, so 0xFF stays distinct from -1 at the end.
  return ReadPartial(1, &b) == 1 ? b : -1;
}

void vtr_CUtilStream::WriteByteSlow(unsigned char b) { Write(1, &b); }

vtr_CUtilStreamError vtr_UtilStreamErrorOf(const char* code, const char* text, const vtr_CUtilStr& name,
                                           const vtr_CUtilStr& detail) {
  vtr_CUtilStreamError error;
  error.SetCode(code);
  error.SetText(text);
  error.AddInfo(name);
  // Added twice on purpose: the first is the location, the second answers to "[1]".
  error.AddInfo(name);
  if (!detail.IsEmpty()) error.AddInfo(detail);
  return error;
}
