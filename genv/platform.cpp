// The platform's start and end: what groutput's constructor brings up,
// in order, before `main`, and what its destructor takes down at exit.
#include "internal.hpp"

#include <SDL_ttf.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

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

// The drivers that put no window on a screen, which SDL falls back on when
// it reaches no display (no X server, no Wayland compositor): SDL 2 and 3
// draw off screen, classic SDL 1.2 draws text art on the terminal it was
// started from (libcaca, AAlib) or nothing at all. The window would be
// where nobody sees it and the program would wait for input that never
// comes. That is no display at all, unless the user asked for that driver.
bool displays_nowhere()
{
    char driver[32] = {};
    if (!SDL_VideoDriverName(driver, sizeof driver))
        return false;
    bool nowhere = false;
    for (const char* name : {"offscreen", "dummy", "caca", "aalib"})
        nowhere = nowhere || std::strcmp(driver, name) == 0;
    if (!nowhere)
        return false;
    for (const char* asked : {"SDL_VIDEODRIVER", "SDL_VIDEO_DRIVER"})
        if (const char* v = std::getenv(asked); v && std::strstr(v, driver))
            return false;
    return true;
}

// What SDL, and what it loads, write on standard output and error while the
// video driver starts is held back until the driver is known: where it is
// one that displays nowhere, the program ends with 1 and nothing else, as
// without a display (libwayland's complaint about a missing runtime folder,
// a terminal library's escapes or its "Error opening terminal"); otherwise
// it is written out as it came.
class start_output {
public:
    start_output()
    {
        for (int i = 0; i < 2; ++i) {
            const int fd = i + 1;
            saved_[i] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            held_[i] = saved_[i] < 0 ? -1 : ::memfd_create("genv-start", MFD_CLOEXEC);
            if (held_[i] < 0 || ::dup2(held_[i], fd) < 0)
                give_back(i, false);
        }
    }
    ~start_output() { release(true); }
    start_output(const start_output&) = delete;
    start_output& operator=(const start_output&) = delete;

    // Puts standard output and error back; what was held is written to them
    // when `replay`, dropped otherwise.
    void release(bool replay)
    {
        for (int i = 0; i < 2; ++i)
            give_back(i, replay);
    }

private:
    void give_back(int i, bool replay)
    {
        const int fd = i + 1;
        if (saved_[i] >= 0) {
            ::dup2(saved_[i], fd);
            ::close(saved_[i]);
            saved_[i] = -1;
        }
        if (held_[i] < 0)
            return;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; replay && (n = ::pread(held_[i], buf, sizeof buf, at)) > 0; at += n)
            for (ssize_t done = 0, w; done < n; done += w)
                if ((w = ::write(fd, buf + done, static_cast<std::size_t>(n - done))) <= 0)
                    break;
        ::close(held_[i]);
        held_[i] = -1;
    }

    int saved_[2] = {-1, -1};
    int held_[2] = {-1, -1};
};

}  // namespace

groutput::groutput()
{
    runtime::settle();
    // The timer service is started with the rest, so that a platform that
    // cannot give one ends the process now, as promised, and not at the
    // first timer asked for. It is stopped again at once: classic SDL 1.2
    // keeps a thread that wakes every millisecond for as long as it runs,
    // timer or no timer, which is a core kept out of its deep sleep for the
    // whole life of a program that sits waiting for a click. The timer
    // runs on a thread of the library's own (timer.cpp), not on it.
    start_output held;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) < 0) {
        held.release(false);
        std::_Exit(1);
    }
    SDL_QuitSubSystem(SDL_INIT_TIMER);
    if (displays_nowhere()) {
        // A text-art driver puts its terminal back as it stops: that too
        // goes where its start went.
        SDL_Quit();
        held.release(false);
        std::_Exit(1);
    }
    held.release(true);
    {
        char driver[32] = {};
        runtime::video_started(SDL_VideoDriverName(driver, sizeof driver) ? driver : nullptr);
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
    window::present_held();
    // The window's surface belongs to SDL, which frees it when video stops.
    surface_ = nullptr;
    pixels_ = nullptr;
    width_ = height_ = 0;
    events::stop();
    wayland::forget();
    SDL_Quit();
    x11::drop_window();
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

namespace {

// The library's latest message, whole, and what SDL gave back for it when
// it was set: while SDL still gives that, nothing has failed since, and the
// whole message is the answer; once SDL gives something else, a platform
// call failed after it and SDL's message is the newer one. SDL keeps its
// message for each thread, and so does this.
struct own_message {
    std::string whole;
    std::string as_sdl_has_it;
};
thread_local own_message latest;

}  // namespace

namespace failure {

bool fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string msg(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(msg.data(), msg.size() + 1, format, again);
    va_end(again);
    SDL_SetError("%s", msg.c_str());
    latest.as_sdl_has_it = SDL_GetError();
    latest.whole = std::move(msg);
    return false;
}

bool no_pixels(const canvas& c, const char* what)
{
    if (&c == static_cast<const canvas*>(&gout))
        return fail("%s: the window is not open", what);
    return fail("%s: the canvas is empty (a side was 0 or more than %u pixels)", what, canvas::max_side);
}

bool platform(const char* what)
{
    const std::string why = SDL_GetError();
    return fail("%s: %s", what, why.empty() ? "the platform gave no reason" : why.c_str());
}

}  // namespace failure

const char* last_error()
{
    const char* now = SDL_GetError();
    if (!latest.whole.empty() && latest.as_sdl_has_it == now)
        return latest.whole.c_str();
    return now;
}

}  // namespace genv
