// Where points wait between their first steps and a lane of their own,
// the lanes' state between runs of the iteration, and the refill that
// hands free lanes the next waiting points.
//
// Per target: see escape_lanes-inl.h.
#if defined(MANDEL_VIEWER_ESCAPE_QUEUE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef MANDEL_VIEWER_ESCAPE_QUEUE_INL_H_
#undef MANDEL_VIEWER_ESCAPE_QUEUE_INL_H_
#else
#define MANDEL_VIEWER_ESCAPE_QUEUE_INL_H_
#endif

#include "escape_lanes-inl.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace escape {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Steps that a freshly loaded group of points makes side by side before
// the points still going are handed to lanes of their own. Most points of a
// wide view finish within a few steps, and settling them in bulk is much
// cheaper than passing each through a lane.
constexpr int kFirstSteps = 16;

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

// Free lanes take the next points in lane order, with the z and the count
// their first steps left them; the vectors are the caller's lanes.
template <size_t N, bool kShortcuts, size_t kCap>
HWY_INLINE void Refill(LaneState<N>& st, Queue<kCap>& q, V (&zr)[N], V (&zi)[N], V (&cr)[N], V (&ci)[N],
                       VI (&t)[N])
{
    const D d;
    const DI di;
    constexpr uint64_t kLaneBits = (uint64_t{1} << kL) - 1;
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

}  // namespace HWY_NAMESPACE
}  // namespace escape
HWY_AFTER_NAMESPACE();

#endif  // MANDEL_VIEWER_ESCAPE_QUEUE_INL_H_
