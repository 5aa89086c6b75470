// The library's shapes, text, copies and files, pixel by pixel, on SDL's
// dummy video driver.
#include "graphics"
#include "probe_canvas.hpp"
#include "surface.hpp"
#include "wide.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace genv;

namespace {

using point = std::pair<int, int>;

// The pixels of a canvas that are not black.
std::set<point> lit(const canvas& c)
{
    // The set holds each lit pixel once, so tests can compare two drawings with == and count
    // pixels by size(). An empty canvas has sides of 0 and gives an empty set. A pixel painted
    // black counts as not lit, so shapes under test need a colour other than black.
    std::set<point> out;
    for (int y = 0; y < static_cast<int>(c.height()); ++y)
        for (int x = 0; x < static_cast<int>(c.width()); ++x)
            if (c.pixel(x, y) != 0)
                out.insert({x, y});
    return out;
}

// A picture as rows of '#' (lit) and '.' (black), as the canvas holds it.
std::vector<std::string> picture(const canvas& c)
{
    // The picture starts as height() rows of width() dots, and each lit pixel then overwrites one.
    // A point is (x, y), so second picks the row and first the column; swapping them would index
    // past the end on a canvas that is not square.
    std::vector<std::string> rows(c.height(), std::string(c.width(), '.'));
    for (const point& p : lit(c))
        rows[static_cast<std::size_t>(p.second)][static_cast<std::size_t>(p.first)] = '#';
    return rows;
}

// Ends each row with a newline, so that a failed comparison prints both pictures as blocks that
// can be read side by side.
std::string joined(const std::vector<std::string>& rows)
{
    std::string s;
    for (const std::string& r : rows)
        s += r + "\n";
    return s;
}

// Every pixel a word of its own, none of them black.
void fill_pattern(canvas& c, int seed)
{
    // Red is x + 1 and green y + 1, so neither is 0 and no two pixels share a word while both
    // sides stay within 255. The seed is the blue byte and tells two patterned canvases apart:
    // pixel (3, 2) with seed 2 is 0x00040302. The pen is left on the last pixel, so callers move
    // it before they draw.
    for (int y = 0; y < static_cast<int>(c.height()); ++y)
        for (int x = 0; x < static_cast<int>(c.width()); ++x)
            c << move_to(x, y) << color(x + 1, y + 1, seed) << dot;
}

// The pixels go row by row, so pixel (x, y) is at index y * width + x. The copy tests look up old
// pixels by that formula and depend on this order.
std::vector<std::uint32_t> snapshot(const canvas& c)
{
    std::vector<std::uint32_t> px;
    for (int y = 0; y < static_cast<int>(c.height()); ++y)
        for (int x = 0; x < static_cast<int>(c.width()); ++x)
            px.push_back(c.pixel(x, y));
    return px;
}

TEST(Lines, KnownLinesHaveTheirPixels)
{
    // A minor step is the true offset rounded to the nearest pixel, with a half going away from
    // the pen. In the first row, a line by (8, 3), step 4 lies at 4 * 3 / 8 = 1.5 and is drawn at
    // 2, so column 5 is lit in row 1 + 2 = 3. The last row is a line of no length, which still
    // lights the pen's own pixel.
    const struct {
        int w, h, x0, y0, dx, dy;
        std::vector<std::string> want;
    } cases[] = {
        {11, 6, 1, 1, 8, 3,
         {"...........", ".##........", "...##......", ".....###...", "........##.", "..........."}},
        {4, 6, 2, 0, -2, 5, {"..#.", "..#.", ".#..", ".#..", "#...", "#..."}},
        {5, 3, 4, 2, -4, 0, {".....", ".....", "#####"}},
        {3, 3, 1, 1, 0, 0, {"...", ".#.", "..."}},
    };
    for (const auto& c : cases) {
        canvas cv(c.w, c.h);
        cv << move_to(c.x0, c.y0) << color(255, 255, 255) << line(c.dx, c.dy);
        EXPECT_EQ(joined(picture(cv)), joined(c.want)) << "line from " << c.x0 << "," << c.y0 << " by " << c.dx << ","
                                                       << c.dy;
        // These lines lie wholly on their canvases, so the pen ends at the start plus the offset.
        // A line that is cut off leaves the pen where it was, which later tests check.
        EXPECT_EQ(cv.x(), c.x0 + c.dx);
        EXPECT_EQ(cv.y(), c.y0 + c.dy);
    }
}

TEST(Lines, EveryOctantIsTheNearestPixelOfEachStep)
{
    // From the centre of a 41 x 41 canvas, lines into each of the eight
    // octants, both axes and both diagonals: one pixel per step along the
    // longer axis, each within half a pixel of the true line, both ends
    // drawn, and nothing else.
    const point targets[] = {{33, 25}, {25, 33}, {7, 25}, {15, 33}, {7, 15}, {15, 7}, {33, 15}, {25, 7},
                             {40, 20}, {20, 0},  {0, 20}, {20, 40}, {0, 0},  {40, 40}, {0, 40}, {38, 3}};
    // No target is the centre itself, so the longer side is at least 1 and the division by it
    // below is defined.
    for (const point& t : targets) {
        canvas c(41, 41);
        c << move_to(20, 20) << color(1, 2, 3);
        EXPECT_TRUE(c.draw_line_to(t.first, t.second));
        const int dx = t.first - 20, dy = t.second - 20;
        // On a diagonal both sides are equal and x is taken as the longer axis; either choice
        // gives the same pixels there, since the slope is 1 or -1.
        const bool x_major = std::abs(dx) >= std::abs(dy);
        // A line has one pixel for each step and one for the start. To (33, 25) the offsets are 13
        // and 5, so 13 steps and 14 pixels are expected.
        const int steps = std::max(std::abs(dx), std::abs(dy));
        const std::set<point> got = lit(c);
        EXPECT_EQ(got.size(), static_cast<std::size_t>(steps + 1)) << "to " << t.first << "," << t.second;
        EXPECT_TRUE(got.count({20, 20}) && got.count(t)) << "an end is missing";
        // Collects the distinct steps along the longer axis. If two pixels shared a step, the set
        // would end up smaller than the number of pixels, even if both lay close enough to the
        // true line.
        std::set<int> majors;
        for (const point& p : got) {
            const int major = x_major ? p.first - 20 : p.second - 20;
            const int minor = x_major ? p.second - 20 : p.first - 20;
            majors.insert(major);
            // The true offset across the line at this step, worked out in floating point apart
            // from the library's integer arithmetic. For the line by (13, 5), step 4 gives 4 * 5 /
            // 13, about 1.54, so only a pixel at offset 2 is within half a pixel of it.
            const double exact = static_cast<double>(major) * (x_major ? dy : dx) / (x_major ? dx : dy);
            EXPECT_LE(std::fabs(minor - exact), 0.5) << "pixel " << p.first << "," << p.second << " of the line to "
                                                     << t.first << "," << t.second;
        }
        EXPECT_EQ(majors.size(), got.size()) << "two pixels on one step";
        EXPECT_EQ(c.pixel(t.first, t.second), 0x00010203u);
        EXPECT_EQ(c.x(), t.first);
        EXPECT_EQ(c.y(), t.second);
    }
}

TEST(Lines, ACutOffLineHasThePixelsOfTheWholeOneThatLieOnTheCanvas)
{
    // The same line drawn whole on a large canvas, 600 pixels in from its
    // edges, and cut off on a small one: the small one must be that window
    // of the large one, and the pen stays where the line left the canvas.
    constexpr int off = 600, w = 20, h = 15;
    const struct {
        int x0, y0, x1, y1;
    } cases[] = {{3, 4, -500, 10},  {0, 0, 590, 7},  {19, 14, -100, -580}, {10, 7, 10, 590},
                 {5, 5, 300, -301}, {19, 0, -580, 590}, {0, 14, 37, -11},  {7, 3, -2, -1}};
    // The canvas is 1220 x 1215, which leaves room for every end in the table once 600 is added:
    // the farthest ones, 590 and -580, become 1190 and 20. A new case must keep its ends within
    // that margin, or the reference line would itself be cut off.
    canvas big(w + 2 * off, h + 2 * off);
    for (const auto& c : cases) {
        // The large canvas is shared by the cases, so the previous line is painted over in black
        // first. The pen goes to (0, 0) before that because box_to fills from the pen to the given
        // corner.
        big << move_to(0, 0) << color(0, 0, 0) << box_to(big.width() - 1, big.height() - 1);
        big << move_to(c.x0 + off, c.y0 + off) << color(200, 100, 50) << line_to(c.x1 + off, c.y1 + off);
        canvas small(w, h);
        small << move_to(c.x0, c.y0) << color(200, 100, 50);
        // The end is off the small canvas in every case, so the result is false although part of
        // the line is drawn.
        EXPECT_FALSE(small.draw_line_to(c.x1, c.y1));
        int wrong = 0;
        // Compares black pixels as well as lit ones, so both a missing pixel and an extra one
        // count. A cut that restarted the rounding at the canvas's edge, rather than keeping the
        // whole line's steps, would show up here as shifted pixels.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                wrong += small.pixel(x, y) != big.pixel(x + off, y + off);
        EXPECT_EQ(wrong, 0) << "line " << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
        EXPECT_EQ(small.x(), c.x0);
        EXPECT_EQ(small.y(), c.y0);
    }
}

TEST(Lines, TheLongestLinesAreCutOffWithoutWalkingThem)
{
    // Ends as far out as an int reaches: only the part on the canvas is
    // drawn, still the nearest pixel of each step.
    const struct {
        int x0, y0, dx, dy;
    } cases[] = {{0, 0, INT_MAX, INT_MAX / 2}, {19, 14, INT_MIN, INT_MIN}, {5, 5, INT_MAX, INT_MAX},
                 {10, 0, -7, INT_MAX},         {0, 14, INT_MAX, INT_MIN}};
    for (const auto& c : cases) {
        canvas cv(20, 15);
        // The pen plus the offset can pass the range of an int, as 5 + INT_MAX does, so the end of
        // such a line has to be formed in a wider type.
        cv << move_to(c.x0, c.y0) << color(9, 9, 9) << line(c.dx, c.dy);
        EXPECT_EQ(cv.x(), c.x0);
        // The absolute values are taken as long long because that of INT_MIN does not fit an int.
        // It also makes INT_MIN longer than INT_MAX by one, so the last case counts as steeper
        // than a diagonal.
        const bool x_major = std::llabs(c.dx) >= std::llabs(c.dy);
        const long double slope = static_cast<long double>(x_major ? c.dy : c.dx) / (x_major ? c.dx : c.dy);
        const std::set<point> got = lit(cv);
        EXPECT_FALSE(got.empty());
        std::set<int> majors;
        for (const point& p : got) {
            const int major = x_major ? p.first - c.x0 : p.second - c.y0;
            const int minor = x_major ? p.second - c.y0 : p.first - c.x0;
            majors.insert(major);
            // The small allowance covers the rounding of the floating-point slope, not of the
            // library's pixels: a pixel that is off by a whole step misses the bound by far more
            // than 1e-9.
            EXPECT_LE(std::fabs(static_cast<double>(minor - major * slope)), 0.5 + 1e-9)
                << p.first << "," << p.second << " of the line by " << c.dx << "," << c.dy;
        }
        EXPECT_EQ(majors.size(), got.size());
        // Every step from the pen to the canvas's edge is there.
        const int reach = x_major ? (c.dx > 0 ? 19 - c.x0 : c.x0) : (c.dy > 0 ? 14 - c.y0 : c.y0);
        // The distance along the longer axis alone can overstate the count, because the line may
        // leave across the other edge first. From (5, 5) on the diagonal the right edge is 14
        // steps away but the bottom only 9, which gives 10 pixels. The required number is
        // therefore capped at 10, which every case reaches.
        EXPECT_GE(static_cast<int>(got.size()), std::min<int>(reach + 1, 10));
    }
}

TEST(Lines, TheStepsWideArithmeticIsExactAtTheEndsOfItsRange)
{
    // Exact quotients and remainders (worked out apart from this code) at
    // the ends of the range: full 64-bit operands, a sum that carries into
    // the high half, divisors past 2^63, where the remainder's top bit
    // shifts out while dividing. Both the path 32-bit targets take and the
    // one they lack must give them.
    const struct {
        // Each row states that a * b + c, taken at full width, divided by d gives q with remainder
        // r. For example 7 * (2^63 + 5) + 0 divided by 2^63 is 7, with 7 * 5 = 35, or 0x23, left
        // over. New rows need a quotient that fits 64 bits, since q holds no more.
        std::uint64_t a, b, c, d, q, r;
    } cases[] = {
        {0x0u, 0x0u, 0x0u, 0x1u, 0x0u, 0x0u},
        {0xffffffffffffffffu, 0x1u, 0x0u, 0xffffffffffffffffu, 0x1u, 0x0u},
        {0x4000000000000000u, 0x2000000000000000u, 0x2000000000000000u, 0x4000000000000000u, 0x2000000000000000u,
         0x2000000000000000u},
        {0x7ffffffffffffffeu, 0x1fffffffffffffffu, 0x2000000000000000u, 0x4000000000000002u, 0x3ffffffffffffffbu,
         0x200000000000000cu},
        {0xffffffffffffffffu, 0xfffffffffffffffeu, 0xffffffffffffffffu, 0xffffffffffffffffu, 0xffffffffffffffffu, 0x0u},
        {0x100000001u, 0xffffffffu, 0x5u, 0x3u, 0x5555555555555556u, 0x2u},
        {0xfedcba9876543210u, 0x123456789abcdefu, 0xffffffffffffffffu, 0x123456789abcdf0u, 0xfedcba9876543210u,
         0x123456789abcdefu},
        {0x8000000000000000u, 0x3u, 0x1u, 0x4000000000000000u, 0x6u, 0x1u},
        {0x7u, 0x8000000000000005u, 0x0u, 0x8000000000000000u, 0x7u, 0x23u},
        {0xffffffffffffffffu, 0xffffffffffffffffu, 0x0u, 0xffffffffffffffffu, 0xffffffffffffffffu, 0x0u},
    };
    for (const auto& c : cases) {
        // Both functions are held to the same table, so the portable one is tested even on
        // machines whose compiler has a 128-bit type.
        for (const wide::quotient got : {wide::mul_add_div_portable(c.a, c.b, c.c, c.d), wide::mul_add_div(c.a, c.b, c.c, c.d)}) {
            EXPECT_EQ(got.q, c.q) << std::hex << c.a << " * " << c.b << " + " << c.c << " / " << c.d;
            EXPECT_EQ(got.r, c.r) << std::hex << c.a << " * " << c.b << " + " << c.c << " / " << c.d;
        }
    }
#ifdef __SIZEOF_INT128__
    // And beside the native type, the operands a line's steps give it
    // (2 i, rise, length, 2 length with rise <= length <= 2^61), drawn at
    // random with their sizes spread over every bit width.
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    // A small xorshift generator. The fixed start makes the sequence the same on every run, so a
    // reported triple can be reproduced. The state must not start at 0, because the shifts and
    // exclusive-ors would then give 0 for ever.
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int k = 0; k < 20000; ++k) {
        // The random shift of 0 to 63 bits makes short lengths as likely to turn up as long ones.
        // The remainder and the + 1 then bring the length into 1 to 2^61, so the divisor 2 *
        // length is neither 0 nor too large for 64 bits.
        const std::uint64_t length = (next() >> (next() % 64)) % (std::uint64_t{1} << 61) + 1;
        const std::uint64_t rise = next() % (length + 1), i = next() % (length + 1);
        const wide::quotient got = wide::mul_add_div_portable(2 * i, rise, length, 2 * length);
        // Adding length before dividing by 2 * length rounds i * rise / length to the nearest
        // whole number, halves upwards. With i = 4, rise = 3 and length = 8 it is (8 * 3 + 8) / 16
        // = 2, for a true value of 1.5. The sum stays below 2^124, well within 128 bits.
        const unsigned __int128 n = static_cast<unsigned __int128>(2 * i) * rise + length;
        // An assertion that ends the test, since one wrong formula would otherwise print thousands
        // of failures.
        ASSERT_EQ(got.q, static_cast<std::uint64_t>(n / (2 * length))) << i << " " << rise << " " << length;
        ASSERT_EQ(got.r, static_cast<std::uint64_t>(n % (2 * length))) << i << " " << rise << " " << length;
    }
#endif
}

