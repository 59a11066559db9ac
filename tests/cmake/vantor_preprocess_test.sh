#!/usr/bin/env bash
# vantor_preprocess in a project of its own (preprocess_project/), built the
# way its users build: the first build preprocesses every text, a second
# does nothing, touching an included file rebuilds exactly the texts that
# include it, deleting one that is no longer included breaks nothing, and a
# diagnostic fails the build with its name:line:col line, every time, and
# leaves nothing beside the outputs. A call from a folder below the top
# (sub/) is tracked as well as one from the top.
#
# Usage: vantor_preprocess_test.sh TOOL WORKDIR MODE SOURCE_DIR BUILD_DIR
#   MODE ninja-package       Ninja, the library installed from BUILD_DIR
#        ninja-subdirectory  Ninja, the library from SOURCE_DIR by add_subdirectory
#        make-package        Unix Makefiles (CMake's own reader of dependency
#                            files), the library installed from BUILD_DIR
# Exits with 77 (skipped) when the generator's build tool is not installed.
source "$(dirname "${BASH_SOURCE[0]}")/../tools/harness.sh" "$@"
mode=$3
source_dir=$4
build_dir=$5

case $mode in
  ninja-*) generator=Ninja; command -v ninja >/dev/null || { echo "ninja not installed: skipped"; exit 77; } ;;
  make-*) generator="Unix Makefiles"; command -v make >/dev/null || { echo "make not installed: skipped"; exit 77; } ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
config=()
case $mode in
  *-package)
    cmake --install "$build_dir" --prefix "$work/stage" >install.log 2>&1 || { cat install.log; exit 2; }
    config=(-DCMAKE_PREFIX_PATH="$work/stage") ;;
  *-subdirectory)
    config=(-DVANTOR_SOURCE_DIR="$source_dir") ;;
esac

cp -R "$source_dir/tests/cmake/preprocess_project" project
# A name that needs every escape of a Make rule: a blank, '#' and '$'.
odd='odd name #1 $x.txt'
printf 'odd\n' >"project/include/$odd"
printf '\n#include "common.txt"\n#include "%s"\nA: TITLE\n' "$odd" >project/texts/a.txt

cmake -S project -B build -G "$generator" "${config[@]}" >configure.log 2>&1 || { cat configure.log; exit 2; }

# build NAME: builds, log in NAME.log, exit status in $status; preprocessed
# lists the texts the build ran, in sorted order.
build() {
  cmake --build build >"$1.log" 2>&1
  status=$?
  preprocessed=$(grep -o 'Preprocessing [^ ]*' "$1.log" | sed 's/Preprocessing //' | sort | tr '\n' ' ' | sed 's/ $//')
}
# Make's clock has one-second steps on some file systems: a touch must land
# after the last output was written.
later() { sleep 1.1; touch "$@"; }

build first
[ "$status" -eq 0 ] || fail "first build: $(tail -8 first.log)"
[ "$preprocessed" = "s.txt texts/a.txt texts/c.txt texts/sub/b.txt" ] || fail "first build ran: $preprocessed"
out=build/texts_preprocessed
(cd project/texts && "$tool" prepro -I ../include -D TITLE=Guide a.txt) | cmp -s - "$out/texts/a.txt" ||
  fail "a.txt is not what the tool gives: $(od -c "$out/texts/a.txt" | head)"
[ -s "$out/texts/a.txt.map" ] || fail "no map of a.txt"
for f in texts/sub/b.txt texts/c.txt texts/sub/b.txt.map texts/c.txt.map; do
  [ -f "$out/$f" ] || fail "no $f"
done
grep -q 'part of s' build/sub/sub_texts_preprocessed/s.txt && grep -q 'Below' build/sub/sub_texts_preprocessed/s.txt ||
  fail "sub/s.txt: $(cat build/sub/sub_texts_preprocessed/s.txt)"
[ -z "$(find build -name '*.part')" ] || fail "pieces left: $(find build -name '*.part')"

build second
[ "$status" -eq 0 ] && [ -z "$preprocessed" ] || fail "second build ran: $preprocessed"

