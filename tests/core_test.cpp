// The numeric core: the view mapping, complex arithmetic, escape counts and
// grey levels, and the view rectangles that clicks produce.
#include "escape.hpp"
#include "komplex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace {

struct konv_case {
    double koord, fix, t1, t2, want;
};

TEST(Konv, MapsWindowCoordinatesOntoTheView)
{
    const konv_case cases[] = {
        {0, 400, 0, 400, 0},
        {0, 400, 12.5, -3.0e9, 12.5},  // koord 0 is t1 exactly, whatever t2
        {0, 300, -0.7, 0.9, -0.7},
        {100, 400, 0, 400, 100},
        {300, 400, 0, 400, 300},
        {75, 300, 0, 300, 75},
        {225, 300, 0, 300, 225},
        {-100, 400, 0, 400, -100},  // past the edges, the same line goes on
        {-75, 300, 0, 300, -75},
        {500, 400, 0, 400, 500},
        {137, 400, 5.25, 5.25, 5.25},  // equal edges: every coordinate is t1
        {-40, 300, -8.0, -8.0, -8.0},
    };
    for (const konv_case& c : cases)
        EXPECT_EQ(konv(c.koord, c.fix, c.t1, c.t2), c.want)
            << "konv(" << c.koord << ", " << c.fix << ", " << c.t1 << ", " << c.t2 << ")";
}

TEST(Konv, DividesFirstAndAddsTheLowEdgeLast)
{
    // Each of these gives a different double under a different order of
    // the same operations; the picture depends on this one.
    EXPECT_EQ(konv(31, 400, 0.1, 0.7), 0.14650000000000002);
    EXPECT_NE(konv(31, 400, 0.1, 0.7), 0.1 + 31 * (0.7 - 0.1) / 400);
    // The far edge is t1 + (t2 - t1), which need not be t2.
    EXPECT_EQ(konv(400, 400, 0.3, 0.9), 0.90000000000000013);
    EXPECT_EQ(konv(300, 300, -0.7, 0.2), 0.19999999999999996);
}

TEST(Komplex, MultipliesAndAddsPartByPart)
{
    struct op_case {
        komplex a, b;
        char op;
        komplex want;
    };
    const op_case cases[] = {
        {{0, 1}, {0, 1}, '*', {-1, 0}},
        {{1, 2}, {3, 4}, '*', {-5, 10}},
        {{0, 0}, {0, 0}, '*', {0, 0}},
        {{1, 2}, {3, 4}, '+', {4, 6}},
        {{-1.5, 0.25}, {2, -4}, '*', {-2.0, 6.5}},
    };
    for (const op_case& c : cases) {
        const komplex a = c.a, b = c.b;
        const komplex got = c.op == '*' ? a * b : a + b;
        EXPECT_EQ(got.re(), c.want.re()) << c.op;
        EXPECT_EQ(got.im(), c.want.im()) << c.op;
        // Neither operand changes.
        EXPECT_EQ(a.re(), c.a.re());
        EXPECT_EQ(a.im(), c.a.im());
        EXPECT_EQ(b.re(), c.b.re());
        EXPECT_EQ(b.im(), c.b.im());
    }
}

TEST(Komplex, SquaringOneValueUsesACopyOfIt)
{
    komplex z(3, -2);
    z = z * z;
    EXPECT_EQ(z.re(), 5);
    EXPECT_EQ(z.im(), -12);
}

// The pixel's coordinates pass through memory so that the compiler cannot
// fold the arithmetic at build time: the rounding under test is the one the
// program does at run time.
int first_view_count(int x, int y)
{
    volatile int vx = x, vy = y;
    return escape_count(pixel_re(vx, 0, 400), pixel_im(vy, 0, 300));
}

TEST(Escape, CountsOfNamedPixelsOfTheFirstView)
{
    struct pixel_case {
        int x, y, count;
    };
    const pixel_case cases[] = {
        {0, 150, 1},    // c = -2: |z|^2 reaches exactly 4, which counts as escaped
        {300, 150, 2},  // c = 1: 0, 1, 2 and |z|^2 = 4 ends it
        {200, 150, 255},
        {225, 150, 255},  // c = 0.25, the cusp: never escapes
        {226, 150, 30},
        {399, 150, 2},
        {0, 0, 1},
    };
    for (const pixel_case& c : cases)
        EXPECT_EQ(first_view_count(c.x, c.y), c.count) << "pixel (" << c.x << ", " << c.y << ")";
}

