// Lines and filled boxes on a canvas, cut off at its edges.
#include "graphics"

#include "internal.hpp"
#include "surface_access.hpp"
#include "wide.hpp"

#include <algorithm>

namespace genv {

namespace {

std::int64_t magnitude(std::int64_t v)
{
    return v < 0 ? -v : v;
}

std::int64_t sign(std::int64_t v)
{
    return (v > 0) - (v < 0);
}

// A line's pixels, step by step along its longer axis: step i (0 to
// length) is at major p0 + sp * i, minor q0 + sq * minor_at(i), where
// minor_at(i) is i * rise / length rounded to the nearest integer, halves
// up. It is a pure function of i, so the part of a line that lies on the
// surface can be found without walking the rest, and a cut-off line has
// exactly the pixels of the whole one that lie on the surface.
struct line_steps {
    std::int64_t length, rise;

    // 2 * i * rise reaches 2^123 for the longest lines the ends allow;
    // the quotient, at most rise, fits in 64 bits. Both are non-negative.
    wide::quotient rounding_at(std::int64_t i) const
    {
        return wide::mul_add_div(static_cast<std::uint64_t>(2 * i), static_cast<std::uint64_t>(rise),
                                 static_cast<std::uint64_t>(length), 2 * static_cast<std::uint64_t>(length));
    }
    std::int64_t minor_at(std::int64_t i) const { return static_cast<std::int64_t>(rounding_at(i).q); }
    // The first step whose minor offset is at least m (length + 1 if none).
    std::int64_t first_reaching(std::int64_t m) const
    {
        std::int64_t lo = 0, hi = length + 1;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (minor_at(mid) >= m)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }
};

// The steps i in [0, length] at which p0 + s * i lies in [0, extent).
void steps_inside(std::int64_t p0, std::int64_t s, std::int64_t extent, std::int64_t length, std::int64_t& lo,
                  std::int64_t& hi)
{
    if (s > 0) {
        lo = std::max<std::int64_t>(lo, -p0);
        hi = std::min<std::int64_t>(hi, extent - 1 - p0);
    } else if (s < 0) {
        lo = std::max<std::int64_t>(lo, p0 - (extent - 1));
        hi = std::min<std::int64_t>(hi, p0);
    } else if (p0 < 0 || p0 >= extent) {
        hi = lo - 1;
    }
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, length);
}

}  // namespace

