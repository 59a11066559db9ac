#!/usr/bin/env bash
# End to end: vantor-stream verify over many files: FILE..., --recursive
# DIR, --quiet, --json; the names of what was passed over. A tree of sound, damaged and unreadable files, a
# file of another block size, links out of the tree and within it, a pipe;
# the text output line by line, the exit status, the JSON through python3's
# json module. Usage: tool_verify_bulk_test.sh TOOL WORKDIR
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh" "$@"
flip() {  # flip FILE OFFSET: inverts one bit of the byte at OFFSET
  python3 -c "import sys; p, o = sys.argv[1], int(sys.argv[2]); d = bytearray(open(p, 'rb').read()); d[o] ^= 0x10; open(p, 'wb').write(d)" "$1" "$2"
}

python3 -c "import random; random.seed(7); open('plain.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(20000)))"
"$tool" pack plain.bin sound.chk || fail "pack"
mkdir -p tree/sub/deeper outside
cp sound.chk tree/a.chk
cp sound.chk tree/sub/deeper/c.chk
# Two damaged blocks in a name that needs escapes (two_shown: as the text
# lines write it); a cut last block.
two="tree/sub/two
bad.chk"
two_shown='tree/sub/two\nbad.chk'
if on_windows; then
  skip "a line end in a file's name: Windows allows none"
  two='tree/sub/two bad.chk' two_shown='tree/sub/two bad.chk'
fi
cp sound.chk "$two"
flip "$two" 10
flip "$two" $((4096 * 3 + 7))
head -c $((4096 * 4 + 2)) sound.chk >tree/sub/piece.chk
# Nothing in it verifies with the default block size.
"$tool" pack --block-size 100 plain.bin tree/other-size.chk
# A damaged file outside, reached only through a link out of the tree; a
# link to a file within is checked under its own name; a link to a folder
# is not entered; a pipe is passed over.
cp tree/sub/piece.chk outside/bad.chk
ln -s ../../outside/bad.chk tree/sub/link-out.chk
ln -s ../outside tree/link-dir
ln -s ../a.chk tree/sub/link-in.chk
mkfifo tree/pipe

# The text form: a line per file ("NAME: OK" for a sound one, the summary
# of a damaged one) and the total on standard output, each damaged block
# and each entry passed over on standard error; a file of which no block
# verifies is named once and makes the status 2.
expect_exit 2 "$tool" verify --recursive tree
cat >want.txt <<WANT
tree/a.chk: OK
tree/sub/deeper/c.chk: OK
tree/sub/link-in.chk: OK
tree/sub/piece.chk: 5 blocks, 1 damaged, 16368 plain bytes
$two_shown: 5 blocks, 2 damaged, 20000 plain bytes
total: 6 files, 3 sound, 2 damaged, 1 unreadable, 3 passed over
WANT
cmp -s want.txt out.txt || fail "verify -r tree: $(diff want.txt out.txt)"
grep -q '^tree/sub/piece.chk: The last 2 bytes, at byte offset 16384, are too short' err.txt ||
  fail "trailing piece named: $(cat err.txt)"
grep -q "^${two_shown//\\/\\\\}: Block 0 at byte offset 0 " err.txt &&
  grep -q "^${two_shown//\\/\\\\}: Block 3 at byte offset 12288 " err.txt || fail "damaged blocks named: $(cat err.txt)"
grep -q "^vantor-stream verify: no block of tree/other-size.chk verifies with block size 4096" err.txt ||
  fail "other block size named: $(cat err.txt)"
grep -q 'outside' out.txt err.txt && fail "a link out of the tree was followed: $(cat out.txt err.txt)"
# What was passed over is named, with the reason.
if on_windows; then
  # Wine shows the host's link to a folder as a folder: what it holds is
  # passed over, since it lies outside the tree.
  for name in tree/link-dir/bad.chk tree/pipe tree/sub/link-out.chk; do
    grep -q "^vantor-stream verify: passed over $name: " err.txt || fail "$name passed over unnamed: $(cat err.txt)"
  done
else
  grep '^vantor-stream verify: passed over ' err.txt >passed.txt
  cat >want.txt <<'WANT'
