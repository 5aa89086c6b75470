#include "window_manager.hpp"

#include "child.hpp"
#include "program.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace e2e {

namespace {

// The one window a root property names, or 0.
Window window_property(Window w, Atom name)
{
    Atom type;
    int format;
    unsigned long n, rest;
    unsigned char* data = nullptr;
    Window out = 0;
    if (XGetWindowProperty(X.dpy, w, name, 0, 1, False, XA_WINDOW, &type, &format, &n, &rest, &data) == Success &&
        data && n == 1 && format == 32)
        out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return out;
}

}  // namespace

window_manager::window_manager() : shared_(D)
{
    if (!on_path("openbox"))
        fail("openbox is not installed (Debian package openbox)");
    // A server whose windows are not redirected: they are on the screen.
    auto server = std::make_unique<private_server>(false);
    name_ = server->name();
    display_ = std::make_unique<x_display>(std::move(server));
    D = display_.get();
    try {
        start();
    } catch (...) {
        stop();
        D = shared_;
        throw;
    }
}

void window_manager::start()
{
    net_active_ = XInternAtom(X.dpy, "_NET_ACTIVE_WINDOW", False);
    net_close_ = XInternAtom(X.dpy, "_NET_CLOSE_WINDOW", False);
    net_check_ = XInternAtom(X.dpy, "_NET_SUPPORTING_WM_CHECK", False);
    const std::string log = temp_dir + "/openbox" + name_.substr(1) + ".log";
    // The packaged configuration, not whatever the user running the tests
    // has set up.
    const pid_t pid = spawn({"openbox", "--sm-disable"},
                            {{"DISPLAY", name_}, {"XDG_CONFIG_HOME", temp_dir}, {"XDG_CACHE_HOME", temp_dir}}, log);
    pid_ = pid;
    // The manager has taken over once the root names its check window and
    // that window names itself.
    const auto give_up = after_seconds(10);
    for (;;) {
        const Window check = window_property(X.root, net_check_);
        if (check && window_property(check, net_check_) == check)
            break;
        if (!running() || steady::now() > give_up) {
            stop();
            fail("openbox did not take the X server over; its output: ", program::quoted(read_file(log)));
        }
        pause_for(0.01);
    }
    // It names that window before it manages new ones, and a window
    // mapped meanwhile stays unmapped for good: classic SDL 1.2 would then
    // wait for ever for its window to appear. A window of the driver's own
    // is mapped until the manager takes one in.
    for (;;) {
        const Window probe = XCreateSimpleWindow(X.dpy, X.root, 0, 0, 40, 30, 0, 0, 0);
        XMapWindow(X.dpy, probe);
        XSync(X.dpy, False);
        const auto retry = after_seconds(0.2);
        bool managed = false;
        while (!(managed = state(probe) == NormalState) && steady::now() < retry)
            pause_for(0.005);
        XDestroyWindow(X.dpy, probe);
        XSync(X.dpy, False);
        if (managed)
            break;
        if (!running() || steady::now() > give_up) {
            stop();
            fail("openbox does not manage new windows; its output: ", program::quoted(read_file(log)));
        }
    }
}

window_manager::~window_manager()
{
    stop();
    D = shared_;
}

bool window_manager::running()
{
    int st;
    if (pid_ > 0 && waitpid(pid_, &st, WNOHANG) == pid_)
        pid_ = -1;
    return pid_ > 0;
}

void window_manager::stop()
{
    // A manager stuck in a round trip would never act on SIGTERM: after a
    // while it is killed.
    finish(pid_, false, "openbox");
}

Window window_manager::active() const
{
    return window_property(X.root, net_active_);
}

void window_manager::send_to_root(Window w, Atom type, long l0, long l1, long l2) const
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    XSendEvent(X.dpy, X.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(X.dpy, False);
}

void window_manager::activate(Window w) const
{
    // Source 2: a pager or task bar, whose requests the manager follows.
    send_to_root(w, net_active_, 2, CurrentTime, 0);
}

void window_manager::close(Window w) const
{
    send_to_root(w, net_close_, CurrentTime, 2, 0);
}

long window_manager::state(Window w) const
{
    Atom type;
    int format;
    unsigned long n, rest;
    unsigned char* data = nullptr;
    long out = WithdrawnState;
    if (XGetWindowProperty(X.dpy, w, X.wm_state, 0, 2, False, X.wm_state, &type, &format, &n, &rest, &data) ==
            Success &&
        data && n >= 1 && format == 32)
        out = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return out;
}

other_window::other_window(int x, int y, int w, int h, std::uint32_t pixel, bool managed)
{
    XSetWindowAttributes a{};
    a.override_redirect = managed ? False : True;
    a.background_pixel = pixel;
    id_ = XCreateWindow(X.dpy, X.root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    if (managed) {
        // Placed where it asks, not where the manager finds room.
        XSizeHints hints{};
        hints.flags = USPosition | PPosition;
        hints.x = x;
        hints.y = y;
        XSetWMNormalHints(X.dpy, id_, &hints);
        XStoreName(X.dpy, id_, "another window");
    }
    XMapRaised(X.dpy, id_);
    XSync(X.dpy, False);
    const auto give_up = after_seconds(5);
    while (!shown()) {
        if (steady::now() > give_up)
            fail("the driver's own window did not appear");
        pause_for(0.005);
    }
}

other_window::~other_window()
{
    if (X.dpy && id_) {
        XDestroyWindow(X.dpy, id_);
        XSync(X.dpy, False);
    }
}

void other_window::move_to(int x, int y)
{
    XMoveWindow(X.dpy, id_, x, y);
}

bool other_window::shown() const
{
    XWindowAttributes a;
    return viewable(id_, a);
}

}  // namespace e2e
