#!/usr/bin/env bash
# Checks the driver's watchdog: run_e2e.sh's arguments, then it runs the
# scenario stuck on purpose. The run must end by the watchdog (exit 1, with
# a HUNG line), show where the driver and the program were (their stacks,
# where gdb is installed), and leave the program no longer running.
# Exit 77 (skipped) when run_e2e.sh skips.
set -u
out=$(bash "$(dirname "$0")/run_e2e.sh" "$@" --only watchdog_ends_a_stuck_scenario 2>&1)
rc=$?
printf '%s\n' "$out"
[ $rc -ne 77 ] || exit 77
failed=0
bad() { echo "watchdog_check: $*"; failed=1; }
has() { grep -Eq -- "$1" <<<"$out" || bad "the output has no line matching: $1"; }
[ $rc -eq 1 ] || bad "the run ended with exit status $rc, expected 1"
has '^\[ HUNG \] watchdog_ends_a_stuck_scenario'
has '^--- the driver, pid [0-9]+'
has '^--- the program, pid [0-9]+'
if command -v gdb >/dev/null; then
    # A stack from each: the driver's names the scenario's endless wait,
    # and both reach main.
    has 'watchdog_ends_a_stuck_scenario'
    [ "$(grep -Ec '^#[0-9]+ .* main \(' <<<"$out")" -ge 2 ] || bad "not both stacks reach main"
fi
program=$(sed -n 's/^--- the program, pid \([0-9]*\).*/\1/p' <<<"$out")
if [ -n "$program" ] && kill -0 "$program" 2>/dev/null; then
    bad "the program (pid $program) is still running"
fi
exit $failed