vantor-stream verify: passed over tree/link-dir: a link to a folder (links to folders are not entered)
vantor-stream verify: passed over tree/pipe: not a regular file
vantor-stream verify: passed over tree/sub/link-out.chk: a link that leads out of the folder
WANT
  cmp -s want.txt passed.txt || fail "what was passed over: $(diff want.txt passed.txt)"
fi
# A folder named with a trailing slash shows its files the same way.
expect_exit 2 "$tool" verify -r tree/
grep -q '^tree/sub/piece.chk: ' out.txt || fail "verify -r tree/: $(cat out.txt)"

# The status: 0 when all are sound, 1 with damage, 2 when one cannot be
# read; a file that cannot be read does not stop the others.
while read -r want args; do
  # shellcheck disable=SC2086
  expect_exit "$want" "$tool" verify $args
  [ "$(tail -1 out.txt | cut -d, -f1)" = "total: $(($(echo "$args" | wc -w))) files" ] || fail "verify $args: total: $(cat out.txt)"
done <<'CASES'
0 sound.chk tree/a.chk
1 sound.chk tree/sub/piece.chk
2 tree/sub/piece.chk missing.chk
2 tree sound.chk
CASES
expect_exit 2 "$tool" verify tree/sub/piece.chk missing.chk
grep -q '^tree/sub/piece.chk: 5 blocks, 1 damaged' out.txt || fail "damage after a missing file: $(cat out.txt)"
grep -q "^vantor-stream verify: cannot read 'missing.chk': no such file$" err.txt &&
  [ "$(tail -1 err.txt)" = "Try 'vantor-stream verify --help'." ] || fail "missing file named: $(cat err.txt)"
expect_exit 0 "$tool" verify --block-size 100 tree/other-size.chk - <tree/other-size.chk
[ "$(cat out.txt)" = "$(printf 'tree/other-size.chk: OK\n<stdin>: OK\ntotal: 2 files, 2 sound, 0 damaged, 0 unreadable, 0 passed over')" ] ||
  fail "--block-size in bulk: $(cat out.txt)"

# --quiet: only damage; nothing at all for sound files.
expect_exit 1 "$tool" verify --quiet sound.chk tree/sub/piece.chk tree/a.chk
[ "$(cat out.txt)" = "tree/sub/piece.chk: 5 blocks, 1 damaged, 16368 plain bytes" ] || fail "--quiet: $(cat out.txt)"
expect_exit 0 "$tool" verify --quiet -r tree/sub/deeper
[ ! -s out.txt ] && [ ! -s err.txt ] || fail "--quiet on a sound tree printed: $(cat out.txt err.txt)"

# A file that cannot be opened, within the tree (only without root's
# rights) and in the list; a read that fails halfway.
if on_windows; then
  skip "a file that cannot be opened within the tree: Windows has no permission bits to lock it with"
elif [ "$(id -u)" -ne 0 ]; then
  cp sound.chk tree/sub/locked.chk && chmod 000 tree/sub/locked.chk
  expect_exit 2 "$tool" verify -r tree/sub
  grep -q "^vantor-stream verify: cannot read 'tree/sub/locked.chk': permission denied" err.txt ||
    fail "locked file named: $(cat err.txt)"
  grep -q '^total: 4 files, 1 sound, 2 damaged, 1 unreadable' out.txt || fail "locked file counted: $(cat out.txt)"
  rm -f tree/sub/locked.chk
fi

# --json: one object per file, valid JSON whatever the names hold: a
# quote, a backslash and a byte that is no UTF-8 in a name the walk finds
# and one named; on Windows, which allows none of them in a name, a name in
# another script, named with backslashes.
if on_windows; then
  skip "a quote, a backslash or bytes that are no UTF-8 in a file's name: Windows allows none"
  odd='tree/sub/é.chk'
  extra=('tree\sub\é.chk')
else
  odd="tree/sub/q\"uote\\$(printf '\xff').chk"
  extra=("$odd")
