// Parsed bodies (lib_stream_prepro_body.h says what a piece stands for).
#include "lib/stream/lib_stream_prepro_body.h"

#include "lib/stream/lib_stream_prepro_access.h"
#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/lib_stream_prepro_frame.h"
#include "lib/stream/lib_stream_prepro_index.h"
#include "lib/stream/lib_stream_prepro_internal.h"
#include "lib/stream/lib_stream_prepro_run.h"
#include "lib/stream/lib_stream_prepro_scan.h"
#include "util/util_charutil.h"

#include <functional>

namespace {

// Counts what the scanners report while a body is read, so that a reading
// that raised anything is not kept (the loop reads that part at the use,
// with the run's own handler).
class ReportCount final : public vtr_CUtilMsgHandler {
 public:
  void Report(int, const vtr_CUtilMsg&) override { ++Count; }
  int Count = 0;
};

// Where in text the current character of src, a text source over text,
// begins: text decoded as the source decodes it, from from (where a
// character at or before it begins) up to where the source has decoded
// (its next character). Exact for any bytes, ill-formed ones included.
int OffsetOfCur(const vtr_CLibStreamPreproSrcStr& src, const vtr_CUtilStr& text, int from) {
  if (src.GetCurCharInline() == 0) return text.GetLength();
  const unsigned char* rest;
  src.PeekBytesInline(rest);
  const int decoded = int(rest - reinterpret_cast<const unsigned char*>(text.GetCharsOrEmpty()));
  int last = from;        // where the last character decoded begins
  int beforeLast = from;  // and the one before it
  for (int i = from; i < decoded;) {
    beforeLast = last;
    last = i;
    vtr_CUtilUnicodeStr::Parse(text, i);
  }
  return src.GetNextCharInline() != 0 ? beforeLast : last;
}

// A name's bit among 64, of its length and last byte, for the sums of
// names that a walk tests tokens against: a token, or a name that is not
// empty (a list of parameter names may hold the empty one, which no token
// is).
inline uint64_t NameBit(const char* name, int length) noexcept {
  return uint64_t(1) << ((static_cast<unsigned char>(name[length - 1]) ^ unsigned(length) << 3) & 63u);
}

// The names that frame and the frames it is nested in bind to non-empty
// values, as a sum of NameBit; every bit when one of them binds names in
// its map.
uint64_t NamesOf(const vtr_CLibStreamPreproExpand* frame) {
  uint64_t names = 0;
  if (!vtr_CLibStreamPreproFrames::EachLentName(frame, [&](const char* name, int length) {
        if (length > 0) names |= NameBit(name, length);
      }))
    return ~uint64_t(0);
  return names;
}
// The same for frame, whose outer frames' sum is outerNames.
uint64_t OwnNames(const vtr_CLibStreamPreproExpand& frame, uint64_t outerNames) {
  if (frame.ParamMap.GetCount() != 0) return ~uint64_t(0);
  uint64_t names = outerNames;
  const vtr_CLibStreamPreproExpand::LentBindings& lent = frame.GetLent(vtr_LibStreamPreproInternal);
  for (int i = 0; i < lent.NameCnt; ++i) {
    const vtr_CUtilStr& name = lent.Names[i];
    if (name.GetLength() > 0 && vtr_CLibStreamPreproFrames::LentValueAt(frame, i) != nullptr)
      names |= NameBit(name.GetCharsOrEmpty(), name.GetLength());
  }
  return names;
}

}  // namespace

// ============================================================================
// Reading
// ============================================================================

// The values of a body's lists are texts inside it, but a value's reading
// holds the readings of the values inside it again: a body of nested uses
// would cost the square of its length. Past this many bytes per byte of the
// body (and a few), values are left to the loop.
constexpr int64_t ValueBytesPerByte = 4;
constexpr int64_t ValueBytesMin = 256;

vtr_CLibStreamPreproBody::vtr_CLibStreamPreproBody(const vtr_CLibStreamPreproMacro& macro,
                                                   const vtr_CLibStreamPreproCfg& cfg, Scratch& scratch)
    : Key(Syntax::Of(cfg)), Text(macro.Content) {
  vtr_CUtilStrBuf bytes;
  int64_t budget = ValueBytesMin + ValueBytesPerByte * Text.GetLength();
  ReadText(Text, macro.ParamNames.GetItems(), macro.ParamNames.GetCount(), cfg, bytes, scratch, budget);
  Bytes = vtr_CUtilStr(bytes);
}

