#!/usr/bin/env bash
# One short end-to-end run of the program under valgrind memcheck: the first
# picture, a zoom, the end by Escape, and the end when the X server dies
# during a paint (which takes the path that skips every destructor). Any
# memcheck error, or a definite leak, fails it; only the platform libraries'
# own leaks are suppressed, in tests/valgrind/platform.supp.
#   tests/e2e/valgrind.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: valgrind.sh BUILD_DIR}
export MANDEL_E2E_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --suppressions=$here/../valgrind/platform.supp"
export MANDEL_E2E_SCENARIOS=${MANDEL_E2E_SCENARIOS:-first_picture,ends_on_escape_after_queued_zooms,display_lost_while_painting}
# Classic SDL 1.2 where the release still has it; sdl12-compat elsewhere.
runtime=classic
bash "$here/sdl_runtime.sh" classic >/dev/null 2>&1 || runtime=sdl12compat
bash "$here/run_e2e.sh" --program "$build/mandelbrot" --driver "$build/tests/xdriver" \
  --shim "$build/tests/e2e_no_window.so" --presents "$build/tests/e2e_presents.so" --runtime "$runtime"
