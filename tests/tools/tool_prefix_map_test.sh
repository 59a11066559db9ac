#!/usr/bin/env bash
# End to end: prepro --prefix-map OLD=NEW in every name the tool writes: the
# map, the dependency list, the dependency file and diagnostics (their
# places, the places they quote and the chain behind them). The longest OLD that fits wins, of
# equal ones the last given; the same tree in two folders gives the same
# bytes. Usage: tool_prefix_map_test.sh TOOL WORKDIR
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh" "$@"

# sep: the separator of the system's real paths, as the tool writes it in
# the map and the lists (doubled where backslashes are escaped).
sep=/
listed_sep=/
on_windows && sep='\' && listed_sep='\\'

# tree DIR: a text that includes a file of another folder, which redefines
# a macro of the command line; the text then misuses a macro.
tree() {
  mkdir -p "$1/src/inc"
  printf '\n#include "h.txt"\nTWO(1)\n' >"$1/src/main.txt"
  printf '\n#define TWO(a, b) a b\n#define T one\n' >"$1/src/inc/h.txt"
}
# run DIR OUT: prepro over DIR's tree from inside DIR, its real folder mapped
# to /S, the relative names to R/ and I/; everything written to OUT.*.
run() {
  local real
  real=$(cd "$1" && native_path "$(pwd -P)")
  (cd "$1" && "$tool" prepro -D T=x -I src/inc --prefix-map "$real$sep=/S/" --prefix-map src/=R/ \
    --prefix-map=src/inc/=I/ --map "$2.map" --deps "$2.deps" --depfile "$2.d" --dep-target out.txt -o "$2.out" src/main.txt 2>"$2.err")
  echo $? >"$2.status"
}

tree one
run one "$PWD/one_run"
[ "$(cat one_run.status)" = 1 ] || fail "exit $(cat one_run.status): $(cat one_run.err)"
cat >want.map <<'WANT'
1	R/main.txt	1
2	I/h.txt	1
3	I/h.txt	2
4	I/h.txt	3
5	R/main.txt	2
6	R/main.txt	3
WANT
cmp -s want.map one_run.map || fail "the map: $(diff want.map one_run.map)"
printf '/S/src%smain.txt\n/S/src%sinc%sh.txt\n' "$listed_sep" "$listed_sep" "$listed_sep" >want.deps
cmp -s want.deps one_run.deps || fail "the dependency list: $(diff want.deps one_run.deps)"
grep -qx " /S/src${sep//\\/\\\\}main.txt \\\\" one_run.d && grep -qx "/S/src${sep//\\/\\\\}inc${sep//\\/\\\\}h.txt:" one_run.d ||
  fail "the dependency file: $(cat one_run.d)"
cat >want.err <<'WANT'
In file included from R/main.txt:2:10:
I/h.txt:3:9: Macro "T" already defined at "(command line)". [lib/stream/lib_stream_prepro.define_already_defind]
In file included from R/main.txt:2:10:
(command line): Sic: Macro "T" also defined at "I/h.txt:3:9". [lib/stream/lib_stream_prepro.define_already_defind]
R/main.txt:3:7: Macro "TWO" needs 2 parameters, but 1 are provided. [lib/stream/lib_stream_prepro.error_wrong_param_cnt]
WANT
cmp -s want.err one_run.err || fail "the diagnostics: $(diff want.err one_run.err)"

# The same tree in another folder, of another length: the same bytes.
tree other/place
run other/place "$PWD/other_run"
for kind in map deps d err status; do
  cmp -s "one_run.$kind" "other_run.$kind" || fail "$kind differs between two folders: $(diff "one_run.$kind" "other_run.$kind")"
done

# Of two equal OLD the last wins; a name no OLD fits stays as it is.
(cd one && "$tool" prepro --prefix-map src/=A/ --prefix-map src/=B/ --prefix-map nothere/=C/ --map ../last.map \
  -o /dev/null src/inc/h.txt) || fail "equal OLD: $?"
[ "$(cut -f2 last.map | sort -u)" = B/inc/h.txt ] || fail "equal OLD: $(cat last.map)"
(cd one && "$tool" prepro --map ../none.map -o /dev/null src/inc/h.txt)
[ "$(cut -f2 none.map | sort -u)" = src/inc/h.txt ] || fail "without a map: $(cat none.map)"

# OLD=NEW with OLD not empty.
for bad in 'noequals' '=x'; do
  expect_exit 2 "$tool" prepro --prefix-map "$bad" one/src/main.txt
  grep -q "^vantor-stream prepro: --prefix-map takes OLD=NEW" err.txt || fail "--prefix-map '$bad': $(cat err.txt)"
done

finish
