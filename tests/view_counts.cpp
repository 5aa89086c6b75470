// The counts of 68 views, one line a view, for comparing machines: the
// first view, a zoom of 33 presses into the seahorse valley and one of 34
// presses at pixels drawn from a fixed seed. Each line holds the view's four
// edges, bit for bit, and a hash of its 400 x 300 counts, so two machines
// agree on every count (and on every view a press leads to) when their
// outputs are the same text.
//
//   view_counts [scalar|fast] [FILE]
//     scalar  the reference, point by point (the default)
//     fast    the renderer's path, on the best SIMD target of this CPU
//     FILE    compare with FILE, a list written on another machine: the
//             views that differ are printed and the status is 1
#include "escape.hpp"
#include "komplex.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// A view's counts, row by row, and a line that names the view and them.
struct counted {
    std::string line;
    std::vector<std::uint8_t> counts;
};

counted count(int index, const view& v, bool fast)
{
    std::vector<double> cr(XX), ci(XX);
    std::vector<std::uint8_t> all(static_cast<std::size_t>(XX) * YY);
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (int y = 0; y < YY; ++y) {
        std::uint8_t* row = &all[static_cast<std::size_t>(y) * XX];
        for (int x = 0; x < XX; ++x) {
            cr[x] = pixel_re(x, v.tx1, v.tx2);
            ci[x] = pixel_im(y, v.ty1, v.ty2);
        }
        if (fast) {
            escape::counts(cr.data(), ci.data(), XX, row);
        } else {
            for (int x = 0; x < XX; ++x)
                row[x] = static_cast<std::uint8_t>(escape_count(cr[x], ci[x]));
        }
        for (int x = 0; x < XX; ++x)
            hash = (hash ^ row[x]) * 0x100000001b3u;
    }
    char buf[200];
    std::snprintf(buf, sizeof buf, "%d %a %a %a %a %016llx", index, v.tx1, v.tx2, v.ty1, v.ty2,
                  static_cast<unsigned long long>(hash));
    return {buf, std::move(all)};
}

// The views and their lines. The second zoom presses where the picture has
// detail: a pixel, drawn from a fixed seed, among those whose count differs
// from the one to their right, so that it does not drift into a plain area.
std::vector<std::string> lines(bool fast)
{
    std::vector<std::string> out;
    view v = first_view;
    out.push_back(count(0, v, fast).line);
    for (int i = 0; i < 33; ++i) {
        const double x = ((-0.7436 + PLANE_OFFSET) / RE_PER_UNIT - v.tx1) / (v.tx2 - v.tx1) * XX;
        const double y = ((0.1318 + PLANE_OFFSET) / IM_PER_UNIT - v.ty1) / (v.ty2 - v.ty1) * YY;
        v = zoomed(v, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        out.push_back(count(static_cast<int>(out.size()), v, fast).line);
    }
    v = first_view;
    counted last = count(0, v, fast);
    std::uint32_t seed = 34;
    for (int i = 0; i < 34; ++i) {
        std::vector<int> edges;
        for (int p = 0; p + 1 < XX * YY; ++p)
            if ((p + 1) % XX != 0 && last.counts[p] != last.counts[p + 1])
                edges.push_back(p);
        seed = seed * 1664525u + 1013904223u;
        const int p = edges.empty() ? XX * YY / 2 + XX / 2 : edges[(seed >> 8) % edges.size()];
        v = zoomed(v, p % XX, p / XX);
        last = count(static_cast<int>(out.size()), v, fast);
        out.push_back(last.line);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    round_doubles_in_this_thread();
    bool fast = false;
    const char* against = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "fast" || arg == "scalar") {
            fast = arg == "fast";
        } else if (against == nullptr) {
            against = argv[i];
        } else {
            std::fprintf(stderr, "usage: %s [scalar|fast] [FILE]\n", argv[0]);
            return 2;
        }
    }
    escape::set_path(fast ? escape::path::fast : escape::path::scalar);
    std::vector<std::string> want;
    if (against != nullptr) {
        std::ifstream in(against);
        if (!in) {
            std::fprintf(stderr, "view_counts: cannot read %s\n", against);
            return 2;
        }
        for (std::string line; std::getline(in, line);)
            want.push_back(line);
    }
    const std::vector<std::string> all = lines(fast);
    int differ = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& got = all[i];
        if (against == nullptr) {
            std::printf("%s\n", got.c_str());
        } else if (i >= want.size() || want[i] != got) {
            std::printf("differs: %s\n  wanted: %s\n", got.c_str(), i < want.size() ? want[i].c_str() : "(nothing)");
            ++differ;
        }
    }
    if (against != nullptr) {
        if (want.size() != all.size()) {
            std::printf("the list holds %zu views, this program counts %zu\n", want.size(), all.size());
            ++differ;
        }
        std::printf("view_counts: %zu views, %d differ from %s (%s path)\n", all.size(), differ, against,
                    fast ? "fast" : "scalar");
    }
    return differ == 0 ? 0 : 1;
}
