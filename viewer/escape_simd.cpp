// The vectorised escape-time kernel. Every lane follows one point through
// the reference's own double operations, in the reference's order, so a
// lane's count is the reference count bit for bit. Highway compiles this
// file once per SIMD target and picks the best one the CPU supports at run
// time; tests and benchmarks may pin any compiled target instead.

#include "escape.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

// Lane state is kept in arrays of vectors, which the sizeless vector types
// of SVE and RVV cannot form; such machines run their NEON or portable
// targets instead.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif

#ifndef MANDEL_ESCAPE_SIMD_REPORT
#define MANDEL_ESCAPE_SIMD_REPORT
namespace escape {
// What one call found, for deciding whether the next call should take the
// shortcuts: the reference's steps that the shortcuts skipped, and how many
// points reached the cap (the only points a shortcut can ever settle).
struct call_report {
    std::int64_t skipped = 0;
    std::int64_t capped = 0;
    std::int64_t steps = 0;  // the reference's steps for the whole call
};
}  // namespace escape
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "escape_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace escape {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using DI = hn::RebindToSigned<D>;
using V = hn::Vec<D>;
using VI = hn::Vec<DI>;
using M = hn::Mask<D>;

constexpr size_t kL = hn::MaxLanes(D());

// The AVX-512 targets: AVX3 and every x86 target above it (Highway numbers
// better targets lower; AVX3_ZEN4 and AVX3_SPR are newer than Highway 1.0),
// with whole vectors of 64 bytes, masks in registers of their own and
// compress and expand instructions.
#define ESCAPE_AVX512 (HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3 && HWY_MAX_BYTES == 64)

// Independent vectors iterated side by side, so that the latency of one
// step (a multiply and two dependent additions) is hidden behind the
// others. AVX-512 has the registers for more of them.
#if ESCAPE_AVX512
constexpr size_t kInterleave = 8;
#else
constexpr size_t kInterleave = 6;
#endif

// Steps that a freshly loaded group of points makes side by side before
// the points still going are handed to lanes of their own. Most points of a
// wide view finish within a few steps, and settling them in bulk is much
// cheaper than passing each through a lane.
constexpr int kFirstSteps = 16;

// Steps between looks at which lanes have finished.
constexpr int kBlock = 8;

// Blocks between looks for exactly repeating orbits (shortcuts only).
constexpr uint64_t kCycleBlocks = 4;

// Vectors for the last points of a call; see Run.
constexpr size_t kTailInterleave = 2;

// Points with |c|^2 below this take the vector iteration; see CountingStep.
constexpr double kSafeMag = 3.99999;

// Permutations for moving the lanes selected by a mask to or from the
// front of a vector, for each of the 2^L masks. (Highway's own Compress
// rebuilds its table on the stack at every call on some targets.)
template <class DD>
struct LaneTables {
    static constexpr size_t L = hn::MaxLanes(DD());
    static_assert(L <= 8, "mask bits must fit in a byte");
    using TI = hn::TFromD<hn::RebindToSigned<DD>>;
    // expand[m][j]: which front item lane j takes if selected.
    TI expand[size_t{1} << L][L];
    // compress[m][k]: the lane that goes to position k, selected lanes first.
    TI compress[size_t{1} << L][L];
    constexpr LaneTables() : expand(), compress()
    {
        for (size_t bits = 0; bits < (size_t{1} << L); ++bits) {
            TI taken = 0;
            for (size_t j = 0; j < L; ++j)
                expand[bits][j] = ((bits >> j) & 1) ? taken++ : static_cast<TI>(j);
            size_t k = 0;
            for (size_t j = 0; j < L; ++j)
                if ((bits >> j) & 1)
                    compress[bits][k++] = static_cast<TI>(j);
            for (size_t j = 0; j < L; ++j)
                if (!((bits >> j) & 1))
                    compress[bits][k++] = static_cast<TI>(j);
        }
    }
};

template <class DD>
HWY_INLINE uint8_t MaskByte(DD d, hn::Mask<DD> m)
{
    uint8_t bits[8] = {};
    hn::StoreMaskBits(d, m, bits);
    return bits[0];
}

// Lanes selected by m take src[0], src[1], ... in lane order; the others
// keep `old`.
template <class DD>
HWY_INLINE hn::Vec<DD> ExpandLoad(DD d, hn::Mask<DD> m, hn::Vec<DD> old, const hn::TFromD<DD>* HWY_RESTRICT src)
{
#if ESCAPE_AVX512
    (void)d;
    if constexpr (hwy::IsFloat<hn::TFromD<DD>>())
        return hn::Vec<DD>{_mm512_mask_expandloadu_pd(old.raw, m.raw, src)};
    else
        return hn::Vec<DD>{_mm512_mask_expandloadu_epi64(old.raw, m.raw, src)};
#else
    static constexpr LaneTables<DD> kTables;
    const auto idx = hn::SetTableIndices(d, kTables.expand[MaskByte(d, m)]);
    return hn::IfThenElse(m, hn::TableLookupLanes(hn::LoadU(d, src), idx), old);
#endif
}

