#include "render.hpp"

#include "escape.hpp"
#include "graphics"

#include <array>
#include <cstdint>

using namespace genv;

namespace {

// Columns counted per batch. The kernel keeps its vector lanes busy across
// a whole batch, so a few columns at a time waste little at a batch's end,
// while the picture still appears column by column with no visible lag.
constexpr int BATCH_COLS = 8;

}  // namespace

void mandelbrot(canvas& out, double tx1, double tx2, double ty1, double ty2)
{
    // c depends on the column for its real part and on the row for its
    // imaginary part alone, so each is formed once per picture; the values
    // are the same doubles a per-pixel computation would give.
    std::array<double, XX> re;
    std::array<double, YY> im;
    for (int x = 0; x < XX; ++x)
        re[x] = pixel_re(x, tx1, tx2);
    for (int y = 0; y < YY; ++y)
        im[y] = pixel_im(y, ty1, ty2);

    std::array<double, BATCH_COLS * YY> cr, ci;
    std::array<std::uint8_t, BATCH_COLS * YY> count;
    for (int x0 = 0; x0 < XX; x0 += BATCH_COLS) {
        const int cols = XX - x0 < BATCH_COLS ? XX - x0 : BATCH_COLS;
        for (int k = 0; k < cols; ++k)
            for (int y = 0; y < YY; ++y) {
                cr[k * YY + y] = re[x0 + k];
                ci[k * YY + y] = im[y];
            }
        escape::counts(cr.data(), ci.data(), static_cast<std::size_t>(cols) * YY, count.data());

        for (int k = 0; k < cols; ++k) {
            const int x = x0 + k;
            for (int y = 0; y < YY; ++y) {
                const int t = grey_component(count[k * YY + y]);
                out << move_to(x, y) << color(t, t, t) << dot;
            }
            out << refresh;
        }
    }
}

void mandelbrot(double tx1, double tx2, double ty1, double ty2)
{
    mandelbrot(gout, tx1, tx2, ty1, ty2);
}
