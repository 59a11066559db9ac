// The preprocessor's character sources (lib_stream_prepro.h declares them,
// lib_stream_prepro_source.h holds their inline operations).
#include "lib/stream/lib_stream_prepro_source.h"

#include "util/util_unicode.h"

#include <cstdint>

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
    : vtr_CLibStreamPreproSrcStream(stream, vtr_CUtilUnicodeStream::ReadAuto) {}

vtr_CLibStreamPreproSrcStream::vtr_CLibStreamPreproSrcStream(vtr_CUtilStream* stream, int32_t encoding)
    : Stream(stream), Encoding(encoding), CurChar(0), NextChar(0), EncodingChoice(encoding), FaultCount(0) {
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
      ReadPos(other.ReadPos),
      EncodingChoice(other.EncodingChoice),
      FaultCount(other.FaultCount),
      FirstFaultPos(other.FirstFaultPos) {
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
  EncodingChoice = other.EncodingChoice;
  FaultCount = other.FaultCount;
  FirstFaultPos = other.FirstFaultPos;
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
      int32_t c = vtr_CUtilUnicodeStream::ReadCharOrFault(Stream, Encoding);
      if (c == vtr_CUtilUnicodeStream::Fault) {
        // Only here: every character that is not plain ASCII in a settled
        // UTF-8 state comes through this call, so the count costs nothing
        // on the common path. ReadPos still stands where it begins.
        if (FaultCount == 0) FirstFaultPos = ReadPos;
        if (FaultCount < INT32_MAX) ++FaultCount;
        c = vtr_CUtilUnicodeStr::Replacement;
      }
      if (c != 0xFEFF) {
        NextChar = c;
        break;
      }
    }
  }
  ReadPos.HandleUnicodeChar(NextChar);
}

int vtr_CLibStreamPreproSrcStream::PeekAsciiBytes(const unsigned char*& run) const noexcept {
  run = nullptr;
  if (Stream == nullptr || !vtr_LibStreamPreproReadsAsciiAsIs(Encoding)) return 0;
  // A single-byte encoding: a caller may skip well-formed UTF-8 sequences
  // in the run, so it shows only the ASCII bytes that begin the window,
  // and at most PeekAsciiBytesMax of them (each peek looks at what it
  // shows; more waits for the next, as at the window's edge). The plain
  // corpus read as ISO-8859-1: 67 ms without (every byte one by one), 25 ms
  // with (19.9 ms as UTF-8).
  constexpr int PeekAsciiBytesMax = 64;
  const unsigned char* const cur = Stream->GetWindowCur();
  const int shown = int(Stream->GetWindowEnd() - cur);
  const int max = shown < PeekAsciiBytesMax ? shown : PeekAsciiBytesMax;
  int count = 0;
  while (count < max && cur[count] < 0x80) ++count;
  run = cur;
  return count;
}

const char* vtr_CLibStreamPreproSrcStream::GetEncodingName() const noexcept {
  return vtr_CUtilUnicodeStream::NameOf(Encoding);
}

int32_t vtr_CLibStreamPreproSrcStream::GetCurChar() { return CurChar; }
int32_t vtr_CLibStreamPreproSrcStream::GetNextChar() { return NextChar; }
vtr_CUtilTextStreamPos vtr_CLibStreamPreproSrcStream::GetCurPos() { return CurPos; }
