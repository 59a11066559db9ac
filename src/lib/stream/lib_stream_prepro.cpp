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
  CopyColState(other);
  vtr_CUtilPtrBase::RefAddOf(Stream);
}

void vtr_CLibStreamPreproDest::CopyColState(const vtr_CLibStreamPreproDest& other) noexcept {
  ColsExact = other.ColsExact;
  Expect = other.Expect;
  PieceName = other.PieceName;  // its start came with the map
  PieceHeld = other.PieceHeld;
  RunName = other.RunName;
  RunDestLine = other.RunDestLine;
  RunDestCol = other.RunDestCol;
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
  CopyColState(other);
  return *this;
}

vtr_CLibStreamPreproDest::~vtr_CLibStreamPreproDest() { vtr_CUtilPtrBase::RefReleaseOf(Stream); }

void vtr_CLibStreamPreproDest::StartRun(const vtr_CUtilTextStreamPos& srcPos) {
  // A saturated line stands for any line past it: a run from there could
  // not say where its lines came from, and after a saturated source every
  // line would break its run and add one. The map stops at the first.
  if (MapExact && (srcPos.IsLineSaturated() || DestPos.IsLineSaturated())) MapExact = false;
  if (!MapExact) ColsExact = false;
  if (ColsExact) {
    // The open piece goes into the map before the run does, so that a throw
    // of either leaves no piece open that the map already holds.
    CloseOpenPiece();
  }
  // Nothing of the output line has been written when its column is the
  // first: the run opens the line, and the line maps through it.
  if (MapExact) {
    PosMap.Append(DestPos.GetLine(), srcPos.GetName(), srcPos.GetLine(), DestPos.GetCol() == 1);
    RunName = PosMap.GetLastName();
  }
  LastSrcPos = srcPos;  // shares the name: cannot throw
  RunDestLine = DestPos.GetLine();
  RunDestCol = DestPos.GetCol();
  if (ColsExact) {
    OpenPiece(srcPos.GetLine(), srcPos.GetCol(), RunName);
  } else {
    SetExpect(uint32_t(srcPos.GetCol()), 1);
  }
}

inline void vtr_CLibStreamPreproDest::PlaceCol(int32_t col) {
  if (ColsExact && (col == vtr_CUtilTextStreamPos::CountMax || DestPos.IsColSaturated())) ColsExact = false;
  if (!ColsExact) {
    SetExpect(uint32_t(col), 1);
    return;
  }
  // The character after a held piece's place: from here on the source
  // advances with the output (the text after an expansion, which stands
  // where the text goes on; the text after a comment's blank).
  if (ExpectStep() == 0 && uint32_t(col) == ExpectCol() + 1 && PieceName >= 0) {
    PieceHeld = DestPos.GetCol() - OpenSlot().DestCol;
    SetExpect(uint32_t(col), 1);
    return;
  }
  // Within a run the name is the run's; before any run, the name of the
  // default position.
  const int32_t name = RunName >= 0 ? RunName : PosMap.IndexOfName(LastSrcPos.GetName());
  CloseOpenPiece();
  OpenPiece(LastSrcPos.GetLine(), col, name);
}

void vtr_CLibStreamPreproDest::Place(const vtr_CUtilTextStreamPos& srcPos) {
  // The two common cases first, with nothing to call: once per use of a
  // macro, a piece that ends and one that begins; after it, the text that
  // goes on from its place.
  const uint32_t col = uint32_t(srcPos.GetCol());
  if (ColsExact && PieceName >= 0 && LastSrcPos.IsSameLine(srcPos)) {
    if (Expect == col - 1) {  // held (a step of 0) at the column before
      PieceHeld = DestPos.GetCol() - OpenSlot().DestCol;
      SetExpect(col, 1);
      return;
    }
    if (RunName >= 0 && col < uint32_t(vtr_CUtilTextStreamPos::CountMax) && !DestPos.IsColSaturated()) {
      // The open piece is appended from its slot, and the next opens in
      // the slot after it: a few stores.
      PosMap.GetOpenSlot().Held = OpenHeldNow();
      if (PosMap.TryAppendOpenSlot()) {
        OpenPiece(LastSrcPos.GetLine(), int32_t(col), RunName);
        return;
      }
    }
  }
  PlaceSlow(srcPos);
}

void vtr_CLibStreamPreproDest::PlaceSlow(const vtr_CUtilTextStreamPos& srcPos) {
  if (!LastSrcPos.IsSameLine(srcPos)) {
    StartRun(srcPos);
    return;
  }
  PlaceCol(srcPos.GetCol());
}


vtr_CLibStreamPreproDestEntry vtr_CLibStreamPreproDest::GetPosMapEntry(int index) const {
  const vtr_CLibStreamPreproPosMap::Run run = PosMap.Get(index);
  vtr_CLibStreamPreproDestEntry entry;
  entry.DestLine = run.DestLine;
  entry.SrcLoc.Name = *run.Name;
  entry.SrcLoc.Line = run.SrcLine;
  return entry;
}

