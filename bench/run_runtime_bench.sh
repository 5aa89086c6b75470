#!/usr/bin/env bash
# The window benchmark on every SDL 1.2 runtime this machine has, in one X
# server, the runtimes (and, given a second build, the two builds) taking
# turns, each round in the other order. What is compared is the program's
# own time for the same pictures, which is what a user sees of each
# runtime, not its ratio to each runtime's floor: classic SDL 1.2 of the
# first build is the anchor.
#   bench/run_runtime_bench.sh OUT ROUNDS REPS BENCH [BENCH_BEFORE]
# BENCH_BEFORE, another build's bench_window (an older commit's), runs on
# every runtime beside BENCH. MANDEL_BENCH_CPU is the taskset -c list of the
# benchmark (default 2-5); the X server is not pinned. MANDEL_BENCH_CASES
# chooses the cases (default: the deep path, 25 queued zooms). OUT keeps
# every repetition; the figures are printed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1 rounds=$2 reps=$3
builds=("$4")
[[ $# -ge 5 ]] && builds+=("$5")
for b in "${builds[@]}"; do [[ -x $b ]] || { echo "run_runtime_bench.sh: no $b" >&2; exit 1; }; done

. "$here/bench_xvfb.sh"
bench_work runtimes
bench_xvfb run_runtime_bench.sh

sides=()
for r in classic sdl12compat; do
  bench_has_runtime "$r" || continue
  for i in "${!builds[@]}"; do sides+=("$r $i"); done
done
under=$(bash "$here/../tests/e2e/sdl_runtime.sh" under 2>/dev/null || true)
{
  echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) CPUs," \
    "benchmark on CPUs ${MANDEL_BENCH_CPU:-2-5}; X server $display; sdl12-compat over ${under:-none}"
  for i in "${!builds[@]}"; do echo "build $i: ${builds[$i]}"; done
} | tee "$out"
for n in $(seq "$rounds"); do
  order=("${sides[@]}")
  ((n % 2)) || mapfile -t order < <(printf '%s\n' "${sides[@]}" | tac)
  for s in "${order[@]}"; do
    read -r rt i <<<"$s"
    lib=$(bash "$here/../tests/e2e/sdl_runtime.sh" "$rt")
    echo "round $n $rt $i load $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out"
    env -u LD_LIBRARY_PATH ${lib:+LD_LIBRARY_PATH=$lib} DISPLAY="$display" SDL_VIDEODRIVER=x11 MANDEL_BENCH_RAW=1 \
      MANDEL_BENCH_CASES="${MANDEL_BENCH_CASES:-deep}" MANDEL_BENCH_VARIANTS=program \
      taskset -c "${MANDEL_BENCH_CPU:-2-5}" "${builds[$i]}" "$reps" 2>&1 | sed -n 's/^raw\t/raw\t/p' >>"$out"
  done
done
python3 - "$out" <<'PY'
import collections, statistics, sys
# times[case][(runtime, build)][round] = the program's times in ms, one a repetition
times = collections.defaultdict(lambda: collections.defaultdict(dict))
raw = collections.defaultdict(dict)
loads = []
side = rnd = None
for line in open(sys.argv[1]):
    f = line.rstrip("\n").split()
    if line.startswith("round "):
        rnd, side = int(f[1]), (f[2], int(f[3]))
        loads.append(float(f[5]))
        continue
    f = line.rstrip("\n").split("\t")
    if f[0] == "raw":
        raw[(side, rnd)][(f[1], f[2])] = [float(x) for x in f[3:]]
for (s, r), v in raw.items():
    for (case, variant), q in v.items():
        if variant == "program":
            times[case][s][r] = [x * y for x, y in zip(q, v[(case, "bare flr")])]
print(f"load (1 min) at the runs' starts: {min(loads):.1f} to {max(loads):.1f}")
names = {"classic": "classic SDL 1.2", "sdl12compat": "sdl12-compat"}
for case, sides in times.items():
    print(case)
    anchor = sides.get(("classic", 0))
    for s, rounds in sides.items():
        q = sorted(x for v in rounds.values() for x in v)
        n = len(q)
        line = (f"  {names[s[0]]:16} build {s[1]}: {statistics.median(q):8.1f} ms "
                f"[{q[n // 4]:.1f}-{q[(3 * n) // 4]:.1f}] ({q[0]:.1f}-{q[-1]:.1f}, {n})")
        # Against classic SDL 1.2 of build 0, and a second build against
        # build 0 on the same runtime: medians of the same round compared.
        for label, base in (("classic of build 0", anchor), ("build 0 here", sides.get((s[0], 0)))):
            if not base or base is rounds or (label.startswith("build") and (s[1] == 0 or base is anchor)):
                continue
            both = [r for r in rounds if r in base]
            ratios = sorted(statistics.median(rounds[r]) / statistics.median(base[r]) for r in both)
            won = sum(x < 1 for x in ratios)
            line += (f"; to {label}, by round: {statistics.median(ratios):.2f}x "
                     f"({ratios[0]:.2f}-{ratios[-1]:.2f}), faster in {won} of {len(ratios)}")
        print(line)
PY
