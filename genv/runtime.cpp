// The runtime settings: what the library asks of SDL 2 and 3 underneath,
// through the environment they read when they start (SDL 1.2 has no hints
// to set). A user's own setting of any of them is kept.
#include "internal.hpp"

#include <cstdlib>

namespace genv::runtime {

namespace {

struct runtime_setting {
    const char* name;
    const char* value;
};
constexpr runtime_setting runtime_settings[] = {
    // SDL 2 and 3 drop the press that gives a window the keyboard. That
    // press is a zoom like any other, as it is on classic SDL 1.2. A window
    // that has just opened is in this state too until its first events are
    // read, so a press made during the first paint was lost along with the
    // keyboard's arrival.
    {"SDL_MOUSE_FOCUS_CLICKTHROUGH", "1"},
    // Under an X window manager that takes a click first and then replays
    // it to the window (openbox's click-to-focus bindings), SDL3's X11
    // driver reading the pointer through XInput2 hands each click on twice,
    // press, release, press, release in one millisecond: one click zoomed
    // twice. Through the core X events every click arrives once, and the
    // library needs nothing that only XInput2 gives (touch, pens, raw
    // motion for a grabbed pointer). SDL 2 reads it too; Wayland does not.
    {"SDL_VIDEO_X11_XINPUT2", "0"},
    // A scaled Wayland desktop (2, 1.5) enlarges the window of a program
    // drawn for ordinary pixel density, as it does everything else, so
    // that it is as large there as it is under X. sdl2-compat asks SDL3 to
    // map such a window one screen pixel to one window pixel instead: a
    // 400 x 300 window came out 200 x 150 of the desktop's units at scale
    // 2, a quarter of its area.
    {"SDL_VIDEO_WAYLAND_SCALE_TO_DISPLAY", "0"},
    // sdl12-compat says its windows are drawn for high pixel density and
    // enlarges the picture itself into a buffer of the screen's density,
    // smoothing it: 800 x 600 at scale 2, and at 1.5 601 x 450, which the
    // compositor then shrinks to 600 x 450, so that no screen pixel was
    // any one picture pixel. At ordinary density the window hands the
    // compositor its 400 x 300 pixels, a quarter of the bytes per present,
    // and the desktop enlarges them its own way (sway's scale_filter, say).
    // Unscaled, both are one buffer pixel per screen pixel.
    {"SDL12COMPAT_HIGHDPI", "0"},
};

}  // namespace

void settle()
{
    for (const runtime_setting& r : runtime_settings)
        setenv(r.name, r.value, 0);
}

}  // namespace genv::runtime
