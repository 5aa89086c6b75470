// Failures at start-up: no X server, a window that cannot be opened.
#include "scenario.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace e2e {

namespace {

void no_display()
{
    // A display number nobody serves: no socket, no lock.
    int n = 150;
    for (; n < 400; ++n) {
        struct stat st;
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n), lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (stat(sock.c_str(), &st) != 0 && stat(lock.c_str(), &st) != 0)
            break;
    }
    session s(budget);
    s.prog().start({{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", display_name(n)}});
    s.prog().wait_exit(s.deadline(), "it was started without a reachable X server");
    if (s.prog().exit_code() != 1)
        fail("without an X server the program ended with ", s.prog().how_it_ended(), ", expected exit status 1");
    const std::string out = s.prog().stdout_text(), err = s.prog().stderr_text();
    if (!out.empty() || !err.empty())
        fail("without an X server the program wrote: stdout ", program::quoted(out), ", stderr ",
             program::quoted(err));
}

void window_refused()
{
    if (opt.shim.empty())
        fail("no fault-injection shim given (--shim)");
    const char* asan = std::getenv("ASAN_OPTIONS");
    const char* preload = std::getenv("LD_PRELOAD");
    session s(budget);
    // A sanitized program insists on its runtime coming first among the
    // preloads; the shim does not use it, so the order does not matter.
    s.prog().start({{"SDL_VIDEODRIVER", "x11"},
                    {"LD_PRELOAD", opt.shim + (preload && *preload ? std::string(":") + preload : "")},
                    {"ASAN_OPTIONS", std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") +
                                         "verify_asan_link_order=0"}});
    bool seen = false;
    while (!s.prog().exited()) {
        if (!picture_windows(s.prog().pid()).empty())
            seen = true;
        if (steady::now() > s.deadline())
            fail("the program did not end when its window could not be opened");
        pause_for(0.005);
    }
    if (seen)
        fail("a picture-sized window appeared although opening it was refused");
    if (s.prog().exit_code() != 1)
        fail("with its window refused the program ended with ", s.prog().how_it_ended(),
             ", expected exit status 1");
    const std::string err = s.prog().stderr_text();
    const auto nl = std::count(err.begin(), err.end(), '\n');
    if (err.size() < 2 || nl != 1 || err.back() != '\n')
        fail("with its window refused the program must write exactly one line to stderr, it wrote ",
             program::quoted(err));
    std::printf("    stderr: %s", err.c_str());
}

}  // namespace

void add_failure_scenarios(scenario_list& list)
{
    list.push_back({"no_x_server", no_display});
    list.push_back({"window_cannot_be_opened", window_refused});
}

}  // namespace e2e
