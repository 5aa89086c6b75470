#!/usr/bin/env bash
# Two builds of the window benchmark in alternating runs on one display, to
# compare two versions of the program (say, main and a branch) where they
# cannot share a process: each run pairs its variants with its own bare
# floor, run by run, and the runs take turns, each round in the other
# order.
#   bench/run_window_pair.sh OUT ROUNDS REPS BENCH_A BENCH_B
# DISPLAY names the display (an X server or, with SDL_VIDEODRIVER=wayland,
# WAYLAND_DISPLAY a compositor); MANDEL_BENCH_CPU the taskset -c list for
# both (default: not pinned); MANDEL_BENCH_RUNTIME=sdl12compat runs them on
# sdl12-compat beside a classic SDL 1.2. MANDEL_BENCH_CASES and
# MANDEL_BENCH_VARIANTS choose what runs (default: the first view and the
# deep path; the program and the program without the look). Then
#   bench/pair_ratios.py OUT
# gives each side's median ratio to its bare floor, its spread and the
# rounds each side won.
set -euo pipefail
out=$1 rounds=$2 reps=$3 a=$4 b=$5
[[ -x $a && -x $b ]] || { echo "run_window_pair.sh: both benchmarks must exist" >&2; exit 1; }
lib=()
if [[ ${MANDEL_BENCH_RUNTIME:-} == sdl12compat ]]; then
  dir=$(bash "$(dirname "$0")/../tests/e2e/sdl_runtime.sh" sdl12compat)
  [[ -n $dir ]] && lib=(LD_LIBRARY_PATH="$dir")
fi
pin=()
[[ -n ${MANDEL_BENCH_CPU:-} ]] && pin=(taskset -c "$MANDEL_BENCH_CPU")
: >"$out"
for r in $(seq "$rounds"); do
  if ((r % 2)); then order="A B"; else order="B A"; fi
  for side in $order; do
    bin=$a
    [[ $side == B ]] && bin=$b
    echo "round $r $side load $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out"
    env "${lib[@]}" MANDEL_BENCH_RAW=1 MANDEL_BENCH_CASES="${MANDEL_BENCH_CASES:-first,deep}" \
      MANDEL_BENCH_VARIANTS="${MANDEL_BENCH_VARIANTS:-program,prog nolook}" \
      "${pin[@]}" "$bin" "$reps" 2>&1 | sed "s/^/$side\t/" >>"$out"
  done
done
