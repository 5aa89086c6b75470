// Watching a viewer that someone else started: the fresh-machine check runs
// the README's run command inside a minimal Debian root, where the program
// is built and started by that command, not by this driver. The driver waits
// for its window, checks that the first picture is there pixel for pixel,
// and ends the program with Escape, as a user would.

#include "attach.hpp"

#include "pictures.hpp"
#include "xserver.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace e2e {

namespace {

bool alive(long pid)
{
    return pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void write_ppm(const std::string& path, const picture& p)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        fail("cannot write the screenshot ", path);
    std::fprintf(f, "P6\n%d %d\n255\n", XX, YY);
    for (std::uint32_t v : p) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                      static_cast<unsigned char>(v)};
        std::fwrite(rgb, 1, 3, f);
    }
    if (std::fclose(f) != 0)
        fail("cannot write the screenshot ", path);
}

}  // namespace

void attach(long pid, double seconds, const std::string& screenshot)
{
    const picture& want = expected(home_view);
    const auto deadline = after_seconds(seconds);
    picture seen(static_cast<std::size_t>(XX) * YY);
    Window top = 0, draw = 0;
    bool found = false;
    while (!found) {
        if (!alive(pid))
            fail("the process ", pid, " ended before its window showed the first picture");
        if (steady::now() > deadline)
            fail(top ? "the window never showed the first picture" : "no window of ", XX, "x", YY, " appeared in ",
                 seconds, " s");
        for (const auto& [t, d] : picture_windows(-1)) {
            top = t;
            draw = d;
            if (read_image(draw, 0, 0, XX, YY, seen) && seen == want) {
                found = true;
                break;
            }
        }
        if (!found)
            pause_for(0.2);
    }
    if (!screenshot.empty())
        write_ppm(screenshot, seen);

    // Keys go to the focus window, or to the window under the pointer: both
    // are made the viewer's.
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(X.dpy, draw, X.root, XX / 2, YY / 2, &rx, &ry, &child);
    XTestFakeMotionEvent(X.dpy, X.screen, rx, ry, CurrentTime);
    XSetInputFocus(X.dpy, top, RevertToPointerRoot, CurrentTime);
    XSync(X.dpy, False);
    pause_for(0.4);
    const KeyCode esc = X.code(XK_Escape);
    XTestFakeKeyEvent(X.dpy, esc, True, CurrentTime);
    XTestFakeKeyEvent(X.dpy, esc, False, CurrentTime);
    XSync(X.dpy, False);
}

}  // namespace e2e
