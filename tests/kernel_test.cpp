// The batch counting kernel against the plain reference, count for count.
//
// Every comparison runs through escape::counts as the renderer calls it,
// once for each SIMD target compiled in and runnable here, with the
// shortcuts on and off. With MANDEL_KERNEL_PATH=scalar in the environment
// the same suite runs with the fast path switched off, so the scalar path
// stays covered too.
#include "escape.hpp"
#include "komplex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Picks the path from the environment before any test runs.
class path_from_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* p = std::getenv("MANDEL_KERNEL_PATH");
        const bool scalar = p != nullptr && std::strcmp(p, "scalar") == 0;
        escape::set_path(scalar ? escape::path::scalar : escape::path::fast);
        // The log of a run on another CPU, or under an emulator, should show
        // which targets were actually compared with the reference.
        if (scalar) {
            std::printf("kernel: testing the scalar path\n");
        } else {
            std::string list;
            for (std::size_t i = 0; i < escape::target_count(); ++i)
                list += std::string(i == 0 ? "" : " ") + escape::target_name(i);
            std::printf("kernel: testing the fast path on the targets %s\n", list.c_str());
        }
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new path_from_environment);

struct config {
    const char* target;  // nullptr: whatever the fast path picks by itself
    bool shortcuts;
};

// Every way counts can run under the current path.
std::vector<config> configs()
{
    if (escape::current_path() == escape::path::scalar)
        return {{nullptr, true}};
    std::vector<config> all;
    for (std::size_t i = 0; i < escape::target_count(); ++i) {
        all.push_back({escape::target_name(i), false});
        all.push_back({escape::target_name(i), true});
    }
    return all;
}

// Restores the default fast-path settings when a test is done with them.
struct config_guard {
    ~config_guard()
    {
        escape::set_target(nullptr);
        escape::set_shortcuts(true);
    }
};

std::string describe(const config& c)
{
    std::string s = escape::current_path() == escape::path::scalar ? "scalar path" : "fast path";
    s += c.target != nullptr ? std::string(", ") + c.target : std::string();
    s += c.shortcuts ? ", shortcuts" : ", no shortcuts";
    return s;
}

