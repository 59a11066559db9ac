// Byte-order helpers for stored formats: 32-bit values most significant byte
// first, whatever the machine's own order. The pointers need no alignment.
#ifndef VTR_SYS_BYTEORDER_H
#define VTR_SYS_BYTEORDER_H

#include "sys/sys_export.h"

#include <cstdint>

extern "C" {
// Stores value at dest[0..3], most significant byte first.
VTR_SYS_API void vtr_SysWriteInt32uBigEndian(unsigned char* dest, uint32_t value);
// Reads the value stored at src[0..3], most significant byte first.
VTR_SYS_API uint32_t vtr_SysReadInt32uBigEndian(const unsigned char* src);
}

#endif
