#!/usr/bin/env bash
# Installs the Debian packages the project needs and the machine lacks.
#   tools/deps.sh              what building and running the viewer needs
#   tools/deps.sh GROUP...     that, plus the named groups:
#     test      unit, library, kernel and end-to-end tests, benchmarks
#     clang     the clang build and the libFuzzer run
#     valgrind  the memcheck run
#     fresh     the fresh-machine check (debootstrap)
#     package   the package check's own: autopkgtest, dpkg-source
#     arm64     the arm64 cross build and qemu (adds arm64 to dpkg's
#               architectures: Debian's multiarch)
#     i386, armhf, armel, ppc64el, riscv64, s390x
#               the same for tools/test-cross (i386 without qemu)
#     armhf-sdl, armel-sdl, ppc64el-sdl, riscv64-sdl, s390x-sdl
#               those architectures' SDL libraries, for the library's tests
#   tools/deps.sh --test       every group but arm64, which tools/test-arm64
#                              installs for its own stage
#   tools/deps.sh --can GROUP...
#               installs nothing: status 0 when what the groups need is
#               installed or apt could install all of it as its lists
#               stand, 1 with apt's reason when it could not
set -euo pipefail

# A name may be a choice, "first|second": the first one of them that is
# installed or that this machine's apt offers is the one wanted. Releases rename
# packages (qemu-user-static became qemu-user; libsdl1.2-compat went when
# sdl12-compat became libsdl1.2debian itself), and a choice keeps one list
# for every release.
declare -A group=(
  [build]="cmake make g++ pkg-config libsdl1.2-dev libsdl-ttf2.0-dev libhwy-dev libx11-dev"
  # sdl12-compat: beside classic SDL 1.2 where a release still has the
  # classic one (Debian 12: libsdl1.2-compat); Debian 13 ships sdl12-compat
  # alone under the same name; from Debian 14 (forky) on, sdl12-compat is
  # the system's SDL 1.2 and its package takes the classic library's name,
  # libsdl1.2debian.
  # gdb: the stacks in the report of an end-to-end scenario that got stuck.
  # fonts-dejavu-core: the TrueType font the library's text tests draw in.
  # libxss-dev, dbus-daemon, python3-dbus, python3-gi: the X screen saver
  # read by the driver, and the stand-in screen-saver service on a bus of
  # its own.
  [test]="libgtest-dev libbenchmark-dev xvfb libxtst-dev libxcomposite-dev libxres-dev libsdl1.2-compat|libsdl1.2debian zlib1g-dev openbox gdb fonts-dejavu-core libxss-dev dbus-daemon python3-dbus python3-gi"
  [clang]="clang libclang-rt-dev"
  [valgrind]="valgrind"
  [fresh]="debootstrap git"
  # The package check runs autopkgtest on its roots and unpacks the source
  # package it built.
  [package]="autopkgtest dpkg-dev"
  [arm64]="crossbuild-essential-arm64 qemu-user-static|qemu-user libhwy-dev:arm64 libgtest-dev:arm64"
  # The other architectures' stages (tools/test-cross). SDL's development
  # package cannot be installed beside the host's; tools/test-cross unpacks
  # it and links against the runtime libraries named here. i386 runs on
  # this kernel itself, its end-to-end driver included (X's libraries, Xvfb).
  [i386]="crossbuild-essential-i386 libhwy-dev:i386 libgtest-dev:i386 libsdl1.2debian:i386 libsdl-ttf2.0-0:i386 libx11-dev:i386 zlib1g-dev:i386 libxtst-dev:i386 libxcomposite-dev:i386 libxres-dev:i386 libxss-dev:i386 xvfb"
  [armhf]="crossbuild-essential-armhf qemu-user-static|qemu-user libhwy-dev:armhf libgtest-dev:armhf"
  [armhf-sdl]="libsdl1.2debian:armhf libsdl-ttf2.0-0:armhf libx11-dev:armhf zlib1g-dev:armhf fonts-dejavu-core"
  # The core and the kernel, and apart from them the SDL libraries (with
  # zlib, which the configured tests of the whole tree want, and the text
  # tests' font), which
  # multiarch installs only where the architecture's archive carries the
  # very versions the host has of what they depend on (zlib1g, libc6):
  # Debian 12's mirror here lags behind the host's security updates for
  # s390x, and tools/test-cross asks (--can) before it wants them.
  [armel]="crossbuild-essential-armel qemu-user-static|qemu-user libhwy-dev:armel libgtest-dev:armel"
  [armel-sdl]="libsdl1.2debian:armel libsdl-ttf2.0-0:armel libx11-dev:armel zlib1g-dev:armel fonts-dejavu-core"
  [ppc64el]="crossbuild-essential-ppc64el qemu-user-static|qemu-user libhwy-dev:ppc64el libgtest-dev:ppc64el"
  [ppc64el-sdl]="libsdl1.2debian:ppc64el libsdl-ttf2.0-0:ppc64el libx11-dev:ppc64el zlib1g-dev:ppc64el fonts-dejavu-core"
  [riscv64]="crossbuild-essential-riscv64 qemu-user-static|qemu-user libhwy-dev:riscv64 libgtest-dev:riscv64"
  [riscv64-sdl]="libsdl1.2debian:riscv64 libsdl-ttf2.0-0:riscv64 libx11-dev:riscv64 zlib1g-dev:riscv64 fonts-dejavu-core"
  [s390x]="crossbuild-essential-s390x qemu-user-static|qemu-user libhwy-dev:s390x libgtest-dev:s390x"
  [s390x-sdl]="libsdl1.2debian:s390x libsdl-ttf2.0-0:s390x libx11-dev:s390x zlib1g-dev:s390x fonts-dejavu-core"
)
# What a group needs only on some releases: "GROUP@ERA", or "GROUP@ERA#WHAT"
# for one more list of the same era, kept apart by what it is for. Choices
# work here too. The era "sdl3" is Debian after 13 (testing and unstable,
# whose os-release has no VERSION_ID, and numbered releases from 14 on),
# whose SDL 1.2 runs on SDL 3, a native Wayland client: the end-to-end tests
# under a Wayland compositor need one. The era "13" is Debian 13, whose SDL
# 1.2 runs on SDL 2: natively under sway, an X11 client under GNOME (through
# XWayland). Keyed on
# the number, not on a codename, so that the next testing is covered when
# this one is released.
declare -A on_release=(
  # GNOME Shell headless for the GNOME end-to-end test, with what it needs
  # around it there: buses (dbus-daemon), logind's stand-in
  # (python3-dbusmock), and PipeWire, which Mutter's remote desktop needs.
  # Under GNOME, SDL3 draws the window's title bar through a libdecor
  # plugin; without one the window has none and libdecor says so on
  # standard error, which the program must keep clean.
  [test@sdl3]="sway wayvnc grim libvncserver-dev gnome-shell dbus-daemon python3-dbusmock pipewire wireplumber libdecor-0-plugin-1-cairo|libdecor-0-plugin-1-gtk"
  # KWin for the KDE end-to-end test, nested on Xvfb, reached over a
  # session bus with gdbus (libglib2.0-bin); its Breeze decoration draws the
  # title bar and close button a Plasma session shows.
  [test@sdl3#kde]="kwin-wayland kwin-style-breeze dbus-daemon libglib2.0-bin"
  # Debian 13, whose SDL 1.2 runs on SDL 2, natively on Wayland where the
  # session has no XWayland: the end-to-end tests under sway.
  [test@13]="sway wayvnc grim libvncserver-dev"
  # And an X11 client of XWayland under GNOME, as Debian 13's default
  # desktop runs it: GNOME Shell headless with XWayland, and around it what
  # it needs there, as on testing (dbus-daemon is in the test group).
  [test@13#gnome]="gnome-shell xwayland python3-dbusmock pipewire wireplumber"
)

wanted=(build) can=0
for arg in "$@"; do
  case "$arg" in
  --test) wanted+=(test clang valgrind fresh) ;;
  --can) can=1 wanted=() ;;
  build | test | clang | valgrind | fresh | package | arm64 | i386 | armhf | s390x) wanted+=("$arg") ;;
  armel | ppc64el | riscv64 | armhf-sdl | armel-sdl | ppc64el-sdl | riscv64-sdl | s390x-sdl) wanted+=("$arg") ;;
  *) echo "deps.sh: unknown group '$arg'" >&2; exit 2 ;;
  esac
