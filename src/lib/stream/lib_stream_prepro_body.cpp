// Parsed bodies (lib_stream_prepro_body.h says what a piece stands for).
#include "lib/stream/lib_stream_prepro_body.h"

#include "lib/stream/lib_stream_prepro_access.h"
#include "lib/stream/lib_stream_prepro_accel.h"
#include "lib/stream/lib_stream_prepro_frame.h"
#include "lib/stream/lib_stream_prepro_run.h"
#include "lib/stream/lib_stream_prepro_scan.h"
#include "util/util_charutil.h"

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

}  // namespace

// ============================================================================
// Reading
// ============================================================================

vtr_CLibStreamPreproBody::vtr_CLibStreamPreproBody(const vtr_CLibStreamPreproMacro& macro,
                                                   const vtr_CLibStreamPreproCfg& cfg)
    : Key(Syntax::Of(cfg)), Text(macro.Content) {
  Read(macro, cfg);
}

vtr_CLibStreamPreproBody::~vtr_CLibStreamPreproBody() = default;

int64_t vtr_CLibStreamPreproBody::GetSize() const noexcept {
  int64_t size = int64_t(sizeof *this) + Bytes.GetLength() + int64_t(Pieces.GetCount()) * int64_t(sizeof(Piece)) +
                 int64_t(Values.GetCount()) * int64_t(sizeof(vtr_CUtilStr));
  for (int i = 0; i < Values.GetCount(); ++i) size += Values[i].GetLength();
  return size;
}

void vtr_CLibStreamPreproBody::Read(const vtr_CLibStreamPreproMacro& macro, const vtr_CLibStreamPreproCfg& cfg) {
  using S = vtr_CLibStreamPrepro::Scan<vtr_CLibStreamPreproAccessStr>;
  const int length = Text.GetLength();
  // The loop's steps over the body, as the loop would take them from its
  // start: one piece each (From: where it begins in the body; a token's
  // Resume: where the text goes on after its argument list, for now).
  vtr_CUtilArray<Piece> steps;
  vtr_CUtilStrBuf bytes;
  vtr_CUtilStrBuf token;
  vtr_CUtilStrBuf list;
  vtr_CUtilArray<vtr_CUtilStr> listValues;
  ReportCount reports;
  vtr_CLibStreamPreproSrcStr src(Text, vtr_CUtilTextStreamPos());
  int at = 0;             // where the current character begins
  int loopFrom = length;  // where the loop must take over
  for (int32_t c = src.GetCurCharInline(); c != 0; c = src.GetCurCharInline()) {
    Piece step{PieceText, bytes.GetLength(), 0, 0, 0, 0, -1, at};
    // The loop's order: a token, then a comment, then the character step;
    // the directive step needs the line-start state, which only a line end
    // sets, and a line end ends the pieces.
    if (vtr_LibStreamPreproScan::IsTokenChar(c)) {
      S::ParseToken(&reports, &src, token);  // at a token character: no report
      step.Kind = PieceToken;
      step.Length = token.GetLength();
      step.Count = vtr_CLibStreamPreproFrames::LentIndexOf(macro.ParamNames.GetItems(), macro.ParamNames.GetCount(),
                                                          token.GetChars(), token.GetLength());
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
        step.Resume = OffsetOfCur(ahead, Text, at);
      }
    } else if (S::CheckComment(cfg, &src)) {
      bytes.AppendChar(' ');  // a comment is one blank
      step.Length = 1;
      step.Count = 1;
      at = OffsetOfCur(src, Text, at);
    } else if (vtr_CUtilCharUtil::IsNewLine(c)) {
      loopFrom = at;
      break;
    } else {
      // The character step copies c: kept as the code point the source
      // gave, whatever bytes it came from.
      vtr_LibStreamPreproScan::AppendCodePoint(bytes, c);
      step.Length = bytes.GetLength() - step.Begin;
      step.Count = 1;
      vtr_CUtilUnicodeStr::Parse(Text, at);
      src.NextInline();
    }
    steps.Append(step);
  }

  // Where each step begins, so that an argument list's end finds the step
  // the text goes on with; a list that ends inside a step (in what the
  // steps read as a comment) cannot resume there and is not kept.
  const int stepCount = steps.GetCount();
  const vtr_CUtilOwnArray<int32_t> stepAt(vtr_CUtilOwnArray<int32_t>::New(std::size_t(length) + 1));
  for (int i = 0; i <= length; ++i) stepAt[std::size_t(i)] = -1;
  for (int i = 0; i < stepCount; ++i) stepAt[std::size_t(steps[i].From)] = i;
  const vtr_CUtilOwnArray<int32_t> pieceOf(vtr_CUtilOwnArray<int32_t>::New(std::size_t(stepCount) + 1));
  for (int i = 0; i < stepCount; ++i) pieceOf[std::size_t(i)] = 0;  // 1: a resume lands there
  for (int i = 0; i < stepCount; ++i) {
    Piece& step = steps[i];
    if (step.Kind != PieceToken || step.ListCount == ListNotRead || step.Resume >= loopFrom) continue;
    if (stepAt[std::size_t(step.Resume)] < 0)
      step.ListCount = ListNotRead;
    else
      pieceOf[std::size_t(stepAt[std::size_t(step.Resume)])] = 1;
  }

  // Steps of text run together into one piece, unless a resume lands
  // between them.
  Pieces.Reserve(stepCount + 1);
  for (int i = 0; i < stepCount; ++i) {
    const Piece& step = steps[i];
    const bool lands = pieceOf[std::size_t(i)] != 0;
    if (step.Kind == PieceText && !lands && !Pieces.IsEmpty() && Pieces[Pieces.GetCount() - 1].Kind == PieceText) {
      Piece& text = Pieces[Pieces.GetCount() - 1];
      text.Length += step.Length;
      text.Count += step.Count;
      continue;
    }
    pieceOf[std::size_t(i)] = Pieces.GetCount();
    Pieces.Append(step);
  }
  const int end = Pieces.GetCount();
  Pieces.Append(Piece{PieceLoop, bytes.GetLength(), 0, 0, 0, 0, 0, loopFrom});
  for (int i = 0; i < end; ++i) {
    Piece& piece = Pieces[i];
    if (piece.Kind != PieceToken || piece.ListCount == ListNotRead) continue;
    const int resume = piece.Resume;
    if (resume == loopFrom) {
      piece.Resume = end;
    } else if (resume > loopFrom) {
      // Past a line end that the pieces stop at: the loop goes on there.
      piece.Resume = Pieces.GetCount();
      Pieces.Append(Piece{PieceLoop, bytes.GetLength(), 0, 0, 0, 0, 0, resume});
    } else {
      piece.Resume = pieceOf[std::size_t(stepAt[std::size_t(resume)])];
    }
  }
  Bytes = vtr_CUtilStr(bytes);
}

