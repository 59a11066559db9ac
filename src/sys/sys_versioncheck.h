// Build-configuration check. A library built against the system layer calls
// vtr_SysVersionCheckWith once when it is loaded, naming the source file that
// makes the call and the configuration string it was built for. A
// configuration that differs from the system layer's own is reported once on
// standard error; loading goes on either way.
#ifndef VTR_SYS_VERSIONCHECK_H
#define VTR_SYS_VERSIONCHECK_H

#include "sys/sys_export.h"

// The configuration string this system layer was built for.
#define VTR_SYS_BUILD_CONFIG "vantor_c164x12u_fwin32vc7x1release"

extern "C" {
// Records the call and compares config with VTR_SYS_BUILD_CONFIG. Null
// arguments count as empty texts. Allocates nothing and never throws.
VTR_SYS_API void vtr_SysVersionCheckWith(const char* file, const char* config);
}

// What the check has seen so far, for tests and diagnostics. The texts are
// copies of the last call's arguments, cut to fit.
struct vtr_SysVersionCheckRecord {
  int CallCount;
  int MismatchCount;
  char LastFile[256];
  char LastConfig[128];
};

// The record of all calls made in this process; never null.
VTR_SYS_API const vtr_SysVersionCheckRecord* vtr_SysVersionCheckGetRecord();

#endif
