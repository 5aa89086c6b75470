// The timer: one periodic timer, whose ticks come in as ev_timer events.
#include "internal.hpp"

#include <cstring>
#include <mutex>

namespace genv {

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
    events::queue(tick);
    wake::ring();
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
            return failure::platform("cannot start the timer service");
        t.service_up = true;
    }
    t.id = SDL_AddTimer(static_cast<Uint32>(milliseconds), timer_fired, nullptr);
    if (!t.id)
        return failure::platform("cannot start the timer");
    return true;
}

}  // namespace genv
