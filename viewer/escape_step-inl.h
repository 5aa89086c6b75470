// One step of the reference on every lane at once, in the reference's own
// double operations and order, and why a lane's count stands still once
// its point has escaped, so that lanes need no bookkeeping of their own.
//
// Per target: see escape_lanes-inl.h.
#if defined(MANDEL_VIEWER_ESCAPE_STEP_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef MANDEL_VIEWER_ESCAPE_STEP_INL_H_
#undef MANDEL_VIEWER_ESCAPE_STEP_INL_H_
#else
#define MANDEL_VIEWER_ESCAPE_STEP_INL_H_
#endif

#include "escape_lanes-inl.h"

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace escape {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Points with |c|^2 below this take the vector iteration; see CountingStep.
constexpr double kSafeMag = 3.99999;

HWY_INLINE VI CountIf(M in, VI t)
{
    const DI di;
#if ESCAPE_AVX512
    // A masked add: the mask is a register of its own here.
    return hn::IfThenElse(hn::RebindMask(di, in), hn::Add(t, hn::Set(di, 1)), t);
#else
    // A true lane is all ones, which is -1.
    return hn::Sub(t, hn::BitCast(di, hn::VecFromMask(D(), in)));
#endif
}

// 2.0, hidden from the optimiser on x86 so that p * 2 stays a multiply
// instead of being turned into p + p: a step needs three multiplies but
// five additions and a compare, and the adders are the scarcer units.
HWY_INLINE V Two()
{
    V two = hn::Set(D(), 2.0);
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
    asm("" : "+v"(two.raw));
#endif
    return two;
}

// One step of the reference for every lane: the test |z|^2 < 4 (returned),
// then z = z*z + c, with t counting the steps whose test passed. The
// products of the imaginary part, zr*zi and zi*zr, are one IEEE product
// (multiplication commutes exactly), and p * 2 == p + p exactly (both are
// the exact double 2p, or infinity), so 2 * (zr*zi) is the reference's
// double.
//
// Lanes keep stepping after their test fails, and t must then stand still.
// It does without any per-lane bookkeeping because only points with
// |c| < 1.9999975 (|c|^2 < kSafeMag) come here: a z that failed has
// |z| >= 2, so the next one has |z*z + c| >= 4 - |c| > 2 + 2e-6 even after
// rounding, and from there |z| only grows, through infinity to NaN, which
// fails the test as well. So once a test fails, every later one does too.
// Points from there to |c| = 2 take the reference.
HWY_INLINE M CountingStep(V& zr, V& zi, V cr, V ci, VI& t)
{
    const V x2 = hn::Mul(zr, zr);
    const V y2 = hn::Mul(zi, zi);
    const V p = hn::Mul(zr, zi);
    const M in = hn::Lt(hn::Add(x2, y2), hn::Set(D(), 4.0));
    zr = hn::Add(hn::Sub(x2, y2), cr);
    zi = hn::Add(hn::Mul(p, Two()), ci);
    t = CountIf(in, t);
    return in;
}

}  // namespace HWY_NAMESPACE
}  // namespace escape
HWY_AFTER_NAMESPACE();

#endif  // MANDEL_VIEWER_ESCAPE_STEP_INL_H_
