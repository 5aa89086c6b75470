// Pictures the window must show, computed here from the project's numeric
// core, and the ways captures of the window are compared with them.
#pragma once

#include "base.hpp"
#include "komplex.hpp"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

struct point {
    int x, y;
};

struct view {
    double x1, x2, y1, y2;
};

constexpr view home_view{0.0, 400.0, 0.0, 300.0};

// The program's zoom, written from the behaviour it must have: all four new
// edges come from the old view, through the core's own konv.
view zoomed(const view& v, point p);

using picture = std::vector<std::uint32_t>;

constexpr std::size_t picture_size = static_cast<std::size_t>(XX) * YY;

// The picture of a view, from the core's scalar reference. Pictures are
// reused across the scenarios (every run starts from the home view), so
// each view is computed once.
const picture& expected(const view& v);

picture uniform(std::uint32_t value);

inline std::uint32_t at(const picture& p, int x, int y)
{
    return p[static_cast<std::size_t>(y) * XX + x];
}

bool column_equal(const picture& a, const picture& b, int x);
// Column x from the top down, as the window's column is read back.
picture column_of(const picture& p, int x);
int distinct_columns(const picture& a, const picture& b);

// How many grey levels the part of a picture that a press at p zooms into
// holds: the next picture is that part, twice as large.
int greys_around(const picture& pic, point p);

std::string describe_difference(const picture& got, const picture& want);

// What a left-to-right, column-by-column paint can show: starting from one
// picture, each paint replaces columns from the left until the next picture
// is complete. A capture must be some prefix of one paint in the sequence,
// and paints are never seen going backwards. An unknown starting picture
// (the window before its first paint) allows anything right of the prefix.
class paint_model {
public:
    // `also`, when given, is another picture the window may show where the
    // first paint has not reached yet (see ignored_input).
    explicit paint_model(const picture* start, const picture* also = nullptr) : also_(also)
    {
        seq_.push_back(start);
    }

    void expect(const picture& p) { seq_.push_back(&p); }
    const picture& last() const { return *seq_.back(); }
    // The picture the paints start from (null: unknown), then each paint's.
    const std::vector<const picture*>& pictures() const { return seq_; }
    const picture* also() const { return also_; }
    std::size_t pending() const { return seq_.size() - 1; }

    // True once the capture shows the last expected picture; throws when
    // the capture cannot come from the paints expected.
    bool observe(const picture& c)
    {
        if (seq_.size() < 2)
            fail("nothing expected to be painted");
        for (std::size_t j = std::max<std::size_t>(cur_, 1); j < seq_.size(); ++j) {
            if (fits(c, j)) {
                cur_ = j;
                return c == *seq_.back();
            }
        }
        // Report against the paint that was under way.
        const std::size_t j = std::max<std::size_t>(cur_, 1);
        std::ostringstream o;
        o << "the window shows something no left-to-right paint of the expected pictures produces: "
          << "during paint " << j << " of " << pending() << " columns 0.." << prefix(c, *seq_[j])
          << " match the new picture but a later column matches neither it nor the old one ("
          << describe_difference(c, *seq_[j]) << ")";
        fail(o.str());
    }

    // Where in the expected paints a capture stands, for messages: "paint j
    // of n, k columns in", or that it fits none.
    std::string locate(const picture& c) const
    {
        for (std::size_t j = 1; j < seq_.size(); ++j)
            if (fits(c, j)) {
                std::ostringstream o;
                o << "it is paint " << j << " of " << pending() << " with " << prefix(c, *seq_[j])
                  << " of " << XX << " columns done";
                return o.str();
            }
        return "it fits no left-to-right paint of the expected pictures";
    }

    // Which paint a capture is part of (1 to pending()), 0 if none.
    std::size_t paint_of(const picture& c) const
    {
        for (std::size_t j = 1; j < seq_.size(); ++j)
            if (fits(c, j))
                return j;
        return 0;
    }

    // How many columns of the last paint a capture shows, when it is that
    // paint under way and shows at least one column that tells it from the
    // picture before; -1 otherwise.
    int last_paint_progress(const picture& c) const
    {
        const std::size_t j = seq_.size() - 1;
        if (j < 1 || !seq_[j - 1] || !fits(c, j))
            return -1;
        int a = 0;
        while (a < XX && column_equal(*seq_[j - 1], *seq_[j], a))
            ++a;
        const int k = prefix(c, *seq_[j]);
        return k > a ? k : -1;
    }

private:
    static int prefix(const picture& c, const picture& next)
    {
        int k = 0;
        while (k < XX && column_equal(c, next, k))
            ++k;
        return k;
    }

    bool fits(const picture& c, std::size_t j) const
    {
        const picture* old = seq_[j - 1];
        if (!old)
            return true;
        const picture* alt = j == 1 ? also_ : nullptr;
        for (int x = prefix(c, *seq_[j]); x < XX; ++x)
            if (!column_equal(c, *old, x) && !(alt && column_equal(c, *alt, x)))
                return false;
        return true;
    }

    std::vector<const picture*> seq_;
    const picture* also_;
    std::size_t cur_ = 0;
};

}  // namespace e2e
