// The exact shortcuts: points that provably reach the cap are given it
// without being iterated, either at once (inside the main cardioid or the
// period-2 disc) or as soon as their orbit repeats exactly. Counts are the
// same with and without them.
//
// Per target: see escape_lanes-inl.h.
#if defined(MANDEL_VIEWER_ESCAPE_SHORTCUTS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef MANDEL_VIEWER_ESCAPE_SHORTCUTS_INL_H_
#undef MANDEL_VIEWER_ESCAPE_SHORTCUTS_INL_H_
#else
#define MANDEL_VIEWER_ESCAPE_SHORTCUTS_INL_H_
#endif

#include "escape_lanes-inl.h"
#include "escape_queue-inl.h"
#include "komplex.hpp"

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace escape {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Points strictly inside the main cardioid or the period-2 disc, by a
// margin, which never escape within MAX steps. Why that holds in double
// arithmetic: for c in either region the orbit of 0 is attracted to a cycle,
// and every bounded orbit of z*z + c stays within |z| <= (1 + sqrt(1 + 4|c|))/2,
// which is 1.5 on the cardioid (|c| <= 3/4) and 1.72 on the disc
// (|c| < 5/4), well short of the escape radius 2. Each double step adds a
// rounding error near 1e-16, and the attracting cycle damps such errors
// rather than growing them, so 255 steps cannot carry the computed orbit
// the 0.28 or more it would need to reach |z| = 2. (Over millions of
// sampled points between the centres and the margin, the largest |z| the
// double iteration reaches is below 1.3.)
//
// The margin keeps the test itself honest: it is evaluated in doubles, and
// only points that are inside together with a disc of radius 2e-9 around
// them qualify. For the cardioid, g = |c - 1/4| - (2|c - 1/4|^2 + Re c - 1/4)
// is positive exactly inside and changes by at most 6 per unit distance
// there (|grad g| <= 2 + 4|c - 1/4|), so g > 1.25e-8 leaves 2e-9 of room
// plus far more than g's own rounding error (about 1e-15). Everything
// nearer the boundary, the cusp at 1/4 included, goes through the
// iteration like any other point.
HWY_INLINE M InsideMainShapes(D d, V cr, V ci)
{
    const V x = hn::Sub(cr, hn::Set(d, 0.25));
    const V y2 = hn::Mul(ci, ci);
    const V q = hn::Add(hn::Mul(x, x), y2);
    const V g = hn::Sub(hn::Sqrt(q), hn::Add(hn::Add(q, q), x));
    const M cardioid = hn::Gt(g, hn::Set(d, 1.25e-8));
    // |c + 1| < 1/4 - 2e-9, squared.
    const V u = hn::Add(cr, hn::Set(d, 1.0));
    const M disc = hn::Lt(hn::Add(hn::Mul(u, u), y2), hn::Set(d, 0.0625 - 1e-9));
    return hn::Or(cardioid, disc);
}

// Blocks between looks for exactly repeating orbits (shortcuts only).
constexpr uint64_t kCycleBlocks = 4;

// After a block of steps, for the lanes of one vector starting at lane o of
// st: a lane whose last test passed has passed all of them, so if its z
// equals one it had earlier, the orbit repeats from there without end and
// never escapes; its count becomes the cap. == is enough: values that
// differ only in the sign of a zero have the same squares, so the next z
// agree up to signs of zeros again, and so do all magnitudes after. The z
// compared against is renewed whenever the count has doubled since it was
// taken (Brent), so a cycle of any length is caught once it has set in and
// the count is far enough past it. Orbits rarely become exactly periodic
// within the cap, so the check runs only every kCycleBlocks blocks to cost
// little where it finds nothing.
template <size_t N>
HWY_INLINE void SettleCycles(LaneState<N>& st, size_t o, V zr, V zi, M in, VI& t)
{
    const D d;
    const DI di;
    const V sr = hn::Load(d, st.saved_r + o);
    const V si = hn::Load(d, st.saved_i + o);
    const VI ts = hn::Load(di, st.saved_t + o);
    const M repeat = hn::And(in, hn::And(hn::Eq(zr, sr), hn::Eq(zi, si)));
    if (HWY_UNLIKELY(!hn::AllFalse(d, repeat)))
        st.skipped += hn::GetLane(
            hn::SumOfLanes(di, hn::IfThenElseZero(hn::RebindMask(di, repeat), hn::Sub(hn::Set(di, MAX), t))));
    t = hn::IfThenElse(hn::RebindMask(di, repeat), hn::Set(di, MAX), t);
    const auto renew = hn::Not(hn::Gt(hn::Add(ts, ts), t));
    hn::Store(hn::IfThenElse(hn::RebindMask(d, renew), zr, sr), d, st.saved_r + o);
    hn::Store(hn::IfThenElse(hn::RebindMask(d, renew), zi, si), d, st.saved_i + o);
    hn::Store(hn::IfThenElse(renew, t, ts), di, st.saved_t + o);
}

}  // namespace HWY_NAMESPACE
}  // namespace escape
HWY_AFTER_NAMESPACE();

#endif  // MANDEL_VIEWER_ESCAPE_SHORTCUTS_INL_H_
