// The X window the library makes itself, where the runtime would make an
// OpenGL one to show a software surface.
//
// sdl12-compat 1.2.78 asks SDL for an OpenGL window whenever SDL's first
// render driver is OpenGL's, which SDL 3's always is, and SDL 3 loads Mesa
// (with no GPU: libLLVM, 80 MB) for every OpenGL window as it makes it,
// whatever renderer is asked for afterwards. Handed a window made
// elsewhere (SDL_WINDOWID), sdl12-compat takes it as it is, and its
// software renderer copies the surface to it with XShm, as over SDL 2. The
// window then has to be what SDL 3 would have made of it, apart from
// OpenGL: a top-level window of the picture's size, centred on the screen,
// with its name, class, icon and process, a size the user cannot change,
// and the close button and the window manager's ping answered (SDL takes
// those from any window it shows). SDL selects its input on it, shows it,
// presents to it and reads its events through its own connection as for a
// window of its own; the library's connection only made it, and keeps it
// for as long as the program has a window.
#include "internal.hpp"

#include <SDL_syswm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace genv::x11 {

namespace {

// The connection the window was made through; closing it destroys the
// window, which nothing else does (SDL leaves a window it did not make).
Display* maker = nullptr;
Window made = 0;
bool shown = false;

// Where the server closed the library's connection (an xkill of the
// window), the window went with it, and what SDL does next with it fails
// on SDL's connection, whose error would be Xlib's report of several lines.
// Such an error is taken as what it is, the display lost to the window:
// reading the closed connection reports that, in one line, and ends the
// process. Any other error goes where it went before.
XErrorHandler earlier_handler = nullptr;

int window_error(Display* d, XErrorEvent* e)
{
    if (maker && made && d != maker && e->resourceid == made)
        XSync(maker, False);
    return earlier_handler ? earlier_handler(d, e) : 0;
}

bool set_to(const char* name, const char* value)
{
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

// Where the library's own window is the way to a software surface: SDL 3
// under SDL 1.2, on its X11 driver, presenting through the software
// renderer the library asked for, and nothing asked of the window that
// SDL would do for a window of its own and this one does not (a window
// given by the user, a position, full screen, input left to the one who
// made the window).
bool wanted(bool fullscreen)
{
    if (fullscreen || std::getenv("SDL_WINDOWID") || std::getenv("SDL_VIDEO_WINDOW_POS") ||
        set_to("SDL_VIDEO_X11_EXTERNAL_WINDOW_INPUT", "0") || !runtime::software_surface())
        return false;
    char driver[32] = {};
    if (!SDL_VideoDriverName(driver, sizeof driver) || std::strcmp(driver, "x11") != 0)
        return false;
    void* sdl3 = dlopen("libSDL3.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!sdl3)
        return false;
    dlclose(sdl3);
    return true;
}

enum atom_index {
    wm_protocols,
    wm_delete_window,
    net_wm_ping,
    net_wm_pid,
    net_wm_name,
    utf8_string,
    net_wm_window_type,
    net_wm_window_type_normal,
    net_wm_icon,
    atom_count
};
// Asked for in one request, so that the window costs one round trip to the
// X server for all of them: over a slow link each is a wait.
const char* atom_names[atom_count] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW",   "_NET_WM_PING", "_NET_WM_PID",
    "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_ICON"};

void set_atoms(Window w, Atom property, const Atom* values, int count)
{
    XChangeProperty(maker, w, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(values),
                    count);
}

void set_size(Window w, unsigned width, unsigned height)
{
    XSizeHints* size = XAllocSizeHints();
    if (!size)
        return;
    size->flags = PMinSize | PMaxSize;
    size->min_width = size->max_width = static_cast<int>(width);
    size->min_height = size->max_height = static_cast<int>(height);
    XSetWMNormalHints(maker, w, size);
    XFree(size);
}

void name_window(Window w, const Atom* atoms, const std::string& caption)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(caption.data());
    const int length = static_cast<int>(caption.size());
    XChangeProperty(maker, w, atoms[net_wm_name], atoms[utf8_string], 8, PropModeReplace, bytes, length);
    // WM_NAME is Latin-1 text (STRING); a caption beyond ASCII goes as
    // UTF-8, as SDL writes it, and readers of old take _NET_WM_NAME first.
    bool ascii = true;
    for (const unsigned char c : caption)
        ascii = ascii && c < 0x80;
    XChangeProperty(maker, w, XA_WM_NAME, ascii ? XA_STRING : atoms[utf8_string], 8, PropModeReplace, bytes, length);
    XChangeProperty(maker, w, XA_WM_ICON_NAME, ascii ? XA_STRING : atoms[utf8_string], 8, PropModeReplace, bytes,
                    length);
}

}  // namespace

