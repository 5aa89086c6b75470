// The timer: one periodic timer, whose ticks come in as ev_timer events.
//
// It runs on a thread of the library's own, not on SDL's timer service:
// classic SDL 1.2 rounds a period up to 10 ms, fires the first tick early
// (1.2 ms after a timer of 10 was asked for) and keeps a thread that wakes
// every millisecond for as long as its service runs, and sdl12-compat
// rounds to the same steps. The thread here sleeps until the next tick is
// due and counts periods from the start, so a tick that comes late (a
// loaded machine) comes with the periods it missed and does not delay the
// ones after it. It exists only while a timer runs.
#include "internal.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace genv {

namespace {

struct timer_state {
    // Held for the whole of grinput::timer, so that two threads asking at
    // once cannot leave two timers running.
    std::mutex change;
    // Guards stopping, which the thread sleeps on between ticks.
    std::mutex sleep;
    std::condition_variable woken;
    bool stopping = false;
    std::thread thread;

    void stop()
    {
        if (!thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> g(sleep);
            stopping = true;
        }
        woken.notify_all();
        thread.join();
        stopping = false;
    }
    // A program that ends with its timer running: the thread is gone
    // before the platform stops under it.
    ~timer_state() { stop(); }
};

timer_state& timers()
{
    static timer_state t;
    return t;
}

using clock = std::chrono::steady_clock;

// The timer's thread: a tick each time a period since `start` is over. The
// monotonic clock it sleeps on is the system's own, to the nanosecond; the
// platform's millisecond count, which the ticks carry, is not one to count
// periods on: SDL truncates a negative difference of nanoseconds towards
// zero, so its count runs a millisecond ahead for part of every second
// (measured against the monotonic clock, on classic SDL 1.2 and on
// sdl12-compat alike).
void run(timer_state& t, std::chrono::milliseconds period, clock::time_point start)
{
    std::int64_t counted = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(t.sleep);
            if (t.woken.wait_until(g, start + period * (counted + 1), [&] { return t.stopping; }))
                return;
        }
        // The time first, then the periods over: an event then never counts
        // fewer periods than were over at its time.
        const Uint32 now = SDL_GetTicks();
        const std::int64_t over = (clock::now() - start) / period;
        if (over <= counted)
            continue;
        events::queue_tick(static_cast<std::int32_t>(now), over - counted);
        counted = over;
    }
}

}  // namespace

bool grinput::timer(int milliseconds)
{
    timer_state& t = timers();
    std::lock_guard<std::mutex> g(t.change);
    t.stop();
    // A tick of the timer before, read after this call, would be taken for
    // one of the new timer, or come after the program asked for no more.
    events::drop_ticks();
    if (milliseconds <= 0)
        return true;
    try {
        t.thread = std::thread(run, std::ref(t), std::chrono::milliseconds(milliseconds), clock::now());
    } catch (const std::system_error& e) {
        return fail("cannot start the timer: %s", std::strerror(e.code().value()));
    }
    return true;
}

}  // namespace genv