// Writes the lanes selected by m to dst[0], dst[1], ... and returns how
// many; dst must have room for a whole vector.
template <class DD>
HWY_INLINE size_t CompressStoreAll(DD d, hn::Mask<DD> m, hn::Vec<DD> v, hn::TFromD<DD>* HWY_RESTRICT dst)
{
#if ESCAPE_AVX512
    if constexpr (hwy::IsFloat<hn::TFromD<DD>>())
        hn::StoreU(hn::Vec<DD>{_mm512_maskz_compress_pd(m.raw, v.raw)}, d, dst);
    else
        hn::StoreU(hn::Vec<DD>{_mm512_maskz_compress_epi64(m.raw, v.raw)}, d, dst);
    return static_cast<size_t>(__builtin_popcount(m.raw));
#else
    static constexpr LaneTables<DD> kTables;
    const uint8_t bits = MaskByte(d, m);
    hn::StoreU(hn::TableLookupLanes(v, hn::SetTableIndices(d, kTables.compress[bits])), d, dst);
    return static_cast<size_t>(__builtin_popcount(bits));
#endif
}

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

// Points that are still going after their first steps, in input order,
// with their z, waiting for a lane. Past the last one lie kL harmless
// entries (c = z = 0), which lanes left without a point may load.
template <size_t kCap>
struct Queue {
    HWY_ALIGN double cr[kCap + kL];
    HWY_ALIGN double ci[kCap + kL];
    HWY_ALIGN double zr[kCap + kL];
    HWY_ALIGN double zi[kCap + kL];
    HWY_ALIGN int64_t slot[kCap + kL];
    size_t head = 0;
    size_t tail = 0;
    // Points that the shape test settled (shortcuts only).
    size_t inside = 0;

    size_t size() const { return tail - head; }

    // Moves the waiting points to the front, to make room behind them.
    void compact()
    {
        const size_t k = size();
        std::memmove(cr, cr + head, k * sizeof(double));
        std::memmove(ci, ci + head, k * sizeof(double));
        std::memmove(zr, zr + head, k * sizeof(double));
        std::memmove(zi, zi + head, k * sizeof(double));
        std::memmove(slot, slot + head, k * sizeof(int64_t));
        head = 0;
        tail = k;
    }

    void pad()
    {
        const D d;
        const DI di;
        hn::StoreU(hn::Zero(d), d, cr + tail);
        hn::StoreU(hn::Zero(d), d, ci + tail);
        hn::StoreU(hn::Zero(d), d, zr + tail);
        hn::StoreU(hn::Zero(d), d, zi + tail);
        hn::StoreU(hn::Set(di, -1), di, slot + tail);
    }
};

// Lane state between runs of Iterate.
template <size_t N>
struct LaneState {
    static constexpr size_t kLanes = N * kL;
    HWY_ALIGN double zr[kLanes];
    HWY_ALIGN double zi[kLanes];
    HWY_ALIGN double cr[kLanes];
    HWY_ALIGN double ci[kLanes];
    // Steps counted so far for each lane's point.
    HWY_ALIGN int64_t t[kLanes];
    // The z each lane compares later ones against, and its count then
    // (shortcuts only).
    HWY_ALIGN double saved_r[kLanes];
    HWY_ALIGN double saved_i[kLanes];
    HWY_ALIGN int64_t saved_t[kLanes];
    uint64_t blocks = 0;  // run so far, to space the checks for cycles
    int64_t skipped = 0;  // steps the cycle check saved (shortcuts only)
    // The output index of each lane's point.
    HWY_ALIGN int64_t slot[kLanes];
    // Lanes without a point (finished, or never filled): bit v * kL + j.
    uint64_t free = ~uint64_t{0} >> (64 - kLanes);
    size_t busy = 0;  // lanes with a point
};

