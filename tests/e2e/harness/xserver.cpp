#include "xserver.hpp"

#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#ifdef MANDEL_E2E_HAVE_XRES
#include <X11/extensions/XRes.h>
#endif

#include <fcntl.h>

#include <bit>
#include <cstdlib>
#include <vector>

namespace e2e {

int x_errors = 0;

namespace {

int note_x_error(Display*, XErrorEvent*)
{
    // The viewer's windows vanish when it exits, possibly in the middle of
    // a request about them; such errors are expected and counted, never fatal.
    ++x_errors;
    return 0;
}

}  // namespace

xserver X;

void xserver::open(const char* name, bool redirect)
{
    const int errors_before = x_errors;
    dpy = connect_x(name);
    if (!dpy) {
        if (name)
            fail("cannot connect to the X server ", name);
        fail("cannot connect to the X server named by DISPLAY (", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "unset",
             ")");
    }
    screen = DefaultScreen(dpy);
    root = RootWindow(dpy, screen);
    width = DisplayWidth(dpy, screen);
    height = DisplayHeight(dpy, screen);
    int ev, er, maj, min;
    if (!XTestQueryExtension(dpy, &ev, &er, &maj, &min))
        fail("the X server has no XTEST extension");
    if (!XCompositeQueryExtension(dpy, &ev, &er))
        fail("the X server has no Composite extension");
    maj = 0, min = 4;
    XCompositeQueryVersion(dpy, &maj, &min);
    if (maj == 0 && min < 2)
        fail("the X server's Composite is older than 0.2 (no window pixmaps)");
    redirected = redirect;
    if (redirect)
        XCompositeRedirectSubwindows(dpy, root, CompositeRedirectAutomatic);
    // A key held across a wait (Escape held outside the window, say)
    // must not repeat into the viewer.
    XAutoRepeatOff(dpy);
    gc = XCreateGC(dpy, root, 0, nullptr);
    wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
    wm_state = XInternAtom(dpy, "WM_STATE", False);
    XSync(dpy, False);
    if (x_errors != errors_before)
        fail("setting up the X server failed (is another compositor running?)");
}

void xserver::close()
{
    if (!dpy)
        return;
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
    dpy = nullptr;
}

KeyCode xserver::code(KeySym s) const
{
    const KeyCode c = XKeysymToKeycode(dpy, s);
    if (c == 0)
        fail("the X server's keymap has no key for ", XKeysymToString(s) ? XKeysymToString(s) : "?");
    return c;
}

bool viewable(Window w, XWindowAttributes& a)
{
    return XGetWindowAttributes(X.dpy, w, &a) != 0 && a.map_state == IsViewable;
}

namespace {

// w's children, bottom of the stack first; none when w has gone.
std::vector<Window> children(Window w)
{
    Window r, parent, *kids = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(X.dpy, w, &r, &parent, &kids, &n))
        out.assign(kids, kids + n);
    if (kids)
        XFree(kids);
    return out;
}

// The deepest viewable window of exactly the picture's size in w's tree.
Window picture_window(Window w)
{
    XWindowAttributes a;
    if (!viewable(w, a))
        return 0;
    for (const Window k : children(w))
        if (const Window found = picture_window(k))
            return found;
    return a.width == XX && a.height == YY ? w : 0;
}

bool has_wm_state(Window w)
{
    Atom type = None;
    int format;
    unsigned long n, rest;
    unsigned char* data = nullptr;
    XGetWindowProperty(X.dpy, w, X.wm_state, 0, 0, False, AnyPropertyType, &type, &format, &n, &rest, &data);
    if (data)
        XFree(data);
    return type != None;
}

// The first window in w's tree, w included, that carries WM_STATE; 0 if none.
Window find_client(Window w)
{
    if (has_wm_state(w))
        return w;
    for (const Window k : children(w))
        if (const Window found = find_client(k))
            return found;
    return 0;
}

// Under a window manager the root's children are its frames, and the
// program's own top-level window is the one inside that carries WM_STATE,
// which only a window manager sets. Without one, w is the program's window.
Window client_of(Window w)
{
    const Window c = find_client(w);
    return c ? c : w;
}

}  // namespace

long window_pid(Window w)
{
    Atom type;
    int format;
    unsigned long n, rest;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(X.dpy, w, X.net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &rest, &data) ==
            Success &&
        data && n == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

bool same_client(Window a, Window b)
{
    // The range's size comes with the connection's setup, the same for
    // every client; Xlib keeps it with the display.
    return ((a ^ b) & ~X.dpy->resource_mask) == 0;
}

XID client_base(XID id)
{
    return id & ~X.dpy->resource_mask;
}

std::vector<XID> clients_of(long pid)
{
    std::vector<XID> out;
#ifdef MANDEL_E2E_HAVE_XRES
    // A client of None asks for every client.
    XResClientIdSpec all{None, XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(X.dpy, 1, &all, &n, &ids) == Success) {
        for (long i = 0; i < n; ++i) {
            const auto& [who, length, value] = ids[i];
            if (XResGetClientPid(&ids[i]) == pid)
                out.push_back(client_base(who.client));
        }
        XResClientIdsDestroy(n, ids);
    }
#else
    (void)pid;
#endif
    return out;
}

std::vector<std::pair<Window, Window>> picture_windows(long pid)
{
    std::vector<std::pair<Window, Window>> out;
    for (const Window k : children(X.root)) {
        const Window top = client_of(k);
        const long owner = window_pid(top);
        if (pid >= 0 && owner >= 0 && owner != pid)
            continue;
        if (const Window d = picture_window(top))
            out.emplace_back(top, d);
    }
    return out;
}

Display* connect_x(const char* name)
{
    Display* dpy = XOpenDisplay(name);
    if (!dpy)
        return nullptr;
    fcntl(ConnectionNumber(dpy), F_SETFD, FD_CLOEXEC);
    XSetErrorHandler(note_x_error);
    return dpy;
}

bool read_image(Drawable d, int x, int y, int w, int h, picture& out, std::size_t offset_stride,
                channel_masks fallback)
{
    return read_image(X.dpy, d, x, y, w, h, out, offset_stride, fallback);
}

bool read_image(Display* dpy, Drawable d, int x, int y, int w, int h, picture& out, std::size_t offset_stride,
                channel_masks fallback)
{
    const int before = x_errors;
    XImage* img = XGetImage(dpy, d, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    XSync(dpy, False);
    if (!img || x_errors != before) {
        if (img)
            XDestroyImage(img);
        return false;
    }
    const bool has_masks = img->red_mask || img->green_mask || img->blue_mask;
    const unsigned long rm = has_masks ? img->red_mask : fallback.red;
    const unsigned long gm = has_masks ? img->green_mask : fallback.green;
    const unsigned long bm = has_masks ? img->blue_mask : fallback.blue;
    const auto channel = [](unsigned long v, unsigned long mask) -> std::uint32_t {
        if (!mask)
            return 0;
        const int shift = std::countr_zero(mask);
        const unsigned long bits = mask >> shift;
        unsigned long c = (v & mask) >> shift;
        // Masks on this server are 8 bits wide; anything else is scaled
        // so that a mismatch shows up as different pixels, not a crash.
        return static_cast<std::uint32_t>(bits == 0xff ? c : c * 255 / bits);
    };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const unsigned long v = XGetPixel(img, i, j);
            out[static_cast<std::size_t>(j) * offset_stride + static_cast<std::size_t>(i)] =
                (channel(v, rm) << 16) | (channel(v, gm) << 8) | channel(v, bm);
        }
    XDestroyImage(img);
    return true;
}

}  // namespace e2e