TEST(Lines, EndsBeyondWhatTheStepsHoldAreRefused)
{
    // Up to 2^60 from the origin a line is cut off as any other; past it
    // (to the farthest 64-bit points) nothing is drawn and the pen stays.
    constexpr std::int64_t reach = std::int64_t{1} << 60;
    // Each end here is off the canvas, so draw_line_to returns false for all of them. The drawn
    // field tells the two kinds of false apart: cut off with some pixels lit, or refused with
    // none.
    const struct {
        std::int64_t x, y;
        bool drawn;
    } cases[] = {{reach, 3, true},
                 {-reach, -reach, true},
                 {reach + 1, 3, false},
                 {3, -reach - 1, false},
                 {INT64_MIN, 3, false},
                 {INT64_MAX, INT64_MIN, false},
                 {INT64_MIN, INT64_MAX, false}};
    for (const auto& c : cases) {
        canvas cv(20, 15);
        cv << move_to(5, 3) << color(9, 9, 9);
        EXPECT_FALSE(cv.draw_line_to(c.x, c.y)) << c.x << "," << c.y;
        EXPECT_EQ(cv.x(), 5);
        EXPECT_EQ(cv.y(), 3);
        // The canvas is new for each case, so one lit pixel is enough to show that drawing took
        // place.
        EXPECT_EQ(!lit(cv).empty(), c.drawn) << c.x << "," << c.y;
    }
    // The horizontal one reaches the right edge along the pen's row.
    canvas cv(20, 15);
    cv << move_to(5, 3) << color(9, 9, 9);
    // The pen is at (5, 3) and the canvas 20 wide, so columns 5 to 19 of row 3 are expected, 15
    // pixels, with none lost at either end.
    cv.draw_line_to(reach, 3);
    std::set<point> row;
    for (int x = 5; x < 20; ++x)
        row.insert({x, 3});
    EXPECT_EQ(lit(cv), row);
}

