// End-to-end driver for the viewer: starts the real program on a real
// display server, feeds it real input, and compares the window pixel for
// pixel with pictures computed here from the project's numeric core. The
// same scenarios run on two display backends (display.hpp): an X server
// (input through XTEST, read-back with XGetImage) and a Wayland compositor
// of the driver's own (sway, input through its VNC server, read-back with
// its screen copy; wayland.hpp, the processes in wayland.cpp, the windows in
// wayland_windows.cpp, input in wayland_input.cpp, read-back in
// wayland_readback.cpp).
//
// Three facilities make the observations exact rather than lucky (the
// first and the last are the X server's; on Wayland the last frame is the
// last one seen with the program stopped, and there is no marker):
//  - Composite: every top-level window is redirected, and the viewer's
//    window pixmap is held by name, so the last frame stays readable after
//    the program has exited (that is how "the paint completes before the
//    exit" is seen);
//  - SIGSTOP/SIGCONT: the program is sampled while stopped, so a paint is
//    seen under way however fast it is or however busy the machine; input
//    meant to arrive during a paint is sent while the program is stopped in
//    the middle of one (left columns already new, right ones still old);
//  - a marker painted over the window by the driver: a program that repaints
//    on an event it should ignore overwrites it, even with the same picture.
//
// Usage: xdriver --program PATH [--shim PATH] [--presents PATH] [--runtime classic|sdl12compat]
//                [--events-program PATH]
//                [--display x11|wayland|gnome|gnome-xwayland|kde] [--only NAME,NAME...]
//                [--timeout-scale X] [--list] [--window-manager]
//        xdriver --attach PID [--timeout SECONDS] [--screenshot FILE.ppm]
// The second form starts nothing: it waits for the window of a viewer that
// process PID starts, checks its first picture and presses Escape.
// The program command is prefixed with the words of $MANDEL_E2E_WRAPPER
// (for example "valgrind -q --error-exitcode=99"). On X, DISPLAY must name
// the X server to use; the driver owns it for the duration of the run.
// --window-manager runs the scenarios that need a window manager instead
// (wm_..., each on an Xvfb of its own with openbox, windows read from the
// screen); --only runs the scenarios named, of either kind. The
// scenarios that kill the X server start one of their own (Xvfb, on a
// number from $MANDEL_E2E_PRIVATE_DISPLAYS or 100..139). On Wayland the
// driver starts its compositor itself, and one more for each scenario that
// kills it.
//
// The harness is in this directory; the scenarios are in ../scenarios, one
// file per theme, each adding its own to the list in all_scenarios().

#include "attach.hpp"
#include "komplex.hpp"
#include "gnome.hpp"
#include "kde.hpp"
#include "scenario.hpp"
#include "watchdog.hpp"
#include "x_display.hpp"
#ifdef MANDEL_E2E_WAYLAND
#include "wayland.hpp"
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace e2e;

namespace {

std::vector<std::string> split(const std::string& s, const char* seps)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t b = s.find_first_not_of(seps, i);
        if (b == std::string::npos)
            break;
        const std::size_t e = s.find_first_of(seps, b);
        out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
        i = e == std::string::npos ? s.size() : e;
    }
    return out;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: xdriver --program PATH [--shim PATH] [--presents PATH] [--runtime classic|sdl12compat]\n"
                 "               [--events-program PATH]\n"
                 "               [--display x11|wayland|gnome|gnome-xwayland|kde] [--only NAME,...] [--timeout-scale X] [--list]\n"
                 "               [--window-manager] [--output-scale S (wayland)]\n"
                 "       xdriver --attach PID [--timeout SECONDS] [--screenshot FILE.ppm]\n");
    return 2;
}

scenario_list all_scenarios()
{
    scenario_list list;
    add_picture_scenarios(list);
    add_ignored_input_scenarios(list);
    add_ending_scenarios(list);
    add_failure_scenarios(list);
    add_load_scenarios(list);
    add_idle_scenarios(list);
    add_desktop_idle_scenarios(list);
    add_window_icon_scenarios(list);
    add_remote_scenarios(list);
    add_event_scenarios(list);
    add_display_loss_scenarios(list);
    add_window_manager_scenarios(list);
    add_watchdog_scenarios(list);
    add_bench_scenarios(list);
    return list;
}

int run_attached(long pid, double seconds, const std::string& screenshot)
{
    try {
        X.open();
        attach(pid, seconds, screenshot);
    } catch (const failure& f) {
        std::fprintf(stderr, "xdriver: %s\n", f.what());
        return 1;
    }
    X.close();
    std::printf("xdriver: the window showed the first picture; Escape sent\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Views after presses, and the pictures expected of them, are worked
    // out in the program's arithmetic (komplex.hpp).
    round_doubles_in_this_thread();
    long attach_pid = 0;
    double attach_seconds = 600;
    std::string screenshot, kind = "x11";
    double output_scale = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                std::exit(usage());
            return argv[++i];
        };
        if (a == "--program")
            opt.program = value();
        else if (a == "--shim")
            opt.shim = value();
        else if (a == "--presents")
            opt.presents = value();
        else if (a == "--runtime")
            opt.runtime = value();
        else if (a == "--events-program")
            opt.events_program = value();
        else if (a == "--only")
            for (auto& n : split(value(), ", "))
                opt.only.insert(n);
        else if (a == "--timeout-scale")
            timeout_scale = std::max(1.0, std::atof(value().c_str()));
        else if (a == "--display")
            kind = value();
        else if (a == "--output-scale")
            output_scale = std::atof(value().c_str());
        else if (a == "--list")
            opt.list = true;
        else if (a == "--window-manager")
            opt.window_manager = true;
        else if (a == "--attach")
            attach_pid = std::atol(value().c_str());
        else if (a == "--timeout")
            attach_seconds = std::atof(value().c_str());
        else if (a == "--screenshot")
            screenshot = value();
        else
            return usage();
    }
    if (const char* w = std::getenv("MANDEL_E2E_WRAPPER"))
        opt.wrapper = split(w, " \t");
    if (!opt.runtime.empty() && opt.runtime != "classic" && opt.runtime != "sdl12compat")
        return usage();
    if (kind != "x11" && kind != "wayland" && kind != "gnome" && kind != "gnome-xwayland" && kind != "kde")
        return usage();
    // Scales below 1 would leave picture pixels without a screen pixel of
    // their own.
    if (output_scale < 1 || output_scale > 4 || (output_scale != 1 && kind != "wayland"))
        return usage();