std::string hex(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

struct points {
    std::vector<double> cr, ci;
    void add(double r, double i)
    {
        cr.push_back(r);
        ci.push_back(i);
    }
    std::size_t size() const { return cr.size(); }
};

// Calls counts on consecutive pieces of the given sizes (cycled), the way
// the renderer hands over a few columns at a time.
std::vector<std::uint8_t> counts_in_pieces(const points& p, const std::vector<std::size_t>& pieces)
{
    std::vector<std::uint8_t> out(p.size(), 0);
    std::size_t k = 0;
    for (std::size_t j = 0; j < p.size(); ++k) {
        const std::size_t n = std::min(pieces[k % pieces.size()], p.size() - j);
        escape::counts(p.cr.data() + j, p.ci.data() + j, n, out.data() + j);
        j += n;
    }
    return out;
}

// Every configuration must give the reference count at every point.
void expect_reference_counts(const points& p, const std::string& what,
                             const std::vector<std::size_t>& pieces = {4 * YY})
{
    std::vector<std::uint8_t> want(p.size());
    for (std::size_t j = 0; j < p.size(); ++j)
        want[j] = static_cast<std::uint8_t>(escape_count(p.cr[j], p.ci[j]));
    config_guard guard;
    for (const config& c : configs()) {
        ASSERT_TRUE(escape::set_target(c.target)) << c.target;
        escape::set_shortcuts(c.shortcuts);
        const std::vector<std::uint8_t> got = counts_in_pieces(p, pieces);
        std::size_t wrong = 0;
        std::ostringstream first;
        for (std::size_t j = 0; j < p.size(); ++j) {
            if (got[j] == want[j])
                continue;
            if (wrong++ < 5)
                first << "\n  point " << j << " c = " << hex(p.cr[j]) << " + " << hex(p.ci[j])
                      << "i: reference " << int{want[j]} << ", got " << int{got[j]};
        }
        EXPECT_EQ(wrong, 0u) << what << " (" << describe(c) << "), " << p.size() << " points:" << first.str();
    }
}

std::string describe(const view& v)
{
    std::ostringstream s;
    s.precision(17);
    s << "view tx " << v.tx1 << ".." << v.tx2 << ", ty " << v.ty1 << ".." << v.ty2;
    return s.str();
}

// All pixels of a view, column by column as the renderer lays them out.
points pixels(const view& v)
{
    points p;
    for (int x = 0; x < XX; ++x)
        for (int y = 0; y < YY; ++y)
            p.add(pixel_re(x, v.tx1, v.tx2), pixel_im(y, v.ty1, v.ty2));
    return p;
}

TEST(KernelViews, FirstView)
{
    // Pieces of odd sizes too, so groups and lanes start at every offset.
    expect_reference_counts(pixels(first_view), describe(first_view));
    expect_reference_counts(pixels(first_view), describe(first_view) + " in odd pieces", {1, 7, 300, 977, 2400, 13});
    expect_reference_counts(pixels(first_view), describe(first_view) + " in one call", {XX * YY});
}

TEST(KernelViews, ViewsReachingPastTheFirst)
{
    const view views[] = {
        {-400, 800, -300, 600},     // |c| up to 8
        {-200, 200, 150, 450},      // left and below
        {300, 700, -150, 150},      // right of the set, above
        {-1e6, 1e6, -1e6, 1e6},     // c up to 1e4
        {-1e300, 1e300, -1e300, 1e300},  // c overflows the squares
        {400, 0, 300, 0},           // edges swapped: a mirrored first view
    };
    for (const view& v : views)
        expect_reference_counts(pixels(v), describe(v));
}

TEST(KernelViews, ViewsFromCornerClicks)
{
    // Clicks at the corners reach 100 and 75 pixels past the edges; the
    // second click zooms into the corner again.
    const int corners[][2] = {{0, 0}, {XX - 1, 0}, {0, YY - 1}, {XX - 1, YY - 1}};
    for (const auto& c : corners) {
        const view once = zoomed(first_view, c[0], c[1]);
        expect_reference_counts(pixels(once), describe(once));
        const view twice = zoomed(once, c[0], c[1]);
        expect_reference_counts(pixels(twice), describe(twice));
    }
}

// Clicks ever deeper at the pixel nearest to -0.7436+0.1318i, into the
// seahorse valley, until the view's edges meet.
std::vector<view> seahorse_zoom()
{
    std::vector<view> out{first_view};
    view v = first_view;
    for (int depth = 0; depth < 100 && v.tx1 != v.tx2 && v.ty1 != v.ty2; ++depth) {
        const double x = ((-0.7436 + PLANE_OFFSET) / RE_PER_UNIT - v.tx1) / (v.tx2 - v.tx1) * XX;
        const double y = ((0.1318 + PLANE_OFFSET) / IM_PER_UNIT - v.ty1) / (v.ty2 - v.ty1) * YY;
        v = zoomed(v, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        out.push_back(v);
    }
    return out;
}

TEST(KernelViews, SeahorseZoomDownToEqualEdges)
{
    const std::vector<view> views = seahorse_zoom();
    ASSERT_TRUE(views.back().tx1 == views.back().tx2 || views.back().ty1 == views.back().ty2)
        << "the zoom should end where the edges meet, " << describe(views.back());
    for (const view& v : views) {
        const points all = pixels(v);
        if (v.tx2 - v.tx1 > 1e-6 || &v == &views.back()) {
            expect_reference_counts(all, describe(v));
            continue;
        }
        // Deep down the pixels differ only in their last bits, and every
        // fifth of them is as good a sample as all.
        points some;
        for (std::size_t j = 0; j < all.size(); j += 5)
            some.add(all.cr[j], all.ci[j]);
        expect_reference_counts(some, describe(v) + ", every fifth pixel");
    }
}

TEST(KernelViews, ViewsWithEqualEdges)
{
    const view views[] = {
        {125.64, 125.64, 0, YY},           // one column repeated
        {0, XX, 159.885, 159.885},         // one row repeated
        {125.64, 125.64, 159.885, 159.885},  // one point everywhere
        {190, 190, 157.5, 157.5},          // inside the cardioid
        {225, 225, 0, YY},                 // through the cusp at 1/4
    };
    for (const view& v : views)
        expect_reference_counts(pixels(v), describe(v));
}

TEST(KernelViews, MinibrotInterior)
{
    // Around the period-3 minibrot on the real axis: much of it lies in no
    // shape the kernel knows, and many orbits there repeat exactly.
    const view v{23.3, 25.7, 149.3, 150.7};
    expect_reference_counts(pixels(v), describe(v));
}

TEST(KernelViews, RandomViews)
{
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < 24; ++k) {
        // Centres anywhere near the set, spans from a pixel of the first
        // view down to 1e-12 of one.
        const double cx = -50 + 500 * unit(rng), cy = -40 + 380 * unit(rng);
        const double span = std::pow(10.0, -12 + 14.6 * unit(rng));
        const double aspect = 0.5 + unit(rng);
        const view v{cx - span, cx + span, cy - span * aspect, cy + span * aspect};
        expect_reference_counts(pixels(v), describe(v));
    }
}

// A point of the cardioid's boundary, r * (the boundary point at angle a)
// seen from 1/4, so r < 1 is inside.
void add_cardioid(points& p, double a, double r)
{
    const double rho = r * (1 - std::cos(a)) / 2;
    p.add(0.25 + rho * std::cos(a), rho * std::sin(a));
}

TEST(KernelPoints, KnownCounts)
{
    struct known {
        double cr, ci;
        int count;
    };
    const double tip_re = pixel_re(226, 0, XX), tip_im = pixel_im(150, 0, YY);  // c = 0.26
    const known cases[] = {
        {-2, 0, 1}, {1, 0, 2}, {0, 0, MAX}, {0.25, 0, MAX}, {tip_re, tip_im, 30},
    };
    points p;
    for (const known& k : cases)
        p.add(k.cr, k.ci);
    config_guard guard;
    for (const config& c : configs()) {
        ASSERT_TRUE(escape::set_target(c.target));
        escape::set_shortcuts(c.shortcuts);
        std::vector<std::uint8_t> out(p.size());
        escape::counts(p.cr.data(), p.ci.data(), p.size(), out.data());
        for (std::size_t j = 0; j < p.size(); ++j)
            EXPECT_EQ(int{out[j]}, cases[j].count)
                << "c = " << cases[j].cr << " + " << cases[j].ci << "i (" << describe(c) << ")";
    }
}

TEST(KernelPoints, SpecialPoints)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double big = std::numeric_limits<double>::max();
    points p;
    const double plain[][2] = {
        {nan, 0}, {0, nan}, {nan, nan}, {-nan, 0.5}, {inf, 0}, {-inf, 0}, {0, inf}, {inf, -inf},
        {big, 0}, {-big, big}, {1e154, 1e154}, {1e200, -1e-200}, {-1e300, 0},
        {tiny, tiny}, {-tiny, 0}, {0, tiny}, {1e-300, 1e-300}, {1e-160, -1e-160}, {0.3, 1e-310},
        {-0.0, 0.0}, {-0.0, -0.0}, {0.0, -0.0},
        {2, 0}, {-2, 0}, {0, 2}, {0, -2}, {std::nextafter(-2.0, 0.0), 0}, {std::nextafter(2.0, 0.0), 0},
        {0, 1}, {0, -1}, {-1, 0}, {-1.7548776662466927, 0}, {-0.1225611668766536, 0.7448617666197442},
        {-0.75, 0}, {-0.75, 1e-9}, {-0.75, 1e-5}, {-1.25, 0}, {-1.25, 1e-12}, {0.25, 1e-9},
        {0.2500000001, 0}, {0.24999999, 0}, {-0.7436, 0.1318},
    };
    for (const auto& c : plain)
        p.add(c[0], c[1]);
    // On |c| = 2, and on either side of it where the vectors hand over to
    // the reference.
    for (int k = 0; k < 64; ++k) {
        const double a = 2 * std::numbers::pi * k / 64;
        for (const double r : {2.0, 1.9999975, 1.9999974, 1.99999, 1.9999, 2.0000001})
            p.add(r * std::cos(a), r * std::sin(a));
    }
    // Either side of the cardioid, the period-2 disc, and the cusp, from
    // far to well inside the shortcuts' margin.
    for (int k = 1; k < 64; ++k) {
        const double a = 2 * std::numbers::pi * k / 64;
        for (const double d : {1e-2, 1e-4, 1e-6, 1e-8, 1e-9, 3e-9, 1e-10, 1e-12, 1e-15}) {
            add_cardioid(p, a, 1 - d);
            add_cardioid(p, a, 1 + d);
            p.add(-1 + (0.25 - d) * std::cos(a), (0.25 - d) * std::sin(a));
            p.add(-1 + (0.25 + d) * std::cos(a), (0.25 + d) * std::sin(a));
        }
    }
    for (const double d : {1e-3, 1e-6, 1e-8, 1e-9, 1e-12, 1e-15})
        for (const double a : {0.0, 0.5, 1.0, 1.5, 2.0, 3.0})
            p.add(0.25 - d * std::cos(a), d * std::sin(a));
    expect_reference_counts(p, "special points", {1, 2, 3, 5, 8, 13, 21, 34});
    expect_reference_counts(p, "special points in one call", {p.size()});
}

