# Minimal Debian roots made with debootstrap, copied, entered and taken
# away again; sourced by the tools that try this repository on a machine
# that has nothing installed (tools/fresh-machine, tools/package-check).
# Needs root and bash; the caller has `set -euo pipefail`.
#
#   fresh_root_prepare RELEASE        status 2 (with a message) unless the
#                                     suite is one we make roots of and this
#                                     is root; installs debootstrap and the
#                                     test tools that are missing
#   fresh_root_track DIR...           roots this run makes; fresh_root_cleanup
#                                     unmounts and (without --keep) removes them
#   fresh_root_start_clean            unmounts and removes what an earlier
#                                     run left of the tracked roots
#   fresh_root_make RELEASE DIR LOG   debootstrap --variant=minbase into DIR
#   fresh_root_copy FROM TO           a copy of a root that has nothing mounted
#   fresh_root_mount DIR [--x11]      /proc, /dev, /sys and with --x11 this
#                                     machine's X socket folder, into DIR
#   fresh_root_enter [--bare | --user NAME] DIR COMMAND...
#                                     COMMAND in DIR from an empty
#                                     environment (env -i): as root with
#                                     root's PATH; --bare with a user's PATH
#                                     only; --user as that user, from its home
#   fresh_root_cleanup                unmount, then remove unless
#                                     fresh_root_keep=1
#   fresh_root_driver                 sets `driver`: the end-to-end driver
#                                     that watches a window, built from this
#                                     checkout into build-ci if missing
#
# MANDEL_DEBIAN_MIRROR names the archive to make roots from; by default the
# one this machine's own apt sources name, or deb.debian.org.

fresh_root_keep=0
fresh_root_dirs=()

fresh_root_say() { printf '%s: %s\n' "${0##*/}" "$*"; }

fresh_root_prepare() {
  case "$1" in
  bookworm | trixie | forky | testing) ;;
  *) printf "%s: unknown release '%s' (bookworm, trixie, forky)\n" "${0##*/}" "$1" >&2; return 2 ;;
  esac
  [[ $(id -u) -eq 0 ]] || { echo "${0##*/}: needs root (debootstrap, chroot and mounts)" >&2; return 2; }
  tools/deps.sh test fresh
}

# The first Debian archive this machine's apt sources name, in either the
# one-line or the deb822 format; the security and updates archives carry
# only a few packages and cannot make a root.
fresh_root_host_mirror() {
  {
    awk '$1 == "URIs:" { print $2 }' /etc/apt/sources.list.d/*.sources 2>/dev/null
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
  } | grep -v -e security -e updates | grep -m1 -i debian || true
}

fresh_root_mirror() {
  local m=${MANDEL_DEBIAN_MIRROR:-$(fresh_root_host_mirror)}
  echo "${m:-http://deb.debian.org/debian}"
}

fresh_root_track() { fresh_root_dirs+=("$@"); }

# Mount points inside the tracked roots, deepest first, so that each one is
# unmounted before the one it lies in.
fresh_root_mounts() {
  local d
  for d in ${fresh_root_dirs[@]+"${fresh_root_dirs[@]}"}; do
    awk -v r="$d/" 'index($2, r) == 1 { print $2 }' /proc/mounts
  done | sort -r
}

fresh_root_unmount() {
  local m
  for m in $(fresh_root_mounts); do umount -l "$m" 2>/dev/null || true; done
}

# Never deletes through a mount that is still there: it would reach into
# this machine's own /dev or X socket folder.
fresh_root_remove() {
  [[ -z "$(fresh_root_mounts)" ]] || return 0
  [[ ${#fresh_root_dirs[@]} -eq 0 ]] || rm -rf --one-file-system "${fresh_root_dirs[@]}"
}

fresh_root_start_clean() {
  local d
  fresh_root_unmount
  fresh_root_remove
  for d in ${fresh_root_dirs[@]+"${fresh_root_dirs[@]}"}; do
    [[ ! -e "$d" ]] || { echo "${0##*/}: $d is still in use" >&2; return 2; }
  done
}

fresh_root_cleanup() {
  fresh_root_unmount
  [[ $fresh_root_keep -eq 1 ]] || fresh_root_remove
}

fresh_root_make() {
  local release="$1" dir="$2" log="$3" script=()
  # A debootstrap older than a release has no script for it; a suite still
  # in the making (testing) is made the way unstable is, by the sid script.
  if [[ ! -e /usr/share/debootstrap/scripts/$release ]]; then
    script=(/usr/share/debootstrap/scripts/sid)
    fresh_root_say "this debootstrap has no script for $release; using the one for sid"
  fi
  if ! debootstrap --variant=minbase "$release" "$dir" "$(fresh_root_mirror)" ${script[@]+"${script[@]}"} >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    return 1
  fi
  # A testing suite's Release file is valid for a week only; an archive
  # copy that lags behind would refuse apt-get update (the signatures are
  # still checked). This is the tools' own setting, for their roots: a
  # user's machine reaches a current archive.
  echo 'Acquire::Check-Valid-Until "false";' >"$dir/etc/apt/apt.conf.d/99fresh-root-valid-until"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
}

# A copy taken while /proc or /dev is mounted in the root would copy this
# machine's own.
fresh_root_copy() {
  if awk -v r="$1/" 'index($2, r) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    echo "${0##*/}: $1 has something mounted; not copying it" >&2
    return 1
  fi
  cp -a "$1" "$2"
}

fresh_root_mount() {
  local dir="$1"
  mount -t proc proc "$dir/proc"
  mount --rbind /dev "$dir/dev"
  mount --make-rslave "$dir/dev"
  # /sys as a booted system has it: GNOME Shell reads its cgroup there
  # before it will manage XWayland's windows.
  mount --rbind /sys "$dir/sys"
  mount --make-rslave "$dir/sys"
  if [[ ${2:-} == --x11 ]]; then
    mkdir -p /tmp/.X11-unix "$dir/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$dir/tmp/.X11-unix"
  fi
}

# Nothing of this machine's environment comes along, the way cron,
# containers and CI runners start programs. apt and dpkg need the sbin
# folders on PATH; a user's shell has none.
fresh_root_enter() {
  local how=root user=""
  case "$1" in
  --bare) how=bare; shift ;;
  --user) how=user user="$2"; shift 2 ;;
  esac
  local dir="$1"
  shift
  case "$how" in
  root) chroot "$dir" env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME=/root "$@" ;;
  bare) chroot "$dir" env -i PATH=/usr/bin:/bin HOME=/root "$@" ;;
  user)
    chroot "$dir" setpriv --reuid="$user" --regid="$user" --init-groups \
      env -i PATH=/usr/bin:/bin HOME="/home/$user" "$@"
    ;;
  esac
}

fresh_root_driver() {
  driver=build-ci/tests/xdriver
  if [[ ! -x $driver ]]; then
    cmake --preset ci >/dev/null
    cmake --build --preset ci --target xdriver >/dev/null
  fi
}
