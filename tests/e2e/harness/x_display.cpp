#include "x_display.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/keysym.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

namespace e2e {

x_display::~x_display()
{
    end_session();
}

std::vector<program::env_change> x_display::program_env() const
{
    std::vector<program::env_change> env{{"SDL_VIDEODRIVER", "x11"}};
    if (own_)
        env.emplace_back("DISPLAY", own_->name());
    return env;
}

std::vector<program::env_change> x_display::unreachable_env() const
{
    // A display number nobody serves: no socket, no lock.
    int n = 150;
    for (; n < 400; ++n) {
        struct stat st;
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n), lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (stat(sock.c_str(), &st) != 0 && stat(lock.c_str(), &st) != 0)
            break;
    }
    return {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", display_name(n)}};
}

void x_display::before_launch()
{
    // A runtime may focus its window with no fallback, leaving the
    // focus on None when the window goes: every later key would be
    // lost. Keys follow the pointer again, as with no window manager.
    XSetInputFocus(X.dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
    // Every window made on the root from now on is seen, however short its
    // life. Nothing else here reads the driver's events: those left from
    // before are dropped.
    XSync(X.dpy, True);
    XSelectInput(X.dpy, X.root, SubstructureNotifyMask);
    sync();
}

void x_display::await_window(program& p, steady::time_point deadline)
{
    bool without_close = false;
    std::pair<Window, Window> seen{0, 0};
    for (;;) {
        p.require_alive("its window was awaited");
        if (steady::now() > deadline)
            fail(without_close ? "the program's window does not take WM_DELETE_WINDOW"
                               : "no window of the picture's size appeared");
        const auto found = candidates(p.pid(), without_close);
        if (found.size() > 1)
            fail(found.size(), " picture-sized windows taking WM_DELETE_WINDOW appeared; expected one");
        // A window is taken only once it has been there for two looks
        // in a row: sdl12-compat's short-lived window is gone by then.
        if (found.size() == 1 && found[0] == seen && adopt(seen.first, seen.second))
            break;
        seen = found.size() == 1 ? found[0] : std::pair<Window, Window>{0, 0};
        pause_for(0.002);
    }
}

// A top-level window is shown when it is mapped on the root or, under a
// window manager, taken into a frame of its (which it does once the program
// asks for the window to be mapped). A runtime that makes a window and drops
// it for another flashes it on the screen and in a task bar; windows it
// makes and never shows (a clipboard's, a probe of the display's OpenGL
// visuals) are nobody's concern here.
void x_display::check_windows(long pid)
{
    XSync(X.dpy, False);
    // The program's windows may come through more than one connection: the
    // library can make the window itself, on a connection beside SDL's.
    const std::vector<XID> clients = clients_of(pid);
    const auto of_program = [&](Window w) {
        return same_client(w, win_.top) ||
               std::find(clients.begin(), clients.end(), client_base(w)) != clients.end();
    };
    std::set<Window> made, shown;
    while (XPending(X.dpy)) {
        XEvent ev;
        XNextEvent(X.dpy, &ev);
        if (ev.type == CreateNotify && ev.xcreatewindow.parent == X.root && !ev.xcreatewindow.override_redirect &&
            of_program(ev.xcreatewindow.window))
            made.insert(ev.xcreatewindow.window);
        else if (ev.type == MapNotify && ev.xmap.event == X.root && !ev.xmap.override_redirect &&
                 of_program(ev.xmap.window))
            shown.insert(ev.xmap.window);
        else if (ev.type == ReparentNotify && ev.xreparent.event == X.root && ev.xreparent.parent != X.root &&
                 of_program(ev.xreparent.window))
            shown.insert(ev.xreparent.window);
    }
    XSelectInput(X.dpy, X.root, NoEventMask);
    if (shown.size() != 1 || *shown.begin() != win_.top)
        fail("the program showed ", shown.size(), " top-level windows (", made.size(),
             " made on the root) where one is expected, its picture's");
}

void x_display::check_program(program& p)
{
    check_windows(p.pid());
    if (opt.runtime.empty())
        return;
    const std::string m = p.maps();
    const bool compat = m.find("libSDL2") != std::string::npos;
    const bool any = m.find("libSDL") != std::string::npos;
    if (!any)
        fail("no SDL library is mapped into the program");
    if (compat != (opt.runtime == "sdl12compat"))
        fail("the program runs on ", compat ? "sdl12-compat" : "classic SDL 1.2", ", not on ", opt.runtime);
    // A software surface reaches an X window by itself (XShm): no OpenGL,
    // Mesa or LLVM is to be loaded for it, on any runtime (over SDL 3 the
    // library makes the window itself for that, see
    // docs/graphics-library.md).
    std::string gl;
    for (const char* lib : {"libGL.so", "libGLX", "libEGL", "libLLVM", "libgallium", "swrast_dri"})
        if (m.find(lib) != std::string::npos)
            gl += std::string(gl.empty() ? "" : ", ") + lib;
    if (!gl.empty())
        fail("the program maps OpenGL (", gl, ") to show a software surface on X");
}

bool x_display::relocate(program& p)
{
    bool without_close = false;
    const auto found = candidates(p.pid(), without_close);
    return found.size() == 1 && found[0].first != win_.top && adopt(found[0].first, found[0].second);
}

void x_display::end_session()
{
    // After a scenario that killed its X server the driver's connection to
    // it is closed already, and there is nothing left to release.
    if (!X.dpy)
        return;
    if (win_.backing)
        XFreePixmap(X.dpy, win_.backing);
    win_ = {};
    // Buttons left down by a failed scenario would turn every later
    // click into a drag.
    for (int b = 1; b <= 9; ++b)
        if (held_[b])
            XTestFakeButtonEvent(X.dpy, static_cast<unsigned>(b), False, CurrentTime);
    held_ = {};
    // Likewise a key left down (a Ctrl, say) would change later keys.
    for (int k = 0; k < 256; ++k)
        if (keys_down_[k])
            XTestFakeKeyEvent(X.dpy, static_cast<unsigned>(k), False, CurrentTime);
    keys_down_ = {};
    XSync(X.dpy, False);
}

void x_display::move(int x, int y)
{
    XTestFakeMotionEvent(X.dpy, X.screen, win_.root_x + x, win_.root_y + y, CurrentTime);
}

void x_display::move_outside()
{
    int rx = win_.root_x + XX + 40, ry = win_.root_y + YY + 40;
    if (rx >= X.width || ry >= X.height)
        rx = std::max(0, win_.root_x - 40), ry = std::max(0, win_.root_y - 40);
    if (rx >= win_.root_x && rx < win_.root_x + XX && ry >= win_.root_y && ry < win_.root_y + YY)
        fail("no room for the pointer outside the window");
    XTestFakeMotionEvent(X.dpy, X.screen, rx, ry, CurrentTime);
}

void x_display::button(int b, bool down)
{
    XTestFakeButtonEvent(X.dpy, static_cast<unsigned>(b), down ? True : False, CurrentTime);
    held_[static_cast<std::size_t>(b)] = down;
}

void x_display::key(keysym k, bool down)
{
    const KeyCode c = X.code(k);
    if (down) {
        // The runtimes tell autorepeat from typing by timestamps: a
        // release and a new press of the same key within one server
        // millisecond count as a repeat, and sdl12-compat then drops
        // both (so Ctrl, '[', Ctrl sent at once arrive as Ctrl+[). A
        // person cannot press one key twice in a millisecond; XTEST
        // can, so the driver spaces such presses out.
        if (last_press_[c] >= synced_at_)
            sync();  // the earlier press has now been handled by the server
        const auto gap = std::chrono::milliseconds(2);
        if (steady::now() - synced_at_ < gap)
            std::this_thread::sleep_for(gap - (steady::now() - synced_at_));
        last_press_[c] = steady::now();
    }
    XTestFakeKeyEvent(X.dpy, c, down ? True : False, CurrentTime);
    keys_down_[c] = down;
}

// Gives the keyboard to the root window, as a window manager does when
// another window is chosen: keys then reach the viewer only when the
// pointer is over it, whatever focus its runtime took for itself.
void x_display::focus_elsewhere()
{
    XSetInputFocus(X.dpy, X.root, RevertToPointerRoot, CurrentTime);
    sync();
}

void x_display::focus_window()
{
    XSetInputFocus(X.dpy, win_.top, RevertToPointerRoot, CurrentTime);
    sync();
}

void x_display::request_close()
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win_.top;
    ev.xclient.message_type = X.wm_protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(X.wm_delete);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(X.dpy, win_.top, False, NoEventMask, &ev);
}

void x_display::sync()
{
    XSync(X.dpy, False);
    synced_at_ = steady::now();
}

bool x_display::read(int x, int w, picture& out)
{
    if (X.redirected)
        return read_image(win_.draw, x, 0, w, YY, out, static_cast<std::size_t>(w));
    // From the screen, where the window is now (a window manager may have
    // moved it), with whatever covers it.
    Window child;
    int rx = 0, ry = 0;
    if (!XTranslateCoordinates(X.dpy, win_.draw, X.root, 0, 0, &rx, &ry, &child))
        return false;
    win_.root_x = rx, win_.root_y = ry;
    return read_image(X.root, rx + x, ry, w, YY, out, static_cast<std::size_t>(w));
}

bool x_display::paint_marker(std::uint32_t pixel)
{
    XSetForeground(X.dpy, X.gc, pixel);
    XFillRectangle(X.dpy, win_.draw, X.gc, 0, 0, XX, YY);
    sync();
    return true;
}

void x_display::keep_frame()
{
    if (win_.backing)
        XFreePixmap(X.dpy, win_.backing);
    const int before = x_errors;
    win_.backing = XCompositeNameWindowPixmap(X.dpy, win_.top);
    XSync(X.dpy, False);
    if (x_errors != before)
        fail("the window's pixmap could not be held (is the window still mapped?)");
    // The pixmap must be the one the window shows. Requests the program
    // sent before it was stopped may still be landing, so the two are
    // compared until they agree.
    const auto give_up = after_seconds(2);
    for (;;) {
        picture a(picture_size), b(picture_size);
        if (read(0, XX, a)) {
            if (!read_image(win_.backing, win_.off_x, win_.off_y, XX, YY, b, XX, win_.masks))
                fail("the held window pixmap cannot be read");
            if (a == b)
                return;
        }
        if (steady::now() > give_up)
            fail("the held window pixmap does not show what the window shows: ", describe_difference(b, a));
        pause_for(0.01);
    }
}

bool x_display::kept_frame(picture& out)
{
    return read_image(win_.backing, win_.off_x, win_.off_y, XX, YY, out, XX, win_.masks);
}

std::unique_ptr<display> x_display::start_private()
{
    return std::make_unique<x_display>(std::make_unique<private_server>());
}

void x_display::crash()
{
    if (own_)
        own_->crash();
    else
        fail("internal: the run's shared X server is not to be killed");
}

namespace {

// A text property of w as its bytes; `missing` when w has none of that type.
std::string text_property(Window w, const char* property, const char* type)
{
    const Atom prop = XInternAtom(X.dpy, property, False);
    const Atom want = XInternAtom(X.dpy, type, False);
    Atom got = None;
    int format = 0;
    unsigned long n = 0, rest = 0;
    unsigned char* data = nullptr;
    std::string out = "(missing)";
    if (XGetWindowProperty(X.dpy, w, prop, 0, 1024, False, want, &got, &format, &n, &rest, &data) == Success &&
        got == want && format == 8 && data)
        out.assign(reinterpret_cast<const char*>(data), n);
    if (data)
        XFree(data);
    return out;
}

}  // namespace

std::vector<display::name> x_display::window_titles()
{
    // WM_NAME is Latin-1 (STRING) from a program whose name fits in it, and
    // a compound text otherwise; window managers and pagers read
    // _NET_WM_NAME first, in UTF-8.
    return {{"WM_NAME", text_property(win_.top, "WM_NAME", "STRING")},
            {"_NET_WM_NAME", text_property(win_.top, "_NET_WM_NAME", "UTF8_STRING")}};
}

std::vector<display::name> x_display::window_classes()
{
    XClassHint hint{};
    std::vector<name> out{{"WM_CLASS instance", "(missing)"}, {"WM_CLASS class", "(missing)"}};
    if (XGetClassHint(X.dpy, win_.top, &hint)) {
        out[0].value = hint.res_name ? hint.res_name : "(missing)";
        out[1].value = hint.res_class ? hint.res_class : "(missing)";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return out;
}

bool x_display::window_manager_view(manager_view& out, steady::time_point deadline)
{
    const Window w = win_.top;
    out = {};
    out.pid = window_pid(w);
    XTextProperty machine{};
    if (XGetWMClientMachine(X.dpy, w, &machine) && machine.value) {
        out.machine.assign(reinterpret_cast<const char*>(machine.value), machine.nitems);
        XFree(machine.value);
    }
    XSizeHints size{};
    long given = 0;
    if (XGetWMNormalHints(X.dpy, w, &size, &given)) {
        out.min_size = (size.flags & PMinSize) != 0;
        out.max_size = (size.flags & PMaxSize) != 0;
        out.min_w = size.min_width, out.min_h = size.min_height;
        out.max_w = size.max_width, out.max_h = size.max_height;
    }
    if (XWMHints* hints = XGetWMHints(X.dpy, w)) {
        out.takes_input = (hints->flags & InputHint) && hints->input;
        XFree(hints);
    }
    const Atom ping = XInternAtom(X.dpy, "_NET_WM_PING", False);
    Atom* protocols = nullptr;
    int n = 0;
    if (XGetWMProtocols(X.dpy, w, &protocols, &n)) {
        out.takes_ping = std::find(protocols, protocols + n, ping) != protocols + n;
        XFree(protocols);
    }
    if (!out.takes_ping)
        return true;
    // As a window manager pings: to the window with no event mask, which
    // the X server gives to the client that made it; the answer is the
    // same message sent back to the root, for the manager to see there.
    XSelectInput(X.dpy, X.root, SubstructureNotifyMask);
    const long stamp = 0x5eed;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = X.wm_protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(ping);
    ev.xclient.data.l[1] = stamp;
    ev.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(X.dpy, w, False, NoEventMask, &ev);
    XFlush(X.dpy);
    while (!out.answered_ping && steady::now() < deadline) {
        while (!out.answered_ping && XPending(X.dpy)) {
            XEvent got;
            XNextEvent(X.dpy, &got);
            out.answered_ping = got.type == ClientMessage && got.xclient.window == X.root &&
                                got.xclient.message_type == X.wm_protocols &&
                                static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[1] == stamp &&
                                static_cast<Window>(got.xclient.data.l[2]) == w;
        }
        if (!out.answered_ping)
            pause_for(0.005);
    }
    XSelectInput(X.dpy, X.root, NoEventMask);
    return true;
}

bool x_display::window_icon(std::vector<icon>& out)
{
    read_window_icon(X.dpy, win_.top, out);
    return true;
}

void read_window_icon(Display* dpy, Window top, std::vector<display::icon>& out)
{
    using icon = display::icon;
    out.clear();
    const Atom net_wm_icon = XInternAtom(dpy, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Up to 4 M words, far above any icon a window carries.
    if (XGetWindowProperty(dpy, top, net_wm_icon, 0, 1L << 22, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success)
        fail("cannot read the window's _NET_WM_ICON");
    const auto* words = reinterpret_cast<const unsigned long*>(data);
    const bool cardinals = data && type == XA_CARDINAL && format == 32 && after == 0;
    for (unsigned long i = 0; cardinals && i + 2 <= count;) {
        icon im;
        im.width = words[i];
        im.height = words[i + 1];
        i += 2;
        if (im.width == 0 || im.height == 0 || im.width > 4096 || im.height > 4096 ||
            im.width * im.height > count - i) {
            XFree(data);
            fail("the window's _NET_WM_ICON is malformed: a ", im.width, " x ", im.height, " picture with ", count - i,
                 " words left");
        }
        for (unsigned long k = 0; k < im.width * im.height; ++k)
            im.pixels.push_back(static_cast<std::uint32_t>(words[i + k]));
        i += im.width * im.height;
        out.push_back(std::move(im));
    }
    if (data)
        XFree(data);
    if (data && !cardinals)
        fail("the window's _NET_WM_ICON is not a list of CARDINALs (type ", type, ", format ", format, ")");
}

void x_display::kill_client()
{
    XKillClient(X.dpy, win_.top);
    sync();
}

std::vector<std::pair<Window, Window>> x_display::candidates(long pid, bool& without_close)
{
    std::vector<std::pair<Window, Window>> out;
    for (const auto& w : picture_windows(pid)) {
        if (handles_close(w.first))
            out.push_back(w);
        else
            without_close = true;
    }
    return out;
}

bool x_display::adopt(Window top, Window draw)
{
    XWindowAttributes a;
    if (!viewable(top, a))
        return false;
    Window child;
    const int before = x_errors;
    XTranslateCoordinates(X.dpy, draw, X.root, 0, 0, &win_.root_x, &win_.root_y, &child);
    XTranslateCoordinates(X.dpy, draw, top, 0, 0, &win_.off_x, &win_.off_y, &child);
    XSync(X.dpy, False);
    if (x_errors != before)
        return false;
    win_.top = top;
    win_.draw = draw;
    win_.masks = {a.visual->red_mask, a.visual->green_mask, a.visual->blue_mask};
    return true;
}

bool x_display::handles_close(Window w)
{
    Atom* protocols = nullptr;
    int n = 0;
    bool ok = false;
    if (XGetWMProtocols(X.dpy, w, &protocols, &n)) {
        for (int i = 0; i < n; ++i)
            ok = ok || protocols[i] == X.wm_delete;
        XFree(protocols);
    }
    return ok;
}

}  // namespace e2e
