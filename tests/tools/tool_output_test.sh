#!/usr/bin/env bash
# End to end: how every subcommand of vantor-stream writes its outputs
# (a full disk, a closed pipe, devices, links, the standard streams, the
# file that appears whole or not at all) and its help texts.
# Usage: tool_output_test.sh TOOL WORKDIR
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh" "$@"

printf 'one\n#define T two\nT!\n' >main.txt
python3 -c "import random; random.seed(5); open('plain.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(20000)))"
"$tool" pack plain.bin plain.ck || fail "pack plain.bin"
# Enough to fill any pipe buffer, so that a writer meets a reader that left.
head -c 3000000 /dev/zero >big.bin
"$tool" pack big.bin big.ck || fail "pack big.bin"
yes 'a line of text that goes on and on' | head -n 100000 >big.txt

# A full disk on standard output: exit 2 and a message that says what failed.
if [ -c /dev/full ]; then
  while read -r run; do
    # shellcheck disable=SC2086
    $tool $run >/dev/full 2>err.txt
    rc=$?
    [ "$rc" -eq 2 ] || fail "$run >/dev/full: exit $rc, expected 2"
    grep -q 'No space left on device' err.txt || fail "$run >/dev/full: message: $(cat err.txt)"
  done <<'CASES'
prepro main.txt
prepro big.txt
prepro --map - -o /dev/null main.txt
pack plain.bin -
pack big.bin -
unpack plain.ck -
unpack --salvage big.ck -
verify plain.ck
path a#b
prepro --help
pack --help
unpack --help
verify --help
path --help
--help
--version
CASES
  # Named as an output file, /dev/full is a device: written directly, and
  # the failure is the same.
  expect_exit 2 "$tool" prepro -o /dev/full main.txt
  expect_exit 2 "$tool" pack plain.bin /dev/full
  grep -q 'No space left on device' err.txt || fail "pack into /dev/full: $(cat err.txt)"
  [ -c /dev/full ] || fail "/dev/full is no longer a device"
fi

# A reader that goes away: exit 2 with a message, not a death by SIGPIPE.
for run in "pack big.bin -" "unpack big.ck -" "prepro big.txt"; do
  # shellcheck disable=SC2086
  $tool $run 2>err.txt | head -c 1 >/dev/null
  rc=${PIPESTATUS[0]}
  [ "$rc" -eq 2 ] || fail "$run | head: exit $rc, expected 2"
  grep -q 'Broken pipe' err.txt || fail "$run | head: message: $(cat err.txt)"
done

# Devices are written directly and never replaced.
null=/dev/null
on_windows && null=NUL
expect_exit 0 "$tool" pack plain.bin "$null"
expect_exit 0 "$tool" unpack plain.ck "$null"
expect_exit 0 "$tool" prepro -o "$null" --map "$null" --deps "$null" main.txt
[ -c /dev/null ] || fail "/dev/null is no longer a device"
[ ! -e NUL ] && [ -z "$(ls -A | grep -i '^\.nul')" ] || fail "NUL was made a file: $(ls -A)"

# The standard streams named as files: the bytes join the stream in order,
# even when it is a regular file opened for appending, and the links stay.
if on_windows; then
  skip "standard streams named as files: Windows has no /dev/stdout, and under Wine the handles of the host's streams cannot be queried for the file behind them"
else
stdout_was_link=false
[ -L /dev/stdout ] && stdout_was_link=true
echo first >cap.bin
"$tool" pack plain.bin /dev/stdout >>cap.bin || fail "pack into /dev/stdout"
{ echo first; cat plain.ck; } | cmp -s - cap.bin || fail "pack into /dev/stdout appended to a file"
echo first >cap.txt
"$tool" prepro -o /dev/fd/1 --map /dev/stdout --deps /dev/fd/1 main.txt >>cap.txt || fail "prepro into /dev/stdout"
printf 'first\none\n\n two !\n1\tmain.txt\t1\n2\tmain.txt\t2\n3\tmain.txt\t3\n%s\n' "$(realpath main.txt)" |
  cmp -s - cap.txt || fail "prepro output, map and deps into /dev/stdout: $(cat cap.txt)"
"$tool" prepro --map /dev/stderr -o /dev/null main.txt 2>err.txt || fail "map into /dev/stderr"
printf '1\tmain.txt\t1\n2\tmain.txt\t2\n3\tmain.txt\t3\n' | cmp -s - err.txt || fail "map into /dev/stderr: $(cat err.txt)"
"$tool" pack plain.bin /dev/stdout | cmp -s - plain.ck || fail "pack into /dev/stdout, a pipe"
if $stdout_was_link && [ ! -L /dev/stdout ]; then
  fail "/dev/stdout was replaced"
  ln -sf /proc/self/fd/1 /dev/stdout 2>/dev/null  # put back what the tool broke
fi
[ -z "$(ls -A /dev | grep '\.tmp')" ] || fail "temporary files left in /dev"
# The very file standard output was redirected to, named as the output.
echo first >cap.txt
"$tool" prepro -o cap.txt main.txt >>cap.txt || fail "prepro -o into its own standard output"
printf 'first\none\n\n two !\n' | cmp -s - cap.txt || fail "prepro -o into the file standard output appends to: $(cat cap.txt)"
fi

