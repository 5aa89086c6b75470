#include "graphics"

#include "wayland_loss.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace genv {

namespace {

// Everything the library keeps about the platform, in one place.
struct platform_state {
    // Events taken from the platform as soon as it produces them. SDL 1.2's
    // own queue holds only 127 events and silently drops new ones when full;
    // nothing reads events while a program paints, so a burst of input
    // during a long paint would lose a later click, Escape or close. The
    // filter below lets SDL queue an event while its queue has room and
    // keeps the rest here, in arrival order, without limit.
    std::mutex lock;
    std::deque<SDL_Event> overflow;
    // Events the filter let into SDL's queue and that have not been read
    // yet; events pushed past the filter are not counted, so this may run
    // low, which is why the threshold leaves a wide margin.
    int in_sdl_queue = 0;

    // The code each key's last press was reported with, so that its release
    // carries the same code negated even though the platform gives
    // releases no character.
    std::array<std::int32_t, SDLK_LAST> pressed_code{};

    tuning::present present = tuning::present::changed;

    // The window was uncovered, or shown again after it was minimised, and
    // must show the whole surface once more. sdl12-compat draws through a
    // renderer whose window keeps nothing: what was covered stays as the
    // other window left it, and a restored window is black, until the
    // surface is presented again. Classic SDL 1.2 repaints from its own
    // copy, for which one more present is harmless.
    std::atomic<bool> exposed{false};
    // The X connection the runtime reads its window's events from, when it
    // runs on X: a paint looks there, cheaply, for anything that arrived.
    Display* x_events = nullptr;
    bool paint_look = true;

    // The caption the program gave the window; without one the window
    // goes by the program's name (default_title).
    std::optional<std::string> title;

