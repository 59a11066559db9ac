#!/usr/bin/env bash
# Whole-process comparison of "vantor-stream prepro" with four peers on the
# corpora of bench/prepro_corpus.py, every kind or those named: GCC's cpp
# (its fastest setting), clang's preprocessor, tcc's and mcpp. For each
# corpus it prints the processor time of each tool (user + system of the
# whole process tree, the process pinned to one core, the least of REPS runs,
# the tools taking turns within each repetition), the ratio of each peer's
# time to vantor-stream's (above 1: vantor-stream is faster), each tool's
# peak resident memory, and how far the runs of one tool spread. Each corpus
# is preprocessed file to file.
#
# usage: bench/prepro_compare.sh [OPTIONS]
#   --tool PATH        the vantor-stream binary (default: build/vantor-stream,
#                      then build-*/vantor-stream)
#   --tool-args "..."  further options for vantor-stream prepro, placed before
#                      -o (for example a run-time mode to compare)
#   --kinds "..."      the corpus kinds (default: every kind of
#                      bench/prepro_corpus.py --list; its --help says what
#                      each holds)
#   --sizes "8 32"     corpus sizes in MiB (default: 8)
#   --defs "..."       definition counts for the many-macros kind, one corpus
#                      each (default: "1000 10000 100000 1000000")
#   --peers "..."      the peers to run, of cpp clang tcc mcpp (default: all
#                      that are installed or can be)
#   --reps N           repetitions per tool and corpus; the least processor
#                      time counts (default: 5)
#   --cpu N            the core every run is pinned to (default: the highest
#                      one this shell may use; 0 is the one other work most
#                      often lands on)
#   --seed N           the corpora's seed (default: 1)
#   --time-limit S     a run that takes longer (wall clock) is stopped, its
#                      tool's figure shown as a bound ('>') and its remaining
#                      runs on that corpus skipped (default: 300; mcpp takes
#                      hours on 10^6 definitions)
#   --mem-size MIB     the large size at which only vantor-stream's peak memory
#                      is compared with that at the first size (0: skip;
#                      default: 128)
#   --mem-kinds "..."  the kinds of that comparison (default: plain macro
#                      comment-heavy)
#   --quick            a preset that runs in a few minutes: --sizes 1,
#                      --defs "1000 10000 100000", --reps 3, --time-limit 60,
#                      --mem-size 0; options given as well win
#
# Run as root, the script installs tcc, mcpp and clang with apt-get when they
# are missing; a peer that is still missing is left out. It prints the
# commands it times, so that a figure can be reproduced by hand; the times
# come from wait4's resource usage of the pinned process, which also gives
# the peak memory (ru_maxrss), by a small C runner that it compiles in its
# temporary folder (with cc, installed as gcc when missing). The folder
# kinds (include-heavy, guarded-tree) are preprocessed from their main.txt;
# their size is that of all their files, each counted once, and the peers
# get -I on the folder (this preprocessor looks in the main file's folder
# first, they in the including file's).
#
# Memory per definition: for the many-macros kind, each tool also reads once
# a text of only the first N definitions of that corpus (N of --defs); its
# peak there, less its peak on an empty text, divided by N, is what a
# definition costs it (the bytes of the definition's text included, for a
# tool that keeps its input).
#
# The tokens check strips every blank and line end from the outputs and
# compares what is left with vantor-stream's: the tools differ in blanks
# (this preprocessor sets every expansion between blanks) but must not
# differ in anything else on these corpora. A difference (naming the peer
# and the corpus), a diagnostic or a failed run is reported as a warning
# under the table; the comparison goes on.
set -Eeuo pipefail
trap 'echo "prepro_compare.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
gen="$here/prepro_corpus.py"