vtr_CLibStreamPreproDestPiece vtr_CLibStreamPreproDest::GetPosMapPiece(int index) const {
  // The open piece is the last; it is not in the map yet.
  const int closed = PosMap.GetPieceCount();
  if (index < 0 || index > closed || (index == closed && PieceName < 0))
    vtr_UtilThrowArrayOutOfRange(index, GetPosMapPieceCount());
  const vtr_CLibStreamPreproPosMap::Piece piece = index < closed ? PosMap.GetPiece(index) : OpenPieceNow();
  vtr_CLibStreamPreproDestPiece result;
  result.DestLine = piece.DestLine;
  result.DestCol = piece.DestCol;
  result.SrcPos.SetName(PosMap.NameOf(piece.Name));
  result.SrcPos.SetLine(piece.SrcLine);
  result.SrcPos.SetCol(piece.SrcCol);
  return result;
}

int64_t vtr_CLibStreamPreproDest::GetPosMapBytes() const noexcept { return PosMap.GetBytes(); }

void vtr_CLibStreamPreproDest::AdvanceLineEnd(int32_t codePoint) noexcept {
  if (codePoint == 0) return;  // moves nothing
  // A line end ends the piece's first line: the characters that hold at its
  // place, this one among them when it does, are counted.
  if (PieceHeld < 0) PieceHeld = DestPos.GetCol() - OpenSlot().DestCol + 1;
  if (codePoint == 13) {
    LastSrcPos.HandleUnicodeChar(13);
    DestPos.HandleUnicodeChar(13);
  } else {
    int32_t srcLine = LastSrcPos.GetLine();
    int32_t destLine = DestPos.GetLine();
    // The source side follows a carriage return as the output does once the
    // run has written a character; before that, as its first position says.
    if (LastSrcPos.IsAfterCr()) {
      const bool srcAfterCr =
          DestPos.GetLine() != RunDestLine || DestPos.GetCol() != RunDestCol ? DestPos.IsAfterCr() : true;
      if (!srcAfterCr) LastSrcPos.AdvanceCols(1);  // none pending after all
    }
    LastSrcPos.HandleUnicodeChar(10);
    DestPos.HandleUnicodeChar(10);
    if (DestPos.IsLineSaturated()) MapExact = false;
    // A line feed right after a carriage return ends no line of its own, so
    // the two sides can part here: a run that starts with the LF of a
    // source's CR LF, or a lone CR at the end of one source's output
    // followed by another source's LF. Then the run no longer holds (every
    // later line of it would be off by one), and the next character must
    // start a new run.
    if (LastSrcPos.GetLine() - srcLine != DestPos.GetLine() - destLine) LastSrcPos.SetLine(RunBrokenLine);
  }
  // On the next line both sides start at its first column.
  SetExpect(uint32_t(LastSrcPos.GetCol()), 1);
}

void vtr_CLibStreamPreproDest::WriteTextRunGeneral(const vtr_CUtilTextStreamPos& srcPos, const char* text,
                                                   int count, int codePoints) {
  if (count <= 0) return;
  if (uint32_t(srcPos.GetCol()) != ExpectCol() || !LastSrcPos.IsSameLine(srcPos)) Place(srcPos);
  // The first character continues the piece as placed; when that piece
  // holds, the next ones are the first to advance from its place.
  const uint32_t step = ExpectStep();
  const uint32_t expect = ExpectCol();
  const int32_t destCol = DestPos.GetCol();
  auto wrote = [&](int chars) {
    if (chars <= 0) return;
    if (step == 0 && chars > 1) {
      PieceHeld = destCol + 1 - OpenSlot().DestCol;
      SetExpect(expect + uint32_t(chars), 1);
    } else {
      SetExpect(expect + step * uint32_t(chars), step);
    }
  };
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  int done = 0;
  int chars = 0;
  if (Utf8) {
    // What fits into the put window, cut back to a character's end, goes
    // in one copy that cannot fail.
    int fits = int(Stream->GetPutRoom() < count ? Stream->GetPutRoom() : count);
    while (fits > 0 && fits < count && (bytes[fits] & 0xC0) == 0x80) --fits;
    Stream->PutFitting(bytes, fits);
    if (fits == count)
      chars = codePoints;
    else
      for (int i = 0; i < fits; ++i) chars += (bytes[i] & 0xC0) != 0x80;
    DestPos.AdvanceCols(chars);
    wrote(chars);
    done = fits;
  }
  // The rest a character at a time, each counted only once it is written.
  while (done < count) {
    const char* p = text + done;
    const int32_t c = vtr_CUtilUnicodeStr::Parse(p);
    vtr_CUtilUnicodeStream::WriteChar(Stream, Encoding, c);
    DestPos.AdvanceCols(1);
    wrote(++chars);
    done = int(p - text);
  }
}

