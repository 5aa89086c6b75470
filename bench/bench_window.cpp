// Whole pictures through `mandelbrot` into a real window: the plain reading
// (reference counts, the whole window flipped after every column) against
// what the program does (vectorised counts, only the changed column
// presented), and against a floor that presents the same 400 columns and
// counts nothing. All three run side by side in one process, interleaved,
// so that the ratios, not the times, are what carries over between runs.
//
// Needs a display: run it under Xvfb (bench/run_window_bench.sh does, on
// both SDL 1.2 runtimes).
#include "escape.hpp"
#include "graphics"
#include "render.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace genv;

namespace {

struct view {
    const char* name;
    double tx1, tx2, ty1, ty2;
};

// The same presents as a picture, with nothing counted: one grey column
// drawn and shown at a time.
void presents_only()
{
    for (int x = 0; x < XX; ++x) {
        for (int y = 0; y < YY; ++y)
            gout << move_to(x, y) << color(241, 241, 241) << dot;
        gout << refresh;
    }
}

double seconds_of(void (*paint)(const view&), const view& v)
{
    const auto t0 = std::chrono::steady_clock::now();
    paint(v);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

void plain(const view& v)
{
    escape::set_path(escape::path::scalar);
    tuning::set_present(tuning::present::whole);
    mandelbrot(v.tx1, v.tx2, v.ty1, v.ty2);
}

void fast(const view& v)
{
    escape::set_path(escape::path::fast);
    tuning::set_present(tuning::present::changed);
    mandelbrot(v.tx1, v.tx2, v.ty1, v.ty2);
}

void floor_run(const view&)
{
    tuning::set_present(tuning::present::changed);
    presents_only();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (!gout.open(XX, YY)) {
        std::fprintf(stderr, "bench_window: cannot open a window: %s\n", last_error());
        return 1;
    }
    const view views[] = {
        {"first view", 0, 400, 0, 300},
        {"seahorse valley, 2^-10", 0, 0, 0, 0},
        {"every pixel at the cap", 0, 0, 0, 0},
    };
    std::vector<view> vs(std::begin(views), std::end(views));
    // A view of the complex plane as base-unit edges: re = u*0.01 - 2,
    // im = v*(4/300) - 2, so u = (re + 2) * 100 and v = (im + 2) * 75.
    const auto around = [](double re, double im, double half_w) {
        const double half_h = half_w * 0.75;
        return view{"", (re - half_w + 2) * 100, (re + half_w + 2) * 100, (im - half_h + 2) * 75,
                    (im + half_h + 2) * 75};
    };
    {
        view s = around(-0.7436, 0.1318, 2.0 / 1024);
        s.name = vs[1].name;
        vs[1] = s;
        view c = around(-0.1, 0.1, 0.05);
        c.name = vs[2].name;
        vs[2] = c;
    }

    std::printf("%-26s %12s %12s %12s %10s %10s\n", "picture", "plain ms", "fast ms", "floor ms", "fast/plain",
                "fast/floor");
    for (const view& v : vs) {
        std::vector<double> p, f, fl;
        for (int r = 0; r < reps; ++r) {
            p.push_back(seconds_of(plain, v));
            f.push_back(seconds_of(fast, v));
            fl.push_back(seconds_of(floor_run, v));
        }
        const double mp = median(p), mf = median(f), mfl = median(fl);
        std::printf("%-26s %12.2f %12.2f %12.2f %9.2fx %9.2fx\n", v.name, mp * 1e3, mf * 1e3, mfl * 1e3, mp / mf,
                    mf / mfl);
    }
    return 0;
}
