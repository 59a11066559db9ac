#!/usr/bin/env bash
# End to end: prepro --source-map, read back with the npm package
# "source-map" (the consumer JavaScript tooling uses): every token of the
# output of a table of texts maps to its exact source, line and column
# (UTF-16 code units). Skips, saying why, when node or the package is
# missing, unless VTR_SOURCE_MAP_REQUIRED=1 (CI) makes that a failure.
# Usage: tool_sourcemap_test.sh TOOL WORKDIR PACKAGE_PREFIX
checker="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/sourcemap_check.js"
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh" "$@"
prefix=$3
package="$prefix/node_modules/source-map"

missing=""
if ! command -v node >/dev/null 2>&1; then
  missing="node is not installed (Debian: apt-get install nodejs npm)"
elif ! node -e "require(process.argv[1])" "$package" >/dev/null 2>&1; then
  missing="the npm package source-map is not in $prefix (npm install --prefix $prefix source-map@0.7.4)"
fi
if [ -n "$missing" ]; then
  if [ "${VTR_SOURCE_MAP_REQUIRED:-0}" = 1 ]; then
    echo "FAIL: $missing"
    exit 1
  fi
  skip "$missing"
  exit 77
fi

# check NAME ENCODING WANT [OPTION...]: prepro main.txt of the current
# folder with --source-map in ENCODING; the consumer's place of every
# output token must be WANT (one "token@source:line:column" a line).
check() {
  local name=$1 encoding=$2 want=$3
  shift 3
  if ! "$tool" prepro --encoding "$encoding" --source-map out.map -o out.txt "$@" main.txt 2>err.txt; then
    fail "$name: prepro failed: $(head -c 300 err.txt)"
    return
  fi
  local got
  if ! got=$(node "$checker" "$package" out.map out.txt "$encoding" 2>err.txt); then
    fail "$name: the consumer did not read the map: $(head -c 300 err.txt)"
    return
  fi
  [ "$got" = "$want" ] || fail "$name ($encoding): got
$got
want
$want
map: $(cat out.map)"
}

# case DIR: a fresh folder for one text.
case_dir() { rm -rf "$1" && mkdir "$1" && cd "$1" || exit 2; }

# An include, a macro with parameters whose
# body uses another macro, a comment across lines, a character beyond
# U+FFFF (two code units) before a token on the same line, in every output
# encoding: the map counts the output's columns in UTF-16 whatever bytes
# hold them.
case_dir mixed
printf '\n#define F(a, b) [ a | b ] G\n#define G g\n#include "inc.txt"\nq F(1, two) r /* c\nd */ s \360\237\230\200x y\n' >main.txt
printf 'in \360\220\215\210 cl\n' >inc.txt
want='in@inc.txt:1:0
𐍈@inc.txt:1:3
cl@inc.txt:1:6
q@main.txt:5:0
[@main.txt:5:11
1@main.txt:5:11
|@main.txt:5:11
two@main.txt:5:11
]@main.txt:5:11
g@main.txt:5:11
r@main.txt:5:12
s@main.txt:6:5
😀x@main.txt:6:7
y@main.txt:6:11'
for enc in utf8 utf8-bom utf16le utf16be; do check "mixed" "$enc" "$want"; done
cd ..

# CR LF lines, an include on a line of its own, a macro use whose list
# spans lines, a line comment: each token keeps its own line and column.
case_dir crlf
printf '\r\n#define P(v) <v>\r\nab cd\r\n#include "i.txt"\r\nP(\r\n 7) e // n\r\n\tf\r\n' >main.txt
printf 'i1 i2\r\n' >i.txt
want='ab@main.txt:3:0
cd@main.txt:3:3
i1@i.txt:1:0
i2@i.txt:1:3
<@main.txt:6:3
7@main.txt:6:3
>@main.txt:6:3
e@main.txt:6:4
f@main.txt:7:1'
check "crlf" utf8 "$want"
check "crlf" utf16le "$want"
cd ..

# The prefix map names the sources as it names them in the map.
case_dir prefixed
printf '\n#include "h.txt"\nz\n' >main.txt
printf 'h\n' >h.txt
want='h@S/h.txt:1:0
z@M/main.txt:3:0'
check "prefixed" utf8 "$want" --prefix-map h=S/h --prefix-map main=M/main
cd ..

# Standard input: read once, its wide characters still counted.
case_dir stdin
printf '\360\237\230\200 w\n' >in.txt
if "$tool" prepro --source-map out.map -o out.txt - <in.txt 2>err.txt; then
  got=$(node "$checker" "$package" out.map out.txt utf8 2>&1)
  [ "$got" = $'😀@<stdin>:1:0\nw@<stdin>:1:3' ] || fail "stdin: got $got"
else
  fail "stdin: prepro failed: $(head -c 300 err.txt)"
fi
cd ..

finish
