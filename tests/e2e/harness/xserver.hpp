// The driver's connection to the X server and the read-back of windows.
#pragma once

#include "base.hpp"
#include "pictures.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <utility>
#include <vector>

namespace e2e {

// X errors seen so far. The viewer's windows vanish when it exits, possibly
// in the middle of a request about them; such errors are counted, never
// fatal.
extern int x_errors;

struct xserver {
    Display* dpy = nullptr;
    int screen = 0;
    Window root = 0;
    int width = 0, height = 0;
    GC gc = nullptr;
    Atom wm_protocols = 0, wm_delete = 0, net_wm_pid = 0, wm_state = 0;
    // Whether top-level windows are redirected through Composite. Without
    // that, windows are read back from the screen, where they can be
    // covered and exposed as under a window manager that does not composite.
    bool redirected = true;

    // Connects to `name`, or to DISPLAY's server when it is null, and takes
    // the server over: every top-level window redirected (unless `redirect`
    // is false), no autorepeat.
    void open(const char* name = nullptr, bool redirect = true);
    void close();
    KeyCode code(KeySym s) const;
};

// The server the scenarios run in: the shared one of the run, or a private
// one while a scenario that may kill its server has one of its own.
extern xserver X;

struct channel_masks {
    unsigned long red = 0xff0000, green = 0xff00, blue = 0xff;
};

struct window_info {
    Window top = 0;   // child of the root: owns WM_DELETE_WINDOW, gets keys
    Window draw = 0;  // the XX x YY window the picture is drawn in
    int root_x = 0, root_y = 0;
    int off_x = 0, off_y = 0;  // draw's origin inside top
    Pixmap backing = 0;        // top's window pixmap, readable after the end
    channel_masks masks;       // top's visual
};

bool viewable(Window w, XWindowAttributes& a);

long window_pid(Window w);

// Whether two windows were made over one connection to the server: it gives
// every client a range of ids of its own, so that a window that is gone
// still tells whose it was.
bool same_client(Window a, Window b);

// The start of the range of ids that `id` was given from: one client's.
XID client_base(XID id);
// The id ranges of the X clients that process `pid` holds, as same_client
// compares them; none where the server cannot tell (a client through TCP)
// or has no X-Resource extension.
std::vector<XID> clients_of(long pid);

// Top-level windows that show a picture-sized window, and whose owner (when
// they say) is `pid`; any pid when pid < 0.
std::vector<std::pair<Window, Window>> picture_windows(long pid);

// A pixmap has no visual, so its images come without colour masks; the
// masks of the window it belongs to are passed for that case.
bool read_image(Drawable d, int x, int y, int w, int h, picture& out, std::size_t offset_stride = XX,
                channel_masks fallback = {});
// The same on another connection than X's.
bool read_image(Display* dpy, Drawable d, int x, int y, int w, int h, picture& out, std::size_t offset_stride = XX,
                channel_masks fallback = {});

// A connection of the driver's own to the X server `name`, made as X's is
// (not inherited by children, its errors counted, never fatal); null when
// the server does not let the driver in.
Display* connect_x(const char* name);

}  // namespace e2e