// Steps the lanes, handing finished points' counts to out and their lanes
// the next points from the queue. Returns when the queue runs short while
// more input waits (more_input), or when every point is done.
//
// A finished lane keeps stepping until a quarter of all lanes are ready
// for new points, which costs nothing in exactness: once a lane's test has
// failed it never passes again (see CountingStep), so its count stands
// still, and a lane at the cap only gets further past it. One pass over the
// vectors then serves all of them, where refilling each lane as it finished
// would cost nearly that pass every time.
template <size_t N, bool kShortcuts, size_t kCap>
HWY_NOINLINE void Iterate(LaneState<N>& st, Queue<kCap>& q, uint8_t* HWY_RESTRICT out, bool more_input)
{
    const D d;
    const DI di;
    constexpr size_t kLanes = N * kL;
    constexpr uint64_t kLaneBits = (uint64_t{1} << kL) - 1;
    constexpr size_t kBatch = kLanes / 4 > 0 ? kLanes / 4 : 1;
    V zr[N], zi[N], cr[N], ci[N];
    VI t[N];
    HWY_UNROLL(16) for (size_t v = 0; v < N; ++v) {
        zr[v] = hn::Load(d, st.zr + v * kL);
        zi[v] = hn::Load(d, st.zi + v * kL);
        cr[v] = hn::Load(d, st.cr + v * kL);
        ci[v] = hn::Load(d, st.ci + v * kL);
        t[v] = hn::Load(di, st.t + v * kL);
    }
    const VI last_step = hn::Set(di, MAX - 1);
    for (;;) {
        if (st.free != 0 && q.size() > 0) {
            // Free lanes take the next points in lane order.
            const size_t free_lanes = static_cast<size_t>(__builtin_popcountll(st.free));
            const bool all = q.size() >= free_lanes;
            size_t taken = 0;
            HWY_UNROLL(16) for (size_t v = 0; v < N; ++v) {
                const unsigned bits = static_cast<unsigned>((st.free >> (v * kL)) & kLaneBits);
                const uint8_t bits_byte[8] = {static_cast<uint8_t>(bits)};
                const M f = hn::LoadMaskBits(d, bits_byte);
                const auto fi = hn::RebindMask(di, f);
                const size_t from = q.head + taken;
                zr[v] = ExpandLoad(d, f, zr[v], q.zr + from);
                zi[v] = ExpandLoad(d, f, zi[v], q.zi + from);
                cr[v] = ExpandLoad(d, f, cr[v], q.cr + from);
                ci[v] = ExpandLoad(d, f, ci[v], q.ci + from);
                hn::Store(ExpandLoad(di, fi, hn::Load(di, st.slot + v * kL), q.slot + from), di, st.slot + v * kL);
                t[v] = hn::IfThenElse(fi, hn::Set(di, kFirstSteps), t[v]);
                if constexpr (kShortcuts) {
                    const size_t o = v * kL;
                    hn::Store(hn::IfThenElse(f, zr[v], hn::Load(d, st.saved_r + o)), d, st.saved_r + o);
                    hn::Store(hn::IfThenElse(f, zi[v], hn::Load(d, st.saved_i + o)), d, st.saved_i + o);
                    hn::Store(hn::IfThenElse(fi, hn::Set(di, kFirstSteps), hn::Load(di, st.saved_t + o)), di,
                              st.saved_t + o);
                }
                const size_t want = static_cast<size_t>(__builtin_popcount(bits));
                if (HWY_LIKELY(all)) {
                    taken += want;
                } else {
                    // Lanes past the end of the queue took padding and stay free.
                    const size_t k = std::min(want, q.size() - taken);
                    uint64_t still_free = bits;
                    for (size_t i = 0; i < k; ++i)
                        still_free &= still_free - 1;
                    st.free = (st.free & ~(kLaneBits << (v * kL))) | (still_free << (v * kL));
                    taken += k;
                }
            }
            if (HWY_LIKELY(all))
                st.free = 0;
            q.head += taken;
            st.busy += taken;
        }
        if (st.busy == 0 || (more_input && q.size() < kLanes))
            break;
        // The last few points of a call go on in fewer vectors: see Run.
        if (N > kTailInterleave && !more_input && q.size() == 0 && st.busy <= kTailInterleave * kL)
            break;

        M in[N];
        HWY_UNROLL(16) for (int s = 0; s < kBlock; ++s) {
            HWY_UNROLL(16) for (size_t v = 0; v < N; ++v)
                in[v] = CountingStep(zr[v], zi[v], cr[v], ci[v], t[v]);
        }
        if constexpr (kShortcuts) {
            // A lane whose last test passed has passed all of them, so if
            // its z equals one it had earlier, the orbit repeats from there
            // without end and never escapes. == is enough: values that
            // differ only in the sign of a zero have the same squares, so
            // the next z agree up to signs of zeros again, and so do all
            // magnitudes after. The z compared against is renewed whenever
            // the count has doubled since it was taken (Brent), so a cycle
            // of any length is caught once it has set in and the count is
            // far enough past it. Orbits rarely become exactly periodic
            // within the cap, so the check runs only every kCycleBlocks
            // blocks to cost little where it finds nothing.
            if (++st.blocks % kCycleBlocks == 0) {
                HWY_UNROLL(16) for (size_t v = 0; v < N; ++v) {
                    const size_t o = v * kL;
                    const V sr = hn::Load(d, st.saved_r + o);
                    const V si = hn::Load(d, st.saved_i + o);
                    const VI ts = hn::Load(di, st.saved_t + o);
                    const M repeat = hn::And(in[v], hn::And(hn::Eq(zr[v], sr), hn::Eq(zi[v], si)));
                    if (HWY_UNLIKELY(!hn::AllFalse(d, repeat)))
                        st.skipped += hn::GetLane(hn::SumOfLanes(
                            di, hn::IfThenElseZero(hn::RebindMask(di, repeat), hn::Sub(hn::Set(di, MAX), t[v]))));
                    t[v] = hn::IfThenElse(hn::RebindMask(di, repeat), hn::Set(di, MAX), t[v]);
                    const auto renew = hn::Not(hn::Gt(hn::Add(ts, ts), t[v]));
                    hn::Store(hn::IfThenElse(hn::RebindMask(d, renew), zr[v], sr), d, st.saved_r + o);
                    hn::Store(hn::IfThenElse(hn::RebindMask(d, renew), zi[v], si), d, st.saved_i + o);
                    hn::Store(hn::IfThenElse(renew, t[v], ts), di, st.saved_t + o);
                }
            }
        }
        uint64_t fin_bits = 0;
        HWY_UNROLL(16) for (size_t v = 0; v < N; ++v) {
            const M capped = hn::RebindMask(d, hn::Gt(t[v], last_step));
            fin_bits |= uint64_t{MaskByte(d, hn::Or(hn::Not(in[v]), capped))} << (v * kL);
        }
        // Counts stand still once a lane has finished, so results can wait
        // until enough lanes are ready for a refill, or until no refill can
        // come any more.
        const uint64_t newly = fin_bits & ~st.free;
        const bool last_points = !more_input && q.size() == 0;
        const size_t ready = static_cast<size_t>(__builtin_popcountll(fin_bits | st.free));
        if (HWY_LIKELY(newly == 0 || (ready < kBatch && !last_points)))
            continue;

        HWY_ALIGN int64_t steps[kLanes];
        HWY_UNROLL(16) for (size_t v = 0; v < N; ++v)
            hn::Store(t[v], di, steps + v * kL);
        for (uint64_t b = newly; b != 0; b &= b - 1) {
            const size_t j = static_cast<size_t>(__builtin_ctzll(b));
            const int64_t count = steps[j];
            out[st.slot[j]] = static_cast<uint8_t>(std::min<int64_t>(count, MAX));
        }
        st.free |= newly;
        st.busy -= static_cast<size_t>(__builtin_popcountll(newly));
    }
    HWY_UNROLL(16) for (size_t v = 0; v < N; ++v) {
        hn::Store(zr[v], d, st.zr + v * kL);
        hn::Store(zi[v], d, st.zi + v * kL);
        hn::Store(cr[v], d, st.cr + v * kL);
        hn::Store(ci[v], d, st.ci + v * kL);
        hn::Store(t[v], di, st.t + v * kL);
    }
}

