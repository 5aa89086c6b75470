// Losing the display: the display server (X server or compositor) dies
// under the program while it waits, while it paints, or before its first
// picture is complete, or the X server closes the program's connection
// (xkill). Each is a failure: exit status 1, promptly, with no crash and
// nothing left running.
#include "scenario.hpp"
#include "x_display.hpp"

#include <cstdio>

namespace e2e {

namespace {

enum class moment { waiting, painting, before_first_picture };

void server_dies(moment when)
{
    private_display server;
    session s(budget);
    const std::vector<program::env_change> env = server.program_env();
    const picture& home = expected(home_view);
    if (when == moment::before_first_picture) {
        // On X the program stops itself during its first paint; elsewhere
        // it is stopped the moment its window is found, and the paint of
        // the first picture is at most under way.
        if (session::can_hold_first_paint()) {
            s.launch_holding_first_paint(env);
            s.hold_during_paint(nullptr, home);
        } else {
            s.launch(env, true);
        }
        if (s.grab() == home)
            fail("internal: the first picture was complete before the program could be stopped");
    } else {
        s.launch(env);
        paint_model m(nullptr);
        m.expect(home);
        s.await(m, "the first picture was awaited");
        s.require_stays(home, "after the first picture");
    }
    if (when == moment::painting) {
        // A queue of deep zooms: the first is caught under way and the
        // others wait behind it when the server goes.
        const view v = press_stopped(s, home_view, {200, 75});
        if (!s.hold_during_paint(&home, expected(v)))
            std::printf("    note: the first zoom's paint ended before it could be caught; the server goes "
                        "with the other zooms still queued\n");
        for (int i = 0; i < 20; ++i)
            s.click(1, {XX / 2, YY / 2});
        s.sync();
    }
    server.crash();
    s.expect_failure_end("its display server was killed");
}

// XKillClient is what xkill does: the server closes the connection that
// made the window, and the server itself lives on.
void killed_by_server()
{
    session s(budget);
    start_and_await_first(s);
    s.require_stays(expected(home_view), "after the first picture");
    auto* x = dynamic_cast<x_display*>(D);
    if (!x)
        fail("internal: xkill is a request of the X server only");
    x->kill_client();
    s.expect_failure_end("the X server closed its connection (XKillClient)");
}

}  // namespace

void add_display_loss_scenarios(scenario_list& list)
{
    list.push_back({"display_lost_while_waiting", [] { server_dies(moment::waiting); }});
    list.push_back({"display_lost_while_painting", [] { server_dies(moment::painting); }});
    list.push_back({"display_lost_before_first_picture",
                    [] { server_dies(moment::before_first_picture); },
                    {{"stop_at_window", "the driver finds the window through the desktop's scripting (GNOME Shell's "
                                        "JavaScript, KWin's scripts), a round trip slower than the whole first "
                                        "paint: the program cannot be stopped before its first picture"}}});
    list.push_back({"xkill_while_waiting",
                    killed_by_server,
                    {{"cut_client", "the driver asks the compositor, which has no request that cuts one client's "
                                    "connection; its kill is a close request, which ends_on_close covers"}}});
}

}  // namespace e2e
