#!/usr/bin/env bash
# Runs the viewer's end-to-end scenarios in an X server of its own, or, with
# --display wayland, under a Wayland compositor that the driver starts
# (sway headless, with wayvnc for input and grim for read-back), or, with
# --display gnome, under GNOME Shell (headless, on buses of the driver's
# own, input through Mutter's remote desktop, read-back with GNOME Shell's
# screenshots), or with --display gnome-xwayland the same with the program an
# X11 client of GNOME Shell's XWayland, or with --display kde, under KWin
# (nested on an Xvfb of its own, input through XTEST on it, read-back from
# its root window, windows through KWin's scripting).
#
# By hand, from the repository root, after building the program and the
# driver (cmake --build build-e2e --target mandelbrot xdriver, which builds
# the two libraries the driver preloads into the program: the shim that
# refuses its window, and the recorder of its presents):
#
#   tests/e2e/run_e2e.sh --program build-e2e/mandelbrot \
#       --driver build-e2e/tests/xdriver --shim build-e2e/tests/e2e_no_window.so \
#       --presents build-e2e/tests/e2e_presents.so \
#       --runtime classic            # or: --runtime sdl12compat
#
#   tests/e2e/run_e2e.sh --program build-e2e/mandelbrot \
#       --driver build-e2e/tests/xdriver --shim build-e2e/tests/e2e_no_window.so \
#       --presents build-e2e/tests/e2e_presents.so \
#       --runtime sdl12compat --display wayland     # or: gnome, gnome-xwayland, kde
#
# CTest runs the same as e2e_classic, e2e_sdl12compat, e2e_wayland,
# e2e_gnome, e2e_gnome_xwayland_classic, e2e_gnome_xwayland_sdl12compat and
# e2e_kde (ctest -R e2e).
#
# Options and environment:
#   --events-program P a program on the library that writes down the events
#                      it gets (e2e_events, tests/e2e/events_program.cpp):
#                      adds the scenario that sends it keys and buttons
#   --window-manager   the scenarios under a window manager (openbox, Debian
#                      package openbox; each on an Xvfb of its own), which
#                      CTest runs as e2e_wm_classic and e2e_wm_sdl12compat
#   --output-scale S   with --display wayland: the compositor's output
#                      scaled by S (2, 1.5), as a desktop on a dense screen
#                      is; CTest runs the picture scenarios so as
#                      e2e_wayland_scaled_2 and e2e_wayland_scaled_1_5
#   --only NAME,NAME   run only these scenarios (xdriver --list names them);
#                      MANDEL_E2E_SCENARIOS does the same
#   MANDEL_E2E_WRAPPER command words put before the program, e.g.
#                      MANDEL_E2E_WRAPPER="valgrind -q --error-exitcode=99"
#                      MANDEL_E2E_SCENARIOS=first_picture tests/e2e/run_e2e.sh ...
#                      (-q keeps valgrind's stderr empty unless it finds errors)
#   MANDEL_E2E_TIMEOUT_SCALE  stretches every hang guard; by default 5 for a
#                      program built with AddressSanitizer, 30 under valgrind
#   MANDEL_E2E_DISPLAYS  display numbers to try for Xvfb (default 91..99, then
#                      340..379)
#   MANDEL_E2E_PRIVATE_DISPLAYS  display numbers the driver tries for the
#                      private Xvfb of each scenario that kills its server
#                      (default 100..139)
# The runtime is chosen with LD_LIBRARY_PATH. On X the driver sets
# SDL_VIDEODRIVER=x11; on Wayland it unsets SDL_VIDEODRIVER and DISPLAY, so
# that SDL finds the compositor by itself, as on a desktop. Everything else in the environment (ASAN_OPTIONS,
# UBSAN_OPTIONS, ...) reaches the program unchanged.
#
# Exit status: 0 all scenarios passed, 1 some failed, 77 skipped (no Xvfb,
# compositor, runtime or driver on this machine), 2 usage or set-up error.
set -u

