#include "sys/sys_versioncheck.h"

#include <cstdio>
#include <cstring>

namespace {

// Plain data with constant initialisation: nothing to construct at load and
// nothing to destroy at unload.
vtr_SysVersionCheckRecord Record;

void CopyCut(char* dest, std::size_t capacity, const char* src) {
  std::size_t n = std::strlen(src);
  if (n >= capacity) n = capacity - 1;
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

}  // namespace

void vtr_SysVersionCheckWith(const char* file, const char* config) {
  if (file == nullptr) file = "";
  if (config == nullptr) config = "";
  ++Record.CallCount;
  CopyCut(Record.LastFile, sizeof Record.LastFile, file);
  CopyCut(Record.LastConfig, sizeof Record.LastConfig, config);
  if (std::strcmp(config, VTR_SYS_BUILD_CONFIG) != 0) {
    // Only the first mismatch is worth a line: one wrong build shows in every
    // library that loads after it.
    if (Record.MismatchCount++ == 0)
      std::fprintf(stderr, "vantor_sys: %s was built for configuration \"%s\", expected \"%s\"\n", file,
                   config, VTR_SYS_BUILD_CONFIG);
  }
}

const vtr_SysVersionCheckRecord* vtr_SysVersionCheckGetRecord() { return &Record; }