TEST(Boxes, FilledAndCutOffAtTheEdges)
{
    // One box drawn from the pen at (px, py). When absolute is set, a and b are the opposite
    // corner given to box_to; otherwise they are the signed width and height given to box.
    struct box_case {
        const char* what;
        int px, py;
        bool absolute;
        int a, b;
        int x0, y0, x1, y1;  // the pixels lit, inclusive; x0 > x1 for none
        int pen_x, pen_y;
    };
    // The pen's pixel counts as part of a side, so a width of 4 from column 2 covers 2 to 5, and
    // one of -3 covers 0 to 2. A box that fits moves the pen to its opposite corner. One that is
    // cut off still fills what is on the canvas but leaves the pen: a width of -4 from column 2
    // would reach -1, so 0 to 2 are lit and the pen stays at 2.
    const box_case cases[] = {
        {"right and down", 2, 3, false, 4, 2, 2, 3, 5, 4, 5, 4},
        {"left and up", 2, 3, false, -3, -2, 0, 2, 2, 3, 0, 2},
        {"past the left edge", 2, 3, false, -4, 1, 0, 3, 2, 3, 2, 3},
        {"one pixel in the corner", 9, 7, false, 1, 1, 9, 7, 9, 7, 9, 7},
        {"as large as an int", 4, 4, false, INT_MAX, INT_MAX, 4, 4, 9, 7, 4, 4},
        {"as far left as an int", 4, 4, false, INT_MIN, 1, 0, 4, 4, 4, 4, 4},
        {"a side of 0", 4, 4, false, 0, 5, 1, 0, 0, 0, 4, 4},
        {"to a corner", 1, 1, true, 8, 6, 1, 1, 8, 6, 8, 6},
        {"to far outside", 8, 6, true, -100, 100, 0, 6, 8, 7, 8, 6},
        {"to the pen", 3, 3, true, 3, 3, 3, 3, 3, 3, 3, 3},
    };
    for (const box_case& c : cases) {
        probe_canvas cv(10, 8);
        cv << move_to(c.px, c.py) << color(0, 0, 77);
        if (c.absolute)
            cv << box_to(c.a, c.b);
        else
            cv << box(c.a, c.b);
        // The table's corners are inclusive. For the side of 0, x0 is 1 and x1 is 0, so the loop
        // adds nothing and the expected set is empty.
        std::set<point> want;
        for (int y = c.y0; y <= c.y1; ++y)
            for (int x = c.x0; x <= c.x1; ++x)
                want.insert({x, y});
        EXPECT_EQ(lit(cv), want) << c.what;
        EXPECT_EQ(cv.x(), c.pen_x) << c.what;
        EXPECT_EQ(cv.y(), c.pen_y) << c.what;
        // The changed rectangle excludes its right and bottom edges, unlike the table, hence the +
        // 1: pixels 2 to 5 by 3 to 4 become {2, 3, 6, 5}. A drawing that lit nothing must leave it
        // at four zeros.
        const std::array<long long, 4> rect =
            want.empty() ? std::array<long long, 4>{0, 0, 0, 0}
                         : std::array<long long, 4>{c.x0, c.y0, c.x1 + 1, c.y1 + 1};
        EXPECT_EQ(cv.changed(), rect) << c.what;
    }
}

TEST(Boxes, TheResultSaysWhetherTheWholeBoxWasDrawn)
{
    canvas c(10, 8);
    // The calls build on each other. The first box moves the pen to (9, 7), the last pixel of the
    // canvas, the next two run one pixel past an edge and leave it there, and the last one fills
    // back to (0, 0).
    c << move_to(2, 2);
    EXPECT_TRUE(c.draw_box_to(9, 7));
    EXPECT_FALSE(c.draw_box_to(10, 7));
    EXPECT_FALSE(c.draw_box_to(0, -1));
    EXPECT_TRUE(c.draw_box_to(0, 0));
}

TEST(Canvases, EmptyAndOversizedCanvasesRefuseEverything)
{
    // The large sides also catch arithmetic that wraps: 65536 * 65536 is 0 in 32 bits, and
    // UINT_MAX + 1 is 0 as well. A size check made on the product or on a rounded-up side would
    // let these through.
    const struct {
        unsigned w, h;
    } bad[] = {{0, 5}, {5, 0}, {0, 0}, {canvas::max_side + 1, 1}, {1, canvas::max_side + 1}, {UINT_MAX, UINT_MAX},
               {65536, 65536}};
    canvas other(4, 4);
    fill_pattern(other, 1);
    for (const auto& b : bad) {
        canvas c(b.w, b.h);
        // Both sides must read 0 even when only one of them was bad, so that testing either is
        // enough to recognise an empty canvas.
        EXPECT_EQ(c.width(), 0u) << b.w << "x" << b.h;
        EXPECT_EQ(c.height(), 0u);
        // Manipulators return the canvas and not a result, so this line only has to do nothing and
        // come back. The named calls after it check the refusals.
        c << color(1, 2, 3) << dot << line(5, 5) << box(3, 3) << text("x") << stamp(other);
        EXPECT_FALSE(c.draw_line_to(1, 1));
        EXPECT_FALSE(c.draw_box_to(1, 1));
        EXPECT_FALSE(c.draw_text("abc"));
        EXPECT_FALSE(c.copy_from(other, 0, 0, 4, 4));
        // An empty canvas is refused as the source of a copy as well as the target.
        EXPECT_FALSE(other.copy_from(c, 0, 0, 4, 4));
        EXPECT_FALSE(c.save_bmp("/tmp/genv-never-written.bmp"));
        EXPECT_EQ(c.pixel(0, 0), 0u);
    }
    // The largest side there is still makes a canvas, drawn to its end.
    canvas wide(canvas::max_side, 2);
    ASSERT_EQ(wide.width(), canvas::max_side);
    // The end lies far past the right edge, so the line is cut off there. The last column of row 1
    // must be lit, and row 0 must stay black, which would fail if a long row ran into its
    // neighbour.
    wide << move_to(0, 1) << color(5, 6, 7) << line_to(INT_MAX, 1);
    EXPECT_EQ(wide.pixel(canvas::max_side - 1, 1), 0x00050607u);
    EXPECT_EQ(wide.pixel(canvas::max_side - 1, 0), 0u);
}

// ------------------------------------------------------------------ text

TEST(Text, TheBuiltInFontDrawsAKnownString)
{
    // The width is just enough for the pen to move on: four characters of 6 pixels from column 1
    // end at column 25, the last one of 26.
    canvas c(26, 12);
    c << move_to(1, 1) << color(10, 20, 30) << text("Hi g");
    const std::vector<std::string> want = {
        "..........................",
        ".#...#...#................",
        ".#...#....................",
        ".#...#..##..........####..",
        ".#####...#.........#...#..",
        ".#...#...#.........#...#..",
        ".#...#...#.........#...#..",
        ".#...#..###.........####..",
        ".......................#..",
        "....................###...",
        "..........................",
        "..........................",
    };
    // The pen marks the top left of the text, not its baseline. With the pen on row 1, the 7 rows
    // of the ascent are 1 to 7, where the H stands, and the tail of the g uses rows 8 and 9 of the
    // descent.
    EXPECT_EQ(joined(picture(c)), joined(want));
    for (const point& p : lit(c))
        EXPECT_EQ(c.pixel(p.first, p.second), 0x000a141eu);
    EXPECT_EQ(c.x(), 25) << "the pen moves on by the text's width";
    EXPECT_EQ(c.text_width("Hi g"), 24);
    EXPECT_EQ(c.cascent(), 7);
    EXPECT_EQ(c.cdescent(), 3);
}

