// The preprocessor's own operations on expansion frames: the lookup of a
// parameter with everything the main loop needs about its binding, and the
// lending of a use's bindings. Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_FRAME_H
#define VTR_LIB_STREAM_PREPRO_FRAME_H

#include "lib/stream/lib_stream_prepro.h"

#include <cstring>
#include <functional>

struct vtr_CLibStreamPreproFrames {
  // A parameter name's binding: the value (null when there is none), the
  // frame its value is expanded in, the frame that binds the name, and the
  // index of a lent value (-1 for one of a ParamMap).
  struct Hit {
    const vtr_CUtilStr* Value;
    vtr_CLibStreamPreproExpand* ValueFrame;
    const vtr_CLibStreamPreproExpand* Binder;
    int Lent;
  };

  // The binding of the length bytes at name, searched from frame outward.
  // An empty binding counts as absent: the name is left to the frames
  // further out, then to the macro table.
  static Hit Find(vtr_CLibStreamPreproExpand* frame, const char* name, int length) noexcept {
    for (vtr_CLibStreamPreproExpand* f = frame; f != nullptr; f = f->Parent) {
      int lent = -1;
      if (const vtr_CUtilStr* value = FindHere(*f, name, length, lent)) return Hit{value, f->Parent, f, lent};
    }
    return Hit{nullptr, nullptr, nullptr, -1};
  }

  // The non-empty value bound to name in frame alone, or null; lent is set
  // to the index of a lent value. The map first, then what is lent, from the
  // last: the later of two equal names wins.
  static const vtr_CUtilStr* FindHere(const vtr_CLibStreamPreproExpand& frame, const char* name, int length,
                                      int& lent) noexcept {
    if (frame.ParamMap.GetCount() != 0) {
      if (const vtr_CUtilStr* value = frame.ParamMap.Search(name, length)) return value->IsEmpty() ? nullptr : value;
    }
    const int i = LentIndexOf(frame.LentNames, frame.LentNameCnt, name, length);
    if (i < 0) return nullptr;
    const vtr_CUtilStr* value = LentValueAt(frame, i);
    if (value != nullptr) lent = i;
    return value;
  }

  // Which of count lent names a lookup of the length bytes at name finds:
  // the last equal one (the later of two equal names wins), or -1.
  static int LentIndexOf(const vtr_CUtilStr* names, int count, const char* name, int length) noexcept {
    for (int i = count; i-- > 0;) {
      if (names[i].GetLength() == length && std::memcmp(names[i].GetCharsOrEmpty(), name, std::size_t(length)) == 0)
        return i;
    }
    return -1;
  }
  // The value lent to name i of frame, or null when it is empty or missing
  // (the use gave fewer values): then the name is not bound here.
  static const vtr_CUtilStr* LentValueAt(const vtr_CLibStreamPreproExpand& frame, int i) noexcept {
    if (i >= frame.LentValueCnt || frame.LentValues[i].IsEmpty()) return nullptr;
    return frame.LentValues + i;
  }

  // The name that frame binds to the value stored at value (the binding
  // itself, as Find hands it out, not a copy of its text), or null when
  // frame holds no such binding. For a report's chain: a walk of the map.
  static const vtr_CUtilStr* NameOfBinding(const vtr_CLibStreamPreproExpand& frame,
                                           const vtr_CUtilStr* value) noexcept {
    const std::less<const vtr_CUtilStr*> before;
    if (frame.LentValues != nullptr && !before(value, frame.LentValues) &&
        before(value, frame.LentValues + frame.LentValueCnt)) {
      const int i = int(value - frame.LentValues);
      return i < frame.LentNameCnt ? frame.LentNames + i : nullptr;
    }
    const vtr_CUtilStr* name = nullptr;
    frame.ParamMap.ForEach([&](const vtr_CUtilStr& key, const vtr_CUtilStr& bound) {
      if (&bound == value) name = &key;
    });
    return name;
  }

  // Lends frame the bindings of a use: name i to value i, or to the empty
  // text when i >= valueCnt. Both arrays must outlive the frame.
  static void Lend(vtr_CLibStreamPreproExpand& frame, const vtr_CUtilStr* names, int nameCnt,
                   const vtr_CUtilStr* values, int valueCnt) noexcept {
    frame.LentNames = names;
    frame.LentNameCnt = nameCnt;
    frame.LentValues = values;
    frame.LentValueCnt = valueCnt;
  }

  // Whether frame and every frame it is nested in bind nothing: then no
  // lookup from it finds a parameter.
  static bool BindsNothing(const vtr_CLibStreamPreproExpand* frame) noexcept {
    for (const vtr_CLibStreamPreproExpand* f = frame; f != nullptr; f = f->Parent) {
      if (f->ParamMap.GetCount() != 0 || f->LentNameCnt != 0) return false;
    }
    return true;
  }
};

#endif
