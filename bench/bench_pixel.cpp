// The per-pixel drawing path, alone: what `move_to`, `color` and `dot`
// cost for each pixel of a picture drawn the way the renderer draws it (a
// grey level per pixel, column by column, the window presented after every
// column), in nanoseconds per pixel. Nothing is counted, and the dummy
// video driver makes presenting free, so only the library's own work is
// left.
//
//   SDL_VIDEODRIVER=dummy bench_pixel [--benchmark_filter=...]
#include "graphics"
#include "surface.hpp"
#include "komplex.hpp"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

using namespace genv;

namespace {

// Grey levels of a made-up picture, so that the colour changes from pixel
// to pixel as in a real one.
std::vector<int> levels()
{
    std::vector<int> g(static_cast<std::size_t>(XX) * YY);
    for (std::size_t j = 0; j < g.size(); ++j)
        g[j] = grey_component(static_cast<int>((j * 2654435761u) >> 24) % (MAX + 1));
    return g;
}

void paint(canvas& out, const std::vector<int>& g)
{
    for (int x = 0; x < XX; ++x) {
        for (int y = 0; y < YY; ++y) {
            const int t = g[static_cast<std::size_t>(x) * YY + static_cast<std::size_t>(y)];
            out << move_to(x, y) << color(t, t, t) << dot;
        }
        out << refresh;
    }
}

void run(benchmark::State& state, canvas& out)
{
    const std::vector<int> g = levels();
    for (auto _ : state) {
        paint(out, g);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_pixel"] = benchmark::Counter(static_cast<double>(XX) * YY * 1e-9,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    if (out.pixel(XX - 1, YY - 1) != (static_cast<std::uint32_t>(g.back()) & 0xffu) * 0x010101u)
        state.SkipWithError("the last pixel is not what was drawn");
}

void window(benchmark::State& state)
{
    run(state, gout);
}

void off_screen(benchmark::State& state)
{
    canvas c(XX, YY);
    run(state, c);
}

// The floor of the access pattern: the same words stored straight into the
// same window's memory, column by column, with no library in between.
void raw_store(benchmark::State& state)
{
    SDL_Surface* s = SDL_GetVideoSurface();
    if (!s || SDL_MUSTLOCK(s) || s->format->BytesPerPixel != 4) {
        state.SkipWithError("the window surface cannot be written directly");
        return;
    }
    const std::vector<int> g = levels();
    auto* base = static_cast<std::uint8_t*>(s->pixels);
    const std::ptrdiff_t pitch = s->pitch;
    for (auto _ : state) {
        for (int x = 0; x < XX; ++x)
            for (int y = 0; y < YY; ++y) {
                const auto t = static_cast<std::uint32_t>(g[static_cast<std::size_t>(x) * YY + static_cast<std::size_t>(y)]) & 0xffu;
                reinterpret_cast<std::uint32_t*>(base + y * pitch)[x] = t * 0x010101u;
            }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_pixel"] = benchmark::Counter(static_cast<double>(XX) * YY * 1e-9,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

// A surface that must be locked around every access: a run-length encoded
// one, which SDL unpacks on every lock and packs again on every unlock.
struct locked_canvas : canvas {
    locked_canvas()
    {
        SDL_Surface* s =
            SDL_CreateRGBSurface(SDL_SWSURFACE, XX, YY, 32, 0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0);
        SDL_Surface* scratch =
            SDL_CreateRGBSurface(SDL_SWSURFACE, XX, YY, 32, 0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0);
        if (s && scratch) {
            SDL_SetColorKey(s, SDL_SRCCOLORKEY | SDL_RLEACCEL, 0x00123456u);
            SDL_BlitSurface(s, nullptr, scratch, nullptr);  // the first blit encodes it
        }
        if (scratch)
            SDL_FreeSurface(scratch);
        if (s)
            attach(as_platform(s), true);
        locks = s && SDL_MUSTLOCK(s);
    }
    bool locks = false;
};

void locked(benchmark::State& state)
{
    locked_canvas c;
    if (!c.locks) {
        state.SkipWithError("this runtime has no surface that needs locking");
        return;
    }
    // A column at a time is plenty to see the cost per pixel.
    const std::vector<int> g = levels();
    for (auto _ : state) {
        for (int y = 0; y < YY; ++y)
            c << move_to(0, y) << color(g[y], g[y], g[y]) << dot;
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_pixel"] = benchmark::Counter(
        YY * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!gout.open(XX, YY)) {
        std::fprintf(stderr, "bench_pixel: cannot open a window: %s\n", last_error());
        return 1;
    }
    benchmark::RegisterBenchmark("pixel/raw_store", raw_store)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("pixel/window", window)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("pixel/off_screen", off_screen)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("pixel/locked_surface", locked)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