vtr_CLibStreamPreproBody::~vtr_CLibStreamPreproBody() = default;

int vtr_CLibStreamPreproBody::ReadText(const vtr_CUtilStr& text, const vtr_CUtilStr* names, int count,
                                       const vtr_CLibStreamPreproCfg& cfg, vtr_CUtilStrBuf& bytes, Scratch& scratch,
                                       int64_t& budget) {
  using S = vtr_CLibStreamPreproCore::Scan<vtr_CLibStreamPreproAccessStr>;
  const int length = text.GetLength();
  const int firstValue = Values.GetCount();
  // The loop's steps over the text, as the loop would take them from its
  // start: one piece each (From: where it begins in the text; a token's
  // Resume: where the text goes on after its argument list, for now).
  vtr_CUtilArray<Piece>& steps = scratch.Steps;
  vtr_CUtilStrBuf& token = scratch.Token;
  vtr_CUtilStrBuf& list = scratch.List;
  vtr_CUtilArray<vtr_CUtilStr>& listValues = scratch.ListValues;
  steps.RemoveAll();
  ReportCount reports;
  vtr_CLibStreamPreproSrcStr src(text, vtr_CUtilTextStreamPos());
  int at = 0;             // where the current character begins
  int loopFrom = length;  // where the loop must take over
  for (int32_t c = src.GetCurCharInline(); c != 0; c = src.GetCurCharInline()) {
    Piece step{PieceText, bytes.GetLength(), 0, 0, 0, 0, -1, at, 0, 0};
    // The loop's order: a token, then a comment, then the character step;
    // the directive step needs the line-start state, which only a line end
    // sets, and a line end ends the pieces.
    if (vtr_LibStreamPreproScan::IsTokenChar(c)) {
      S::ParseToken(&reports, &src, token);  // at a token character: no report
      step.Kind = PieceToken;
      step.Length = token.GetLength();
      step.Count = vtr_CLibStreamPreproFrames::LentIndexOf(names, count, token.GetChars(), token.GetLength());
      step.Hash = vtr_CLibStreamPreproIndex::HashOf(token.GetChars(), token.GetLength());
      step.Bit = vtr_CLibStreamPreproIndex::FilterBitOf(token.GetChars(), token.GetLength());
      bytes.AppendChars(token.GetChars(), token.GetLength());
      at += token.GetLength();  // a token is ASCII: a byte a character
      // What the token step would read after the token, should it name a
      // macro: read from a copy, since the loop reads on from the token's
      // end when it names nothing.
      vtr_CLibStreamPreproSrcStr ahead(src);
      const int reported = reports.Count;
      listValues.RemoveAll();
      S::ParseMacroParamValArray(&reports, cfg, &ahead, list, listValues);
      if (reports.Count != reported) {
        step.ListCount = ListNotRead;
      } else {
        step.ListFirst = Values.GetCount();
        step.ListCount = listValues.GetCount();
        for (int i = 0; i < listValues.GetCount(); ++i) Values.Append(listValues[i]);
        step.Resume = OffsetOfCur(ahead, text, at);
      }
    } else if (const int reported = reports.Count; S::CheckComment(&reports, cfg, &src)) {
      if (reports.Count != reported) {
        // Not closed before the end of the text: the loop reads it from
        // its opening, and warns of it at each use.
        loopFrom = at;
        break;
      }
      bytes.AppendChar(' ');  // a comment is one blank
      step.Length = 1;
      step.Count = 1;
      at = OffsetOfCur(src, text, at);
    } else if (vtr_CUtilCharUtil::IsNewLine(c)) {
      loopFrom = at;
      break;
    } else {
      // The character step copies c: kept as the code point the source
      // gave, whatever bytes it came from.
      vtr_LibStreamPreproScan::AppendCodePoint(bytes, c);
      step.Length = bytes.GetLength() - step.Begin;
      step.Count = 1;
      vtr_CUtilUnicodeStr::Parse(text, at);
      src.NextInline();
    }
    steps.Append(step);
  }

  // Where each step begins, so that an argument list's end finds the step
  // the text goes on with; a list that ends inside a step (in what the
  // steps read as a comment) cannot resume there and is not kept.
  const int stepCount = steps.GetCount();
  vtr_CUtilArray<int32_t>& stepAt = scratch.StepAt;
  stepAt.RemoveAll();
  stepAt.Reserve(length + 1);
  for (int i = 0; i <= length; ++i) stepAt.Append(-1);
  for (int i = 0; i < stepCount; ++i) stepAt[steps[i].From] = i;
  // First 1 where a resume lands, then the piece each such step begins.
  vtr_CUtilArray<int32_t>& pieceOf = scratch.PieceOf;
  pieceOf.RemoveAll();
  pieceOf.Reserve(stepCount);
  for (int i = 0; i < stepCount; ++i) pieceOf.Append(0);
  for (int i = 0; i < stepCount; ++i) {
    Piece& step = steps[i];
    if (step.Kind != PieceToken || step.ListCount == ListNotRead || step.Resume >= loopFrom) continue;
    if (stepAt[step.Resume] < 0)
      step.ListCount = ListNotRead;
    else
      pieceOf[stepAt[step.Resume]] = 1;
  }

  // Steps of text run together into one piece, unless a resume lands
  // between them.
  const int first = Pieces.GetCount();
  Pieces.Reserve(first + stepCount + 1);
  for (int i = 0; i < stepCount; ++i) {
    const Piece& step = steps[i];
    const bool lands = pieceOf[i] != 0;
    if (step.Kind == PieceText && !lands && Pieces.GetCount() > first &&
        Pieces[Pieces.GetCount() - 1].Kind == PieceText) {
      Piece& run = Pieces[Pieces.GetCount() - 1];
      run.Length += step.Length;
      run.Count += step.Count;
      continue;
    }
    pieceOf[i] = Pieces.GetCount();
    Pieces.Append(step);
  }
  const int end = Pieces.GetCount();
  Pieces.Append(Piece{PieceLoop, bytes.GetLength(), 0, 0, 0, 0, 0, loopFrom, 0, 0});
  for (int i = first; i < end; ++i) {
    Piece& piece = Pieces[i];
    if (piece.Kind != PieceToken || piece.ListCount == ListNotRead) continue;
    const int resume = piece.Resume;
    if (resume == loopFrom) {
      piece.Resume = end;
    } else if (resume > loopFrom) {
      // Past a line end that the pieces stop at: the loop goes on there.
      piece.Resume = Pieces.GetCount();
      Pieces.Append(Piece{PieceLoop, bytes.GetLength(), 0, 0, 0, 0, 0, resume, 0, 0});
    } else {
      piece.Resume = pieceOf[stepAt[resume]];
    }
  }

  // The values of the lists, each a text of its own, expanded in a frame
  // that binds nothing (Exec::Param); the scratch is free again.
  const int endValue = Values.GetCount();
  for (int i = firstValue; i < endValue; ++i) ValueFirst.Append(-1);
  for (int i = firstValue; i < endValue; ++i) {
    if (Values[i].IsEmpty() || Values[i].GetLength() > budget) continue;
    budget -= Values[i].GetLength();
    const vtr_CUtilStr value = Values[i];  // Values grows meanwhile
    const int valueFirst = ReadText(value, nullptr, 0, cfg, bytes, scratch, budget);
    ValueFirst[i] = valueFirst;
  }
  return first;
}

