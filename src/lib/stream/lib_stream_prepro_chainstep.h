// How a run knows the chain behind a report (lib_stream_prepro_chain.h):
// every open macro use, parameter value and inclusion is one step on the
// run's stack, linked to the step it is nested in, and the chain is put
// together from the steps only when a report is raised for a handler that
// asks for it.
//
// A step costs a few stores on entry and one on exit: it points at what the
// expansion or inclusion holds anyway (its position, frame, record, name)
// and copies nothing.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_CHAINSTEP_H
#define VTR_LIB_STREAM_PREPRO_CHAINSTEP_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_chain.h"

#include <cstdint>

// One open expansion or inclusion, on the stack for as long as it runs: it
// becomes the innermost step of its run when made and hands that place back
// to the step it is nested in when it goes.
class vtr_CLibStreamPreproChainStep {
 public:
  enum : int32_t { KindMacro, KindValue, KindInclusion };

  // A use of macro at pos, named by the nameLength bytes at name, whose
  // body runs in frame (nested in the frame current at the use).
  vtr_CLibStreamPreproChainStep(const vtr_CLibStreamPreproChainStep*& innermost, const vtr_CUtilTextStreamPos& pos,
                                const vtr_CLibStreamPreproExpand& frame, const vtr_CLibStreamPreproMacro& macro,
                                const char* name, int nameLength) noexcept
      : Innermost(innermost), Outer(innermost), Kind(KindMacro), NameLength(nameLength), Pos(&pos), Frame(&frame),
        Macro(&macro), Name(name) {
    innermost = this;
  }
  // A parameter's value expanded at pos in a frame nested in valueFrame
  // (the frame of the use that gave it: value is its own, as bound there).
  vtr_CLibStreamPreproChainStep(const vtr_CLibStreamPreproChainStep*& innermost, const vtr_CUtilTextStreamPos& pos,
                                const vtr_CLibStreamPreproExpand* valueFrame, const vtr_CUtilStr& value) noexcept
      : Innermost(innermost), Outer(innermost), Kind(KindValue), Pos(&pos), Frame(valueFrame), Value(&value) {
    innermost = this;
  }
  // The resource name asked for from location. Not linked, when linked is
  // false: the resource a client's own ExecRes asks for is the run's text
  // itself, as a source handed to ExecSrc is.
  vtr_CLibStreamPreproChainStep(const vtr_CLibStreamPreproChainStep*& innermost, const vtr_CUtilStr& location,
                                const vtr_CUtilStr& name, bool linked) noexcept
      : Innermost(innermost), Outer(innermost), Kind(KindInclusion), Location(&location), ResName(&name) {
    if (linked) innermost = this;
  }
  // (A step that was not linked finds its run's innermost step as it found
  // it: every step made meanwhile is gone.)
  ~vtr_CLibStreamPreproChainStep() { Innermost = Outer; }
  vtr_CLibStreamPreproChainStep(const vtr_CLibStreamPreproChainStep&) = delete;
  vtr_CLibStreamPreproChainStep& operator=(const vtr_CLibStreamPreproChainStep&) = delete;

  // The chain behind a report raised while innermost is the run's innermost
  // step (null: in the run's own text), appended to chain, innermost first.
  // A value's link names the use that gave it, and the links after it are
  // that use's own: the expansions between the use and the parameter that
  // brought the value back are not in the value's scope. A value of a
  // client's frame stands in the client's text: its link is the last.
  static void Collect(const vtr_CLibStreamPreproChainStep* innermost, vtr_CLibStreamPreproChain& chain);

 private:
  // The step of the use that gave the value of the value step s: the
  // innermost open use further out whose frame binds s's value and is
  // nested in the frame s's value nests in; null when no open use does (a
  // client's own frame gave it).
  static const vtr_CLibStreamPreproChainStep* GiverOf(const vtr_CLibStreamPreproChainStep& s);
  // The link of the use step s (a macro use), of kind kind.
  static vtr_CLibStreamPreproChainLink LinkOfUse(const vtr_CLibStreamPreproChainStep& s, int32_t kind);