all_peers="cpp clang tcc mcpp"
declare -A given
tool=""
tool_args=""
kinds="$(python3 "$gen" --list | tr '\n' ' ')"
sizes="8"
defs="1000 10000 100000 1000000"
peers="$all_peers"
reps=5
cpu=""
seed=1
time_limit=300
mem_size=128
mem_kinds="plain macro comment-heavy"
quick=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift; continue ;;
    -h|--help) sed -n '2,/^set -Eeuo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
  esac
  if [ $# -lt 2 ]; then echo "prepro_compare.sh: '$1' needs a value (or is unknown)" >&2; exit 2; fi
  case "$1" in
    --tool) tool="$2" ;;
    --tool-args) tool_args="$2" ;;
    --kinds) kinds="$2" ;;
    --sizes) sizes="$2" ;;
    --defs) defs="$2" ;;
    --peers) peers="$2" ;;
    --reps) reps="$2" ;;
    --cpu) cpu="$2" ;;
    --seed) seed="$2" ;;
    --time-limit) time_limit="$2" ;;
    --mem-size) mem_size="$2" ;;
    --mem-kinds) mem_kinds="$2" ;;
    *) echo "prepro_compare.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  given[$1]=1
  shift 2
done
if [ $quick = 1 ]; then
  [ -n "${given[--sizes]:-}" ] || sizes=1
  [ -n "${given[--defs]:-}" ] || defs="1000 10000 100000"
  [ -n "${given[--reps]:-}" ] || reps=3
  [ -n "${given[--time-limit]:-}" ] || time_limit=60
  [ -n "${given[--mem-size]:-}" ] || mem_size=0
fi

known_kinds=" $(python3 "$gen" --list | tr '\n' ' ') "
for kind in $kinds $mem_kinds; do
  if [[ "$known_kinds" != *" $kind "* ]]; then
    echo "prepro_compare.sh: unknown kind '$kind'; the kinds are:$known_kinds" >&2
    exit 2
  fi
done
for peer in $peers; do
  if [[ " $all_peers " != *" $peer "* ]]; then
    echo "prepro_compare.sh: unknown peer '$peer'; the peers are: $all_peers" >&2
    exit 2
  fi
done
if ! [[ "$reps" =~ ^[1-9][0-9]*$ ]]; then echo "prepro_compare.sh: --reps needs a positive count" >&2; exit 2; fi

if [ -z "$tool" ]; then
  for candidate in "$repo/build/vantor-stream" "$repo"/build-*/vantor-stream; do
    if [ -x "$candidate" ]; then tool="$candidate"; break; fi
  done
fi
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
  echo "prepro_compare.sh: no vantor-stream binary found; build it or pass --tool" >&2
  exit 2
fi

apt_updated=0
install_if_missing() {  # command package
  if ! command -v "$1" >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing $2 ..." >&2
    if ! apt-get install -y "$2" >/dev/null 2>&1; then
      [ $apt_updated = 1 ] || { apt-get update >/dev/null 2>&1 || true; apt_updated=1; }
      apt-get install -y "$2" >/dev/null 2>&1 || true
    fi
  fi
}
for peer in $peers; do install_if_missing "$peer" "$peer"; done
install_if_missing taskset util-linux
install_if_missing cc gcc
if ! command -v taskset >/dev/null 2>&1; then
  echo "prepro_compare.sh: taskset (util-linux) is needed to pin the runs" >&2
  exit 2
fi
missing=()
present=()
for peer in $peers; do
  if command -v "$peer" >/dev/null 2>&1; then present+=("$peer"); else missing+=("$peer"); fi
done
peers="${present[*]}"
tools="vantor${peers:+ $peers}"

if [ -z "$cpu" ]; then
  cpu="$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')"
fi
if ! [[ "$cpu" =~ ^[0-9]+$ ]] || ! python3 -c "import os, sys; sys.exit(0 if $cpu in os.sched_getaffinity(0) else 1)"; then
  echo "prepro_compare.sh: core '$cpu' is not one this shell may run on" >&2
  exit 2
fi

tmp="$(mktemp -d "${TMPDIR:-/tmp}/prepro_compare.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
trap 'echo "prepro_compare.sh: stopped by a signal" >&2; exit 130' INT TERM HUP