TEST(KernelPoints, RandomPoints)
{
    std::mt19937_64 rng(977);
    std::uniform_real_distribution<double> re(-2.5, 1.5), im(-1.6, 1.6), unit(0.0, 1.0);
    points p;
    for (int k = 0; k < 60000; ++k)
        p.add(re(rng), im(rng));
    // Raw bit patterns: every exponent, NaNs and infinities included.
    for (int k = 0; k < 4000; ++k) {
        const std::uint64_t a = rng(), b = rng();
        double x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        p.add(x, y);
    }
    // Near the boundaries of the shapes the shortcuts recognise.
    for (int k = 0; k < 4000; ++k) {
        const double a = 2 * std::numbers::pi * unit(rng);
        const double d = std::pow(10.0, -16 * unit(rng));
        add_cardioid(p, a, unit(rng) < 0.5 ? 1 - d : 1 + d);
        const double r = unit(rng) < 0.5 ? 0.25 - d : 0.25 + d;
        p.add(-1 + r * std::cos(a), r * std::sin(a));
    }
    expect_reference_counts(p, "random points", {4 * YY, 1, 2399, 64, 5});
}

TEST(KernelPoints, NeighboursAcrossCountEdges)
{
    // Pairs of neighbouring doubles with different reference counts: the
    // reference's |z|^2 crosses 4 between them at the step where the lower
    // count ends. An arithmetic step that rounds even once differently from
    // the reference (a fused multiply-add, another order of operations)
    // moves that crossing by about as much as the two points lie apart in
    // the orbit, so it changes a count at a good share of such pairs, while
    // whole pictures show it only at the rare pixel.
    std::mt19937_64 rng(4099);
    std::uniform_real_distribution<double> re(-2.1, 0.6), im(-1.2, 1.2), step(-1e-3, 1e-3);
    points p;
    int lows[MAX + 1] = {};
    while (p.size() < 2 * 1500) {
        const double ci = im(rng);
        double lo = re(rng), hi = lo + step(rng);
        if (escape_count(lo, ci) == escape_count(hi, ci))
            continue;
        // Halve the gap, keeping the counts at its ends apart.
        for (;;) {
            const double mid = lo + (hi - lo) / 2;
            if (mid == lo || mid == hi)
                break;
            if (escape_count(mid, ci) == escape_count(lo, ci))
                lo = mid;
            else
                hi = mid;
        }
        ASSERT_EQ(std::nextafter(lo, hi), hi);
        ++lows[std::min(escape_count(lo, ci), escape_count(hi, ci))];
        p.add(lo, ci);
        p.add(hi, ci);
    }
    // Edges at short and long orbits alike, up to the cap.
    int kinds = 0;
    for (const int n : lows)
        kinds += n > 0 ? 1 : 0;
    ASSERT_GT(kinds, 100) << "edges at too few different counts";
    ASSERT_GT(lows[MAX - 1], 0) << "no edge at the cap";
    expect_reference_counts(p, "neighbours across count edges", {4 * YY, 3, 17});
}

