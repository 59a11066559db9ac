#!/usr/bin/env bash
# Whole-process comparison of "vantor-stream prepro" with GCC's cpp (its
# fastest setting) and, when installed, mcpp, on the reproducible corpora of
# ../shared/bench/gen_corpus.py: throughput in MiB/s (best of REPS runs, the
# tools alternating within each repetition), peak resident memory, and the
# ratios. Each corpus is preprocessed file to file.
#
# usage: bench/prepro_compare.sh [--tool PATH] [--sizes "8 32"] [--mem-size 128] [--reps 3]
#   --tool      the vantor-stream binary (default: build/vantor-stream, then build-*/vantor-stream)
#   --sizes     corpus sizes in MiB for the speed comparison
#   --mem-size  the large size at which only peak memory is compared (0: skip)
#   --reps      repetitions per tool and corpus; the best time counts
#
# Run as root, the script installs mcpp and GNU time with apt-get when they
# are missing. The commands it times are printed first, so that a figure can
# be reproduced by hand.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
gen="$repo/../shared/bench/gen_corpus.py"

tool=""
sizes="8 32"
mem_size=128
reps=3
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --mem-size) mem_size="$2"; shift 2 ;;
    --reps) reps="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "prepro_compare.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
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
if [ ! -f "$gen" ]; then
  echo "prepro_compare.sh: corpus generator not found at $gen" >&2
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
have_mcpp=0
command -v mcpp >/dev/null 2>&1 && have_mcpp=1

tmp="$(mktemp -d "${TMPDIR:-/tmp}/prepro_compare.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

# The command line of each tool for input $1 and output $2.
cmd_vantor() { echo "$tool prepro -o $2 $1"; }
cmd_cpp() { echo "cpp -P -undef -nostdinc -ftrack-macro-expansion=0 $1 -o $2"; }
cmd_mcpp() { echo "mcpp -P -N -I- -e utf8 -V199901L $1 $2"; }

echo "vantor-stream: $tool"
echo "commands (input IN, output OUT):"
echo "  $(cmd_vantor IN OUT)"
echo "  $(cmd_cpp IN OUT)"
[ $have_mcpp = 1 ] && echo "  $(cmd_mcpp IN OUT)" || echo "  (mcpp not installed: skipped)"
echo "best of $reps runs each, alternating; peak memory from /usr/bin/time -f %M"
echo

# Runs one tool once; prints "seconds peak_kib".
run_once() {  # name in out
  local cmd
  cmd="$("cmd_$1" "$2" "$3")"
  local t0 t1
  t0=$(date +%s%N)
  # mcpp and cpp report diagnostics on stderr; nothing is expected, keep it quiet.
  /usr/bin/time -f "%M" -o "$tmp/mem" $cmd >/dev/null 2>"$tmp/err" || true
  t1=$(date +%s%N)
  local mem
  mem=$(tail -n 1 "$tmp/mem")
  echo "$(( t1 - t0 )) $mem"
}

# Best time (ns) and the peak memory of that run, per tool, in globals.
declare -A best_ns best_kib
measure() {  # corpus tools...
  local corpus="$1"; shift
  local name
  for name in "$@"; do best_ns[$name]=0; best_kib[$name]=0; done
  local r
  for ((r = 0; r < reps; r++)); do
    for name in "$@"; do
      read -r ns kib < <(run_once "$name" "$corpus" "$tmp/out.$name")
      if [ "${best_ns[$name]}" = 0 ] || [ "$ns" -lt "${best_ns[$name]}" ]; then best_ns[$name]=$ns; fi
      if [ "$kib" -gt "${best_kib[$name]}" ]; then best_kib[$name]=$kib; fi
      rm -f "$tmp/out.$name"
    done
  done
}

mibs() {  # bytes ns
  awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.1f", (b / 1048576) / (ns / 1e9) }'
}
ratio() {  # a b
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'
}

tools="vantor cpp"
[ $have_mcpp = 1 ] && tools="$tools mcpp"

printf "%-6s %5s  %-7s %9s %10s\n" kind MiB tool "MiB/s" "peak MiB"
for kind in plain macro; do
  for size in $sizes; do
    corpus="$tmp/$kind-$size.txt"
    python3 "$gen" "$kind" "$size" "$corpus"
    bytes=$(stat -c %s "$corpus")
    # shellcheck disable=SC2086
    measure "$corpus" $tools
    declare -A speed
    for name in $tools; do
      speed[$name]=$(mibs "$bytes" "${best_ns[$name]}")
      printf "%-6s %5s  %-7s %9s %10s\n" "$kind" "$size" "$name" "${speed[$name]}" \
        "$(awk -v k="${best_kib[$name]}" 'BEGIN { printf "%.1f", k / 1024 }')"
    done
    line="  ratio vantor/cpp $(ratio "${speed[vantor]}" "${speed[cpp]}")"
    [ $have_mcpp = 1 ] && line="$line, vantor/mcpp $(ratio "${speed[vantor]}" "${speed[mcpp]}")"
    echo "$line"
    rm -f "$corpus"
  done
done

if [ "$mem_size" != 0 ]; then
  echo
  echo "peak memory of vantor-stream, small against large input:"
  small="${sizes%% *}"
  for kind in plain macro; do
    for size in "$small" "$mem_size"; do
      corpus="$tmp/$kind-$size.txt"
      python3 "$gen" "$kind" "$size" "$corpus"
      measure "$corpus" vantor
      printf "  %-6s %5s MiB: %8.1f MiB peak\n" "$kind" "$size" "$(awk -v k="${best_kib[vantor]}" 'BEGIN { print k / 1024 }')"
      eval "peak_${kind}_${size}=${best_kib[vantor]}"
      rm -f "$corpus"
    done
    eval "a=\$peak_${kind}_${small} b=\$peak_${kind}_${mem_size}"
    echo "  $kind growth ${small} -> ${mem_size} MiB: $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", (b - a) / 1024 }') MiB"
  done
fi