# Output, map and dependency list all on standard output, as '-', on every
# system: they follow one another in that order. (The same through
# /dev/stdout is the case map_to_stdout, which Windows cannot run.)
printf 'one\n#define T two\nT!\n#include "part.txt"\nthree\n' >mapped.txt
printf 'four\n' >part.txt
expect_exit 0 "$tool" prepro --map - --deps - mapped.txt
{
  printf 'one\n\n two !\nfour\n\nthree\n'
  printf '1\tmapped.txt\t1\n2\tmapped.txt\t2\n3\tmapped.txt\t3\n4\tpart.txt\t1\n5\tmapped.txt\t4\n6\tmapped.txt\t5\n'
  listed_path "$(realpath mapped.txt)"
  listed_path "$(realpath part.txt)"
} | cmp -s - out.txt || fail "prepro output, map and deps on standard output: $(cat out.txt)"

# Regular files appear whole or not at all.
echo old >keep.out
cp plain.ck bad.ck
python3 -c "d = bytearray(open('bad.ck', 'rb').read()); d[4096 * 3] ^= 1; open('bad.ck', 'wb').write(d)"
expect_exit 1 "$tool" unpack bad.ck keep.out
[ "$(cat keep.out)" = old ] || fail "a failed unpack replaced an older output"
printf 'a\n#include "nothere.txt"\n' >fatal.txt  # a directive on line 1 would be text
expect_exit 1 "$tool" prepro --fatal -o keep.out --map keep.map fatal.txt
[ "$(cat keep.out)" = old ] && [ ! -e keep.map ] || fail "a failed prepro put an output in place"
expect_exit 0 "$tool" unpack plain.ck keep.out
cmp -s plain.bin keep.out || fail "a sound run replaces the older output"
[ -z "$(ls -A | grep '\.tmp')" ] || fail "temporary files left: $(ls -A)"

# A replaced file keeps its permission bits; a new one gets those of any
# new file.
if on_windows; then
  skip "permission bits: Windows has none"
else
echo secret >private.out
chmod 600 private.out
expect_exit 0 "$tool" pack plain.bin private.out
[ "$(stat -c %a private.out)" = 600 ] || fail "permissions of a replaced file: $(stat -c %a private.out)"
cmp -s plain.ck private.out || fail "the private file was replaced"
(umask 022 && "$tool" pack plain.bin fresh.out) || fail "pack into a new file"
[ "$(stat -c %a fresh.out)" = 644 ] || fail "permissions of a new file: $(stat -c %a fresh.out)"
fi

# Links: the file a link leads to is replaced and the link stays; a link
# that leads nowhere is written through.
mkdir -p real
echo old >real/target.ck
ln -s real/target.ck link.ck
expect_exit 0 "$tool" pack plain.bin link.ck
[ -L link.ck ] || fail "the link was replaced by a file"
cmp -s plain.ck real/target.ck || fail "the file behind the link was not written"
if on_windows; then
  skip "a link that leads nowhere: Wine shows the host's links only through what they lead to"
else
  ln -s real/new.ck dangling.ck
  expect_exit 0 "$tool" pack plain.bin dangling.ck
  [ -L dangling.ck ] && cmp -s plain.ck real/new.ck || fail "a link that leads nowhere is written through"
fi
[ -z "$(ls -A real | grep '\.tmp')" ] || fail "temporary files left: $(ls -A real)"

# A named pipe is written directly and stays a pipe. The reader has a
# bound of its own, and is let go as soon as the tool fails: a tool that
# fails before it opens the pipe (seen now and then under Wine) would
# otherwise leave it waiting for a writer forever.
if mkfifo fifo 2>/dev/null; then
  timeout 60 cat fifo >from_fifo.bin &
  reader=$!
  "$tool" unpack plain.ck fifo >out.txt 2>err.txt
  rc=$?
  if [ "$rc" -eq 0 ]; then
    wait "$reader"
    reader_rc=$?
    [ "$reader_rc" -eq 0 ] || fail "reading the named pipe: status $reader_rc (124: nothing came in 60 s)"
    cmp -s plain.bin from_fifo.bin || fail "unpack into a named pipe"
  else
    fail "unpack into a named pipe: exit $rc ($(head -c 300 err.txt))"
    kill "$reader" 2>/dev/null
    wait "$reader"
  fi
  [ -p fifo ] || fail "the named pipe was replaced"
fi

# Help and version: on standard output, exit 0, nothing on standard error.
for sub in prepro pack unpack verify path; do
  expect_exit 0 "$tool" "$sub" --help
  grep -q "^usage: vantor-stream $sub" out.txt || fail "$sub --help: $(head -c 200 out.txt)"
  [ ! -s err.txt ] || fail "$sub --help wrote to standard error"
done
expect_exit 0 "$tool" --help
grep -q '^usage: vantor-stream COMMAND' out.txt || fail "--help: $(head -c 200 out.txt)"
expect_exit 0 "$tool" --version
grep -Eq '^vantor-stream [0-9]+\.[0-9]+\.[0-9]+$' out.txt || fail "--version: $(cat out.txt)"
expect_exit 2 "$tool"
grep -q '^usage: vantor-stream' err.txt || fail "no command: usage on standard error"
expect_exit 2 "$tool" frobnicate
grep -q "unknown command 'frobnicate'" err.txt || fail "unknown command: $(cat err.txt)"

finish
