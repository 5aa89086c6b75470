// The vectorised escape-time kernel and the choice of target. Every lane
// follows one point through the reference's own double operations, in the
// reference's order, so a lane's count is the reference count bit for bit.
// Highway compiles the per-target pieces once for every SIMD target and
// this file picks the best one the CPU supports at run time; tests and
// benchmarks may pin any compiled target instead.
//
// The per-target pieces, in the order they build on each other:
// escape_lanes-inl.h (the vector types and lane moves), escape_step-inl.h
// (one exact step), escape_queue-inl.h (points waiting for a lane),
// escape_shortcuts-inl.h (points proven to reach the cap) and
// escape_run-inl.h (the runner, which includes the others).

#include "escape.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

// Lane state is kept in arrays of vectors, which the sizeless vector types
// of SVE and RVV cannot form; such machines run their NEON or portable
// targets instead.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif
// Every lane holds a double, which 32-bit Arm's NEON cannot (it has no f64
// lanes): there only the portable target is built, whose lanes are plain
// doubles. Highway names that target differently from release to release,
// so it is asked for by its switch rather than by leaving out NEON's bits.
#include <hwy/detect_compiler_arch.h>
#if HWY_ARCH_ARM_V7 && !defined(HWY_COMPILE_ONLY_EMU128)
#define HWY_COMPILE_ONLY_EMU128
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

#include "escape_run-inl.h"

HWY_BEFORE_NAMESPACE();
namespace escape {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A target without f64 lanes that a new Highway brings in must be left out
// above, not compiled into something that is not the reference.
static_assert(HWY_HAVE_FLOAT64, "a SIMD target without double lanes is compiled; add it to HWY_DISABLED_TARGETS");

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
