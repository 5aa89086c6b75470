// Drawing on canvases of arbitrary sizes with arbitrary arguments: moves,
// dots, lines, boxes, text in both fonts, copies between the canvases (a
// canvas onto itself too) and BMP files. A crash, a write outside a surface
// (caught by the sanitizer build), or any of these is a failure: a pen off
// its canvas, a pixel changed outside the rectangle the canvas says it
// changed, a pixel read back from outside the surface that is not 0, or a
// drawing on an empty canvas that reports success.
#include "draw_fuzz.hpp"

#include "graphics"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace genv;

namespace {

// Reads the input; past its end every value is 0.
struct bytes {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t u8()
    {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
    std::int32_t i32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | u8();
        return static_cast<std::int32_t>(v);
    }
    // Mostly near the canvases, now and then anywhere an int reaches.
    int coord()
    {
        const std::uint8_t k = u8();
        if (k < 200)
            return static_cast<int>(u8()) - 64;
        if (k < 240)
            return i32();
        constexpr int edges[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX, 16383, 16384, -16384};
        return edges[k % (sizeof edges / sizeof edges[0])];
    }
    unsigned side()
    {
        const std::uint8_t k = u8();
        if (k < 230)
            return k % 48;
        constexpr unsigned edges[] = {0, 1, canvas::max_side, canvas::max_side + 1, 65535, 65536, UINT_MAX};
        return edges[k % (sizeof edges / sizeof edges[0])];
    }
};

struct probe : canvas {
    using canvas::canvas;
    bool changed_outside(const std::vector<std::uint32_t>& before) const
    {
        const long long w = width(), h = height();
        for (long long y = 0; y < h; ++y)
            for (long long x = 0; x < w; ++x) {
                const bool inside = x >= dirty_x0_ && x < dirty_x1_ && y >= dirty_y0_ && y < dirty_y1_;
                if (!inside && pixel(static_cast<int>(x), static_cast<int>(y)) != before[y * w + x])
                    return true;
            }
        return false;
    }
    void refresh() override { forget_changes(); }
};

[[noreturn]] void fail(const char* what, int op)
{
    std::fprintf(stderr, "draw fuzz: %s (operation %d)\n", what, op);
    std::abort();
}

std::vector<std::uint32_t> snapshot(const canvas& c)
{
    std::vector<std::uint32_t> px;
    px.reserve(static_cast<std::size_t>(c.width()) * c.height());
    for (unsigned y = 0; y < c.height(); ++y)
        for (unsigned x = 0; x < c.width(); ++x)
            px.push_back(c.pixel(static_cast<int>(x), static_cast<int>(y)));
    return px;
}

}  // namespace

void fuzz_drawing(const std::uint8_t* data, std::size_t size)
{
    bytes in{data, size};
    std::unique_ptr<probe> canvases[3];
    for (auto& c : canvases) {
        unsigned w = in.side(), h = in.side();
        // One long side at a time: a canvas of the largest side each way
        // would be a gigabyte.
        if (w > 64 && h > 64)
            h %= 48;
        c = std::make_unique<probe>(w, h);
        const bool fits = w > 0 && h > 0 && w <= canvas::max_side && h <= canvas::max_side;
        if (c->width() != (fits ? w : 0) || c->height() != (fits ? h : 0))
            fail("a canvas is not the size asked for, or not empty when it cannot be", -1);
    }
    const std::string fonts[] = {
#ifdef GENV_TEST_FONT
        GENV_TEST_FONT,
#endif
        "/nonexistent/font.ttf", "/dev/null"};

    for (int op = 0; in.n > 0 && op < 64; ++op) {
        probe& c = *canvases[in.u8() % 3];
        const canvas& other = *canvases[in.u8() % 3];
        const bool empty = c.width() == 0;
        // Only small canvases are compared whole after each step.
        const bool check = c.width() * c.height() <= 4096;
        const std::vector<std::uint32_t> before = check ? snapshot(c) : std::vector<std::uint32_t>{};
        c << refresh;
        bool result = false, reports = true;
        switch (in.u8() % 14) {
        case 0: {
            const int x = in.coord(), y = in.coord();
            c << move_to(static_cast<unsigned>(x), static_cast<unsigned>(y));
            reports = false;
            break;
        }
        case 1: {
            const int r = in.coord(), g = in.coord(), b = in.coord();
            c << color(r, g, b) << dot;
            reports = false;
            break;
        }
        case 2: {
            const int x = in.coord(), y = in.coord();
            result = c.draw_line_to(std::int64_t{c.x()} + x, std::int64_t{c.y()} + y);
            break;
        }
        case 3: {
            const int x = in.coord(), y = in.coord();
            result = c.draw_line_to(x, y);
            break;
        }
        case 4: {
            const int w = in.coord(), h = in.coord();
            c << box(w, h);
            reports = false;
            break;
        }
        case 5: {
            const int x = in.coord(), y = in.coord();
            result = c.draw_box_to(x, y);
            break;
        }
        case 6: {
            std::string s(in.u8() % 24, ' ');
            for (char& ch : s)
                ch = static_cast<char>(in.u8());
            result = c.draw_text(s);
            if (c.text_width(s) < 0)
                fail("a text's width is negative", op);
            break;
        }
        case 7: {
            const std::string& f = fonts[in.u8() % (sizeof fonts / sizeof fonts[0])];
            const int points = in.u8() < 200 ? in.u8() % 64 : in.coord();
            c.load_font(f, points, in.u8() & 1);
            reports = false;
            break;
        }
        case 8:
            c.builtin_font();
            reports = false;
            break;
        case 9: {
            const int sx = in.coord(), sy = in.coord(), w = in.coord(), h = in.coord();
            result = c.copy_from(other, sx, sy, w, h, in.u8() & 1 ? -1 : other.pixel(in.coord(), in.coord()));
            break;
        }
        case 10:
            if (in.u8() & 1) {
                c << stamp(other);
            } else {
                const int x = in.coord(), y = in.coord();
                c << stamp(other).at(x, y);
            }
            reports = false;
            break;
        case 11:
            result = c.save_bmp(in.u8() & 1 ? "/dev/null" : "/nonexistent/dir/x.bmp");
            break;
        case 12: {
            const int x = in.coord(), y = in.coord();
            if (c.pixel(x, y) != 0 && (x < 0 || y < 0 || x >= static_cast<int>(c.width()) ||
                                       y >= static_cast<int>(c.height())))
                fail("a pixel outside the surface reads as not 0", op);
            reports = false;
            break;
        }
        default:
            c << line(in.coord(), in.coord()) << line_to(in.coord(), in.coord()) << text("fz");
            reports = false;
            break;
        }
        if (empty && reports && result)
            fail("a drawing on an empty canvas reported success", op);
        if (!empty && (c.x() < 0 || c.y() < 0 || c.x() >= static_cast<int>(c.width()) ||
                       c.y() >= static_cast<int>(c.height())))
            fail("the pen left its canvas", op);
        if (check && c.changed_outside(before))
            fail("a pixel changed outside the changed rectangle", op);
    }
}
