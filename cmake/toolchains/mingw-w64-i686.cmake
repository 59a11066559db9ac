# 32-bit Windows from a Linux host with MinGW-w64 (Debian's
# g++-mingw-w64-i686, its POSIX-threads compilers; libz-mingw-w64-dev has
# zlib for both Windows builds):
#   cmake -S . -B build-mingw32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake
# CTest runs the programs under 32-bit Wine (Debian's wine32:i386, with
# dpkg --add-architecture i386). What both Windows builds share is in
# mingw-w64.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VTR_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
