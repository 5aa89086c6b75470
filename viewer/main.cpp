// The interactive viewer: one window, a picture of the Mandelbrot set, and a
// zoom by two around every left click. Escape or closing the window ends it.
#include "graphics"
#include "komplex.hpp"
#include "render.hpp"
#include "window_icon.hpp"

#include <cstdio>

using namespace genv;

int main()
{
    // Before anything counts, and before the counting threads start, which
    // set it again for themselves.
    round_doubles_in_this_thread();
    gout.set_icon(window_icon, window_icon_count);
    if (!gout.open(XX, YY)) {
        // Drawing into a window that does not exist would be meaningless;
        // this is the one message the program ever writes.
        std::fprintf(stderr, "mandelbrot: cannot open a %dx%d window: %s\n", XX, YY, last_error());
        return 1;
    }

    view v = first_view;
    mandelbrot(v.tx1, v.tx2, v.ty1, v.ty2);

    event ev;
    while (gin >> ev && ev.keycode != key_escape) {
        if (ev.type == ev_mouse && ev.button == btn_left) {
            v = zoomed(v, ev.pos_x, ev.pos_y);
            mandelbrot(v.tx1, v.tx2, v.ty1, v.ty2);
        }
    }
    return 0;
}
