#!/usr/bin/env bash
# The program's start on each SDL 1.2 runtime this machine has, in one X
# server, the runtimes taking turns (each round in the other order): from
# exec to the first whole picture in the window, and the resident memory,
# threads and OpenGL libraries at that moment. Classic SDL 1.2 is the
# anchor the others are compared with.
#   bench/run_startup_bench.sh [build-dir] [rounds] [program]
# program defaults to the build's mandelbrot; another build's (an older
# commit's) can be measured with this build's driver. Needs the end-to-end
# driver (the tests built) and Xvfb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
rounds=${2:-12}
driver="$build/tests/xdriver" program=${3:-$build/mandelbrot}
[[ -x $driver && -x $program ]] || { echo "no $driver or $program: build the tests first" >&2; exit 1; }

. "$here/../tests/e2e/xvfb.sh"
work=$(mktemp -d /tmp/mandel-startup.XXXXXX)
trap '[[ -z ${xvfb_pid:-} ]] || kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
start_xvfb "$work" $(seq 120 160) || true
[[ -n ${display:-} ]] || { echo "run_startup_bench.sh: could not start Xvfb" >&2; exit 1; }

runtimes=()
for r in classic sdl12compat; do
  if bash "$here/../tests/e2e/sdl_runtime.sh" "$r" >/dev/null 2>&1; then runtimes+=("$r"); fi
done
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "X server $display; runtimes: ${runtimes[*]}; $rounds rounds"
for i in $(seq "$rounds"); do
  order=("${runtimes[@]}")
  ((i % 2)) || order=($(printf '%s\n' "${runtimes[@]}" | tac))
  for r in "${order[@]}"; do
    lib=$(bash "$here/../tests/e2e/sdl_runtime.sh" "$r")
    line=$(env -u LD_LIBRARY_PATH ${lib:+LD_LIBRARY_PATH=$lib} DISPLAY="$display" \
      "$driver" --program "$program" --runtime "$r" --only bench_startup 2>&1 | sed -n 's/^ *startup: //p')
    [[ -n $line ]] || { echo "run_startup_bench.sh: no figure from $r" >&2; exit 1; }
    echo "$r $line" >>"$work/figures"
  done
done
python3 - "$work/figures" <<'PY'
import re, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    m = re.match(r"(\S+) first picture ([\d.]+) ms, resident ([\d.]+) MB, (\d+) threads, OpenGL (.*)", line.strip())
    if m:
        rows.setdefault(m[1], []).append((float(m[2]), float(m[3]), int(m[4]), m[5]))
anchor = rows.get("classic")
for rt, v in rows.items():
    t = sorted(x[0] for x in v); mem = sorted(x[1] for x in v); th = sorted(x[2] for x in v)
    gl = sorted(set(x[3] for x in v))
    line = (f"{rt:12s} first picture median {statistics.median(t):6.1f} ms (spread {t[0]:.1f}-{t[-1]:.1f}), "
            f"resident {statistics.median(mem):5.1f} MB, {statistics.median(th):.0f} threads, OpenGL {'/'.join(gl)}")
    if anchor and rt != "classic":
        line += (f"; to classic: time x{statistics.median(t) / statistics.median([x[0] for x in anchor]):.2f}, "
                 f"memory x{statistics.median(mem) / statistics.median([x[1] for x in anchor]):.2f}")
    print(line)
PY
