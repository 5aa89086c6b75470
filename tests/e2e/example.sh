#!/usr/bin/env bash
# The library's example program end to end on X: its window, read back from
# a private Xvfb, must be the picture the program draws off screen into a
# BMP file under SDL's dummy driver, and after a click the picture with the
# click's stamp drawn off screen too; Escape then ends it with status 0.
#   example.sh --example PATH --readback PATH [--runtime classic|sdl12compat]
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb or no such runtime),
# 2 usage or set-up error. Display numbers from MANDEL_E2E_DISPLAYS.
set -u
example="" readback="" runtime=classic
while [ $# -gt 0 ]; do
    case "$1" in
    --example) example="$2"; shift 2 ;;
    --readback) readback="$2"; shift 2 ;;
    --runtime) runtime="$2"; shift 2 ;;
    *) echo "example.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
skip() { echo "example.sh: SKIPPED: $*"; exit 77; }
[ -x "$example" ] && [ -x "$readback" ] || { echo "example.sh: --example and --readback are programs" >&2; exit 2; }
command -v Xvfb >/dev/null 2>&1 || skip "Xvfb is not installed (Debian package xvfb)"
unset LD_LIBRARY_PATH
here=$(dirname "$0")
libdir=$(bash "$here/sdl_runtime.sh" "$runtime" 2>/dev/null) || skip "$(bash "$here/sdl_runtime.sh" "$runtime" 2>&1)"
[ -z "$libdir" ] || export LD_LIBRARY_PATH="$libdir"

work=$(mktemp -d /tmp/genv-example.XXXXXX)
xvfb_pid="" pid=""
cleanup() {
    [ -z "$pid" ] || kill "$pid" 2>/dev/null
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The click lands partly off the window's right edge: the stamp is cut off.
click_x=310 click_y=20
SDL_VIDEODRIVER=dummy "$example" --save "$work/reference.bmp" &&
    SDL_VIDEODRIVER=dummy "$example" --save "$work/after.bmp" $click_x $click_y ||
    { echo "example.sh: no reference picture" >&2; exit 1; }
. "$here/xvfb.sh"
# Past the suites' own numbers, ones nothing of the project's takes, for a
# machine whose other X servers (other test runs, a desktop) hold those.
start_xvfb "$work" ${MANDEL_E2E_DISPLAYS:-91 92 93 94 95 96 97 98 99 $(seq 340 379)} || true
[ -n "$display" ] || { echo "example.sh: no Xvfb started; its log:" >&2; cat "$work/xvfb.log" >&2; exit 2; }
echo "example.sh: runtime $runtime, Xvfb on $display"

DISPLAY="$display" SDL_VIDEODRIVER=x11 "$example" 2>"$work/stderr" &
pid=$!
DISPLAY="$display" "$readback" --bmp "$work/reference.bmp" --title "genv demo" --timeout 30 \
    --click $click_x $click_y --after "$work/after.bmp" || exit 1
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "example.sh: the program did not end at Escape" >&2
    exit 1
fi
wait "$pid"
status=$? pid=""
if [ "$status" -ne 0 ] || [ -s "$work/stderr" ]; then
    echo "example.sh: the program ended with status $status; its standard error:" >&2
    cat "$work/stderr" >&2
    exit 1
fi
echo "example.sh: passed"
