// Watching the preprocessor: an observer told what a run does, and the
// macro table listed in name order.
//
// A client that wants to see inclusions, definitions, expansions and
// skipped branches (an editor that greys skipped text or jumps to a macro's
// definition, a tool's trace) derives from vtr_CLibStreamPreproObserver,
// overrides what it needs, and attaches it to the configuration it runs
// with (vtr_CLibStreamPreproCfg::SetObserver). The declared operations keep
// their arguments; a run without an observer, the default, tells nothing
// and costs no more than before.
#ifndef VTR_LIB_STREAM_PREPRO_OBSERVER_H
#define VTR_LIB_STREAM_PREPRO_OBSERVER_H

#include "lib/stream/lib_stream_export.h"
#include "lib/stream/lib_stream_prepro.h"
#include "util/util_array.h"
#include "util/util_ptrbase.h"
#include "util/util_str.h"
#include "util/util_textstreampos.h"

// Told, in the order a run meets them, of the events below. Every operation
// does nothing unless overridden. The references handed in are valid for
// the call only (a record the observer keeps needs a counted reference of
// its own). An exception thrown by an operation passes through the run as
// one from the resource manager does: the run ends, releasing what it
// holds, and the events of what it leaves (an inclusion's end) are not
// told.
//
// Both ways of running (vtr_CLibStreamPrepro::SetAccelerated) tell the same
// events in the same order with the same values. A re-included file that
// an accelerated run would write from an earlier reading instead of
// reading it (the guard cache) is read while an observer is attached, so
// that its events are told: a run with an observer neither records nor
// writes such readings. Everything else runs as without an observer.
class VTR_LIB_STREAM_API vtr_CLibStreamPreproObserver {
 public:
  vtr_CLibStreamPreproObserver() noexcept = default;
  vtr_CLibStreamPreproObserver(const vtr_CLibStreamPreproObserver&) noexcept = default;
  vtr_CLibStreamPreproObserver& operator=(const vtr_CLibStreamPreproObserver&) noexcept = default;
  virtual ~vtr_CLibStreamPreproObserver();

  // A resource was asked for under name (as the "include" line wrote it,
  // or as a client gave it to ExecRes) at location: for an "include" line
  // the standard form (vtr_CUtilTextStreamPos::FormatStd) of its string
  // literal's position, for a client's ExecRes the text it passed. Told
  // after the resource manager answered: opened says whether a stream came
  // back, and sourceName is the name its text's positions carry (empty
  // when nothing was opened). The resource's own events follow, then
  // HandleIncludeEnd with the same location and name; one that opened
  // nothing is ended at once. A request refused at the nesting bound, or
  // made without a resource manager, asks nothing and tells nothing.
  virtual void HandleIncludeBegin(const vtr_CUtilStr& location, const vtr_CUtilStr& name, bool opened,
                                  const vtr_CUtilStr& sourceName);
  virtual void HandleIncludeEnd(const vtr_CUtilStr& location, const vtr_CUtilStr& name);

  // A "define" took effect (in active text, with a table): name now
  // stands for macro, whose Location is the standard form of pos, the
  // position of the name. Told after the report of an earlier definition,
  // if any, and after the table holds the record. Definitions made by a
  // client (vtr_CLibStreamPreproState::Define) are no run's and are not
  // told.
  virtual void HandleDefine(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                            const vtr_CLibStreamPreproMacro& macro);
  // An "undef" removed name, which stood for macro, at pos (the position of
  // the name). An "undef" of a name that is not defined, or in inactive
  // text, removes nothing and tells nothing.
  virtual void HandleUndef(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                           const vtr_CLibStreamPreproMacro& macro);

  // A use of name, which stands for macro, is expanded with valueCnt
  // values (the argument list as read; none without a list). pos is the
  // use's position as the language attributes an expansion: right after
  // its argument list (and after the white space and comments the search
  // for a list passed over), the position its output and its reports
  // carry. Told before the report of a wrong count, if any, and before
  // anything of it is written; the expansions inside it follow. Uses in
  // inactive text are expanded too, writing only their two blanks and the
  // line ends they hold, and are told with active false. A use not
  // entered (past the nesting bound, or in a conditional read flat past
  // it) is not told.
  virtual void HandleExpand(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                            const vtr_CLibStreamPreproMacro& macro, const vtr_CUtilStr* values, int valueCnt,
                            bool active);

  // A branch of a conditional was skipped: from, the position of the
  // directive character of the "ifdef", "ifndef" or "else" it begins with,
  // to to, the position of the directive character of the "else" or
  // "endif" that ends it, or of the source's end when it ran to the end.
  // Told when the branch is over, after the events of what it holds
  // (inactive uses). Only branches skipped in active text are told: a
  // conditional inside a skipped branch is part of it. A conditional read
  // flat past the nesting bound is told by the bound's report instead.
  virtual void HandleSkip(const vtr_CUtilTextStreamPos& from, const vtr_CUtilTextStreamPos& to);
};

// The macros of a table in name order (by vtr_CUtilStr::Compare: bytes as
// unsigned values), as the table held them when the list was made. Each
// entry shares its record, so the list stays valid however the table
// changes later.
class VTR_LIB_STREAM_API vtr_CLibStreamPreproMacroList {
 public:
  // An empty list.
  vtr_CLibStreamPreproMacroList() noexcept = default;
  // The macros of state (null: none).
  explicit vtr_CLibStreamPreproMacroList(const vtr_CLibStreamPreproState* state);

  int GetCount() const noexcept { return Items.GetCount(); }
  // The name and the record of entry index, from 0; an index out of range
  // throws vtr_CUtilArrayOutOfRange. The record says where it was defined
  // (Location), its parameters (ParamNames) and its body (Content).
  const vtr_CUtilStr& GetName(int index) const { return Items[index].Name; }
  const vtr_CLibStreamPreproMacro& GetMacro(int index) const { return *Items[index].Macro; }

 private:
  struct Item {
    vtr_CUtilStr Name;
    vtr_CUtilRef<vtr_CLibStreamPreproMacro> Macro;
  };
  vtr_CUtilArray<Item> Items;
};

#endif
