// Escape-time counting: the plain reference iteration, and the batch entry
// point the renderer uses, which may take a vectorised path. Both must give
// the same count for every point, bit for bit.
#pragma once

#include "komplex.hpp"

#include <cstddef>
#include <cstdint>

// The reference: steps of z = z*z + c from z = 0 while |z|^2 < 4 and fewer
// than MAX steps were made. The magnitude test comes before every step, the
// first included, so the result is between 1 and MAX. A NaN magnitude fails
// the comparison and ends the iteration like an escape.
inline int escape_count(double cr, double ci)
{
    const komplex c(cr, ci);
    komplex z(0.0, 0.0);
    int t = 0;
    while (z.re() * z.re() + z.im() * z.im() < 4.0 && t < MAX) {
        z = z * z + c;
        ++t;
    }
    return t;
}

namespace escape {

// Which implementation `counts` uses. `scalar` runs the reference above for
// every point; `fast` takes the vectorised kernel with its lossless shortcuts.
enum class path { scalar, fast };

void set_path(path p);
path current_path();

// counts[j] = escape_count(cr[j], ci[j]) for j < n, through the current path.
void counts(const double* cr, const double* ci, std::size_t n, std::uint8_t* out);

// The vectorised kernel, whatever the current path. Safe to call from
// several threads at once.
void counts_fast(const double* cr, const double* ci, std::size_t n, std::uint8_t* out);

// Knobs for tests and benchmarks; the renderer needs none of them.
//
// The fast path skips points it can prove reach the cap (inside the main
// cardioid or the period-2 disc, or on an orbit that repeats exactly).
// Where few such points are, looking for them costs more than it saves, so
// by default (adaptive) each call decides from what the previous calls
// found whether to look; `always` and `never` fix the choice, and `never`
// leaves the plain vectorised iteration. Counts are the same either way.
enum class shortcut_use { never, always, adaptive };
void set_shortcut_use(shortcut_use u);
shortcut_use current_shortcut_use();
// set_shortcuts(true) is `always`, false is `never`; shortcuts() is true
// unless they are `never` used.
void set_shortcuts(bool on);
bool shortcuts();

// The SIMD targets compiled in that this CPU can run, best first, by
// Highway's names ("AVX3", "AVX2", "SSE4", "EMU128", ...).
std::size_t target_count();
const char* target_name(std::size_t i);  // nullptr past the end
// Pins the fast path to one of them; nullptr or "" returns to the best one.
// False, and no change, for a name not in the list.
bool set_target(const char* name);
const char* current_target();

}  // namespace escape