TEST(Text, EveryCharacterIsOneCell)
{
    canvas c(200, 12);
    const struct {
        const char* s;
        int chars;
    } cases[] = {{"", 0},           {"a", 1},          {"\xc3\xa9t\xc3\xa9", 3},  {"\xf0\x9f\x98\x80", 1},
                 {"\xff\xfe", 2},   {"\xe2\x82", 2},   {"\xc0\xaf", 2},           {"\xed\xa0\x80", 3}};
    // A well-formed sequence is one cell whatever its length in bytes, so the four bytes from 0xf0
    // measure 6. In malformed input each byte that begins no character takes a cell of its own:
    // the cut-short pair 0xe2 0x82 measures 12, and the three bytes from 0xed, which would encode
    // a surrogate, 18.
    for (const auto& t : cases)
        EXPECT_EQ(c.text_width(t.s), 6 * t.chars) << t.s;
    // A character the font has not is a hollow box, the same for all.
    canvas a(12, 10), b(12, 10);
    a << color(1, 1, 1) << text("\xc3\xa9");
    b << color(1, 1, 1) << text("\xe2\x82\xac");
    EXPECT_EQ(snapshot(a), snapshot(b));
    // Two rows of 5 and two columns of the 5 pixels between them make 20.
    EXPECT_EQ(lit(a).size(), 20u) << "the outline of a 5 x 7 box";
}

TEST(Text, CutOffTextIsTheVisiblePartOfTheWhole)
{
    canvas whole(60, 30), cut(26, 12);
    // On the wide canvas the text ends at column 44 and fits. On the one 26 wide only columns 20
    // to 25 remain, which is the cell of the H, so the comparison covers a cut through the string
    // as well as its edge.
    whole << move_to(20, 5) << color(255, 0, 0) << text("Hi g");
    cut << move_to(20, 5) << color(255, 0, 0);
    EXPECT_FALSE(cut.draw_text("Hi g"));
    int wrong = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 26; ++x)
            wrong += cut.pixel(x, y) != whole.pixel(x, y);
    // The pixels match even though the call returned false: text that is cut off is drawn as far
    // as it shows, not dropped.
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(cut.x(), 20) << "the end of the text is off the canvas";
    EXPECT_FALSE(lit(cut).empty());
}

#ifdef GENV_TEST_FONT
constexpr const char* test_font = GENV_TEST_FONT;
#else
constexpr const char* test_font = "";
#endif

bool have_test_font()
{
    // The path is fixed when the tests are built but the file is looked for when they run, so a
    // machine without the font leaves out the TrueType checks instead of failing them.
    return *test_font && access(test_font, R_OK) == 0;
}

TEST(Text, AFontThatCannotBeReadIsRefusedAndTheOldOneKept)
{
    const std::string not_a_font = testing::TempDir() + "genv-not-a-font.ttf";
    std::ofstream(not_a_font) << "this is not a font\n";
    canvas c(10, 10);
    // Three different failures: no such file, a readable file that is not a font, and an empty
    // name.
    for (const std::string& file : {std::string("/nonexistent/font.ttf"), not_a_font, std::string("")}) {
        EXPECT_FALSE(c.load_font(file, 12)) << file;
        // Two characters at 6 pixels each. Any other width would mean that the failed load had
        // already replaced the font in use.
        EXPECT_EQ(c.text_width("ab"), 12) << "still the built-in font";
    }
    if (have_test_font()) {
        // The accepted sizes are 1 to 1000 points. These calls name a font that can be read, so
        // only the size can be the reason for the refusal.
        EXPECT_FALSE(c.load_font(test_font, 0));
        EXPECT_FALSE(c.load_font(test_font, -3));
        EXPECT_FALSE(c.load_font(test_font, 1001));
        EXPECT_EQ(c.cascent(), 7);
    }
    std::remove(not_a_font.c_str());
}

TEST(Text, ATrueTypeFontDrawsInThePenColourWithinItsLine)
{
    if (!have_test_font())
        GTEST_SKIP() << "no DejaVu Sans here (Debian package fonts-dejavu-core)";
    // Both ways of rendering go through the same checks. Only without smoothing must every lit
    // pixel be the full pen colour.
    for (const bool smooth : {true, false}) {
        canvas c(200, 60);
        ASSERT_TRUE(c.load_font(test_font, 20, smooth));
        EXPECT_GT(c.cascent(), 10);
        EXPECT_GT(c.cdescent(), 0);
        const int w = c.text_width("Hello");
        EXPECT_GT(w, 30);
        EXPECT_GT(c.text_width("Hello, world"), w);
        EXPECT_EQ(c.text_width(""), 0);
        c << move_to(10, 5) << color(255, 0, 0);
        EXPECT_TRUE(c.draw_text("Hello"));
        EXPECT_EQ(c.x(), 10 + w);
        int full = 0;
        // The canvas is black and the pen pure red, so a partly covered pixel is a darker red.
        // Green or blue in it would mean that channels were mixed up in blending.
        for (const point& p : lit(c)) {
            const std::uint32_t v = c.pixel(p.first, p.second);
            EXPECT_EQ(v & 0x0000ffffu, 0u) << "red mixed into black stays red";
            if (!smooth) {
                EXPECT_EQ(v, 0x00ff0000u) << "without smoothing a pixel is the pen colour or untouched";
            }
            full += v == 0x00ff0000u;
            EXPECT_GE(p.first, 10);
            EXPECT_LT(p.first, 10 + w);
            EXPECT_GE(p.second, 5);
            EXPECT_LE(p.second, 5 + c.cascent() + c.cdescent());
        }
        EXPECT_GT(full, 30) << "the strokes are drawn in the pen colour";
        // The same text drawn again elsewhere is the same picture, shifted.
        canvas d(200, 60);
        // This canvas loads the font for itself, so the comparison also shows that two loads of
        // one file at one size give the same glyphs.
        ASSERT_TRUE(d.load_font(test_font, 20, smooth));
        d << move_to(13, 9) << color(255, 0, 0) << text("Hello");
        int wrong = 0;
        // The pen moved from (10, 5) to (13, 9), hence the shift by 3 and 4. The loop stops at 180
        // by 50, so that the shifted position stays on the 200 x 60 canvas.
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 180; ++x)
                wrong += c.pixel(x, y) != d.pixel(x + 3, y + 4);
        EXPECT_EQ(wrong, 0);
        // Over a background the coverage mixes the two.
        canvas e(200, 60);
        ASSERT_TRUE(e.load_font(test_font, 20, smooth));
        // The box fills the whole canvas and leaves the pen in the far corner, so the pen has to
        // be moved back before the text is drawn.
        e << color(0, 0, 200) << box(200, 60) << move_to(10, 5) << color(255, 0, 0) << text("Hello");
        for (const point& p : lit(c)) {
            const std::uint32_t v = e.pixel(p.first, p.second);
            const std::uint32_t red = v >> 16, blue = v & 0xff;
            EXPECT_EQ((v >> 8) & 0xff, 0u);
            // Neither background has any red, so the red byte depends on the coverage alone and
            // must be the same over black and over blue.
            EXPECT_EQ(red, c.pixel(p.first, p.second) >> 16) << "the same coverage";
            // With coverage a, red is 255 * a and blue 200 * (1 - a), so red * 200 + blue * 255 is
            // 51000 for any a. Rounding may move each channel by one, which shifts the sum by up
            // to 200 for red and 255 for blue; that is the tolerance.
            EXPECT_LE(std::abs(static_cast<int>(red * 200 + blue * 255) - 255 * 200), 255 + 200)
                << "red and blue share the pixel by coverage";
        }
        // Back to the built-in font.
        c.builtin_font();
        EXPECT_EQ(c.text_width("Hello"), 30);
    }
}