// ============================================================================
// A use
// ============================================================================

void vtr_CLibStreamPreproBody::Expand(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                                      const vtr_CUtilTextStreamPos& pos, vtr_CLibStreamPreproMacro& macro) {
  Cache* const cache = run.Accel->Bodies;
  vtr_CLibStreamPreproBody* const body = cache != nullptr ? cache->Find(macro, run.Cfg) : nullptr;
  if (body == nullptr) {
    vtr_CLibStreamPrepro::Exec::Text(run, &frame, active, pos, macro.Content);
    return;
  }
  // Held for the walk: a handler told of a report inside it may change the
  // configuration, and the cache then reads the body again.
  const vtr_CUtilRef<vtr_CLibStreamPreproBody> held(body);
  body->Walk(run, frame, active, pos);
}

void vtr_CLibStreamPreproBody::Walk(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                                    const vtr_CUtilTextStreamPos& pos) const {
  int from;
  {
    // The body's loop level, left before the loop takes over with its own.
    const vtr_CLibStreamPreproDepthGuard level(run);
    from = WalkPieces(run, frame, active, pos);
  }
  if (from < 0 || from >= Text.GetLength()) return;
  vtr_CLibStreamPreproSrcStr src(Text, pos);
  vtr_CLibStreamPreproAccel::SkipPrefix(src, Text, from);
  int endCode = 0;
  vtr_CUtilTextStreamPos endPos;
  vtr_CLibStreamPrepro::Exec::PerformText(run, &frame, active, &src, endCode, endPos);
}

