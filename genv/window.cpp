// The window: opening it, its caption, and what it shows (the presents at
// every refresh, and the whole surface again when it is uncovered).
#include "internal.hpp"
#include "pace.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace genv {

namespace {

tuning::present present_mode = tuning::present::changed;
bool paint_look = true;

// The window was uncovered, or shown again after it was minimised, and must
// show the whole surface once more. sdl12-compat draws through a renderer
// whose window keeps nothing: what was covered stays as the other window
// left it, and a restored window is black, until the surface is presented
// again. Classic SDL 1.2 repaints from its own copy, for which one more
// present is harmless.
constinit std::atomic<bool> exposed{false};

// The caption the program gave the window; without one the window goes by
// the program's name (default_title).
constinit std::optional<std::string> title;

// Over a slow link (ssh's X forwarding) a present costs a round trip:
// classic SDL 1.2 waits for the X server after every update, so a paint of
// 400 columns waited 400 round trips, seconds over a home connection, to
// show steps that no eye could follow. There a refresh that is not due
// keeps its rectangle in `held`, and the next one due presents both; what is
// held is presented before the program takes its next event, so a paint
// still ends whole on screen before anything else happens. On a local
// display every refresh presents, as it always has.
present_pace pace;
struct rectangle {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0; }
};
rectangle held;

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void present(SDL_Surface* s, const rectangle& r)
{
    const double start = now_ms();
    SDL_UpdateRect(s, static_cast<Sint32>(r.x0), static_cast<Sint32>(r.y0), static_cast<Uint32>(r.x1 - r.x0),
                   static_cast<Uint32>(r.y1 - r.y0));
    pace.presented(start, now_ms());
    held = {};
}

bool take_exposed()
{
    return exposed.load(std::memory_order_relaxed) && exposed.exchange(false);
}

// The window's name until the program gives it one: the name of the file
// the process runs, which is also the name each runtime gives the window's
// class (X11 WM_CLASS, the Wayland app id) and desktop entries are matched
// by, with its first letter upper-cased, as menus and window lists write a
// program's name. A program named "mandelbrot" opens "Mandelbrot".
std::string default_title()
{
    std::string name = window::program_name();
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

// Hands the window's caption to the platform: the title bar, window lists
// and screen readers read it there (X11 WM_NAME and _NET_WM_NAME, the
// xdg_toplevel title on Wayland). Every runtime keeps a caption given
// before the window exists and gives it to the window it makes.
std::string caption()
{
    return title ? *title : default_title();
}

void apply_title()
{
    const std::string c = caption();
    SDL_WM_SetCaption(c.c_str(), c.c_str());
}

// The icon the program gave the window, at every size it gave.
const icon_image* icon_images = nullptr;
std::size_t icon_count = 0;

// Hands the largest picture of the icon to the runtime before the window
// is made, which every runtime takes then: classic SDL 1.2 makes the X
// window's icon pixmap of it (WM_HINTS), SDL 2 and 3 the window's
// _NET_WM_ICON on X, and SDL 3 the toplevel icon on a Wayland compositor
// that offers xdg-toplevel-icon. The runtime may keep the surface for as
// long as the window lives, so the library holds on to the one it handed
// over and frees it only once the runtime has been given another.
SDL_Surface* icon_given = nullptr;

void apply_icon()
{
    const icon_image* largest = nullptr;
    for (std::size_t i = 0; i < icon_count; ++i)
        if (icon_images[i].pixels && icon_images[i].size > 0 && (!largest || icon_images[i].size > largest->size))
            largest = &icon_images[i];
    if (!largest)
        return;
    const int n = static_cast<int>(largest->size);
    // SDL only reads the pixels.
    SDL_Surface* s = SDL_CreateRGBSurfaceFrom(const_cast<std::uint32_t*>(largest->pixels), n, n, 32, n * 4,
                                              0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0xff000000u);
    if (!s)
        return;
    SDL_WM_SetIcon(s, nullptr);
    if (icon_given)
        SDL_FreeSurface(icon_given);
    icon_given = s;
}

}  // namespace

namespace window {

std::string program_name()
{
    std::string name;
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        name.assign(path, static_cast<std::size_t>(n));
        // A file replaced while the program runs (an upgrade) reads back
        // with this mark after its name.
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name.resize(name.size() - deleted.size());
        name.erase(0, name.rfind('/') + 1);
    }
    if (name.empty() && program_invocation_short_name)
        name = program_invocation_short_name;
    return name;
}

void note_exposed()
{
    exposed.store(true);
}

void present_if_exposed()
{
    if (take_exposed())
        present_whole();
}

