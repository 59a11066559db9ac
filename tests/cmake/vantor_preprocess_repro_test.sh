#!/usr/bin/env bash
# vantor_preprocess builds that give the same bytes wherever they run: the
# project (preprocess_project/) checked out in two folders and built in each,
# and built twice more in two build folders of one checkout; every output and
# every map is compared byte for byte, no absolute name of either place is in
# them, and a diagnostic reads the same in both builds.
#
# Usage: vantor_preprocess_repro_test.sh TOOL WORKDIR MODE SOURCE_DIR BUILD_DIR
#   MODE ninja or make: the generator; the library installed from BUILD_DIR.
# Exits with 77 (skipped) when the generator's build tool is not installed.
source "$(dirname "${BASH_SOURCE[0]}")/../tools/harness.sh" "$@"
mode=$3
source_dir=$4
build_dir=$5

case $mode in
  ninja) generator=Ninja; command -v ninja >/dev/null || { echo "ninja not installed: skipped"; exit 77; } ;;
  make) generator="Unix Makefiles"; command -v make >/dev/null || { echo "make not installed: skipped"; exit 77; } ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
cmake --install "$build_dir" --prefix "$work/stage" >install.log 2>&1 || { cat install.log; exit 2; }

# build SOURCE BINARY [CMAKE ARGS...]: configures and builds; the log in
# BINARY.log (with / as _), the status in $status.
build() {
  local src=$1 bin=$2 log
  shift 2
  log=$(echo "$bin" | tr / _).log
  { cmake -S "$src" -B "$bin" -G "$generator" -DCMAKE_PREFIX_PATH="$work/stage" "$@" &&
    cmake --build "$bin"; } >"$log" 2>&1
  status=$?
}
# outputs BINARY: the outputs and maps of a build, one per line, sorted.
outputs() { (cd "$1" && find texts_preprocessed sub/sub_texts_preprocessed -type f | sort); }
# same_outputs A B: every output and map of the builds A and B is the same.
same_outputs() {
  local a=$1 b=$2 f
  [ "$(outputs "$a")" = "$(outputs "$b")" ] || { fail "$a and $b made other files: $(outputs "$a") / $(outputs "$b")"; return; }
  [ "$(outputs "$a" | wc -l)" -eq 8 ] || fail "$a made $(outputs "$a" | wc -l) outputs and maps, not 8"
  while read -r f; do
    cmp -s "$a/$f" "$b/$f" || fail "$f differs between $a and $b: $(diff "$a/$f" "$b/$f" | head -5)"
  done < <(outputs "$a")
  grep -rl "$work" "$a/texts_preprocessed" "$a/sub/sub_texts_preprocessed" && fail "$a: an absolute name in the outputs"
}

# Two checkouts in folders of other names and depths, each built inside.
for w in one two/checkout; do
  mkdir -p "$w"
  cp -R "$source_dir/tests/cmake/preprocess_project" "$w/project"
  build "$w/project" "$w/project/build"
  [ "$status" -eq 0 ] || fail "$w: $(tail -8 "$(echo "$w/project/build" | tr / _).log")"
done
same_outputs one/project/build two/checkout/project/build
grep -q '^1	\.\./texts/a\.txt	1$' one/project/build/texts_preprocessed/texts/a.txt.map ||
  fail "the map names sources from the build folder: $(head -2 one/project/build/texts_preprocessed/texts/a.txt.map)"

# One checkout, two build folders beside each other.
build one/project one/project/build-b
[ "$status" -eq 0 ] || fail "build-b: $(tail -8 one_project_build-b.log)"
same_outputs one/project/build one/project/build-b

# A diagnostic reads the same in both checkouts, from the build folder.
for w in one two/checkout; do
  build "$w/project" "$w/project/build" -DWITH_BROKEN=ON
  [ "$status" -ne 0 ] || fail "$w: a build with a diagnostic passed"
  grep 'needs 2 parameters' "$(echo "$w/project/build" | tr / _).log" >"$(echo "$w" | tr / _).diag"
done
[ -s one.diag ] && cmp -s one.diag two_checkout.diag || fail "the diagnostics differ: $(cat one.diag two_checkout.diag)"
grep -q '^\.\./broken/bad\.txt:3:11: ' one.diag || fail "the diagnostic's place: $(cat one.diag)"

finish
