#!/usr/bin/env bash
# The program's start on each SDL 1.2 runtime this machine has, in one X
# server, the runtimes taking turns (each round in the other order): from
# exec to the first whole picture in the window, and the resident memory,
# threads and OpenGL libraries at that moment; then, on X, 25 left presses
# sent at once, to the last of their pictures whole in the window. Classic
# SDL 1.2 is the anchor the others are compared with.
#   bench/run_startup_bench.sh [build-dir] [rounds] [program] [program-before]
# program defaults to the build's mandelbrot; another build's (an older
# commit's) can be measured with this build's driver, and program-before,
# when given, takes turns with it on every runtime. MANDEL_BENCH_DISPLAY=
# wayland starts each on sdl12-compat as a native Wayland client of a sway
# of the driver's own instead (an SDL 1.2 that reaches Wayland: over SDL 3,
# or over SDL 2 on Debian 13). Needs the end-to-end driver (the tests built)
# and Xvfb, or sway, wayvnc and grim.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
rounds=${2:-12}
driver="$build/tests/xdriver" programs=("${3:-$build/mandelbrot}")
[[ $# -ge 4 ]] && programs+=("$4")
[[ -x $driver ]] || { echo "no $driver: build the tests first" >&2; exit 1; }
for p in "${programs[@]}"; do [[ -x $p ]] || { echo "run_startup_bench.sh: no $p" >&2; exit 1; }; done
kind=${MANDEL_BENCH_DISPLAY:-x11}

. "$here/bench_xvfb.sh"
bench_work startup
[[ $kind != x11 ]] || bench_xvfb run_startup_bench.sh

sides=()
for r in classic sdl12compat; do
  [[ $kind == x11 || $r == sdl12compat ]] || continue
  bench_has_runtime "$r" || continue
  for i in "${!programs[@]}"; do sides+=("$r $i"); done
done
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
where="X server ${display:-}"
[[ $kind == x11 ]] || where="native Wayland, a sway of the driver's own for each start"
echo "$where; $rounds rounds"
for i in "${!programs[@]}"; do echo "program $i: ${programs[$i]}"; done
for n in $(seq "$rounds"); do
  order=("${sides[@]}")
  ((n % 2)) || mapfile -t order < <(printf '%s\n' "${sides[@]}" | tac)
  for s in "${order[@]}"; do
    read -r r i <<<"$s"
    lib=$(bash "$here/../tests/e2e/sdl_runtime.sh" "$r")
    if [[ $kind == x11 ]]; then
      line=$(env -u LD_LIBRARY_PATH ${lib:+LD_LIBRARY_PATH=$lib} DISPLAY="$display" \
        "$driver" --program "${programs[$i]}" --runtime "$r" --only bench_startup,bench_queued_zooms 2>&1 |
        sed -n 's/^ *startup: //p; s/^ *zooms: 25 queued, the last picture after / zooms /p' | tr -d '\n')
    else
      line=$(env -u LD_LIBRARY_PATH -u DISPLAY ${lib:+LD_LIBRARY_PATH=$lib} "$driver" --program "${programs[$i]}" \
        --runtime "$r" --display wayland --only bench_startup 2>&1 | sed -n 's/^ *startup: //p')
    fi
    [[ -n $line ]] || { echo "run_startup_bench.sh: no figure from $r, program $i" >&2; exit 1; }
    echo "$r:$i $line" >>"$work/figures"
  done
done
python3 - "$work/figures" <<'PY'
import re, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    m = re.match(r"(\S+) first picture ([\d.]+) ms, resident ([\d.]+) MB, (\d+) threads, OpenGL (not mapped|mapped)"
                 r"(?: zooms ([\d.]+) ms)?", line.strip())
    if m:
        rows.setdefault(m[1], []).append((float(m[2]), float(m[3]), int(m[4]), m[5], float(m[6] or "nan")))
anchor = rows.get("classic:0")
for rt, v in rows.items():
    t = sorted(x[0] for x in v); mem = sorted(x[1] for x in v); th = sorted(x[2] for x in v)
    gl = sorted(set(x[3] for x in v))
    line = (f"{rt:14s} first picture median {statistics.median(t):6.1f} ms (spread {t[0]:.1f}-{t[-1]:.1f}), "
            f"resident {statistics.median(mem):5.1f} MB, {statistics.median(th):.0f} threads, OpenGL {'/'.join(gl)}")
    if anchor and rt != "classic:0":
        line += (f"; to classic: time x{statistics.median(t) / statistics.median([x[0] for x in anchor]):.2f}, "
                 f"memory x{statistics.median(mem) / statistics.median([x[1] for x in anchor]):.2f}")
    z = sorted(x[4] for x in v if x[4] == x[4])
    if z:
        line += f"\n{'':14s} 25 queued zooms median {statistics.median(z):6.1f} ms (spread {z[0]:.1f}-{z[-1]:.1f})"
        za = sorted(x[4] for x in anchor or [] if x[4] == x[4])
        if za and rt != "classic:0":
            line += f"; to classic x{statistics.median(z) / statistics.median(za):.2f}"
    print(line)
PY
