#include "escape.hpp"

namespace escape {

namespace {
path g_path = path::fast;
}

void set_path(path p) { g_path = p; }
path current_path() { return g_path; }

void counts_scalar(const double* cr, const double* ci, std::size_t n, std::uint8_t* out)
{
    for (std::size_t j = 0; j < n; ++j)
        out[j] = static_cast<std::uint8_t>(escape_count(cr[j], ci[j]));
}

void counts(const double* cr, const double* ci, std::size_t n, std::uint8_t* out)
{
    // The vectorised path is not in yet; both paths run the reference.
    counts_scalar(cr, ci, n, out);
}

}  // namespace escape