bool canvas::draw_line_to(std::int64_t x, std::int64_t y)
{
    if (width_ <= 0 || height_ <= 0)
        return failure::no_pixels(*this, "cannot draw a line");
    // The steps' arithmetic keeps twice a line's length plus twice its rise
    // in 64 bits; ends this far out lie off every surface anyway.
    constexpr std::int64_t reach = std::int64_t{1} << 60;
    if (x < -reach || x > reach || y < -reach || y > reach)
        return fail("cannot draw a line to (%lld, %lld): an end may be at most 2^60 from the origin",
                    static_cast<long long>(x), static_cast<long long>(y));
    const std::int64_t x0 = pen_x_, y0 = pen_y_;
    const std::int64_t dx = x - x0, dy = y - y0;
    const bool x_major = magnitude(dx) >= magnitude(dy);
    const std::int64_t p0 = x_major ? x0 : y0, q0 = x_major ? y0 : x0;
    const std::int64_t sp = sign(x_major ? dx : dy), sq = sign(x_major ? dy : dx);
    const std::int64_t p_extent = x_major ? width_ : height_, q_extent = x_major ? height_ : width_;
    const line_steps steps{magnitude(x_major ? dx : dy), magnitude(x_major ? dy : dx)};

    std::int64_t lo = 0, hi = steps.length;
    steps_inside(p0, sp, p_extent, steps.length, lo, hi);
    // The minor offsets that keep the line on the surface; minor_at never
    // falls as i grows, so they are the steps between two searches.
    if (steps.length > 0 && lo <= hi) {
        const std::int64_t m_lo = sq > 0 ? -q0 : sq < 0 ? q0 - (q_extent - 1) : 0;
        const std::int64_t m_hi = sq > 0 ? q_extent - 1 - q0 : sq < 0 ? q0 : 0;
        lo = std::max(lo, steps.first_reaching(m_lo));
        hi = std::min(hi, steps.first_reaching(m_hi + 1) - 1);
    }
    const bool whole = lo == 0 && hi == steps.length;
    if (lo <= hi) {
        surface_rows rows(as_sdl(surface_));
        if (!rows)
            return failure::platform("cannot draw a line: the canvas's pixels could not be locked");
        const auto word = static_cast<std::uint32_t>(color_);
        // From the first step on the surface, minor_at by its remainder:
        // each step adds 2 * rise to the numerator of the rounding.
        std::int64_t m = steps.length > 0 ? steps.minor_at(lo) : 0;
        const std::int64_t den = 2 * steps.length;
        std::int64_t rem = steps.length > 0 ? static_cast<std::int64_t>(steps.rounding_at(lo).r) : 0;
        const std::int64_t m_first = m;
        for (std::int64_t i = lo; i <= hi; ++i) {
            const std::int64_t p = p0 + sp * i, q = q0 + sq * m;
            if (x_major)
                rows.row(q)[p] = word;
            else
                rows.row(p)[q] = word;
            rem += 2 * steps.rise;
            if (rem >= den && den > 0) {
                rem -= den;
                ++m;
            }
        }
        const std::int64_t m_last = steps.length > 0 ? steps.minor_at(hi) : 0;
        const std::int64_t pa = p0 + sp * lo, pb = p0 + sp * hi;
        const std::int64_t qa = q0 + sq * m_first, qb = q0 + sq * m_last;
        const std::int64_t p_min = std::min(pa, pb), p_max = std::max(pa, pb);
        const std::int64_t q_min = std::min(qa, qb), q_max = std::max(qa, qb);
        if (x_major)
            note_rect(p_min, q_min, p_max + 1, q_max + 1);
        else
            note_rect(q_min, p_min, q_max + 1, p_max + 1);
    }
    if (x >= 0 && y >= 0 && x < width_ && y < height_) {
        pen_x_ = x;
        pen_y_ = y;
    }
    if (!whole)
        return fail("the line from (%lld, %lld) to (%lld, %lld) was cut off at the edges of the %lld x %lld canvas",
                    static_cast<long long>(x0), static_cast<long long>(y0), static_cast<long long>(x),
                    static_cast<long long>(y), static_cast<long long>(width_), static_cast<long long>(height_));
    return true;
}

bool canvas::draw_box_to(std::int64_t x, std::int64_t y)
{
    if (width_ <= 0 || height_ <= 0)
        return failure::no_pixels(*this, "cannot draw a box");
    const std::int64_t x0 = std::min<std::int64_t>(pen_x_, x), x1 = std::max<std::int64_t>(pen_x_, x);
    const std::int64_t y0 = std::min<std::int64_t>(pen_y_, y), y1 = std::max<std::int64_t>(pen_y_, y);
    const std::int64_t cx0 = std::max<std::int64_t>(x0, 0), cx1 = std::min<std::int64_t>(x1, width_ - 1);
    const std::int64_t cy0 = std::max<std::int64_t>(y0, 0), cy1 = std::min<std::int64_t>(y1, height_ - 1);
    {
        surface_rows rows(as_sdl(surface_));
        if (!rows)
            return failure::platform("cannot draw a box: the canvas's pixels could not be locked");
        const auto word = static_cast<std::uint32_t>(color_);
        for (std::int64_t r = cy0; r <= cy1; ++r)
            std::fill(rows.row(r) + cx0, rows.row(r) + cx1 + 1, word);
    }
    note_rect(cx0, cy0, cx1 + 1, cy1 + 1);
    if (x >= 0 && y >= 0 && x < width_ && y < height_) {
        pen_x_ = x;
        pen_y_ = y;
    }
    if (cx0 != x0 || cx1 != x1 || cy0 != y0 || cy1 != y1)
        return fail("the box from (%lld, %lld) to (%lld, %lld) was cut off at the edges of the %lld x %lld canvas",
                    static_cast<long long>(x0), static_cast<long long>(y0), static_cast<long long>(x1),
                    static_cast<long long>(y1), static_cast<long long>(width_), static_cast<long long>(height_));
    return true;
}

}  // namespace genv