    // sdl12-compat holds back a present that comes sooner than a display
    // frame after the one before, and makes it at a later pump: the last
    // columns of a paint, or the whole surface shown again at an expose,
    // would stay off the screen for as long as the program then sleeps.
    // So after any present the wait goes on looking every few
    // milliseconds for a while (presented is set by every present, and
    // the wait turns it into the time until which it looks) before it
    // sleeps for good.
    bool presented = false;
    Uint32 look_until = 0;
};

platform_state& state()
{
    static platform_state s;
    return s;
}

constexpr int sdl_queue_margin = 96;

// The platform's word that the window needs the whole surface again: an
// expose, or the application becoming visible (restored from an icon).
// Neither is an event the program is told about.
bool shows_window_again(const SDL_Event& e)
{
    return e.type == SDL_VIDEOEXPOSE ||
           (e.type == SDL_ACTIVEEVENT && e.active.gain != 0 && (e.active.state & SDL_APPACTIVE) != 0);
}

// Puts the whole window surface on screen. A real hardware double buffer
// shows its front buffer by itself and is left alone: flipping here would
// show the other one.
void present_whole()
{
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (screen && (screen->flags & SDL_DOUBLEBUF) != SDL_DOUBLEBUF) {
        SDL_UpdateRect(screen, 0, 0, 0, 0);
        state().presented = true;
    }
}

// Whether the X connection has input to take in: events Xlib holds
// already, or bytes waiting on the socket. The look that SDL's own X11
// event pump makes before it reads anything, so pumping after a "no" would
// find nothing either; it is one poll, where a pump (or asking Xlib to read)
// costs several times as much, and a paint makes it 400 times.
bool x_input_waiting(Display* d)
{
    if (XEventsQueued(d, QueuedAlready) > 0)
        return true;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Presents the whole surface if the platform asked for it since the last
// look.
void present_if_exposed(platform_state& s)
{
    if (s.exposed.load(std::memory_order_relaxed) && s.exposed.exchange(false))
        present_whole();
}

int SDLCALL keep_event(const SDL_Event* e)
{
    platform_state& s = state();
    // Answered with a present at the next look, while waiting or at the
    // next column of a paint, and never queued: it is reported to nobody,
    // and a paint with the window uncovered again and again would
    // otherwise fill the queue with them.
    if (shows_window_again(*e)) {
        s.exposed.store(true);
        return 0;
    }
    std::lock_guard<std::mutex> g(s.lock);
    if (s.overflow.empty() && s.in_sdl_queue < sdl_queue_margin) {
        ++s.in_sdl_queue;
        return 1;
    }
    s.overflow.push_back(*e);
    return 0;
}

// The wait's alarm bell: a pipe whose read end the wait sleeps on beside
// the display's connection, and into which anything that has news for the
// program from elsewhere (a signal handler, a timer's thread) writes a
// byte. Both ends are non-blocking, so a full pipe (news already waiting)
// never blocks a writer, and close-on-exec, so that programs started from
// this one do not inherit them. -1 where it could not be made: the wait
// then looks again every few milliseconds, as it must without a bell.
int wake_read = -1;
int wake_write = -1;

void make_wake_pipe()
{
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    wake_read = fds[0];
    wake_write = fds[1];
}

// Async-signal-safe: write(2) only, and errno left as the interrupted code
// had it.
void ring_wake()
{
    if (wake_write < 0)
        return;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_write, &byte, 1);
    errno = saved;
}

void drain_wake()
{
    char buf[64];
    while (::read(wake_read, buf, sizeof buf) > 0) {
    }
}

// Set by the library's SIGINT and SIGTERM handler, which may run at any
// moment, in the middle of a paint as well; the event loop turns it into a
// close request at its next look at the platform, which the bell brings
// at once when the loop is asleep.
volatile std::sig_atomic_t close_signalled = 0;

void note_close_signal(int)
{
    close_signalled = 1;
    ring_wake();
}

// A signal is a request to close, like the window manager's, and takes its
// place behind the events that reached the program before it: those are
// taken in from the platform first, then the close is queued after them.
void take_close_signal(platform_state& s)
{
    if (!close_signalled)
        return;
    close_signalled = 0;
    SDL_PumpEvents();
    SDL_Event quit;
    std::memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    std::lock_guard<std::mutex> g(s.lock);
    s.overflow.push_back(quit);
}

// How long a wait sleeps before it looks again where the platform gives no
// connection to sleep on (SDL's dummy driver, a video driver the library
// does not know): what SDL 1.2's own wait does.
constexpr int wait_step_ms = 10;

// How long after a present the wait keeps looking (see
// platform_state::presented): a frame of a display at 10 Hz, where
// sdl12-compat waits at most a frame of the window's display (15 ms when
// the display gives no rate).
constexpr Uint32 present_settle_ms = 100;

// Sleeps until the display's connection has something, the bell rings, or
// the display is gone (a hang-up wakes the poll too, and the next pump or
// look reports the loss). Returns at once when something is already in
// hand: a signal noted, or events that a library between SDL and the
// socket read in earlier and holds (Xlib's and XCB's queues are filled by
// any call that waits for a reply, not only by the pump; on Wayland,
// another reader may have moved them into the default queue). Nothing here
// wakes on a clock: a waiting program costs nothing.
void sleep_until_input(platform_state& s)
{
    pollfd p[2] = {{wake_read, POLLIN, 0}, {-1, POLLIN, 0}};
    int timeout = wait_step_ms;
    bool wayland_read = false;
    if (s.x_events) {
        // Requests still in Xlib's buffer may be what the server answers.
        XFlush(s.x_events);
        if (XEventsQueued(s.x_events, QueuedAfterReading) > 0)
            return;
        p[1].fd = ConnectionNumber(s.x_events);
    } else {
        const int fd = wayland::prepare_wait();
        if (fd == wayland::already_queued)
            return;
        if (fd >= 0) {
            p[1].fd = fd;
            wayland_read = true;
        }
    }
    const Uint32 now = SDL_GetTicks();
    if (s.presented) {
        s.presented = false;
        s.look_until = now + present_settle_ms;
    }
    const bool settling = static_cast<Sint32>(s.look_until - now) > 0;
    if (p[1].fd >= 0 && wake_read >= 0 && !settling)
        timeout = -1;
    if (!close_signalled)
        ::poll(p, 2, timeout);
    if (wayland_read)
        wayland::end_wait();
    if (wake_read >= 0 && (p[0].revents & POLLIN) != 0)
        drain_wake();
}

// Takes the next platform event in the order the events happened: first
// what SDL queued, which is older, then what overflowed into our queue, and
// only when both are empty waits. False when the wait fails (the platform
// can give no events at all).
bool next_platform_event(SDL_Event& e)
{
    platform_state& s = state();
    for (;;) {
        take_close_signal(s);
        // Before SDL looks, so that a compositor gone meanwhile is reported
        // as lost rather than read as SDL's quit.
        wayland::end_if_lost();
        SDL_PumpEvents();
        present_if_exposed(s);
        const int got = SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_ALLEVENTS);
        if (got < 0)
            return false;
        if (got > 0) {
            {
                std::lock_guard<std::mutex> g(s.lock);
                s.in_sdl_queue = std::max(0, s.in_sdl_queue - 1);
            }
            // One that reached the queue past the filter (pushed by
            // someone) is answered the same way.
            if (shows_window_again(e)) {
                present_whole();
                continue;
            }
            return true;
        }
        {
            std::lock_guard<std::mutex> g(s.lock);
            if (!s.overflow.empty()) {
                e = s.overflow.front();
                s.overflow.pop_front();
                return true;
            }
        }
        sleep_until_input(s);
    }
}

