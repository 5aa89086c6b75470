#!/usr/bin/env python3
"""The output of bench/run_window_pair.sh, side by side: for every case and
variant, each side's median ratio to its bare floor over all repetitions,
the quartiles and the extremes, and how many rounds (their medians) and
repetitions (paired by place) side B was faster in."""
import collections
import statistics
import sys

runs = collections.defaultdict(lambda: collections.defaultdict(dict))
loads = []
rnd = 0
for line in open(sys.argv[1]):
    if line.startswith("round "):
        f = line.split()
        rnd = int(f[1])
        loads.append(float(f[4]))
        continue
    f = line.rstrip("\n").split("\t")
    if len(f) > 4 and f[1] == "raw":
        runs[(f[2], f[3])][f[0]][rnd] = [float(x) for x in f[4:]]
if loads:
    print(f"load (1 min) at the runs' starts: {min(loads):.1f} to {max(loads):.1f}, "
          f"median {statistics.median(loads):.1f}")
for (case, variant), sides in runs.items():
    unit = " ms" if variant == "bare flr" else "x"
    line = f"{case[:12]:12} {variant:12}"
    for side in ("A", "B"):
        q = sorted(x for reps in sides.get(side, {}).values() for x in reps)
        if q:
            n = len(q)
            line += (f" | {side} {statistics.median(q):.3f}{unit} [{q[n // 4]:.2f}-{q[(3 * n) // 4]:.2f}]"
                     f" ({q[0]:.2f}-{q[-1]:.2f}, {n})")
    a, b = sides.get("A", {}), sides.get("B", {})
    both = [r for r in a if r in b]
    if both:
        won = sum(statistics.median(b[r]) < statistics.median(a[r]) for r in both)
        pairs = [(x, y) for r in both for x, y in zip(a[r], b[r])]
        line += f" | B won {won}/{len(both)} rounds, {sum(y < x for x, y in pairs)}/{len(pairs)} reps"
    print(line)