std::vector<unsigned long> icon_property(const icon_image* images, std::size_t count)
{
    std::vector<unsigned long> data;
    for (std::size_t i = 0; i < count; ++i) {
        const icon_image& im = images[i];
        if (!im.pixels || im.size == 0)
            continue;
        data.push_back(im.size);
        data.push_back(im.size);
        data.insert(data.end(), im.pixels, im.pixels + std::size_t{im.size} * im.size);
    }
    return data;
}

void make_window(unsigned width, unsigned height, bool fullscreen, const std::string& caption,
                 const icon_image* icons, std::size_t icon_count)
{
    if (made) {
        // A window opened again keeps the one made (sdl12-compat takes the
        // same window once more): only its size changes.
        XResizeWindow(maker, made, width, height);
        set_size(made, width, height);
        XSync(maker, False);
    } else {
        if (!wanted(fullscreen))
            return;
        maker = XOpenDisplay(nullptr);
        if (!maker)
            return;
        Atom atoms[atom_count];
        if (!XInternAtoms(maker, const_cast<char**>(atom_names), atom_count, False, atoms)) {
            XCloseDisplay(maker);
            maker = nullptr;
            return;
        }
        const int screen = DefaultScreen(maker);
        const Window root = RootWindow(maker, screen);
        XSetWindowAttributes attributes{};
        // Nothing painted by the server over what the program shows.
        attributes.background_pixmap = None;
        attributes.border_pixel = 0;
        const int x = (DisplayWidth(maker, screen) - static_cast<int>(width)) / 2;
        const int y = (DisplayHeight(maker, screen) - static_cast<int>(height)) / 2;
        const Window w = XCreateWindow(maker, root, x, y, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWBackPixmap | CWBorderPixel, &attributes);
        name_window(w, atoms, caption);
        // SDL 3's class: the program's file name, unless its id is set.
        std::string name = window::program_name();
        const char* app_id = std::getenv("SDL_APP_ID");
        std::string class_name = app_id && *app_id ? app_id : name;
        XClassHint class_hint{name.data(), class_name.data()};
        XSetClassHint(maker, w, &class_hint);
        XWMHints wm_hints{};
        wm_hints.flags = InputHint | StateHint;
        wm_hints.input = True;
        wm_hints.initial_state = NormalState;
        XSetWMHints(maker, w, &wm_hints);
        set_size(w, width, height);
        const Atom protocols[] = {atoms[wm_delete_window], atoms[net_wm_ping]};
        set_atoms(w, atoms[wm_protocols], protocols, 2);
        set_atoms(w, atoms[net_wm_window_type], &atoms[net_wm_window_type_normal], 1);
        // The process behind the window, for a window manager to end when
        // it stops answering pings: only with the machine it runs on.
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0 && *host) {
            XTextProperty machine{reinterpret_cast<unsigned char*>(host), XA_STRING, 8, std::strlen(host)};
            XSetWMClientMachine(maker, w, &machine);
            const unsigned long pid = static_cast<unsigned long>(getpid());
            XChangeProperty(maker, w, atoms[net_wm_pid], XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        if (const auto icon = icon_property(icons, icon_count); !icon.empty())
            XChangeProperty(maker, w, atoms[net_wm_icon], XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
        // SDL's connection is another: the window and everything set on it
        // must be there before SDL asks for it to be shown.
        XSync(maker, False);
        made = w;
        earlier_handler = XSetErrorHandler(window_error);
    }
    const std::string id = std::to_string(made);
    setenv("SDL_WINDOWID", id.c_str(), 1);
}

namespace {

// SDL leaves a window it did not make as it finds it, hidden here, and a
// renderer of a hidden window presents nothing: SDL itself is asked to show
// it, as it shows a window of its own, so that it knows the window is shown
// and waits for the X server (and window manager) to map it.
bool shown_by_sdl()
{
    void* sdl3 = dlopen("libSDL3.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!sdl3)
        return false;
    using windows_fn = void** (*)(int*);
    using properties_fn = std::uint32_t (*)(void*);
    using number_fn = std::int64_t (*)(std::uint32_t, const char*, std::int64_t);
    using show_fn = bool (*)(void*);
    using free_fn = void (*)(void*);
    const auto windows = reinterpret_cast<windows_fn>(dlsym(sdl3, "SDL_GetWindows"));
    const auto properties = reinterpret_cast<properties_fn>(dlsym(sdl3, "SDL_GetWindowProperties"));
    const auto number = reinterpret_cast<number_fn>(dlsym(sdl3, "SDL_GetNumberProperty"));
    const auto show = reinterpret_cast<show_fn>(dlsym(sdl3, "SDL_ShowWindow"));
    const auto release = reinterpret_cast<free_fn>(dlsym(sdl3, "SDL_free"));
    bool shown = false;
    int count = 0;
    void** list = windows && properties && number && show && release ? windows(&count) : nullptr;
    for (int i = 0; list && i < count && !shown; ++i)
        if (static_cast<Window>(number(properties(list[i]), "SDL.window.x11.window", 0)) == made)
            shown = show(list[i]);
    if (list)
        release(list);
    dlclose(sdl3);
    return shown;
}

}  // namespace

void window_taken()
{
    if (!made)
        return;
    // Not for the programs this one starts: they would draw in it.
    unsetenv("SDL_WINDOWID");
    if (shown)
        return;
    // A runtime that made a window of its own after all (one that reads no
    // SDL_WINDOWID) shows that one, and this one is not to be seen.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11 || info.info.x11.window != made) {
        drop_window();
        return;
    }
    shown = true;
    if (!shown_by_sdl()) {
        XMapWindow(maker, made);
        XFlush(maker);
    }
}

int window_connection()
{
    return maker ? ConnectionNumber(maker) : -1;
}

// A client message sent to a window with no event mask (a window manager's
// WM_DELETE_WINDOW and _NET_WM_PING, a drag's Xdnd messages) goes to the
// client that made the window: here, the library's connection, where SDL
// never looks. Each is sent on to the window with an event mask that SDL
// selects on it, and window managers do not (the keymap's state), so that
// it reaches SDL's connection through the X server, behind every event the
// server gave SDL before it, as if it had come to SDL in the first place: a
// close request after two clicks still comes after them. SDL then answers
// it as for a window of its own (the close request, the ping's answer).
void pass_on()
{
    if (!maker)
        return;
    bool passed = false;
    // A connection the server has closed (an xkill of the window) ends the
    // process here, through the library's handler (display_x11.cpp).
    while (XPending(maker) > 0) {
        XEvent ev;
        XNextEvent(maker, &ev);
        if (ev.type != ClientMessage || ev.xclient.window != made)
            continue;
        XSendEvent(maker, made, False, KeymapStateMask, &ev);
        passed = true;
    }
    if (passed)
        XFlush(maker);
}

void drop_window()
{
    if (!maker)
        return;
    // The earlier handler back, unless another has been set since.
    if (const XErrorHandler now = XSetErrorHandler(earlier_handler); now != window_error)
        XSetErrorHandler(now);
    earlier_handler = nullptr;
    XCloseDisplay(maker);
    maker = nullptr;
    made = 0;
    shown = false;
}

}  // namespace genv::x11