// Keys that produce no character report a code of their own.
struct special_key {
    std::int32_t sym;
    std::int32_t code;
};

constexpr special_key special_keys[] = {
    {SDLK_UP, key_up},           {SDLK_DOWN, key_down},         {SDLK_RIGHT, key_right},
    {SDLK_LEFT, key_left},       {SDLK_INSERT, key_insert},     {SDLK_DELETE, key_delete},
    {SDLK_HOME, key_home},       {SDLK_END, key_end},           {SDLK_PAGEUP, key_pgup},
    {SDLK_PAGEDOWN, key_pgdn},   {SDLK_LSHIFT, key_lshift},     {SDLK_RSHIFT, key_rshift},
    {SDLK_LCTRL, key_lctrl},     {SDLK_RCTRL, key_rctrl},       {SDLK_LALT, key_lalt},
    {SDLK_RALT, key_ralt},       {SDLK_LSUPER, key_lwin},       {SDLK_RSUPER, key_rwin},
    {SDLK_LMETA, key_lwin},      {SDLK_RMETA, key_rwin},        {SDLK_MENU, key_menu},
    {SDLK_NUMLOCK, key_numl},    {SDLK_CAPSLOCK, key_capsl},    {SDLK_SCROLLOCK, key_scrl},
    {SDLK_F1, key_f1},           {SDLK_F2, key_f2},             {SDLK_F3, key_f3},
    {SDLK_F4, key_f4},           {SDLK_F5, key_f5},             {SDLK_F6, key_f6},
    {SDLK_F7, key_f7},           {SDLK_F8, key_f8},             {SDLK_F9, key_f9},
    {SDLK_F10, key_f10},         {SDLK_F11, key_f11},           {SDLK_F12, key_f12},
    {SDLK_F13, key_f13},         {SDLK_F14, key_f14},           {SDLK_F15, key_f15},
};

// The control character that Ctrl makes of a character, as X11's own
// keyboard translation does. The SDL 1.2 runtimes disagree here (one asks
// X, the other builds characters from text input, which carries no control
// characters), so the library settles it itself. 0 where Ctrl makes none.
std::int32_t control_char(std::int32_t c)
{
    if ((c >= '@' && c < 0x7f) || c == ' ')
        return c & 0x1f;
    if (c >= '3' && c <= '7')
        return c - ('3' - 0x1b);
    if (c == '8')
        return 0x7f;
    if (c == '/')
        return '_' & 0x1f;
    return 0;
}

// A key as the library sees it. The platform's symbol and modifier fields
// are enums, but an event can hold any bit pattern in them (a bad event
// from another source, or a newer runtime's keys), and reading such a value
// as the enum is undefined: they are read as plain integers instead.
struct key_info {
    std::int32_t sym;
    std::uint32_t mod;
    std::int32_t unicode;
};

key_info read_key(const SDL_keysym& k)
{
    static_assert(sizeof k.sym == sizeof(std::int32_t) && sizeof k.mod == sizeof(std::uint32_t));
    key_info info;
    std::memcpy(&info.sym, &k.sym, sizeof info.sym);
    std::memcpy(&info.mod, &k.mod, sizeof info.mod);
    info.unicode = k.unicode;
    return info;
}

// Symbols index a table; anything outside SDL's range is no key at all.
bool known_sym(std::int32_t sym)
{
    return sym >= 0 && sym < SDLK_LAST;
}

