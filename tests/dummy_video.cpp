// Linked into every test program that starts the graphics library.
#include <cstdlib>

namespace {

// The library starts the platform during static initialisation, so the
// video driver has to be chosen before any initialiser runs: CTest's test
// discovery starts this binary without the tests' environment, and with no
// display SDL would look for a terminal to draw in and give up without one.
// A driver named by the caller still wins.
__attribute__((constructor(101))) void use_dummy_video()
{
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
}

}  // namespace
