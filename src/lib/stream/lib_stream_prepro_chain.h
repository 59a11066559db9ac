// The chain behind a report: which macro uses, parameter values and
// inclusions a report of the preprocessor was raised inside, and a message
// handler that is told of it.
//
// While it reads, a run keeps for this only a few pointers per open
// expansion and inclusion, to what they hold anyway (the use's position,
// frame, record and name; the include line's location and name); the
// chain is put together from them when a report is raised, and only for a
// handler of the class below.
#ifndef VTR_LIB_STREAM_PREPRO_CHAIN_H
#define VTR_LIB_STREAM_PREPRO_CHAIN_H

#include "lib/stream/lib_stream_export.h"
#include "lib/stream/lib_stream_prepro.h"
#include "util/util_array.h"
#include "util/util_msg.h"
#include "util/util_ptrbase.h"
#include "util/util_str.h"
#include "util/util_textstreampos.h"

#include <cstdint>

// One link of the chain: a use of a macro whose expansion the report is
// in, a value given by such a use that the report is in, or an included
// resource that the report is in.
class VTR_LIB_STREAM_API vtr_CLibStreamPreproChainLink {
 public:
  enum : int32_t {
    // In the body of the use of Macro at Pos.
    KindMacro = 1,
    // In the value that the use of Macro at Pos gave to its parameter
    // Param. A value is read in the scope of the use that gave it, so the
    // link after this one is the first of that use's own chain (what the
    // use stands in), not the expansion the parameter was met in.
    KindValue = 2,
    // In the resource Name, asked for from Location: the include line's
    // quoted name.
    KindInclusion = 3
  };

  vtr_CLibStreamPreproChainLink() noexcept : Kind(0) {}

  int32_t Kind;
  // Where the link stands, as the first value of a message gives a place:
  // a use's position formatted by FormatStd (the place every character of
  // its expansion is attributed to: after its argument list, or after its
  // name when it has none), or the location an inclusion was asked from.
  vtr_CUtilStr Location;
  // A use's position (a macro or a value link); default for an inclusion,
  // which is asked for from a location text.
  vtr_CUtilTextStreamPos Pos;
  // The macro's name as the use wrote it, or the resource's name as the
  // include line gave it.
  vtr_CUtilStr Name;
  // A value link: the name of the parameter the value was given to.
  vtr_CUtilStr Param;
  // A macro or a value link: the record that was used; its Location says
  // where it was defined. Null for an inclusion, and for a value that a
  // client's own frame gave (ExecMacro, ExecParam, ExecPerform with a
  // frame of the client's), whose use the run does not know: then Name and
  // Param are empty too, and the link is the last (the value stands in the
  // client's text, outside everything the run opened).
  vtr_CUtilRef<vtr_CLibStreamPreproMacro> Macro;
};

// The links behind one report, innermost first: the first is what the
// report stands in directly, the last what the text of the run itself
// stands in. Macro uses, values and inclusions follow each other in the
// order they nest. Empty for a report in the run's own text. A value that
// holds its links by value: it may be kept after the report.
class VTR_LIB_STREAM_API vtr_CLibStreamPreproChain {
 public:
  int GetCount() const noexcept { return Links.GetCount(); }
  bool IsEmpty() const noexcept { return Links.IsEmpty(); }
  // Link index, 0 the innermost; a bad index throws vtr_CUtilArrayOutOfRange.
  const vtr_CLibStreamPreproChainLink& Get(int index) const { return Links[index]; }
  // Appends link as the next one further out.
  void Append(const vtr_CLibStreamPreproChainLink& link) { Links.Append(link); }

 private:
  vtr_CUtilArray<vtr_CLibStreamPreproChainLink> Links;
};

// What a run lends a handler of the class below while it asks its resource
// manager for a resource: the chain of the include line. The run's own; a
// client has no use for it.
class vtr_CLibStreamPreproChainSource {
 public:
  virtual void CollectChain(vtr_CLibStreamPreproChain& chain) const = 0;

 protected:
  ~vtr_CLibStreamPreproChainSource() = default;
};

// A message handler that learns the chain behind every report of the
// preprocessor. Passed to ExecSrc, ExecRes (or the internal entries), as
// any handler is: a run whose handler is of this class calls
// ReportWithChain instead of Report for every report it raises. A handler
// that overrides only Report sees exactly what any other handler sees.
//
// The second message of a redefinition stands at the earlier definition but
// is raised where the new one is read, and carries that chain.
//
// What does not come from the run itself reaches Report alone: the macro
// table's Define called by a client, and what the resource manager reports
// while it opens a resource, to whichever handler it was given. When that
// is this handler, Report may ask GetRequestChain for the chain of the
// include line. A run without a handler throws its first report as a plain
// vtr_CUtilMsg, as always: the thrown message carries no chain (a client
// that wants it passes a handler of this class, which may throw itself).
class VTR_LIB_STREAM_API vtr_CLibStreamPreproMsgHandler : public vtr_CUtilMsgHandler {
 public:
  vtr_CLibStreamPreproMsgHandler() noexcept = default;
  // A copy is no handler of a request under way.
  vtr_CLibStreamPreproMsgHandler(const vtr_CLibStreamPreproMsgHandler& other) noexcept : vtr_CUtilMsgHandler(other) {}
  vtr_CLibStreamPreproMsgHandler& operator=(const vtr_CLibStreamPreproMsgHandler&) noexcept { return *this; }
  ~vtr_CLibStreamPreproMsgHandler() override;

  // A report of a run at level, with the chain behind it, which is valid
  // for the call (copy it to keep it). The default hands msg to Report.
  virtual void ReportWithChain(int level, const vtr_CUtilMsg& msg, const vtr_CLibStreamPreproChain& chain);

  // While a run that reports to this handler asks its resource manager for
  // the resource of an include line (OpenStream, or the NoteRequest of an
  // inclusion written from a recording), the chain that line stands in,
  // as a report there would carry it; empty at any other time, and for the
  // resource of a client's own ExecRes. Made on each call. (A handler
  // that serves runs on several threads at once must not ask.)
  vtr_CLibStreamPreproChain GetRequestChain() const;

 private:
  friend class vtr_CLibStreamPreproChainRequest;
  const vtr_CLibStreamPreproChainSource* Request = nullptr;  // lent by the run asking, or null
};

#endif