fi
cp sound.chk "$odd"
[ -r /proc/self/mem ] && extra+=(/proc/self/mem)  # opens, then fails its first read
expect_exit 2 "$tool" verify --json -r tree missing.chk "${extra[@]}"
python3 - "${#extra[@]}" "$two" "${VTR_TOOL_OS:-posix}" <<'PY' || fail "JSON: $(cat out.txt)"
import json, sys
files = json.load(open('out.txt'))
by = {f['name']: f for f in files}
two = sys.argv[2]
if sys.argv[3] == 'windows':
    odd, named = 'tree/sub/\u00e9.chk', 'tree\\sub\\\u00e9.chk'
    sub = ['tree/sub/piece.chk', two, odd]
else:
    odd = named = 'tree/sub/q"uote\\\ufffd.chk'
    sub = ['tree/sub/piece.chk', odd, two]
passed = ['tree/link-dir', 'tree/pipe', 'tree/sub/link-out.chk']
if sys.argv[3] == 'windows':
    passed[0] = 'tree/link-dir/bad.chk'
want = ['tree/a.chk', passed[0], 'tree/other-size.chk', passed[1], 'tree/sub/deeper/c.chk', 'tree/sub/link-in.chk',
        passed[2]] + sub + ['missing.chk', named]
if int(sys.argv[1]) == 2:
    want.append('/proc/self/mem')
assert [f['name'] for f in files] == want, [f['name'] for f in files]
for name in ('tree/a.chk', 'tree/sub/link-in.chk', odd, named):
    assert by[name] == {'name': name, 'damaged': [], 'status': 'sound', 'blocks': 5, 'damaged_count': 0,
                        'plain_size': 20000}, by[name]
bad = by[two]
assert bad['status'] == 'damaged' and bad['damaged_count'] == 2, bad
assert bad['damaged'] == [{'index': 0, 'offset': 0, 'kind': 'checksum'},
                          {'index': 3, 'offset': 12288, 'kind': 'checksum'}], bad
piece = by['tree/sub/piece.chk']
assert piece['damaged'] == [{'index': 4, 'offset': 16384, 'kind': 'trailing_piece'}], piece
assert piece['plain_size'] == 16368, piece
assert by['tree/other-size.chk']['status'] == 'no_sound_block', by['tree/other-size.chk']
assert 'block size 4096' in by['tree/other-size.chk']['error']
assert by['missing.chk']['status'] == 'unreadable', by['missing.chk']
assert by['missing.chk']['error'] == "vantor-stream verify: cannot read 'missing.chk': no such file", by['missing.chk']
for name in passed:
    assert by[name]['status'] == 'passed_over' and by[name]['reason'] and by[name]['blocks'] == 0, by[name]
if sys.argv[3] != 'windows':
    assert by['tree/sub/link-out.chk']['reason'] == 'a link that leads out of the folder', by['tree/sub/link-out.chk']
if '/proc/self/mem' in by:
    assert by['/proc/self/mem']['status'] == 'unreadable' and 'Read failed' in by['/proc/self/mem']['error']
PY
grep -q 'checked.damaged_block' err.txt && fail "--json also listed blocks on standard error: $(cat err.txt)"
expect_exit 1 "$tool" verify --json tree/sub/piece.chk
python3 -c "import json; assert json.load(open('out.txt'))[0]['status'] == 'damaged'" || fail "--json of one file: $(cat out.txt)"
mkdir -p empty
expect_exit 0 "$tool" verify --json -r empty
[ "$(python3 -c "import json; print(json.load(open('out.txt')))")" = "[]" ] || fail "--json of no file: $(cat out.txt)"

# A folder without --recursive is a file that cannot be read; usage errors.
expect_exit 2 "$tool" verify tree sound.chk
grep -q "^vantor-stream verify: cannot read 'tree': a folder (--recursive checks the files in it)$" err.txt ||
  fail "a folder without -r: $(cat err.txt)"
while read -r args; do
  # shellcheck disable=SC2086
  expect_exit 2 "$tool" $args
  grep -q "vantor-stream ${args%% *} --help" err.txt || fail "$args: message: $(cat err.txt)"
done <<'CASES'
verify --recursive
verify --json
pack --json plain.bin x.ck
unpack --recursive sound.chk x.bin
CASES

finish
