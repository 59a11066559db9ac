# 64-bit Windows from a Linux host with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64, its POSIX-threads compilers):
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# This GCC records wrong unwind data for a function that calls
# __builtin_frame_address(0): it sets the frame pointer right after pushing
# it (.seh_setframe %rbp, 0) but records the saves of XMM6-XMM15 relative
# to the stack pointer, so an exception thrown through such a function
# hands the catching frame garbage in those registers (GCC 12; Windows'
# unwinder and Wine's alike). The code takes no frame address on this
# target (vtr_SysStackHere in src/sys/sys_stack.h reads the stack pointer).
# -fno-omit-frame-pointer alone is not affected: the frame pointer is then
# set at the prologue's end.
# What both Windows builds share (finding libraries, Wine for CTest) is in
# mingw-w64.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VTR_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
