// The preprocessor's output destination with the position map. The sources
// live in lib_stream_prepro_source.cpp, the diagnostics in
// lib_stream_prepro_core.cpp; scanning, the macro table and the main loop in
// the lib_stream_prepro_*.cpp files beside this one.
#include "lib/stream/lib_stream_prepro.h"

#include "util/util_charutil.h"
#include "util/util_strutil.h"
#include "util/util_unicode.h"

// ============================================================================
// Output
// ============================================================================

namespace {

// The line a run's source side is parked on once the run no longer holds:
// no real position has it, so the next character starts a new run.
constexpr int32_t RunBrokenLine = INT32_MIN;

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

int64_t vtr_CLibStreamPreproDest::GetPosMapBytes() const noexcept { return PosMap.GetBytes(); }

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
