#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (VTR_BUILD_FUZZ=ON, in its own build
# directory) and runs each for SECONDS from a copy of its seed corpus, so the
# repository is never written. Fails when any target crashes, leaks, draws a
# sanitizer report, runs out of memory or times out on one input. Prints each
# target's executions per second and its final coverage ("cov:").
#
#   fuzz/run_fuzzers.sh SECONDS [TARGET...]
#
# Environment: VTR_FUZZ_BUILD (build directory, default build-fuzz),
# VTR_FUZZ_PARALLEL (targets run at the same time, default 1),
# VTR_FUZZ_KEEP (a directory that receives the grown corpora, logs and any
# crashing input; default: a temporary directory that is removed, unless a
# target failed).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_prepro fuzz_prepro_modes fuzz_checked fuzz_unicode fuzz_indiv)

build=${VTR_FUZZ_BUILD:-build-fuzz}
parallel=${VTR_FUZZ_PARALLEL:-1}
# Per input: 10 s is far above any sound input (milliseconds) and catches a hang.
timeout_per_input=10
rss_limit_mb=2048

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTR_BUILD_FUZZ=ON \
  -DVTR_WERROR=ON -DVTR_BUILD_TESTS=OFF -DVTR_BUILD_BENCH=OFF -DVTR_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j 6

if [ -n "${VTR_FUZZ_KEEP:-}" ]; then
  work=$VTR_FUZZ_KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
fi

run_one() {
  local target=$1
  local name=${target#fuzz_}
  local dir="$work/$target"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  # The differential target of a service starts from that service's seeds.
  cp fuzz/corpus/"${name%_modes}"/* "$dir/corpus/"
  local status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$target" "$dir/corpus" -max_total_time="$seconds" -timeout="$timeout_per_input" \
    -rss_limit_mb="$rss_limit_mb" -artifact_prefix="$dir/artifacts/" -print_final_stats=1 \
    >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
printf '%-14s %10s %8s %8s  %s\n' target exec/s cov: corpus result
for target in "${targets[@]}"; do
  dir="$work/$target"
  status=$(cat "$dir/status")
  # libFuzzer's last status line: "#N DONE cov: C ft: F corp: K/S ... exec/s: E ..."
  last=$(grep -E '^#[0-9]+' "$dir/log" | tail -1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  corp=$(sed -nE 's/.* corp: ([0-9]+)\/.*/\1/p' <<<"$last")
  execs=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$dir/log" | tail -1)
  findings=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|check failed' "$dir/log" || true)
  result=ok
  if [ "$status" != 0 ] || [ "$findings" != 0 ]; then
    result="FAILED (exit $status)"
    failed=1
  fi
  printf '%-14s %10s %8s %8s  %s\n' "$target" "${execs:-?}" "${cov:-?}" "${corp:-?}" "$result"
  if [ "$result" != ok ]; then
    grep -E 'ERROR:|runtime error:|check failed|SUMMARY|Test unit written|artifact_prefix' "$dir/log" | head -20 | sed 's/^/    /'
  fi
done

if [ "$failed" != 0 ]; then
  echo "fuzzing failed; logs and inputs in $work" >&2
  exit 1
fi
[ -z "${VTR_FUZZ_KEEP:-}" ] && rm -rf "$work"
exit 0