// A real hardware double buffer shows its front buffer by itself and is
// left alone: flipping here would show the other one.
void present_whole()
{
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (screen && (screen->flags & SDL_DOUBLEBUF) != SDL_DOUBLEBUF) {
        present(screen, {0, 0, screen->w, screen->h});
        wait::note_presented();
    }
}

void present_held()
{
    if (held.empty())
        return;
    if (SDL_Surface* screen = SDL_GetVideoSurface()) {
        present(screen, held);
        wait::note_presented();
    }
    held = {};
}

}  // namespace window

bool groutput::open(unsigned width, unsigned height, bool fullscreen)
{
    // SDL 1.2 takes a side of 0 for the screen's own, and keeps a row's
    // length and a rectangle's corners in 16 bits: sides a canvas cannot
    // have are refused before the window already open is given up.
    if (width == 0 || height == 0 || width > max_side || height > max_side) {
        return fail("a window's sides must be 1 to %u pixels, not %u x %u", max_side, width, height);
    }
    Uint32 flags = SDL_HWSURFACE | SDL_DOUBLEBUF;
    if (fullscreen)
        flags |= SDL_FULLSCREEN;
    // Named before it is made, so that the window is never seen without
    // its name.
    apply_title();
    apply_icon();
    x11::make_window(width, height, fullscreen, caption(), icon_images, icon_count);
    SDL_Surface* s = SDL_SetVideoMode(static_cast<int>(width), static_cast<int>(height), 32, flags);
    x11::window_taken();
    if (!s)
        return false;
    // Classic SDL 1.2 clears a new window's surface; sdl12-compat hands it
    // over as its allocator left it, which a program that draws only part
    // of the window would show. Black on both.
    SDL_FillRect(s, nullptr, 0);
    // What was held back belonged to the surface just replaced.
    held = {};
    attach(as_platform(s), false);
    x11::find_connection();
    // Desktops that read the icon from an X window look for every size in
    // _NET_WM_ICON, which classic SDL 1.2 never sets and SDL 2 and 3 set
    // from the one picture they were given.
    x11::set_icon(icon_images, icon_count);
    // SDL 2 on Wayland gives its connection away only through a window
    // (display_wayland.cpp); SDL 3's is watched from the start.
    char driver[32] = {};
    if (SDL_VideoDriverName(driver, sizeof driver) && std::strcmp(driver, "wayland") == 0)
        wayland::watch();
    if (width_ != width || height_ != height)
        return fail("the platform gave a %d x %d window of %d bits a pixel, not %u x %u of 32", s->w, s->h,
                    s->format->BitsPerPixel, width, height);
    return true;
}

void groutput::set_icon(const icon_image* images, std::size_t count)
{
    icon_images = images;
    icon_count = images ? count : 0;
}

void groutput::set_title(const char* t)
{
    if (t)
        title = t;
    else
        title.reset();
    if (surface_)
        apply_title();
}

void groutput::refresh()
{
    if (!surface_)
        return;
    SDL_Surface* surface = as_sdl(surface_);
    // Nothing reads events during a paint, so an expose would wait for the
    // paint's end, and a window uncovered during a long one would show
    // what covered it until then. The platform is asked to take its
    // events in only when the X connection has something for it, so a
    // paint that nothing uncovers costs what it did.
    if (paint_look && x11::input_waiting())
        SDL_PumpEvents();
    // A real hardware double buffer must be flipped to be seen; everywhere
    // else the surface is copied to the window, and copying only what
    // changed is what makes 400 presents per picture affordable.
    const bool flip = (surface->flags & SDL_DOUBLEBUF) == SDL_DOUBLEBUF;
    const bool whole_again = take_exposed();
    if (flip || present_mode == tuning::present::whole) {
        SDL_Flip(surface);
    } else if (whole_again) {
        present(surface, {0, 0, surface->w, surface->h});
    } else if (dirty_x1_ > dirty_x0_) {
        if (held.empty())
            held = {dirty_x0_, dirty_y0_, dirty_x1_, dirty_y1_};
        else
            held = {std::min(held.x0, dirty_x0_), std::min(held.y0, dirty_y0_), std::max(held.x1, dirty_x1_),
                    std::max(held.y1, dirty_y1_)};
        if (pace.due(now_ms()))
            present(surface, held);
    }
    wait::note_presented();
    // No event is read while a program paints: this is where a lost
    // compositor is noticed then.
    wayland::end_if_lost_now_and_then();
    forget_changes();
}

namespace tuning {
void set_present(present p)
{
    present_mode = p;
}

void set_paint_look(bool on)
{
    paint_look = on;
}
}  // namespace tuning

}  // namespace genv
