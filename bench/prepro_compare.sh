#!/usr/bin/env bash
# Whole-process comparison of "vantor-stream prepro" with GCC's cpp (its
# fastest setting) and mcpp on the corpora of bench/prepro_corpus.py, every
# kind or those named: throughput in MiB/s of input (best of REPS runs, the
# tools taking turns within each repetition), peak resident memory, and the
# speed ratios. Each corpus is preprocessed file to file.
#
# usage: bench/prepro_compare.sh [OPTIONS]
#   --tool PATH        the vantor-stream binary (default: build/vantor-stream,
#                      then build-*/vantor-stream)
#   --tool-args "..."  further options for vantor-stream prepro, placed before
#                      -o (for example a run-time mode to compare)
#   --kinds "..."      the corpus kinds (default: all of plain macro
#                      include-heavy many-macros long-lines crlf comment-heavy
#                      deep-nesting non-ascii; bench/prepro_corpus.py --help
#                      says what each holds)
#   --sizes "8 32"     corpus sizes in MiB (default: 8)
#   --defs "..."       definition counts for the many-macros kind, one corpus
#                      each (default: "10000 100000 1000000")
#   --reps N           repetitions per tool and corpus; the best time counts
#                      (default: 3)
#   --seed N           the corpora's seed (default: 1)
#   --time-limit S     a run that takes longer is stopped, its tool's figure
#                      shown as a bound ('<') and its remaining runs on that
#                      corpus skipped (default: 300; mcpp takes hours on
#                      10^6 definitions)
#   --mem-size MIB     the large size at which only vantor-stream's peak memory
#                      is compared with that at the first size (0: skip;
#                      default: 128)
#   --mem-kinds "..."  the kinds of that comparison (default: plain macro
#                      comment-heavy)
#
# Run as root, the script installs mcpp and GNU time with apt-get when they
# are missing. It prints the commands it times, so that a figure can be
# reproduced by hand. The include-heavy corpus is a folder: its size is that
# of all its files, each counted once, and cpp and mcpp get -I on it (this
# preprocessor looks in the main file's folder first, they in the including
# file's). The tokens check strips every blank and line end from the three
# outputs and compares what is left: the tools differ in blanks (this
# preprocessor sets every expansion between blanks) but must not differ in
# anything else on these corpora; a difference, a diagnostic or a failed run
# is reported as a warning under the table.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
gen="$here/prepro_corpus.py"

tool=""
tool_args=""
kinds="$(python3 "$gen" --list | tr '\n' ' ')"
sizes="8"
defs="10000 100000 1000000"
reps=3
seed=1
time_limit=300
mem_size=128
mem_kinds="plain macro comment-heavy"
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool="$2"; shift 2 ;;
    --tool-args) tool_args="$2"; shift 2 ;;
    --kinds) kinds="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --defs) defs="$2"; shift 2 ;;
    --reps) reps="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --time-limit) time_limit="$2"; shift 2 ;;
    --mem-size) mem_size="$2"; shift 2 ;;
    --mem-kinds) mem_kinds="$2"; shift 2 ;;
    -h|--help) sed -n '2,42p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "prepro_compare.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

known_kinds=" $(python3 "$gen" --list | tr '\n' ' ') "
for kind in $kinds $mem_kinds; do
  if [[ "$known_kinds" != *" $kind "* ]]; then
    echo "prepro_compare.sh: unknown kind '$kind'; the kinds are:$known_kinds" >&2
    exit 2
  fi
done

if [ -z "$tool" ]; then
  for candidate in "$repo/build/vantor-stream" "$repo"/build-*/vantor-stream; do
    if [ -x "$candidate" ]; then tool="$candidate"; break; fi
  done
fi
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
  echo "prepro_compare.sh: no vantor-stream binary found; build it or pass --tool" >&2
  exit 2
fi