// ============================================================================
// A use
// ============================================================================

void vtr_CLibStreamPreproBody::Expand(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                                      const vtr_CUtilTextStreamPos& pos, vtr_CLibStreamPreproMacro& macro) {
  vtr_CLibStreamPreproBody* body = static_cast<vtr_CLibStreamPreproBody*>(macro.GetReading(vtr_LibStreamPreproInternal));
  if (!run.Accel->Parsed || macro.Content.GetLength() > BodyBytesMax ||
      (body == nullptr && (run.Recorder == nullptr || (run.Recorder->TakeUse(macro), true)) &&
       macro.CountUse(vtr_LibStreamPreproInternal) < run.Accel->ReadAtUse)) {
    vtr_CLibStreamPreproCore::Exec::Text(run, &frame, active, pos, macro.Content);
    return;
  }
  if (body == nullptr || !body->Key.Holds(run.Cfg)) {
    // Read now, under this run's syntax, in place of a reading under
    // another; a walk of that one in progress holds it.
    if (run.Accel->BodyScratch == nullptr) run.Accel->BodyScratch = run.Accel->Own(new Scratch);
    body = new vtr_CLibStreamPreproBody(macro, run.Cfg, *run.Accel->BodyScratch);
    macro.SetReading(vtr_LibStreamPreproInternal, body);
  }
  // Held for the walk: a value with a line end can reach an "undef" of
  // this very macro, and a handler can redefine it.
  const vtr_CUtilRef<vtr_CLibStreamPreproBody> held(body);
  body->Walk(run, frame, active, pos, body->Text, 0);
}

