#!/usr/bin/env bash
# The figure for a viewer that sits waiting: the whole process's wake-ups a
# second (every thread's voluntary and involuntary context switches, from
# /proc/PID/task/*/status) and its CPU (from /proc/PID/task/*/stat), counted
# over SECONDS of waiting after the first picture and again after a zoom,
# on each runtime this machine has: classic SDL 1.2 and sdl12-compat under
# X (a private Xvfb), and sdl12-compat over SDL3 on native Wayland (sway)
# where the stack is there. It runs the end-to-end scenario
# idle_wakes_nobody with a longer count; the suite's own run counts 2 s.
#   bench/run_idle_bench.sh [build-dir] [seconds] [program]
# program defaults to the build's mandelbrot; another build's (an older
# commit's) can be measured with this build's driver.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
seconds=${2:-10}
program=${3:-$build/mandelbrot}
driver="$build/tests/xdriver"
shim="$build/tests/e2e_no_window.so"
presents="$build/tests/e2e_presents.so"
[[ -x "$driver" && -x "$program" ]] || { echo "no $driver or $program: build the tests first" >&2; exit 1; }

echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "program: $program, $seconds s per count"
run() {
  local what=$1
  shift
  echo
  echo "$what"
  MANDEL_E2E_IDLE_SECONDS=$seconds bash "$here/../tests/e2e/run_e2e.sh" --program "$program" --driver "$driver" \
    --shim "$shim" --presents "$presents" --only idle_wakes_nobody "$@" 2>&1 |
    grep -E '^ +idle |SKIPPED|^\[ (  OK|FAIL) \]' | sed -E 's/^\[ FAIL \] ([^:]*\([^)]*\)): .*/[ FAIL ] \1: over the bound/'
}
run "classic SDL 1.2, X" --runtime classic
run "sdl12-compat, X" --runtime sdl12compat
run "sdl12-compat, native Wayland (sway)" --runtime sdl12compat --display wayland