std::int32_t press_code(const key_info& k)
{
    for (const special_key& s : special_keys)
        if (s.sym == k.sym)
            return s.code;
    const std::int32_t ch = k.unicode;
    if (k.mod & KMOD_CTRL) {
        // The character Ctrl acts on: the one the key would give alone (the
        // runtime may or may not have applied Ctrl already), else its symbol.
        std::int32_t base = ch >= 0x20 ? ch : (known_sym(k.sym) && k.sym < 0x80 ? k.sym : 0);
        if (base >= 'a' && base <= 'z' && (k.mod & KMOD_SHIFT))
            base -= 'a' - 'A';
        if (const std::int32_t cc = control_char(base))
            return cc;
    }
    if (ch != 0)
        return ch;
    return known_sym(k.sym) ? k.sym : 0;
}

}  // namespace

// ---------------------------------------------------------------- canvas

canvas::canvas(unsigned width, unsigned height)
{
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, static_cast<int>(width), static_cast<int>(height), 32,
                                          0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0);
    if (s)
        attach(s, true);
}

canvas::~canvas()
{
    if (owned_ && surface_)
        SDL_FreeSurface(surface_);
}

void canvas::attach(SDL_Surface* s, bool owned)
{
    if (owned_ && surface_ && surface_ != s)
        SDL_FreeSurface(surface_);
    surface_ = s;
    owned_ = owned;
    // Only 32-bit surfaces are drawn into; anything else reads as empty, so
    // every move is refused and no dot is written.
    const bool usable = s && s->format->BytesPerPixel == 4;
    width_ = usable ? s->w : 0;
    height_ = usable ? s->h : 0;
    pen_x_ = std::clamp<std::int64_t>(pen_x_, 0, std::max<std::int64_t>(0, width_ - 1));
    pen_y_ = std::clamp<std::int64_t>(pen_y_, 0, std::max<std::int64_t>(0, height_ - 1));
    // A surface that needs no locking keeps its pixels where they are for
    // as long as it exists, so dots may go straight there.
    pixels_ = usable && width_ > 0 && height_ > 0 && !SDL_MUSTLOCK(s) ? static_cast<std::uint8_t*>(s->pixels)
                                                                        : nullptr;
    pitch_ = usable ? s->pitch : 0;
    forget_changes();
}

void canvas::draw_dot_locked()
{
    if (pen_x_ < 0 || pen_y_ < 0 || pen_x_ >= width_ || pen_y_ >= height_ || !surface_)
        return;
    const bool lock = SDL_MUSTLOCK(surface_);
    if (lock && SDL_LockSurface(surface_) != 0)
        return;
    auto* row = static_cast<std::uint8_t*>(surface_->pixels) + static_cast<std::size_t>(pen_y_) * surface_->pitch;
    reinterpret_cast<std::uint32_t*>(row)[pen_x_] = static_cast<std::uint32_t>(color_);
    if (lock)
        SDL_UnlockSurface(surface_);
    note_change();
}

std::uint32_t canvas::pixel(int px, int py) const
{
    if (px < 0 || py < 0 || px >= width_ || py >= height_)
        return 0;
    const bool lock = SDL_MUSTLOCK(surface_);
    if (lock && SDL_LockSurface(surface_) != 0)
        return 0;
    const auto* row =
        static_cast<const std::uint8_t*>(surface_->pixels) + static_cast<std::size_t>(py) * surface_->pitch;
    const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(row)[px];
    if (lock)
        SDL_UnlockSurface(surface_);
    return v;
}

// ---------------------------------------------------------------- groutput

