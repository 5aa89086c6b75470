#!/usr/bin/env bash
# The program over a slow link, as through ssh's X forwarding: on each SDL
# 1.2 runtime this machine has, through a TCP port on the loopback that
# holds each direction back by half the round trip (tests/e2e/harness/
# link.hpp), to one Xvfb, timed from the X server's side: exec to the
# window's map, to the first whole picture, and each of two zooms from the
# press to the whole picture; and the round trips the program waited for
# before its first picture. xclock's map over the same link is the anchor.
# Runtimes and the anchor take turns, each round in the other order.
#   bench/run_remote_bench.sh [build-dir] [rounds] [program] [round trips in ms...]
# program defaults to the build's mandelbrot (another build's can be
# measured with this build's driver); the round trips to 10 and 50.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
rounds=${2:-5}
driver="$build/tests/xdriver" program=${3:-$build/mandelbrot}
shift $(($# < 3 ? $# : 3))
trips=("$@")
((${#trips[@]})) || trips=(10 50)
[[ -x $driver && -x $program ]] || { echo "no $driver or $program: build the tests first" >&2; exit 1; }
command -v xclock >/dev/null || { echo "run_remote_bench.sh: xclock (x11-apps) is needed for the anchor" >&2; exit 1; }

. "$here/bench_xvfb.sh"
bench_work remote
bench_xvfb run_remote_bench.sh

runtimes=()
for r in classic sdl12compat; do
  if bench_has_runtime "$r"; then runtimes+=("$r"); fi
done
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "X server $display; runtimes: ${runtimes[*]}; round trips: ${trips[*]} ms; $rounds rounds"
for rtt in "${trips[@]}"; do
  one_way=$(python3 -c "print($rtt / 2)")
  for i in $(seq "$rounds"); do
    order=("${runtimes[@]}" xclock)
    ((i % 2)) || order=($(printf '%s\n' "${order[@]}" | tac))
    for r in "${order[@]}"; do
      lib="" args=(--program "$program" --only bench_remote_xclock)
      if [[ $r != xclock ]]; then
        lib=$(bash "$here/../tests/e2e/sdl_runtime.sh" "$r")
        args=(--program "$program" --runtime "$r" --only bench_remote_viewer)
      fi
      line=$(env -u LD_LIBRARY_PATH ${lib:+LD_LIBRARY_PATH=$lib} DISPLAY="$display" MANDEL_E2E_LINK_MS="$one_way" \
        "$driver" "${args[@]}" 2>&1 | sed -n 's/^ *remote: //p')
      [[ -n $line ]] || { echo "run_remote_bench.sh: no figure from $r over $rtt ms" >&2; exit 1; }
      echo "$rtt $r $line" >>"$work/figures"
    done
  done
done
python3 - "$work/figures" <<'PY'
import re, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    rtt, who, rest = line.split(" ", 2)
    m = re.match(r"map ([\d.]+) ms, first picture ([\d.]+) ms, zooms ([\d.]+) ([\d.]+) ms, round trips to the first picture (\d+)", rest)
    c = re.match(r"xclock map ([\d.]+) ms", rest)
    r = rows.setdefault((int(rtt), who), [])
    if m:
        r.append((float(m[1]), float(m[2]), float(m[3]), float(m[4]), int(m[5])))
    elif c:
        r.append((float(c[1]),))
def med(v):
    v = sorted(v)
    return f"{statistics.median(v) / 1000:.2f} s ({v[0] / 1000:.2f}-{v[-1] / 1000:.2f})"
def med_ms(v):
    v = sorted(v)
    return f"{statistics.median(v):.0f} ms ({v[0]:.0f}-{v[-1]:.0f})"
for (rtt, who), v in sorted(rows.items()):
    if who == "xclock":
        print(f"{rtt:3d} ms  {who:12s} map {med([x[0] for x in v])}")
    else:
        print(f"{rtt:3d} ms  {who:12s} map {med([x[0] for x in v])}, first picture {med([x[1] for x in v])}, "
              f"first zoom {med_ms([x[2] for x in v])}, second zoom {med_ms([x[3] for x in v])}, "
              f"round trips to the first picture {statistics.median([x[4] for x in v]):.0f}")
PY
