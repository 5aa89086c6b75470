// The runtime settings: what the library asks of SDL 2 and 3 underneath,
// through the environment they read when they start (SDL 1.2 has no hints
// to set, and reads one variable of these). A user's own setting of any of
// them is kept.
#include "internal.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace genv::runtime {

namespace {

struct runtime_setting {
    const char* name;
    const char* value;
};
// Why each is set, and what it gives on which desktop, is told in
// docs/graphics-library.md; here is only what each one asks.
constexpr runtime_setting runtime_settings[] = {
    // The press that gives the window the keyboard is a press like any
    // other, as on classic SDL 1.2.
    {"SDL_MOUSE_FOCUS_CLICKTHROUGH", "1"},
    // The pointer through the core X events, which bring a click a window
    // manager replays once, where XInput2 brings it twice.
    {"SDL_VIDEO_X11_XINPUT2", "0"},
    // A window as large on a scaled Wayland desktop as under X, where
    // sdl2-compat would map it one screen pixel to one window pixel.
    {"SDL_VIDEO_WAYLAND_SCALE_TO_DISPLAY", "0"},
    // A buffer of the picture's own pixels, which the compositor enlarges,
    // where sdl12-compat would smooth them up to the screen's density.
    {"SDL12COMPAT_HIGHDPI", "0"},
    // SDL 2 and 3 keep the desktop awake for as long as a window is open,
    // as a game wants: under X they switch the server's screen saver off
    // and ask a screen-saver service on the session bus to inhibit, on
    // Wayland they hold an idle inhibitor or ask the portal. A viewer left
    // open must let the screen blank and lock as every other window does,
    // which is what classic SDL 1.2 does.
    {"SDL_VIDEO_ALLOW_SCREENSAVER", "1"},
    // Caps Lock and Num Lock as a press and a release at every tap, like
    // every other key, where classic SDL 1.2 would give a press when the
    // lock comes on and a release when it goes off (keys.cpp). Read by
    // classic SDL 1.2 itself, the one setting here that is.
    {"SDL_DISABLE_LOCK_KEYS", "1"},
};

// Where the window is an X11 one: the surface is shown the way classic SDL
// 1.2 shows it, copied to the window with XShm, instead of through an
// OpenGL context that SDL 2 and 3 make for a software surface by default
// (with no GPU, Mesa's llvmpipe: LLVM, some thirty threads and 90 MB, for
// a grey picture of 400 x 300). Both together: SDL 2's framebuffer takes
// the renderer's path unless acceleration is off, and sdl12-compat's
// renderer takes OpenGL unless the software one is asked for. Never on
// Wayland, where SDL has no framebuffer of its own and presents through
// EGL: there SDL 3 opens no window at all with them.
constexpr runtime_setting x11_settings[] = {
    {"SDL_FRAMEBUFFER_ACCELERATION", "0"},
    {"SDL_RENDER_DRIVER", "software"},
};

// Whether the library asked for the software path itself, so that the
// window SDL presents to need be no OpenGL one (window_x11.cpp).
bool software_asked = false;

}  // namespace

// With no session bus to be found (no address given, no bus socket in the
// runtime folder), libdbus under SDL 2 and 3 starts one for the X display
// (dbus-launch --autolaunch, where dbus-x11 is installed): a bus daemon
// that outlives a program which needs nothing of it. An address of no
// transport is refused at once by every D-Bus library, and nothing is
// started; a bus that is there is found as before.
bool no_session_bus()
{
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    return !runtime_dir || !*runtime_dir || stat((std::string(runtime_dir) + "/bus").c_str(), &st) != 0 ||
           !S_ISSOCK(st.st_mode);
}

// Whether DISPLAY names an X server reached through the network (ssh's X
// forwarding names one as localhost:10.0) rather than this machine's own
// socket (":0", "unix:0", or a socket's path).
bool display_over_network()
{
    const char* d = std::getenv("DISPLAY");
    const char* colon = d ? std::strrchr(d, ':') : nullptr;
    if (!colon || colon == d)
        return false;
    const std::string host(d, static_cast<std::size_t>(colon - d));
    return host != "unix" && host[0] != '/';
}

void settle()
{
    for (const runtime_setting& r : runtime_settings)
        setenv(r.name, r.value, 0);
    // Input on the X window the library may make itself (window_x11.cpp),
    // which sdl2-compat would leave for its maker to read, as SDL 2 does
    // with a window it did not make; SDL 3 reads it through its own
    // connection as for a window of its own. Only a window made elsewhere
    // reads this, and one given by the user is left as SDL would leave it.
    if (!std::getenv("SDL_WINDOWID"))
        setenv("SDL_VIDEO_X11_EXTERNAL_WINDOW_INPUT", "1", 0);
    // Over a link every reply SDL 2 and 3 wait for as they start costs a
    // round trip, and their survey of the X server's outputs and modes
    // through RANDR is 13 of them (0.65 s over a 50 ms round trip), for
    // display modes a window does not use and a refresh rate that
    // sdl12-compat otherwise takes as 15 ms. The core protocol's screen,
    // and XVidMode for a full screen, serve instead.
    if (display_over_network())
        setenv("SDL_VIDEO_X11_XRANDR", "0", 0);
    if (no_session_bus())
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

void video_started(const char* driver)
{
    // Where SDL presents through OpenGL with no GPU (native Wayland, and
    // SDL 3's X11 window, which sdl12-compat makes an OpenGL one), Mesa's
    // llvmpipe starts a thread for every CPU to draw one 400 x 300
    // texture a display frame, beside the counting threads: it draws in
    // the presenting thread instead, as fast (measured under sway: 80 ms
    // to the first picture either way, 17 threads instead of 47). A GPU's
    // driver reads nothing of it.
    setenv("LP_NUM_THREADS", "0", 0);
    if (!driver || std::strcmp(driver, "x11") != 0)
        return;
    // SDL 2 reads the environment whenever it looks a hint up; SDL 3 reads
    // a copy it took as it started, so behind sdl2-compat only SDL 2's own
    // SDL_SetHint reaches it. The SDL 2 that sdl12-compat loaded, if any,
    // is asked through its public call.
    using set_hint_fn = int (*)(const char*, const char*);
    void* sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    const auto set_hint = sdl2 ? reinterpret_cast<set_hint_fn>(dlsym(sdl2, "SDL_SetHint")) : nullptr;
    software_asked = true;
    for (const runtime_setting& r : x11_settings) {
        if (std::getenv(r.name)) {
            software_asked = false;
            continue;
        }
        setenv(r.name, r.value, 0);
        if (set_hint)
            set_hint(r.name, r.value);
    }
    if (sdl2)
        dlclose(sdl2);
}

bool software_surface()
{
    return software_asked;
}

}  // namespace genv::runtime
