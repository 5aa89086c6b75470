#!/usr/bin/env bash
# The library under a real Wayland compositor (sway, headless), on SDL 3
# (sdl2-compat) or SDL 2:
# a compositor that dies or quits under the program ends it promptly (tens
# of milliseconds) with status 1 and one line on stderr, whether the
# program waits for input or paints; the compositor's close request and
# SIGTERM still end it with 0 and nothing on stderr.
#   lost_compositor.sh PAINTER     (tests/wayland/painter.cpp)
# Exits 77 (skipped) where sway or sdl12-compat is missing.
set -u
painter=${1:?usage: lost_compositor.sh PAINTER}
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "wayland_loss: skipped: $*"; exit 77; }
command -v sway >/dev/null && command -v swaymsg >/dev/null || skip "sway is not installed"
[[ $(bash "$here/../e2e/sdl_runtime.sh" default 2>/dev/null) == sdl12-compat ]] ||
  skip "the system's SDL 1.2 is not sdl12-compat"
bash "$here/../e2e/sdl_runtime.sh" under >/dev/null 2>&1 || skip "this system has no libSDL2 for sdl12-compat to run on"

work=$(mktemp -d /tmp/wayland-loss.XXXXXX)
comp_pid="" prog_pid=""
cleanup() {
  [[ -z $prog_pid ]] || kill -KILL "$prog_pid" 2>/dev/null
  [[ -z $comp_pid ]] || kill -KILL "$comp_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Whether the process is still running (an ended one waits, as a zombie,
# to be reaped).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# name | the painter's mode | what happens | exit status | stderr after it
cases=(
  "lost_while_waiting  | wait  | the compositor is killed         | 1 | lost"
  "lost_while_painting | paint | the compositor is killed         | 1 | lost"
  "compositor_quits    | wait  | the compositor ends on SIGTERM   | 1 | lost"
  "close_request       | wait  | the compositor asks it to close  | 0 | nothing"
  "sigterm             | wait  | the program gets SIGTERM         | 0 | nothing"
)

failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r name mode what want_status want_err <<<"$row"
  name=${name// /} mode=${mode// /} want_status=${want_status// /} want_err=${want_err// /}
  what=$(sed 's/^ *//; s/ *$//' <<<"$what")
  problem=""

  runtime="$work/$name"
  mkdir -m 700 "$runtime"
  printf 'output HEADLESS-1 resolution 800x600\n' >"$runtime/sway.conf"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman \
    WLR_LIBINPUT_NO_DEVICES=1 sway -c "$runtime/sway.conf" >"$runtime/sway.log" 2>&1 &
  comp_pid=$!
  socket=""
  for _ in $(seq 100); do
    socket=$(cd "$runtime" && ls wayland-* 2>/dev/null | grep -v lock | head -n1)
    [[ -n $socket ]] && break
    sleep 0.05
  done
  ipc() { XDG_RUNTIME_DIR="$runtime" SWAYSOCK=$(ls "$runtime"/sway-ipc.*.sock 2>/dev/null | head -n1) swaymsg "$@"; }

  # No DISPLAY: SDL 3 can only be a native Wayland client.
  env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" SDL_AUDIODRIVER=dummy \
    "$painter" "$mode" 2>"$runtime/stderr" &
  prog_pid=$!
  shown=0
  for _ in $(seq 200); do
    alive "$prog_pid" || break
    if ipc -t get_tree 2>/dev/null | grep -q "\"pid\": $prog_pid,"; then shown=1; break; fi
    sleep 0.05
  done
  if [[ $shown -eq 0 ]]; then
    problem="its window never showed in sway; stderr: $(head -c 400 "$runtime/stderr")"
  else
    # Let the one picture of "wait" finish: the program is then reading input.
    sleep 0.5
    before=$(stat -c %s "$runtime/stderr")
    t0=$(now_ms)
    case "$name" in
    lost_* ) kill -KILL "$comp_pid" ;;
    compositor_quits) kill -TERM "$comp_pid" ;;
    close_request) ipc "[pid=$prog_pid] kill" >/dev/null ;;
    sigterm) kill -TERM "$prog_pid" ;;
    esac
    # Allowed: three seconds (the end takes some tens of milliseconds; a
    # busy machine was seen to stretch that past one). Waited for: ten, to
    # tell slow from never.
    for _ in $(seq 1000); do
      alive "$prog_pid" || break
      sleep 0.01
    done
    took=$(($(now_ms) - t0))
    if alive "$prog_pid"; then
      problem="still running 10 s after $what"
    else
      wait "$prog_pid"
      status=$?
      prog_pid=""
      err=$(tail -c +$((before + 1)) "$runtime/stderr")
      case "$want_err" in
      lost) want_text="genv: lost the connection to the Wayland compositor $socket" ;;
      nothing) want_text="" ;;
      esac
      if [[ $status -ne $want_status ]]; then
        problem="ended with status $status after $what, expected $want_status; stderr then: '$err'"
      elif [[ $err != "$want_text" ]]; then
        problem="wrote '$err' to stderr after $what, expected '${want_text}'"
      elif ((took > 3000)); then
        problem="took $took ms to end after $what, more than three seconds"
      fi
    fi
  fi
  [[ -z $prog_pid ]] || { kill -KILL "$prog_pid" 2>/dev/null; wait "$prog_pid" 2>/dev/null; prog_pid=""; }
  kill -KILL "$comp_pid" 2>/dev/null
  wait "$comp_pid" 2>/dev/null
  comp_pid=""
  if [[ -n $problem ]]; then
    echo "[ FAIL ] $name: $problem"
    failed=1
  else
    echo "[   OK ] $name: status $status, $took ms after $what"
  fi
done
exit $failed
