#!/usr/bin/env bash
# End to end: the tool as the habits of cpp, gzip and sha256sum expect it,
# a table per subcommand: --opt=value for every long option (and a flag
# with a value refused), one shape of error line with the hint, one name
# for standard input, -U, -MD/-MMD/-MF/-MT/-MP, --no-output-on-error, -c,
# verify's "OK" lines and --status; and help texts that are whole: every
# line fits in 80 columns, no description stops mid-sentence, every option
# the subcommand takes is in it. Usage: tool_habits_test.sh TOOL WORKDIR
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh" "$@"

printf '\n#ifdef X\nx is X\n#else\nno x\n#endif\n#include "h.txt"\n// c\n' >main.txt
printf 'h\n' >h.txt
python3 -c "open('plain.bin', 'wb').write(bytes(range(256)) * 40)"
"$tool" pack plain.bin packed.ck || fail "pack"
# same FILE...: the files are the same bytes.
same() {
  local a=$1 f
  shift
  for f in "$@"; do cmp -s "$a" "$f" || fail "$a and $f differ: $(diff "$a" "$f" | head -3)"; done
}

# ---------------------------------------------------------------------------
# prepro: every long option with its value after '=' does what the
# two-argument form does.
while read -r long value; do
  value=${value//@EMPTY@/}
  rm -f a.* b.*
  "$tool" prepro -o a.out "$long" "$value" main.txt >a.std 2>a.err
  echo $? >a.status
  "$tool" prepro -o b.out "$long=$value" main.txt >b.std 2>b.err
  echo $? >b.status
  for kind in out std err status; do
    [ -e "a.$kind" ] && { cmp -s "a.$kind" "b.$kind" || fail "$long=$value: $kind differs: $(diff "a.$kind" "b.$kind" | head -3)"; }
  done
  [ "$(cat a.status)" -le 1 ] || fail "$long $value: exit $(cat a.status): $(cat a.err)"
done <<'CASES'
--map x.map
--deps x.deps
--syntax none
--directive-char @
--glue-char ^
--line-comment ;
--encoding utf16le
--max-output 1K
--prefix-map m=M
CASES
for option in map deps; do
  "$tool" prepro -o /dev/null "--$option=eq.$option" main.txt && "$tool" prepro -o /dev/null --$option sp.$option main.txt
  same "eq.$option" "sp.$option"
done
"$tool" prepro --depfile=eq.d -o out.txt main.txt && "$tool" prepro --depfile sp.d -o out.txt main.txt && same eq.d sp.d
"$tool" prepro --depfile eq.d --dep-target=T -o /dev/null main.txt &&
  "$tool" prepro --depfile sp.d --dep-target T -o /dev/null main.txt && same eq.d sp.d
"$tool" prepro --block-comment='//' '' -o eq.out main.txt && "$tool" prepro --block-comment '//' '' -o sp.out main.txt &&
  same eq.out sp.out || fail "--block-comment=BEG END"
# A flag takes no value; an unknown option stays unknown in either form.
while read -r args want; do
  # shellcheck disable=SC2086
  expect_exit 2 "$tool" prepro $args main.txt
  grep -q "^vantor-stream prepro: $want" err.txt && grep -q "^Try 'vantor-stream prepro --help'.$" err.txt ||
    fail "prepro $args: $(cat err.txt)"
done <<'CASES'
--fatal=1 option --fatal takes no value
--follow-links=yes option --follow-links takes no value
--no-output-on-error=x option --no-output-on-error takes no value
--help=x option --help takes no value
--bogus=1 unknown option '--bogus=1'
--map= the file name of --map is empty
CASES

# prepro: -D and -U in the order given, as cpp takes them.
while read -r want args; do
  # shellcheck disable=SC2086
  expect_exit 0 "$tool" prepro $args main.txt
  grep -q "^${want//_/ }\$" out.txt || fail "prepro $args: $(cat out.txt)"
done <<'CASES'
no_x -DX -UX
x_is__1_ -UX -DX=1
no_x -DX=2 -U X
no_x -DX=2 -UX -UY
CASES
expect_exit 2 "$tool" prepro -U 'a b' main.txt
grep -q "^vantor-stream prepro: -U 'a b': the name must be a token" err.txt || fail "-U of no token: $(cat err.txt)"

# prepro: the dependency file as cpp's -M options name it.
mkdir -p out
while read -r want_file want_target args; do
  rm -f out/*.d ./*.d
  # shellcheck disable=SC2086
  expect_exit 0 "$tool" prepro $args main.txt
  [ -f "$want_file" ] || fail "prepro $args: no $want_file: $(ls out ./*.d 2>&1)"
  [ "$(head -1 "$want_file" 2>/dev/null)" = "$want_target: \\" ] || fail "prepro $args: $(cat "$want_file")"
  grep -q "^$(native_path "$PWD")" "$want_file" || grep -q '/h.txt:$\|\\h.txt:$' "$want_file" ||
    fail "prepro $args: the rule: $(cat "$want_file")"
done <<'CASES'
out/x.d out/x.txt -MD -o out/x.txt
out/x.d out/x.txt -MMD -MP -o out/x.txt
out/x.name.d out/x.name.txt -MD -o out/x.name.txt
out/plain.d out/plain -MD -o out/plain
f.d out/x.txt -MD -MF f.d -o out/x.txt
f.d out/x.txt -MFf.d -o out/x.txt
f.d T -MF f.d -MT T -o out/x.txt
f.d T -MF f.d -MTT
main.d T -MD -MT T
CASES
while read -r want args; do
  # shellcheck disable=SC2086
  expect_exit 2 "$tool" prepro $args
  grep -q "^vantor-stream prepro: ${want//_/ }" err.txt || fail "prepro $args: $(cat err.txt)"
done <<'CASES'
-MD_needs -MD -
-MT_given_after -MF f.d -MT a -MT b main.txt
--dep-target_given_after -MF f.d -MT a --dep-target b main.txt
-MT_needs -MT a -o x main.txt
CASES
[ ! -e x ] || fail "a usage error wrote x"

# prepro: --no-output-on-error reports every diagnostic and puts nothing in
# place; an older output stays.
printf '\n#include "nothere.txt"\n#include "nothere2.txt"\n' >bad.txt
echo old >kept.out
expect_exit 1 "$tool" prepro --no-output-on-error -o kept.out --map kept.map bad.txt
[ "$(grep -c not_found err.txt)" -eq 2 ] || fail "--no-output-on-error: every diagnostic: $(cat err.txt)"
[ "$(cat kept.out)" = old ] && [ ! -e kept.map ] || fail "--no-output-on-error put an output in place"
[ -z "$(ls -A | grep '\.tmp')" ] || fail "--no-output-on-error left $(ls -A | grep '\.tmp')"
expect_exit 0 "$tool" prepro --no-output-on-error -o kept.out main.txt
[ "$(cat kept.out)" != old ] || fail "--no-output-on-error without a diagnostic"

# prepro: inputs that cannot be read, in every subcommand's shape; standard
# input named <stdin> in what is written about it.
while read -r want args; do
  # shellcheck disable=SC2086
  expect_exit 2 "$tool" prepro $args
  grep -q "^vantor-stream prepro: ${want//_/ }$" err.txt && grep -q "^Try 'vantor-stream prepro --help'.$" err.txt ||
    fail "prepro $args: $(cat err.txt)"
done <<'CASES'
cannot_read_'nothere.txt':_no_such_file nothere.txt
cannot_read_'.':_not_a_file .
CASES
if on_windows; then
  skip "standard input that is the output: under Wine the handles of the host's streams cannot be queried for the file behind them"
else
  cp main.txt in.txt
  expect_exit 2 bash -c "\"$tool\" prepro -o in.txt - <in.txt"
  grep -q "^vantor-stream prepro: FILE '<stdin>' and -o 'in.txt' name the same file" err.txt ||
    fail "standard input in the same-file message: $(cat err.txt)"
fi
if on_windows; then
  skip "a FILE without read permission: Windows under Wine has no permission bits"
elif [ "$(id -u)" -ne 0 ]; then
  cp main.txt locked.txt && chmod 000 locked.txt
  expect_exit 2 "$tool" prepro locked.txt
  grep -q "^vantor-stream prepro: cannot read 'locked.txt': permission denied$" err.txt || fail "unreadable FILE: $(cat err.txt)"
fi

# ---------------------------------------------------------------------------
# pack and unpack: --opt=value, -c as gzip has it, inputs that cannot be
# read, standard input named <stdin>.
"$tool" pack --block-size=64 plain.bin eq.ck && "$tool" pack --block-size 64 plain.bin sp.ck && same eq.ck sp.ck
"$tool" pack -c plain.bin >c.ck && "$tool" pack --stdout plain.bin >stdout.ck && same packed.ck c.ck stdout.ck
"$tool" unpack -c packed.ck >c.bin && "$tool" unpack --stdout --block-size=4096 packed.ck >stdout.bin &&
  same plain.bin c.bin stdout.bin
"$tool" unpack --salvage -c packed.ck >salvaged.bin && same plain.bin salvaged.bin
head -c $((4096 + 100)) packed.ck >cut.ck
"$tool" unpack cut.ck - 2>a.err >/dev/null
"$tool" unpack - - <cut.ck 2>b.err >/dev/null
sed 's/^cut\.ck:/<stdin>:/' a.err | cmp -s - b.err || fail "unpack names standard input <stdin>: $(cat b.err)"
while read -r sub want args; do
  # shellcheck disable=SC2086
  expect_exit 2 "$tool" $sub $args
  grep -q "^vantor-stream $sub: ${want//_/ }" err.txt && grep -q "^Try 'vantor-stream $sub --help'.$" err.txt ||
    fail "$sub $args: $(cat err.txt)"
  [ ! -s out.txt ] || fail "$sub $args wrote to standard output"
done <<'CASES'
pack expects_IN_alone_with_-c -c plain.bin x.ck
pack option_--stdout_takes_no_value --stdout=1 plain.bin
pack expects_IN_alone_with_-c -c
unpack option_--salvage_takes_no_value --salvage=yes packed.ck x.bin
unpack expects_IN_alone_with_-c -c
pack cannot_read_'nothere':_no_such_file nothere x.ck
unpack cannot_read_'.':_not_a_file . x.bin
CASES
[ ! -e x.ck ] && [ ! -e x.bin ] || fail "a usage error wrote an output"

# ---------------------------------------------------------------------------
# verify: a line per file as sha256sum -c prints it ("NAME: OK"), unless
# --quiet; --status prints nothing (the exit status tells), errors aside.
cp packed.ck damaged.ck
python3 -c "d = bytearray(open('damaged.ck', 'rb').read()); d[5] ^= 1; open('damaged.ck', 'wb').write(d)"
while read -r want_exit args; do
  # shellcheck disable=SC2086
  expect_exit "$want_exit" "$tool" verify $args
  sed 's/^/|/' out.txt >lines.txt
  case $args in
    --status*) [ ! -s out.txt ] && ! grep -q damaged_block err.txt || fail "verify $args printed: $(cat out.txt err.txt)" ;;
    --quiet*) ! grep -q ': OK$' out.txt || fail "verify $args: an OK line: $(cat out.txt)" ;;
    *) grep -q '^packed.ck: OK$' out.txt || fail "verify $args: no OK line: $(cat out.txt)" ;;
  esac
done <<'CASES'
0 packed.ck packed.ck
1 packed.ck damaged.ck
0 --status packed.ck
1 --status damaged.ck
1 --status packed.ck damaged.ck
2 --status packed.ck nothere.ck
0 --quiet packed.ck
CASES
expect_exit 0 "$tool" verify packed.ck
[ "$(cat out.txt)" = "packed.ck: 3 blocks, 0 damaged, 10240 plain bytes" ] || fail "one file prints its summary: $(cat out.txt)"
expect_exit 2 "$tool" verify --status nothere.ck
grep -q "^vantor-stream verify: cannot read 'nothere.ck': no such file$" err.txt || fail "--status keeps errors: $(cat err.txt)"
expect_exit 0 bash -c "\"$tool\" verify - <packed.ck"
[ "$(cat out.txt)" = "<stdin>: 3 blocks, 0 damaged, 10240 plain bytes" ] || fail "verify names standard input: $(cat out.txt)"
expect_exit 0 bash -c "\"$tool\" verify packed.ck - <packed.ck"
[ "$(sed -n 2p out.txt)" = "<stdin>: OK" ] || fail "verify names standard input: $(cat out.txt)"
while read -r want args; do
  # shellcheck disable=SC2086
  expect_exit 2 "$tool" verify $args
  grep -q "^vantor-stream verify: ${want//_/ }" err.txt && grep -q "^Try 'vantor-stream verify --help'.$" err.txt ||
    fail "verify $args: $(cat err.txt)"
done <<'CASES'
--status_prints_nothing --status --json packed.ck
option_--quiet_takes_no_value --quiet=1 packed.ck
option_--recursive_takes_no_value --recursive=no .
cannot_read_'nothere.ck':_no_such_file nothere.ck
CASES

# ---------------------------------------------------------------------------
# Help texts are whole: every line fits in 80 columns and has no blank at
# its end; no option's description or paragraph stops on a word that leaves
# its sentence open; quotes and brackets close; every option the subcommand
# takes is named.
check_help() {
  local name=$1 sub=()
  shift
  [ "$#" -gt 0 ] && sub=("$1")
  "$tool" "${sub[@]}" --help >help.txt 2>help.err || fail "$name --help: exit $?"
  python3 - "$name" "$@" <<'PY' || fail "$name --help: $(cat help.txt)"
import re, sys
name, options = sys.argv[1], sys.argv[2:]
text = open('help.txt', encoding='utf-8').read()
assert text.endswith('\n') and not text.endswith('\n\n'), 'the text ends with one line end'
lines = text[:-1].split('\n')
problems = []
for line in lines:
    if len(line) > 79:
        problems.append('longer than 79 columns: ' + line)
    if line != line.rstrip():
        problems.append('a blank at the end: ' + repr(line))
# Blocks: an option with the lines indented below it; a paragraph up to an
# empty line or an option.
blocks, block = [], []
previous = ''
for line in lines:
    starts = line == '' or re.match(r'^  \S', line) or (not line.startswith(' ') and previous[:1] in ('', ' '))
    previous = line
    # Options named together, over several lines, head one block.
    if block and block[-1].endswith(',') and re.match(r'^  -', line):
        starts = False
    if starts and block:
        blocks.append(block)
        block = []
    if line:
        block.append(line)
blocks.append(block)
open_words = {'a', 'an', 'the', 'of', 'to', 'in', 'on', 'at', 'by', 'for', 'from', 'with', 'and', 'or', 'but',
              'not', 'nor', 'may', 'must', 'can', 'will', 'still', 'that', 'which', 'than', 'as', 'if', 'its',
              'their', 'through', 'is', 'are', 'be', 'when', 'where', 'whose'}
for block in blocks:
    joined = ' '.join(l.strip() for l in block)
    last = re.sub(r'[^A-Za-z]', '', block[-1].split()[-1])
    if last in open_words and not block[-1].rstrip().endswith(('.', ')', ':')):
        problems.append('stops mid-sentence: ' + block[-1])
    if joined.endswith((',', ';')):
        problems.append('stops on a comma: ' + block[-1])
    for a, b in ('()', '[]'):
        if joined.count(a) != joined.count(b):
            problems.append('unbalanced %s%s: %s' % (a, b, joined))
for option in options[1:]:
    if not re.search(r'(^|[\s,\[|])' + re.escape(option) + r'($|[\s,=\]|])', text, re.M):
        problems.append('does not name ' + option)
if problems:
    sys.stderr.write('\n'.join(problems) + '\n')
    sys.exit(1)
PY
  [ ! -s help.err ] || fail "$name --help wrote to standard error"
}
check_help prepro prepro -o -I -D -U --map --deps --depfile --dep-target -MD -MF -MT -MP --prefix-map --syntax \
  --directive-char --glue-char --line-comment --block-comment --encoding --fatal --no-output-on-error --max-output \
  --follow-links --help
check_help pack pack --block-size -c --stdout --help
check_help unpack unpack --block-size --salvage -c --stdout --help
check_help verify verify --block-size --recursive -r --quiet --status --json --help
check_help path path
check_help vantor-stream

finish
