#!/usr/bin/env bash
# Where this machine has each SDL 1.2 runtime.
#   sdl_runtime.sh default       prints which runtime the system's own
#                                libSDL-1.2 is: "classic" or "sdl12-compat"
#   sdl_runtime.sh classic       prints the folder to put first on
#   sdl_runtime.sh sdl12compat   LD_LIBRARY_PATH for that runtime, or nothing
#                                when it is the system's own; fails, with the
#                                reason on stderr, when it is not installed
#   sdl_runtime.sh under         prints what sdl12-compat runs on: "SDL2", or
#                                "sdl2-compat over SDL3"; fails when this
#                                system has no libSDL2
# Debian 12 has classic SDL 1.2 as the system's library and can put
# sdl12-compat beside it in the library folder's sdl12-compat/; Debian 13 and
# current Ubuntu, Fedora and Arch ship sdl12-compat alone, as the system's
# library, and no classic SDL 1.2 at all. Debian 14 (forky) and the other
# current distributions go one layer further: the libSDL2 that sdl12-compat
# loads is sdl2-compat, over SDL3, which runs natively on Wayland.
set -u

# The file the dynamic loader finds for a library name.
system_lib() {
    local ldconfig
    for ldconfig in /sbin/ldconfig /usr/sbin/ldconfig; do
        if [ -x "$ldconfig" ]; then
            "$ldconfig" -p | awk -v n="$1" '$1 == n { print $NF; exit }'
            return
        fi
    done
}

# sdl12-compat loads SDL2 at run time and so names it; classic SDL does not.
is_compat() { grep -aq 'libSDL2' "$1"; }

lib=$(system_lib libSDL-1.2.so.0)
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
under)
    # sdl12-compat opens libSDL2-2.0.so.0 by that name; sdl2-compat in turn
    # names the SDL3 it loads.
    sdl2=$(system_lib libSDL2-2.0.so.0)
    [ -n "$sdl2" ] && [ -e "$sdl2" ] || { echo "no libSDL2 is installed" >&2; exit 1; }
    if grep -aq 'libSDL3' "$sdl2"; then echo "sdl2-compat over SDL3"; else echo "SDL2"; fi ;;
*)
    echo "usage: sdl_runtime.sh default|classic|sdl12compat|under" >&2
    exit 2 ;;
esac