void vtr_CLibStreamPreproDest::WriteHeldRunGeneral(const vtr_CUtilTextStreamPos& srcPos, const char* text,
                                                   int count, int codePoints) {
  if (count <= 0) return;
  const uint32_t col = uint32_t(srcPos.GetCol());
  // The common case first: held characters on the run's line at another
  // column (a use's blanks, a replayed inclusion's): the open piece goes
  // into the map and one opens at srcPos, as PlaceCol and the piece of
  // their own below would have it (figure: WriteLineFeed, the short path
  // of a replay's line feeds, which this one's serves beside).
  if (Utf8 && ColsExact && PieceName >= 0 && RunName >= 0 && col != ExpectCol() && Expect != uint32_t(col - 1) &&
      col < uint32_t(vtr_CUtilTextStreamPos::CountMax) && !DestPos.IsColSaturated() && LastSrcPos.IsSameLine(srcPos) &&
      Stream->GetPutRoom() >= count && PosMap.TryAppendOpenSlot(OpenHeldNow())) {
    OpenPiece(LastSrcPos.GetLine(), int32_t(col), RunName);
    Stream->PutFitting(reinterpret_cast<const unsigned char*>(text), count);
    DestPos.AdvanceCols(codePoints);
    return;
  }
  if (ExpectStep() != 0 || col != ExpectCol() || !LastSrcPos.IsSameLine(srcPos)) {
    if (!LastSrcPos.IsSameLine(srcPos))
      StartRun(srcPos);
    else if (col != ExpectCol())
      PlaceCol(srcPos.GetCol());
    if (ColsExact && (ExpectStep() != 0 || col != ExpectCol())) {
      // The characters cannot go on as placed (only the first would follow
      // the source's columns): they hold at srcPos in a piece of their own,
      // unless the piece placed has just opened there.
      const bool fresh = PieceName >= 0 && OpenSlot().SrcCol == srcPos.GetCol() &&
                         DestPos.GetLine() == OpenSlot().DestLine && DestPos.GetCol() == OpenSlot().DestCol;
      if (!fresh) {
        const int32_t name = RunName >= 0 ? RunName : PosMap.IndexOfName(LastSrcPos.GetName());
        CloseOpenPiece();
        OpenPiece(srcPos.GetLine(), srcPos.GetCol(), name);
      }
      SetExpect(col, 0);
      PieceHeld = -1;
    }
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  int done = 0;
  if (Utf8) {
    int fits = int(Stream->GetPutRoom() < count ? Stream->GetPutRoom() : count);
    while (fits > 0 && fits < count && (bytes[fits] & 0xC0) == 0x80) --fits;
    Stream->PutFitting(bytes, fits);
    int chars = 0;
    if (fits == count)
      chars = codePoints;
    else
      for (int i = 0; i < fits; ++i) chars += (bytes[i] & 0xC0) != 0x80;
    DestPos.AdvanceCols(chars);
    done = fits;
  }
  while (done < count) {
    const char* p = text + done;
    const int32_t c = vtr_CUtilUnicodeStr::Parse(p);
    vtr_CUtilUnicodeStream::WriteChar(Stream, Encoding, c);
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

vtr_CUtilTextStreamPos vtr_CLibStreamPreproDest::FindSrcCharPos(int32_t destLine, int32_t destCol) const {
  vtr_CLibStreamPreproPosMap::Piece piece;
  vtr_CUtilTextStreamPos pos;
  const bool inOpen = PieceName >= 0 && (destLine > OpenSlot().DestLine ||
                                         (destLine == OpenSlot().DestLine && destCol >= OpenSlot().DestCol));
  if (inOpen) {
    piece = OpenPieceNow();
  } else if (!PosMap.FindPiece(destLine, destCol, piece)) {
    pos.SetLine(destLine);
    pos.SetCol(destCol);
    return pos;
  }
  pos.SetName(PosMap.NameOf(piece.Name));
  // In 64 bits, clamped: far-off places must not overflow on the way.
  auto clamp = [](int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v));
  };
  if (destLine == piece.DestLine) {
    // On the piece's first line its first Held characters stand at its
    // place, the later ones at the next columns of the source.
    const int64_t i = int64_t(destCol) - piece.DestCol;
    pos.SetLine(piece.SrcLine);
    pos.SetCol(clamp(i < piece.Held ? int64_t(piece.SrcCol) : int64_t(piece.SrcCol) + i - piece.Held + 1));
  } else {
    // A later line of the piece: the source's next line, from its first
    // column as the output's.
    pos.SetLine(clamp(int64_t(piece.SrcLine) + (int64_t(destLine) - piece.DestLine)));
    pos.SetCol(destCol);
  }
  return pos;
}
