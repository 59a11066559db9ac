#!/usr/bin/env bash
# The installed pkg-config file as a user of it meets it: the build tree is
# installed into one prefix (not /usr/local), the installed tree is moved
# to another, and consumer.cpp is compiled and linked there with nothing
# but what pkg-config says, then run.
#
# Usage: pkgconfig_test.sh BUILD_DIR WORKDIR CXX [CXXFLAGS...]
# Exits with 77 (skipped) when pkg-config is not installed.
set -u
build_dir=$1
work=$2
cxx=$3
shift 3
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v pkg-config >/dev/null || { echo "pkg-config not installed: skipped"; exit 77; }
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build_dir" --prefix "$work/installed" >install.log 2>&1 || { cat install.log; exit 2; }
mkdir -p elsewhere && mv installed elsewhere/prefix
pc_dir=$(dirname "$(find "$work/elsewhere/prefix" -name vantor_lib_stream.pc | head -n 1)")
[ -n "$pc_dir" ] || { echo "FAIL: no vantor_lib_stream.pc installed"; exit 1; }
export PKG_CONFIG_PATH=$pc_dir
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR

prefix=$(pkg-config --variable=prefix vantor_lib_stream) || fail "pkg-config does not read the file"
[ "$(cd "$prefix" 2>/dev/null && pwd -P)" = "$(cd "$work/elsewhere/prefix" && pwd -P)" ] ||
  fail "prefix is '$prefix', not the folder the tree was moved to"
libdir=$(pkg-config --variable=libdir vantor_lib_stream)
# shellcheck disable=SC2046
"$cxx" "$@" -std=c++17 "$source_dir/consumer.cpp" -o consumer $(pkg-config --cflags --libs vantor_lib_stream) \
  >compile.log 2>&1 || fail "compiling against the moved package: $(cat compile.log)"
if [ -x consumer ]; then
  LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ./consumer >run.txt 2>&1 ||
    fail "the consumer failed: $(cat run.txt)"
fi

[ "$failures" -eq 0 ] && echo "all passed"
[ "$failures" -eq 0 ]