TEST(KernelCalls, EverySizeWritesExactlyItsPoints)
{
    // A mix of short and long counts, so that lanes finish out of order.
    points p;
    const view v{100, 140, 140, 170};
    const points all = pixels(v);
    for (std::size_t j = 0; j < 700; ++j)
        p.add(all.cr[j * 97 % all.size()], all.ci[j * 97 % all.size()]);
    std::vector<std::uint8_t> want(p.size());
    for (std::size_t j = 0; j < p.size(); ++j)
        want[j] = static_cast<std::uint8_t>(escape_count(p.cr[j], p.ci[j]));
    constexpr std::uint8_t kGuard = 0xa5;
    config_guard guard;
    for (const config& c : configs()) {
        ASSERT_TRUE(escape::set_target(c.target));
        escape::set_shortcuts(c.shortcuts);
        for (std::size_t n = 0; n <= 200; ++n) {
            // Starting at an odd offset, and with guard bytes around.
            const std::size_t first = (n * 13) % 300 + 1;
            std::vector<std::uint8_t> out(n + 64, kGuard);
            escape::counts(p.cr.data() + first, p.ci.data() + first, n, out.data() + 32);
            for (std::size_t j = 0; j < 32; ++j) {
                ASSERT_EQ(out[j], kGuard) << "wrote before the output, n = " << n << " (" << describe(c) << ")";
                ASSERT_EQ(out[n + 32 + j], kGuard) << "wrote past the output, n = " << n << " (" << describe(c) << ")";
            }
            for (std::size_t j = 0; j < n; ++j)
                ASSERT_EQ(int{out[j + 32]}, int{want[first + j]})
                    << "point " << j << " of " << n << " (" << describe(c) << ")";
        }
    }
    // No points at all, not even valid pointers.
    escape::counts(nullptr, nullptr, 0, nullptr);
}

