// A canvas whose changed rectangle can be read, and that can be given any
// surface: the library's tests of drawing check with it that a shape marks
// exactly the pixels it changed.
#pragma once

#include "graphics"
#include "surface.hpp"

#include <SDL.h>

#include <array>

struct probe_canvas : genv::canvas {
    using genv::canvas::canvas;
    probe_canvas() = default;
    void take(SDL_Surface* s) { attach(genv::as_platform(s), true); }
    // x0, y0, x1, y1, or all zeros while nothing changed.
    std::array<long long, 4> changed() const
    {
        if (dirty_x1_ <= dirty_x0_)
            return {0, 0, 0, 0};
        return {dirty_x0_, dirty_y0_, dirty_x1_, dirty_y1_};
    }
    void refresh() override { forget_changes(); }
};