# Touching an included file rebuilds exactly the texts that include it,
# however deep and however it is named.
while read -r touched expected; do
  later "project/$touched"
  build touch
  [ "$status" -eq 0 ] || fail "after touching $touched: $(tail -8 touch.log)"
  [ "$preprocessed" = "$expected" ] || fail "touching $touched ran: '$preprocessed', expected '$expected'"
done <<'CASES'
include/common.txt texts/a.txt texts/sub/b.txt
include/deep.txt texts/a.txt texts/sub/b.txt
texts/own.txt texts/c.txt
texts/c.txt texts/c.txt
sub/inc/part.txt s.txt
sub/s.txt s.txt
CASES
later "project/include/$odd"
build odd
[ "$preprocessed" = "texts/a.txt" ] || fail "touching '$odd' ran: '$preprocessed'"

# An included file that is deleted along with its include line is no longer
# needed: the build goes on (the empty rule per included file).
printf '\nC without its own file\n' >project/texts/c.txt
rm project/texts/own.txt
build deleted
[ "$status" -eq 0 ] || fail "after deleting an included file: $(tail -8 deleted.log)"
[ "$preprocessed" = "texts/c.txt" ] || fail "after deleting an included file ran: '$preprocessed'"
# Ninja is quiet again at once. The Makefile generators (CMake 3.25 at
# least) add the new dependency file's names to the old ones instead of
# replacing them, so the deleted file stays listed, and missing, and the
# text that included it runs in every build from then on; nothing else does.
build quiet
[ "$status" -eq 0 ] || fail "after deleting an included file, a later build failed: $(tail -8 quiet.log)"
case $generator in
  Ninja) [ -z "$preprocessed" ] || fail "after deleting an included file, a later build ran: $preprocessed" ;;
  *) [ -z "$preprocessed" ] || [ "$preprocessed" = "texts/c.txt" ] || fail "after deleting, a later build ran: $preprocessed" ;;
esac

# A diagnostic fails the build and shows where it is; the failed text leaves
# no output, so the next build fails again instead of passing on a stale one.
cmake -S project -B build -DWITH_BROKEN=ON >configure.log 2>&1 || { cat configure.log; exit 2; }
for run in broken again; do
  build "$run"
  [ "$status" -ne 0 ] || fail "$run: a build with a diagnostic passed"
  grep -q "project/broken/bad.txt:3:11: Macro \"TWO\" needs 2 parameters, but 1 are provided. \[lib/stream/lib_stream_prepro.error_wrong_param_cnt\]" "$run.log" ||
    fail "$run: the diagnostic is not shown: $(tail -8 "$run.log")"
  [ ! -e build/out/broken/broken/bad.txt ] || fail "$run: the failed text left an output"
  [ -z "$(find build -name '*.part' -o -name '.*.tmp*')" ] || fail "$run: pieces left: $(find build -name '*.part' -o -name '.*.tmp*')"
done
printf '\n#define TWO(a, b) a b\none TWO(1, 2)\n' >project/broken/bad.txt
build mended
[ "$status" -eq 0 ] && [ "${preprocessed% texts/c.txt}" = "broken/bad.txt" ] ||
  fail "mended: '$preprocessed' $(tail -8 mended.log)"

# INPUT_ENCODING reads a legacy text as written; with WARNINGS_AS_ERRORS a
# text that warns fails the build, and shows the warning.
mkdir -p project/legacy
printf 'caf\xe9 \x80\n' >project/legacy/l.txt
cmake -S project -B build -DWITH_LEGACY=ON >configure.log 2>&1 || { cat configure.log; exit 2; }
build legacy
[ "$status" -eq 0 ] || fail "legacy: $(tail -8 legacy.log)"
printf 'caf\xc3\xa9 \xe2\x82\xac\n' | cmp -s - build/out/legacy/legacy/l.txt ||
  fail "legacy: not read as Windows-1252: $(od -c build/out/legacy/legacy/l.txt | head -3)"
later project/legacy/l.txt
printf 'caf\xe9 /* never closed\n' >project/legacy/l.txt
build warned
[ "$status" -ne 0 ] || fail "warned: a text with a warning passed under WARNINGS_AS_ERRORS"
grep -q "legacy/l.txt:1:6: warning: Block comment not closed. \[lib/stream/lib_stream_prepro.warning_unclosed_comment\]" warned.log ||
  fail "warned: the warning is not shown: $(tail -8 warned.log)"

finish
