#!/usr/bin/env bash
# Whole-process timings: vantor-stream pack and unpack to a file beside cp
# of the same size, on a generated file in a temporary folder. Every
# command is timed as a whole process, best of RUNS, its output removed
# before the next run; each command is printed before its figures. The
# plain way of the file stream's writes (VTR_STREAMFILE_PLAIN=1: a piece
# written whenever the buffer cannot take the next write, and every block
# pack makes sealed in the checked stream's cache and copied out, rather
# than sealed straight into the file stream's buffer) is timed beside the
# gathered one.
#
# Usage: bench/pack_unpack_compare.sh [TOOL] [MIB] [RUNS]
#   TOOL  the vantor-stream program (default build/vantor-stream)
#   MIB   size of the generated plain file in MiB (default 256)
#   RUNS  runs per command, the best one counts (default 7)
# The temporary folder is made under TMPDIR (default /tmp) and removed at
# the end; its file system is where cp, pack and unpack write.
set -euo pipefail

tool=${1:-build/vantor-stream}
mib=${2:-256}
runs=${3:-7}
[ -x "$tool" ] || { echo "no tool at $tool (build first, or name it)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed for the timings" >&2; exit 2; }
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")

work=$(mktemp -d "${TMPDIR:-/tmp}/vtr-pack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "folder: $work ($(df -PT "$work" | awk 'NR == 2 {print $2}'))"
echo "plain file: $mib MiB of random bytes; best of $runs runs"
# Written in whole MiB pieces, as the tool writes its outputs: how a file
# was written (the size of the pieces it came in) shapes how fast the system
# reads and copies it later, so both inputs are made alike.
dd if=/dev/urandom of="$work/plain.bin" bs=1M count="$mib" iflag=fullblock status=none
"$tool" pack "$work/plain.bin" "$work/packed.chk"

# Each row: a label, the environment, the command (OUT is its output).
python3 - "$work" "$runs" "$tool" <<'PY'
import os, subprocess, sys, time

work, runs, tool = sys.argv[1], int(sys.argv[2]), sys.argv[3]
plain, packed, out = (os.path.join(work, n) for n in ('plain.bin', 'packed.chk', 'out'))
size = os.path.getsize(plain)
rows = [
    ('cp (plain size)', {}, ['cp', plain, out]),
    ('cp (packed size)', {}, ['cp', packed, out]),
    ('pack', {}, [tool, 'pack', plain, out]),
    ('unpack', {}, [tool, 'unpack', packed, out]),
    ('pack, plain writes', {'VTR_STREAMFILE_PLAIN': '1'}, [tool, 'pack', plain, out]),
    ('unpack, plain writes', {'VTR_STREAMFILE_PLAIN': '1'}, [tool, 'unpack', packed, out]),
]
# The rows take turns, run after run, each run starting at the next row,
# so that a machine whose load drifts, and whatever a run leaves to the
# next, weigh on every row alike. Before each command the last output is
# removed and the file system synced (neither timed), so that no command
# pays for writing back another one's bytes.
times = {label: [] for label, _, _ in rows}
for label, env, cmd in rows:
    print('$ ' + ''.join(k + '=' + v + ' ' for k, v in env.items()) + ' '.join(cmd).replace(work, '$WORK'))
for run in range(runs):
    for label, env, cmd in rows[run % len(rows):] + rows[:run % len(rows)]:
        if os.path.exists(out):
            os.remove(out)
        os.sync()
        start = time.perf_counter()
        subprocess.run(cmd, check=True, env=dict(os.environ, **env))
        times[label].append(time.perf_counter() - start)
os.remove(out)
print()
best = {}
for label, _, _ in rows:
    t = sorted(times[label])
    best[label] = t[0]
    print('%-22s best %.3f s (%5.0f MiB/s)  median %.3f s' % (label, t[0], size / t[0] / 2**20, t[len(t) // 2]))
print()
print('ratios to cp of the same size (below 1.00 is faster than cp):')
for label, peer in (('pack', 'cp (packed size)'), ('unpack', 'cp (plain size)'),
                    ('pack, plain writes', 'cp (packed size)'), ('unpack, plain writes', 'cp (plain size)')):
    print('  %-22s %.2f x %s' % (label, best[label] / best[peer], peer))
PY
