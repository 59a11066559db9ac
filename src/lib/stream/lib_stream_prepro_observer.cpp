// The observer's defaults, and the macro table in name order.
#include "lib/stream/lib_stream_prepro_observer.h"

#include <algorithm>

// Gives every observer event an empty body and builds the macro list as a snapshot. The list is
// filled by one pass over the state's table and then sorted, so later lookups by index only read
// the array.
vtr_CLibStreamPreproObserver::~vtr_CLibStreamPreproObserver() = default;

void vtr_CLibStreamPreproObserver::HandleIncludeBegin(const vtr_CUtilStr&, const vtr_CUtilStr&, bool,
                                                      const vtr_CUtilStr&) {}
void vtr_CLibStreamPreproObserver::HandleIncludeEnd(const vtr_CUtilStr&, const vtr_CUtilStr&) {}
void vtr_CLibStreamPreproObserver::HandleDefine(const vtr_CUtilTextStreamPos&, const vtr_CUtilStr&,
                                                const vtr_CLibStreamPreproMacro&) {}
void vtr_CLibStreamPreproObserver::HandleUndef(const vtr_CUtilTextStreamPos&, const vtr_CUtilStr&,
                                               const vtr_CLibStreamPreproMacro&) {}
void vtr_CLibStreamPreproObserver::HandleExpand(const vtr_CUtilTextStreamPos&, const vtr_CUtilStr&,
                                                const vtr_CLibStreamPreproMacro&, const vtr_CUtilStr*, int, bool) {}
void vtr_CLibStreamPreproObserver::HandleSkip(const vtr_CUtilTextStreamPos&, const vtr_CUtilTextStreamPos&) {}

// The visiting order does not matter, since the sort alone sets the indices: B, a, A end up as A,
// B, a (bytes 65, 66, 97).
vtr_CLibStreamPreproMacroList::vtr_CLibStreamPreproMacroList(const vtr_CLibStreamPreproState* state) {
  if (state == nullptr) return;
  Items.Reserve(state->GetMacroCount());
  // The callback captures nothing, so the array reaches it as the context pointer and is cast back
  // there.
  state->VisitMacros(
      [](void* context, const vtr_CUtilStr& name, vtr_CLibStreamPreproMacro* macro) {
        // The counted reference keeps the record alive after the table drops it.
        static_cast<vtr_CUtilArray<Item>*>(context)->Append(Item{name, vtr_CUtilRef<vtr_CLibStreamPreproMacro>(macro)});
      },
      &Items);
  // Names are unique: no two compare equal, so the order is total.
  std::sort(Items.GetItems(), Items.GetItems() + Items.GetCount(),
            [](const Item& a, const Item& b) { return a.Name.Compare(b.Name) < 0; });
}
