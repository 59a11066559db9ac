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
// is the reference path: the tests run the same texts through both.
//
// Pos gives the current position: a reference to the source's own field for
// the exact classes (valid until the next Next), a copy for any other
// source. Callers that keep a position across a Next take a copy.
#ifndef VTR_LIB_STREAM_PREPRO_ACCESS_H
#define VTR_LIB_STREAM_PREPRO_ACCESS_H

#include "lib/stream/lib_stream_prepro.h"

#include <typeinfo>

// Any source, through its virtual operations.
struct vtr_CLibStreamPreproAccessAny {
  using Src = vtr_CLibStreamPreproSrc;
  static int32_t Cur(Src* src) { return src->GetCurChar(); }
  static int32_t NextChar(Src* src) { return src->GetNextChar(); }
  static vtr_CUtilTextStreamPos Pos(Src* src) { return src->GetCurPos(); }
  static void Next(Src* src) { src->Next(); }
};

// Exactly a vtr_CLibStreamPreproSrcStr.
struct vtr_CLibStreamPreproAccessStr {
  using Src = vtr_CLibStreamPreproSrcStr;
  static int32_t Cur(Src* src) { return src->GetCurCharInline(); }
  static int32_t NextChar(Src* src) { return src->GetNextCharInline(); }
  static const vtr_CUtilTextStreamPos& Pos(Src* src) { return src->GetCurPosRef(); }
  static void Next(Src* src) { src->NextInline(); }
};

// Exactly a vtr_CLibStreamPreproSrcStream.
struct vtr_CLibStreamPreproAccessStream {
  using Src = vtr_CLibStreamPreproSrcStream;
  static int32_t Cur(Src* src) { return src->GetCurCharInline(); }
  static int32_t NextChar(Src* src) { return src->GetNextCharInline(); }
  static const vtr_CUtilTextStreamPos& Pos(Src* src) { return src->GetCurPosRef(); }
  static void Next(Src* src) { src->NextInline(); }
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
template <class Fn>
inline void vtr_LibStreamPreproWithAccess(vtr_CLibStreamPreproSrc* src, Fn&& fn) {
  switch (vtr_LibStreamPreproAccessKindOf(src)) {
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
