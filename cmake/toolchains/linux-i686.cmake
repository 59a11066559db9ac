# 32-bit x86 Linux on a 64-bit Debian host, with the multilib compilers
# (g++-multilib) and 32-bit libraries such as lib32z1-dev:
#   cmake -S . -B build-m32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-i686.cmake
# The programs run on the host itself, so CTest needs no emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)

# Debian keeps 32-bit libraries in /usr/lib32 and switches CMake's own search
# of lib32 folders off, so the folder is named here.
list(APPEND CMAKE_LIBRARY_PATH /usr/lib32)
