#!/usr/bin/env bash
# Runs the window benchmark in a private Xvfb, on classic SDL 1.2 and on
# sdl12-compat when it is installed.
#   bench/run_window_bench.sh [build-dir] [repetitions]
# The benchmark runs on the CPUs MANDEL_BENCH_CPU names (a taskset -c list,
# default 2: one CPU); the X server is not pinned, as it is not in real use
# either. MANDEL_BENCH_THREADS, if set, fixes the program's counting threads.
set -euo pipefail
build=${1:-build}
reps=${2:-7}
bin="$build/bench/bench_window"
[[ -x "$bin" ]] || { echo "no $bin: build the benchmarks first" >&2; exit 1; }

display=""
for n in $(seq 120 160); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=":$n"; break; fi
done
[[ -n "$display" ]] || { echo "no free display" >&2; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done

compat=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/sdl12-compat
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), benchmark on CPUs ${MANDEL_BENCH_CPU:-2}"
echo
echo "the system's SDL 1.2: $(dpkg-query -W -f '${Package} ${Version}' libsdl1.2debian 2>/dev/null || echo unknown)"
DISPLAY=$display SDL_VIDEODRIVER=x11 taskset -c "${MANDEL_BENCH_CPU:-2}" "$bin" "$reps" ${MANDEL_BENCH_THREADS:-}
if [[ -e "$compat/libSDL-1.2.so.0" ]]; then
  echo
  echo "sdl12-compat"
  DISPLAY=$display SDL_VIDEODRIVER=x11 LD_LIBRARY_PATH="$compat" taskset -c "${MANDEL_BENCH_CPU:-2}" "$bin" "$reps" \
    ${MANDEL_BENCH_THREADS:-}
fi