TEST(Text, TrueTypeTextThatCannotBeMadeIsRefused)
{
    if (!have_test_font())
        GTEST_SKIP() << "no DejaVu Sans here (Debian package fonts-dejavu-core)";
    canvas c(50, 50);
    // 1000 points is the largest size load_font takes, so a short string is enough to pass the
    // width a surface can have.
    ASSERT_TRUE(c.load_font(test_font, 1000));
    // Wider than any surface: refused, nothing drawn.
    c << color(255, 255, 255);
    EXPECT_FALSE(c.draw_text(std::string(40, 'W')));
    EXPECT_TRUE(lit(c).empty());
    // Cut off at the canvas: drawn, false.
    canvas low(400, 200);
    ASSERT_TRUE(low.load_font(test_font, 300));
    low << color(255, 255, 255);
    // The result is the same false as for the refused text above, so only the lit pixels tell text
    // that was cut off from text that was not drawn.
    EXPECT_FALSE(low.draw_text("W"));
    EXPECT_FALSE(lit(low).empty());
    // Malformed UTF-8 reaches the engine as U+FFFD, one a byte that begins
    // no character, not as it came.
    ASSERT_TRUE(c.load_font(test_font, 10));
    // Two stray bytes must measure as two replacement characters, each written here as 0xef 0xbf
    // 0xbd. The check that follows rules out the two widths being equal only because both are 0.
    EXPECT_EQ(c.text_width("\xe2\x82"), c.text_width("\xef\xbf\xbd\xef\xbf\xbd"));
    EXPECT_GT(c.text_width("\xe2\x82"), 0);
}

// ----------------------------------------------------------------- copies

TEST(Copies, APartLandsAtThePenCutOffAtBothEdges)
{
    // A part of w x h taken at (sx, sy) of the source and put at the pen. The key is a pixel word
    // to leave out, or -1 for none, and whole is the result copy_from must give.
    struct copy_case {
        const char* what;
        int dst_w, dst_h, pen_x, pen_y;
        int sx, sy, w, h;
        std::int64_t key;
        bool whole;
    };
    // The source is 8 x 6; its pixel (3, 2) is the key colour below.
    const copy_case cases[] = {
        {"whole, inside", 12, 10, 2, 3, 0, 0, 8, 6, -1, true},
        {"a part", 12, 10, 0, 0, 2, 1, 3, 4, -1, true},
        {"past the right and bottom", 12, 10, 7, 6, 0, 0, 8, 6, -1, false},
        {"part reaching before the source", 12, 10, 1, 1, -2, -3, 6, 6, -1, false},
        {"part reaching past the source", 12, 10, 0, 0, 5, 4, 10, 10, -1, false},
        {"transparent colour", 12, 10, 2, 2, 0, 0, 8, 6, 0x00040302, true},
        {"transparent colour, cut off", 5, 4, 1, 1, 1, 0, 8, 6, 0x00040302, false},
        {"empty part", 12, 10, 2, 2, 0, 0, 0, 6, -1, false},
        {"negative part", 12, 10, 2, 2, 0, 0, 8, -6, -1, false},
        {"a huge part", 12, 10, 0, 0, INT_MIN, INT_MIN, INT_MAX, INT_MAX, -1, false},
    };
    canvas src(8, 6);
    fill_pattern(src, 2);
    ASSERT_EQ(src.pixel(3, 2), 0x00040302u);
    for (const copy_case& c : cases) {
        canvas dst(c.dst_w, c.dst_h);
        // The seed differs from the source's, so an old pixel and a copied one differ in the blue
        // byte at least, and a pixel left uncopied cannot pass for a copied one.
        fill_pattern(dst, 9);
        const std::vector<std::uint32_t> before = snapshot(dst);
        dst << move_to(c.pen_x, c.pen_y);
        // The result is true only if the part is not empty and lies wholly inside both the source
        // and the canvas. Pixels left out for their colour do not make it false.
        EXPECT_EQ(dst.copy_from(src, c.sx, c.sy, c.w, c.h, c.key), c.whole) << c.what;
        // What each pixel must be, one at a time.
        int wrong = 0, copied = 0;
        for (int y = 0; y < c.dst_h; ++y)
            for (int x = 0; x < c.dst_w; ++x) {
                // (u, v) is the position within the part and (fx, fy) the one in the source. For
                // the part from (-2, -3) with the pen at (1, 1), source pixel (0, 0) is at u = 2,
                // v = 3 and lands on (3, 4): cutting off the part's start must not pull the rest
                // towards the pen. The sums are 64-bit because sx and sy go down to INT_MIN.
                const std::int64_t u = x - c.pen_x, v = y - c.pen_y;
                const std::int64_t fx = c.sx + u, fy = c.sy + v;
                std::uint32_t want = before[static_cast<std::size_t>(y * c.dst_w + x)];
                if (u >= 0 && v >= 0 && u < c.w && v < c.h && fx >= 0 && fy >= 0 && fx < 8 && fy < 6) {
                    const std::uint32_t from = src.pixel(static_cast<int>(fx), static_cast<int>(fy));
                    // A pixel word widened to 64 bits is never negative, so a key of -1 matches no
                    // pixel and everything is copied.
                    if (static_cast<std::int64_t>(from) != c.key) {
                        want = from;
                        ++copied;
                    }
                }
                wrong += dst.pixel(x, y) != want;
            }
        EXPECT_EQ(wrong, 0) << c.what;
        EXPECT_EQ(dst.x(), c.pen_x) << "a copy leaves the pen";
        // The empty, negative and huge parts are left out here because they rightly copy nothing.
        // The huge one starts at INT_MIN and ends at INT_MIN + INT_MAX = -1, still before the
        // source.
        if (c.w > 0 && c.h > 0 && c.w < 100) {
            EXPECT_GT(copied, 0) << c.what;
        }
    }
}

TEST(Copies, TheFarthest64BitCornersAreCutOffToo)
{
    canvas src(8, 6);
    fill_pattern(src, 2);
    const struct {
        std::int64_t sx, sy, w, h;
    } nothing[] = {{INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX},
                   {INT64_MIN + 1, 0, INT64_MAX, 6},
                   {INT64_MAX, 0, INT64_MAX, 6},
                   {0, INT64_MIN, 8, INT64_MAX}};
    // The rows sit where adding start and size is most easily wrong. INT64_MIN + 1 plus INT64_MAX
    // is exactly 0, so that part ends right before the source's first column, while INT64_MAX plus
    // INT64_MAX does not fit 64 bits at all.
    for (const auto& c : nothing) {
        canvas dst(12, 10);
        fill_pattern(dst, 9);
        const std::vector<std::uint32_t> before = snapshot(dst);
        EXPECT_FALSE(dst.copy_from(src, c.sx, c.sy, c.w, c.h)) << c.sx << "," << c.sy;
        EXPECT_EQ(snapshot(dst), before) << c.sx << "," << c.sy;
        // The same corners as the places the part is put at.
        EXPECT_FALSE(dst.copy_at(c.sx, c.sy, src, 0, 0, c.w, c.h)) << "at " << c.sx << "," << c.sy;
        EXPECT_EQ(snapshot(dst), before) << "at " << c.sx << "," << c.sy;
    }
    // A part as large as 64 bits allow, put as far left and up as they
    // reach: the source's pixels lie some 2^63 to the right of where the
    // part starts, which is off the canvas's edge by as much.
    {
        canvas dst(12, 10);
        EXPECT_FALSE(dst.copy_at(INT64_MIN, INT64_MIN, src, 0, 0, INT64_MAX, INT64_MAX));
        EXPECT_TRUE(lit(dst).empty());
    }
    // A part as large as 64 bits allow, starting just before the source:
    // the whole source lands two right and one down of the pen.
    canvas dst(12, 10);
    // False because the part reaches past the source on every side, although each pixel the source
    // has is copied.
    EXPECT_FALSE(dst.copy_from(src, -2, -1, INT64_MAX, INT64_MAX));
    int wrong = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            wrong += dst.pixel(x + 2, y + 1) != src.pixel(x, y);
    EXPECT_EQ(wrong, 0);
}

TEST(Copies, StampsCopyWholeOrPartOrAroundAColour)
{
    canvas sprite(3, 3);
    // Gives a magenta square with a green middle column. The box leaves the pen at (2, 2), so it
    // is moved to the top of that column before the line goes down two pixels.
    sprite << color(255, 0, 255) << box(3, 3) << move_to(1, 0) << color(0, 255, 0) << line(0, 2);
    canvas c(8, 5);
    c << color(0, 0, 100) << box(8, 5);
    // The first stamp lands whole. The second leaves out magenta, so only its green column shows,
    // at column 5. The third takes the lower right 2 x 2 pixels of the sprite and puts them in the
    // canvas's last corner, where only the part's first pixel, a green one, fits.
    c << move_to(0, 0) << stamp(sprite) << move_to(4, 1) << stamp(sprite).transparent(255, 0, 255)
      << move_to(7, 4) << stamp(sprite).part(1, 1, 2, 2);
    const char* want[] = {
        "MGMbbbbb",
        "MGMbbGbb",
        "MGMbbGbb",
        "bbbbbGbb",
        "bbbbbbbG",
    };
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) {
            const char k = want[y][x];
            const std::uint32_t v = k == 'M' ? 0x00ff00ffu : k == 'G' ? 0x0000ff00u : 0x00000064u;
            EXPECT_EQ(c.pixel(x, y), v) << x << "," << y;
        }
}

