#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the project needs and the machine lacks.
#   tools/deps.sh              what building and running the viewer needs
#   tools/deps.sh GROUP...     that, plus the named groups:
#     test      unit, library, kernel and end-to-end tests, benchmarks; where
#               SDL 1.2 runs over SDL3 also the Wayland end-to-end test's
#               compositor, VNC server, screen copier and VNC client library
#     clang     the clang build and the libFuzzer run
#     valgrind  the memcheck run
#     fresh     the fresh-machine check (debootstrap)
#     arm64     the arm64 cross build and qemu (adds arm64 to dpkg's
#               architectures: Debian's multiarch)
#   tools/deps.sh --test       every group but arm64, which tools/test-arm64
#                              installs for its own stage
set -euo pipefail

declare -A group=(
  [build]="cmake make g++ pkg-config libsdl1.2-dev libsdl-ttf2.0-dev libhwy-dev libx11-dev"
  # libsdl1.2-compat is sdl12-compat beside classic SDL 1.2 where a release
  # still has the classic one (Debian 12); later releases ship only
  # sdl12-compat, and the name stays installable there.
  [test]="libgtest-dev libbenchmark-dev xvfb libxtst-dev libxcomposite-dev libsdl1.2-compat openbox"
  [clang]="clang libclang-rt-dev"
  [valgrind]="valgrind"
  [fresh]="debootstrap git"
  [arm64]="crossbuild-essential-arm64 qemu-user-static libhwy-dev:arm64 libgtest-dev:arm64"
  # Added to test where the release's SDL 2 is sdl2-compat over SDL3 (Debian
  # forky on); elsewhere the Wayland test reports itself skipped.
  [wayland]="sway wayvnc grim libvncserver-dev"
)

wanted=(build)
for arg in "$@"; do
  case "$arg" in
  --test) wanted+=(test clang valgrind fresh) ;;
  build | test | clang | valgrind | fresh | arm64) wanted+=("$arg") ;;
  *) echo "deps.sh: unknown group '$arg'" >&2; exit 2 ;;
  esac
done

# dpkg needs the sbin folders on PATH, which cron jobs and containers started
# with a bare PATH do not have; sudo sets its own.
as_root=(env DEBIAN_FRONTEND=noninteractive PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo "${as_root[@]}")
fi

# SDL3 is what talks Wayland: the Wayland end-to-end test needs SDL 1.2 over
# sdl2-compat over SDL3, which the package lists tell before anything is
# installed.
sdl2_is_compat() {
  apt-cache show --no-all-versions libsdl2-2.0-0 2>/dev/null | grep -q '^Source: sdl2-compat'
}
if [[ " ${wanted[*]} " == *" test "* ]]; then
  # A machine that has never fetched the package lists cannot tell yet.
  apt-cache show libsdl2-2.0-0 >/dev/null 2>&1 || "${as_root[@]}" apt-get update -q
  if sdl2_is_compat; then wanted+=(wayland); fi
fi

missing=()
for g in "${wanted[@]}"; do
  for p in ${group[$g]}; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
    fi
  done
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${as_root[@]}" dpkg --add-architecture arm64
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
