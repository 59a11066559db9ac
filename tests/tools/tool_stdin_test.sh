#!/usr/bin/env bash
# End to end: vantor-stream prepro - reads standard input. Its name in
# diagnostics, the map and the dependency list is <stdin>; its includes are
# looked up in the -I roots alone (the current folder only when it is one);
# the dependency file lists the files it opened, without standard input.
# Usage: tool_stdin_test.sh TOOL WORKDIR (VTR_PREPRO_REFERENCE is honoured)
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh" "$@"

mkdir -p inc other
printf '\n#define TWO(a, b) a b\nfrom inc\n' >inc/defs.txt
printf 'beside the text\n' >beside.txt
printf 'beside too\n' >inc/beside.txt
# The first line of a text is never a directive line: the text starts empty.
printf '\n#include "defs.txt"\nTWO(1, 2)\n#include "beside.txt"\nTWO(3)\nend\n' >other/main.txt
here=$(pwd -P)

# The same text from a pipe and from a file in a folder of its own: the same
# output; the map and the diagnostics differ only in the name. beside.txt is
# found in inc, never in the current folder, which is no root.
expect_exit 1 "$tool" prepro -I inc --map file.map -o file.out other/main.txt
cp err.txt file.err
expect_exit 1 sh -c "cat other/main.txt | '$tool' prepro -I inc --map pipe.map -o pipe.out -"
cmp -s file.out pipe.out || fail "output from a pipe: $(diff file.out pipe.out)"
grep -q '^beside too$' pipe.out || fail "beside.txt taken from the -I root: $(cat pipe.out)"
sed 's|other/main.txt|<stdin>|' file.map | cmp -s - pipe.map || fail "map from a pipe: $(diff file.map pipe.map)"
sed 's|other/main.txt|<stdin>|' file.err | cmp -s - err.txt || fail "diagnostics from a pipe: $(cat err.txt)"
grep -q '^<stdin>:5:' err.txt || fail "diagnostic located at <stdin>: $(cat err.txt)"
[ "$(tail -1 pipe.map | cut -f 2-)" = "$(printf '<stdin>\t6')" ] || fail "last map row: $(tail -1 pipe.map)"

# The current folder is searched only when it is a root.
printf '\n#include "beside.txt"\n' >near.txt
expect_exit 1 "$tool" prepro - <near.txt
grep -q '^<stdin>:2:10: Resource "beside.txt" not found' err.txt || fail "current folder searched: $(cat err.txt)"
expect_exit 0 "$tool" prepro -I . - <near.txt
grep -qx "beside the text" out.txt || fail "-I . finds the current folder's file: $(cat out.txt)"
# A root typed with a separator at its end is the folder itself.
roots=(inc/)
on_windows && roots+=('inc\')
for root in "${roots[@]}"; do
  expect_exit 0 "$tool" prepro -I "$root" - <near.txt
  grep -qx "beside too" out.txt || fail "-I $root: $(cat out.txt)"
done

# The dependency list: <stdin> first, then the real paths; the dependency
# file: only the files opened, each with its empty rule.
printf '\n#include "defs.txt"\n#include "beside.txt"\n' >deps.txt
expect_exit 0 "$tool" prepro -I inc --deps list.deps --depfile rule.d -o deps.out - <deps.txt
# Each in the spelling the tool writes: the list doubles backslashes, the
# rule keeps those that no blank follows.
defs=$(native_path "$here/inc/defs.txt") beside=$(native_path "$here/inc/beside.txt")
printf '<stdin>\n%s\n%s\n' "$(listed_path "$here/inc/defs.txt")" "$(listed_path "$here/inc/beside.txt")" |
  cmp -s - list.deps || fail "dependency list: $(cat list.deps)"
printf 'deps.out: \\\n %s \\\n %s\n\n%s:\n\n%s:\n' "$defs" "$beside" "$defs" "$beside" | cmp -s - rule.d ||
  fail "dependency file: $(cat rule.d)"
printf '\nno includes\n' >plain.txt
expect_exit 0 "$tool" prepro --depfile plain.d --dep-target t.out - <plain.txt
printf 't.out:\n' | cmp -s - plain.d || fail "dependency file of a text without includes: $(cat plain.d)"

# UTF-16 with a byte order mark, as a file would be read.
printf '\xff\xfe\n\0o\0k\0\n\0' | "$tool" prepro - >u16.out || fail "UTF-16 from a pipe"
printf '\nok\n' | cmp -s - u16.out || fail "UTF-16 from a pipe: $(od -c u16.out)"

# '-' after '--' is standard input still; a file named '-' is './-'.
printf '\nfrom a file named dash\n' >./-
expect_exit 0 "$tool" prepro -- - <plain.txt
grep -qx "no includes" out.txt || fail "-- - reads standard input: $(cat out.txt)"
expect_exit 0 "$tool" prepro ./- </dev/null
grep -qx "from a file named dash" out.txt || fail "./- reads the file: $(cat out.txt)"

# Errors, exit 2 and nothing written: standard input closed, standard input
# that is the output file, two texts.
echo old >same.out
cases='two <plain.txt -o same.out - plain.txt'
if on_windows; then
  skip "closed standard input: Wine hands a Windows program a stand-in handle for a closed host stream"
  skip "standard input that is the output: under Wine the handles of the host's streams cannot be queried for the file behind them"
else
  cases=$(printf '%s\n' 'closed <&- -o same.out -' 'same <same.out -o same.out -' "$cases")
fi
while read -r label redirect args; do
  # shellcheck disable=SC2086
  expect_exit 2 sh -c "'$tool' prepro $args $redirect"
  grep -q '^vantor-stream prepro: ' err.txt || fail "$label: message: $(cat err.txt)"
  [ "$(cat same.out)" = old ] || fail "$label: the output was written"
done <<<"$cases"
if ! on_windows; then
  sh -c "'$tool' prepro - <&-" 2>err.txt
  grep -q 'standard input: it is closed' err.txt || fail "closed standard input named: $(cat err.txt)"
fi

finish
