// The interactive viewer: one window, a picture of the Mandelbrot set, and a
// zoom by two around every left click. Escape or closing the window ends it.
#include "graphics"
#include "komplex.hpp"
#include "render.hpp"

#include <cstdio>

using namespace genv;

int main()
{
    if (!gout.open(XX, YY)) {
        // Drawing into a window that does not exist would be meaningless;
        // this is the one message the program ever writes.
        std::fprintf(stderr, "mandelbrot: cannot open a %dx%d window: %s\n", XX, YY, last_error());
        return 1;
    }

    double tx1 = 0.0, tx2 = 400.0, ty1 = 0.0, ty2 = 300.0;
    mandelbrot(tx1, tx2, ty1, ty2);

    event ev;
    while (gin >> ev && ev.keycode != key_escape) {
        if (ev.type == ev_mouse && ev.button == btn_left) {
            // All four edges come from the old view before any is replaced.
            const double uj_x1 = konv(ev.pos_x - 100.0, 400.0, tx1, tx2);
            const double uj_x2 = konv(ev.pos_x + 100.0, 400.0, tx1, tx2);
            const double uj_y1 = konv(ev.pos_y - 75.0, 300.0, ty1, ty2);
            const double uj_y2 = konv(ev.pos_y + 75.0, 300.0, ty1, ty2);
            tx1 = uj_x1;
            tx2 = uj_x2;
            ty1 = uj_y1;
            ty2 = uj_y2;
            mandelbrot(tx1, tx2, ty1, ty2);
        }
    }
    return 0;
}
