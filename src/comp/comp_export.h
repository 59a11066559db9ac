// The engine-component interfaces are built into the utility library.
#ifndef VTR_COMP_EXPORT_H
#define VTR_COMP_EXPORT_H

#include "util/util_export.h"

#define VTR_COMP_API VTR_UTIL_API

#endif
