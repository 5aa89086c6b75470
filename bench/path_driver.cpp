// Drives the real program the way a user zooming into the seahorse valley
// does, for timing and profiling it as a whole: starts it, waits for its
// window, queues 25 left presses at once (each at the pixel nearest the
// target in the view the previous presses lead to), then Escape, and
// reports the time from the window's appearance to the program's exit.
//
//   path_driver [--presses N] [--at-origin] -- PROGRAM [ARGS...]
//
// --at-origin presses at window pixel (0, 0) instead, where zooming leads
// to views whose every point escapes at once: the picture then costs its
// presents and the drawing alone. DISPLAY must name an X server with XTEST.
//
// It is a measuring aid, not a test: it does not check that the program
// took every press, and a run in which presses were lost shows as a time far
// too short, or as a program that never exits (run it under `timeout`).
#include "komplex.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct view {
    double tx1, tx2, ty1, ty2;
};

// The deepest mapped window of the program's size, searched from the root:
// with classic SDL 1.2 that is the child that receives the mouse.
// Windows that were there before the program started: an earlier
// program's window may still be on its way out.
std::vector<Window> g_old;

bool find_window(Display* dpy, Window w, Window& found)
{
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &kids, &n))
        return false;
    bool ok = false;
    for (unsigned i = n; i-- > 0 && !ok;) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable)
            continue;
        if (std::find(g_old.begin(), g_old.end(), kids[i]) != g_old.end())
            continue;
        // Only a window that already listens for presses: one found
        // earlier would lose the first of them.
        if (a.width == XX && a.height == YY && (a.all_event_masks & ButtonPressMask)) {
            found = kids[i];
            ok = true;
            Window deeper;
            if (find_window(dpy, kids[i], deeper))
                found = deeper;
        } else if (find_window(dpy, kids[i], found)) {
            ok = true;
        }
    }
    if (kids)
        XFree(kids);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    int presses = 25;
    bool origin = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--presses" && i + 1 < argc)
            presses = std::atoi(argv[++i]);
        else if (a == "--at-origin")
            origin = true;
        else if (a == "--") {
            ++i;
            break;
        } else {
            std::fprintf(stderr, "usage: path_driver [--presses N] [--at-origin] -- PROGRAM [ARGS...]\n");
            return 2;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "path_driver: no program given\n");
        return 2;
    }
    // Windows of an earlier program may vanish while they are looked at.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "path_driver: cannot open the display\n");
        return 2;
    }
    {
        // Every window now on the screen, to be passed over.
        std::vector<Window> todo{DefaultRootWindow(dpy)};
        while (!todo.empty()) {
            const Window w = todo.back();
            todo.pop_back();
            Window root, parent, *kids = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy, w, &root, &parent, &kids, &n))
                continue;
            for (unsigned k = 0; k < n; ++k) {
                g_old.push_back(kids[k]);
                todo.push_back(kids[k]);
            }
            if (kids)
                XFree(kids);
        }
    }
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[i], argv + i);
        _exit(127);
    }

    Window win = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!find_window(dpy, DefaultRootWindow(dpy), win)) {
        if (std::chrono::steady_clock::now() > give_up) {
            std::fprintf(stderr, "path_driver: no window appeared\n");
            kill(child, SIGKILL);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto t0 = std::chrono::steady_clock::now();
    int ox = 0, oy = 0;
    Window dummy;
    XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &ox, &oy, &dummy);

    const double re = -0.7436447860, im = 0.1318252536;
    view v{0, XX, 0, YY};
    for (int k = 0; k < presses; ++k) {
        double p = 0, q = 0;
        if (!origin) {
            p = std::round(((re + PLANE_OFFSET) / RE_PER_UNIT - v.tx1) / (v.tx2 - v.tx1) * XX);
            q = std::round(((im + PLANE_OFFSET) / IM_PER_UNIT - v.ty1) / (v.ty2 - v.ty1) * YY);
        }
        v = {konv(p - 100, XX, v.tx1, v.tx2), konv(p + 100, XX, v.tx1, v.tx2), konv(q - 75, YY, v.ty1, v.ty2),
             konv(q + 75, YY, v.ty1, v.ty2)};
        XTestFakeMotionEvent(dpy, -1, ox + static_cast<int>(p), oy + static_cast<int>(q), CurrentTime);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    }
    // Without a window manager nothing gives the window the keyboard; the
    // key goes to the top-level window, which is the one listening for keys.
    Window top = win;
    for (;;) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, top, &root, &parent, &kids, &n))
            break;
        if (kids)
            XFree(kids);
        if (parent == root)
            break;
        top = parent;
    }
    XSetInputFocus(dpy, top, RevertToPointerRoot, CurrentTime);
    const KeyCode esc = XKeysymToKeycode(dpy, XK_Escape);
    XTestFakeKeyEvent(dpy, esc, True, CurrentTime);
    XTestFakeKeyEvent(dpy, esc, False, CurrentTime);
    XFlush(dpy);

    int status = 0;
    waitpid(child, &status, 0);
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("%.3f\n", std::chrono::duration<double>(t1 - t0).count());
    XCloseDisplay(dpy);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