install_if_missing() {  # command package
  if ! command -v "$1" >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing $2 ..." >&2
    apt-get install -y "$2" >/dev/null 2>&1 || { apt-get update >/dev/null 2>&1 && apt-get install -y "$2" >/dev/null 2>&1; } || true
  fi
}
install_if_missing mcpp mcpp
[ -x /usr/bin/time ] || install_if_missing /usr/bin/time time
if [ ! -x /usr/bin/time ]; then
  echo "prepro_compare.sh: GNU time (/usr/bin/time) is needed for peak memory" >&2
  exit 2
fi
if ! command -v cpp >/dev/null 2>&1; then
  echo "prepro_compare.sh: GCC's cpp is needed" >&2
  exit 2
fi
have_mcpp=0
command -v mcpp >/dev/null 2>&1 && have_mcpp=1

tmp="$(mktemp -d "${TMPDIR:-/tmp}/prepro_compare.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

# The command line of each tool for input $1, output $2 and the include
# options $3 (empty, or -I and the corpus folder).
# shellcheck disable=SC2086
cmd_vantor() { echo "$tool prepro${tool_args:+ $tool_args} -o $2 $1"; }
cmd_cpp() { echo "cpp -P -undef -nostdinc -ftrack-macro-expansion=0${3:+ $3} $1 -o $2"; }
cmd_mcpp() { echo "mcpp -P -N -I- -e utf8 -V199901L${3:+ $3} $1 $2"; }

tools="vantor cpp"
[ $have_mcpp = 1 ] && tools="$tools mcpp"

echo "vantor-stream: $tool"
echo "commands (input IN, output OUT; include-heavy adds -I DIR for cpp and mcpp):"
echo "  $(cmd_vantor IN OUT)"
echo "  $(cmd_cpp IN OUT)"
[ $have_mcpp = 1 ] && echo "  $(cmd_mcpp IN OUT)" || echo "  (mcpp is not installed and could not be: skipped)"
echo "corpora: python3 $gen KIND SIZE OUT --seed $seed [--defs N]"
echo "best of $reps runs each, the tools taking turns; peak memory from /usr/bin/time -f %M;"
echo "a run is stopped after $time_limit s (timeout $time_limit COMMAND)"
echo

# Runs one tool once; prints "nanoseconds peak_kib exit_status", the status
# 124 when the run was stopped at the time limit. The peak that GNU time
# reports for timeout is that of the tool, its child.
run_once() {  # name in out include_options
  local cmd t0 t1 status mem
  cmd="$("cmd_$1" "$2" "$3" "$4")"
  t0=$(date +%s%N)
  # shellcheck disable=SC2086
  /usr/bin/time -f "%x %M" -o "$tmp/time.$1" timeout "$time_limit" $cmd >/dev/null 2>"$tmp/err.$1" || true
  t1=$(date +%s%N)
  read -r status mem < <(tail -n 1 "$tmp/time.$1")
  echo "$(( t1 - t0 )) $mem $status"
}

# What is left of an output without blanks and line ends.
stripped() { tr -d ' \t\r\n\f\v' < "$1"; }

# Best time (ns) and the highest peak memory (KiB) per tool, in globals;
# the first run's output of each tool is stripped into $tmp/tokens.NAME and
# its status and messages kept for the checks. A tool stopped at the time
# limit is marked in timed_out and not run again on this corpus.
declare -A best_ns best_kib first_status timed_out
measure() {  # corpus include_options tools...
  local corpus="$1" include="$2"; shift 2
  local names=("$@") count=$# name r i ns kib status
  for name in "${names[@]}"; do best_ns[$name]=0; best_kib[$name]=0; timed_out[$name]=0; done
  for ((r = 0; r < reps; r++)); do
    # each repetition starts with the next tool, so that none always runs
    # right after the generator or right after the same neighbour
    for ((i = 0; i < count; i++)); do
      name="${names[$(( (r + i) % count ))]}"
      [ "${timed_out[$name]}" = 1 ] && continue
      read -r ns kib status < <(run_once "$name" "$corpus" "$tmp/out.$name" "$include")
      if [ "$status" = 124 ]; then
        # a run stopped after one that finished is noise; one stopped
        # first leaves only a bound
        if [ "${best_ns[$name]}" = 0 ]; then
          timed_out[$name]=1
          best_ns[$name]=$(( time_limit * 1000000000 ))
          if [ "$kib" -gt "${best_kib[$name]}" ]; then best_kib[$name]=$kib; fi
        fi
        rm -f "$tmp/out.$name"
        continue
      fi
      if [ "${best_ns[$name]}" = 0 ] || [ "$ns" -lt "${best_ns[$name]}" ]; then best_ns[$name]=$ns; fi
      if [ "$kib" -gt "${best_kib[$name]}" ]; then best_kib[$name]=$kib; fi
      if [ "$r" = 0 ]; then
        first_status[$name]=$status
        cp "$tmp/err.$name" "$tmp/first_err.$name"
        if [ -f "$tmp/out.$name" ]; then stripped "$tmp/out.$name" > "$tmp/tokens.$name"; else : > "$tmp/tokens.$name"; fi
      fi
      rm -f "$tmp/out.$name"
    done
  done
}

