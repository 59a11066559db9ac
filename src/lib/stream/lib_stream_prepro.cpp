// The preprocessor's character sources, its output destination with the
// position map, and its diagnostics. Scanning, the macro table and the main
// loop live in the lib_stream_prepro_*.cpp files beside this one.
#include "lib/stream/lib_stream_prepro.h"

#include "util/util_charutil.h"
#include "util/util_strutil.h"
#include "util/util_unicode.h"

// ============================================================================
// Sources
// ============================================================================

vtr_CLibStreamPreproSrc::~vtr_CLibStreamPreproSrc() = default;

// --- over a text ----------------------------------------------------------------

vtr_CLibStreamPreproSrcStr::vtr_CLibStreamPreproSrcStr(const vtr_CUtilStr& text, const vtr_CUtilTextStreamPos& pos)
    : Text(text), Idx(0), CurChar(0), NextChar(0), CurPos(pos) {
  NextInline();
  NextInline();
}

vtr_CLibStreamPreproSrcStr::vtr_CLibStreamPreproSrcStr(const vtr_CLibStreamPreproSrcStr& other)
    : vtr_CLibStreamPreproSrc(other),
      Text(other.Text),
      Idx(other.Idx),
      CurChar(other.CurChar),
      NextChar(other.NextChar),
      CurPos(other.CurPos) {}

vtr_CLibStreamPreproSrcStr& vtr_CLibStreamPreproSrcStr::operator=(const vtr_CLibStreamPreproSrcStr& other) {
  Text = other.Text;
  Idx = other.Idx;
  CurChar = other.CurChar;
  NextChar = other.NextChar;
  CurPos = other.CurPos;
  return *this;
}

vtr_CLibStreamPreproSrcStr::~vtr_CLibStreamPreproSrcStr() = default;

void vtr_CLibStreamPreproSrcStr::Next() { NextInline(); }

int32_t vtr_CLibStreamPreproSrcStr::GetCurChar() { return CurChar; }
int32_t vtr_CLibStreamPreproSrcStr::GetNextChar() { return NextChar; }
vtr_CUtilTextStreamPos vtr_CLibStreamPreproSrcStr::GetCurPos() { return CurPos; }

// --- over a stream ----------------------------------------------------------------

vtr_CLibStreamPreproSrcStream::vtr_CLibStreamPreproSrcStream(vtr_CUtilStream* stream)
    : Stream(stream), Encoding(vtr_CUtilUnicodeStream::ReadAuto), CurChar(0), NextChar(0) {
  ReadPos.Init(vtr_CUtilStream::GetNameOf(Stream));
  Next();
  Next();
  // Taken last: if reading the first characters throws, the object never
  // existed and holds nothing that would need releasing.
  vtr_CUtilPtrBase::RefAddOf(Stream);
}

vtr_CLibStreamPreproSrcStream::vtr_CLibStreamPreproSrcStream(const vtr_CLibStreamPreproSrcStream& other)
    : vtr_CLibStreamPreproSrc(other),
      Stream(other.Stream),
      Encoding(other.Encoding),
      CurChar(other.CurChar),
      NextChar(other.NextChar),
      CurPos(other.CurPos),
      NextPos(other.NextPos),
      ReadPos(other.ReadPos) {
  vtr_CUtilPtrBase::RefAddOf(Stream);
}

vtr_CLibStreamPreproSrcStream& vtr_CLibStreamPreproSrcStream::operator=(const vtr_CLibStreamPreproSrcStream& other) {
  vtr_CUtilStream* old = Stream;
  Stream = other.Stream;
  vtr_CUtilPtrBase::RefAddReleaseOf(Stream, old);
  Encoding = other.Encoding;
  CurChar = other.CurChar;
  NextChar = other.NextChar;
  CurPos = other.CurPos;
  NextPos = other.NextPos;
  ReadPos = other.ReadPos;
  return *this;
}

vtr_CLibStreamPreproSrcStream::~vtr_CLibStreamPreproSrcStream() { vtr_CUtilPtrBase::RefReleaseOf(Stream); }

void vtr_CLibStreamPreproSrcStream::Next() { NextInline(); }

void vtr_CLibStreamPreproSrcStream::ReadNext() {
  NextChar = 0;
  if (Stream != nullptr) {
    // A byte order mark is dropped wherever it stands, so that texts joined
    // from several files keep no stray marks and positions never count one.
    while (!vtr_CUtilUnicodeStream::IsEnd(Stream, Encoding)) {
      int32_t c = vtr_CUtilUnicodeStream::ReadChar(Stream, Encoding);
      if (c != 0xFEFF) {
        NextChar = c;
        break;
      }
    }
  }
  ReadPos.HandleUnicodeChar(NextChar);
}

