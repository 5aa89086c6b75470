// Copying a part of one canvas onto another (or onto itself), and saving a
// canvas as a BMP file.
#include "graphics"

#include "surface_access.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace genv {

bool canvas::copy_from(const canvas& from, std::int64_t sx, std::int64_t sy, std::int64_t w, std::int64_t h,
                       std::int64_t key)
{
    if (width_ <= 0 || height_ <= 0 || from.width_ <= 0 || from.height_ <= 0 || w <= 0 || h <= 0)
        return false;
    // Offsets (u, v) into the part that land on a pixel of both surfaces,
    // found in 128 bits: -sx and from.width_ - sx overflow 64 for the
    // farthest corners a caller can name.
    using wide = __int128;
    const wide wu0 = std::max({wide{0}, -wide{sx}, -wide{pen_x_}});
    const wide wu1 = std::min({wide{w}, wide{from.width_} - sx, wide{width_} - pen_x_});
    const wide wv0 = std::max({wide{0}, -wide{sy}, -wide{pen_y_}});
    const wide wv1 = std::min({wide{h}, wide{from.height_} - sy, wide{height_} - pen_y_});
    const bool whole = wu0 == 0 && wv0 == 0 && wu1 == w && wv1 == h;
    if (wu0 >= wu1 || wv0 >= wv1)
        return false;
    // Both lie within the surfaces from here on.
    const auto u0 = static_cast<std::int64_t>(wu0), u1 = static_cast<std::int64_t>(wu1);
    const auto v0 = static_cast<std::int64_t>(wv0), v1 = static_cast<std::int64_t>(wv1);
    const std::int64_t cols = u1 - u0;
    const auto n = static_cast<std::size_t>(cols);

    // The part is read whole before anything is written, so that a copy
    // of a canvas onto itself reads none of its own writes.
    std::vector<std::uint32_t> part(n * static_cast<std::size_t>(v1 - v0));
    {
        surface_rows src(as_sdl(from.surface_));
        if (!src)
            return false;
        for (std::int64_t v = v0; v < v1; ++v)
            std::memcpy(&part[static_cast<std::size_t>(v - v0) * n], src.row(sy + v) + sx + u0, n * sizeof part[0]);
    }
    {
        surface_rows dst(as_sdl(surface_));
        if (!dst)
            return false;
        for (std::int64_t v = v0; v < v1; ++v) {
            const std::uint32_t* in = &part[static_cast<std::size_t>(v - v0) * n];
            std::uint32_t* out = dst.row(pen_y_ + v) + pen_x_ + u0;
            if (key < 0) {
                std::memcpy(out, in, n * sizeof *in);
                continue;
            }
            for (std::size_t i = 0; i < n; ++i)
                if ((in[i] & 0x00ffffffu) != static_cast<std::uint32_t>(key))
                    out[i] = in[i];
        }
    }
    note_rect(pen_x_ + u0, pen_y_ + v0, pen_x_ + u1, pen_y_ + v1);
    return whole;
}

bool canvas::save_bmp(const std::string& file) const
{
    if (width_ <= 0 || height_ <= 0 || !surface_)
        return false;
    return SDL_SaveBMP(as_sdl(surface_), file.c_str()) == 0;
}

}  // namespace genv