namespace {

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

// The process's action for sig, or SIG_ERR where it cannot be read.
void (*signal_action(int sig))(int)
{
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 ? now.sa_handler : SIG_ERR;
}

void handle_signal(int sig, void (*handler)(int))
{
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_handler = handler;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    sigaction(sig, &ours, nullptr);
}

// Installed once the video driver is up: classic SDL 1.2 installs a handler
// of its own while it starts X11, which would otherwise replace this one.
// Both runtimes use the one libX11 of the process, so the handler set here
// is the one their connection reports to. SDL 3 as a native Wayland client
// has no such handler to set; there the library watches the connection
// itself (wayland_loss.cpp).
void end_on_lost_display()
{
    char driver[32] = {};
    if (!SDL_VideoDriverName(driver, sizeof driver))
        return;
    if (std::strcmp(driver, "wayland") == 0)
        wayland::watch();
    if (std::strcmp(driver, "x11") != 0)
        return;
    XSetIOErrorHandler(display_lost);
    if (signal_action(SIGPIPE) == SIG_DFL)
        handle_signal(SIGPIPE, write_failed);
}

// Both runtimes turn SIGINT and SIGTERM into a close request from inside
// their signal handler or at their next look at the platform, ahead of the
// input that is still waiting to be read: a signal during a paint would
// then drop the presses made before it. The library's own handler only
// notes the signal (see take_close_signal). A signal the program was
// started with ignored stays ignored.
void close_on_signals()
{
    for (const int sig : {SIGINT, SIGTERM}) {
        const auto now = signal_action(sig);
        if (now != SIG_IGN && now != SIG_ERR)
            handle_signal(sig, note_close_signal);
    }
}

// What the library asks of SDL 2 and 3 underneath, through the environment
// they read when they start (SDL 1.2 has no hints to set). A user's own
// setting of any of them is kept.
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

// The window's name until the program gives it one: the name of the file
// the process runs, which is also the name each runtime gives the window's
// class (X11 WM_CLASS, the Wayland app id) and desktop entries are matched
// by, with its first letter upper-cased, as menus and window lists write a
// program's name. A program named "mandelbrot" opens "Mandelbrot".
std::string default_title()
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
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

// Hands the window's caption to the platform: the title bar, window lists
// and screen readers read it there (X11 WM_NAME and _NET_WM_NAME, the
// xdg_toplevel title on Wayland). Every runtime keeps a caption given
// before the window exists and gives it to the window it makes.
void apply_title(const platform_state& s)
{
    const std::string title = s.title ? *s.title : default_title();
    SDL_WM_SetCaption(title.c_str(), title.c_str());
}

void settle_runtime()
{
    for (const runtime_setting& r : runtime_settings)
        setenv(r.name, r.value, 0);
}

}  // namespace

groutput::groutput()
{
    settle_runtime();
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
    make_wake_pipe();
    end_on_lost_display();
    close_on_signals();
    SDL_EnableUNICODE(1);
    if (TTF_Init() < 0) {
        SDL_Quit();
        std::_Exit(1);
    }
    state();
    SDL_SetEventFilter(keep_event);
}

groutput::~groutput()
{
    // The window's surface belongs to SDL, which frees it when video stops.
    surface_ = nullptr;
    pixels_ = nullptr;
    width_ = height_ = 0;
    SDL_SetEventFilter(nullptr);
    wayland::forget();
    SDL_Quit();
    TTF_Quit();
}

groutput& groutput::instance()
{
    static groutput out;
    return out;
}

bool groutput::open(unsigned width, unsigned height, bool fullscreen)
{
    Uint32 flags = SDL_HWSURFACE | SDL_DOUBLEBUF;
    if (fullscreen)
        flags |= SDL_FULLSCREEN;
    // Named before it is made, so that the window is never seen without
    // its name.
    apply_title(state());
    SDL_Surface* s = SDL_SetVideoMode(static_cast<int>(width), static_cast<int>(height), 32, flags);
    if (!s)
        return false;
    attach(s, false);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    state().x_events = SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11 ? info.info.x11.display : nullptr;
    return width_ == width && height_ == height;
}

void groutput::set_title(const char* title)
{
    platform_state& s = state();
    if (title)
        s.title = title;
    else
        s.title.reset();
    if (surface_)
        apply_title(s);
}

void groutput::refresh()
{
    if (!surface_)
        return;
    platform_state& s = state();
    // Nothing reads events during a paint, so an expose would wait for the
    // paint's end, and a window uncovered during a long one would show
    // what covered it until then. The platform is asked to take its
    // events in only when the X connection has something for it, so a
    // paint that nothing uncovers costs what it did.
    if (s.paint_look && s.x_events && x_input_waiting(s.x_events))
        SDL_PumpEvents();
    // A real hardware double buffer must be flipped to be seen; everywhere
    // else the surface is copied to the window, and copying only what
    // changed is what makes 400 presents per picture affordable.
    const bool flip = (surface_->flags & SDL_DOUBLEBUF) == SDL_DOUBLEBUF;
    const bool exposed = s.exposed.load(std::memory_order_relaxed) && s.exposed.exchange(false);
    if (flip || s.present == tuning::present::whole) {
        SDL_Flip(surface_);
    } else if (exposed) {
        SDL_UpdateRect(surface_, 0, 0, 0, 0);
    } else if (dirty_x1_ > dirty_x0_) {
        SDL_UpdateRect(surface_, static_cast<Sint32>(dirty_x0_), static_cast<Sint32>(dirty_y0_),
                       static_cast<Uint32>(dirty_x1_ - dirty_x0_),
                       static_cast<Uint32>(dirty_y1_ - dirty_y0_));
    }
    s.presented = true;
    // No event is read while a program paints: this is where a lost
    // compositor is noticed then.
    wayland::end_if_lost_now_and_then();
    forget_changes();
}