done

era=$(. /etc/os-release 2>/dev/null &&
  if [[ ${ID:-} == debian && ( -z ${VERSION_ID:-} || ${VERSION_ID%%.*} -ge 14 ) ]]; then echo sdl3
  elif [[ ${ID:-} == debian && ${VERSION_ID%%.*} == 13 ]]; then echo 13; fi) || era=""

# Every list of group $1 for this era.
for_era() {
  local key
  for key in "${!on_release[@]}"; do
    [[ $key != "$1@$era" && $key != "$1@$era#"* ]] || echo "${on_release[$key]}"
  done
}

# Whole outputs are read, not piped into grep -q, whose early exit would
# fail the pipeline under pipefail.
installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == *"install ok installed"* ]]; }
offered() { [[ $(apt-cache policy "$1" 2>/dev/null) =~ Candidate:\ [^\(] ]]; }

# dpkg needs the sbin folders on PATH, which cron jobs and containers started
# with a bare PATH do not have; sudo sets its own.
as_root=(env DEBIAN_FRONTEND=noninteractive PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo "${as_root[@]}")
fi

# The alternative of a choice that is wanted: the first one installed or
# offered, or nothing when apt (as its lists stand) offers none of them.
choose() {
  local alt
  for alt in ${1//|/ }; do
    if installed "$alt" || offered "$alt"; then echo "$alt"; return; fi
  done
}

missing=() choices=()
for g in "${wanted[@]}"; do
  for p in ${group[$g]} $(for_era "$g"); do
    if [[ $p == *"|"* ]]; then
      pick=$(choose "$p")
      if [[ -z $pick ]]; then
        # Settled once the package lists are fetched.
        [[ " ${choices[*]} " == *" $p "* ]] || choices+=("$p")
        continue
      fi
      p=$pick
    fi
    installed "$p" || [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
  done
done
[[ ${#missing[@]} -eq 0 && ${#choices[@]} -eq 0 ]] && exit 0

# What apt would do, as its lists stand: nothing is changed, so another
# architecture must be known already (an earlier group of its own).
if [[ $can -eq 1 ]]; then
  for p in "${missing[@]}" "${choices[@]}"; do
    [[ $p != *:* ]] || dpkg --print-foreign-architectures | grep -qx "${p##*:}" ||
      { echo "deps.sh: dpkg does not know the architecture ${p##*:}"; exit 1; }
  done
  [[ ${#choices[@]} -eq 0 ]] || { echo "deps.sh: apt offers none of ${choices[*]}"; exit 1; }
  if ! out=$(apt-get install -s -q --no-install-recommends "${missing[@]}" 2>&1); then
    # apt's reasons: the lines that say what cannot be installed and why.
    grep -E '^ |^E:' <<<"$out" || echo "$out"
    exit 1
  fi
  exit 0
fi

# Another architecture's packages: dpkg must know the architecture, and its
# libc6 must be the very version the host has (Multi-Arch: same), which the
# newest one of that architecture need not be where the host's has not been
# upgraded yet; asked for by version, apt neither upgrades the host's libc
# nor fails to find one that matches it.
foreign=()
for p in "${missing[@]}" "${choices[@]}"; do
  [[ $p != *:* ]] || [[ " ${foreign[*]} " == *" ${p##*:} "* ]] || foreign+=("${p##*:}")
done
for a in "${foreign[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$a" || "${as_root[@]}" dpkg --add-architecture "$a"
  installed "libc6:$a" || missing=("libc6:$a=$(dpkg-query -W -f='${Version}' "libc6:$(dpkg --print-architecture)")" "${missing[@]}")
done
"${as_root[@]}" apt-get update -q
for p in "${choices[@]}"; do
  pick=$(choose "$p")
  [[ -n $pick ]] || { echo "deps.sh: this release offers none of ${p//|/, }" >&2; exit 1; }
  installed "$pick" || [[ " ${missing[*]} " == *" $pick "* ]] || missing+=("$pick")
done
[[ ${#missing[@]} -gt 0 ]] || exit 0
echo "installing: ${missing[*]}"
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