mibs() {  # bytes ns
  awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.1f", (b / 1048576) / (ns / 1e9) }'
}
# The ratio of two speeds; a speed that is a bound ('<') makes the ratio one.
ratio() {  # a b
  local a="${1#<}" b="${2#<}" mark=""
  if [ "$a" != "$1" ] && [ "$b" != "$2" ]; then echo "-"; return; fi
  [ "$a" != "$1" ] && mark="<"
  [ "$b" != "$2" ] && mark=">"
  awk -v a="$a" -v b="$b" -v m="$mark" 'BEGIN { if (a != "-" && b != "-" && b > 0) printf "%s%.2f", m, a / b; else printf "-" }'
}
kib_to_mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Builds a corpus of kind $1, size $2 (MiB) and definition count $3 (for
# many-macros) under $tmp; sets corpus_in (the file to preprocess),
# corpus_bytes and corpus_include.
make_corpus() {
  local kind="$1" size="$2" count="$3"
  local out="$tmp/corpus-$kind-$size"
  local extra=()
  [ "$kind" = many-macros ] && extra=(--defs "$count")
  rm -rf "$out"
  python3 "$gen" "$kind" "$size" "$out" --seed "$seed" "${extra[@]}" 2>"$tmp/gen.log" || {
    cat "$tmp/gen.log" >&2; exit 2; }
  corpus_include=""
  if [ -d "$out" ]; then
    corpus_in="$out/main.txt"
    corpus_include="-I $out"
    corpus_bytes=$(find "$out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  else
    corpus_in="$out"
    corpus_bytes=$(stat -c %s "$out")
  fi
}

# 80 bytes of file $1 around byte $2 (counted from 1).
excerpt() {
  dd if="$1" bs=1 skip="$(( $2 > 40 ? $2 - 41 : 0 ))" count=80 2>/dev/null
}

warnings=()
# Compares the tokens of the first run of every tool with vantor-stream's,
# and notes failed runs and messages; prints the verdict for the table.
check_outputs() {  # label tools...
  local label="$1"; shift
  local verdict="agree" name at first
  for name in "$@"; do
    if [ "${timed_out[$name]}" = 1 ]; then
      warnings+=("$label: $name was stopped after $time_limit s; its tokens are not compared")
    elif [ "${first_status[$name]}" != 0 ]; then
      warnings+=("$label: $name exited with status ${first_status[$name]}: $(head -n 1 "$tmp/first_err.$name")")
    elif [ -s "$tmp/first_err.$name" ]; then
      first="$(head -n 1 "$tmp/first_err.$name" | cut -c 1-160)"
      if [ "$name" = vantor ]; then
        warnings+=("$label: vantor-stream reported $(wc -l < "$tmp/first_err.$name") diagnostics, the first: $first")
      else
        warnings+=("$label: note: $name said: $first")
      fi
    fi
  done
  for name in "$@"; do
    [ "$name" = vantor ] || [ "${timed_out[$name]}" = 1 ] || [ "${timed_out[vantor]}" = 1 ] && continue
    if ! cmp -s "$tmp/tokens.vantor" "$tmp/tokens.$name"; then
      verdict="DIFFER"
      # cmp answers 1 for a difference; it names the first differing byte
      at=$({ cmp "$tmp/tokens.vantor" "$tmp/tokens.$name" 2>/dev/null || true; } | awk '/differ/ { print $5 }' | tr -d ',')
      if [ -z "$at" ]; then
        warnings+=("$label: tokens differ: one of vantor's and $name's stripped outputs is a prefix of the other ($(stat -c %s "$tmp/tokens.vantor") against $(stat -c %s "$tmp/tokens.$name") bytes)")
      else
        warnings+=("$label: tokens differ between vantor and $name at byte $at of the stripped outputs: vantor '$(excerpt "$tmp/tokens.vantor" "$at")', $name '$(excerpt "$tmp/tokens.$name" "$at")'")
      fi
    fi
  done
  check_verdict="$verdict"
}

header() {
  printf "%-22s %6s  %8s %8s %8s  %6s %6s  %8s %8s %8s  %s\n" "" "input" "vantor" "cpp" "mcpp" "vantor" "vantor" "vantor" "cpp" "mcpp" "tokens"
  printf "%-22s %6s  %8s %8s %8s  %6s %6s  %8s %8s %8s  %s\n" "kind" "MiB" "MiB/s" "MiB/s" "MiB/s" "/cpp" "/mcpp" "peak MiB" "peak MiB" "peak MiB" ""
}

header
for kind in $kinds; do
  counts="-"
  [ "$kind" = many-macros ] && counts="$defs"
  for size in $sizes; do
    for count in $counts; do
      label="$kind"
      [ "$count" != "-" ] && label="$kind:$count"
      make_corpus "$kind" "$size" "$count"
      # shellcheck disable=SC2086
      measure "$corpus_in" "$corpus_include" $tools
      # shellcheck disable=SC2086
      check_outputs "$label $size MiB" $tools
      declare -A speed peak
      for name in vantor cpp mcpp; do
        speed[$name]="-"; peak[$name]="-"
      done
      for name in $tools; do
        speed[$name]=$(mibs "$corpus_bytes" "${best_ns[$name]}")
        [ "${timed_out[$name]}" = 1 ] && speed[$name]="<${speed[$name]}"
        peak[$name]=$(kib_to_mib "${best_kib[$name]}")
      done
      printf "%-22s %6s  %8s %8s %8s  %6s %6s  %8s %8s %8s  %s\n" "$label" \
        "$(awk -v b="$corpus_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')" \
        "${speed[vantor]}" "${speed[cpp]}" "${speed[mcpp]}" \
        "$(ratio "${speed[vantor]}" "${speed[cpp]}")" "$(ratio "${speed[vantor]}" "${speed[mcpp]}")" \
        "${peak[vantor]}" "${peak[cpp]}" "${peak[mcpp]}" "$check_verdict"
      rm -rf "$tmp"/corpus-* "$tmp"/tokens.*
    done
  done
done

if [ ${#warnings[@]} -gt 0 ]; then
  echo
  for line in "${warnings[@]}"; do echo "warning: $line"; done
fi

if [ "$mem_size" != 0 ] && [ -n "$mem_kinds" ]; then
  echo
  small="${sizes%% *}"
  echo "peak memory of vantor-stream at $small MiB against $mem_size MiB of input:"
  for kind in $mem_kinds; do
    peaks=()
    for size in "$small" "$mem_size"; do
      make_corpus "$kind" "$size" 100000
      measure "$corpus_in" "$corpus_include" vantor
      peaks+=("${best_kib[vantor]}")
      rm -rf "$tmp"/corpus-* "$tmp"/tokens.*
    done
    printf "  %-14s %8s MiB peak at %s MiB, %8s MiB at %s MiB: growth %s MiB\n" "$kind" \
      "$(kib_to_mib "${peaks[0]}")" "$small" "$(kib_to_mib "${peaks[1]}")" "$mem_size" \
      "$(awk -v a="${peaks[0]}" -v b="${peaks[1]}" 'BEGIN { g = (b - a) / 1024; if (g < 0.05 && g > -0.05) g = 0; printf "%.1f", g }')"
  done
fi