int32_t vtr_CLibStreamPreproSrcStream::GetCurChar() { return CurChar; }
int32_t vtr_CLibStreamPreproSrcStream::GetNextChar() { return NextChar; }
vtr_CUtilTextStreamPos vtr_CLibStreamPreproSrcStream::GetCurPos() { return CurPos; }

// ============================================================================
// Output
// ============================================================================

namespace {

// The line a run's source side is parked on once the run no longer holds:
// no real position has it, so the next character starts a new run.
constexpr int32_t RunBrokenLine = INT32_MIN;

// Whether byte b may stand in a vtr_CLibStreamPreproDest::WriteAsciiRun:
// U+0001..U+007F other than the line ends.
inline bool IsAsciiRunByte(char b) {
  const unsigned char u = static_cast<unsigned char>(b);
  return u - 1u < 0x7Fu && u != 10 && u != 13;
}

}  // namespace

vtr_CLibStreamPreproDest::vtr_CLibStreamPreproDest(vtr_CUtilStream* stream, int32_t encoding)
    : Stream(stream),
      Encoding(encoding),
      Utf8(encoding == vtr_CUtilUnicodeStream::WriteUtf8 || encoding == vtr_CUtilUnicodeStream::WriteUtf8Bom) {
  vtr_CUtilUnicodeStream::WriteHead(Stream, Encoding);
  DestPos.Init(vtr_CUtilStream::GetNameOf(Stream));
  // Taken last, so that a failing head write leaves no reference behind.
  vtr_CUtilPtrBase::RefAddOf(Stream);
}

vtr_CLibStreamPreproDest::vtr_CLibStreamPreproDest(const vtr_CLibStreamPreproDest& other)
    : vtr_CUtilPtrBase(other),
      Stream(other.Stream),
      Encoding(other.Encoding),
      Utf8(other.Utf8),
      PosMap(other.PosMap),
      MapExact(other.MapExact),
      LastSrcPos(other.LastSrcPos),
      DestPos(other.DestPos) {
  vtr_CUtilPtrBase::RefAddOf(Stream);
}

vtr_CLibStreamPreproDest& vtr_CLibStreamPreproDest::operator=(const vtr_CLibStreamPreproDest& other) {
  if (this == &other) return *this;
  vtr_CLibStreamPreproPosMap map(other.PosMap);  // the only step that may throw
  vtr_CUtilStream* old = Stream;
  Stream = other.Stream;
  vtr_CUtilPtrBase::RefAddReleaseOf(Stream, old);
  Encoding = other.Encoding;
  Utf8 = other.Utf8;
  PosMap.Swap(map);
  MapExact = other.MapExact;
  LastSrcPos = other.LastSrcPos;
  DestPos = other.DestPos;
  return *this;
}

vtr_CLibStreamPreproDest::~vtr_CLibStreamPreproDest() { vtr_CUtilPtrBase::RefReleaseOf(Stream); }

void vtr_CLibStreamPreproDest::StartRun(const vtr_CUtilTextStreamPos& srcPos) {
  // A saturated line stands for any line past it: a run from there could
  // not say where its lines came from, and after a saturated source every
  // line would break its run and add one. The map stops at the first.
  if (MapExact && (srcPos.IsLineSaturated() || DestPos.IsLineSaturated())) MapExact = false;
  // Nothing of the output line has been written when its column is the
  // first: the run opens the line, and the line maps through it.
  if (MapExact) PosMap.Append(DestPos.GetLine(), srcPos.GetName(), srcPos.GetLine(), DestPos.GetCol() == 1);
  LastSrcPos = srcPos;  // shares the name: cannot throw
}

vtr_CLibStreamPreproDestEntry vtr_CLibStreamPreproDest::GetPosMapEntry(int index) const {
  const vtr_CLibStreamPreproPosMap::Run run = PosMap.Get(index);
  vtr_CLibStreamPreproDestEntry entry;
  entry.DestLine = run.DestLine;
  entry.SrcLoc.Name = *run.Name;
  entry.SrcLoc.Line = run.SrcLine;
  return entry;
}

