/*
 * Computes reference pictures pixel by pixel and compares pictures column by column. A view from
 * zoomed() goes to expected(), which calls render() the first time and hands back the kept picture
 * afterwards. Kept pictures are not dropped, so paint_model can hold pointers to them. The
 * comparisons read through at(), which checks no bounds, so they need pictures of picture_size.
 */
#include "pictures.hpp"

#include "escape.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace e2e {

// The press is the centre of a 200 x 150 part: (200, 150) gives offsets 100 and 300 across, 75 and
// 225 down. Near a border they pass below 0 or beyond the size and are not clamped.
view zoomed(const view& v, point p)
{
    return {konv(p.x - 100.0, 400.0, v.x1, v.x2), konv(p.x + 100.0, 400.0, v.x1, v.x2),
            konv(p.y - 75.0, 300.0, v.y1, v.y2), konv(p.y + 75.0, 300.0, v.y1, v.y2)};
}

namespace {

picture render(const view& v)
{
    // The driver's pictures are the program's own, rounded as its are.
    round_doubles_in_this_thread();
    picture p(picture_size);
    std::array<double, XX> re;
    for (int x = 0; x < XX; ++x)
        re[x] = pixel_re(x, v.x1, v.x2);
    // hardware_concurrency() may return 0 when the number is unknown; one worker runs then.
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    // Rows are dealt out in turn: of 4 workers, worker 1 takes rows 1, 5, 9 and so on. No two
    // write the same element, so p needs no lock.
    for (unsigned w = 0; w < cores; ++w)
        workers.emplace_back([&, w] {
            round_doubles_in_this_thread();
            for (int y = static_cast<int>(w); y < YY; y += static_cast<int>(cores)) {
                const double im = pixel_im(y, v.y1, v.y2);
                for (int x = 0; x < XX; ++x)
                    p[static_cast<std::size_t>(y) * XX + x] = grey_pixel(escape_count(re[x], im));
            }
        });
    for (auto& t : workers)
        t.join();
    return p;
}

}  // namespace

const picture& expected(const view& v)
{
    static std::map<std::array<std::uint64_t, 4>, picture> cache;
    // Compared by bits, so only exactly equal edges share a picture; 0.0 and -0.0 are different
    // keys.
    const std::array<std::uint64_t, 4> key{std::bit_cast<std::uint64_t>(v.x1), std::bit_cast<std::uint64_t>(v.x2),
                                           std::bit_cast<std::uint64_t>(v.y1), std::bit_cast<std::uint64_t>(v.y2)};
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, render(v)).first;
    return it->second;
}

picture uniform(std::uint32_t value)
{
    return picture(picture_size, value);
}

bool column_equal(const picture& a, const picture& b, int x)
{
    for (int y = 0; y < YY; ++y)
        if (at(a, x, y) != at(b, x, y))
            return false;
    return true;
}

picture column_of(const picture& p, int x)
{
    picture col(YY);
    for (int y = 0; y < YY; ++y)
        col[static_cast<std::size_t>(y)] = at(p, x, y);
    return col;
}

int distinct_columns(const picture& a, const picture& b)
{
    int n = 0;
    for (int x = 0; x < XX; ++x)
        n += column_equal(a, b, x) ? 0 : 1;
    return n;
}

int greys_around(const picture& pic, point p)
{
    std::set<std::uint32_t> seen;
    // Unlike zoomed(), this stops at the borders: a press at (30, 20) counts columns 0 to 129 and
    // rows 0 to 94.
    for (int y = std::max(0, p.y - 75); y < std::min(YY, p.y + 75); ++y)
        for (int x = std::max(0, p.x - 100); x < std::min(XX, p.x + 100); ++x)
            seen.insert(at(pic, x, y));
    return static_cast<int>(seen.size());
}

std::string describe_difference(const picture& got, const picture& want)
{
    std::size_t n = 0;
    std::ostringstream first;
    for (int y = 0; y < YY; ++y)
        for (int x = 0; x < XX; ++x)
            if (at(got, x, y) != at(want, x, y)) {
                if (n < 5)
                    first << " (" << x << "," << y << ") is " << hex(at(got, x, y)) << " not " << hex(at(want, x, y))
                          << ";";
                ++n;
            }
    std::ostringstream o;
    o << n << " of " << picture_size << " pixels differ;" << first.str();
    return o.str();
}

}  // namespace e2e
