#!/usr/bin/env bash
# Runs the window benchmark under a native Wayland compositor: weston's
# headless backend with its pixman renderer, the program on sdl12-compat
# over SDL3's Wayland driver. Meant for a system whose SDL 1.2 is
# sdl12-compat over SDL3 (Debian testing), such as a testing root.
#   bench/run_wayland_bench.sh [build-dir] [repetitions]
# MANDEL_BENCH_CPU: the CPUs the benchmark may run on (taskset -c list,
# default: all); the compositor is not pinned.
set -euo pipefail
build=${1:-build}
reps=${2:-7}
bin="$build/bench/bench_window"
[[ -x "$bin" ]] || { echo "no $bin: build the benchmarks first" >&2; exit 1; }
command -v weston >/dev/null || { echo "no weston" >&2; exit 1; }

runtime=$(mktemp -d /tmp/wayland-bench.XXXXXX)
chmod 700 "$runtime"
socket=wayland-bench
XDG_RUNTIME_DIR=$runtime weston --backend=headless --renderer=pixman --socket=$socket \
  --width=1024 --height=768 --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston=$!
trap 'kill $weston 2>/dev/null || true; wait $weston 2>/dev/null || true; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do [[ -S $runtime/$socket ]] && break; sleep 0.1; done
[[ -S $runtime/$socket ]] || { echo "weston did not start:" >&2; cat "$runtime/weston.log" >&2; exit 1; }

cpus=${MANDEL_BENCH_CPU:-$(taskset -pc $$ | sed 's/.*: //')}
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), benchmark on CPUs $cpus"
echo "$(weston --version), $(dpkg-query -W -f '${Package} ${Version}' libsdl1.2debian libsdl3-0 2>/dev/null | tr '\n' ' ')"
echo
echo "sdl12-compat over SDL3, Wayland (weston headless, pixman)"
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=$socket SDL_VIDEODRIVER=wayland \
  taskset -c "$cpus" "$bin" "$reps" ${MANDEL_BENCH_THREADS:-}
