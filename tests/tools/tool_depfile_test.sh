#!/usr/bin/env bash
# End to end: vantor-stream prepro --depfile and --dep-target. The rule, byte
# for byte, for names that need every escape (a blank, '#', '$', a backslash
# before a blank); Ninja reads back exactly the files opened; the usage
# errors; a name no rule can carry. Paths are compared as the tool writes
# them on each system. Usage: tool_depfile_test.sh TOOL WORKDIR
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh" "$@"

# The folder of the included files: a backslash that stays as it is in its
# name, where the system allows one.
dir='we\ird dir'
if on_windows; then
  skip "a backslash in a folder's name: it separates folders on Windows"
  dir='weird dir'
fi
mkdir -p src "$dir"
printf '\n#include "a b.txt"\n#include "h#1.txt"\n#include "a b.txt"\nmain\n' >src/main.txt
printf '\n#include "d$x.txt"\n' >"$dir/a b.txt"
echo h >"$dir/h#1.txt"
echo d >"$dir/d\$x.txt"
here=$(pwd -P)
w=$(native_path "$here")

# The rule: the output, then every file opened once, main file first; an
# empty rule for each included file.
expect_exit 0 "$tool" prepro -I "$dir" --depfile out.d -o 'o u#t$.txt' src/main.txt
if on_windows; then
  cat >want.d <<WANT
o\\ u\\#t\$\$.txt: \\
 $w\\src\\main.txt \\
 $w\\weird\\ dir\\a\\ b.txt \\
 $w\\weird\\ dir\\d\$\$x.txt \\
 $w\\weird\\ dir\\h\\#1.txt

$w\\weird\\ dir\\a\\ b.txt:

$w\\weird\\ dir\\d\$\$x.txt:

$w\\weird\\ dir\\h\\#1.txt:
WANT
else
  cat >want.d <<WANT
o\\ u\\#t\$\$.txt: \\
 $here/src/main.txt \\
 $here/we\\ird\\ dir/a\\ b.txt \\
 $here/we\\ird\\ dir/d\$\$x.txt \\
 $here/we\\ird\\ dir/h\\#1.txt

$here/we\\ird\\ dir/a\\ b.txt:

$here/we\\ird\\ dir/d\$\$x.txt:

$here/we\\ird\\ dir/h\\#1.txt:
WANT
fi
cmp -s want.d out.d || fail "depfile: $(diff want.d out.d)"
# --dep-target names the target; the output may then go anywhere.
expect_exit 0 "$tool" prepro -I "$dir" --depfile named.d --dep-target 'gen/x y.txt' src/main.txt
[ "$(head -1 named.d)" = 'gen/x\ y.txt: \' ] || fail "--dep-target: $(head -1 named.d)"
# A diagnostic still gives the complete files, as --deps does.
printf '\n#include "nothere.txt"\n' >src/missing.txt
expect_exit 1 "$tool" prepro --depfile missing.d -o missing.out src/missing.txt
[ "$(head -2 missing.d | tail -1)" = " $(native_path "$here/src/missing.txt")" ] ||
  fail "depfile after a diagnostic: $(cat missing.d)"
# A backslash right before a blank is doubled: on Windows the separator
# before a name that starts with one.
mkdir -p ' lead'
printf '\nlead\n' >' lead/x.txt'
expect_exit 0 "$tool" prepro --depfile lead.d -o lead.out ' lead/x.txt'
want=" $here/\\ lead/x.txt"
on_windows && want=" $w\\\\\\ lead\\x.txt"
[ "$(tail -1 lead.d)" = "$want" ] || fail "a backslash before a blank: $(cat lead.d)"

# Ninja reads the rule back as the very names opened.
if command -v ninja >/dev/null; then
  # The tool's path in Ninja's own escapes.
  ninja_tool=$(printf '%s' "$tool" | sed -e 's/\$/$$/g' -e 's/ /$ /g' -e 's/:/$:/g')
  cat >build.ninja <<NINJA
rule pp
  command = $ninja_tool prepro -I "$dir" --depfile \$out.d -o \$out \$in
  depfile = \$out.d
  deps = gcc
build o\$ u#t\$\$.txt: pp src/main.txt
NINJA
  expect_exit 0 ninja
  ninja -t deps >deps.txt
  printf '%s\n' "$(native_path "$here/src/main.txt")" "$(native_path "$here/$dir/a b.txt")" \
    "$(native_path "$here/$dir/d\$x.txt")" "$(native_path "$here/$dir/h#1.txt")" >want.txt
  grep '^    ' deps.txt | sed 's/^    //' | cmp -s want.txt - || fail "ninja read: $(cat deps.txt)"
  if on_windows; then
    skip "Ninja's view of a current and a changed output: no Windows-native Ninja here, and the host's cannot look up the Z: names a Windows program writes"
  else
    expect_exit 0 ninja
    grep -q 'no work to do' out.txt || fail "ninja rebuilt a current output: $(cat out.txt)"
    touch "$dir/d\$x.txt"
    expect_exit 0 ninja
    grep -q 'prepro' out.txt || fail "ninja missed a change of an included file: $(cat out.txt)"
  fi
else
  echo "ninja not installed: its reading of the rule not checked"
fi

# Usage errors: --depfile needs the output's name; --dep-target needs --depfile.
for args in "--depfile x.d src/main.txt" "--depfile x.d -o - src/main.txt" "--dep-target t src/main.txt" \
  "--depfile" "--dep-target"; do
  # shellcheck disable=SC2086
  expect_exit 2 "$tool" prepro $args
  grep -q '^vantor-stream prepro: ' err.txt || fail "$args: message: $(cat err.txt)"
  [ ! -e x.d ] || fail "$args: wrote a depfile"
done
# A line end in a name would end the rule and start another: refused.
expect_exit 2 "$tool" prepro --depfile bad.d --dep-target "$(printf 'x\nall:')" src/main.txt
grep -q 'line end' err.txt || fail "a line end in a name: $(cat err.txt)"
[ ! -e bad.d ] || fail "a name with a line end was written"

finish
