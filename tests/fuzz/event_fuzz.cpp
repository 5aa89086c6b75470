// Arbitrary platform events through `gin >> ev`. Each fuzzed event is
// followed by a marker event, so the records that come out can be paired
// with the event that caused them: none (a skipped type or a key without a
// code), exactly one of the kind the event's type allows, or a closed input
// for a close request. Anything else, a crash, or undefined behaviour (in
// the sanitizer build) is a failure.
#include "event_fuzz.hpp"

#include "graphics"

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace genv {
struct input_access {
    static void reopen(grinput& in) { in.quit = false; }
};
}  // namespace genv

using namespace genv;

namespace {

constexpr int MARKER = 0x5eed0000;

[[noreturn]] void fail(const char* what, const SDL_Event& in, const event& got)
{
    std::fprintf(stderr,
                 "event fuzz: %s\n  platform event type %d\n  record: type %d keycode %d pos %d,%d button %d time %d\n",
                 what, in.type, got.type, got.keycode, got.pos_x, got.pos_y, got.button, got.time);
    std::abort();
}

bool is_marker(const event& ev, int index)
{
    return ev.type == ev_timer && ev.time == MARKER + index && ev.keycode == 0 && ev.pos_x == 0 && ev.pos_y == 0 &&
           ev.button == 0;
}

// The window's side; positions off it are its nearest pixel, read as the
// signed 16-bit numbers they are.
constexpr int W = 64, H = 48;

int on_window(Uint16 at, int side)
{
    const int v = static_cast<std::int16_t>(at);
    return v < 0 ? 0 : v >= side ? side - 1 : v;
}

// The time a record carries: taken in during this run, no later than now.
bool time_of_now(const event& ev)
{
    return ev.time >= 0 && ev.time <= static_cast<std::int32_t>(SDL_GetTicks());
}

// What one record may look like for the platform event it came from. A key
// event may be a tap, a press whose release follows at once: a release may
// then come out as a press (a lock key's lone change).
void check_record(const SDL_Event& in, const event& ev, bool& tap_may_follow)
{
    tap_may_follow = false;
    switch (in.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (ev.type != ev_key || ev.pos_x || ev.pos_y || ev.button || !time_of_now(ev))
            fail("a key event gave a record that is not a key record", in, ev);
        if (ev.keycode == 0 || (in.type == SDL_KEYDOWN && ev.keycode < 0))
            fail("a key's code has the wrong sign for a press or release", in, ev);
        tap_may_follow = ev.keycode > 0;
        return;
    case SDL_MOUSEMOTION:
        if (ev.type != ev_mouse || ev.keycode || !time_of_now(ev) || ev.button != 0 ||
            ev.pos_x != on_window(in.motion.x, W) || ev.pos_y != on_window(in.motion.y, H))
            fail("motion gave a wrong record", in, ev);
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // sdl12-compat (1.2.50 and up) gives the side buttons as 6 and 7.
        int n = in.button.button;
        if ((n == 6 || n == 7) && SDL_Linked_Version()->patch >= 50)
            n += 2;
        const int want = in.button.state == SDL_PRESSED ? n : -n;
        if (ev.type != ev_mouse || ev.keycode || !time_of_now(ev) || ev.button != want ||
            ev.pos_x != on_window(in.button.x, W) || ev.pos_y != on_window(in.button.y, H))
            fail("a button event gave a wrong record", in, ev);
        return;
    }
    case SDL_USEREVENT:
        if (ev.type != ev_timer || ev.time != in.user.code || ev.ticks != 1 || ev.keycode || ev.pos_x || ev.pos_y ||
            ev.button)
            fail("a user event gave a wrong record", in, ev);
        return;
    default:
        fail("an event of a skipped type was reported", in, ev);
    }
}

bool open_window()
{
    static const bool opened = gout.open(W, H);
    return opened;
}

}  // namespace

void fuzz_events(const std::uint8_t* data, std::size_t size)
{
    if (!open_window()) {
        std::fprintf(stderr, "event fuzz: no window: %s\n", last_error());
        std::abort();
    }
    // SDL copies the message a window-manager event points to.
    alignas(64) static unsigned char wm_message[4096];

    int index = 0;
    while (size >= sizeof(SDL_Event)) {
        SDL_Event in;
        std::memcpy(&in, data, sizeof in);
        data += sizeof in;
        size -= sizeof in;
        // SDL 1.2 has 32 event types, each a bit of a 32-bit mask, and its
        // queue tests a pushed event's type against that mask by a shift:
        // a type of 32 or more shifts past the width, which is undefined
        // (x86 wraps the count, s390x gives 0 and the event is never
        // read). No event of the platform's has such a type.
        in.type = static_cast<Uint8>(in.type % SDL_NUMEVENTS);
        if (in.type == SDL_SYSWMEVENT)
            in.syswm.msg = reinterpret_cast<SDL_SysWMmsg*>(wm_message);
        if (in.type == SDL_USEREVENT && (in.user.code & ~0xffff) == MARKER)
            in.user.code ^= 1 << 20;

        SDL_Event marker{};
        marker.type = SDL_USEREVENT;
        marker.user.type = SDL_USEREVENT;
        marker.user.code = MARKER + index;
        if (SDL_PushEvent(&in) != 0 || SDL_PushEvent(&marker) != 0) {
            std::fprintf(stderr, "event fuzz: the platform's queue refused an event: %s\n", SDL_GetError());
            std::abort();
        }

        event ev;
        const bool got = static_cast<bool>(gin >> ev);
        if (in.type == SDL_QUIT) {
            if (got || std::memcmp(&ev, &nullev, sizeof ev) != 0)
                fail("a close request did not close the input", in, ev);
            event again;
            if (gin >> again || std::memcmp(&again, &nullev, sizeof again) != 0)
                fail("a closed input opened again", in, again);
            // Drop the marker and start afresh for the next event.
            SDL_Event left;
            while (SDL_PollEvent(&left)) {
            }
            input_access::reopen(gin);
        } else if (!got) {
            fail("the input closed without a close request", in, ev);
        } else if (!is_marker(ev, index)) {
            bool tap_may_follow = false;
            check_record(in, ev, tap_may_follow);
            const event first = ev;
            if (!(gin >> ev))
                fail("the input closed after a record", in, ev);
            if (tap_may_follow && !is_marker(ev, index)) {
                if (ev.type != ev_key || ev.keycode != -first.keycode || ev.time != first.time)
                    fail("a tap's second record is not its release", in, ev);
                if (!(gin >> ev))
                    fail("the input closed after a tap", in, ev);
            }
            if (!is_marker(ev, index))
                fail("one platform event gave more than one record", in, ev);
        }
        ++index;
    }
}
