// Messages: the one way faults travel through the libraries.
//
// A vtr_CUtilMsg holds an identifier (code, "area/module/unit.key"), a text
// and a list of values (infos) kept in order. By convention the first value
// is the location the message is attributed to; "[1]", "[2]", "[3]" in the
// text stand for the second, third and fourth value. Messages are thrown by
// value.
#ifndef VTR_UTIL_MSG_H
#define VTR_UTIL_MSG_H

#include "util/util_array.h"
#include "util/util_ptrbase.h"
#include "util/util_str.h"

class VTR_UTIL_API vtr_CUtilMsg {
 public:
  vtr_CUtilMsg() noexcept = default;
  vtr_CUtilMsg(const vtr_CUtilStr& code, const vtr_CUtilStr& text) : Code(code), Text(text) {}
  vtr_CUtilMsg(const vtr_CUtilMsg&) = default;
  vtr_CUtilMsg& operator=(const vtr_CUtilMsg&) = default;
  virtual ~vtr_CUtilMsg();

  void SetCode(const vtr_CUtilStr& code) { Code = code; }
  void SetText(const vtr_CUtilStr& text) { Text = text; }
  const vtr_CUtilStr& GetCode() const noexcept { return Code; }
  const vtr_CUtilStr& GetText() const noexcept { return Text; }

  // Appends one value at the end of the list.
  void AddInfo(const vtr_CUtilStr& info) { Infos.Append(info); }
  int GetInfoCount() const noexcept { return Infos.GetCount(); }
  // The value at index; a bad index throws vtr_CUtilArrayOutOfRange.
  const vtr_CUtilStr& GetInfo(int index) const { return Infos[index]; }
  // The location: the first value, or the empty text when there is none.
  vtr_CUtilStr GetLocation() const { return Infos.IsEmpty() ? vtr_CUtilStr() : Infos[0]; }
  // Empties the list of values; code and text stay.
  void Reset() noexcept { Infos.Clear(); }

  // The text with "[1]", "[2]", "[3]" replaced by the second, third and
  // fourth value; a placeholder without a value stays as written.
  vtr_CUtilStr FormatText() const;

 private:
  vtr_CUtilStr Code;
  vtr_CUtilStr Text;
  vtr_CUtilArray<vtr_CUtilStr> Infos;
};

// Thrown for an index outside an array; its values are the index and count.
class VTR_UTIL_API vtr_CUtilArrayOutOfRange : public vtr_CUtilMsg {
 public:
  vtr_CUtilArrayOutOfRange() = default;
  ~vtr_CUtilArrayOutOfRange() override;
};

// Receives reported messages. Level 1 is a warning: input that is well
// formed but may not mean what it seems to (an unclosed comment, bytes not
// valid in their encoding); processing is not changed by it, and it is
// given only to a handler, never thrown. Level 2 is a fault in the input
// that processing recovers from; level 3 a fault in stored data or a
// stream. Report returns to the caller, which goes on.
class VTR_UTIL_API vtr_CUtilMsgHandler : public vtr_CUtilPtrBase {
 public:
  virtual void Report(int level, const vtr_CUtilMsg& msg) = 0;
};

// A handler that keeps every report, for tests and tools.
class VTR_UTIL_API vtr_CUtilMsgHandlerCollect : public vtr_CUtilMsgHandler {
 public:
  struct Entry {
    int Level;
    vtr_CUtilMsg Msg;
  };

  void Report(int level, const vtr_CUtilMsg& msg) override;
  int GetCount() const noexcept { return Entries.GetCount(); }
  const Entry& Get(int index) const { return Entries[index]; }
  void Clear() noexcept { Entries.Clear(); }

 private:
  vtr_CUtilArray<Entry> Entries;
};

#endif