int vtr_CLibStreamPreproBody::WalkPieces(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                                         const vtr_CUtilTextStreamPos& pos) const {
  // Where nothing further out binds a name, no token needs the frames.
  vtr_CLibStreamPreproExpand* const outer =
      vtr_CLibStreamPreproFrames::BindsNothing(frame.Parent) ? nullptr : frame.Parent;
  const char* const bytes = Bytes.GetCharsOrEmpty();
  const Piece* const pieces = Pieces.GetItems();
  for (const Piece* p = pieces;;) {
    if (p->Kind == PieceText) {
      if (active) run.WriteText(pos, bytes + p->Begin, p->Length, p->Count);
      ++p;
      continue;
    }
    if (p->Kind != PieceToken) return p->From;
    // The token step.
    const char* const name = bytes + p->Begin;
    const vtr_CUtilStr* value = p->Count >= 0 ? vtr_CLibStreamPreproFrames::LentValueAt(frame, p->Count) : nullptr;
    vtr_CLibStreamPreproExpand* valueFrame = frame.Parent;
    if (value == nullptr && outer != nullptr) {
      const vtr_CLibStreamPreproFrames::Hit hit = vtr_CLibStreamPreproFrames::Find(outer, name, p->Length);
      value = hit.Value;
      valueFrame = hit.ValueFrame;
    }
    if (value != nullptr) {
      vtr_CLibStreamPrepro::Exec::Param(run, valueFrame, active, pos, *value);
      if (run.IsCut()) return -1;
      ++p;
      continue;
    }
    vtr_CLibStreamPreproMacro* const found =
        run.State != nullptr ? run.Accel->LookUp(*run.State, name, p->Length, nullptr) : nullptr;
    if (found == nullptr) {
      if (active) run.WriteAscii(pos, name, p->Length);
      ++p;
      continue;
    }
    if (p->ListCount == ListNotRead) return p->From;  // the loop reads this use
    {
      const vtr_CUtilRef<vtr_CLibStreamPreproMacro> macro(found);  // as the token step holds it
      vtr_CLibStreamPrepro::Exec::Macro(run, &frame, active, pos, name, p->Length, found,
                                        Values.GetItems() + p->ListFirst, p->ListCount);
    }
    if (run.IsCut()) return -1;
    p = pieces + p->Resume;
  }
}

// ============================================================================
// The run's bodies
// ============================================================================

vtr_CLibStreamPreproBody::Cache::~Cache() {
  for (uint32_t i = 0; Mask != 0 && i <= Mask; ++i) {
    vtr_CUtilPtrBase::RefReleaseOf(Slots[i].Body);
    vtr_CUtilPtrBase::RefReleaseOf(Slots[i].Macro);
  }
  vtr_SysFreeArray(Slots);
}

vtr_CLibStreamPreproBody* vtr_CLibStreamPreproBody::Cache::Find(vtr_CLibStreamPreproMacro& macro,
                                                                const vtr_CLibStreamPreproCfg& cfg) {
  if (Mask != 0) {
    for (uint32_t i = HashOf(&macro) & Mask; Slots[i].Macro != nullptr; i = (i + 1) & Mask) {
      if (Slots[i].Macro != &macro) continue;
      Entry& entry = Slots[i];
      if (entry.Body != nullptr && entry.Body->GetSyntax() == Syntax::Of(cfg)) return entry.Body;
      // Its second use, or another syntax: read now, within the bound.
      if (BytesKept >= BytesMax) return nullptr;
      vtr_CLibStreamPreproBody* const body = new vtr_CLibStreamPreproBody(macro, cfg);
      BytesKept += body->GetSize();
      if (entry.Body != nullptr) BytesKept -= entry.Body->GetSize();
      vtr_CUtilPtrBase::RefAddReleaseOf(body, entry.Body);
      entry.Body = body;
      return body;
    }
  }
  // Its first use: remembered, not read.
  if (Count >= RecordsMax) return nullptr;
  if (2 * (Count + 1) > (Mask == 0 ? 0 : Mask + 1)) Grow();
  uint32_t i = HashOf(&macro) & Mask;
  while (Slots[i].Macro != nullptr) i = (i + 1) & Mask;
  vtr_CUtilPtrBase::RefAddOf(&macro);
  Slots[i] = Entry{&macro, nullptr};
  ++Count;
  return nullptr;
}

void vtr_CLibStreamPreproBody::Cache::Grow() {
  const uint32_t oldCapacity = Mask == 0 ? 0 : Mask + 1;
  const uint32_t capacity = oldCapacity == 0 ? 64 : 2 * oldCapacity;
  Entry* const fresh = vtr_CUtilOwnArray<Entry>::New(capacity);
  for (uint32_t i = 0; i < capacity; ++i) fresh[i] = Entry{nullptr, nullptr};
  Entry* const old = Slots;
  Slots = fresh;
  Mask = capacity - 1;
  for (uint32_t j = 0; j < oldCapacity; ++j) {
    if (old[j].Macro == nullptr) continue;
    uint32_t i = HashOf(old[j].Macro) & Mask;
    while (Slots[i].Macro != nullptr) i = (i + 1) & Mask;
    Slots[i] = old[j];
  }
  vtr_SysFreeArray(old);
}
