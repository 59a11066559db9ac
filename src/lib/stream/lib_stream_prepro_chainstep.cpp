// The chain behind a report, collected from a run's steps when the report
// is raised (lib_stream_prepro_chainstep.h).
#include "lib/stream/lib_stream_prepro_chainstep.h"

#include "lib/stream/lib_stream_prepro_frame.h"

void vtr_CLibStreamPreproChainStep::Collect(const vtr_CLibStreamPreproChainStep* innermost,
                                            vtr_CLibStreamPreproChain& chain) {
  for (const vtr_CLibStreamPreproChainStep* s = innermost; s != nullptr;) {
    if (s->Kind == KindMacro) {
      chain.Append(LinkOfUse(*s, vtr_CLibStreamPreproChainLink::KindMacro));
      s = s->Outer;
    } else if (s->Kind == KindInclusion) {
      vtr_CLibStreamPreproChainLink link;
      link.Kind = vtr_CLibStreamPreproChainLink::KindInclusion;
      link.Location = *s->Location;
      link.Name = *s->ResName;
      chain.Append(link);
      s = s->Outer;
    } else if (const vtr_CLibStreamPreproChainStep* giver = GiverOf(*s)) {
      // The value is read where the use that gave it stood: its chain goes
      // on with that use's own.
      vtr_CLibStreamPreproChainLink link = LinkOfUse(*giver, vtr_CLibStreamPreproChainLink::KindValue);
      if (const vtr_CUtilStr* param = vtr_CLibStreamPreproFrames::NameOfBinding(*giver->Frame, s->Value))
        link.Param = *param;
      chain.Append(link);
      s = giver->Outer;
    } else {
      // A value of a client's own frame: it stands in the client's text,
      // outside everything the run opened.
      vtr_CLibStreamPreproChainLink link;
      link.Kind = vtr_CLibStreamPreproChainLink::KindValue;
      link.Pos = *s->Pos;
      link.Location = s->Pos->FormatStd();
      chain.Append(link);
      return;
    }
  }
}

const vtr_CLibStreamPreproChainStep* vtr_CLibStreamPreproChainStep::GiverOf(const vtr_CLibStreamPreproChainStep& s) {
  // The frame that bound the parameter is the giver's, and the value nests
  // in the frame the giver's use stood in. Both are asked: uses of one
  // body's argument list lend one array of values (a macro that uses
  // itself), and uses read in one scope have frames nested alike. A use
  // that matches both while the giver is open cannot be: a value, a body,
  // each has a frame of its own, so such a use stands in a file included
  // meanwhile (which stands in no frame) and binds its own use's values.
  for (const vtr_CLibStreamPreproChainStep* t = s.Outer; t != nullptr; t = t->Outer) {
    if (t->Kind == KindMacro && t->Frame->Parent == s.Frame &&
        vtr_CLibStreamPreproFrames::NameOfBinding(*t->Frame, s.Value) != nullptr)
      return t;
  }
  return nullptr;
}

vtr_CLibStreamPreproChainLink vtr_CLibStreamPreproChainStep::LinkOfUse(const vtr_CLibStreamPreproChainStep& s,
                                                                       int32_t kind) {
  vtr_CLibStreamPreproChainLink link;
  link.Kind = kind;
  link.Pos = *s.Pos;
  link.Location = s.Pos->FormatStd();
  link.Name = vtr_CUtilStr(s.Name, s.NameLength);
  link.Macro.Reset(const_cast<vtr_CLibStreamPreproMacro*>(s.Macro));
  return link;
}

vtr_CLibStreamPreproChainReporter::vtr_CLibStreamPreproChainReporter(vtr_CUtilMsgHandler* handler) noexcept
    : Given(handler), Client(dynamic_cast<vtr_CLibStreamPreproMsgHandler*>(handler)) {}

void vtr_CLibStreamPreproChainReporter::Report(int level, const vtr_CUtilMsg& msg) {
  vtr_CLibStreamPreproChain chain;
  vtr_CLibStreamPreproChainStep::Collect(Innermost != nullptr ? *Innermost : nullptr, chain);
  Client->ReportWithChain(level, msg, chain);
}
