# Starts a private Xvfb; sourced by the scripts that need one.
#   start_xvfb DIR NUMBER...
# tries the display numbers in turn and sets `display` (":N") and `xvfb_pid`
# for the first server that answers, or returns 1 with its log in DIR/xvfb.log.
#
# Xvfb writes its display number to -displayfd once it accepts clients, and
# exits at once when the number is taken; so the first number that answers
# is ours, with no race against other servers starting beside it. It resets
# when its last client leaves unless told -noreset, and a window must
# outlive the connections that watch it.
start_xvfb() {
    local dir="$1" n
    shift
    display="" xvfb_pid=""
    for n in "$@"; do
        : >"$dir/displayfd"
        Xvfb ":$n" -screen 0 1024x768x24 -noreset -nolisten tcp -displayfd 3 \
            3>"$dir/displayfd" >"$dir/xvfb.log" 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 200); do
            if [ -s "$dir/displayfd" ]; then break; fi
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.05
        done
        if [ -s "$dir/displayfd" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
            display=":$n"
            return 0
        fi
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=""
    done
    return 1
}
