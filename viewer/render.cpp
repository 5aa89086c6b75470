// The painting of one picture, column by column from the left. What it
// draws on, in the order it comes to them: render_reuse (the counts the
// picture before already has), render_batches (this picture's counts,
// batch by batch) and render_threads (the threads that count ahead).
#include "render.hpp"

#include "graphics"
#include "render_batches.hpp"
#include "render_reuse.hpp"
#include "render_threads.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

using namespace genv;
using namespace render_detail;

void mandelbrot(canvas& out, double tx1, double tx2, double ty1, double ty2)
{
    // c depends on the column for its real part and on the row for its
    // imaginary part alone, so each is formed once per picture; the values
    // are the same doubles a per-pixel computation would give.
    const auto counts = std::make_shared<picture_counts>();
    picture_counts& pc = *counts;
    for (int x = 0; x < XX; ++x)
        pc.re[x] = pixel_re(x, tx1, tx2);
    for (int y = 0; y < YY; ++y)
        pc.im[y] = pixel_im(y, ty1, ty2);
    find_in_last_picture(pc.re, pc.im, pc.before);
    const auto painted = std::make_shared<painted_picture>();
    painted->re = pc.re;
    painted->im = pc.im;

    // Presenting a column is a round trip to the display, or on a display
    // whose presents are nearly free less time than counting it; the
    // counting threads count the columns ahead, the leftmost first. The
    // picture, the order of the columns and their presents are the same as
    // when counting and painting take turns, which is what happens if no
    // thread can be started.
    const int threads = offer_to_counting_threads(counts);

    std::array<std::uint8_t, YY> own;
    for (int x = 0; x < XX; ++x) {
        // The column is read from an array of this function's own: counts
        // read through a pointer to bytes could, for all the compiler
        // knows, be the canvas's pen, colour or changed rectangle, so every
        // dot would write those back before the next count is read. From
        // here each dot is the one store of its pixel.
        std::array<std::uint8_t, YY> column;
        std::copy_n(pc.column(x, own), YY, column.data());
        std::copy_n(column.data(), YY, painted->count.data() + x * YY);
        for (int y = 0; y < YY; ++y) {
            const int t = grey_component(column[static_cast<std::size_t>(y)]);
            out << move_to(x, y) << color(t, t, t) << dot;
        }
        out << refresh;
    }
    if (threads > 0)
        withdraw_from_counting_threads(threads);
    keep_as_last(painted);
}

void mandelbrot(double tx1, double tx2, double ty1, double ty2)
{
    mandelbrot(gout, tx1, tx2, ty1, ty2);
}
