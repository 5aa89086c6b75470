// Events and their queue: every event the platform produces is kept, in
// arrival order, and handed to the program as an `event` record. Why SDL's
// queue alone would lose some is told in docs/graphics-library.md ("Events
// are never lost"): the filter here lets SDL queue an event while its queue
// has room and keeps the rest in the library's queue, without limit.
#include "internal.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

namespace genv {

namespace {

// An event and the platform's millisecond count when the library took it
// in: SDL 1.2's events carry no time of their own.
struct stamped {
    SDL_Event e;
    std::uint32_t time;
};

struct event_queue {
    std::mutex lock;
    std::deque<stamped> overflow;
    // Events the filter let into SDL's queue and that have not been read
    // yet; events pushed past the filter are not counted, so this may run
    // low, which is why the threshold leaves a wide margin.
    int in_sdl_queue = 0;
    // The same events with their times, in order, to be matched with them
    // as they come out of SDL's queue (which keeps nothing beside an event).
    std::deque<stamped> in_sdl_times;
};

event_queue& queued()
{
    static event_queue q;
    return q;
}

constexpr int sdl_queue_margin = 96;
// More times than SDL's queue holds events are of events someone else took
// out of it.
constexpr std::size_t sdl_times_kept = 256;

// Whether two events are one, as far as the record made of them goes.
bool same_event(const SDL_Event& a, const SDL_Event& b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return std::memcmp(&a.key.keysym.sym, &b.key.keysym.sym, sizeof a.key.keysym.sym) == 0 &&
               std::memcmp(&a.key.keysym.mod, &b.key.keysym.mod, sizeof a.key.keysym.mod) == 0 &&
               a.key.keysym.unicode == b.key.keysym.unicode && a.key.state == b.key.state;
    case SDL_MOUSEMOTION:
        return a.motion.x == b.motion.x && a.motion.y == b.motion.y && a.motion.xrel == b.motion.xrel &&
               a.motion.yrel == b.motion.yrel;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return a.button.button == b.button.button && a.button.state == b.button.state && a.button.x == b.button.x &&
               a.button.y == b.button.y;
    default:
        return true;
    }
}

// The time of an event just read from SDL's queue: the one the filter gave
// it, else (it was pushed past the filter) now. Times of events before it
// that were never read here are dropped.
std::uint32_t time_of_sdl_event(event_queue& q, const SDL_Event& e)
{
    for (auto it = q.in_sdl_times.begin(); it != q.in_sdl_times.end(); ++it)
        if (same_event(it->e, e)) {
            const std::uint32_t t = it->time;
            q.in_sdl_times.erase(q.in_sdl_times.begin(), it + 1);
            return t;
        }
    return SDL_GetTicks();
}

// The timer's ticks are user events marked as the library's own by this
// address in data2, so that one waiting in the queue can be told from any
// other: it carries the time of its latest tick in code and how many ticks
// it stands for in data1.
char tick_mark;

bool is_tick(const SDL_Event& e)
{
    return e.type == SDL_USEREVENT && e.user.data2 == &tick_mark;
}

std::int64_t ticks_of(const SDL_Event& e)
{
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(e.user.data1));
}

void set_ticks(SDL_Event& e, std::int64_t n)
{
    // An event's count is 32 bits: a program that read nothing for the
    // 24 days a 1 ms timer takes to fill them finds the count held there.
    e.user.data1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(std::min<std::int64_t>(n, INT32_MAX)));
}

// The platform's word that the window needs the whole surface again: an
// expose, or the application becoming visible (restored from an icon).
// Neither is an event the program is told about.
bool shows_window_again(const SDL_Event& e)
{
    return e.type == SDL_VIDEOEXPOSE ||
           (e.type == SDL_ACTIVEEVENT && e.active.gain != 0 && (e.active.state & SDL_APPACTIVE) != 0);
}

