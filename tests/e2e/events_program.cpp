// A program on the library that writes down every key and button event it
// gets, for the end-to-end scenario that sends real keys and buttons on each
// runtime (scenarios/events.cpp). Motion is left out: how much of it a
// pointer's way gives is the display server's business. One line an event,
// written at once:
//   runtime 1.2.P           first, the SDL 1.2 version linked (sdl12-compat
//                           numbers itself 1.2.50 and up)
//   key CODE TIME           a key's code, negative for a release
//   button B X Y TIME       a button, negative for a release, and where
//   end TIME                the input closed (a close request), the clock then
#include "graphics"

#include <SDL.h>

#include <cstdio>

using namespace genv;

int main()
{
    const SDL_version* v = SDL_Linked_Version();
    std::printf("runtime %d.%d.%d\n", v->major, v->minor, v->patch);
    std::fflush(stdout);
    if (!gout.open(400, 300)) {
        std::fprintf(stderr, "events: %s\n", last_error());
        return 1;
    }
    gout << color(40, 40, 40) << move_to(0, 0) << box(400, 300) << refresh;
    event ev;
    while (gin >> ev) {
        if (ev.type == ev_key)
            std::printf("key %d %d\n", ev.keycode, ev.time);
        else if (ev.type == ev_mouse && ev.button != 0)
            std::printf("button %d %d %d %d\n", ev.button, ev.pos_x, ev.pos_y, ev.time);
        std::fflush(stdout);
    }
    std::printf("end %u\n", SDL_GetTicks());
    return 0;
}
