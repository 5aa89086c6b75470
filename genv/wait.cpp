// The wait between events: one poll over the bell and the display's
// connection. Nothing here wakes on a clock, so a waiting program costs
// nothing, but for the two exceptions below.
#include "internal.hpp"

#include <poll.h>

#include <array>
#include <cstddef>

namespace genv::wait {

namespace {

// How long a wait sleeps before it looks again where the platform gives no
// connection to sleep on (SDL's dummy driver, a video driver the library
// does not know): what SDL 1.2's own wait does.
constexpr int wait_step_ms = 10;

// sdl12-compat holds back a present that comes sooner than a display frame
// after the one before, and makes it at a later pump: the last columns of a
// paint, or the whole surface shown again at an expose, would stay off the
// screen for as long as the program then sleeps. So after any present the
// wait goes on looking every few milliseconds for a while (presented is
// set by every present, and the wait turns it into the time until which it
// looks) before it sleeps for good.
bool presented = false;
Uint32 look_until = 0;

// How long after a present the wait keeps looking: a frame of a display at
// 10 Hz, where sdl12-compat waits at most a frame of the window's display
// (15 ms when the display gives no rate).
constexpr Uint32 present_settle_ms = 100;

// What the wait sleeps on, one descriptor each.
// The window's own connection is the library's, where the library made
// the window itself (window_x11.cpp): messages to the window come there.
enum watched : std::size_t { bell, display, own_window, watched_count };

}  // namespace

void note_presented()
{
    presented = true;
}

// Sleeps until the display's connection has something, the bell rings, or
// the display is gone (a hang-up wakes the poll too, and the next pump or
// look reports the loss). Returns at once when something is already in
// hand: a signal noted, or events that a library between SDL and the
// socket read in earlier and holds (Xlib's and XCB's queues are filled by
// any call that waits for a reply, not only by the pump; on Wayland,
// another reader may have moved them into the default queue).
void sleep_until_input()
{
    std::array<pollfd, watched_count> p{};
    p[bell] = {wake::read_end(), POLLIN, 0};
    p[display] = {-1, POLLIN, 0};
    p[own_window] = {x11::window_connection(), POLLIN, 0};
    int timeout = wait_step_ms;
    int fd = x11::prepare_wait();
    bool wayland_read = false;
    if (fd == -1) {
        fd = wayland::prepare_wait();
        wayland_read = fd >= 0;
    }
    if (fd == already_queued)
        return;
    p[display].fd = fd;
    const Uint32 now = SDL_GetTicks();
    if (presented) {
        presented = false;
        look_until = now + present_settle_ms;
    }
    const bool settling = static_cast<Sint32>(look_until - now) > 0;
    if (p[display].fd >= 0 && p[bell].fd >= 0 && !settling)
        timeout = -1;
    if (!wake::close_pending())
        ::poll(p.data(), p.size(), timeout);
    if (wayland_read)
        wayland::end_wait();
    if (p[bell].fd >= 0 && (p[bell].revents & POLLIN) != 0)
        wake::drain();
    // Before SDL reads what came: a window whose connection the server
    // closed (xkill) is gone, and what SDL would do next with it fails.
    if (p[own_window].revents != 0)
        x11::pass_on();
}

}  // namespace genv::wait
