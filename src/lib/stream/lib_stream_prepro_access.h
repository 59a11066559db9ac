// How the preprocessor's loop and scanners reach a character source.
//
// They read every character through four operations, which on the abstract
// source are virtual calls. For the library's own two sources, whose exact
// class is known once per run, the same operations are inline members. Each
// access class below names one kind of source and its four operations; the
// loop and the scanners are templates over it (lib_stream_prepro_scan.h,
// lib_stream_prepro_exec.cpp), and the operations declared in the public
// header pick the instance by the source's exact class, so a client's class
// derived from one of ours still gets its own overrides. The virtual access
// is the reference path: a run that is not accelerated reads every source
// through it, and the tests run the same texts both ways.
//
// Pos gives the current position: a reference to the source's own field for
// the exact classes (valid until the next Next), a copy for any other
// source. Callers that keep a position across a Next take a copy.
//
// Bulk runs. The exact classes also read runs of ASCII characters of one
// class at once (HasRuns). PeekRun gives the bytes after the next character
// that a predicate accepts (it must refuse 0, 10 and 13: a run holds no line
// end, so positions cross it by columns); SkipRun(n) advances as n + 2
// calls of Next would, over the current and the next character (both ASCII
// and no line ends, as the caller has made sure) and n peeked bytes;
// AppendRun hands those n + 2 characters to a buffer as one append per
// character would. Text runs (the loop's, lib_stream_prepro_accel.h) may
// also hold characters beyond ASCII: SkipTextRun(bytes, chars) advances as
// chars + 2 calls of Next would over the current and the next character
// and bytes peeked bytes that hold chars code points, all well-formed
// UTF-8 other than U+FEFF and no line ends; WriteRun(bytes, chars) writes
// those characters to an output (a run) as one Write per character would.
// PeekBytes
// gives all the bytes a peek could look at, for a caller that judges them
// itself (and then skips only ASCII bytes other than 0 and the line ends;
// in the stream's window a byte of 0x80 or above may begin a character that
// ends beyond it). The
// access to any other source has no runs: the scanners and the loop then
// take their per-character path, which is the reference the tests hold the
// bulk paths to.
#ifndef VTR_LIB_STREAM_PREPRO_ACCESS_H
#define VTR_LIB_STREAM_PREPRO_ACCESS_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_source.h"

#include <typeinfo>

// Any source, through its virtual operations.
struct vtr_CLibStreamPreproAccessAny {
  using Src = vtr_CLibStreamPreproSrc;
  static constexpr bool HasRuns = false;
  static int32_t Cur(Src* src) { return src->GetCurChar(); }
  static int32_t NextChar(Src* src) { return src->GetNextChar(); }
  static vtr_CUtilTextStreamPos Pos(Src* src) { return src->GetCurPos(); }
  static void Next(Src* src) { src->Next(); }
};

// The operations both of the library's own sources have inline.
template <class S>
struct vtr_CLibStreamPreproAccessInline {
  using Src = S;
  static constexpr bool HasRuns = true;
  static int32_t Cur(Src* src) { return src->GetCurCharInline(); }
  static int32_t NextChar(Src* src) { return src->GetNextCharInline(); }
  static const vtr_CUtilTextStreamPos& Pos(Src* src) { return src->GetCurPosRef(); }
  static void Next(Src* src) { src->NextInline(); }
  template <class Pred>
  static int PeekRun(Src* src, Pred inClass, const unsigned char*& run) {
    return src->PeekAsciiRunInline(inClass, run);
  }
  static void SkipRun(Src* src, int count) { src->SkipAsciiRunInline(count); }
  static void SkipTextRun(Src* src, int bytes, int chars) { src->SkipTextRunInline(bytes, chars); }
  static int PeekBytes(Src* src, const unsigned char*& run) { return src->PeekBytesInline(run); }
};

