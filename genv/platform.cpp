// The platform's start and end: what groutput's constructor brings up,
// in order, before `main`, and what its destructor takes down at exit.
#include "internal.hpp"

#include <SDL_ttf.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace genv {

namespace {

// Where the display's connection can break under the program, the library
// ends the process itself with one line (display_x11.cpp,
// display_wayland.cpp). Once the video driver is up: classic SDL 1.2
// installs an X I/O error handler of its own while it starts X11, which
// would otherwise replace the library's. SDL 2's Wayland connection is
// found only once the window is open (groutput::open).
void watch_display()
{
    char driver[32] = {};
    if (!SDL_VideoDriverName(driver, sizeof driver))
        return;
    if (std::strcmp(driver, "wayland") == 0)
        wayland::watch();
    if (std::strcmp(driver, "x11") == 0)
        x11::watch();
}

// SDL 2 falls back on its off-screen driver when it reaches no display
// (no X server, no Wayland compositor): the window would be drawn where
// nobody sees it and the program would wait for input that never comes.
// That is no display at all, unless the user asked for that driver.
bool displays_nowhere()
{
    char driver[32] = {};
    if (!SDL_VideoDriverName(driver, sizeof driver) || std::strcmp(driver, "offscreen") != 0)
        return false;
    for (const char* asked : {"SDL_VIDEODRIVER", "SDL_VIDEO_DRIVER"})
        if (const char* v = std::getenv(asked); v && std::strstr(v, "offscreen"))
            return false;
    return true;
}

}  // namespace

groutput::groutput()
{
    runtime::settle();
    // The timer service is started with the rest, so that a platform that
    // cannot give one ends the process now, as promised, and not at the
    // first timer asked for. It is stopped again at once: classic SDL 1.2
    // keeps a thread that wakes every millisecond for as long as it runs,
    // timer or no timer, which is a core kept out of its deep sleep for the
    // whole life of a program that sits waiting for a click. It is started
    // again when a timer is asked for (grinput::timer).
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) < 0)
        std::_Exit(1);
    SDL_QuitSubSystem(SDL_INIT_TIMER);
    if (displays_nowhere()) {
        SDL_Quit();
        std::_Exit(1);
    }
    wake::start();
    watch_display();
    SDL_EnableUNICODE(1);
    if (TTF_Init() < 0) {
        SDL_Quit();
        std::_Exit(1);
    }
    events::start();
}

groutput::~groutput()
{
    // The window's surface belongs to SDL, which frees it when video stops.
    surface_ = nullptr;
    pixels_ = nullptr;
    width_ = height_ = 0;
    events::stop();
    wayland::forget();
    SDL_Quit();
    TTF_Quit();
}

groutput& groutput::instance()
{
    static groutput out;
    return out;
}

// The output object must exist before the input object: it starts the
// platform that input depends on. Both are defined here, in this order, so
// that static initialisation runs them in this order and exit tears them
// down in the reverse one.
groutput& gout = groutput::instance();
grinput& gin = grinput::instance();

const char* last_error()
{
    return SDL_GetError();
}

}  // namespace genv
