// The counts of one picture, in batches of columns that the painting side
// and the counting threads share out: which columns make a batch, who may
// count which, and when the painting side may read a column. It knows
// nothing of threads; render_threads decides who else asks for batches.
#pragma once

#include "komplex.hpp"
#include "render_reuse.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

namespace render_detail {

// Columns are counted in batches handed out from the left. The kernel keeps
// its vector lanes busy across a whole batch, so a batch of a few columns
// wastes little at its end; but the painting side needs the first columns
// of a picture at once, before any counting thread has woken, and waits
// for a batch as long as the batch takes to count. So the batches at the
// left edge are single columns, and they grow to BATCH_COLS further right,
// where the counting has had time to get ahead.
constexpr int BATCH_COLS = 8;

struct batch_table {
    int count = 0;
    std::array<int, XX + 1> first{};   // first column of each batch; first[count] == XX
    std::array<int, XX> of_column{};  // the batch each column belongs to
};

constexpr batch_table make_batches()
{
    batch_table t;
    for (int x = 0; x < XX; ++t.count) {
        const int end = std::min(x + std::clamp(x / 8, 1, BATCH_COLS), XX);
        t.first[static_cast<std::size_t>(t.count)] = x;
        for (; x < end; ++x)
            t.of_column[static_cast<std::size_t>(x)] = t.count;
    }
    t.first[static_cast<std::size_t>(t.count)] = XX;
    return t;
}

constexpr batch_table batches = make_batches();
constexpr int BATCHES = batches.count;

// The counts of one picture and which batches of columns are final. Batches
// are handed out from the left, one at a time, to whichever thread asks
// next; a batch is marked done after its counts are written, and the
// painting side reads only the counts of batches marked done.
struct picture_counts {
    std::array<double, XX> re;
    std::array<double, YY> im;
    std::array<std::uint8_t, XX * YY> count;
    // How many counting threads may take part; the others leave it alone.
    int threads = 0;
    std::atomic<int> next{0};
    // The painting side's alone: the last batch it stopped polling for.
    int given_up = -1;
    // How many columns after the first the painting side found not counted
    // yet: how far the counting threads are from keeping up, which is what
    // wakes more of them (render_threads). Written by the painting side
    // only.
    std::atomic<int> misses{0};
    std::array<std::atomic<int>, BATCHES> done{};

    // What of this picture the one before has; see render_reuse.
    picture_before before;

    // The counts of columns x0 .. x0 + cols - 1 (at most BATCH_COLS) into
    // dst, a column of YY after another.
    void count_columns(int x0, int cols, std::uint8_t* dst) const;

    // For a counting thread: the next batch nobody has taken, now its own,
    // or -1 when none is left; it counts it with count_batch.
    int take_batch();
    void count_batch(int b);

    // For the painting side: the counts of column x, never later than the
    // painting side could count them itself; `own` holds them if it did.
    const std::uint8_t* column(int x, std::array<std::uint8_t, YY>& own);
};

}  // namespace render_detail
