#!/usr/bin/env bash
# Where this machine has each SDL 1.2 runtime.
#   sdl_runtime.sh default       prints which runtime the system's own
#                                libSDL-1.2 is: "classic" or "sdl12-compat"
#   sdl_runtime.sh classic       prints the folder to put first on
#   sdl_runtime.sh sdl12compat   LD_LIBRARY_PATH for that runtime, or nothing
#                                when it is the system's own; fails, with the
#                                reason on stderr, when it is not installed
# Debian 12 has classic SDL 1.2 as the system's library and can put
# sdl12-compat beside it in the library folder's sdl12-compat/; Debian 13 and
# current Ubuntu, Fedora and Arch ship sdl12-compat alone, as the system's
# library, and no classic SDL 1.2 at all.
set -u

system_lib() {
    local ldconfig
    for ldconfig in /sbin/ldconfig /usr/sbin/ldconfig; do
        if [ -x "$ldconfig" ]; then
            "$ldconfig" -p | awk '$1 == "libSDL-1.2.so.0" { print $NF; exit }'
            return
        fi
    done
}

# sdl12-compat loads SDL2 at run time and so names it; classic SDL does not.
is_compat() { grep -aq 'libSDL2' "$1"; }

lib=$(system_lib)
kind=""
if [ -n "$lib" ] && [ -e "$lib" ]; then
    if is_compat "$lib"; then kind=sdl12-compat; else kind=classic; fi
fi
beside="${lib:+$(dirname "$lib")/sdl12-compat}"

case "${1:-}" in
default)
    [ -n "$kind" ] || { echo "no SDL 1.2 library is installed" >&2; exit 1; }
    echo "$kind" ;;
classic)
    [ "$kind" = classic ] && exit 0
    if [ -z "$kind" ]; then
        echo "no SDL 1.2 library is installed" >&2
    else
        echo "classic SDL 1.2 is not installed: this system's SDL 1.2 is sdl12-compat, and releases that ship it alone have no classic SDL 1.2 to install" >&2
    fi
    exit 1 ;;
sdl12compat)
    [ "$kind" = sdl12-compat ] && exit 0
    if [ -n "$beside" ] && [ -e "$beside/libSDL-1.2.so.0" ] && is_compat "$beside/libSDL-1.2.so.0"; then
        echo "$beside"
        exit 0
    fi
    echo "sdl12-compat is not installed (Debian package libsdl1.2-compat)" >&2
    exit 1 ;;
*)
    echo "usage: sdl_runtime.sh default|classic|sdl12compat" >&2
    exit 2 ;;
esac
