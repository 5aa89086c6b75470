/*
 * Routes each batch of points to the reference loop or the vectorised kernel, by one process-wide
 * atomic switch.
 */
#include "escape.hpp"

#include <atomic>

namespace escape {

namespace {

std::atomic<path> g_path{path::fast};

void counts_scalar(const double* cr, const double* ci, std::size_t n, std::uint8_t* out)
{
    // Counts reach MAX, so the narrowing is exact only while MAX is at most 255.
    for (std::size_t j = 0; j < n; ++j)
        out[j] = static_cast<std::uint8_t>(escape_count(cr[j], ci[j]));
}

}  // namespace

void set_path(path p) { g_path.store(p, std::memory_order_relaxed); }
path current_path() { return g_path.load(std::memory_order_relaxed); }

void counts(const double* cr, const double* ci, std::size_t n, std::uint8_t* out)
{
    // Read once per batch, so a concurrent set_path never splits one.
    if (current_path() == path::scalar)
        counts_scalar(cr, ci, n, out);
    else
        counts_fast(cr, ci, n, out);
}

}  // namespace escape
