#include "render_batches.hpp"

#include "escape.hpp"

namespace render_detail {

namespace {

// The painting side, finding a batch that another thread is counting,
// polls for up to SPINS pauses (some microseconds: a column's present on a
// fast display, a fraction of a batch's count) before it counts the column
// itself. This happens only while a picture is under way.
inline void pause_briefly()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
constexpr int SPINS = 1000;

}  // namespace

// Those the picture before has are copied; the others are counted in one
// call, so that the kernel's lanes stay busy across the columns.
void picture_counts::count_columns(int x0, int cols, std::uint8_t* dst) const
{
    std::array<double, BATCH_COLS * YY> cr, ci;
    std::array<std::uint8_t, BATCH_COLS * YY> got;
    std::array<std::int16_t, BATCH_COLS * YY> to;
    std::size_t n = 0;
    bool copied = false;
    for (int k = 0; k < cols; ++k) {
        const int from = before.col[static_cast<std::size_t>(x0 + k)];
        for (int y = 0; y < YY; ++y) {
            const int row = before.row[static_cast<std::size_t>(y)];
            if (from >= 0 && row >= 0) {
                dst[k * YY + y] = before.picture->count[static_cast<std::size_t>(from * YY + row)];
                copied = true;
            } else {
                cr[n] = re[static_cast<std::size_t>(x0 + k)];
                ci[n] = im[static_cast<std::size_t>(y)];
                to[n] = static_cast<std::int16_t>(k * YY + y);
                ++n;
            }
        }
    }
    if (!copied) {
        escape::counts(cr.data(), ci.data(), n, dst);
        return;
    }
    escape::counts(cr.data(), ci.data(), n, got.data());
    for (std::size_t i = 0; i < n; ++i)
        dst[to[i]] = got[i];
}

int picture_counts::take_batch()
{
    const int b = next.fetch_add(1, std::memory_order_relaxed);
    return b < BATCHES ? b : -1;
}

void picture_counts::count_batch(int b)
{
    const int x0 = batches.first[static_cast<std::size_t>(b)];
    const int cols = batches.first[static_cast<std::size_t>(b) + 1] - x0;
    count_columns(x0, cols, count.data() + x0 * YY);
    done[static_cast<std::size_t>(b)].store(1, std::memory_order_release);
}

// The shared counts once its batch is done. While the batch is not taken,
// the caller counts the next batch itself (one at or left of it, so never
// one that is not needed first); once it is taken, the caller polls
// briefly and then counts the column itself into `own`. It never sleeps on
// a counting thread: those run at the lowest priority, and may be held
// back for as long as the machine is busy. The counts are the same either
// way. With no counting thread this is counting and painting by turns.
const std::uint8_t* picture_counts::column(int x, std::array<std::uint8_t, YY>& own)
{
    const int b = batches.of_column[static_cast<std::size_t>(x)];
    const std::atomic<int>& d = done[static_cast<std::size_t>(b)];
    const std::uint8_t* shared = count.data() + x * YY;
    if (d.load(std::memory_order_acquire) != 0)
        return shared;
    // The first column is always the painting side's to count: no thread
    // can have woken for it yet.
    if (x > 0)
        misses.store(misses.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    for (int n = next.load(std::memory_order_relaxed); n <= b;) {
        if (next.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) {
            count_batch(n);
            n = next.load(std::memory_order_relaxed);
        }
    }
    // A batch not done after one poll is held by a thread the system
    // is not running: its other columns are counted without polling.
    for (int k = 0; b != given_up && k < SPINS; ++k) {
        if (d.load(std::memory_order_acquire) != 0)
            return shared;
        pause_briefly();
    }
    given_up = b;
    count_columns(x, 1, own.data());
    return own.data();
}

}  // namespace render_detail
