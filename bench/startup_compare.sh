#!/usr/bin/env bash
# Start-up cost: vantor-stream prepro on an empty input beside tcc -E and
# mcpp on an empty input, the three as whole processes, output to
# /dev/null. Each one's processor time (user + system, as the kernel
# accounts it to the child) is the least of RUNS runs, the tools taking
# turns run after run. Then, once each, what the loader and the system see:
# system calls, failed opens, libraries mapped and the loader's relocations.
#
# Usage: bench/startup_compare.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a configured and built tree (default build); its tool is
#              timed installed (cmake --install into a temporary prefix, as
#              a user runs it) and from the build tree
#   RUNS       runs per program, the least counts (default 21)
# Installs tcc, mcpp and strace with apt-get when they are missing (run as
# root for that); a peer that cannot be had is left out, saying so.
set -euo pipefail

build=${1:-build}
runs=${2:-21}
tool_built=$build/vantor-stream
[ -x "$tool_built" ] || { echo "no tool in $build (build first, or name the build folder)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed for the timings" >&2; exit 2; }

missing=()
for pair in tcc:tcc mcpp:mcpp strace:strace; do
  command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "not root: ${missing[*]} cannot be installed and are left out"
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vtr-startup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
: >"$work/empty.txt"
: >"$work/empty.c"

# Each row: a label and the command.
rows=("vantor-stream (installed)|$work/prefix/bin/vantor-stream prepro $work/empty.txt"
      "vantor-stream (build tree)|$(cd "$(dirname "$tool_built")" && pwd)/vantor-stream prepro $work/empty.txt")
command -v tcc >/dev/null && rows+=("tcc -E|$(command -v tcc) -E $work/empty.c")
command -v mcpp >/dev/null && rows+=("mcpp|$(command -v mcpp) $work/empty.c")

python3 - "$work" "$runs" "${rows[@]}" <<'PY'
import os, re, subprocess, sys

work, runs = sys.argv[1], int(sys.argv[2])
rows = [r.split('|', 1) for r in sys.argv[3:]]
for label, cmd in rows:
    print('%-28s $ %s >/dev/null' % (label, cmd.replace(work, '$WORK')))

devnull = os.open(os.devnull, os.O_WRONLY)
def cpu_ms(argv):
    # posix_spawn: the child starts as the program, with none of this
    # interpreter's work after a fork charged to it.
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit('%s: exit %d' % (' '.join(argv), os.waitstatus_to_exitcode(status)))
    return (usage.ru_utime + usage.ru_stime) * 1000.0

# The rows take turns, each run starting at the next row, so that a drift
# of the machine's load weighs on every row alike.
times = {label: [] for label, _ in rows}
for run in range(runs):
    for i in range(len(rows)):
        label, cmd = rows[(run + i) % len(rows)]
        times[label].append(cpu_ms(cmd.split()))

def strace_counts(argv):
    log = os.path.join(work, 'strace.log')
    subprocess.run(['strace', '-f', '-o', log] + argv, stdout=devnull, stderr=subprocess.DEVNULL, check=True)
    lines = [l for l in open(log) if not re.search(r'\+\+\+ exited|--- SIG|<unfinished|resumed>', l)]
    failed_opens = sum(1 for l in lines if re.search(r'\bopen(at)?\(.*= -1 ENOENT', l))
    return len(lines), failed_opens

def loader_stats(argv):
    env = dict(os.environ, LD_DEBUG='statistics,libs')
    err = subprocess.run(argv, env=env, stdout=devnull, stderr=subprocess.PIPE, text=True).stderr
    relocs = sum(int(n) for n in re.findall(r'number of relocations:\s*(\d+)', err))
    libs = len(set(re.findall(r'find library=(\S+)', err)))
    return relocs, libs

have_strace = subprocess.run(['sh', '-c', 'command -v strace'], stdout=devnull).returncode == 0
print()
print('%-28s %9s %8s %9s %14s %10s %12s' % ('', 'least ms', 'median', 'syscalls', 'failed opens', 'libraries', 'relocations'))
for label, cmd in rows:
    argv = cmd.split()
    t = sorted(times[label])
    calls, failed = strace_counts(argv) if have_strace else ('-', '-')
    relocs, libs = loader_stats(argv)
    print('%-28s %9.3f %8.3f %9s %14s %10s %12s' % (label, t[0], t[len(t) // 2], calls, failed, libs, relocs))
print('(processor time: user + system of the process, least and median of %d runs; syscalls and failed'
      ' opens: strace -f, once; libraries loaded and relocations: the loader\'s own account, LD_DEBUG)' % runs)
PY
