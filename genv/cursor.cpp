// The mouse pointer over the window.
#include "graphics"

#include <SDL.h>

namespace genv {

bool groutput::show_cursor(bool on)
{
    SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE);
    return SDL_ShowCursor(SDL_QUERY) == (on ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace genv
