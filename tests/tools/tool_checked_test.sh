#!/usr/bin/env bash
# End to end: vantor-stream pack, unpack, verify and path, driven through
# the built tool. Usage: tool_checked_test.sh TOOL WORKDIR
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh" "$@"
flip() {  # flip FILE OFFSET: inverts one bit of the byte at OFFSET
  python3 -c "import sys; p, o = sys.argv[1], int(sys.argv[2]); d = bytearray(open(p, 'rb').read()); d[o] ^= 0x10; open(p, 'wb').write(d)" "$1" "$2"
}

python3 -c "import random; random.seed(4); open('plain.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(50000)))"
: >empty.bin
head -c 4092 plain.bin >oneblock.bin

# Round trips: sizes at and around a block, several block sizes, pipes.
# Every size also through standard input and output, which must give the
# very bytes of the file route.
for input in plain.bin empty.bin oneblock.bin; do
  for bs in 5 8 13 4096 65536; do
    expect_exit 0 "$tool" pack --block-size "$bs" "$input" packed.ck
    expect_exit 0 "$tool" verify --block-size "$bs" packed.ck
    expect_exit 0 "$tool" unpack --block-size "$bs" packed.ck back.bin
    cmp -s "$input" back.bin || fail "round trip of $input with block size $bs"
    "$tool" pack --block-size "$bs" - - <"$input" >piped.ck || fail "pack - - of $input with block size $bs"
    cmp -s packed.ck piped.ck || fail "pack - - of $input with block size $bs differs from pack to a file"
    "$tool" unpack --block-size "$bs" - - <piped.ck | cmp -s - "$input" ||
      fail "unpack - - of $input with block size $bs"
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
# 4092 bytes of block 2 and the 896 of the last one, block 12
grep -q '2 of 13 blocks damaged, 4988 plain bytes lost' err.txt || fail "salvage summary: $(cat err.txt)"

# Damage in block 0 is named in order with the rest (its report waits for
# the first sound block, which tells it from a wrong block size).
cp packed.ck first.ck
flip first.ck 5
flip first.ck $((4096 * 7))
expect_exit 1 "$tool" verify first.ck
[ "$(grep -o 'Block [0-9]* at byte offset [0-9]*' err.txt | tr '\n' ,)" = "Block 0 at byte offset 0,Block 7 at byte offset 28672," ] ||
  fail "verify names blocks 0 and 7 in order: $(cat err.txt)"
expect_exit 1 "$tool" unpack first.ck first.out
[ "$(grep -c 'checked.damaged_block' err.txt)" -eq 1 ] && grep -q 'Block 0 at byte offset 0 ' err.txt ||
  fail "unpack names the first damaged block only: $(cat err.txt)"
[ ! -e first.out ] || fail "unpack of a file damaged in block 0 left an output"
expect_exit 1 "$tool" unpack --salvage first.ck - >/dev/null
[ "$(wc -c <out.txt)" -eq 50000 ] || fail "salvage to standard output: size $(wc -c <out.txt)"
cmp -s <(head -c 4092 out.txt) <(head -c 4092 /dev/zero) || fail "salvage zero-fills block 0"
cmp -s <(tail -c +4093 out.txt | head -c $((4092 * 6))) <(tail -c +4093 plain.bin | head -c $((4092 * 6))) ||
  fail "salvage keeps blocks 1 to 6"

# A cut last block: salvage keeps every whole block and zero-fills what is
# left of the cut one (its payload bytes, less the missing check value).
head -c $((4096 * 11 + 1000)) packed.ck >cutlast.ck
expect_exit 1 "$tool" unpack --salvage cutlast.ck cutlast.out
[ "$(wc -c <cutlast.out)" -eq $((4092 * 11 + 996)) ] || fail "salvage of a cut last block: size $(wc -c <cutlast.out)"
cmp -s <(head -c $((4092 * 11)) cutlast.out) <(head -c $((4092 * 11)) plain.bin) || fail "salvage keeps the whole blocks"
[ -z "$(tail -c 996 cutlast.out | tr -d '\0')" ] || fail "salvage zero-fills the cut block"
grep -q 'Block 11 at byte offset 45056 fails its check (996 payload bytes)' err.txt || fail "cut block named: $(cat err.txt)"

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

