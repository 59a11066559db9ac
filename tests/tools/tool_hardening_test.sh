#!/usr/bin/env bash
# End to end: what an attacker or an unlucky user can do to vantor-stream's
# files and streams: private temporaries, closed standard streams, outputs
# that name one file or the input, outputs that appear all or none, signals,
# long names, an output budget, inputs that are not include names, names
# that would break the map, bad -D names and numbers.
# Usage: tool_hardening_test.sh TOOL WORKDIR
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh" "$@"
no_temps() {  # no_temps WHAT: no temporary file may be left in the work folder
  [ -z "$(ls -A | grep '\.tmp')" ] || fail "$1: temporary files left: $(ls -A | grep '\.tmp' | head -3)"
}

printf 'one\n#define T two\nT!\n' >main.txt
printf 'a\n#include "nothere.txt"\n' >bad.txt  # a directive on line 1 would be text
head -c 3000000 /dev/zero >big.bin
# Each macro uses the one before twice: 40 levels expand to terabytes.
python3 - <<'PY'
lines = ['#define M0 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx']
lines += ['#define M%d M%d M%d' % (i, i - 1, i - 1) for i in range(1, 41)]
open('bomb.txt', 'w').write('\n' + '\n'.join(lines) + '\nM40\n')
PY

# ---------------------------------------------------------------------------
# A replaced file's temporary is private from the start and keeps the owner.
if on_windows; then
  skip "private temporaries and owners: Windows has neither permission bits nor owners to give away"
else
echo secret >private.out
chmod 600 private.out
if command -v strace >/dev/null 2>&1 && strace -f -o trace.txt true 2>/dev/null; then
  # LeakSanitizer cannot run under a tracer.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -e trace=open,openat -o trace.txt \
    "$tool" pack main.txt private.out || fail "pack under strace"
  grep '\.private\.out\.tmp' trace.txt | grep -q 'O_EXCL.*, 0600)' ||
    fail "the temporary is not created private: $(grep '\.tmp' trace.txt)"
fi
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  chown nobody private.out
  mkfifo slow.fifo
  sleep 3 >slow.fifo &  # holds the pipe open, so that pack waits for its input
  writer=$!
  "$tool" pack - private.out <slow.fifo &
  packer=$!
  for _ in $(seq 50); do ls -A | grep -q '^\.private\.out\.tmp' && break; sleep 0.05; done
  temp=$(ls -A | grep '^\.private\.out\.tmp' | head -1)
  if [ -n "$temp" ]; then
    [ "$(stat -c %a:%U "$temp")" = 600:nobody ] || fail "the temporary while it is written: $(stat -c %a:%U "$temp")"
  else
    fail "no temporary beside private.out while pack waits"
  fi
  kill "$writer" 2>/dev/null
  wait "$packer" || fail "pack into another user's file"
  [ "$(stat -c %a:%U private.out)" = 600:nobody ] || fail "the replaced file: $(stat -c %a:%U private.out)"
  rm -f slow.fifo
fi
fi

# ---------------------------------------------------------------------------
# Closed standard streams take no file's place.
if on_windows; then
  skip "closed standard streams: Wine hands a Windows program a stand-in handle for a closed host stream"
else
expect_exit 1 bash -c "\"$tool\" prepro -o closed.out bad.txt 2>&-"
grep -q 'not_found' closed.out && fail "diagnostics went into the output: $(cat closed.out)"
echo archive >archive.chk
expect_exit 2 bash -c "\"$tool\" pack - archive.chk <&-"
grep -q "^vantor-stream pack: cannot read standard input: it is closed" err.txt || fail "pack from closed input: $(cat err.txt)"
[ "$(cat archive.chk)" = archive ] || fail "pack from closed input replaced the archive"
expect_exit 2 bash -c "\"$tool\" prepro main.txt >&-"
grep -q 'standard output is closed' err.txt || fail "prepro to closed output: $(cat err.txt)"
expect_exit 2 bash -c "\"$tool\" --version >&-"
no_temps "closed streams"
fi

# ---------------------------------------------------------------------------
# Two outputs naming one file, or an output that is the input: usage error,
# nothing written. Compared by device and inode, not by name.
cp main.txt keep.txt
mkdir -p sub
while read -r label args; do
  echo old >x.out
  # shellcheck disable=SC2086
  expect_exit 2 "$tool" $args
  grep -q 'name the same file' err.txt || fail "$label: $(cat err.txt)"
  [ "$(cat x.out)" = old ] || fail "$label: x.out was written"
  cmp -s main.txt keep.txt || fail "$label: the input was written"
