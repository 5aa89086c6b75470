// The X connection that SDL's X11 driver reads its window's events from:
// the wait sleeps on it, a paint looks at it, and its loss ends the
// process. The Wayland connection's counterpart is display_wayland.cpp.
#include "internal.hpp"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace genv::x11 {

namespace {

// The connection of the open window, when it is an X window.
Display* connection = nullptr;
// Whether the runtime presents through a connection of its own (classic
// SDL 1.2 does), so that the replies to presents never arrive on this one.
bool presents_elsewhere = false;
// The window the window manager manages: classic SDL 1.2 draws into a
// child of it, SDL 2 and 3 into the window itself.
Window managed = 0;

// Xlib calls this when the connection to the X server breaks: the server
// died, the session ended, or the server closed us (xkill). Xlib's own
// handler calls exit(), which runs the static destructors, and ours tears
// the platform down through that very connection: classic SDL crashes
// there and SDL2 waits for ever for events that will never come. Nothing
// can be shown or read any more, so the process ends here and now, as a
// failure, without a single destructor.
int display_lost(Display* d)
{
    char line[256];
    const char* name = d ? DisplayString(d) : nullptr;
    const int n = std::snprintf(line, sizeof line, "genv: lost the connection to the X server %s\n",
                                name && *name ? name : "(unnamed)");
    if (n > 0) {
        const std::size_t len = std::min(static_cast<std::size_t>(n), sizeof line - 1);
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, len);
    }
    _exit(1);
}

// A write to a connection the server has closed raises SIGPIPE, whose
// default action kills the process before Xlib learns of the broken
// connection. With a handler that does nothing the write fails instead,
// and the loss is reported like every other one. (A handler rather than
// SIG_IGN, so that programs started from this one get the default back.)
void write_failed(int) {}

}  // namespace

// Installed once the video driver is up: classic SDL 1.2 installs a handler
// of its own while it starts X11, which would otherwise replace this one.
// Both runtimes use the one libX11 of the process, so the handler set here
// is the one their connection reports to.
void watch()
{
    XSetIOErrorHandler(display_lost);
    if (wake::signal_action(SIGPIPE) == SIG_DFL)
        wake::handle_signal(SIGPIPE, write_failed);
}

void find_connection()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    connection = SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11 ? info.info.x11.display : nullptr;
    presents_elsewhere = connection && info.info.x11.gfxdisplay && info.info.x11.gfxdisplay != connection;
    if (!connection)
        return;
    managed = info.info.x11.wmwindow ? info.info.x11.wmwindow : info.info.x11.window;
}

// _NET_WM_ICON holds each picture as its width, its height and its pixels,
// one after the other, each a CARDINAL, which Xlib takes as a long.
void set_icon(const icon_image* images, std::size_t count)
{
    if (!connection || !managed || count == 0)
        return;
    const std::vector<unsigned long> data = icon_property(images, count);
    if (data.empty())
        return;
    // Classic SDL 1.2 hands out a lock around the connection, for a program
    // that asked SDL for an event thread, which the library never does:
    // SDL's own calls and these all come from this one thread. Its unlock
    // also waits for the X server (XSync), a round trip the icon does not
    // need, a whole one before the first picture over a slow link.
    const Atom net_wm_icon = XInternAtom(connection, "_NET_WM_ICON", False);
    XChangeProperty(connection, managed, net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    XFlush(connection);
}

// Events Xlib holds already, or bytes waiting on the socket: the look that
// SDL's own X11 event pump makes before it reads anything, so pumping after
// a "no" would find nothing either. A paint makes it before each of its 400
// presents. Classic SDL 1.2 presents through a second connection of its
// own, so nothing a present does reads this one: only a look at the socket
// finds what came, and the kernel's answer is read from memory where it
// can give one (input_ring.cpp). Where presents go through this very
// connection (sdl12-compat), the reply to every present makes the socket
// readable, and a watch on it would fire at every present: there it is
// one poll, after the present's reply has been read, which is still a
// fraction of a pump.
bool input_waiting()
{
    if (!connection)
        return false;
    if (const int own = window_connection(); own >= 0) {
        pollfd p{own, POLLIN, 0};
        if (poll(&p, 1, 0) > 0)
            pass_on();
    }
    if (XEventsQueued(connection, QueuedAlready) > 0)
        return true;
    const int fd = ConnectionNumber(connection);
    if (const int known = presents_elsewhere ? ring::input_waiting(fd) : -1; known >= 0)
        return known > 0;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

int prepare_wait()
{
    if (!connection)
        return -1;
    // Requests still in Xlib's buffer may be what the server answers.
    XFlush(connection);
    pass_on();
    if (XEventsQueued(connection, QueuedAfterReading) > 0)
        return already_queued;
    return ConnectionNumber(connection);
}

}  // namespace genv::x11
