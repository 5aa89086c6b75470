// Copying a part of one canvas onto another (or onto itself), and saving a
// canvas as a BMP file.
#include "graphics"

#include "internal.hpp"
#include "surface_access.hpp"
#include "wide.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace genv {

bool canvas::copy_from(const canvas& from, std::int64_t sx, std::int64_t sy, std::int64_t w, std::int64_t h,
                       std::int64_t key)
{
    return copy_at(pen_x_, pen_y_, from, sx, sy, w, h, key);
}

bool canvas::copy_at(std::int64_t x, std::int64_t y, const canvas& from, std::int64_t sx, std::int64_t sy,
                     std::int64_t w, std::int64_t h, std::int64_t key)
{
    if (width_ <= 0 || height_ <= 0)
        return failure::no_pixels(*this, "cannot copy onto this canvas");
    if (from.width_ <= 0 || from.height_ <= 0)
        return failure::no_pixels(from, "cannot copy from this canvas");
    if (w <= 0 || h <= 0)
        return fail("cannot copy a part of %lld x %lld pixels: its sides must be positive", static_cast<long long>(w),
                    static_cast<long long>(h));
    // Offsets (u, v) into the part that land on a pixel of both surfaces.
    // -sx and from.width_ - sx (and the same of x) leave 64 bits for the
    // farthest corners a caller can name; held at the range's ends they
    // still fall on the same side of 0 and of w (or h), which is all the
    // bounds below compare.
    using wide::saturating_sub;
    const std::int64_t u0 = std::max({std::int64_t{0}, saturating_sub(0, sx), saturating_sub(0, x)});
    const std::int64_t u1 = std::min({w, saturating_sub(from.width_, sx), saturating_sub(width_, x)});
    const std::int64_t v0 = std::max({std::int64_t{0}, saturating_sub(0, sy), saturating_sub(0, y)});
    const std::int64_t v1 = std::min({h, saturating_sub(from.height_, sy), saturating_sub(height_, y)});
    const bool whole = u0 == 0 && v0 == 0 && u1 == w && v1 == h;
    // The copy asked for, as both refusals below name it.
    const auto asked = [&] {
        char b[256];
        std::snprintf(b, sizeof b, "%lld x %lld pixels at (%lld, %lld) of the %lld x %lld source, put at (%lld, %lld)",
                      static_cast<long long>(w), static_cast<long long>(h), static_cast<long long>(sx),
                      static_cast<long long>(sy), static_cast<long long>(from.width_),
                      static_cast<long long>(from.height_), static_cast<long long>(x), static_cast<long long>(y));
        return std::string(b);
    };
    if (u0 >= u1 || v0 >= v1)
        return fail("nothing copied: the part of %s, lies off one canvas or the other", asked().c_str());
    // Both lie within the surfaces from here on.
    const std::int64_t cols = u1 - u0;
    const auto n = static_cast<std::size_t>(cols);

    // The part is read whole before anything is written, so that a copy
    // of a canvas onto itself reads none of its own writes.
    std::vector<std::uint32_t> part(n * static_cast<std::size_t>(v1 - v0));
    {
        surface_rows src(as_sdl(from.surface_));
        if (!src)
            return failure::platform("cannot copy: the source's pixels could not be locked");
        for (std::int64_t v = v0; v < v1; ++v)
            std::memcpy(&part[static_cast<std::size_t>(v - v0) * n], src.row(sy + v) + sx + u0, n * sizeof part[0]);
    }
    {
        surface_rows dst(as_sdl(surface_));
        if (!dst)
            return failure::platform("cannot copy: the canvas's pixels could not be locked");
        for (std::int64_t v = v0; v < v1; ++v) {
            const std::uint32_t* in = &part[static_cast<std::size_t>(v - v0) * n];
            std::uint32_t* out = dst.row(y + v) + x + u0;
            if (key < 0) {
                std::memcpy(out, in, n * sizeof *in);
                continue;
            }
            for (std::size_t i = 0; i < n; ++i)
                if ((in[i] & 0x00ffffffu) != static_cast<std::uint32_t>(key))
                    out[i] = in[i];
        }
    }
    note_rect(x + u0, y + v0, x + u1, y + v1);
    if (!whole)
        return fail("the copy of %s, was cut off at the edges of one canvas or the other", asked().c_str());
    return true;
}

bool canvas::save_bmp(const std::string& file) const
{
    if (width_ <= 0 || height_ <= 0 || !surface_)
        return failure::no_pixels(*this, ("cannot save " + file).c_str());
    // The file is opened here, not by SDL, so that the system's reason for
    // refusing it (no such folder, no permission, a folder) is known: SDL
    // reports only that it could not open it. It is closed here too, so
    // that a write the system takes only at the close (a full disk) is not
    // taken for success.
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return fail("cannot save %s: %s", file.c_str(), std::strerror(errno));
    SDL_RWops* rw = SDL_RWFromFP(out, 0);
    if (!rw) {
        std::fclose(out);
        return failure::platform(("cannot save " + file).c_str());
    }
    errno = 0;
    const bool written = SDL_SaveBMP_RW(as_sdl(surface_), rw, 0) == 0;
    const int write_error = errno;
    SDL_RWclose(rw);
    if (!written) {
        // SDL names only the step that failed ("Error seeking in
        // datastream" for a full disk met when the buffer went out); the
        // file's error flag says whether the system refused the bytes.
        const bool refused = std::ferror(out) && write_error != 0;
        std::fclose(out);
        if (refused)
            return fail("cannot save %s: %s", file.c_str(), std::strerror(write_error));
        return failure::platform(("cannot save " + file).c_str());
    }
    errno = 0;
    const bool flushed = std::fflush(out) == 0 && !std::ferror(out);
    const int flush_error = errno;
    const bool closed = std::fclose(out) == 0;
    const int close_error = errno;
    if (!flushed || !closed)
        return fail("cannot save %s: %s", file.c_str(),
                    std::strerror(!flushed && flush_error ? flush_error : close_error ? close_error : EIO));
    return true;
}

}  // namespace genv