TEST(Escape, EdgesOfTheFirstView)
{
    for (int y = 0; y < YY; ++y) {
        EXPECT_EQ(first_view_count(0, y), 1) << "column 0, row " << y;
        const int last = first_view_count(XX - 1, y);
        EXPECT_TRUE(last == 1 || last == 2) << "column 399, row " << y << ": " << last;
    }
    for (int x = 0; x < XX; ++x)
        EXPECT_EQ(first_view_count(x, 0), 1) << "row 0, column " << x;
}

TEST(Escape, RealAxisLiesExactlyOnRow150)
{
    // Only with every operation rounded to double does row 150 map to an
    // imaginary part of exactly 0; with any extra intermediate precision
    // (or a fused multiply-add) the thin needle left of -1.4 escapes.
    volatile int row = 150, column = 200;
    EXPECT_EQ(pixel_im(row, 0, 300), 0.0);
    EXPECT_EQ(pixel_re(column, 0, 400), 0.0);
    for (int x = 1; x <= 225; ++x)
        EXPECT_EQ(first_view_count(x, 150), 255) << "column " << x;
}

TEST(Escape, NotANumberEndsTheIterationLikeAnEscape)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(escape_count(nan, 0), 1);
    EXPECT_EQ(escape_count(0, nan), 1);
    EXPECT_EQ(escape_count(inf, 0), 1);
    EXPECT_EQ(escape_count(1e300, 1e300), 1);
}

TEST(Grey, LevelsWrapAt256AndNeverReachBlack)
{
    const std::pair<int, unsigned> table[] = {{1, 15},  {2, 30},  {3, 45},  {16, 240}, {17, 255},
                                              {18, 14}, {19, 29}, {34, 254}, {35, 13}, {255, 241}};
    for (auto [count, level] : table)
        EXPECT_EQ(grey_pixel(count), level * 0x010101u) << "count " << count;

    std::set<unsigned> levels;
    for (int count = 1; count <= MAX; ++count)
        levels.insert(grey_pixel(count));
    EXPECT_EQ(levels.size(), static_cast<std::size_t>(MAX));
    EXPECT_EQ(levels.count(0u), 0u);
}

TEST(Zoom, ClicksHalveTheViewAroundTheClickedPoint)
{
    struct zoom_case {
        std::vector<std::pair<int, int>> clicks;
        view want;
    };
    const zoom_case cases[] = {
        {{{200, 150}}, {100, 300, 75, 225}},
        {{{200, 150}, {200, 150}}, {150, 250, 112.5, 187.5}},
        {{{0, 0}}, {-100, 100, -75, 75}},
        {{{399, 299}}, {299, 499, 224, 374}},
        {{{300, 100}}, {200, 400, 25, 175}},
        {{{300, 100}, {300, 100}}, {300, 400, 37.5, 112.5}},
    };
    for (const zoom_case& c : cases) {
        view v{0, 400, 0, 300};
        for (auto [px, py] : c.clicks)
            v = zoomed(v, px, py);
        EXPECT_EQ(v.tx1, c.want.tx1);
        EXPECT_EQ(v.tx2, c.want.tx2);
        EXPECT_EQ(v.ty1, c.want.ty1);
        EXPECT_EQ(v.ty2, c.want.ty2);
    }
}

TEST(Zoom, EdgesThatMeetStayTogether)
{
    view v{0, 400, 0, 300};
    int zooms = 0;
    // Clicking the centre again and again narrows the view onto one point
    // until it is thinner than the spacing of doubles there.
    while ((v.tx1 != v.tx2 || v.ty1 != v.ty2) && zooms < 200) {
        v = zoomed(v, 200, 150);
        ++zooms;
        ASSERT_LE(v.tx1, v.tx2);
        ASSERT_LE(v.ty1, v.ty2);
    }
    ASSERT_LT(zooms, 200) << "the edges never met";
    for (int more = 0; more < 20; ++more) {
        v = zoomed(v, 17 * more % 400, 11 * more % 300);
        EXPECT_EQ(v.tx1, v.tx2);
        EXPECT_EQ(v.ty1, v.ty2);
    }
    // Every column now samples the same point, and so does every row.
    for (int x = 1; x < XX; ++x)
        EXPECT_EQ(pixel_re(x, v.tx1, v.tx2), pixel_re(0, v.tx1, v.tx2));
}

}  // namespace