// sdl12-compat before 1.2.78 gives the Menu key (SDL 2's "application"
// key) no symbol and no scan code, though SDL 2 under it has it: the
// library watches SDL 2's own key events for it. SDL 2's watchers see each
// event as it is queued; sdl12-compat makes SDL 1.2's events of them later,
// as it reads them, one key event for each that is not a repeat, in the
// same order (a press waits for its character, but no later key event
// overtakes it). So the scan codes the watch saw, taken in turn, are those
// of the SDL 1.2 key events as they come.
namespace menu_key {

// SDL 2's numbers, which no SDL 1.2 header has: the event types, where the
// repeat flag and the scan code sit in a key event, and the key's scan
// code (USB's).
constexpr std::uint32_t sdl2_keydown = 0x300, sdl2_keyup = 0x301;
constexpr std::size_t sdl2_repeat_at = 13, sdl2_scancode_at = 16;
constexpr std::int32_t sdl2_application = 101;
// More than this unmatched means the two have drifted apart.
constexpr std::size_t kept = 64;

struct sdl2_key {
    bool down;
    std::int32_t scancode;
};
std::mutex lock;
std::deque<sdl2_key> seen;
using watch_fn = int (*)(void*, void*);
using add_watch_fn = void (*)(watch_fn, void*);
add_watch_fn del_watch = nullptr;
bool watching = false;

int SDLCALL watch(void*, void* event)
{
    const auto* bytes = static_cast<const unsigned char*>(event);
    std::uint32_t type;
    std::memcpy(&type, bytes, sizeof type);
    if ((type != sdl2_keydown && type != sdl2_keyup) || bytes[sdl2_repeat_at] != 0)
        return 0;
    std::int32_t scancode;
    std::memcpy(&scancode, bytes + sdl2_scancode_at, sizeof scancode);
    std::lock_guard<std::mutex> g(lock);
    seen.push_back({type == sdl2_keydown, scancode});
    if (seen.size() > kept)
        seen.clear();
    return 0;
}

void start()
{
    const SDL_version* v = SDL_Linked_Version();
    if (v == nullptr || v->patch < 50 || v->patch >= 78)
        return;
    void* sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!sdl2)
        return;
    // The handle stays open for as long as sdl12-compat keeps SDL 2 loaded.
    const auto add = reinterpret_cast<add_watch_fn>(dlsym(sdl2, "SDL_AddEventWatch"));
    del_watch = reinterpret_cast<add_watch_fn>(dlsym(sdl2, "SDL_DelEventWatch"));
    if (add && del_watch) {
        add(watch, nullptr);
        watching = true;
    }
}

void stop()
{
    if (watching)
        del_watch(watch, nullptr);
    watching = false;
}

// Takes the SDL 2 key event an SDL 1.2 key event was made of: true when it
// was Menu's and sdl12-compat gave it no symbol.
bool is_menu(const SDL_Event& e)
{
    if (!watching || (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP))
        return false;
    sdl2_key k;
    {
        std::lock_guard<std::mutex> g(lock);
        if (seen.empty())
            return false;
        k = seen.front();
        seen.pop_front();
        if (k.down != (e.type == SDL_KEYDOWN)) {
            seen.clear();
            return false;
        }
    }
    std::int32_t sym;
    std::memcpy(&sym, &e.key.keysym.sym, sizeof sym);
    return k.scancode == sdl2_application && sym == SDLK_UNKNOWN && e.key.keysym.scancode == 0;
}

}  // namespace menu_key

// SDL calls this for every event it is given, on whichever thread gives it.
int SDLCALL keep_event(const SDL_Event* e)
{
    // Answered with a present at the next look, while waiting or at the
    // next column of a paint, and never queued: it is reported to nobody,
    // and a paint with the window uncovered again and again would
    // otherwise fill the queue with them.
    if (shows_window_again(*e)) {
        window::note_exposed();
        return 0;
    }
    const std::uint32_t now = SDL_GetTicks();
    const bool menu = menu_key::is_menu(*e);
    event_queue& q = queued();
    std::lock_guard<std::mutex> g(q.lock);
    if (menu) {
        // SDL's copy cannot be mended: the mended one goes to the library's
        // queue, and the events after it follow it there, in order.
        SDL_Event mended = *e;
        mended.key.keysym.sym = SDLK_MENU;
        q.overflow.push_back({mended, now});
        return 0;
    }
    if (q.overflow.empty() && q.in_sdl_queue < sdl_queue_margin) {
        ++q.in_sdl_queue;
        q.in_sdl_times.push_back({*e, now});
        if (q.in_sdl_times.size() > sdl_times_kept)
            q.in_sdl_times.pop_front();
        return 1;
    }
    q.overflow.push_back({*e, now});
    return 0;
}

