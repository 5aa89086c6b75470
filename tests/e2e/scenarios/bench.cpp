// Figures for the benchmarks, not checks: run only when named
// (bench/run_startup_bench.sh). Each prints one line for the script to read.
#include "link.hpp"
#include "scenario.hpp"

#include <X11/Xlib.h>
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace e2e {

namespace {

long status_field_kb(long pid, const char* field)
{
    const std::string s = read_file("/proc/" + std::to_string(pid) + "/status");
    const auto at = s.find(field);
    return at == std::string::npos ? -1 : std::atol(s.c_str() + at + std::char_traits<char>::length(field));
}

int thread_count(long pid)
{
    int n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Waits, looking every half millisecond, until the window shows `want`
// whole, as the display holds it: what each figure here is timed to.
void await_shown(session& s, const picture& want, const char* what)
{
    picture c(picture_size);
    for (;;) {
        s.prog().require_alive(what);
        if (D->read(0, XX, c) && c == want)
            return;
        if (steady::now() > s.deadline())
            fail(what, ": timed out; the window still differs: ", describe_difference(c, want));
        pause_for(0.0005);
    }
}

double ms_since(steady::time_point t0)
{
    return 1e3 * secs(steady::now() - t0).count();
}

// From exec to the first whole picture in the window, as the display holds
// it, then the program's resident memory and threads at that moment. The
// script gives the driver no recorder to preload, which would add its copy
// of every present to the time.
void bench_startup()
{
    session s(budget);
    const picture& want = expected(home_view);
    // Not launch(): its checks of the program would stop a run of an older
    // build that maps OpenGL, whose figures are what a newer one is
    // compared with.
    D->before_launch();
    const auto t0 = steady::now();
    s.prog().start(D->program_env());
    D->await_window(s.prog(), s.deadline());
    await_shown(s, want, "the first picture was awaited");
    const double ms = ms_since(t0);
    const long pid = s.prog().pid();
    const std::string maps = s.prog().maps();
    const bool gl = maps.find("libGL") != std::string::npos || maps.find("libEGL") != std::string::npos ||
                    maps.find("libLLVM") != std::string::npos;
    std::printf("    startup: first picture %.1f ms, resident %.1f MB, %d threads, OpenGL %s\n", ms,
                static_cast<double>(status_field_kb(pid, "VmRSS:")) / 1024.0, thread_count(pid),
                gl ? "mapped" : "not mapped");
    s.enter(XX / 2, YY / 2);
    s.end_with(ender::escape);
    s.sync();
    s.prog().wait_exit(s.deadline(), "Escape");
}

// 25 left presses sent at once into the seahorse valley, each at the pixel
// nearest the same point of the plane (the window benchmark's deep path),
// once the first picture is shown and the program waits: from the first
// press to the 26th picture whole in the window, as the display holds it.
// Each press zooms once more, in order, after the picture under way, so
// this is every picture painted and shown, however the runtime presents.
void bench_queued_zooms()
{
    const double re = -0.7436447860, im = 0.1318252536;
    std::vector<point> presses;
    view v = home_view;
    for (int k = 0; k < 25; ++k) {
        const point p{static_cast<int>(std::lround(((re + PLANE_OFFSET) / RE_PER_UNIT - v.x1) / (v.x2 - v.x1) * XX)),
                      static_cast<int>(std::lround(((im + PLANE_OFFSET) / IM_PER_UNIT - v.y1) / (v.y2 - v.y1) * YY))};
        presses.push_back(p);
        v = zoomed(v, p);
    }
    const picture& last = expected(v);
    session s(budget);
    D->before_launch();
    s.prog().start(D->program_env());
    D->await_window(s.prog(), s.deadline());
    await_shown(s, expected(home_view), "the first picture was awaited");
    s.enter(XX / 2, YY / 2);
    pause_for(0.5);
    const auto t0 = steady::now();
    for (const point p : presses)
        s.click(1, p);
    s.sync();
    await_shown(s, last, "the 26th picture was awaited");
    std::printf("    zooms: 25 queued, the last picture after %.1f ms\n", ms_since(t0));
    s.end_with(ender::escape);
    s.sync();
    s.prog().wait_exit(s.deadline(), "Escape");
}

// The one-way delay of the link that bench_remote_* run over, in ms
// (MANDEL_E2E_LINK_MS, 5 when unset: a 10 ms round trip).
double link_one_way_ms()
{
    const char* v = std::getenv("MANDEL_E2E_LINK_MS");
    return v && *v ? std::atof(v) : 5.0;
}


// Watches the root window of the driver's display for the first window
// mapped on it, on a connection of its own.
class map_watch {
public:
    map_watch() : dpy_(XOpenDisplay(nullptr))
    {
        if (!dpy_)
            fail("internal: no connection to watch for windows");
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XSync(dpy_, False);
    }
    ~map_watch() { XCloseDisplay(dpy_); }
    map_watch(const map_watch&) = delete;
    map_watch& operator=(const map_watch&) = delete;
    bool mapped()
    {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == MapNotify)
                return true;
        }
        return false;
    }

private:
    Display* dpy_;
};


// Over a delaying link: from exec to the window's map and to the first whole
// picture, then two zooms, from the press to the whole picture, all as the
// X server holds them; and the round trips the program waited for before
// its first picture, by request.
void bench_remote_viewer()
{
    session s(budget * 4);
    delayed_link link(local_x_socket(), std::chrono::microseconds(static_cast<long>(link_one_way_ms() * 1000)));
    map_watch maps;
    auto env = D->program_env();
    env.emplace_back("DISPLAY", link.name());
    D->before_launch();
    const auto t0 = steady::now();
    s.prog().start(env);
    double map_ms = -1;
    while (map_ms < 0) {
        s.prog().require_alive("its window was awaited");
        if (maps.mapped())
            map_ms = ms_since(t0);
        else if (steady::now() > s.deadline())
            fail("no window was mapped");
        else
            pause_for(0.0002);
    }
    D->await_window(s.prog(), s.deadline());
    await_shown(s, expected(home_view), "the first picture");
    const double first_ms = ms_since(t0);
    std::map<int, int> trips;
    int before_first = 0;
    for (const auto& r : link.replies())
        if (r.at_ms <= first_ms) {
            ++before_first;
            ++trips[r.opcode];
        }
    view v = home_view;
    double zoom_ms[2];
    for (double& z : zoom_ms) {
        const point p{260, 110};
        v = zoomed(v, p);
        const picture& want = expected(v);
        const auto t = steady::now();
        s.click(1, p);
        s.sync();
        await_shown(s, want, "a zoom");
        z = ms_since(t);
    }
    std::string by;
    std::vector<std::pair<int, int>> order(trips.begin(), trips.end());
    std::sort(order.begin(), order.end(), [](auto a, auto b) { return a.second > b.second; });
    for (const auto& [op, n] : order) {
        char one[32];
        std::snprintf(one, sizeof one, " %dx%d", op, n);
        by += one;
    }
    std::printf("    remote: map %.1f ms, first picture %.1f ms, zooms %.1f %.1f ms, round trips to the first "
                "picture %d (by opcode:%s)\n",
                map_ms, first_ms, zoom_ms[0], zoom_ms[1], before_first, by.c_str());
    s.enter(XX / 2, YY / 2);
    s.end_with(ender::escape);
    s.sync();
    s.prog().wait_exit(s.deadline(), "Escape");
}

// The anchor: xclock over the same link, from exec to its window's map.
void bench_remote_xclock()
{
    session s(budget);
    delayed_link link(local_x_socket(), std::chrono::microseconds(static_cast<long>(link_one_way_ms() * 1000)));
    map_watch maps;
    const auto t0 = steady::now();
    const pid_t pid = spawn({"xclock"}, {{"DISPLAY", link.name()}}, "/dev/null");
    for (;;) {
        if (maps.mapped())
            break;
        if (steady::now() > s.deadline()) {
            ::kill(pid, SIGKILL);
            fail("xclock mapped no window");
        }
        pause_for(0.0002);
    }
    const double map_ms = ms_since(t0);
    ::kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::printf("    remote: xclock map %.1f ms\n", map_ms);
}

}  // namespace

void add_bench_scenarios(scenario_list& list)
{
    list.push_back({"bench_startup", bench_startup});
    list.push_back({"bench_queued_zooms", bench_queued_zooms});
    list.push_back({"bench_remote_viewer", bench_remote_viewer, {{"wayland", "the link carries X"}, {"gnome", "the link carries X"}, {"kde", "the link carries X"}}});
    list.push_back({"bench_remote_xclock", bench_remote_xclock, {{"wayland", "the link carries X"}, {"gnome", "the link carries X"}, {"kde", "the link carries X"}}});
}

}  // namespace e2e