done <<'CASES'
output-and-map       prepro -o x.out --map x.out main.txt
output-and-deps      prepro -o x.out --deps ./x.out main.txt
map-and-deps         prepro --map sub/../x.out --deps x.out main.txt
new-output-twice     prepro -o new.out --map ./new.out main.txt
map-is-the-input     prepro -o x.out --map main.txt main.txt
output-is-the-input  prepro -o ./main.txt main.txt
pack-in-place        pack x.out x.out
CASES
[ ! -e new.out ] || fail "new.out was created"
ln -s main.txt alias.txt
expect_exit 2 "$tool" prepro -o alias.txt main.txt
cmp -s main.txt keep.txt || fail "an output linked to the input replaced it"
# Appending to the input through standard output would read it without end.
if on_windows; then
  skip "an input that is standard output: under Wine the handles of the host's streams cannot be queried for the file behind them"
else
cp big.bin grow.bin
expect_exit 2 timeout 20 bash -c "\"$tool\" pack grow.bin - >>grow.bin"
grep -q 'name the same file' err.txt || fail "pack f - >> f: $(cat err.txt)"
cmp -s big.bin grow.bin || fail "pack f - >> f grew the file to $(wc -c <grow.bin)"
expect_exit 2 timeout 20 bash -c "\"$tool\" prepro main.txt >>main.txt"
cmp -s main.txt keep.txt || fail "prepro f >> f wrote the input"
fi
rm -f alias.txt
no_temps "one file named twice"

# ---------------------------------------------------------------------------
# All outputs or none: a map that cannot be written keeps -o from being
# put in place.
if [ -c /dev/full ]; then
  echo old >all.out
  expect_exit 2 "$tool" prepro -o all.out --map /dev/full main.txt
  [ "$(cat all.out)" = old ] || fail "a failing --map still put -o in place"
  expect_exit 2 "$tool" prepro -o all.out --map all.map --deps /dev/full main.txt
  [ "$(cat all.out)" = old ] && [ ! -e all.map ] || fail "a failing --deps still put -o or --map in place"
  no_temps "all or none"
fi

# ---------------------------------------------------------------------------
# A signal removes the temporaries, then the tool dies of it.
if on_windows; then
  skip "signals: Windows has no SIGINT, SIGTERM or SIGHUP to send a process"
else
set -m  # background jobs keep SIGINT, as the tool run from a terminal would
mkfifo sig.fifo
for sig in INT TERM HUP; do
  sleep 5 >sig.fifo &
  writer=$!
  "$tool" pack - sig.ck <sig.fifo 2>/dev/null &
  packer=$!
  for _ in $(seq 100); do ls -A | grep -q '^\.sig\.ck\.tmp' && break; sleep 0.05; done
  ls -A | grep -q '^\.sig\.ck\.tmp' || fail "SIG$sig: no temporary while pack waits"
  kill -s "$sig" "$packer"
  wait "$packer"
  rc=$?
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
  [ "$rc" -eq $((128 + $(kill -l "$sig"))) ] || fail "SIG$sig: exit $rc, not death by the signal"
  [ ! -e sig.ck ] || fail "SIG$sig: sig.ck was put in place"
  no_temps "SIG$sig"
done
# A long run of prepro, its output and map under way.
"$tool" prepro --max-output 100G -o sig.out --map sig.map bomb.txt &
runner=$!
sleep 0.5
kill -s TERM "$runner"
wait "$runner"
[ $? -eq 143 ] || fail "prepro: not death by SIGTERM"
[ ! -e sig.out ] || fail "prepro: sig.out was put in place"
no_temps "prepro and SIGTERM"
set +m
rm -f sig.fifo
fi

# ---------------------------------------------------------------------------
# Long names: the temporary's name stays short; a failed write names the
# output as given, not its temporary.
long=$(printf 'n%.0s' $(seq 240))
expect_exit 0 "$tool" pack main.txt "$long"
[ -s "$long" ] || fail "a 240-byte output name"
expect_exit 0 "$tool" prepro -o "$long" --map "$long.map" main.txt
no_temps "long names"
rm -f "$long" "$long.map"
(trap '' XFSZ && ulimit -f 1 && "$tool" pack big.bin limited.ck) 2>err.txt
grep -q 'Stream "limited.ck": Write failed' err.txt || fail "a write error names the output: $(cat err.txt)"
grep -q '\.tmp' err.txt && fail "a write error names the temporary: $(cat err.txt)"
[ ! -e limited.ck ] || fail "a failed write put the output in place"
no_temps "a failed write"

# ---------------------------------------------------------------------------
# The output budget ends a run away with exit 2 and a message, and leaves
# no output.
expect_exit 2 timeout 60 "$tool" prepro --max-output 1M -o bomb.out bomb.txt
grep -q 'Output exceeds its limit of 1048576 bytes. \[util/stream/util_streamlimit.limit_reached\]' err.txt ||
  fail "--max-output message: $(cat err.txt)"
[ ! -e bomb.out ] || fail "an output over the budget was put in place"
expect_exit 2 timeout 60 "$tool" prepro --max-output 2K -o /dev/null --map bomb.map bomb.txt
expect_exit 0 "$tool" prepro --max-output 12 main.txt  # the output is 12 bytes
expect_exit 2 "$tool" prepro --max-output 11 main.txt
[ ! -e bomb.map ] || fail "a map over the budget was put in place"
no_temps "the budget"