// ---------------------------------------------------------------- grinput

grinput::grinput() = default;

grinput& grinput::instance()
{
    static grinput in;
    return in;
}

grinput::operator void const*() const
{
    return quit ? nullptr : this;
}

bool grinput::wait_event(event& ev)
{
    ev = nullev;
    if (quit)
        return false;
    platform_state& s = state();
    for (;;) {
        SDL_Event e;
        if (!next_platform_event(e)) {
            quit = true;
            return false;
        }
        switch (e.type) {
        case SDL_KEYDOWN: {
            const key_info k = read_key(e.key.keysym);
            const std::int32_t code = press_code(k);
            if (known_sym(k.sym))
                s.pressed_code[k.sym] = code;
            if (code == 0)
                continue;
            ev.type = ev_key;
            ev.keycode = code;
            return true;
        }
        case SDL_KEYUP: {
            const key_info k = read_key(e.key.keysym);
            std::int32_t code = 0;
            if (known_sym(k.sym)) {
                code = s.pressed_code[k.sym];
                s.pressed_code[k.sym] = 0;
            }
            if (code == 0)
                code = press_code(k);
            if (code == 0)
                continue;
            ev.type = ev_key;
            ev.keycode = -code;
            return true;
        }
        case SDL_MOUSEMOTION:
            ev.type = ev_mouse;
            ev.pos_x = e.motion.x;
            ev.pos_y = e.motion.y;
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            ev.type = ev_mouse;
            ev.pos_x = e.button.x;
            ev.pos_y = e.button.y;
            ev.button = e.button.state == SDL_PRESSED ? e.button.button : -e.button.button;
            return true;
        case SDL_QUIT:
            // SDL posts the same quit for a compositor gone as for a close.
            wayland::end_if_lost();
            quit = true;
            return false;
        case SDL_USEREVENT:
            ev.type = ev_timer;
            ev.time = e.user.code;
            return true;
        default:
            continue;
        }
    }
}

namespace {

// The one timer grinput::timer keeps. SDL runs its callback on a thread of
// its own; the tick goes into the library's queue, behind everything that
// came before it, and rings the wait's bell.
struct timer_state {
    std::mutex lock;
    SDL_TimerID id = nullptr;
    bool service_up = false;
};

timer_state& timers()
{
    static timer_state t;
    return t;
}

Uint32 SDLCALL timer_fired(Uint32 interval, void*)
{
    SDL_Event tick;
    std::memset(&tick, 0, sizeof tick);
    tick.type = SDL_USEREVENT;
    tick.user.type = SDL_USEREVENT;
    tick.user.code = static_cast<int>(SDL_GetTicks());
    platform_state& s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.overflow.push_back(tick);
    }
    ring_wake();
    return interval;
}

}  // namespace

bool grinput::timer(int milliseconds)
{
    timer_state& t = timers();
    std::lock_guard<std::mutex> g(t.lock);
    if (t.id) {
        SDL_RemoveTimer(t.id);
        t.id = nullptr;
    }
    if (milliseconds <= 0) {
        // No thread of the timer service is left waking while no timer is
        // asked for.
        if (t.service_up)
            SDL_QuitSubSystem(SDL_INIT_TIMER);
        t.service_up = false;
        return true;
    }
    if (!t.service_up) {
        if (SDL_InitSubSystem(SDL_INIT_TIMER) < 0)
            return false;
        t.service_up = true;
    }
    t.id = SDL_AddTimer(static_cast<Uint32>(milliseconds), timer_fired, nullptr);
    return t.id != nullptr;
}

grinput& operator>>(grinput& inp, event& ev)
{
    inp.wait_event(ev);
    return inp;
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

namespace tuning {
void set_present(present p)
{
    state().present = p;
}

void set_paint_look(bool on)
{
    state().paint_look = on;
}
}  // namespace tuning

}  // namespace genv