  const vtr_CLibStreamPreproChainStep*& Innermost;
  const vtr_CLibStreamPreproChainStep* const Outer;
  const int32_t Kind;
  // Each kind sets only its own fields; the others stay unread.
  int32_t NameLength;                         // a use
  const vtr_CUtilTextStreamPos* Pos;          // a use, a value
  const vtr_CLibStreamPreproExpand* Frame;    // a use: its frame; a value: the frame its value nests in
  union {
    const vtr_CLibStreamPreproMacro* Macro;   // a use
    const vtr_CUtilStr* Value;                // a value
    const vtr_CUtilStr* Location;             // an inclusion
  };
  union {
    const char* Name;                         // a use
    const vtr_CUtilStr* ResName;              // an inclusion
  };
};

// A resource request of a run, while the resource manager has it: a
// client's handler that learns chains may ask meanwhile for the chain of
// the include line (vtr_CLibStreamPreproMsgHandler::GetRequestChain), for
// what the manager reports. A request made during another (a manager that
// runs the preprocessor) lends its own until it ends.
class vtr_CLibStreamPreproChainRequest final : public vtr_CLibStreamPreproChainSource {
 public:
  // A request of a run that reports to client (null: nobody asks), made
  // while innermost is the run's innermost step.
  vtr_CLibStreamPreproChainRequest(vtr_CLibStreamPreproMsgHandler* client,
                                   const vtr_CLibStreamPreproChainStep* innermost) noexcept
      : Client(client), At(innermost) {
    if (Client == nullptr) return;
    Saved = Client->Request;
    Client->Request = this;
  }
  ~vtr_CLibStreamPreproChainRequest() { End(); }
  vtr_CLibStreamPreproChainRequest(const vtr_CLibStreamPreproChainRequest&) = delete;
  vtr_CLibStreamPreproChainRequest& operator=(const vtr_CLibStreamPreproChainRequest&) = delete;

  // The manager is done with the request: the handler asks no more.
  void End() noexcept {
    if (Client == nullptr) return;
    Client->Request = Saved;
    Client = nullptr;
  }
  void CollectChain(vtr_CLibStreamPreproChain& chain) const override {
    vtr_CLibStreamPreproChainStep::Collect(At, chain);
  }

 private:
  vtr_CLibStreamPreproMsgHandler* Client;
  const vtr_CLibStreamPreproChainStep* const At;
  const vtr_CLibStreamPreproChainSource* Saved = nullptr;
};

// The handler a run reports through when the client's handler learns
// chains (a vtr_CLibStreamPreproMsgHandler): every report goes to the
// client's ReportWithChain with the chain collected from the run's
// innermost step. For any other handler, or none, the run reports through
// the client's handler as given, and no chain is ever collected.
class vtr_CLibStreamPreproChainReporter final : public vtr_CUtilMsgHandler {
 public:
  explicit vtr_CLibStreamPreproChainReporter(vtr_CUtilMsgHandler* handler) noexcept;
  vtr_CLibStreamPreproChainReporter(const vtr_CLibStreamPreproChainReporter&) = delete;
  vtr_CLibStreamPreproChainReporter& operator=(const vtr_CLibStreamPreproChainReporter&) = delete;

  // The handler the run reports through: this one, or the client's.
  vtr_CUtilMsgHandler* GetHandler() noexcept { return Client != nullptr ? this : Given; }
  // The client's handler when it learns chains, else null.
  vtr_CLibStreamPreproMsgHandler* GetClient() const noexcept { return Client; }
  // Where the run keeps its innermost step; set before the run reports.
  void Follow(const vtr_CLibStreamPreproChainStep* const& innermost) noexcept { Innermost = &innermost; }

  void Report(int level, const vtr_CUtilMsg& msg) override;

 private:
  vtr_CUtilMsgHandler* const Given;
  vtr_CLibStreamPreproMsgHandler* const Client;  // Given, when it learns chains; else null
  const vtr_CLibStreamPreproChainStep* const* Innermost = nullptr;
};

#endif
