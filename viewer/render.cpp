#include "render.hpp"

#include "escape.hpp"
#include "graphics"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>

using namespace genv;

namespace {

// Columns counted per batch. The kernel keeps its vector lanes busy across
// a whole batch, so a few columns at a time waste little at a batch's end,
// while the picture still appears column by column with no visible lag.
constexpr int BATCH_COLS = 8;

// The counts of one picture, column by column, and how many columns of them
// are final. The counting side only ever raises `ready`, after the counts
// below it are written; the painting side reads only counts below it.
struct picture_counts {
    std::array<double, XX> re;
    std::array<double, YY> im;
    std::array<std::uint8_t, XX * YY> count;
    std::atomic<int> ready{0};

    void count_all()
    {
        std::array<double, BATCH_COLS * YY> cr, ci;
        for (int x0 = 0; x0 < XX; x0 += BATCH_COLS) {
            const int cols = XX - x0 < BATCH_COLS ? XX - x0 : BATCH_COLS;
            for (int k = 0; k < cols; ++k)
                for (int y = 0; y < YY; ++y) {
                    cr[k * YY + y] = re[x0 + k];
                    ci[k * YY + y] = im[y];
                }
            escape::counts(cr.data(), ci.data(), static_cast<std::size_t>(cols) * YY, count.data() + x0 * YY);
            ready.store(x0 + cols, std::memory_order_release);
            ready.notify_one();
        }
    }

    // Blocks until column x is counted.
    void await_column(int x) const
    {
        for (int r = ready.load(std::memory_order_acquire); r <= x; r = ready.load(std::memory_order_acquire))
            ready.wait(r, std::memory_order_acquire);
    }
};

}  // namespace

void mandelbrot(canvas& out, double tx1, double tx2, double ty1, double ty2)
{
    // c depends on the column for its real part and on the row for its
    // imaginary part alone, so each is formed once per picture; the values
    // are the same doubles a per-pixel computation would give.
    const auto counts = std::make_unique<picture_counts>();
    picture_counts& pc = *counts;
    for (int x = 0; x < XX; ++x)
        pc.re[x] = pixel_re(x, tx1, tx2);
    for (int y = 0; y < YY; ++y)
        pc.im[y] = pixel_im(y, ty1, ty2);

    // Presenting a column is a round trip to the display, in which this
    // thread only waits; a second thread counts the columns ahead in that
    // time. The picture, the order of the columns and their presents are
    // the same as when counting and painting take turns, which is what
    // happens if no thread can be started.
    std::thread counter;
    try {
        counter = std::thread([&pc] { pc.count_all(); });
    } catch (const std::system_error&) {
        pc.count_all();
    }

    for (int x = 0; x < XX; ++x) {
        pc.await_column(x);
        const std::uint8_t* column = pc.count.data() + x * YY;
        for (int y = 0; y < YY; ++y) {
            const int t = grey_component(column[y]);
            out << move_to(x, y) << color(t, t, t) << dot;
        }
        out << refresh;
    }
    if (counter.joinable())
        counter.join();
}

void mandelbrot(double tx1, double tx2, double ty1, double ty2)
{
    mandelbrot(gout, tx1, tx2, ty1, ty2);
}
