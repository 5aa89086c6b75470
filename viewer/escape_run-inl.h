// The runner, the same for every target: a call's points go through their
// first steps side by side in groups, those still going wait in the queue,
// and the lanes iterate them, taking the next waiting point whenever
// enough lanes have finished. Exactness rests on the step (see
// escape_step-inl.h); speed on keeping every lane busy.
//
// Per target: see escape_lanes-inl.h.
#if defined(MANDEL_VIEWER_ESCAPE_RUN_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef MANDEL_VIEWER_ESCAPE_RUN_INL_H_
#undef MANDEL_VIEWER_ESCAPE_RUN_INL_H_
#else
#define MANDEL_VIEWER_ESCAPE_RUN_INL_H_
#endif

#include "escape.hpp"
#include "escape_lanes-inl.h"
#include "escape_queue-inl.h"
#include "escape_shortcuts-inl.h"
#include "escape_step-inl.h"

#include <hwy/highway.h>

#include <algorithm>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace escape {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Independent vectors iterated side by side, so that the latency of one
// step (a multiply and two dependent additions) is hidden behind the
// others. AVX-512 has the registers for more of them.
#if ESCAPE_AVX512
constexpr size_t kInterleave = 8;
#else
constexpr size_t kInterleave = 6;
#endif

// Steps between looks at which lanes have finished.
constexpr int kBlock = 8;

// Vectors for the last points of a call; see Run.
constexpr size_t kTailInterleave = 2;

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
        if (st.free != 0 && q.size() > 0)
            Refill<N, kShortcuts>(st, q, zr, zi, cr, ci, t);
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
            // See SettleCycles.
            if (++st.blocks % kCycleBlocks == 0) {
                HWY_UNROLL(16) for (size_t v = 0; v < N; ++v)
                    SettleCycles(st, v * kL, zr[v], zi[v], in[v], t[v]);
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

}  // namespace HWY_NAMESPACE
}  // namespace escape
HWY_AFTER_NAMESPACE();

#endif  // MANDEL_VIEWER_ESCAPE_RUN_INL_H_