// A signal is a request to close, like the window manager's, and takes its
// place behind the events that reached the program before it: those are
// taken in from the platform first, then the close is queued after them.
void take_close_signal()
{
    if (!wake::take_close())
        return;
    SDL_PumpEvents();
    SDL_Event quit;
    std::memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    events::queue(quit);
}

// Takes the next platform event in the order the events happened: first
// what SDL queued, which is older, then what overflowed into our queue, and
// only when both are empty waits. False when the wait fails (the platform
// can give no events at all).
bool next_platform_event(SDL_Event& e, std::uint32_t& time)
{
    event_queue& q = queued();
    for (;;) {
        window::present_held();
        take_close_signal();
        // Before SDL looks, so that a compositor gone meanwhile is reported
        // as lost rather than read as SDL's quit.
        wayland::end_if_lost();
        SDL_PumpEvents();
        window::present_if_exposed();
        const int got = SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_ALLEVENTS);
        if (got < 0)
            return false;
        if (got > 0) {
            {
                std::lock_guard<std::mutex> g(q.lock);
                q.in_sdl_queue = std::max(0, q.in_sdl_queue - 1);
                time = time_of_sdl_event(q, e);
            }
            // One that reached the queue past the filter (pushed by
            // someone) is answered the same way.
            if (shows_window_again(e)) {
                window::present_whole();
                continue;
            }
            return true;
        }
        {
            std::lock_guard<std::mutex> g(q.lock);
            if (!q.overflow.empty()) {
                e = q.overflow.front().e;
                time = q.overflow.front().time;
                q.overflow.pop_front();
                return true;
            }
        }
        wait::sleep_until_input();
    }
}

// What one platform event is to the program.
enum class reading { filled, skipped, closed };

// The release of a tap (keys.cpp), handed over right after its press.
event tap_release = nullev;
bool tap_pending = false;

// A position on the window. Classic SDL 1.2 keeps the pointer on the
// window while a button held takes it outside; sdl12-compat gives motion at
// one past the last pixel and a release where the pointer is, a negative
// one wrapped to 16 bits (65516 for -20). Both become the nearest pixel of
// the window, read as the signed number it is.
std::int32_t on_window(Uint16 at, int side)
{
    const std::int32_t v = static_cast<std::int16_t>(at);
    return side > 0 ? std::clamp(v, 0, side - 1) : v;
}

// sdl12-compat numbers itself 1.2.50 and up, and gives the side buttons
// (SDL 2's X1 and X2, the X server's 8 and 9) as 6 and 7, the numbers
// classic SDL 1.2 gives the horizontal wheel, which sdl12-compat drops.
bool side_buttons_at_6()
{
    static const bool compat = [] {
        const SDL_version* v = SDL_Linked_Version();
        return v != nullptr && v->patch >= 50;
    }();
    return compat;
}

std::int32_t button_number(Uint8 b)
{
    return (b == 6 || b == 7) && side_buttons_at_6() ? b + 2 : b;
}

reading key_record(const keys::report r, std::uint32_t time, event& ev)
{
    if (r.code == 0)
        return reading::skipped;
    ev.type = ev_key;
    ev.keycode = r.code;
    ev.time = static_cast<std::int32_t>(time);
    if (r.tap) {
        tap_release = ev;
        tap_release.keycode = -r.code;
        tap_pending = true;
    }
    return reading::filled;
}