// Takes up to N * kL input points from cr_in/ci_in through their first
// steps side by side. Points that finish by then get their counts in out;
// the others join the queue.
template <size_t N, bool kShortcuts, size_t kCap>
HWY_NOINLINE void FirstSteps(const double* HWY_RESTRICT cr_in, const double* HWY_RESTRICT ci_in, size_t first,
                             size_t cnt, uint8_t* HWY_RESTRICT out, Queue<kCap>& q)
{
    const D d;
    const DI di;
    using DU = hn::RebindToUnsigned<D>;
    const hn::Rebind<uint8_t, D> d8;
    constexpr size_t kLanes = N * kL;
    const double* src_r = cr_in + first;
    const double* src_i = ci_in + first;
    uint8_t* dst = out + first;
    // A short group goes through whole vectors of its own, in and out.
    HWY_ALIGN double part_r[kLanes];
    HWY_ALIGN double part_i[kLanes];
    HWY_ALIGN uint8_t part_out[kLanes];
    if (cnt < kLanes) {
        std::fill_n(part_r, kLanes, 0.0);
        std::fill_n(part_i, kLanes, 0.0);
        std::copy_n(src_r, cnt, part_r);
        std::copy_n(src_i, cnt, part_i);
        src_r = part_r;
        src_i = part_i;
        dst = part_out;
    }
    const V nan = hn::Set(d, std::numeric_limits<double>::quiet_NaN());
    V cr[N], ci[N], zr[N], zi[N], step_cr[N];
    VI t[N], done[N];
    M go[N], odd[N], in[N];
    M any_odd = hn::FirstN(d, 0);
    M any_go = hn::FirstN(d, 0);
    HWY_UNROLL(16) for (size_t v = 0; v < N; ++v) {
        cr[v] = hn::LoadU(d, src_r + v * kL);
        ci[v] = hn::LoadU(d, src_i + v * kL);
        const size_t here = cnt > v * kL ? std::min(kL, cnt - v * kL) : 0;
        const M valid = hn::FirstN(d, here);
        // The reference's second test, at z = c: |c|^2 < 4 or the count is 1.
        const V mag = hn::Add(hn::Mul(cr[v], cr[v]), hn::Mul(ci[v], ci[v]));
        const M past_one = hn::And(valid, hn::Lt(mag, hn::Set(d, 4.0)));
        go[v] = hn::And(past_one, hn::Lt(mag, hn::Set(d, kSafeMag)));
        odd[v] = hn::AndNot(go[v], past_one);
        done[v] = hn::Set(di, 1);
        if constexpr (kShortcuts) {
            const M inside = hn::And(go[v], InsideMainShapes(d, cr[v], ci[v]));
            q.inside += hn::CountTrue(d, inside);
            go[v] = hn::AndNot(inside, go[v]);
            done[v] = hn::IfThenElse(hn::RebindMask(di, inside), hn::Set(di, MAX), done[v]);
        }
        any_odd = hn::Or(any_odd, odd[v]);
        any_go = hn::Or(any_go, go[v]);
        // z = 0*0 - 0*0 + c, the reference's first step. Lanes of points
        // not going on iterate NaN, which fails every test.
        step_cr[v] = hn::IfThenElse(go[v], cr[v], nan);
        zr[v] = hn::Add(hn::Zero(d), step_cr[v]);
        zi[v] = hn::Add(hn::Zero(d), ci[v]);
        t[v] = hn::Set(di, 1);
        in[v] = hn::FirstN(d, 0);
    }
    if (!hn::AllFalse(d, any_go)) {
        for (int s = 1; s < kFirstSteps; ++s) {
            M alive = hn::FirstN(d, 0);
            HWY_UNROLL(16) for (size_t v = 0; v < N; ++v) {
                in[v] = CountingStep(zr[v], zi[v], step_cr[v], ci[v], t[v]);
                alive = hn::Or(alive, in[v]);
            }
            if (hn::AllFalse(d, alive))
                break;
        }
    }
    HWY_UNROLL(16) for (size_t v = 0; v < N; ++v) {
        const VI res = hn::IfThenElse(hn::RebindMask(di, go[v]), t[v], done[v]);
        hn::StoreU(hn::TruncateTo(d8, hn::BitCast(DU(), res)), d8, dst + v * kL);
        // Still going: these wait for a lane, and overwrite their count later.
        const M keep = in[v];
        CompressStoreAll(d, keep, cr[v], q.cr + q.tail);
        CompressStoreAll(d, keep, ci[v], q.ci + q.tail);
        CompressStoreAll(d, keep, zr[v], q.zr + q.tail);
        CompressStoreAll(d, keep, zi[v], q.zi + q.tail);
        const VI slots = hn::Iota(di, static_cast<int64_t>(first + v * kL));
        q.tail += CompressStoreAll(di, hn::RebindMask(di, keep), slots, q.slot + q.tail);
    }
    if (dst != out + first)
        std::copy_n(part_out, cnt, out + first);
    if (HWY_UNLIKELY(!hn::AllFalse(d, any_odd))) {
        for (size_t v = 0; v < N; ++v) {
            for (unsigned b = MaskByte(d, odd[v]); b != 0; b &= b - 1) {
                const size_t j = first + v * kL + static_cast<size_t>(__builtin_ctz(b));
                out[j] = static_cast<uint8_t>(escape_count(cr_in[j], ci_in[j]));
            }
        }
    }
}

