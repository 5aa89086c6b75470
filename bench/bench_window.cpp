// Whole pictures through `mandelbrot` into a real window, against floors
// that make the same 400 one-column presents and count nothing:
//
//   plain      reference counts by turns with the painting, the whole window
//              flipped after every column
//   program    what the viewer does (vectorised counts on the counting
//              threads, the changed column presented after every column)
//   prog nolook the same without the look for exposes that each refresh
//              makes during a paint (tuning::set_paint_look)
//   1 counter  the same with a single counting thread ahead of the painting
//   before     an earlier renderer, when one is built in (bench/window.cmake)
//   genv floor one grey column drawn through genv and presented at a time
//   bare floor the same pixels stored straight into the SDL window surface,
//              SDL_UpdateRect on that one column after each column, no genv
//   bare+count the bare floor with the program's counting of the same
//              pictures going on beside it (on a thread of its own and the
//              counting threads, the counts thrown away): what counting
//              the picture, wherever it is done, costs the presents on
//              this machine
//   no look    the genv floor without the look at the X connection that each
//              refresh makes for a window uncovered during the paint: the
//              ratio genv floor / no look, in the process's CPU time (the
//              look is a system call of the program's; the presents' wall
//              time is mostly the X server's and swings far more), is what
//              that look costs
//
// A case is a single picture or a path of pictures: "deep path" is the 26
// pictures that 25 left presses make on the way into the seahorse valley,
// each press at the pixel nearest -0.7436447860 + 0.1318252536i. Every
// variant of a case runs side by side in one process, interleaved, so that
// the ratios, not the times, are what carries over between runs. The table
// gives the median time of each variant, and for each variant the median of
// its ratios to the bare floor of the same repetition: on a shared machine
// the speed changes over seconds, and a ratio of two runs a few hundred
// milliseconds apart carries less of that than a ratio of two medians.
//
// Needs a display: run it under Xvfb (bench/run_window_bench.sh does, on
// both SDL 1.2 runtimes) or a Wayland compositor (bench/run_wayland_bench.sh).
#include "escape.hpp"
#include "graphics"
#include "komplex.hpp"
#include "render.hpp"
#include "render_tuning.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace genv;

#ifdef MANDEL_BENCH_BEFORE
// An earlier renderer, built in under another name (bench/window.cmake).
void mandelbrot_before(double tx1, double tx2, double ty1, double ty2);
#endif

namespace {

struct picture_case {
    std::string name;
    std::vector<view> views;
    bool with_plain;  // the reference is too slow for long paths
};

std::vector<view> deep_path()
{
    const double re = -0.7436447860, im = 0.1318252536;
    std::vector<view> out{{0, XX, 0, YY}};
    for (int k = 0; k < 25; ++k) {
        const view& v = out.back();
        const double p = std::round(((re + PLANE_OFFSET) / RE_PER_UNIT - v.tx1) / (v.tx2 - v.tx1) * XX);
        const double q = std::round(((im + PLANE_OFFSET) / IM_PER_UNIT - v.ty1) / (v.ty2 - v.ty1) * YY);
        out.push_back(zoomed(v, p, q));
    }
    return out;
}

// A view of the complex plane as base-unit edges: re = u*0.01 - 2,
// im = v*(4/300) - 2, so u = (re + 2) * 100 and v = (im + 2) * 75.
view around(double re, double im, double half_w)
{
    const double half_h = half_w * 0.75;
    return {(re - half_w + 2) * 100, (re + half_w + 2) * 100, (im - half_h + 2) * 75, (im + half_h + 2) * 75};
}

// Every picture of the path through `render`, its counts taken by `how` and
// presented as `shown` says.
void paint_path(const std::vector<view>& vs, void (*render)(double, double, double, double), escape::path how,
                tuning::present shown)
{
    escape::set_path(how);
    tuning::set_present(shown);
    for (const view& v : vs)
        render(v.tx1, v.tx2, v.ty1, v.ty2);
}

void plain(const std::vector<view>& vs)
{
    render_tuning::set_counting_threads(0);
    paint_path(vs, mandelbrot, escape::path::scalar, tuning::present::whole);
}

// The program's counting threads: the renderer's own choice unless the
// command line gives a number.
int g_program_threads = -1;

void program(const std::vector<view>& vs)
{
    render_tuning::set_counting_threads(g_program_threads);
    paint_path(vs, mandelbrot, escape::path::fast, tuning::present::changed);
}

void program_no_look(const std::vector<view>& vs)
{
    tuning::set_paint_look(false);
    program(vs);
    tuning::set_paint_look(true);
}

void one_counter(const std::vector<view>& vs)
{
    render_tuning::set_counting_threads(1);
    paint_path(vs, mandelbrot, escape::path::fast, tuning::present::changed);
    render_tuning::set_counting_threads(-1);
}

#ifdef MANDEL_BENCH_BEFORE
void before(const std::vector<view>& vs)
{
    paint_path(vs, mandelbrot_before, escape::path::fast, tuning::present::changed);
}
#endif

void genv_floor(const std::vector<view>& vs)
{
    tuning::set_present(tuning::present::changed);
    for (std::size_t k = 0; k < vs.size(); ++k) {
        for (int x = 0; x < XX; ++x) {
            for (int y = 0; y < YY; ++y)
                gout << move_to(x, y) << color(241, 241, 241) << dot;
            gout << refresh;
        }
    }
}

void genv_floor_no_look(const std::vector<view>& vs)
{
    tuning::set_paint_look(false);
    genv_floor(vs);
    tuning::set_paint_look(true);
}

void bare_floor(const std::vector<view>& vs)
{
    SDL_Surface* s = SDL_GetVideoSurface();
    for (std::size_t k = 0; k < vs.size(); ++k) {
        for (int x = 0; x < XX; ++x) {
            const bool lock = SDL_MUSTLOCK(s);
            if (lock)
                SDL_LockSurface(s);
            auto* base = static_cast<std::uint8_t*>(s->pixels);
            for (int y = 0; y < YY; ++y)
                reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * s->pitch)[x] = 0x00f1f1f1u;
            if (lock)
                SDL_UnlockSurface(s);
            SDL_UpdateRect(s, x, 0, 1, YY);
        }
    }
}

