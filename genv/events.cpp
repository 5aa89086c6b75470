// Events and their queue: every event the platform produces is kept, in
// arrival order, and handed to the program as an `event` record. Why SDL's
// queue alone would lose some is told in docs/graphics-library.md ("Events
// are never lost"): the filter here lets SDL queue an event while its queue
// has room and keeps the rest in the library's queue, without limit.
#include "internal.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

namespace genv {

namespace {

struct event_queue {
    std::mutex lock;
    std::deque<SDL_Event> overflow;
    // Events the filter let into SDL's queue and that have not been read
    // yet; events pushed past the filter are not counted, so this may run
    // low, which is why the threshold leaves a wide margin.
    int in_sdl_queue = 0;
};

event_queue& queued()
{
    static event_queue q;
    return q;
}

constexpr int sdl_queue_margin = 96;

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
    event_queue& q = queued();
    std::lock_guard<std::mutex> g(q.lock);
    if (q.overflow.empty() && q.in_sdl_queue < sdl_queue_margin) {
        ++q.in_sdl_queue;
        return 1;
    }
    q.overflow.push_back(*e);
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
bool next_platform_event(SDL_Event& e)
{
    event_queue& q = queued();
    for (;;) {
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
                e = q.overflow.front();
                q.overflow.pop_front();
                return true;
            }
        }
        wait::sleep_until_input();
    }
}

// What one platform event is to the program.
enum class reading { filled, skipped, closed };

// Fills ev, all zeros before, with the record of e, if e is one the
// program is told about.
reading translate(const SDL_Event& e, event& ev)
{
    switch (e.type) {
    case SDL_KEYDOWN: {
        const std::int32_t code = keys::pressed(e.key.keysym);
        if (code == 0)
            return reading::skipped;
        ev.type = ev_key;
        ev.keycode = code;
        return reading::filled;
    }
    case SDL_KEYUP: {
        const std::int32_t code = keys::released(e.key.keysym);
        if (code == 0)
            return reading::skipped;
        ev.type = ev_key;
        ev.keycode = -code;
        return reading::filled;
    }
    case SDL_MOUSEMOTION:
        ev.type = ev_mouse;
        ev.pos_x = e.motion.x;
        ev.pos_y = e.motion.y;
        return reading::filled;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        ev.type = ev_mouse;
        ev.pos_x = e.button.x;
        ev.pos_y = e.button.y;
        ev.button = e.button.state == SDL_PRESSED ? e.button.button : -e.button.button;
        return reading::filled;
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
}

void stop()
{
    SDL_SetEventFilter(nullptr);
}

void queue(const SDL_Event& e)
{
    event_queue& q = queued();
    std::lock_guard<std::mutex> g(q.lock);
    q.overflow.push_back(e);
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
        if (!q.overflow.empty() && is_tick(q.overflow.back())) {
            SDL_Event& last = q.overflow.back();
            last.user.code = time;
            set_ticks(last, ticks_of(last) + ticks);
            return;
        }
        SDL_Event tick;
        std::memset(&tick, 0, sizeof tick);
        tick.type = SDL_USEREVENT;
        tick.user.type = SDL_USEREVENT;
        tick.user.code = time;
        tick.user.data2 = &tick_mark;
        set_ticks(tick, ticks);
        q.overflow.push_back(tick);
    }
    wake::ring();
}

void drop_ticks()
{
    event_queue& q = queued();
    std::lock_guard<std::mutex> g(q.lock);
    std::erase_if(q.overflow, is_tick);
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
    for (;;) {
        SDL_Event e;
        if (!next_platform_event(e)) {
            quit = true;
            return failure::platform("no event: waiting for input failed, and the input is closed");
        }
        switch (translate(e, ev)) {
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
