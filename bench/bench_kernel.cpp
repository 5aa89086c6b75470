// Throughput of the counting kernel on whole views, in the renderer's call
// pattern (a few 300-row columns per call), single-threaded: the plain
// reference against the vectorised path without its shortcuts (raw), with
// them on every call, and deciding per call from what the previous calls
// found (adaptive, what the renderer uses), for every SIMD target this CPU
// runs. After the runs a table gives each one's
// speed as a multiple of the reference measured in the same process.
//
//   bench_kernel [--benchmark_filter=...] [--benchmark_repetitions=N]

#include "escape.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct named_view : view {
    std::string name;
};

// The pixel of v nearest to c, which is where a user aiming at c clicks.
void aim(const view& v, double re, double im, double& p, double& q)
{
    p = std::round(((re + PLANE_OFFSET) / RE_PER_UNIT - v.tx1) / (v.tx2 - v.tx1) * XX);
    q = std::round(((im + PLANE_OFFSET) / IM_PER_UNIT - v.ty1) / (v.ty2 - v.ty1) * YY);
}

std::vector<named_view> views()
{
    std::vector<named_view> out;
    const named_view first{first_view, "first"};
    out.push_back(first);
    // Boundary-rich views on the way into the seahorse valley.
    named_view v = first;
    for (int depth = 1; depth <= 16; ++depth) {
        double p, q;
        aim(v, -0.7436, 0.1318, p, q);
        v = {zoomed(v, p, q), "seahorse" + std::to_string(depth)};
        if (depth % 4 == 0)
            out.push_back(v);
    }
    // Inside the main cardioid around -0.1+0.1i: every pixel reaches the cap.
    out.push_back({{188, 192, 156, 159}, "cap"});
    return out;
}

struct points {
    std::vector<double> cr, ci;
    long long steps = 0;  // sum of the reference counts
};

// Column-major, as the renderer lays out its calls.
points sample(const view& v)
{
    points s;
    for (int x = 0; x < XX; ++x) {
        for (int y = 0; y < YY; ++y) {
            s.cr.push_back(pixel_re(x, v.tx1, v.tx2));
            s.ci.push_back(pixel_im(y, v.ty1, v.ty2));
        }
    }
    for (std::size_t j = 0; j < s.cr.size(); ++j)
        s.steps += escape_count(s.cr[j], s.ci[j]);
    return s;
}

constexpr std::size_t kCall = 4 * YY;  // points per call

void run_view(benchmark::State& state, const points* s, escape::path p, const char* target,
              escape::shortcut_use shortcuts)
{
    escape::set_path(p);
    escape::set_target(target);
    escape::set_shortcut_use(shortcuts);
    std::vector<std::uint8_t> out(s->cr.size());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (std::size_t j = 0; j < s->cr.size(); j += kCall) {
            const std::size_t n = std::min(kCall, s->cr.size() - j);
            escape::counts(s->cr.data() + j, s->ci.data() + j, n, out.data() + j);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    // Steps of the reference iteration per nanosecond of wall time: what the
    // view costs the reference, whatever the path skipped.
    state.counters["steps/ns"] =
        static_cast<double>(s->steps) * static_cast<double>(state.iterations()) / spent.count();
    escape::set_path(escape::path::fast);
    escape::set_target(nullptr);
    escape::set_shortcut_use(escape::shortcut_use::adaptive);
}

// Whether a run ended in an error or was skipped. Google Benchmark 1.8
// replaced the flag error_occurred by the field skipped; the project builds
// against both (Debian 12 ships 1.7, Debian 13 ships 1.9).
template <class R>
bool run_failed(const R& r)
{
    if constexpr (requires { r.skipped; })
        return static_cast<int>(r.skipped) != 0;
    else
        return r.error_occurred;
}

// Keeps the best time of every run, for the closing table.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || run_failed(r))
                continue;
            const std::string name = r.benchmark_name();
            const double t = r.GetAdjustedRealTime();
            auto it = best_.find(name);
            if (it == best_.end() || t < it->second)
                best_[name] = t;
        }
    }

    void summary(const std::vector<named_view>& vs, const std::vector<std::string>& variants) const
    {
        std::printf("\nSpeed as a multiple of the scalar reference (best times, same run):\n");
        std::printf("%-12s", "view");
        for (const std::string& var : variants)
            std::printf(" %14s", var.c_str());
        std::printf("\n");
        for (const named_view& v : vs) {
            const auto ref = best_.find(v.name + "/reference");
            if (ref == best_.end())
                continue;
            std::printf("%-12s", v.name.c_str());
            for (const std::string& var : variants) {
                const auto it = best_.find(v.name + "/" + var);
                if (it == best_.end())
                    std::printf(" %14s", "-");
                else
                    std::printf(" %13.1fx", ref->second / it->second);
            }
            std::printf("\n");
        }
    }

private:
    std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv)
{
    round_doubles_in_this_thread();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const std::vector<named_view> vs = views();
    std::vector<points> samples;
    samples.reserve(vs.size());
    for (const view& v : vs)
        samples.push_back(sample(v));
    const points& cap = samples.back();
    if (cap.steps != static_cast<long long>(cap.cr.size()) * MAX) {
        std::fprintf(stderr, "the cap view has pixels below the cap\n");
        return 1;
    }

    std::vector<std::string> targets;
    for (std::size_t i = 0; i < escape::target_count(); ++i)
        targets.emplace_back(escape::target_name(i));

    std::vector<std::string> variants;
    for (const std::string& t : targets) {
        variants.push_back(t + "/raw");
        variants.push_back(t + "/shortcuts");
        variants.push_back(t + "/adaptive");
    }

    for (std::size_t k = 0; k < vs.size(); ++k) {
        const points* s = &samples[k];
        benchmark::RegisterBenchmark((vs[k].name + "/reference").c_str(), run_view, s, escape::path::scalar,
                                     nullptr, escape::shortcut_use::never)
            ->Unit(benchmark::kMillisecond);
        for (const std::string& t : targets) {
            const struct {
                escape::shortcut_use use;
                const char* name;
            } uses[] = {{escape::shortcut_use::never, "/raw"},
                        {escape::shortcut_use::always, "/shortcuts"},
                        {escape::shortcut_use::adaptive, "/adaptive"}};
            for (const auto& u : uses) {
                const std::string name = vs[k].name + "/" + t + u.name;
                const escape::shortcut_use shortcuts = u.use;
                // `targets` outlives the runs, so its strings can be handed on.
                benchmark::RegisterBenchmark(name.c_str(), run_view, s, escape::path::fast, t.c_str(), shortcuts)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }

    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.summary(vs, variants);
    benchmark::Shutdown();
    return 0;
}
