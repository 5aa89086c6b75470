// The vector types of the target being compiled and the lane moves the
// kernel is built from: loading queued points into chosen lanes and
// storing chosen lanes out, by permutation tables or, on AVX-512, by the
// expand and compress instructions. Nothing here knows what a lane holds.
//
// Per target: included by escape_simd.cpp once for every target Highway
// compiles, so its guard is toggled rather than set.
#if defined(MANDEL_VIEWER_ESCAPE_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef MANDEL_VIEWER_ESCAPE_LANES_INL_H_
#undef MANDEL_VIEWER_ESCAPE_LANES_INL_H_
#else
#define MANDEL_VIEWER_ESCAPE_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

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

}  // namespace HWY_NAMESPACE
}  // namespace escape
HWY_AFTER_NAMESPACE();

#endif  // MANDEL_VIEWER_ESCAPE_LANES_INL_H_
