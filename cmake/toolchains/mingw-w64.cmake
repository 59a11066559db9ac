# What the Windows toolchain files (mingw-w64-x86_64.cmake,
# mingw-w64-i686.cmake) share; each sets CMAKE_SYSTEM_PROCESSOR and
# VTR_MINGW_TRIPLET, then includes this file.
#
# Libraries built for Windows outside the MinGW tree (GoogleTest, an
# installed vantor_lib_stream) are found by their package folders
# (-DGTest_DIR=..., -Dvantor_lib_stream_DIR=...) or by prefixes added with
# -DCMAKE_FIND_ROOT_PATH=...; host libraries are never picked up.
#
# When Wine is installed, CTest runs the programs under it (through
# mingw-w64-wine.sh, which puts the compiler's runtime DLLs on Wine's search
# path); VTR_WINE overrides the Wine found on PATH. Debian's wine runs both
# 32-bit and 64-bit programs when wine32:i386 is installed beside it.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VTR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VTR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VTR_MINGW_TRIPLET}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VTR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The DLLs every program needs besides the project's own: libstdc++,
# libgcc and winpthread beside the compiler, zlib and the rest of the MinGW
# tree in its lib folder.
if(NOT DEFINED VTR_MINGW_RUNTIME_PATH)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE vtr_mingw_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(VTR_MINGW_RUNTIME_PATH /usr/${VTR_MINGW_TRIPLET}/lib)
  if(IS_ABSOLUTE "${vtr_mingw_libstdcxx}")
    get_filename_component(vtr_mingw_libstdcxx_dir "${vtr_mingw_libstdcxx}" DIRECTORY)
    string(PREPEND VTR_MINGW_RUNTIME_PATH "${vtr_mingw_libstdcxx_dir}:")
  endif()
endif()

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    find_program(VTR_WINE NAMES wine)
  else()
    find_program(VTR_WINE NAMES wine64 wine)
  endif()
  if(VTR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-wine.sh ${VTR_WINE} ${VTR_MINGW_RUNTIME_PATH})
  endif()
endif()