#ifndef MANDEL_E2E_WAYLAND
    if (kind == "wayland") {
        std::fprintf(stderr, "xdriver: built without the Wayland backend (libvncclient was missing)\n");
        return 2;
    }
#endif

    if (attach_pid > 0)
        return run_attached(attach_pid, attach_seconds, screenshot);

    scenario_list scenarios = all_scenarios();
    // On X the scenarios that need a window manager run apart from the
    // others, each with a server of its own; elsewhere they are listed as
    // skipped, with the reason.
    if (opt.only.empty() && kind == "x11")
        std::erase_if(scenarios,
                      [](const scenario& sc) { return (sc.name.rfind("wm_", 0) == 0) != opt.window_manager; });
    // The check made for outputs scaled by a fraction, and the driver's
    // check of its own watchdog and the benchmarks' figures, run when named only.
    if (opt.only.empty())
        std::erase_if(scenarios, [](const scenario& sc) {
            return sc.name.rfind("scaled_", 0) == 0 || sc.name.rfind("watchdog_", 0) == 0 ||
                   sc.name.rfind("bench_", 0) == 0;
        });
    if (opt.list) {
        for (const auto& sc : scenarios)
            std::printf("%s\n", sc.name.c_str());
        return 0;
    }
    if (opt.program.empty())
        return usage();
    for (const auto& n : opt.only)
        if (std::none_of(scenarios.begin(), scenarios.end(), [&](const scenario& sc) { return sc.name == n; })) {
            std::fprintf(stderr, "xdriver: no scenario named %s (see --list)\n", n.c_str());
            return 2;
        }

    char tmpl[] = "/tmp/mandel-e2e.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("xdriver: mkdtemp");
        return 2;
    }
    temp_dir = tmpl;

    std::unique_ptr<display> shared;
    try {
        if (kind == "x11") {
            X.open();
            shared = std::make_unique<x_display>();
        }
        else if (kind == "gnome" || kind == "gnome-xwayland") {
            auto gnome = std::make_unique<gnome_display>(kind == "gnome-xwayland");
            std::printf("xdriver: %s\n", gnome->describe().c_str());
            shared = std::move(gnome);
        }
        else if (kind == "kde") {
            auto kde = std::make_unique<kde_display>();
            std::printf("xdriver: %s\n", kde->describe().c_str());
            shared = std::move(kde);
        }
#ifdef MANDEL_E2E_WAYLAND
        else {
            shared = std::make_unique<wayland_display>(output_scale);
            std::printf("xdriver: %s\n", static_cast<wayland_display*>(shared.get())->describe().c_str());
        }
#endif
    } catch (const failure& f) {
        std::fprintf(stderr, "xdriver: %s\n", f.what());
        shared.reset();
        X.close();
        rmdir(temp_dir.c_str());
        return 2;
    }
    D = shared.get();

    std::vector<std::pair<std::string, std::string>> failed;
    int passed = 0, skipped = 0;
    for (const auto& sc : scenarios) {
        if (!opt.only.empty() && !opt.only.count(sc.name))
            continue;
        auto left_out = sc.skip.find(D->kind());
        if (left_out == sc.skip.end())
            left_out = sc.skip.find(D->family());
        for (const auto& c : D->cannot())
            if (left_out == sc.skip.end())
                left_out = sc.skip.find(c);
        if (left_out != sc.skip.end()) {
            ++skipped;
            std::printf("[ SKIP ] %s: skipped on %s (%s): %s\n", sc.name.c_str(), D->kind(), left_out->first.c_str(),
                        left_out->second.c_str());
            continue;
        }
        std::printf("[ RUN  ] %s\n", sc.name.c_str());
        std::fflush(stdout);
        const auto t0 = steady::now();
        std::string why;
        watchdog::begin(sc.name);
        try {
            sc.body();
        } catch (const failure& f) {
            why = f.what();
        } catch (const std::exception& e) {
            why = std::string("unexpected error: ") + e.what();
        }
        watchdog::end();
        const double took = secs(steady::now() - t0).count();
        if (why.empty()) {
            ++passed;
            std::printf("[   OK ] %s (%.1f s)\n", sc.name.c_str(), took);
        } else {
            failed.emplace_back(sc.name, why);
            std::printf("[ FAIL ] %s (%.1f s): %s\n", sc.name.c_str(), took, why.c_str());
        }
        std::fflush(stdout);
    }
    D = nullptr;
    shared.reset();
    X.close();
    rmdir(temp_dir.c_str());

    // Again at the end, reason and all: a long run's log is often read
    // from its tail only.
    for (const auto& [name, why] : failed)
        std::printf("failed: %s: %s\n", name.c_str(), why.c_str());
    if (skipped)
        std::printf("xdriver: %d passed, %zu failed, %d skipped\n", passed, failed.size(), skipped);
    else
        std::printf("xdriver: %d passed, %zu failed\n", passed, failed.size());
    return failed.empty() ? 0 : 1;
}
