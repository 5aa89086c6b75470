// Failures at start-up: no display server, a window that cannot be opened.
#include "scenario.hpp"

#include <algorithm>
#include <cstdio>

namespace e2e {

namespace {

// No display the program can reach, with SDL left to choose its driver as
// it does for a user: a display named that nobody serves, and none named at
// all with a terminal type set, as in an ssh session without X forwarding.
// SDL then falls back on a driver that shows nothing on a screen (off
// screen, text art on the terminal, dummy), which the program must refuse:
// status 1 and not a byte written, by it or by what it loads.
void no_display()
{
    struct no_display_case {
        const char* what;
        std::vector<program::env_change> env;
    };
    std::vector<program::env_change> unserved = D->unreachable_env();
    unserved.emplace_back("SDL_VIDEODRIVER", std::nullopt);
    const std::vector<no_display_case> cases{
        {"a display nobody serves", unserved},
        {"no display named, a terminal type set",
         {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"WAYLAND_SOCKET", std::nullopt},
          {"XDG_RUNTIME_DIR", std::nullopt},
          {"SDL_VIDEODRIVER", std::nullopt},
          {"TERM", "xterm"}}},
    };
    for (const auto& c : cases) {
        session s(budget);
        s.prog().start(c.env);
        s.prog().wait_exit(s.deadline(), c.what);
        if (s.prog().exit_code() != 1)
            fail("with ", c.what, " the program ended with ", s.prog().how_it_ended(), ", expected exit status 1");
        const std::string out = s.prog().stdout_text(), err = s.prog().stderr_text();
        if (!out.empty() || !err.empty())
            fail("with ", c.what, " the program wrote: stdout ", program::quoted(out), ", stderr ",
                 program::quoted(err));
    }
}

void window_refused()
{
    if (opt.shim.empty())
        fail("no fault-injection shim given (--shim)");
    session s(budget);
    std::vector<program::env_change> env = D->program_env();
    for (auto& c : preload_env(opt.shim))
        env.push_back(c);
    s.prog().start(env);
    bool seen = false;
    while (!s.prog().exited()) {
        if (D->shows_window(s.prog().pid()))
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
    list.push_back({"no_display_server", no_display});
    list.push_back({"window_cannot_be_opened", window_refused});
}

}  // namespace e2e