# The wrong block size: no block of a non-empty file verifies. That is a
# usage error that says so, one line instead of one per block; unpack puts
# no output in place, with or without --salvage (which would otherwise
# write nothing but zero bytes).
for run in "verify --block-size 1000 packed.ck" "unpack --block-size 1000 packed.ck keep.out" \
  "unpack --salvage --block-size 4092 packed.ck keep.out" "verify --block-size 4096 plain.bin"; do
  echo old >keep.out
  # shellcheck disable=SC2086
  expect_exit 2 "$tool" $run
  grep -q 'no block of .* verifies with block size' err.txt || fail "$run: message: $(cat err.txt)"
  [ "$(grep -c 'checked.damaged_block' err.txt)" -eq 0 ] || fail "$run: blocks listed"
  [ "$(cat keep.out)" = old ] || fail "$run: replaced an older output"
done
expect_exit 2 "$tool" verify --block-size 1000 - <packed.ck  # the same from a pipe
: >empty.ck
expect_exit 0 "$tool" verify empty.ck  # nothing to verify is not a wrong block size

# Usage errors: each prints one line naming the subcommand, and a hint.
# Block sizes of 4 bytes or less hold no payload; the largest is 2^31 - 1.
while read -r sub args; do
  # shellcheck disable=SC2086
  expect_exit 2 "$tool" $sub $args
  grep -q "^vantor-stream $sub: " err.txt && grep -q "vantor-stream $sub --help" err.txt ||
    fail "$sub $args: message: $(cat err.txt)"
  [ ! -s out.txt ] || fail "$sub $args: wrote to standard output"
done <<'CASES'
verify --block-size 4 packed.ck
verify --block-size 0 packed.ck
verify --block-size -8 packed.ck
verify --block-size 2147483648 packed.ck
verify --block-size 4294967301 packed.ck
verify --block-size 99999999999999999999 packed.ck
verify --block-size x packed.ck
verify --block-size 8x packed.ck
verify --block-size= packed.ck
verify packed.ck --block-size
verify --salvage packed.ck
verify
pack --bogus plain.bin x.ck
pack plain.bin
pack plain.bin x.ck y.ck
pack --block-size 3 plain.bin x.ck
unpack packed.ck
unpack --salvage
path --bogus
path
CASES
[ ! -e x.ck ] || fail "a usage error wrote an output"

# Missing and unreadable inputs: I/O errors that name the file, in the
# shape of every subcommand's, with the hint; no output.
while read -r sub file rest; do
  # shellcheck disable=SC2086
  expect_exit 2 "$tool" $sub $file $rest
  grep -q "^vantor-stream $sub: cannot read '$file': " err.txt && grep -q "^Try 'vantor-stream $sub --help'" err.txt ||
    fail "$sub $file: names the file: $(cat err.txt)"
done <<'CASES'
pack missing.bin x.ck
unpack missing.ck x.bin
verify missing.ck
pack . x.ck
CASES
[ ! -e x.ck ] && [ ! -e x.bin ] || fail "a missing input left an output"

# path: one line per identifier; a missing separator is reported, exit 1.
expect_exit 0 "$tool" path 'models/rock.geo#hull_2' 'a#b#c' 'level.map#' '#door' 'x#Door Left'
printf 'models/rock$hull_2.geo\na#b$c\nlevel$.map\n$door\nx$Door[32]Left\n' | cmp -s - out.txt || fail "paths: $(cat out.txt)"
expect_exit 1 "$tool" path 'a#b' rock
printf 'a$b\n\n' | cmp -s - out.txt || fail "path keeps a line for a failed identifier"
grep -q 'argument 2: Object identifier "rock" has no separator .#.\. \[eng/base/eng_base_indivutil.no_separator\]' err.txt ||
  fail "path diagnostic: $(cat err.txt)"
expect_exit 2 "$tool" path

finish