# ---------------------------------------------------------------------------
# Numbers are parsed strictly and the same way everywhere.
printf 'abc' >abc.bin
for bad in ' 8' '8 ' '+8' '-8' '0x10' '8k' '' '99999999999999999999' '4'; do
  expect_exit 2 "$tool" pack --block-size "$bad" abc.bin abc.ck
  grep -q 'bad block size' err.txt || fail "--block-size '$bad': $(cat err.txt)"
done
expect_exit 0 "$tool" pack --block-size 8 abc.bin abc.ck
expect_exit 0 "$tool" pack --block-size=008 abc.bin abc.ck
for bad in ' 1K' '1K ' '1k' '1KB' 'K' '-1' '1.5M' '' '8589934592G'; do
  expect_exit 2 "$tool" prepro --max-output "$bad" main.txt
  grep -q 'bad --max-output' err.txt || fail "--max-output '$bad': $(cat err.txt)"
done
expect_exit 0 "$tool" prepro --max-output 1G main.txt

# ---------------------------------------------------------------------------
# FILE is opened as given, not judged as an include name; a FILE that is a
# link is followed, and its folder as named is the first root.
mkdir -p odd
printf 'colon\n' >'odd/c:notes.txt'
printf 'back\n' >'odd/back\slash.txt'
expect_exit 0 "$tool" prepro 'odd/c:notes.txt'
[ "$(cat out.txt)" = colon ] || fail "FILE c:notes.txt: $(cat out.txt) $(cat err.txt)"
if on_windows; then
  skip "FILE back\\slash.txt: a backslash separates folders on Windows"
else
  (cd odd && "$tool" prepro 'back\slash.txt' >../out.txt 2>../err.txt) || fail "FILE back\\slash.txt: $(cat err.txt)"
  [ "$(cat out.txt)" = back ] || fail "FILE back\\slash.txt: $(cat out.txt)"
fi
mkdir -p store sandbox
printf 'stored\n#include "part.txt"\n' >store/real.txt
printf 'part beside the link\n' >sandbox/part.txt
ln -s ../store/real.txt sandbox/main.txt
expect_exit 0 "$tool" prepro --deps deps.out sandbox/main.txt
grep -q 'part beside the link' out.txt || fail "a FILE that is a link: $(cat out.txt) $(cat err.txt)"
[ "$(head -1 deps.out)" = "$(listed_path "$PWD/store/real.txt")" ] || fail "the first dependency is FILE's real path: $(cat deps.out)"
# A sandbox whose every input is a link: includes need --follow-links.
rm sandbox/part.txt
printf 'part in the store\n' >store/part.txt
ln -s ../store/part.txt sandbox/part.txt
expect_exit 1 "$tool" prepro sandbox/main.txt
grep -q 'Resource "part.txt" not found' err.txt || fail "an include through a link out: $(cat err.txt)"
expect_exit 0 "$tool" prepro --follow-links --deps deps.out sandbox/main.txt
grep -q 'part in the store' out.txt || fail "--follow-links: $(cat out.txt) $(cat err.txt)"
[ "$(sed -n 2p deps.out)" = "$(listed_path "$PWD/store/part.txt")" ] || fail "--follow-links lists the real path: $(cat deps.out)"
printf '\n#include "../store/part.txt"\n' >sandbox/up.txt
expect_exit 1 "$tool" prepro --follow-links sandbox/up.txt  # the name rules still hold

# ---------------------------------------------------------------------------
# Names with tabs or line ends do not break the map or the list of files:
# every map row has three fields.
if on_windows; then
  skip "names with tabs, line ends or backslashes: Windows allows no such file names"
else
name=$(printf 'tab\there\nline.txt')
printf 'x\ny\n' >"$name"
expect_exit 0 "$tool" prepro --map map.out --deps deps.out "$name"
awk -F'\t' 'NF != 3 { bad = 1 } END { exit bad }' map.out || fail "map rows of a name with a tab: $(cat -A map.out)"
[ "$(head -1 map.out)" = '1	tab\there\nline.txt	1' ] || fail "the escaped name: $(head -1 map.out | cat -A)"
[ "$(wc -l <deps.out)" -eq 1 ] && grep -q 'tab\\there\\nline\.txt$' deps.out || fail "the list of files: $(cat -A deps.out)"
printf 'z\n' >'back\slash2.txt'
expect_exit 0 "$tool" prepro --map map.out 'back\slash2.txt'
[ "$(cat map.out)" = '1	back\\slash2.txt	1' ] || fail "a backslash is doubled: $(cat map.out)"
fi

# ---------------------------------------------------------------------------
# -D names that no text could use are refused.
for bad in 'F(x)=x' 'A B=1' 'é=1' '=1' 'a-b' 'x.y=2'; do
  expect_exit 2 "$tool" prepro -D "$bad" main.txt
  grep -q 'must be a token' err.txt || fail "-D '$bad': $(cat err.txt)"
done
expect_exit 0 "$tool" prepro -D _x1=2 -D 9lives main.txt

finish
