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
# The script's last command: its status says whether everything passed.
finish() {
  [ "$failures" -eq 0 ] && echo "all passed"
  [ "$failures" -eq 0 ]
}
