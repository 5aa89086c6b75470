// A program built outside the checkout against the installed library: it
// draws on a canvas and saves it, and the test reads the file back. A
// canvas needs no window, so the dummy video driver is enough.
#include "graphics"

#include <cstdio>

using namespace genv;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.bmp\n", argv[0]);
        return 2;
    }
    canvas c(7, 3);
    c << move_to(0, 0) << color(0x12, 0x9a, 0xcd) << box_to(6, 2);
    if (!c.save_bmp(argv[1])) {
        std::fprintf(stderr, "cannot save %s: %s\n", argv[1], last_error());
        return 1;
    }
    return 0;
}
