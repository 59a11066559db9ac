#!/usr/bin/env bash
# End to end: the dependency file of prepro as real Make and real Ninja read
# it, for included files whose names need every escape, or none can carry.
# Each writable name: the first build runs every text, the next none;
# touching the included file rebuilds exactly the text that includes it;
# deleting it with its include line breaks nothing. Each name that Make and
# Ninja cannot both read is refused: exit 2, a message that names it and
# says why, and neither the output nor the dependency file is written.
# Usage: tool_depfile_build_test.sh TOOL WORKDIR
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh" "$@"

if on_windows; then
  skip "Make and Ninja over the dependency file: no Windows-native Make or Ninja here, and the host's cannot look up the Z: names a Windows program writes"
  finish
  exit
fi

# KIND WANT NAME (printf %b escapes in NAME): with KIND file, case K's text
# includes the file NAME; with folder, it includes h.txt from the folder NAME
# (-I), for what an include name may not hold (a backslash, a quote, a line
# end). WANT: built, or refused.
cases=$(
  cat <<'CASES'
file built a blank.txt
file built \x20leading.txt
file built trailing\x20
file built h#1.txt
file built d$x.txt
file built co:lon.txt
file built per%cent.txt
file built x!@+,~(){}-.txt
file built open[bracket.txt
file built caf\xc3\xa9.txt
folder built back\\slash
folder built back\\\x20blank
file refused semi;c.txt
file refused pi|pe.txt
file refused st*r.txt
file refused q?.txt
file refused q'uote.txt
file refused amp&.txt
file refused ta\tb.txt
file refused e=q.txt
file refused w[1].txt
file refused colon:
folder refused dq"x
folder refused back\\#hash
folder refused back\\$dollar
folder refused line\nend
CASES
)

here=$(pwd -P)
k=0
built=()
while IFS=' ' read -r kind want name; do
  k=$((k + 1))
  name=$(printf '%b_' "$name")
  name=${name%_}  # a trailing blank survives
  dir=c$k
  mkdir -p "$dir"
  if [ "$kind" = file ]; then
    printf 'x%s\n' "$k" >"$dir/$name"
    printf 'text %s\n#include "%s"\n' "$k" "$name" >"$dir/t.txt"
    included="$dir/$name"
    roots=()
  else
    mkdir -p "$dir/$name"
    printf 'x%s\n' "$k" >"$dir/$name/h.txt"
    printf 'text %s\n#include "h.txt"\n' "$k" >"$dir/t.txt"
    included="$dir/$name/h.txt"
    roots=(-I "$dir/$name")
  fi
  # The command of case K, quoted for the shell once, for Make and Ninja.
  printf '#!/usr/bin/env bash\nexec %q prepro' "$tool" >"run$k.sh"
  printf ' %q' "${roots[@]}" --depfile "out/t$k.txt.d" -o "out/t$k.txt" "$dir/t.txt" >>"run$k.sh"
  printf '\n' >>"run$k.sh"
  if [ "$want" = refused ]; then
    mkdir -p out
    expect_exit 2 bash "run$k.sh"
    label=$(printf '%q' "$name")
    grep -q "^vantor-stream prepro: cannot write the dependency file 'out/t$k.txt.d': '.*' [a-z]" err.txt ||
      fail "$label: the refusal: $(cat err.txt)"
    [ ! -e "out/t$k.txt.d" ] && [ ! -e "out/t$k.txt" ] || fail "$label: written though refused"
    rm -rf out
    continue
  fi
  built+=("$k")
  eval "included_$k=\$included"
done <<<"$cases"

# Make: one rule per text, each reading its dependency file.
{
  printf 'all:'
  for k in "${built[@]}"; do printf ' out/t%s.txt' "$k"; done
  printf '\n'
  for k in "${built[@]}"; do
    printf 'out/t%s.txt: c%s/t.txt\n\t@mkdir -p out && echo BUILT t%s && bash run%s.sh\n-include out/t%s.txt.d\n' \
      "$k" "$k" "$k" "$k" "$k"
  done
} >Makefile
# Ninja: the same, its dependency files kept in its log.
{
  printf 'rule pp\n  command = bash $script\n  description = BUILT $text\n  depfile = $out.d\n  deps = gcc\n'
  for k in "${built[@]}"; do
    printf 'build out/t%s.txt: pp c%s/t.txt\n  script = run%s.sh\n  text = t%s\n' "$k" "$k" "$k" "$k"
  done
} >build.ninja

# ran TOOL: the texts the last build ran, in order, on one line.
ran() { grep -o 'BUILT t[0-9]*' out.txt | sed 's/BUILT //' | sort -V | tr '\n' ' ' | sed 's/ $//'; }
all=$(for k in "${built[@]}"; do printf 't%s ' "$k"; done | sed 's/ $//')
for builder in make ninja; do
  command -v "$builder" >/dev/null || { skip "$builder is not installed"; continue; }
  rm -rf out .ninja_log .ninja_deps
  expect_exit 0 "$builder"
  [ "$(ran)" = "$all" ] || fail "$builder: the first build ran '$(ran)', not '$all': $(tail -5 out.txt)"
  expect_exit 0 "$builder"
  [ -z "$(ran)" ] || fail "$builder: a second build ran $(ran)"
  for k in "${built[@]}"; do
    eval "included=\$included_$k"
    label=$(printf '%q' "$included")
    touch "$included"
    expect_exit 0 "$builder"
    [ "$(ran)" = "t$k" ] || fail "$builder: touching $label ran '$(ran)'"
  done
done

# Deleted along with its include line, an included file stops nobody.
for builder in make ninja; do
  command -v "$builder" >/dev/null || continue
  rm -rf out .ninja_log .ninja_deps
  for k in "${built[@]}"; do
    eval "included=\$included_$k"
    [ -e "$included" ] || printf 'x\n' >"$included"
    printf 'text %s\n#include "%s"\n' "$k" "$(basename "$included")" >"c$k/t.txt"
  done
  expect_exit 0 "$builder"
  for k in "${built[@]}"; do
    eval "included=\$included_$k"
    label=$(printf '%q' "$included")
    rm "$included"
    printf 'text %s alone\n' "$k" >"c$k/t.txt"
    expect_exit 0 "$builder"
    [ "$(ran)" = "t$k" ] || fail "$builder: deleting $label ran '$(ran)': $(tail -3 err.txt)"
  done
done

# A text whose every prerequisite ends in a blank: Make would drop it at
# the end of the line, and no other name can follow it there.
printf 'alone\n' >'blank '
expect_exit 2 "$tool" prepro --depfile blank.d -o blank.out 'blank '
grep -q "^vantor-stream prepro: cannot write the dependency file 'blank.d': '$here/blank ' ends in a blank" err.txt ||
  fail "a lone name that ends in a blank: $(cat err.txt)"
# A target that no rule can carry is refused before anything is read.
expect_exit 2 "$tool" prepro --depfile t.d --dep-target 'a;b' 'blank '
grep -q "^vantor-stream prepro: the target 'a;b' of --depfile holds ';'" err.txt || fail "a target with ';': $(cat err.txt)"
grep -q "^Try 'vantor-stream prepro --help'" err.txt || fail "a target with ';': no hint"

finish