program="" driver="" shim="" presents="" events="" runtime=classic display_kind=x11 only="${MANDEL_E2E_SCENARIOS:-}" wm="" output_scale=""
while [ $# -gt 0 ]; do
    case "$1" in
    --program) program="$2"; shift 2 ;;
    --driver) driver="$2"; shift 2 ;;
    --shim) shim="$2"; shift 2 ;;
    --presents) presents="$2"; shift 2 ;;
    --events-program) events="$2"; shift 2 ;;
    --runtime) runtime="$2"; shift 2 ;;
    --display) display_kind="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --window-manager) wm=1; shift ;;
    --output-scale) output_scale="$2"; shift 2 ;;
    *) echo "run_e2e.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

skip() { echo "run_e2e.sh: SKIPPED: $*"; exit 77; }

[ -n "$driver" ] && [ "$driver" != none ] ||
    skip "the driver was not built (X11/XTEST/Composite development files missing)"
[ -x "$driver" ] || { echo "run_e2e.sh: no driver at $driver" >&2; exit 2; }
[ -x "$program" ] || { echo "run_e2e.sh: no program at $program" >&2; exit 2; }
case "$runtime" in
classic | sdl12compat) ;;
*) echo "run_e2e.sh: unknown runtime $runtime" >&2; exit 2 ;;
esac
case "$display_kind" in
x11)
    command -v Xvfb >/dev/null 2>&1 || skip "Xvfb is not installed (Debian package xvfb)"
    [ -z "$wm" ] || command -v openbox >/dev/null 2>&1 ||
        skip "openbox is not installed (Debian package openbox): the window-manager scenarios are not tested" ;;
wayland)
    [ "$runtime" = sdl12compat ] || { echo "run_e2e.sh: on Wayland the runtime is sdl12compat" >&2; exit 2; }
    for tool in sway wayvnc grim; do
        command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (Debian package $tool)"
    done
    "$driver" --display wayland --list >/dev/null 2>&1 ||
        skip "the driver was built without its Wayland backend (libvncclient development files, Debian libvncserver-dev, missing)" ;;
gnome | gnome-xwayland)
    [ "$runtime" = sdl12compat ] || [ "$display_kind" = gnome-xwayland ] ||
        { echo "run_e2e.sh: under GNOME the runtime is sdl12compat" >&2; exit 2; }
    [ "$display_kind" = gnome ] || command -v Xwayland >/dev/null 2>&1 ||
        skip "Xwayland is not installed (Debian package xwayland)"
    # GNOME Shell asks systemd to start the X11 session's services, and
    # without the cgroup file system it cannot even tell it is not under
    # systemd: it then refuses XWayland's windows.
    [ "$display_kind" = gnome ] || [ -d /sys/fs/cgroup ] ||
        skip "/sys/fs/cgroup is missing (a chroot without /sys?): GNOME Shell would not manage XWayland's windows"
    for tool in gnome-shell:gnome-shell dbus-daemon:dbus-daemon pipewire:pipewire wireplumber:wireplumber python3:python3; do
        command -v "${tool%%:*}" >/dev/null 2>&1 || skip "${tool%%:*} is not installed (Debian package ${tool#*:})"
    done
    python3 -c 'import dbus, dbusmock' >/dev/null 2>&1 ||
        skip "python3's dbus or dbusmock module is missing (Debian package python3-dbusmock)" ;;
kde)
    [ "$runtime" = sdl12compat ] || { echo "run_e2e.sh: under KWin the runtime is sdl12compat" >&2; exit 2; }
    for tool in kwin_wayland:kwin-wayland Xvfb:xvfb dbus-daemon:dbus-daemon gdbus:libglib2.0-bin; do
        command -v "${tool%%:*}" >/dev/null 2>&1 || skip "${tool%%:*} is not installed (Debian package ${tool#*:})"
    done ;;
*) echo "run_e2e.sh: unknown display $display_kind" >&2; exit 2 ;;
esac
[ -z "$output_scale" ] || [ "$display_kind" = wayland ] ||
    { echo "run_e2e.sh: --output-scale is for --display wayland" >&2; exit 2; }
