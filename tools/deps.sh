#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the project needs and the machine lacks.
#   tools/deps.sh              what building and running the viewer needs
#   tools/deps.sh GROUP...     that, plus the named groups:
#     test      unit, library, kernel and end-to-end tests, benchmarks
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
)

wanted=(build)
for arg in "$@"; do
  case "$arg" in
  --test) wanted+=(test clang valgrind fresh) ;;
  build | test | clang | valgrind | fresh | arm64) wanted+=("$arg") ;;
  *) echo "deps.sh: unknown group '$arg'" >&2; exit 2 ;;
  esac
done

missing=()
for g in "${wanted[@]}"; do
  for p in ${group[$g]}; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
    fi
  done
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

# dpkg needs the sbin folders on PATH, which cron jobs and containers started
# with a bare PATH do not have; sudo sets its own.
as_root=(env DEBIAN_FRONTEND=noninteractive PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo "${as_root[@]}")
fi
echo "installing: ${missing[*]}"
if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${as_root[@]}" dpkg --add-architecture arm64
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