// Counts the points and returns what the shortcuts skipped (0 without them).
template <bool kShortcuts>
HWY_NOINLINE int64_t Run(const double* HWY_RESTRICT cr, const double* HWY_RESTRICT ci, size_t n,
                         uint8_t* HWY_RESTRICT out)
{
    const D d;
    const DI di;
    constexpr size_t N = kInterleave;
    constexpr size_t kLanes = N * kL;
    static_assert(kLanes <= 64, "lanes are counted in 64-bit masks");
    constexpr size_t kCap = 8 * kLanes;
    if (n == 0)
        return 0;

    Queue<kCap> q;
    size_t next_in = 0;
    const auto feed = [&]() {
        q.compact();
        while (next_in < n && q.tail + kLanes <= kCap) {
            const size_t cnt = std::min(kLanes, n - next_in);
            FirstSteps<N, kShortcuts>(cr, ci, next_in, cnt, out, q);
            next_in += cnt;
        }
        q.pad();
    };

    // All lanes start free and take points like lanes that just finished.
    LaneState<N> st;
    for (size_t v = 0; v < N; ++v) {
        hn::Store(hn::Zero(d), d, st.zr + v * kL);
        hn::Store(hn::Zero(d), d, st.zi + v * kL);
        hn::Store(hn::Zero(d), d, st.cr + v * kL);
        hn::Store(hn::Zero(d), d, st.ci + v * kL);
        hn::Store(hn::Zero(di), di, st.t + v * kL);
        hn::Store(hn::Zero(d), d, st.saved_r + v * kL);
        hn::Store(hn::Zero(d), d, st.saved_i + v * kL);
        hn::Store(hn::Zero(di), di, st.saved_t + v * kL);
        hn::Store(hn::Set(di, -1), di, st.slot + v * kL);
    }
    feed();
    for (;;) {
        Iterate<N, kShortcuts>(st, q, out, next_in < n);
        if (next_in == n && q.size() == 0)
            break;
        feed();
    }
    // A settled point skips every step after its first.
    const int64_t by_shape = static_cast<int64_t>(q.inside) * (MAX - 1);
    if (st.busy == 0)
        return by_shape + st.skipped;

    // The points still going when nothing is left to load would otherwise
    // keep all vectors stepping while most lanes idle, for up to MAX steps;
    // gathered into fewer vectors they finish sooner.
    constexpr size_t kTail = kTailInterleave;
    LaneState<kTail> tail;
    size_t k = 0;
    for (size_t j = 0; j < kLanes; ++j) {
        if ((st.free >> j) & 1)
            continue;
        tail.zr[k] = st.zr[j];
        tail.zi[k] = st.zi[j];
        tail.cr[k] = st.cr[j];
        tail.ci[k] = st.ci[j];
        tail.t[k] = st.t[j];
        tail.saved_r[k] = st.saved_r[j];
        tail.saved_i[k] = st.saved_i[j];
        tail.saved_t[k] = st.saved_t[j];
        tail.slot[k] = st.slot[j];
        ++k;
    }
    tail.busy = k;
    tail.free = (~uint64_t{0} >> (64 - kTail * kL)) & ~((uint64_t{1} << k) - 1);
    for (; k < kTail * kL; ++k) {
        tail.zr[k] = tail.zi[k] = tail.cr[k] = tail.ci[k] = 0.0;
        tail.saved_r[k] = tail.saved_i[k] = 0.0;
        tail.t[k] = tail.saved_t[k] = 0;
        tail.slot[k] = -1;
    }
    Iterate<kTail, kShortcuts>(tail, q, out, false);
    return by_shape + st.skipped + tail.skipped;
}