TEST(KernelCalls, ConcurrentCallsAgree)
{
    // The renderer may count several pieces at once from worker threads.
    const points p = pixels(zoomed(first_view, 125, 160));
    std::vector<std::uint8_t> want(p.size());
    for (std::size_t j = 0; j < p.size(); ++j)
        want[j] = static_cast<std::uint8_t>(escape_count(p.cr[j], p.ci[j]));
    constexpr int kThreads = 4;
    std::vector<std::vector<std::uint8_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            got[k].assign(p.size(), 0);
            // Each thread takes the view in its own piece sizes.
            const std::size_t piece = 300 * static_cast<std::size_t>(k + 1) + static_cast<std::size_t>(k);
            for (std::size_t j = 0; j < p.size(); j += piece) {
                const std::size_t n = std::min(piece, p.size() - j);
                escape::counts(p.cr.data() + j, p.ci.data() + j, n, got[k].data() + j);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int k = 0; k < kThreads; ++k)
        EXPECT_TRUE(got[k] == want) << "thread " << k;
}

TEST(KernelCalls, AdaptiveShortcutsKeepEveryCount)
{
    // Left to decide per call, the fast path switches the shortcuts on and
    // off as the views change character: a view inside the cardioid (where
    // they settle everything), deep seahorse views (where they find little),
    // and the first view, in the renderer's pieces. Whatever it decides,
    // every count is the reference's.
    if (escape::current_path() == escape::path::scalar)
        GTEST_SKIP() << "the scalar path has no shortcuts";
    view deep = first_view;
    for (int k = 0; k < 14; ++k) {
        const double p = std::round(((-0.7436447860 + PLANE_OFFSET) / RE_PER_UNIT - deep.tx1) /
                                    (deep.tx2 - deep.tx1) * XX);
        const double q = std::round(((0.1318252536 + PLANE_OFFSET) / IM_PER_UNIT - deep.ty1) /
                                    (deep.ty2 - deep.ty1) * YY);
        deep = zoomed(deep, static_cast<int>(p), static_cast<int>(q));
    }
    const view inside{188, 192, 156, 159};
    const view order[] = {inside, deep, first_view, inside, deep, inside};
    points p;
    for (const view& v : order) {
        const points one = pixels(v);
        for (std::size_t j = 0; j < one.size(); ++j)
            p.add(one.cr[j], one.ci[j]);
    }
    std::vector<std::uint8_t> want(p.size());
    for (std::size_t j = 0; j < p.size(); ++j)
        want[j] = static_cast<std::uint8_t>(escape_count(p.cr[j], p.ci[j]));
    config_guard guard;
    for (std::size_t i = 0; i < escape::target_count(); ++i) {
        ASSERT_TRUE(escape::set_target(escape::target_name(i)));
        escape::set_shortcut_use(escape::shortcut_use::adaptive);
        const std::vector<std::uint8_t> got = counts_in_pieces(p, {8 * YY, 3 * YY + 7});
        std::size_t wrong = 0;
        for (std::size_t j = 0; j < p.size(); ++j)
            wrong += got[j] != want[j];
        EXPECT_EQ(wrong, 0u) << escape::target_name(i);
    }
}

TEST(KernelApi, TargetsCanBeListedAndPinned)
{
    config_guard guard;
    ASSERT_GT(escape::target_count(), 0u);
    EXPECT_EQ(escape::target_name(escape::target_count()), nullptr);
    // With nothing pinned, the fast path runs the best target listed.
    ASSERT_TRUE(escape::set_target(nullptr));
    EXPECT_STREQ(escape::current_target(), escape::target_name(0));
    for (std::size_t i = 0; i < escape::target_count(); ++i) {
        ASSERT_TRUE(escape::set_target(escape::target_name(i)));
        EXPECT_STREQ(escape::current_target(), escape::target_name(i));
    }
    const std::string before = escape::current_target();
    EXPECT_FALSE(escape::set_target("NO_SUCH_TARGET"));
    EXPECT_EQ(before, escape::current_target());
    ASSERT_TRUE(escape::set_target(""));
    EXPECT_STREQ(escape::current_target(), escape::target_name(0));
}

}  // namespace