// A sprite that no flip or turn maps onto itself, its lit pixels '#' and
// its black ones '.', for copies placed at a point of their own; drawn on a
// canvas whose background, 'o', is neither.
constexpr std::uint32_t background = 0x00000064u;
const char* const sprite_rows[] = {"##.", "#..", "#.#"};

void draw_sprite(canvas& sprite)
{
    // Only the '#' pixels are drawn. The '.' ones rely on the canvas being black from the start,
    // so the sprite passed in must be new.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            if (sprite_rows[y][x] == '#')
                sprite << move_to(x, y) << color(255, 255, 255) << dot;
}

// Any colour but the three expected ones becomes '?', so a damaged pixel cannot look like a good
// one. Each row takes width + 1 characters with its newline, which matters to code that indexes
// the string.
std::string letters(const canvas& c)
{
    std::string s;
    for (int y = 0; y < static_cast<int>(c.height()); ++y) {
        for (int x = 0; x < static_cast<int>(c.width()); ++x) {
            const std::uint32_t v = c.pixel(x, y);
            s += v == background ? 'o' : v == 0x00ffffffu ? '#' : v == 0 ? '.' : '?';
        }
        s += "\n";
    }
    return s;
}

TEST(Copies, AStampPlacedOffAnEdgeIsCutOffThere)
{
    struct placed_case {
        const char* what;
        int x, y;
        const char* rows;  // the 6 x 4 canvas after the copy
    };
    // Rows of nullptr stand for a canvas left as it was. At (-1, 0) the sprite loses its left
    // column, so its rows "##.", "#.." and "#.#" show as "#.", ".." and ".#" at the left edge. The
    // places just off an edge are the nearest ones at which nothing of the 3 x 3 sprite lands.
    const placed_case cases[] = {
        {"inside", 1, 1, "oooooo\no##.oo\no#..oo\no#.#oo\n"},
        {"off the left edge", -1, 0, "#.oooo\n..oooo\n.#oooo\noooooo\n"},
        {"off the top edge", 2, -2, "oo#.#o\noooooo\noooooo\noooooo\n"},
        {"off the right edge", 4, 1, "oooooo\noooo##\noooo#.\noooo#.\n"},
        {"off the bottom edge", 0, 3, "oooooo\noooooo\noooooo\n##.ooo\n"},
        {"off the top-left corner", -2, -2, "#ooooo\noooooo\noooooo\noooooo\n"},
        {"off the bottom-right corner", 5, 3, "oooooo\noooooo\noooooo\nooooo#\n"},
        {"just off the left", -3, 1, nullptr},
        {"just off the right", 6, 1, nullptr},
        {"just off the top", 1, -3, nullptr},
        {"just off the bottom", 1, 4, nullptr},
        {"as far left and up as an int", INT_MIN, INT_MIN, nullptr},
        {"as far right and down as an int", INT_MAX, INT_MAX, nullptr},
        {"as far left as an int, on a row", INT_MIN, 1, nullptr},
        {"as far down as an int, on a column", 1, INT_MAX, nullptr},
        {"right and up at the ends of an int", INT_MAX, INT_MIN, nullptr},
    };
    const std::string untouched = "oooooo\noooooo\noooooo\noooooo\n";
    canvas sprite(3, 3);
    draw_sprite(sprite);
    for (const placed_case& c : cases) {
        probe_canvas cv(6, 4);
        // The refresh after the background matters: without it the changed rectangle would already
        // cover the whole canvas and the copy's own share could not be seen. The pen is set to (5,
        // 2) so that a copy that used or moved it would be noticed.
        cv << color(0, 0, 100) << box(6, 4) << refresh << move_to(5, 2);
        const bool whole = c.x >= 0 && c.y >= 0 && c.x + 3 <= 6 && c.y + 3 <= 4;
        EXPECT_EQ(cv.copy_at(c.x, c.y, sprite, 0, 0, 3, 3), whole) << c.what;
        const std::string want = c.rows ? c.rows : untouched;
        EXPECT_EQ(letters(cv), want) << c.what;
        EXPECT_EQ(cv.x(), 5) << c.what << ": the pen stays";
        EXPECT_EQ(cv.y(), 2) << c.what << ": the pen stays";
        // The changed rectangle is the part of the sprite that landed.
        long long x0 = 99, y0 = 99, x1 = -1, y1 = -1;
        // A row of the expected text is 7 characters, 6 pixels and a newline, so pixel (x, y) is
        // at y * 7 + x. The sprite's black pixels count as changed too, since only 'o' is
        // background: off the left edge the rectangle is {0, 0, 2, 3}.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                if (want[static_cast<std::size_t>(y * 7 + x)] != 'o') {
                    x0 = std::min<long long>(x0, x);
                    y0 = std::min<long long>(y0, y);
                    x1 = std::max<long long>(x1, x + 1);
                    y1 = std::max<long long>(y1, y + 1);
                }
        const std::array<long long, 4> rect =
            x1 < 0 ? std::array<long long, 4>{0, 0, 0, 0} : std::array<long long, 4>{x0, y0, x1, y1};
        EXPECT_EQ(cv.changed(), rect) << c.what;

        // The manipulator does the same.
        canvas by_stamp(6, 4);
        // This canvas goes through stamp().at() with the same background and pen, so its picture
        // must match the one from copy_at, though the stamp gives no result to check.
        by_stamp << color(0, 0, 100) << box(6, 4) << move_to(5, 2) << stamp(sprite).at(c.x, c.y);
        EXPECT_EQ(letters(by_stamp), want) << c.what << ", as a stamp";
    }
}

TEST(Copies, APlacedStampTakesItsPartAndTransparentColourAsAtThePen)
{
    canvas sprite(3, 3);
    draw_sprite(sprite);
    canvas c(6, 4);
    c << color(0, 0, 100) << box(6, 4);
    // The part's right column at the canvas's left edge, its top row cut
    // off; then the whole sprite without its black pixels, off the right.
    c << stamp(sprite).part(1, 0, 2, 3).at(-1, -1) << stamp(sprite).transparent(0, 0, 0).at(4, 1);
    // The first stamp's part is the sprite's two right columns, of which only the last one is on
    // the canvas, and its top row is lost, which leaves '.' over '#' in column 0. In the second
    // stamp the black pixel next to the sprite's middle row is left out, so the background stays
    // at (5, 2).
    EXPECT_EQ(letters(c), ".ooooo\n#ooo##\noooo#o\noooo#o\n");
}

TEST(Copies, ARefusedMoveLeavesAStampAtThePenBefore)
{
    // move_to refuses a point off the canvas and leaves the pen where it
    // was, so a stamp after it lands there, whole; at() is what places it
    // off the edge.
    canvas sprite(3, 3);
    draw_sprite(sprite);
    canvas c(6, 4);
    c << color(0, 0, 100) << box(6, 4);
    c << move_to(1, 1);
    // The cast turns -1 into UINT_MAX, a column no canvas has, so the move is refused and the pen
    // keeps the (1, 1) set just before.
    c << move_to(static_cast<unsigned>(-1), 0) << stamp(sprite);
    EXPECT_EQ(c.x(), 1);
    EXPECT_EQ(c.y(), 1);
    EXPECT_EQ(letters(c), "oooooo\no##.oo\no#..oo\no#.#oo\n");
}

TEST(Copies, ACanvasCopiedOntoItselfReadsItsOldPixels)
{
    // The pairs overlap in different directions: down and right, up and left, right within the
    // same rows, and straight down. No single order of copying rows and pixels is right for all of
    // them, so a copy that reads pixels it has already written fails at least one.
    const struct {
        int pen_x, pen_y, sx, sy;
    } cases[] = {{2, 1, 0, 0}, {0, 0, 2, 1}, {1, 0, 0, 0}, {0, 3, 0, 2}};
    for (const auto& c : cases) {
        canvas cv(9, 7);
        fill_pattern(cv, 3);
        const std::vector<std::uint32_t> before = snapshot(cv);
        cv << move_to(c.pen_x, c.pen_y);
        cv.copy_from(cv, c.sx, c.sy, 6, 4);
        int wrong = 0;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                const int u = x - c.pen_x, v = y - c.pen_y;
                std::uint32_t want = before[static_cast<std::size_t>(y * 9 + x)];
                // The expected pixel comes from the snapshot, not from the canvas. In the first
                // case (4, 2) must get the old (2, 1), a pixel that the same copy overwrites with
                // the old (0, 0).
                if (u >= 0 && v >= 0 && u < 6 && v < 4)
                    want = before[static_cast<std::size_t>((c.sy + v) * 9 + c.sx + u)];
                wrong += cv.pixel(x, y) != want;
            }
        EXPECT_EQ(wrong, 0) << "to " << c.pen_x << "," << c.pen_y << " from " << c.sx << "," << c.sy;
    }
}

