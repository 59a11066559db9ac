#!/usr/bin/env bash
# End to end: vantor-stream pack, unpack, verify and path, driven through
# the built tool. Usage: tool_checked_test.sh TOOL WORKDIR
set -u
tool=$1
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect_exit CODE COMMAND...: runs the command, output kept in out.txt / err.txt.
expect_exit() {
  local want=$1; shift
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq "$want" ] || fail "exit $got, expected $want: $* ($(head -c 300 err.txt))"
}
flip() {  # flip FILE OFFSET: inverts one bit of the byte at OFFSET
  python3 -c "import sys; p, o = sys.argv[1], int(sys.argv[2]); d = bytearray(open(p, 'rb').read()); d[o] ^= 0x10; open(p, 'wb').write(d)" "$1" "$2"
}

python3 -c "import random; random.seed(4); open('plain.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(50000)))"
: >empty.bin
head -c 4092 plain.bin >oneblock.bin

# Round trips: sizes at and around a block, several block sizes, pipes.
for input in plain.bin empty.bin oneblock.bin; do
  for bs in 5 13 4096 65536; do
    expect_exit 0 "$tool" pack --block-size "$bs" "$input" packed.ck
    expect_exit 0 "$tool" verify --block-size "$bs" packed.ck
    expect_exit 0 "$tool" unpack --block-size "$bs" packed.ck back.bin
    cmp -s "$input" back.bin || fail "round trip of $input with block size $bs"
  done
done
"$tool" pack - - <plain.bin | "$tool" unpack - - | cmp -s - plain.bin || fail "round trip through pipes"
"$tool" pack --block-size=100 plain.bin p100.ck && "$tool" verify --block-size 100 - <p100.ck >/dev/null ||
  fail "verify from standard input"
expect_exit 0 "$tool" pack plain.bin packed.ck
[ "$(wc -c <packed.ck)" -eq $((50000 + 13 * 4)) ] || fail "packed size (13 blocks of 4096)"

# The stored form of block 0 for "abc": substituted payload, then 02 4A 01 26.
printf 'abc' >abc.bin
expect_exit 0 "$tool" pack abc.bin abc.ck
[ "$(od -An -tx1 abc.ck | tr -d ' \n')" = "1b7c80024a0126" ] || fail "stored bytes of abc: $(od -An -tx1 abc.ck)"

# Damage: verify names every damaged block with index and offset.
cp packed.ck bad.ck
flip bad.ck $((4096 * 2 + 10))
flip bad.ck $((4096 * 12 + 3))
expect_exit 1 "$tool" verify bad.ck
grep -q 'Block 2 at byte offset 8192 ' err.txt || fail "verify names block 2: $(cat err.txt)"
grep -q 'Block 12 at byte offset 49152 ' err.txt || fail "verify names block 12: $(cat err.txt)"
[ "$(grep -c 'checked.damaged_block' err.txt)" -eq 2 ] || fail "verify names exactly the two damaged blocks"
grep -q '13 blocks, 2 damaged' out.txt || fail "verify summary: $(cat out.txt)"

# unpack stops at the first damaged block and leaves no output, nor
# replaces an older one.
expect_exit 1 "$tool" unpack bad.ck bad.out
[ ! -e bad.out ] || fail "unpack left an output file"
echo old >keep.out
expect_exit 1 "$tool" unpack bad.ck keep.out
[ "$(cat keep.out)" = old ] || fail "unpack replaced an older output"
[ -z "$(ls | grep -v -e '\.bin$' -e '\.ck$' -e '\.out$' -e '\.txt$')" ] || fail "temporary files left: $(ls)"

# --salvage: sound blocks kept, damaged payload zeroed, losses listed.
expect_exit 1 "$tool" unpack --salvage bad.ck salvaged.out
[ "$(wc -c <salvaged.out)" -eq 50000 ] || fail "salvaged size"
python3 - <<'PY' || fail "salvaged contents"
plain = open('plain.bin', 'rb').read(); got = open('salvaged.out', 'rb').read()
p = 4092
want = bytearray(plain)
for k in (2, 12):
    n = min(p, len(plain) - k * p)
    want[k * p:k * p + n] = bytes(n)
assert got == bytes(want)
PY
grep -q 'replaced by zero bytes' err.txt || fail "salvage lists the losses"

# Truncation: a cut inside a block is found; the format records no length,
# so a cut at a block boundary reads as a shorter stream.
head -c $((4096 * 3 + 100)) packed.ck >cut.ck
expect_exit 1 "$tool" verify cut.ck
grep -q 'Block 3 at byte offset 12288 ' err.txt || fail "cut block named"
head -c $((4096 * 3)) packed.ck >boundary.ck
expect_exit 0 "$tool" verify boundary.ck
head -c $((4096 * 3 + 2)) packed.ck >piece.ck
expect_exit 1 "$tool" verify piece.ck
grep -q 'checked.trailing_piece' err.txt || fail "trailing piece named"
expect_exit 1 "$tool" verify --block-size 1000 packed.ck  # the wrong block size

# Usage and I/O errors.
expect_exit 2 "$tool" verify --block-size 4 packed.ck
expect_exit 2 "$tool" verify --block-size x packed.ck
expect_exit 2 "$tool" pack --bogus plain.bin x.ck
expect_exit 2 "$tool" pack plain.bin
expect_exit 2 "$tool" unpack missing.ck out.bin
grep -q 'missing.ck' err.txt || fail "missing file named"
expect_exit 0 "$tool" verify --help
expect_exit 0 "$tool" path --help

# path: one line per identifier; a missing separator is reported, exit 1.
expect_exit 0 "$tool" path 'models/rock.geo#hull_2' 'a#b#c' 'level.map#' '#door' 'x#Door Left'
printf 'models/rock$hull_2.geo\na#b$c\nlevel$.map\n$door\nx$Door[32]Left\n' | cmp -s - out.txt || fail "paths: $(cat out.txt)"
expect_exit 1 "$tool" path 'a#b' rock
printf 'a$b\n\n' | cmp -s - out.txt || fail "path keeps a line for a failed identifier"
grep -q 'argument 2: Object identifier "rock" has no separator .#.\. \[eng/base/eng_base_indivutil.no_separator\]' err.txt ||
  fail "path diagnostic: $(cat err.txt)"
expect_exit 2 "$tool" path

[ "$failures" -eq 0 ] && echo "all passed"
[ "$failures" -eq 0 ]