call_report CountsFast(const double* cr, const double* ci, std::size_t n, std::uint8_t* out, bool shortcuts)
{
    call_report r;
    r.skipped = shortcuts ? Run<true>(cr, ci, n, out) : Run<false>(cr, ci, n, out);
    // One pass over the counts, which costs a few nanoseconds per point
    // against the tens to thousands that counting it did.
    int64_t steps = 0, capped = 0;
    for (size_t j = 0; j < n; ++j) {
        steps += out[j];
        capped += out[j] == MAX;
    }
    r.steps = steps;
    r.capped = capped;
    return r;
}

}  // namespace HWY_NAMESPACE
}  // namespace escape
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace escape {

HWY_EXPORT(CountsFast);

namespace {

using kernel_fn = call_report (*)(const double*, const double*, std::size_t, std::uint8_t*, bool);

struct compiled_target {
    std::int64_t bit;
    kernel_fn fn;
};

// Every target this file was compiled for, best first. Highway's list of
// targets grows from release to release, so each entry is guarded by its
// name too; the check below catches one that is missing, which would run
// untested and be hidden from the tests' list. SVE and RVV are disabled
// above.
constexpr compiled_target kCompiled[] = {
#if defined(HWY_AVX10_2) && (HWY_TARGETS & HWY_AVX10_2)
    {HWY_AVX10_2, &N_AVX10_2::CountsFast},
#endif
#if defined(HWY_AVX3_SPR) && (HWY_TARGETS & HWY_AVX3_SPR)
    {HWY_AVX3_SPR, &N_AVX3_SPR::CountsFast},
#endif
#if defined(HWY_AVX3_ZEN4) && (HWY_TARGETS & HWY_AVX3_ZEN4)
    {HWY_AVX3_ZEN4, &N_AVX3_ZEN4::CountsFast},
#endif
#if defined(HWY_AVX3_DL) && (HWY_TARGETS & HWY_AVX3_DL)
    {HWY_AVX3_DL, &N_AVX3_DL::CountsFast},
#endif
#if defined(HWY_AVX3) && (HWY_TARGETS & HWY_AVX3)
    {HWY_AVX3, &N_AVX3::CountsFast},
#endif
#if defined(HWY_AVX2) && (HWY_TARGETS & HWY_AVX2)
    {HWY_AVX2, &N_AVX2::CountsFast},
#endif
#if defined(HWY_SSE4) && (HWY_TARGETS & HWY_SSE4)
    {HWY_SSE4, &N_SSE4::CountsFast},
#endif
#if defined(HWY_SSSE3) && (HWY_TARGETS & HWY_SSSE3)
    {HWY_SSSE3, &N_SSSE3::CountsFast},
#endif
#if defined(HWY_SSE2) && (HWY_TARGETS & HWY_SSE2)
    {HWY_SSE2, &N_SSE2::CountsFast},
#endif
#if defined(HWY_NEON_BF16) && (HWY_TARGETS & HWY_NEON_BF16)
    {HWY_NEON_BF16, &N_NEON_BF16::CountsFast},
#endif
#if defined(HWY_NEON) && (HWY_TARGETS & HWY_NEON)
    {HWY_NEON, &N_NEON::CountsFast},
#endif
#if defined(HWY_NEON_WITHOUT_AES) && (HWY_TARGETS & HWY_NEON_WITHOUT_AES)
    {HWY_NEON_WITHOUT_AES, &N_NEON_WITHOUT_AES::CountsFast},
#endif
#if defined(HWY_PPC10) && (HWY_TARGETS & HWY_PPC10)
    {HWY_PPC10, &N_PPC10::CountsFast},
#endif
#if defined(HWY_PPC9) && (HWY_TARGETS & HWY_PPC9)
    {HWY_PPC9, &N_PPC9::CountsFast},
#endif
#if defined(HWY_PPC8) && (HWY_TARGETS & HWY_PPC8)
    {HWY_PPC8, &N_PPC8::CountsFast},
#endif
#if defined(HWY_Z15) && (HWY_TARGETS & HWY_Z15)
    {HWY_Z15, &N_Z15::CountsFast},
#endif
#if defined(HWY_Z14) && (HWY_TARGETS & HWY_Z14)
    {HWY_Z14, &N_Z14::CountsFast},
#endif
#if defined(HWY_LASX) && (HWY_TARGETS & HWY_LASX)
    {HWY_LASX, &N_LASX::CountsFast},
#endif
#if defined(HWY_LSX) && (HWY_TARGETS & HWY_LSX)
    {HWY_LSX, &N_LSX::CountsFast},
#endif
#if defined(HWY_WASM_EMU256) && (HWY_TARGETS & HWY_WASM_EMU256)
    {HWY_WASM_EMU256, &N_WASM_EMU256::CountsFast},
#endif
#if defined(HWY_WASM) && (HWY_TARGETS & HWY_WASM)
    {HWY_WASM, &N_WASM::CountsFast},
#endif
#if defined(HWY_EMU128) && (HWY_TARGETS & HWY_EMU128)
    {HWY_EMU128, &N_EMU128::CountsFast},
#endif
#if defined(HWY_SCALAR) && (HWY_TARGETS & HWY_SCALAR)
    {HWY_SCALAR, &N_SCALAR::CountsFast},
#endif
};

constexpr std::int64_t listed_targets()
{
    std::int64_t bits = 0;
    for (const compiled_target& c : kCompiled)
        bits |= c.bit;
    return bits;
}
static_assert(listed_targets() == HWY_TARGETS, "a target this file is compiled for is missing from kCompiled");

constexpr std::size_t kNumCompiled = sizeof(kCompiled) / sizeof(kCompiled[0]);

bool runs_here(const compiled_target& c) { return (hwy::SupportedTargets() & c.bit) != 0; }

std::atomic<shortcut_use> g_use{shortcut_use::adaptive};

// The adaptive choice, carried from call to call. Neither choice changes a
// count, only how fast it comes, so these are plain relaxed hints: calls
// from several threads may race on them without harm.
struct adaptive_state {
    // Whether the next call takes the shortcuts.
    std::atomic<bool> use_next{true};
    // Calls left before the shortcuts may be tried again, and how long the
    // next wait is after a try that did not pay.
    std::atomic<int> wait{0};
    std::atomic<int> backoff{1};
};
adaptive_state g_adaptive;

// The shortcuts cost up to about a fifth of the plain iteration's speed
// (the shape test on every point, the cycle check every few blocks, and the
// registers both take from the interleaved vectors). A call in which they
// skipped less than that share of the reference's steps lost time.
constexpr std::int64_t kWorthShare = 5;  // skipped >= steps / 5
constexpr int kMaxBackoff = 64;

// After a call: what to do with the next one. With the shortcuts, keep them
// while they skip enough. Without them, points at the cap are the only
// ones they could have settled: when those hold enough of the steps, try
// the shortcuts again, but wait twice as long after every try that did not
// pay, so views full of capped points that are no cycle the shortcuts can
// catch (deep views near the boundary) rarely pay for a try.
void learn(bool used, const call_report& r)
{
    adaptive_state& a = g_adaptive;
    if (r.steps == 0)
        return;
    if (used) {
        if (r.skipped * kWorthShare >= r.steps) {
            a.backoff.store(1, std::memory_order_relaxed);
            return;
        }
        const int b = a.backoff.load(std::memory_order_relaxed);
        a.wait.store(b, std::memory_order_relaxed);
        a.backoff.store(std::min(2 * b, kMaxBackoff), std::memory_order_relaxed);
        a.use_next.store(false, std::memory_order_relaxed);
        return;
    }
    const int w = a.wait.load(std::memory_order_relaxed);
    if (w > 0) {
        a.wait.store(w - 1, std::memory_order_relaxed);
        return;
    }
    if (r.capped * MAX * kWorthShare >= r.steps)
        a.use_next.store(true, std::memory_order_relaxed);
}
// Index into kCompiled of the pinned target, or -1 for Highway's choice.
std::atomic<int> g_pinned{-1};

}  // namespace

void set_shortcuts(bool on) { set_shortcut_use(on ? shortcut_use::always : shortcut_use::never); }
bool shortcuts() { return current_shortcut_use() != shortcut_use::never; }

void set_shortcut_use(shortcut_use u)
{
    g_use.store(u, std::memory_order_relaxed);
    // A fresh start: the first adaptive call takes the shortcuts.
    g_adaptive.use_next.store(true, std::memory_order_relaxed);
    g_adaptive.wait.store(0, std::memory_order_relaxed);
    g_adaptive.backoff.store(1, std::memory_order_relaxed);
}
shortcut_use current_shortcut_use() { return g_use.load(std::memory_order_relaxed); }

std::size_t target_count()
{
    std::size_t k = 0;
    for (const compiled_target& c : kCompiled)
        k += runs_here(c) ? 1 : 0;
    return k;
}

const char* target_name(std::size_t i)
{
    for (const compiled_target& c : kCompiled) {
        if (runs_here(c) && i-- == 0)
            return hwy::TargetName(c.bit);
    }
    return nullptr;
}

bool set_target(const char* name)
{
    if (name == nullptr || *name == '\0') {
        g_pinned.store(-1);
        return true;
    }
    for (std::size_t i = 0; i < kNumCompiled; ++i) {
        if (runs_here(kCompiled[i]) && std::strcmp(hwy::TargetName(kCompiled[i].bit), name) == 0) {
            g_pinned.store(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

const char* current_target()
{
    const int pinned = g_pinned.load();
    if (pinned >= 0)
        return hwy::TargetName(kCompiled[pinned].bit);
    // What HWY_DYNAMIC_DISPATCH settles on: the best compiled target that
    // runs here.
    for (const compiled_target& c : kCompiled) {
        if (runs_here(c))
            return hwy::TargetName(c.bit);
    }
    return hwy::TargetName(HWY_STATIC_TARGET);
}

void counts_fast(const double* cr, const double* ci, std::size_t n, std::uint8_t* out)
{
    const shortcut_use use = current_shortcut_use();
    const bool with_shortcuts = use == shortcut_use::always ||
                                (use == shortcut_use::adaptive && g_adaptive.use_next.load(std::memory_order_relaxed));
    const int pinned = g_pinned.load(std::memory_order_relaxed);
    const call_report r = pinned >= 0 ? kCompiled[pinned].fn(cr, ci, n, out, with_shortcuts)
                                      : HWY_DYNAMIC_DISPATCH(CountsFast)(cr, ci, n, out, with_shortcuts);
    if (use == shortcut_use::adaptive)
        learn(with_shortcuts, r);
}

}  // namespace escape
#endif  // HWY_ONCE
