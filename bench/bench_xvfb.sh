# What the benchmarks that run the program in a window share; sourced.
#   bench_work NAME       makes the run's folder, `work`, removed at exit with
#                         the Xvfb bench_xvfb starts
#   bench_xvfb NAME       starts that Xvfb (`display`), or ends the script
#   bench_has_runtime R   whether this machine has SDL 1.2 runtime R
bench_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$bench_here/../tests/e2e/xvfb.sh"

bench_work() {
  work=$(mktemp -d "/tmp/mandel-$1.XXXXXX")
  trap '[[ -z ${xvfb_pid:-} ]] || kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
}

bench_xvfb() {
  start_xvfb "$work" $(seq 120 160) || true
  [[ -n ${display:-} ]] || { echo "$1: could not start Xvfb" >&2; exit 1; }
}

bench_has_runtime() {
  bash "$bench_here/../tests/e2e/sdl_runtime.sh" "$1" >/dev/null 2>&1
}