void vtr_CLibStreamPreproDest::AdvanceLineFeed() noexcept {
  int32_t srcLine = LastSrcPos.GetLine();
  int32_t destLine = DestPos.GetLine();
  LastSrcPos.HandleUnicodeChar(10);
  DestPos.HandleUnicodeChar(10);
  if (DestPos.IsLineSaturated()) MapExact = false;
  // A line feed right after a carriage return ends no line of its own, so
  // the two sides can part here: a run that starts with the LF of a source's
  // CR LF, or a lone CR at the end of one source's output followed by
  // another source's LF. Then the run no longer holds (every later line of
  // it would be off by one), and the next character must start a new run.
  if (LastSrcPos.GetLine() - srcLine != DestPos.GetLine() - destLine) LastSrcPos.SetLine(RunBrokenLine);
}

void vtr_CLibStreamPreproDest::WriteTextRunGeneral(const vtr_CUtilTextStreamPos& srcPos, const char* text,
                                                   int count) {
  if (count <= 0) return;
  if (!LastSrcPos.IsSameLine(srcPos)) StartRun(srcPos);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  int done = 0;
  if (Utf8) {
    // What fits into the put window, cut back to a character's end, goes
    // in one copy that cannot fail.
    int fits = int(Stream->GetPutRoom() < count ? Stream->GetPutRoom() : count);
    while (fits > 0 && fits < count && (bytes[fits] & 0xC0) == 0x80) --fits;
    Stream->PutFitting(bytes, fits);
    int chars = 0;
    for (int i = 0; i < fits; ++i) chars += (bytes[i] & 0xC0) != 0x80;
    LastSrcPos.AdvanceCols(chars);
    DestPos.AdvanceCols(chars);
    done = fits;
  }
  // The rest a character at a time, each counted only once it is written.
  while (done < count) {
    const char* p = text + done;
    const int32_t c = vtr_CUtilUnicodeStr::Parse(p);
    vtr_CUtilUnicodeStream::WriteChar(Stream, Encoding, c);
    LastSrcPos.AdvanceCols(1);
    DestPos.AdvanceCols(1);
    done = int(p - text);
  }
}

vtr_CUtilTextStreamPos vtr_CLibStreamPreproDest::FindSrcPos(int32_t destLine) const {
  // A line maps through the run that holds its first character, so that a
  // line holding text from two places maps to the place it begins with:
  // the last run that opens it, else the last run that starts before it.
  vtr_CLibStreamPreproPosMap::Run run;
  vtr_CUtilTextStreamPos pos;
  if (PosMap.Find(destLine, run)) {
    pos.SetName(*run.Name);
    // In 64 bits: a far-off destLine must not overflow on the way.
    int64_t line = int64_t(run.SrcLine) + (int64_t(destLine) - run.DestLine);
    pos.SetLine(line > INT32_MAX ? INT32_MAX : (line < INT32_MIN ? INT32_MIN : int32_t(line)));
  } else {
    pos.SetLine(destLine);
  }
  return pos;
}

void vtr_CLibStreamPrepro::ExecToken(vtr_CLibStreamPreproDest* dest, bool active, const vtr_CUtilTextStreamPos& pos,
                                     vtr_CUtilCoStr token) {
  if (dest == nullptr) return;
  const char* p = token.GetChars();
  if (active) {
    // A scanned token is ASCII without line ends: one run test and one copy.
    int count = 0;
    while (IsAsciiRunByte(p[count])) ++count;
    if (p[count] == '\0') {
      dest->WriteAsciiRun(pos, p, count);
      return;
    }
  }
  // The reference path: a code point at a time, each at its own position.
  vtr_CUtilTextStreamPos running(pos);
  for (int32_t c = vtr_CUtilUnicodeStr::Parse(p); c != 0; c = vtr_CUtilUnicodeStr::Parse(p)) {
    if (active || vtr_CUtilCharUtil::IsNewLine(c)) dest->WriteChar(running, c);
    running.HandleUnicodeChar(c);
  }
}

void vtr_CLibStreamPrepro::ExecSpace(vtr_CLibStreamPreproDest* dest, const vtr_CUtilTextStreamPos& pos) {
  if (dest != nullptr) dest->WriteChar(pos, 32);
}

// ============================================================================
// Diagnostics
// ============================================================================

namespace {

// A message attributed to pos: its code, its text and pos as the first value.
vtr_CUtilMsg MsgAt(const char* code, const char* text, const vtr_CUtilTextStreamPos& pos) {
  vtr_CUtilMsg msg;
  msg.SetCode(code);
  msg.SetText(text);
  msg.AddInfo(pos.FormatStd());
  return msg;
}

// The report-or-throw rule: with a handler the fault is reported at level 2
// and the caller recovers; without one it ends the whole run.
void ReportOrThrow(vtr_CUtilMsgHandler* handler, const vtr_CUtilMsg& msg) {
  if (handler == nullptr) throw msg;
  handler->Report(2, msg);
}

void RaiseAt(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos, const char* code, const char* text) {
  ReportOrThrow(handler, MsgAt(code, text, pos));
}

}  // namespace