# The runtime is picked with LD_LIBRARY_PATH; whatever the caller had there
# would only get in the way.
unset LD_LIBRARY_PATH
where="$(dirname "$0")/sdl_runtime.sh"
libdir=$(bash "$where" "$runtime" 2>/dev/null) || skip "$(bash "$where" "$runtime" 2>&1)"
[ -z "$libdir" ] || export LD_LIBRARY_PATH="$libdir"
if [ "$display_kind" = gnome-xwayland ]; then
    # SDL3 goes to GNOME Shell natively (it offers fifo-v1) even with
    # DISPLAY set; SDL 1.2 and SDL 2 alone are X11 clients of XWayland.
    sdl2=$({ /sbin/ldconfig -p || /usr/sbin/ldconfig -p; } 2>/dev/null | awk '$1 == "libSDL2-2.0.so.0" { print $NF; exit }')
    [ "$runtime" = classic ] || [ -z "$sdl2" ] || ! grep -aq 'libSDL3' "$sdl2" ||
        skip "this system's SDL 1.2 is over SDL3, which draws natively on GNOME's Wayland (e2e_gnome), not through XWayland"
elif [ "$display_kind" = gnome ] || [ "$display_kind" = kde ]; then
    # Under GNOME and KWin the SDL 2 under sdl12-compat must be sdl2-compat,
    # which loads SDL3 and so names it: SDL 2 itself is checked natively
    # under sway only.
    sdl2=$({ /sbin/ldconfig -p || /usr/sbin/ldconfig -p; } 2>/dev/null | awk '$1 == "libSDL2-2.0.so.0" { print $NF; exit }')
    [ -n "$sdl2" ] && grep -aq 'libSDL3' "$sdl2" ||
        skip "this system's SDL 1.2 is not over SDL3 (sdl12-compat over sdl2-compat), the stack checked under GNOME and KWin"
fi
# Under sway both SDL 2 (Debian 13) and SDL3 under sdl2-compat (testing)
# run natively; the log names which the runtime runs on.
under=""
[ "$display_kind" = x11 ] || [ "$display_kind" = gnome-xwayland ] || under=$(bash "$where" under 2>/dev/null) ||
    skip "this system has no libSDL2 for sdl12-compat to run on"
# The driver leaves out what only one of them reads.
export MANDEL_E2E_UNDER="$under"

scale="${MANDEL_E2E_TIMEOUT_SCALE:-}"
if [ -z "$scale" ]; then
    scale=1
    if ldd "$program" 2>/dev/null | grep -q libasan; then scale=5; fi
    case "${MANDEL_E2E_WRAPPER:-}" in *valgrind*) scale=30 ;; esac
fi

work=$(mktemp -d /tmp/mandel-e2e-run.XXXXXX)
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

args=(--program "$program" --runtime "$runtime" --display "$display_kind" --timeout-scale "$scale")
[ -n "$shim" ] && args+=(--shim "$shim")
[ -n "$presents" ] && args+=(--presents "$presents")
[ -n "$events" ] && args+=(--events-program "$events")
[ -n "$only" ] && args+=(--only "$only")
[ -n "$wm" ] && args+=(--window-manager)
[ -n "$output_scale" ] && args+=(--output-scale "$output_scale")
if [ "$display_kind" != x11 ]; then
    desktop=""
    [ "$display_kind" = gnome ] && desktop=" under GNOME Shell"
    [ "$display_kind" = kde ] && desktop=" under KWin"
    how="over $under, native Wayland"
    [ "$display_kind" = gnome-xwayland ] && how="an X11 client of XWayland" desktop=" under GNOME Shell"
    echo "run_e2e.sh: runtime $runtime, $how$desktop${output_scale:+, output scale $output_scale}, timeout scale $scale${MANDEL_E2E_WRAPPER:+, wrapper: $MANDEL_E2E_WRAPPER}"
    "$driver" "${args[@]}"
    status=$?
else
    . "$(dirname "$0")/xvfb.sh"
    # Past the suites' own numbers, ones nothing of the project's takes,
    # for a machine whose other X servers hold those.
    start_xvfb "$work" ${MANDEL_E2E_DISPLAYS:-91 92 93 94 95 96 97 98 99 $(seq 340 379)} || true
    if [ -z "$display" ]; then
        echo "run_e2e.sh: could not start Xvfb on any of the displays tried; last log:" >&2
        cat "$work/xvfb.log" >&2
        exit 2
    fi
    echo "run_e2e.sh: runtime $runtime${wm:+ under openbox}, Xvfb on $display, timeout scale $scale${MANDEL_E2E_WRAPPER:+, wrapper: $MANDEL_E2E_WRAPPER}"
    DISPLAY="$display" "$driver" "${args[@]}"
    status=$?
fi
case $status in
0) exit 0 ;;
1) exit 1 ;;
*) exit 2 ;;
esac
