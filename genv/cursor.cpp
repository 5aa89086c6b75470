// The mouse pointer over the window.
#include "graphics"

#include "internal.hpp"

#include <SDL.h>

namespace genv {

bool groutput::show_cursor(bool on)
{
    SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE);
    if (SDL_ShowCursor(SDL_QUERY) != (on ? SDL_ENABLE : SDL_DISABLE))
        return fail("the platform kept the mouse pointer %s", on ? "hidden" : "shown");
    return true;
}

}  // namespace genv
