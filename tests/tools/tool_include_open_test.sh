#!/usr/bin/env bash
# End to end: include names that the system will not open are diagnostics at
# the include line, like a missing include: the run goes on (exit 1), the
# text around the include line is written, and --fatal ends the run there.
# A name longer than any path is refused before memory is spent on it.
# Usage: tool_include_open_test.sh TOOL WORKDIR
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh" "$@"

# include_text FILE NAME: a text that includes NAME on line 2 (column 10 is
# where its string starts) and has text before and after it.
include_text() { printf 'before\n#include "%s"\nafter\n' "$2" >"$1"; }
# expect_reported FILE REGEX: the run goes on past the include line and
# reports it there.
expect_reported() {
  expect_exit 1 "$tool" prepro "$1"
  [ "$(cat out.txt)" = "$(printf 'before\n\nafter')" ] || fail "$1: output $(head -c 200 out.txt)"
  [ "$(wc -l <err.txt)" -eq 1 ] && grep -Eq "^$1:2:10: $2\$" err.txt || fail "$1: report $(head -c 400 err.txt)"
}

part=$(printf 'a%.0s' $(seq 300))        # one part longer than any file system takes
deep=$(printf 'd/%.0s' $(seq 20000))x    # 40001 bytes: longer than any path
include_text part.txt "$part.txt"
include_text deep.txt "$deep"
# On Windows a part over the limit reads as a name that is not there.
part_why='cannot be opened: .* \[comp/resmgr/comp_resmgr_dir\.open_failed\]'
on_windows && part_why='not found\. \[comp/resmgr/comp_resmgr_dir\.not_found\]'
while read -r file regex; do
  expect_reported "$file" "$regex"
  # --fatal ends the run at the report; the output is not put in place.
  expect_exit 1 "$tool" prepro --fatal -o fatal.out "$file"
  grep -Eq "^$file:2:10: $regex\$" err.txt || fail "$file --fatal: $(head -c 400 err.txt)"
  [ ! -e fatal.out ] || fail "$file --fatal: the output was put in place"
done <<CASES
part.txt Resource "$part.txt" $part_why
deep.txt Resource name "(d/){20}\\.\\.\\." of 40001 bytes is longer than any path the system can open\\. \\[comp/resmgr/comp_resmgr_dir\\.name_too_long\\]
CASES

# Later includes still run after the refused one, and the map and the
# dependency list hold what was read.
printf 'later\n' >later.txt
printf 'one\n#include "%s"\n#include "later.txt"\n' "$part.txt" >goes_on.txt
expect_exit 1 "$tool" prepro --deps deps.out goes_on.txt
[ "$(cat out.txt)" = "$(printf 'one\n\nlater\n')" ] || fail "after a refused include: $(cat out.txt)"
[ "$(wc -l <deps.out)" -eq 2 ] || fail "the dependency list after a refused include: $(cat deps.out)"

# A file that is there but may not be read: named at the include line that
# asked for it, and the run goes on.
if on_windows; then
  skip "an include without read permission: Windows under Wine has no permission bits"
elif [ "$(id -u)" -ne 0 ] || { id nobody >/dev/null 2>&1 && runuser -u nobody -- "$tool" --version >/dev/null 2>&1; }; then
  as_user=()
  [ "$(id -u)" -eq 0 ] && as_user=(runuser -u nobody --)
  echo secret >private.txt
  chmod 000 private.txt
  include_text private_incl.txt private.txt
  chmod -R a+rwX . && chmod 000 private.txt
  "${as_user[@]}" "$tool" prepro private_incl.txt >out.txt 2>err.txt
  [ $? -eq 1 ] || fail "an unreadable include: exit status, $(cat err.txt)"
  [ "$(cat out.txt)" = "$(printf 'before\n\nafter')" ] || fail "an unreadable include: output $(cat out.txt)"
  grep -q '^private_incl.txt:2:10: Resource "private.txt" cannot be opened: Permission denied. \[comp/resmgr/comp_resmgr_dir.open_failed\]$' err.txt ||
    fail "an unreadable include: $(cat err.txt)"
else
  skip "an include without read permission: running as root, and no user nobody to drop to"
fi

# A name of 32 MiB is refused within the memory its reading takes (the
# text's buffer and the name: about three times its size): building paths
# of it, walking it and quoting it whole took three times more again.
if on_windows; then
  skip "the memory bound of an over-long name: Wine does not keep to ulimit"
elif [ -n "${ASAN_OPTIONS:-}" ] || ldd "$tool" 2>/dev/null | grep -q libasan; then
  skip "the memory bound of an over-long name: the sanitizers reserve memory of their own"
else
  python3 -c "
import sys
sys.stdout.write('before\n#include \"' + 'n' * (32 << 20) + '\"\nafter\n')" >huge.txt
  (ulimit -v $(((32 + 32 * 9 / 2) * 1024)) && "$tool" prepro huge.txt >out.txt 2>err.txt)
  rc=$?
  [ "$rc" -eq 1 ] || fail "a 32 MiB include name within 176 MiB: exit $rc, $(head -c 300 err.txt)"
  grep -q 'of 33554432 bytes is longer than any path' err.txt || fail "a 32 MiB include name: $(head -c 300 err.txt)"
  [ "$(wc -c <err.txt)" -lt 400 ] || fail "the report of a 32 MiB name quotes it whole"
  rm -f huge.txt
fi

finish