TEST(Copies, EveryShapeGrowsTheChangedRectangleByExactlyWhatItDrew)
{
    canvas sprite(5, 5);
    // The pattern has no black pixel, so each copied pixel is lit and the lit pixels give the
    // exact extent of the copy.
    fill_pattern(sprite, 4);
    const struct {
        const char* what;
        void (*draw)(canvas&, const canvas&);
    } cases[] = {
        {"line cut off", [](canvas& c, const canvas&) { c << move_to(3, 4) << line(-40, 9); }},
        {"steep line", [](canvas& c, const canvas&) { c << move_to(10, 2) << line_to(14, 19); }},
        {"box", [](canvas& c, const canvas&) { c << move_to(6, 7) << box(-3, 5); }},
        {"text", [](canvas& c, const canvas&) { c << move_to(1, 2) << text("Ty"); }},
        {"text cut off", [](canvas& c, const canvas&) { c << move_to(15, 12) << text("Ty"); }},
        {"copy cut off", [](canvas& c, const canvas& s) { c << move_to(17, 1) << stamp(s); }},
        {"copy of a part", [](canvas& c, const canvas& s) { c << move_to(2, 3) << stamp(s).part(1, 2, 2, 2); }},
        {"TrueType text cut off", [](canvas& c, const canvas&) {
             if (have_test_font() && c.load_font(test_font, 14))
                 c << move_to(12, 3) << text("Wg");
         }},
    };
    for (const auto& c : cases) {
        // Without the font that case would draw nothing and trip the check below that something
        // was lit.
        if (std::string(c.what).rfind("TrueType", 0) == 0 && !have_test_font())
            continue;
        probe_canvas cv(20, 15);
        cv << color(200, 200, 200);
        c.draw(cv, sprite);
        const std::set<point> got = lit(cv);
        ASSERT_FALSE(got.empty()) << c.what;
        long long x0 = 99, y0 = 99, x1 = -1, y1 = -1;
        // Builds the smallest rectangle around the lit pixels, with the right and bottom edges
        // excluded as changed() gives them. The box by (-3, 5) from (6, 7) lights columns 4 to 6
        // and rows 7 to 11, so {4, 7, 7, 12}. A larger rectangle fails as much as a smaller one.
        for (const point& p : got) {
            x0 = std::min<long long>(x0, p.first);
            y0 = std::min<long long>(y0, p.second);
            x1 = std::max<long long>(x1, p.first + 1);
            y1 = std::max<long long>(y1, p.second + 1);
        }
        EXPECT_EQ(cv.changed(), (std::array<long long, 4>{x0, y0, x1, y1})) << c.what;
    }
}

// ------------------------------------------------------------------ files

TEST(Files, ABmpReadsBackAsTheCanvas)
{
    // An odd width, so that the file's rows are padded.
    canvas c(37, 23);
    fill_pattern(c, 5);
    // The line leaves the pen at (33, 18), so the black box covers columns 33 to 36 and reaches
    // the right edge. White, black and pattern pixels are then all in the file.
    c << move_to(3, 3) << color(255, 255, 255) << line(30, 15) << color(0, 0, 0) << box(4, 4);
    const std::string file = testing::TempDir() + "genv-canvas.bmp";
    ASSERT_TRUE(c.save_bmp(file));
    // The file is read by SDL's own loader, so a mistake made alike in writing and reading it back
    // cannot hide.
    SDL_Surface* back = SDL_LoadBMP(file.c_str());
    ASSERT_NE(back, nullptr) << SDL_GetError();
    ASSERT_EQ(back->w, 37);
    ASSERT_EQ(back->h, 23);
    // SDL requires a surface that needs locking to be locked while its pixels are read; for others
    // the call does nothing and returns 0.
    ASSERT_EQ(SDL_LockSurface(back), 0);
    int wrong = 0;
    const int bytes = back->format->BytesPerPixel;
    // A row starts at y * pitch and not at y * width * bytes, because the pitch includes the
    // padding. At three bytes a pixel 37 pixels take 111 bytes, and the row is padded to 112.
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            const auto* p = static_cast<const std::uint8_t*>(back->pixels) + y * back->pitch + x * bytes;
            // A pixel of fewer than four bytes is stored in the machine's
            // byte order, as SDL reads it (most significant byte first on
            // big-endian machines).
            Uint32 word = 0;
            // With three bytes p0, p1, p2 a little-endian machine gives p0 | p1 << 8 | p2 << 16,
            // and a big-endian one the reverse. SDL_GetRGB then takes the channels out by the
            // surface's own format, so the test does not assume their order.
            for (int i = 0; i < bytes; ++i)
                word |= static_cast<Uint32>(p[i]) << (8 * (SDL_BYTEORDER == SDL_BIG_ENDIAN ? bytes - 1 - i : i));
            Uint8 r, g, b;
            SDL_GetRGB(word, back->format, &r, &g, &b);
            wrong += ((static_cast<std::uint32_t>(r) << 16) | (g << 8) | b) != c.pixel(x, y);
        }
    SDL_UnlockSurface(back);
    SDL_FreeSurface(back);
    std::remove(file.c_str());
    EXPECT_EQ(wrong, 0);
}

TEST(Files, ABmpThatCannotBeWrittenIsFalse)
{
    // Three names that cannot be opened for writing: one in a folder that does not exist, an empty
    // one, and a folder itself.
    canvas c(4, 4);
    EXPECT_FALSE(c.save_bmp("/nonexistent-dir/canvas.bmp"));
    EXPECT_FALSE(c.save_bmp(""));
    EXPECT_FALSE(c.save_bmp(testing::TempDir()));
}

// ----------------------------------------------------------------- errors

