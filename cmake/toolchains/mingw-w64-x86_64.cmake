# 64-bit Windows from a Linux host with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64, its POSIX-threads compilers):
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# What both Windows builds share (finding libraries, Wine for CTest) is in
# mingw-w64.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VTR_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
