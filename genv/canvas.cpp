// The canvas: a 32-bit surface and the pen that draws into it. The dot on
// a surface that needs no locking is written in the header; what must
// lock, and the surface's coming and going, is here.
#include "internal.hpp"
#include "surface_access.hpp"

#include <algorithm>
#include <cstdint>

namespace genv {

canvas::canvas(unsigned width, unsigned height)
{
    // A constructor cannot return false; the reason is left for a program
    // that checks the size it got.
    if (width == 0 || height == 0 || width > max_side || height > max_side) {
        fail("a canvas's sides must be 1 to %u pixels, not %u x %u", max_side, width, height);
        return;
    }
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, static_cast<int>(width), static_cast<int>(height), 32,
                                          0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0);
    if (s)
        attach(as_platform(s), true);
    else
        failure::platform("cannot make a canvas");
}

bool canvas::refuse_move(std::int64_t tx, std::int64_t ty) const
{
    if (width_ <= 0 || height_ <= 0)
        return failure::no_pixels(*this, "cannot move the pen");
    return fail("the pen stays at (%lld, %lld): (%lld, %lld) is off the %lld x %lld canvas",
                static_cast<long long>(pen_x_), static_cast<long long>(pen_y_), static_cast<long long>(tx),
                static_cast<long long>(ty), static_cast<long long>(width_), static_cast<long long>(height_));
}

canvas::~canvas()
{
    if (owned_ && surface_)
        SDL_FreeSurface(as_sdl(surface_));
}

void canvas::attach(platform_surface* surface, bool owned)
{
    if (owned_ && surface_ && surface_ != surface)
        SDL_FreeSurface(as_sdl(surface_));
    surface_ = surface;
    owned_ = owned;
    SDL_Surface* s = as_sdl(surface);
    // Only 32-bit surfaces are drawn into; anything else reads as empty, so
    // every move is refused and no dot is written.
    const bool usable = s && s->format->BytesPerPixel == 4;
    width_ = usable ? s->w : 0;
    height_ = usable ? s->h : 0;
    pen_x_ = std::clamp<std::int64_t>(pen_x_, 0, std::max<std::int64_t>(0, width_ - 1));
    pen_y_ = std::clamp<std::int64_t>(pen_y_, 0, std::max<std::int64_t>(0, height_ - 1));
    // A surface that needs no locking keeps its pixels where they are for
    // as long as it exists, so dots may go straight there.
    pixels_ = usable && width_ > 0 && height_ > 0 && !SDL_MUSTLOCK(s) ? static_cast<std::uint8_t*>(s->pixels)
                                                                        : nullptr;
    pitch_ = usable ? s->pitch : 0;
    forget_changes();
}

void canvas::draw_dot_locked()
{
    if (pen_x_ < 0 || pen_y_ < 0 || pen_x_ >= width_ || pen_y_ >= height_)
        return;
    {
        surface_rows rows(as_sdl(surface_));
        if (!rows)
            return;
        rows.row(pen_y_)[pen_x_] = static_cast<std::uint32_t>(color_);
    }
    note_change();
}

std::uint32_t canvas::pixel(int px, int py) const
{
    if (px < 0 || py < 0 || px >= width_ || py >= height_)
        return 0;
    const surface_rows rows(as_sdl(surface_));
    return rows ? rows.row(py)[px] : 0;
}

}  // namespace genv
