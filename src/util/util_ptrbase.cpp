/*
 * Deletes through the virtual destructor, so a derived object is destroyed whole.
 */
#include "util/util_ptrbase.h"

vtr_CUtilPtrBase::~vtr_CUtilPtrBase() = default;

void vtr_CUtilPtrBase::RefCntGotDownToZero() { delete this; }