# Runs one command, pinned, and prints "cpu_ns peak_kib status": user plus
# system time and the peak resident memory from wait4's resource usage of
# the process (and the children it waited for), the exit status, or 124 when
# the run was stopped at the time limit (its process group is killed). It is
# a small C program because a process's peak counts that of the process it
# was forked from: forked from python or perf, every tool would seem to need
# at least their 10 MiB. Forked from this runner, the floor is its own few
# hundred KiB.
cat > "$tmp/run.c" <<'C'
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

static pid_t child;
static volatile sig_atomic_t stopped;

static void Stop(int sig) {
  (void)sig;
  stopped = 1;
  if (kill(-child, SIGKILL) != 0) kill(child, SIGKILL);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: run LIMIT_S ERR_FILE COMMAND...\n");
    return 2;
  }
  const double limit = atof(argv[1]);
  child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    const int err = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    execvp(argv[3], argv + 3);
    fprintf(stderr, "cannot run %s: %s\n", argv[3], strerror(errno));
    _exit(127);
  }
  setpgid(child, child);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = Stop;
  sigaction(SIGALRM, &action, NULL);
  struct itimerval timer;
  memset(&timer, 0, sizeof timer);
  timer.it_value.tv_sec = (time_t)limit;
  timer.it_value.tv_usec = (suseconds_t)((limit - (double)(time_t)limit) * 1e6);
  setitimer(ITIMER_REAL, &timer, NULL);
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0)
    if (errno != EINTR) return 2;
  const long long ns = ((long long)usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                       ((long long)usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
  const int code = stopped ? 124 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%lld %ld %d\n", ns, usage.ru_maxrss, code);
  return 0;
}
C
if ! cc -O2 -o "$tmp/prepro_compare_run" "$tmp/run.c" 2>"$tmp/cc.log"; then
  cat "$tmp/cc.log" >&2
  echo "prepro_compare.sh: a C compiler (cc) is needed for the runner" >&2
  exit 2
fi

# The command line of each tool for input $1, output $2 and the include
# options $3 (empty, or -I and the corpus folder). The corpora end in .txt:
# clang and tcc are told that they hold C.
cmd_vantor() { echo "$tool prepro${tool_args:+ $tool_args} -o $2 $1"; }
cmd_cpp() { echo "cpp -P -undef -nostdinc -ftrack-macro-expansion=0${3:+ $3} $1 -o $2"; }
cmd_clang() { echo "clang -E -P -undef -nostdinc -x c${3:+ $3} $1 -o $2"; }
cmd_tcc() { echo "tcc -E -P -xc${3:+ $3} $1 -o $2"; }
cmd_mcpp() { echo "mcpp -P -N -I- -e utf8 -V199901L${3:+ $3} $1 $2"; }

load() { cut -d ' ' -f 1-3 /proc/loadavg; }

echo "vantor-stream: $tool"
echo "commands (input IN, output OUT; the folder kinds add -I DIR for the peers):"
for name in $tools; do echo "  taskset -c $cpu $("cmd_$name" IN OUT)"; done
for name in "${missing[@]}"; do echo "  ($name is not installed and could not be: left out)"; done
echo "corpora: python3 $gen KIND SIZE OUT --seed $seed [--defs N]"
echo "processor time (user + system, from wait4) on core $cpu, least of $reps runs each, the tools taking turns;"
echo "peak memory: the highest ru_maxrss of those runs; a run is stopped after $time_limit s"
echo "ratio xPEER: PEER's time over vantor-stream's (above 1: vantor-stream is faster);"
echo "spread: the largest of the tools' (median - least) / least over the runs"
echo "load average at the start: $(load) ($(nproc) cores)"
echo

# Runs one tool once; prints "nanoseconds peak_kib exit_status", or
# "0 0 lost" when the runner itself was stopped (by a signal from outside).
run_once() {  # name in out include_options
  local cmd result
  cmd="$("cmd_$1" "$2" "$3" "$4")"
  # shellcheck disable=SC2086
  result="$("$tmp/prepro_compare_run" "$time_limit" "$tmp/err.$1" taskset -c "$cpu" $cmd)" || true
  echo "${result:-0 0 lost}"
}

# What is left of an output without blanks and line ends.
stripped() { tr -d ' \t\r\n\f\v' < "$1"; }

# The least time (ns), the highest peak memory (KiB) and the spread (%) per
# tool, in globals; the first run's output of each tool is stripped into
# $tmp/tokens.NAME and its status and messages kept for the checks. A tool
# stopped at the time limit is marked in timed_out and not run again on
# this corpus.
declare -A best_ns best_kib first_status timed_out spread samples
current=""  # the corpus being measured, for the warnings
measure() {  # corpus include_options tools...
  local corpus="$1" include="$2"; shift 2
  local names=("$@") count=$# name r i ns kib status
  for name in "${names[@]}"; do
    best_ns[$name]=0; best_kib[$name]=0; timed_out[$name]=0; samples[$name]=""; spread[$name]=0
    first_status[$name]=lost
  done
  for ((r = 0; r < reps; r++)); do
    # each repetition starts with the next tool, so that none always runs
    # right after the generator or right after the same neighbour
    for ((i = 0; i < count; i++)); do
      name="${names[$(( (r + i) % count ))]}"
      [ "${timed_out[$name]}" = 1 ] && continue
      read -r ns kib status < <(run_once "$name" "$corpus" "$tmp/out.$name" "$include")
      if [ "$status" = lost ]; then
        warnings+=("$current: a run of $name was lost: its runner was stopped from outside")
        rm -f "$tmp/out.$name"
        continue
      fi
      if [ "$status" = 124 ]; then
        # a run stopped after one that finished is noise; one stopped
        # first leaves only a bound
        if [ "${best_ns[$name]}" = 0 ]; then
          timed_out[$name]=1
          first_status[$name]=124
          best_ns[$name]=$(( time_limit * 1000000000 ))
          if [ "$kib" -gt "${best_kib[$name]}" ]; then best_kib[$name]=$kib; fi
        fi
        rm -f "$tmp/out.$name"
        continue
      fi
      samples[$name]="${samples[$name]} $ns"
      if [ "${best_ns[$name]}" = 0 ] || [ "$ns" -lt "${best_ns[$name]}" ]; then best_ns[$name]=$ns; fi
      if [ "$kib" -gt "${best_kib[$name]}" ]; then best_kib[$name]=$kib; fi
      if [ ! -f "$tmp/tokens.$name" ]; then
        first_status[$name]=$status
        cp "$tmp/err.$name" "$tmp/first_err.$name"
        if [ -f "$tmp/out.$name" ]; then stripped "$tmp/out.$name" > "$tmp/tokens.$name"; else : > "$tmp/tokens.$name"; fi
      fi
      rm -f "$tmp/out.$name"
    done
  done
  for name in "${names[@]}"; do
    spread[$name]=$(echo "${samples[$name]}" | tr ' ' '\n' | sed '/^$/d' | sort -n |
      awk '{ v[NR] = $1 } END { if (NR < 2 || v[1] == 0) { print 0; exit }
             m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print (m - v[1]) / v[1] * 100 }')
  done
}

ms() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }
mibs() {  # bytes ns
  awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.1f", (b / 1048576) / (ns / 1e9) }'
}
# The ratio of a peer's time to vantor-stream's; a time that is a bound
# ('>') makes the ratio one.
ratio() {  # peer_ms vantor_ms
  local p="${1#>}" v="${2#>}" mark=""
  if [ "$p" = "-" ] || [ "$v" = "-" ]; then echo "-"; return; fi
  if [ "$p" != "$1" ] && [ "$v" != "$2" ]; then echo "-"; return; fi
  [ "$p" != "$1" ] && mark=">"
  [ "$v" != "$2" ] && mark="<"
  awk -v a="$p" -v b="$v" -v m="$mark" 'BEGIN { if (b > 0) printf "%s%.2f", m, a / b; else printf "-" }'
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
# and notes failed runs and messages; sets check_verdict for the table.
check_outputs() {  # label tools...
  local label="$1"; shift
  local differ=() name at first
  for name in "$@"; do
    if [ "${timed_out[$name]}" = 1 ]; then
      warnings+=("$label: $name was stopped after $time_limit s; its tokens are not compared")
    elif [ "${first_status[$name]}" = lost ]; then
      warnings+=("$label: every run of $name was lost")
    elif [ "${first_status[$name]}" != 0 ]; then
      warnings+=("$label: $name exited with status ${first_status[$name]}: $(head -n 1 "$tmp/first_err.$name" || true)")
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
    if [ ! -f "$tmp/tokens.$name" ] || [ ! -f "$tmp/tokens.vantor" ]; then continue; fi
    if ! cmp -s "$tmp/tokens.vantor" "$tmp/tokens.$name"; then
      differ+=("$name")
      # cmp answers 1 for a difference; it names the first differing byte
      at=$({ cmp "$tmp/tokens.vantor" "$tmp/tokens.$name" 2>/dev/null || true; } | awk '/differ/ { print $5 }' | tr -d ',')
      if [ -z "$at" ]; then
        warnings+=("$label: tokens differ: one of vantor's and $name's stripped outputs is a prefix of the other ($(stat -c %s "$tmp/tokens.vantor") against $(stat -c %s "$tmp/tokens.$name") bytes)")
      else
        warnings+=("$label: tokens differ between vantor and $name at byte $at of the stripped outputs: vantor '$(excerpt "$tmp/tokens.vantor" "$at")', $name '$(excerpt "$tmp/tokens.$name" "$at")'")
      fi
    fi
  done
  if [ ${#differ[@]} = 0 ]; then
    check_verdict="agree"
  else
    check_verdict="DIFFER:$(IFS=,; echo "${differ[*]}")"
  fi
}

# The table: one column of times per tool, one ratio per peer, one peak per
# tool.
# shellcheck disable=SC2206
peer_list=($peers)
# shellcheck disable=SC2206
tool_list=($tools)
row() {  # label MiB MiB/s times... ratios... peaks... spread tokens
  local out
  out=$(printf "%-20s %6s %7s" "$1" "$2" "$3"); shift 3
  local k
  for ((k = 0; k < ${#tool_list[@]}; k++)); do out+=$(printf " %9s" "$1"); shift; done
  out+=" "
  for ((k = 0; k < ${#peer_list[@]}; k++)); do out+=$(printf " %6s" "$1"); shift; done
  out+=" "
  for ((k = 0; k < ${#tool_list[@]}; k++)); do out+=$(printf " %7s" "$1"); shift; done
  out+=$(printf "  %6s  %s" "$1" "$2")
  echo "$out"
}
header() {
  local name first=() second=()
  first+=("" "input" "vantor"); second+=("kind" "MiB" "MiB/s")
  for name in "${tool_list[@]}"; do first+=("$name"); second+=("ms"); done
  for name in "${peer_list[@]}"; do first+=("x$name"); second+=(""); done
  for name in "${tool_list[@]}"; do first+=("$name"); second+=("peakMiB"); done
  first+=("spread" "tokens"); second+=("%" "")
  row "${first[@]}"
  row "${second[@]}"
}

# Peak memory (KiB) per tool and definition count over a text of only the
# definitions, for the memory per definition; "0" is the empty text.
declare -A defs_kib
measure_definitions() {  # many-macros corpus count
  local corpus="$1" count="$2" file="$tmp/defs-$2.txt" name ns kib status
  head -n "$(( count + 2 ))" "$corpus" > "$file"
  echo "end ;" >> "$file"
  if [ -z "${defs_kib[vantor:0]:-}" ]; then
    printf '// no definitions\n\nend ;\n' > "$tmp/defs-0.txt"
    for name in $tools; do
      read -r ns kib status < <(run_once "$name" "$tmp/defs-0.txt" "$tmp/out.$name" "")
      defs_kib[$name:0]=$kib
      rm -f "$tmp/out.$name"
    done
  fi
  for name in $tools; do
    read -r ns kib status < <(run_once "$name" "$file" "$tmp/out.$name" "")
    if [ "$status" = 0 ]; then defs_kib[$name:$count]=$kib; else defs_kib[$name:$count]="-"; fi
    [ "$status" = 124 ] && warnings+=("definitions only, $count: $name was stopped after $time_limit s")
    rm -f "$tmp/out.$name"
  done
  rm -f "$file"
}

header
counted_defs=()
for kind in $kinds; do
  counts="-"
  [ "$kind" = many-macros ] && counts="$defs"
  first_size=1
  for size in $sizes; do
    for count in $counts; do
      label="$kind"
      [ "$count" != "-" ] && label="$kind:$count"
      make_corpus "$kind" "$size" "$count"
      current="$label $size MiB"
      # shellcheck disable=SC2086
      measure "$corpus_in" "$corpus_include" $tools
      # shellcheck disable=SC2086
      check_outputs "$label $size MiB" $tools
      times=(); ratios=(); peaks=()
      worst=0
      for name in $tools; do
        t="$(ms "${best_ns[$name]}")"
        [ "${timed_out[$name]}" = 1 ] && t=">$t"
        [ "${best_ns[$name]}" = 0 ] && t="-"
        times+=("$t")
        peaks+=("$(kib_to_mib "${best_kib[$name]}")")
        worst=$(awk -v a="$worst" -v b="${spread[$name]}" 'BEGIN { print (b > a) ? b : a }')
      done
      for name in $peers; do
        t="$(ms "${best_ns[$name]}")"
        [ "${timed_out[$name]}" = 1 ] && t=">$t"
        [ "${best_ns[$name]}" = 0 ] && t="-"
        ratios+=("$(ratio "$t" "${times[0]}")")
      done
      speed="-"
      [ "${best_ns[vantor]}" = 0 ] || speed="$(mibs "$corpus_bytes" "${best_ns[vantor]}")"
      [ "${timed_out[vantor]}" = 1 ] && speed="<$speed"
      row "$label" "$(awk -v b="$corpus_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')" "$speed" \
        "${times[@]}" "${ratios[@]}" "${peaks[@]}" "$(awk -v s="$worst" 'BEGIN { printf "%.1f", s }')" "$check_verdict"
      if [ "$count" != "-" ] && [ $first_size = 1 ]; then
        measure_definitions "$corpus_in" "$count"
        counted_defs+=("$count")
      fi
      rm -rf "$tmp"/corpus-* "$tmp"/tokens.*
    done
    first_size=0
  done
done

if [ ${#counted_defs[@]} -gt 0 ]; then
  echo
  echo "memory per definition: (peak over the first N definitions of many-macros) - (peak over an empty text), over N"
  line=$(printf "%-10s" "N")
  for name in $tools; do line+=$(printf " %20s" "$name B/def (peakMiB)"); done
  echo "$line"
  for count in "${counted_defs[@]}"; do
    line=$(printf "%-10s" "$count")
    for name in $tools; do
      kib="${defs_kib[$name:$count]}"
      if [ "$kib" = "-" ]; then
        cell="-"
      else
        cell="$(awk -v k="$kib" -v z="${defs_kib[$name:0]}" -v n="$count" \
          'BEGIN { printf "%.0f (%.1f)", (k - z) * 1024 / n, k / 1024 }')"
      fi
      line+=$(printf " %20s" "$cell")
    done
    echo "$line"
  done
fi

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
      current="$kind $size MiB (memory)"
      measure "$corpus_in" "$corpus_include" vantor
      peaks+=("${best_kib[vantor]}")
      rm -rf "$tmp"/corpus-* "$tmp"/tokens.*
    done
    printf "  %-14s %8s MiB peak at %s MiB, %8s MiB at %s MiB: growth %s MiB\n" "$kind" \
      "$(kib_to_mib "${peaks[0]}")" "$small" "$(kib_to_mib "${peaks[1]}")" "$mem_size" \
      "$(awk -v a="${peaks[0]}" -v b="${peaks[1]}" 'BEGIN { g = (b - a) / 1024; if (g < 0.05 && g > -0.05) g = 0; printf "%.1f", g }')"
  done
fi
echo
echo "load average at the end: $(load)"