bool vtr_CLibStreamPreproBody::ExpandValue(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame,
                                           bool active, const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& text) {
  // The value is most often one of the innermost list's; the lists of the
  // walks further out follow.
  for (const Lent* list = run.Accel->LentLists; list != nullptr; list = list->Outer) {
    const std::less<const vtr_CUtilStr*> before;
    if (before(&text, list->Values) || !before(&text, list->Values + list->Count)) continue;
    const vtr_CLibStreamPreproBody& body = list->Body;
    const int first = body.ValueFirst[int(&text - body.Values.GetItems())];
    if (first < 0) return false;
    body.Walk(run, frame, active, pos, text, first);
    return true;
  }
  return false;
}

vtr_CLibStreamPreproBodyLent::vtr_CLibStreamPreproBodyLent(vtr_CLibStreamPreproRun& run, const vtr_CLibStreamPreproBody& body,
                                                           const vtr_CUtilStr* values, int count,
                                                           const vtr_CLibStreamPreproExpand& frame,
                                                           uint64_t frameNames) noexcept
    : Run(run),
      Body(body),
      Values(values),
      Count(count),
      Outer(run.Accel->LentLists),
      Frame(&frame),
      FrameNames(frameNames) {
  Run.Accel->LentLists = this;
}

vtr_CLibStreamPreproBodyLent::~vtr_CLibStreamPreproBodyLent() { Run.Accel->LentLists = Outer; }

// Walk and WalkPieces are inlined into their two callers (Expand,
// ExpandValue), one call level less per body and per value walked: macro
// 195.2 -> 192.7 (Walk) -> 191.4 (WalkPieces) M instructions a MiB,
// callgrind.
[[gnu::always_inline]] inline void vtr_CLibStreamPreproBody::Walk(vtr_CLibStreamPreproRun& run,
                                                                  vtr_CLibStreamPreproExpand& frame, bool active,
                                                                  const vtr_CUtilTextStreamPos& pos,
                                                                  const vtr_CUtilStr& text, int first) const {
  int from;
  {
    // The text's loop level, left before the loop takes over with its own.
    const vtr_CLibStreamPreproDepthGuard level(run);
    from = WalkPieces(run, frame, active, pos, first);
  }
  if (from < 0 || from >= text.GetLength()) return;
  vtr_CLibStreamPreproSrcStr src(text, pos);
  vtr_CLibStreamPreproTextRuns::SkipPrefix(src, text, from);
  int endCode = 0;
  vtr_CUtilTextStreamPos endPos;
  vtr_CLibStreamPreproCore::Exec::PerformText(run, &frame, active, &src, endCode, endPos);
}

inline vtr_CLibStreamPreproMacro* vtr_CLibStreamPreproBody::LookUp(vtr_CLibStreamPreproRun& run, const char* name,
                                                                    const Piece& token) {
  if (run.State == nullptr) return nullptr;
  // Most tokens of a body name nothing: the index's filter settles them
  // (macro: 215 -> 195 M instructions a MiB), as it does for a text run.
  if (run.Accel->Names.RulesOutBit(*run.State, name, token.Length, token.Bit)) return nullptr;
  return run.Accel->Names.LookUpHashed(*run.State, name, token.Length, token.Hash);
}

