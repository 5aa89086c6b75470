// Idle: a viewer that waits for input wakes nobody. The whole process's
// wake-ups are counted while it waits, after the first picture and after a
// zoom: every thread's context switches, the ones it gave up itself and
// the ones taken from it. A wait that looks at the platform on a clock
// wakes a hundred times a second whatever the machine, so a count over a
// couple of seconds tells it from one that sleeps, on a fast machine or a
// loaded one alike.
#include "scenario.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace e2e {

namespace {

struct idle_counts {
    long wakeups = 0;  // voluntary and involuntary context switches, all threads
    long cpu_ticks = 0;
    int threads = 0;
};

// One look at every thread of the process. A thread that ends between two
// looks takes its count with it, which can only make the difference
// smaller; the viewer's threads all live as long as it does.
idle_counts count_wakeups(pid_t pid)
{
    idle_counts c;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        fail("cannot list the threads of the program in ", dir);
    while (dirent* t = readdir(d)) {
        if (t->d_name[0] == '.')
            continue;
        std::istringstream status(read_file(dir + "/" + t->d_name + "/status"));
        bool seen = false;
        for (std::string line; std::getline(status, line);) {
            for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"})
                if (line.rfind(key, 0) == 0) {
                    c.wakeups += std::atol(line.c_str() + std::string(key).size());
                    seen = true;
                }
        }
        const std::string stat = read_file(dir + "/" + t->d_name + "/stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos) {
            std::istringstream in(stat.substr(close + 2));
            std::string field;
            // Fields after the command name start at 3 (state); utime is 14.
            for (int i = 3; i <= 15 && in >> field; ++i)
                if (i == 14 || i == 15)
                    c.cpu_ticks += std::atol(field.c_str());
        }
        c.threads += seen ? 1 : 0;
    }
    closedir(d);
    return c;
}

// How long each count runs: a couple of seconds in the suite; the idle
// benchmark (bench/run_idle_bench.sh) asks for longer to get the figure.
double idle_seconds()
{
    const char* v = std::getenv("MANDEL_E2E_IDLE_SECONDS");
    const double s = v ? std::atof(v) : 0.0;
    return s > 0 ? s : 2.0;
}

// A generous bound: well above what a sleeping process shows (none at all
// under X; a compositor may send the odd event), far below a wait that
// looks every 10 ms (100 a second) or a runtime thread that wakes every
// millisecond.
long wakeup_bound(double seconds)
{
    return 10 + static_cast<long>(5.0 * seconds);
}

// Counts while the program waits; what was over the bound, or empty. Both
// counts are made before a scenario fails, so that the benchmark gets
// both figures of a program that polls.
std::string hold_idle(session& s, const char* when)
{
    const double seconds = idle_seconds();
    const pid_t pid = s.prog().pid();
    // The count starts once no thread has woken for a while: on a machine
    // with every core busy, a counting thread (at the lowest priority) can
    // still be winding down after the picture is complete, using too
    // little CPU for settle() to wait for it. A program that looks on a
    // clock is never quiet; it is counted after the wait all the same.
    idle_counts a = count_wakeups(pid);
    for (const auto give_up = after_seconds(10); steady::now() < give_up;) {
        pause_for(0.2);
        const idle_counts now = count_wakeups(pid);
        const bool quiet = now.wakeups == a.wakeups;
        a = now;
        if (quiet)
            break;
    }
    pause_for(seconds);
    s.prog().require_alive(when);
    const idle_counts b = count_wakeups(pid);
    const long wakeups = b.wakeups - a.wakeups;
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double cpu_pct = 100.0 * static_cast<double>(b.cpu_ticks - a.cpu_ticks) / hz / seconds;
    std::printf("    idle %s: %ld wake-ups in %.1f s (%.2f a second), CPU %.2f %% of a core, %d threads\n", when,
                wakeups, seconds, static_cast<double>(wakeups) / seconds, cpu_pct, b.threads);
    std::fflush(stdout);
    if (wakeups <= wakeup_bound(seconds))
        return "";
    std::ostringstream why;
    why << when << ": the waiting program woke " << wakeups << " times in " << seconds << " s (at most "
        << wakeup_bound(seconds) << " allowed): something looks on a clock instead of sleeping";
    return why.str();
}

void idle_wakes_nobody()
{
    session s(budget + 4 * idle_seconds());
    start_and_await_first(s);
    s.require_stays(expected(home_view), "after the first picture");
    const std::string first = hold_idle(s, "after the first picture");
    const view v = zoom_and_check(s, home_view, {260, 110}, expected(home_view), nullptr, "a zoom was awaited",
                                  "after a zoom");
    const std::string zoomed = hold_idle(s, "after a zoom");
    if (!first.empty() || !zoomed.empty())
        fail(first, first.empty() || zoomed.empty() ? "" : "; ", zoomed);
    // Still awake to input after all that sleeping.
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(v), "Escape after the idle counts");
}

}  // namespace

void add_idle_scenarios(scenario_list& list)
{
    list.push_back({"idle_wakes_nobody", idle_wakes_nobody});
}

}  // namespace e2e