// Each refusal leaves its own reason, whatever failed before it: a stale
// message from SDL is set first, and must not be what last_error() gives.
TEST(Errors, EveryFalseLeavesItsOwnReason)
{
    // The process id keeps two runs at the same time out of each other's folder, which matters
    // because mkdir fails on a folder that is already there.
    const std::string dir = testing::TempDir() + "genv-errors-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << std::strerror(errno);
    const std::string plain_file = dir + "/plain";
    std::ofstream(plain_file) << "a file, not a folder\n";
    const std::string locked_dir = dir + "/locked";
    // The mode allows reading and entering the folder but not creating files in it.
    ASSERT_EQ(mkdir(locked_dir.c_str(), 0500), 0);
    // Longer than the 127 characters SDL 1.2 keeps of a message, so that
    // the system's reason at its end is seen only if the message is whole.
    const std::string long_missing = dir + "/" + std::string(150, 'm') + "/picture.bmp";

    canvas small(4, 4);
    canvas empty(0, 5);
    canvas other(3, 3);
    // The system's wording differs between platforms, so the expected text is made from the error
    // number instead of being written out.
    const auto sys = [](int e) { return std::string(std::strerror(e)); };
    // Each call is kept as a function, so that it runs only after the stale message has been set.
    // The cases named "before open" need a window that no test has opened yet, so this test has to
    // run before the Window tests. The expected "(0, 0)" likewise relies on the earlier cases, all
    // of them failures, leaving the pen of the small canvas where it began.
    const struct {
        const char* what;
        std::function<bool()> call;
        std::vector<std::string> says;
        bool needs_permissions = false;
    } cases[] = {
        {"font size -1", [&] { return small.load_font("any.ttf", -1); }, {"1 to 1000 points", "not -1"}},
        {"font size 2000", [&] { return small.load_font("any.ttf", 2000); }, {"1 to 1000 points", "not 2000"}},
        {"font file missing", [&] { return small.load_font(dir + "/none.ttf", 12); },
         {dir + "/none.ttf", sys(ENOENT)}},
        {"font file not a font", [&] { return small.load_font(plain_file, 12); }, {"cannot load the font " + plain_file}},
        {"canvas 20000 x 10",
         [&] {
             // A constructor returns nothing, so the refusal is read from the width: an oversized
             // canvas is empty and the function gives false like the others.
             canvas huge(20000, 10);
             return huge.width() != 0;
         },
         {"1 to 16383 pixels", "not 20000 x 10"}},
        {"drawing on an empty canvas", [&] { return empty.draw_box_to(1, 1); }, {"cannot draw a box", "empty"}},
        {"text on an empty canvas", [&] { return empty.draw_text("a"); }, {"cannot draw text", "empty"}},
        {"saving an empty canvas", [&] { return empty.save_bmp(dir + "/empty.bmp"); },
         {"cannot save " + dir + "/empty.bmp", "empty"}},
        {"copying from an empty canvas", [&] { return small.copy_from(empty, 0, 0, 1, 1); },
         {"cannot copy from", "empty"}},
        {"a line before open", [&] { return gout.draw_line_to(3, 3); }, {"cannot draw a line", "window is not open"}},
        {"text before open", [&] { return gout.draw_text("a"); }, {"cannot draw text", "window is not open"}},
        {"a move before open", [&] { return gout.move_point(0, 0); }, {"window is not open"}},
        {"saving the window before open", [&] { return gout.save_bmp(dir + "/w.bmp"); }, {"window is not open"}},
        {"a window too wide", [&] { return gout.open(20000, 10); }, {"1 to 16383 pixels", "not 20000 x 10"}},
        {"a move off the canvas", [&] { return small.move_point(9, 0); }, {"pen stays at (0, 0)", "(9, 0)", "4 x 4"}},
        {"a line cut off", [&] { return small.draw_line_to(10, 1); }, {"line", "(10, 1)", "cut off", "4 x 4"}},
        {"a box cut off", [&] { return small.draw_box_to(-2, 2); }, {"box", "cut off", "4 x 4"}},
        {"a line end out of reach", [&] { return small.draw_line_to(INT64_MAX, 0); }, {"2^60"}},
        {"text cut off", [&] { return small.draw_text("abc"); }, {"text", "cut off", "4 x 4"}},
        {"a copy of no size", [&] { return small.copy_from(other, 0, 0, 0, 2); }, {"must be positive"}},
        {"a copy wholly off", [&] { return small.copy_from(other, 5, 5, 2, 2); }, {"nothing copied"}},
        {"a copy cut off", [&] { return small.copy_from(other, 0, 0, 3, 9); }, {"cut off"}},
        {"a copy placed off the left edge", [&] { return small.copy_at(-1, 2, other, 0, 0, 2, 2); },
         {"cut off", "put at (-1, 2)"}},
        {"a copy placed wholly off", [&] { return small.copy_at(INT_MIN, 0, other, 0, 0, 2, 2); },
         {"nothing copied", "put at (-2147483648, 0)"}},
        {"saving into a missing folder", [&] { return small.save_bmp(dir + "/none/p.bmp"); },
         {"cannot save " + dir + "/none/p.bmp", sys(ENOENT)}},
        {"saving onto a folder", [&] { return small.save_bmp(dir); }, {"cannot save " + dir, sys(EISDIR)}},
        {"saving through a file", [&] { return small.save_bmp(plain_file + "/p.bmp"); }, {sys(ENOTDIR)}},
        {"saving with a long name", [&] { return small.save_bmp(long_missing); }, {long_missing, sys(ENOENT)}},
        {"saving onto a full disk", [&] { return small.save_bmp("/dev/full"); }, {"/dev/full", sys(ENOSPC)}},
        {"saving without permission", [&] { return small.save_bmp(locked_dir + "/p.bmp"); },
         {locked_dir + "/p.bmp", sys(EACCES)}, true},
    };
    // Permission does not stop root, which CI containers often run as.
    const bool permissions_hold = access(locked_dir.c_str(), W_OK) != 0;
    for (const auto& c : cases) {
        if (c.needs_permissions && !permissions_hold) {
            std::printf("not checked as this user: %s\n", c.what);
            continue;
        }
        SDL_SetError("an older, unrelated message");
        EXPECT_FALSE(c.call()) << c.what;
        // The message is copied at once, so that whatever the checks below do cannot change it.
        const std::string got = last_error();
        EXPECT_NE(got, "an older, unrelated message") << c.what;
        // Each listed piece must occur somewhere in the message, so its wording may change as long
        // as the names, numbers and the system's reason stay in it.
        for (const std::string& part : c.says)
            EXPECT_NE(got.find(part), std::string::npos) << c.what << ": \"" << got << "\" lacks \"" << part << "\"";
    }
    // The file and the inner folder go first, because rmdir removes only an empty folder.
    std::remove(plain_file.c_str());
    rmdir(locked_dir.c_str());
    rmdir(dir.c_str());
}

// A failure of SDL's own after one of the library's is what last_error()
// gives then: the library's message does not hide a newer one.
TEST(Errors, APlatformFailureAfterTheLibrarysIsTheNewerReason)
{
    canvas small(2, 2);
    EXPECT_FALSE(small.move_point(5, 5));
    EXPECT_NE(std::string(last_error()).find("pen stays"), std::string::npos) << last_error();
    // Stands in for a failure inside SDL: the message is set directly, with no call to the library
    // in between that could have noticed it.
    SDL_SetError("the platform's newer message");
    EXPECT_STREQ(last_error(), "the platform's newer message");
}

// A save that works is true even when an older failure is still reported.
TEST(Errors, AnOlderFailureDoesNotFailASave)
{
    canvas c(3, 3);
    // SDL keeps its last message until another replaces it or it is cleared, so a save that judged
    // its success by whether a message is present would fail here.
    SDL_SetError("an older, unrelated message");
    const std::string file = testing::TempDir() + "genv-after-error-" + std::to_string(getpid()) + ".bmp";
    EXPECT_TRUE(c.save_bmp(file)) << last_error();
    std::remove(file.c_str());
}

// ----------------------------------------------------------------- window

TEST(Window, ShapesAndCopiesDrawnOnTheWindowAreItsPixels)
{
    ASSERT_TRUE(gout.open(64, 48)) << last_error();
    canvas off(10, 10);
    off << color(0, 200, 0) << box(10, 10);
    // The window is painted black first, since it may still hold pixels from an earlier drawing.
    // The 10 x 10 stamp at (60, 40) is cut off by the 64 x 48 window to columns 60 to 63 and rows
    // 40 to 47, so (63, 47) is green and (59, 47) stays black.
    gout << move_to(0, 0) << color(0, 0, 0) << box(64, 48) << move_to(60, 40) << stamp(off) << move_to(1, 1)
         << color(1, 2, 3) << line_to(5, 1) << refresh;
    EXPECT_EQ(gout.pixel(63, 47), 0x0000c800u);
    EXPECT_EQ(gout.pixel(59, 47), 0u);
    EXPECT_EQ(gout.pixel(5, 1), 0x00010203u);
    EXPECT_EQ(gout.x(), 5);
    // And the window copied off screen, in part.
    canvas back(8, 8);
    // The part asks for columns 58 to 65, but the window ends at 63, so only the first 6 columns
    // of the small canvas are filled and the other two stay black.
    back << stamp(gout).part(58, 38, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(back.pixel(x, y), x < 6 && y < 10 ? gout.pixel(58 + x, 38 + y) : 0u) << x << "," << y;
    // (2, 2) here is window pixel (60, 40), the first one of the green stamp, and (1, 1) is (59,
    // 39), just outside it.
    EXPECT_EQ(back.pixel(2, 2), 0x0000c800u);
    EXPECT_EQ(back.pixel(1, 1), 0u);
}

TEST(Window, TheCursorIsShownAndHidden)
{
    ASSERT_TRUE(gout.open(64, 48)) << last_error();
    EXPECT_TRUE(gout.show_cursor(false));
    // SDL_QUERY reads the cursor's state without changing it, so this checks what the library
    // really did and not only what it returned.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    EXPECT_TRUE(gout.show_cursor(true));
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

TEST(Window, SidesNoSurfaceCanHoldAreRefusedWithoutAWindow)
{
    // SDL 1.2 reads a side of 0 as "the screen's own" and keeps a row's
    // length in 16 bits, so neither may reach it.
    const struct {
        unsigned w, h;
    } bad[] = {{0, 0}, {0, 48}, {64, 0}, {canvas::max_side + 1, 48}, {64, canvas::max_side + 1}, {UINT_MAX, 48}};
    for (const auto& b : bad) {
        // Opened again for each case, so that a refusal that did damage the window would not carry
        // over into the next one.
        ASSERT_TRUE(gout.open(64, 48)) << last_error();
        // Marks one pixel. If the refused open had cleared or replaced the window's surface, the
        // size could still read 64 but this colour would be gone.
        gout << move_to(3, 4) << color(9, 9, 9) << dot;
        EXPECT_FALSE(gout.open(b.w, b.h)) << b.w << " x " << b.h;
        EXPECT_NE(std::string(last_error()), "") << b.w << " x " << b.h;
        // The window already open stays as it was.
        EXPECT_EQ(gout.width(), 64u) << b.w << " x " << b.h;
        EXPECT_EQ(gout.pixel(3, 4), 0x00090909u) << b.w << " x " << b.h;
    }
}

}  // namespace