// Fills ev, all zeros before, with the record of e, taken in at `time`, if
// e is one the program is told about.
reading translate(const SDL_Event& e, std::uint32_t time, event& ev)
{
    const SDL_Surface* window = SDL_GetVideoSurface();
    const int w = window ? window->w : 0;
    const int h = window ? window->h : 0;
    switch (e.type) {
    case SDL_KEYDOWN:
        return key_record(keys::pressed(e.key.keysym), time, ev);
    case SDL_KEYUP:
        return key_record(keys::released(e.key.keysym), time, ev);
    case SDL_MOUSEMOTION:
        ev.type = ev_mouse;
        ev.pos_x = on_window(e.motion.x, w);
        ev.pos_y = on_window(e.motion.y, h);
        ev.time = static_cast<std::int32_t>(time);
        return reading::filled;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        ev.type = ev_mouse;
        ev.pos_x = on_window(e.button.x, w);
        ev.pos_y = on_window(e.button.y, h);
        const std::int32_t b = button_number(e.button.button);
        ev.button = e.button.state == SDL_PRESSED ? b : -b;
        ev.time = static_cast<std::int32_t>(time);
        return reading::filled;
    }
    case SDL_QUIT:
        // SDL posts the same quit for a compositor gone as for a close.
        wayland::end_if_lost();
        return reading::closed;
    case SDL_USEREVENT:
        ev.type = ev_timer;
        ev.time = e.user.code;
        ev.ticks = is_tick(e) ? static_cast<std::int32_t>(ticks_of(e)) : 1;
        return reading::filled;
    default:
        return reading::skipped;
    }
}

}  // namespace

namespace events {

void start()
{
    // Made now, while the platform starts, so that the queue outlives the
    // window, which stops the platform when the program exits.
    queued();
    SDL_SetEventFilter(keep_event);
    menu_key::start();
}

void stop()
{
    menu_key::stop();
    SDL_SetEventFilter(nullptr);
}

void queue(const SDL_Event& e)
{
    const std::uint32_t now = SDL_GetTicks();
    event_queue& q = queued();
    std::lock_guard<std::mutex> g(q.lock);
    q.overflow.push_back({e, now});
}

void queue_tick(std::int32_t time, std::int64_t ticks)
{
    event_queue& q = queued();
    {
        std::lock_guard<std::mutex> g(q.lock);
        // Only a tick that nothing has followed into the queue takes in the
        // next one, so no tick goes ahead of an event that came before it,
        // and ticks do not pile up where nothing reads them. No bell for
        // it: the bell rang when that tick was queued, and the wait looks
        // at the queue before it sleeps again.
        if (!q.overflow.empty() && is_tick(q.overflow.back().e)) {
            stamped& last = q.overflow.back();
            last.e.user.code = time;
            last.time = static_cast<std::uint32_t>(time);
            set_ticks(last.e, ticks_of(last.e) + ticks);
            return;
        }
        SDL_Event tick;
        std::memset(&tick, 0, sizeof tick);
        tick.type = SDL_USEREVENT;
        tick.user.type = SDL_USEREVENT;
        tick.user.code = time;
        tick.user.data2 = &tick_mark;
        set_ticks(tick, ticks);
        q.overflow.push_back({tick, static_cast<std::uint32_t>(time)});
    }
    wake::ring();
}

void drop_ticks()
{
    event_queue& q = queued();
    std::lock_guard<std::mutex> g(q.lock);
    std::erase_if(q.overflow, [](const stamped& s) { return is_tick(s.e); });
}

}  // namespace events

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
        return fail("no event: the input is closed");
    if (tap_pending) {
        tap_pending = false;
        ev = tap_release;
        return true;
    }
    for (;;) {
        SDL_Event e;
        std::uint32_t time = 0;
        if (!next_platform_event(e, time)) {
            quit = true;
            return failure::platform("no event: waiting for input failed, and the input is closed");
        }
        switch (translate(e, time, ev)) {
        case reading::filled:
            return true;
        case reading::closed:
            quit = true;
            return fail("no event: a close request (the window's, SIGINT or SIGTERM) closed the input");
        case reading::skipped:
            continue;
        }
    }
}

grinput& operator>>(grinput& inp, event& ev)
{
    inp.wait_event(ev);
    return inp;
}

}  // namespace genv