// A canvas with no surface: what is drawn on it goes nowhere.
struct no_surface : canvas {
    no_surface() = default;
};

void bare_floor_with_counting(const std::vector<view>& vs)
{
    escape::set_path(escape::path::fast);
    render_tuning::set_counting_threads(g_program_threads);
    static no_surface nowhere;
    for (const view& v : vs) {
        std::thread counting([&v] { mandelbrot(nowhere, v.tx1, v.tx2, v.ty1, v.ty2); });
        bare_floor({v});
        counting.join();
    }
}

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds of the last call of seconds_of.
double last_cpu = 0;

double seconds_of(void (*paint)(const std::vector<view>&), const std::vector<view>& vs)
{
    // Every run is a path of its own, as a user's session is: none copies
    // counts from the last picture of the run before (the same view, when
    // the case is one picture).
    render_tuning::forget_last_picture();
    // And every run starts as a picture after a wait for input does: the
    // display has taken in what came before, and the counting threads are
    // asleep (the first of them lingers for a moment after a picture).
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double c0 = cpu_now();
    const auto t0 = std::chrono::steady_clock::now();
    paint(vs);
    const auto t1 = std::chrono::steady_clock::now();
    last_cpu = cpu_now() - c0;
    return std::chrono::duration<double>(t1 - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Whether `name` is on the comma-separated list in the environment
// variable `var` (as a prefix of one of its items); everything is, when the
// variable is not set.
bool chosen(const char* var, const std::string& name)
{
    const char* list = std::getenv(var);
    if (list == nullptr || *list == '\0')
        return true;
    const std::string l = list;
    for (std::size_t at = 0; at <= l.size();) {
        const std::size_t end = std::min(l.find(',', at), l.size());
        const std::string item = l.substr(at, end - at);
        if (!item.empty() && name.compare(0, item.size(), item) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

int main(int argc, char** argv)
{
    // bench_window [repetitions] [counting threads of the program]
    // MANDEL_BENCH_CASES and MANDEL_BENCH_VARIANTS name the cases and the
    // variants to run (comma-separated prefixes of their names; the bare
    // floor always runs); MANDEL_BENCH_RAW=1 adds a line per variant with
    // its ratio to the bare floor in every repetition, in repetition order,
    // for pairing the repetitions of two runs.
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (argc > 2)
        g_program_threads = std::max(0, std::atoi(argv[2]));
    const bool raw = std::getenv("MANDEL_BENCH_RAW") != nullptr;
    if (!gout.open(XX, YY)) {
        std::fprintf(stderr, "bench_window: cannot open a window: %s\n", last_error());
        return 1;
    }
    std::vector<picture_case> cases;
    for (picture_case& c : std::vector<picture_case>{
             {"first view", {{0, XX, 0, YY}}, true},
             {"deep path (26 pictures)", deep_path(), false},
             {"seahorse valley, 2^-10", {around(-0.7436, 0.1318, 2.0 / 1024)}, true},
             {"every pixel at the cap", {around(-0.1, 0.1, 0.05)}, true},
         })
        if (chosen("MANDEL_BENCH_CASES", c.name))
            cases.push_back(std::move(c));

    struct variant {
        const char* name;
        void (*paint)(const std::vector<view>&);
        bool plain;  // left out where the case has no plain run
    };
    std::vector<variant> variants;
    for (const variant& v : std::vector<variant>{{"plain", plain, true},
                                                 {"program", program, false},
                                                 {"prog nolook", program_no_look, false},
                                                 {"1 counter", one_counter, false},
#ifdef MANDEL_BENCH_BEFORE
                                                 {"before", before, false},
#endif
                                                 {"bare+cnt", bare_floor_with_counting, false},
                                                 {"genv flr", genv_floor, false},
                                                 {"no look", genv_floor_no_look, false},
                                                 {"bare flr", bare_floor, false}})
        if (std::string(v.name) == "bare flr" || chosen("MANDEL_BENCH_VARIANTS", v.name))
            variants.push_back(v);
    const std::size_t nv = variants.size();
    const auto index_of = [&](const char* name) {
        for (std::size_t i = 0; i < nv; ++i)
            if (std::string(variants[i].name) == name)
                return static_cast<std::ptrdiff_t>(i);
        return std::ptrdiff_t{-1};
    };
    const std::ptrdiff_t plain_at = index_of("plain"), program_at = index_of("program");
    const std::ptrdiff_t genv_at = index_of("genv flr"), no_look_at = index_of("no look");
    const std::size_t bare_at = nv - 1;

    render_tuning::set_counting_threads(g_program_threads);
    std::printf("counting threads of the program: %d\n", render_tuning::counting_threads());
    std::printf("%-24s", "case (ms; x bare floor)");
    for (const variant& v : variants)
        std::printf(" %9s", v.name);
    for (std::size_t k = 0; k < bare_at; ++k)
        if (static_cast<std::ptrdiff_t>(k) != plain_at)
            std::printf(" %9.9s", variants[k].name);
    std::printf(" %9s %9s\n", "plain/pr", "look cpu");
    // Seeded, so that two runs of the benchmark run the same orders.
    std::mt19937 shuffling(20261221);
    for (const picture_case& c : cases) {
        std::vector<std::vector<double>> t(nv), cpu(nv);
        // Each repetition runs the variants in an order of its own, so that
        // none always runs after the same one: the display may still be
        // working through the requests of the run before (the plain one's
        // whole-window flips take it a while), and a variant that always
        // came after that one would always pay for it. (Rotating one order
        // changes only who goes first, never who goes before whom.)
        std::vector<std::size_t> order(nv);
        std::iota(order.begin(), order.end(), std::size_t{0});
        for (int r = 0; r < reps; ++r) {
            std::shuffle(order.begin(), order.end(), shuffling);
            for (const std::size_t i : order) {
                if (!variants[i].plain || c.with_plain) {
                    t[i].push_back(seconds_of(variants[i].paint, c.views));
                    cpu[i].push_back(last_cpu);
                }
            }
        }
        std::vector<double> m(nv, 0.0);
        for (std::size_t i = 0; i < nv; ++i)
            m[i] = t[i].empty() ? 0.0 : median(t[i]) * 1e3;
        const std::vector<double>& bare = t[bare_at];
        // A variant's times and the bare floor's are in repetition order.
        const auto ratios_to_bare = [&](std::size_t i) {
            std::vector<double> q;
            for (std::size_t r = 0; r < t[i].size(); ++r)
                q.push_back(t[i][r] / bare[r]);
            return q;
        };
        std::printf("%-24s", c.name.c_str());
        for (std::size_t i = 0; i < nv; ++i) {
            if (t[i].empty())
                std::printf(" %9s", "-");
            else
                std::printf(" %9.1f", m[i]);
        }
        for (std::size_t i = 0; i < bare_at; ++i)
            if (static_cast<std::ptrdiff_t>(i) != plain_at)
                std::printf(" %8.2fx", median(ratios_to_bare(i)));
        if (c.with_plain && plain_at >= 0 && program_at >= 0)
            std::printf(" %8.1fx", m[static_cast<std::size_t>(plain_at)] / m[static_cast<std::size_t>(program_at)]);
        else
            std::printf(" %9s", "-");
        if (genv_at >= 0 && no_look_at >= 0)
            std::printf(" %8.3fx\n", median(cpu[static_cast<std::size_t>(genv_at)]) /
                                         median(cpu[static_cast<std::size_t>(no_look_at)]));
        else
            std::printf(" %9s\n", "-");
        if (raw) {
            for (std::size_t i = 0; i < nv; ++i) {
                if (t[i].empty())
                    continue;
                std::printf("raw\t%s\t%s", c.name.c_str(), variants[i].name);
                for (const double q : i == bare_at ? t[i] : ratios_to_bare(i))
                    std::printf("\t%.4f", i == bare_at ? q * 1e3 : q);
                std::printf("\n");
            }
        }
        std::fflush(stdout);
    }
    return 0;
}
