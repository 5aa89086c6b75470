// Pixel access shared by the drawing files: a surface's rows, locked for
// as long as they are written where the platform asks for that.
#pragma once

#include "surface.hpp"

#include <SDL.h>

#include <cstddef>
#include <cstdint>

namespace genv {

class surface_rows {
public:
    explicit surface_rows(SDL_Surface* s) : s_(s)
    {
        if (!s_)
            return;
        if (SDL_MUSTLOCK(s_)) {
            if (SDL_LockSurface(s_) != 0)
                return;
            locked_ = true;
        }
        base_ = static_cast<std::uint8_t*>(s_->pixels);
        pitch_ = s_->pitch;
    }
    ~surface_rows()
    {
        if (locked_)
            SDL_UnlockSurface(s_);
    }
    surface_rows(const surface_rows&) = delete;
    surface_rows& operator=(const surface_rows&) = delete;

    // False when the pixels could not be reached (no surface, a failed lock).
    explicit operator bool() const { return base_ != nullptr; }
    std::uint32_t* row(std::int64_t y) const
    {
        return reinterpret_cast<std::uint32_t*>(base_ + static_cast<std::ptrdiff_t>(y) * pitch_);
    }

private:
    SDL_Surface* s_;
    bool locked_ = false;
    std::uint8_t* base_ = nullptr;
    std::ptrdiff_t pitch_ = 0;
};

}  // namespace genv