// Exactly a vtr_CLibStreamPreproSrcStr.
struct vtr_CLibStreamPreproAccessStr : vtr_CLibStreamPreproAccessInline<vtr_CLibStreamPreproSrcStr> {
  // PeekBytes shows every byte to the end of the text: what ends with them
  // ends there.
  static constexpr bool ShowsToEnd = true;
  // The current and the next character are the two bytes before the run.
  static void AppendRun(Src* src, vtr_CUtilStrBuf& buf, const unsigned char* run, int count) {
    buf.AppendChars(src->GetCurNextRunInline(run), count + 2);
  }
  // Every character of a text source stands at its one position, so the
  // whole run goes out held there; the current and the next character are
  // its first two bytes when both are ASCII.
  template <class Out>
  static void WriteRun(Src* src, Out& out, const unsigned char* run, int bytes, int chars) {
    const vtr_CUtilTextStreamPos& pos = src->GetCurPosRef();
    const int32_t cur = src->GetCurCharInline();
    const int32_t next = src->GetNextCharInline();
    if (static_cast<uint32_t>(cur) < 0x80u && static_cast<uint32_t>(next) < 0x80u) {
      out.WriteHeld(pos, src->GetCurNextRunInline(run), bytes + 2, chars + 2);
      return;
    }
    out.Write(pos, cur);
    out.Write(pos, next);
    out.WriteHeld(pos, reinterpret_cast<const char*>(run), bytes, chars);
  }
};

// Exactly a vtr_CLibStreamPreproSrcStream.
struct vtr_CLibStreamPreproAccessStream : vtr_CLibStreamPreproAccessInline<vtr_CLibStreamPreproSrcStream> {
  // PeekBytes shows the stream's window: more may follow it.
  static constexpr bool ShowsToEnd = false;
  // The two characters already decoded need not stand before the window's
  // bytes (a refill may lie between), so they go in one by one.
  static void AppendRun(Src* src, vtr_CUtilStrBuf& buf, const unsigned char* run, int count) {
    buf.AppendChar(char(src->GetCurCharInline()));
    buf.AppendChar(char(src->GetNextCharInline()));
    buf.AppendChars(reinterpret_cast<const char*>(run), count);
  }
  // Each at its own position; all on one line, so only the first can start
  // a run of the position map.
  template <class Out>
  static void WriteRun(Src* src, Out& out, const unsigned char* run, int bytes, int chars) {
    out.Write(src->GetCurPosRef(), src->GetCurCharInline());
    out.Write(src->GetNextPosRef(), src->GetNextCharInline());
    out.WriteText(src->GetReadPosRef(), reinterpret_cast<const char*>(run), bytes, chars);
  }
};

// Which access serves src: 2 exactly a stream source, 1 exactly a text
// source, 0 any other (also a class derived from either). src is not null.
inline int vtr_LibStreamPreproAccessKindOf(vtr_CLibStreamPreproSrc* src) {
  const std::type_info& type = typeid(*src);
  if (type == typeid(vtr_CLibStreamPreproSrcStream)) return 2;
  if (type == typeid(vtr_CLibStreamPreproSrcStr)) return 1;
  return 0;
}

// Calls fn with the access class that serves src and src cast to its
// source class: fn(vtr_CLibStreamPreproAccessX(), srcX). src is not null.
// Without acceleration every source is read through the virtual access.
template <class Fn>
inline void vtr_LibStreamPreproWithAccess(vtr_CLibStreamPreproSrc* src, bool accelerated, Fn&& fn) {
  switch (accelerated ? vtr_LibStreamPreproAccessKindOf(src) : 0) {
    case 2:
      fn(vtr_CLibStreamPreproAccessStream(), static_cast<vtr_CLibStreamPreproSrcStream*>(src));
      return;
    case 1:
      fn(vtr_CLibStreamPreproAccessStr(), static_cast<vtr_CLibStreamPreproSrcStr*>(src));
      return;
    default:
      fn(vtr_CLibStreamPreproAccessAny(), src);
      return;
  }
}

#endif
