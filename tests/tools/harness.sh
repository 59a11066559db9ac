# What the end-to-end scripts of the tool share; sourced with the script's
# own arguments: TOOL WORKDIR. Enters a fresh WORKDIR and gives fail,
# expect_exit and finish.
set -u
tool=$1
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect_exit CODE COMMAND...: runs the command, output kept in out.txt / err.txt.
expect_exit() {
  local want=$1; shift
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq "$want" ] || fail "exit $got, expected $want: $* ($(head -c 300 err.txt))"
}
# Where the tool is a Windows program (run under Wine): VTR_TOOL_OS=windows.
on_windows() { [ "${VTR_TOOL_OS:-posix}" = windows ]; }
# skip WHY: says that a part of the script does not run here, and why.
skip() { echo "SKIPPED: $*"; }
# native_path PATH: an absolute host path as the tool spells it: on Windows
# under Wine, on drive Z: (Wine's view of the host's root) with backslashes.
native_path() {
  if on_windows; then local p="Z:$1"; echo "${p//\//\\}"; else echo "$1"; fi
}
# listed_path PATH: the same as the map and the dependency list write it,
# backslashes doubled.
listed_path() { local p; p=$(native_path "$1"); echo "${p//\\/\\\\}"; }
# The script's last command: its status says whether everything passed.
finish() {
  [ "$failures" -eq 0 ] && echo "all passed"
  [ "$failures" -eq 0 ]
}
