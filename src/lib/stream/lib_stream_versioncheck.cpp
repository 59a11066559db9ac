#include "lib/stream/lib_stream_versioncheck.h"

#include "sys/sys_versioncheck.h"

namespace {

// The library's one static initializer. An int initialised by a call: no
// constructor to order against others and nothing to destroy at unload.
int CheckAtLoad() {
  vtr_SysVersionCheckWith(__FILE__, VTR_LIB_STREAM_BUILD_CONFIG);
  return 1;
}

[[maybe_unused]] const int Checked = CheckAtLoad();

}  // namespace