[[gnu::always_inline]] inline int vtr_CLibStreamPreproBody::WalkPieces(vtr_CLibStreamPreproRun& run,
                                                                       vtr_CLibStreamPreproExpand& frame, bool active,
                                                                       const vtr_CUtilTextStreamPos& pos,
                                                                       int first) const {
  // The names the frames further out bind, each as one bit of 64 (its
  // length and last byte): a token whose bit is clear names none of them,
  // and the frames are not searched for it. Most tokens of a body that
  // runs inside another use name no parameter of it (macro: 196.3 -> 195.2
  // M instructions a MiB, callgrind). A frame that binds names in its map
  // sets every bit.
  // The walk that handed on the list of this use, or whose value this is,
  // has most often summed them already (Lent::FrameNames): macro 192.3 ->
  // 191.0 (the innermost list alone) -> 190.1 M instructions a MiB,
  // callgrind. A walk met nowhere there sums them itself.
  vtr_CLibStreamPreproExpand* const outer = frame.Parent;
  const Lent* handed = run.Accel->LentLists;
  while (handed != nullptr && handed->Frame != outer) handed = handed->Outer;
  const uint64_t outerNames = handed != nullptr ? handed->FrameNames : NamesOf(outer);
  const char* const bytes = Bytes.GetCharsOrEmpty();
  const Piece* const pieces = Pieces.GetItems();
  // What the pieces write between two expansions goes out in one piece:
  // text and the tokens that name nothing lie one after the other in
  // Bytes, all at pos, and the destination starts no run for the second
  // of two writes at one position. The pieces of a text lie in Bytes in
  // their order, so what is held is the bytes from heldFrom up to the
  // piece met: a piece held only adds its characters, and a piece that
  // writes otherwise first flushes what lies before it (macro: 199.3 ->
  // 192.3 M instructions a MiB, callgrind, against a held range kept
  // piece by piece). Inactive text holds and writes nothing.
  int heldFrom = pieces[first].Begin;
  int heldChars = 0;
  auto flushTo = [&](const Piece* p) {
    if (active && p->Begin > heldFrom) run.WriteHeld(pos, bytes + heldFrom, p->Begin - heldFrom, heldChars);
    heldChars = 0;
  };
  for (const Piece* p = pieces + first;;) {
    if (p->Kind == PieceText) {
      heldChars += p->Count;
      ++p;
      continue;
    }
    if (p->Kind != PieceToken) {
      flushTo(p);
      return p->From;
    }
    // The token step.
    const char* const name = bytes + p->Begin;
    const vtr_CUtilStr* value = p->Count >= 0 ? vtr_CLibStreamPreproFrames::LentValueAt(frame, p->Count) : nullptr;
    vtr_CLibStreamPreproExpand* valueFrame = frame.Parent;
    if (value == nullptr && (outerNames & NameBit(name, p->Length)) != 0) {
      const vtr_CLibStreamPreproFrames::Hit hit = vtr_CLibStreamPreproFrames::Find(outer, name, p->Length);
      value = hit.Value;
      valueFrame = hit.ValueFrame;
    }
    if (value != nullptr) {
      flushTo(p);
      vtr_CLibStreamPreproCore::Exec::Param(run, valueFrame, active, pos, *value);
      if (run.IsCut()) return -1;
      ++p;
      heldFrom = p->Begin;
      continue;
    }
    vtr_CLibStreamPreproMacro* const found = LookUp(run, name, *p);
    if (found == nullptr) {
      heldChars += p->Length;
      ++p;
      continue;
    }
    flushTo(p);
    if (p->ListCount == ListNotRead) return p->From;  // the loop reads this use
    {
      const vtr_CUtilRef<vtr_CLibStreamPreproMacro> macro(found);  // as the token step holds it
      const vtr_CUtilStr* const values = Values.GetItems() + p->ListFirst;
      const Lent lent(run, *this, values, p->ListCount, frame, OwnNames(frame, outerNames));
      vtr_CLibStreamPreproCore::Exec::Macro(run, &frame, active, pos, name, p->Length, found, values, p->ListCount);
    }
    if (run.IsCut()) return -1;
    p = pieces + p->Resume;
    heldFrom = p->Begin;
  }
}

// ============================================================================
// The run's bodies
// ============================================================================

