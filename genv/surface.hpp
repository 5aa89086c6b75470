// The SDL surface a canvas draws into, behind the name the public header
// gives it. Private to genv, and to the tests and benchmarks that hand a
// canvas a surface of their own.
#pragma once

#include "graphics"

#include <SDL.h>

namespace genv {

inline platform_surface* as_platform(SDL_Surface* s)
{
    return reinterpret_cast<platform_surface*>(s);
}

inline SDL_Surface* as_sdl(platform_surface* s)
{
    return reinterpret_cast<SDL_Surface*>(s);
}

}  // namespace genv
