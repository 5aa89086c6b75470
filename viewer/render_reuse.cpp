#include "render_reuse.hpp"

#include "render_tuning.hpp"

#include <atomic>
#include <bit>
#include <mutex>

namespace render_detail {

namespace {

// For each value of `now`, the index of a value of `then` with the very
// same bits, or -1. Both must run from low to high, as the columns and rows
// of a view do; otherwise (a view given right to left, a NaN) nothing is
// taken to match. Returns how many matched.
template <std::size_t N>
int match_samples(const std::array<double, N>& now, const std::array<double, N>& then,
                  std::array<std::int16_t, N>& from)
{
    from.fill(-1);
    for (std::size_t k = 1; k < N; ++k)
        if (!(now[k - 1] <= now[k]) || !(then[k - 1] <= then[k]))
            return 0;
    int matched = 0;
    std::size_t j = 0;
    for (std::size_t k = 0; k < N; ++k) {
        while (j < N && then[j] < now[k])
            ++j;
        // Equal values may differ in the sign of a zero.
        for (std::size_t i = j; i < N && then[i] == now[k]; ++i)
            if (std::bit_cast<std::uint64_t>(then[i]) == std::bit_cast<std::uint64_t>(now[k])) {
                from[k] = static_cast<std::int16_t>(i);
                ++matched;
                break;
            }
    }
    return matched;
}

// The last picture painted, for the next one to copy from; the painting
// side's alone, behind a lock in case two threads paint.
std::mutex g_last_mutex;
std::shared_ptr<const painted_picture> g_last;
std::atomic<int> g_copied{0};

std::shared_ptr<const painted_picture> last_picture()
{
    const std::lock_guard<std::mutex> lock(g_last_mutex);
    return g_last;
}

}  // namespace

void find_in_last_picture(const std::array<double, XX>& re, const std::array<double, YY>& im,
                          picture_before& before)
{
    before.picture = last_picture();
    before.col.fill(-1);
    before.row.fill(-1);
    int copied = 0;
    if (before.picture != nullptr) {
        copied = match_samples(re, before.picture->re, before.col);
        if (copied > 0)
            copied *= match_samples(im, before.picture->im, before.row);
        if (copied == 0)
            before.picture.reset();
    }
    g_copied.store(copied, std::memory_order_relaxed);
}

void keep_as_last(std::shared_ptr<const painted_picture> p)
{
    const std::lock_guard<std::mutex> lock(g_last_mutex);
    g_last = std::move(p);
}

}  // namespace render_detail

namespace render_tuning {
void forget_last_picture() { render_detail::keep_as_last(nullptr); }
int copied_from_last() { return render_detail::g_copied.load(std::memory_order_relaxed); }
}  // namespace render_tuning
