/*
 * Converts by shifting values, not copying memory, so each function undoes the other on any
 * machine.
 */
#include "sys/sys_byteorder.h"

void vtr_SysWriteInt32uBigEndian(unsigned char* dest, uint32_t value) {
  dest[0] = static_cast<unsigned char>(value >> 24);
  dest[1] = static_cast<unsigned char>(value >> 16);
  dest[2] = static_cast<unsigned char>(value >> 8);
  dest[3] = static_cast<unsigned char>(value);
}

uint32_t vtr_SysReadInt32uBigEndian(const unsigned char* src) {
  // Each byte is widened first: as int, 0x80 << 24 would not fit.
  return (uint32_t(src[0]) << 24) | (uint32_t(src[1]) << 16) | (uint32_t(src[2]) << 8) | uint32_t(src[3]);
}