void vtr_CLibStreamPrepro::ErrorExpectingEndOfLine(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_expecting_end_of_line", "Expecting end of line. ");
}

void vtr_CLibStreamPrepro::ErrorExpectingToken(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_expecting_token", "Expecting token. ");
}

void vtr_CLibStreamPrepro::ErrorExpectingEndif(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_expecting_endif", "Expecting \"endif\" directive. ");
}

void vtr_CLibStreamPrepro::ErrorExpectingEndifOrElse(vtr_CUtilMsgHandler* handler,
                                                     const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_expecting_endif_or_else",
          "Expecting \"endif\" or \"else\" directive. ");
}

void vtr_CLibStreamPrepro::ErrorMissingClosingBrace(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_missing_closing_brace", "Missing \")\". ");
}

void vtr_CLibStreamPrepro::ErrorExpectingCommaOrClosingBrace(vtr_CUtilMsgHandler* handler,
                                                             const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_expecting_comma_or_closing_brace",
          "Expecting \",\" or \")\". ");
}

void vtr_CLibStreamPrepro::ErrorExpectingQuotes(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_expecting_quotes", "Expecting quotes. ");
}

void vtr_CLibStreamPrepro::ErrorUnknownDirective(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos,
                                                 const vtr_CUtilStr& name) {
  vtr_CUtilMsg msg =
      MsgAt("lib/stream/lib_stream_prepro.error_unknown_directive", "Unknown directive \"[1]\". ", pos);
  msg.AddInfo(name);
  ReportOrThrow(handler, msg);
}

void vtr_CLibStreamPrepro::ErrorElseWithoutIf(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_else_without_if",
          "\"Else\" directive without \"if\" directive. ");
}

void vtr_CLibStreamPrepro::ErrorEndifWithoutIf(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos) {
  RaiseAt(handler, pos, "lib/stream/lib_stream_prepro.error_endif_without_if",
          "\"endif\" directive without \"if\" directive. ");
}

void vtr_CLibStreamPrepro::ErrorAlreadyDefined(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos,
                                               const vtr_CUtilStr& location, const vtr_CUtilStr& name) {
  vtr_CUtilStr here = pos.FormatStd();
  vtr_CUtilMsg msg;
  msg.SetCode("lib/stream/lib_stream_prepro.define_already_defind");
  msg.SetText("Macro \"[2]\" already defined at \"[1]\". ");
  msg.AddInfo(here);
  msg.AddInfo(location);
  msg.AddInfo(name);
  ReportOrThrow(handler, msg);
  // Only reached with a handler: the second report points at the earlier
  // definition, so an editor can jump to both places.
  msg.Reset();
  msg.SetCode("lib/stream/lib_stream_prepro.define_already_defind");
  msg.SetText("Sic: Macro \"[2]\" also defined at \"[1]\". ");
  msg.AddInfo(location);
  msg.AddInfo(here);
  msg.AddInfo(name);
  ReportOrThrow(handler, msg);
}

void vtr_CLibStreamPrepro::ErrorWrongParamCnt(vtr_CUtilMsgHandler* handler, const vtr_CUtilTextStreamPos& pos,
                                              const vtr_CUtilStr& name, int32_t paramCnt, int32_t valueCnt) {
  vtr_CUtilMsg msg = MsgAt("lib/stream/lib_stream_prepro.error_wrong_param_cnt",
                           "Macro \"[1]\" needs [2] parameters, but [3] are provided. ", pos);
  msg.AddInfo(name);
  msg.AddInfo(vtr_CUtilStrUtil::StrOfIntps(paramCnt, 0, 0));
  msg.AddInfo(vtr_CUtilStrUtil::StrOfIntps(valueCnt, 0, 0));
  ReportOrThrow(handler, msg);
}

void vtr_CLibStreamPrepro::ErrorNestingTooDeep(vtr_CUtilMsgHandler* handler, const vtr_CUtilStr& location) {
  vtr_CUtilMsg msg;
  msg.SetCode("lib/stream/lib_stream_prepro.error_nesting_too_deep");
  msg.SetText("Nesting deeper than [1] levels. ");
  msg.AddInfo(location);
  msg.AddInfo(vtr_CUtilStrUtil::StrOfIntps(NestingDepthMax, 0, 0));
  ReportOrThrow(handler, msg);
}
