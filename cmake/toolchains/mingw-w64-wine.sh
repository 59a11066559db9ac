#!/bin/sh
# Runs a Windows program under Wine for CTest (the emulator of the MinGW-w64
# toolchain file):
#   mingw-w64-wine.sh WINE RUNTIME_DIRS PROGRAM [ARGS...]
# RUNTIME_DIRS, host folders separated by ':', go before WINEPATH, so the
# program finds the compiler's runtime DLLs; the program's own DLLs sit in
# its folder. Wine's own chatter is off unless WINEDEBUG says otherwise,
# and so are the dialogs with which Wine offers to download Mono and Gecko
# when it makes a new prefix (with no display, such a dialog waits
# forever), unless WINEDLLOVERRIDES says otherwise.
set -eu
wine=$1
runtime_dirs=$2
shift 2
winepath=
old_ifs=$IFS
IFS=:
for dir in $runtime_dirs; do
  winepath="${winepath}Z:${dir};"
done
IFS=$old_ifs
WINEPATH="${winepath}${WINEPATH:-}"
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES=${WINEDLLOVERRIDES-mscoree,mshtml=}
export WINEPATH WINEDEBUG WINEDLLOVERRIDES
exec "$wine" "$@"
