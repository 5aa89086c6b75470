// A program on the library alone, for the lost-compositor test: "paint"
// presents column after column for ever and never reads an event, the way
// a long paint does; "wait" presents one picture and then reads events
// until the input ends, the way a program waits for its user.
#include "graphics"

#include <cstring>

using namespace genv;

int main(int argc, char** argv)
{
    const bool paint = argc > 1 && std::strcmp(argv[1], "paint") == 0;
    if (!gout.open(400, 300))
        return 1;
    for (unsigned round = 0;; ++round) {
        for (int x = 0; x < 400; ++x) {
            for (int y = 0; y < 300; ++y)
                gout << move_to(x, y) << color(static_cast<int>(round * 16), x, y) << dot;
            gout << refresh;
        }
        if (!paint)
            break;
    }
    event ev;
    while (gin >> ev) {
    }
    return 0;
}
