// The program's icon as grey levels: the first view, as the window shows
// it, cut to the square that holds the whole set and scaled to icon sizes.
// Drawn at build time into the icon files (icon.cpp) and into the picture
// the window carries, and by the end-to-end driver to check that picture.
//
// The counts are the reference iteration's, which the window's picture
// matches pixel for pixel. The square is the left 300 columns of the 400 by
// 300 view (real parts -2 to 1): everything right of them has escaped after
// a step or two. Scaling averages each icon pixel over the part of the
// square it covers, so every size keeps the picture's grey levels on the
// whole.
#pragma once

#include "escape.hpp"
#include "komplex.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace icon_picture {

constexpr int SQUARE = YY;

inline std::vector<double> first_view_square()
{
    std::vector<double> grey(static_cast<std::size_t>(SQUARE) * SQUARE);
    for (int y = 0; y < SQUARE; ++y) {
        const double ci = pixel_im(y, 0.0, YY);
        for (int x = 0; x < SQUARE; ++x) {
            const double cr = pixel_re(x, 0.0, XX);
            grey[static_cast<std::size_t>(y) * SQUARE + x] = grey_pixel(escape_count(cr, ci)) & 0xffu;
        }
    }
    return grey;
}

// How much of source pixel s (one unit wide) the interval [a, b) covers.
inline double overlap(int s, double a, double b)
{
    const double lo = a > s ? a : s;
    const double hi = b < s + 1 ? b : s + 1;
    return hi > lo ? hi - lo : 0.0;
}

// The square scaled to n x n grey levels, row by row.
inline std::vector<std::uint8_t> scaled(const std::vector<double>& src, int n)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n);
    const double step = static_cast<double>(SQUARE) / n;
    for (int y = 0; y < n; ++y) {
        const double y0 = y * step, y1 = (y + 1) * step;
        for (int x = 0; x < n; ++x) {
            const double x0 = x * step, x1 = (x + 1) * step;
            double sum = 0.0, weight = 0.0;
            for (int sy = static_cast<int>(y0); sy < SQUARE && sy < y1; ++sy) {
                const double wy = overlap(sy, y0, y1);
                for (int sx = static_cast<int>(x0); sx < SQUARE && sx < x1; ++sx) {
                    const double w = wy * overlap(sx, x0, x1);
                    sum += w * src[static_cast<std::size_t>(sy) * SQUARE + sx];
                    weight += w;
                }
            }
            out[static_cast<std::size_t>(y) * n + x] = static_cast<std::uint8_t>(sum / weight + 0.5);
        }
    }
    return out;
}

// A grey level as the window's icon carries it: opaque, 0xAARRGGBB.
constexpr std::uint32_t argb(std::uint8_t grey)
{
    return 0xff000000u | std::uint32_t{grey} * 0x010101u;
}

}  // namespace icon_picture
