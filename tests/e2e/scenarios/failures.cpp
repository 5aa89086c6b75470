// Failures at start-up: no display server, a window that cannot be opened.
#include "scenario.hpp"

#include <algorithm>
#include <cstdio>

namespace e2e {

namespace {

void no_display()
{
    session s(budget);
    s.prog().start(D->unreachable_env());
    s.prog().wait_exit(s.deadline(), "it was started without a reachable display server");
    if (s.prog().exit_code() != 1)
        fail("without a display server the program ended with ", s.prog().how_it_ended(), ", expected exit status 1");
    const std::string out = s.prog().stdout_text(), err = s.prog().stderr_text();
    if (!out.empty() || !err.empty())
        fail("without a display server the program wrote: stdout ", program::quoted(out), ", stderr ",
             program::quoted(err));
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
