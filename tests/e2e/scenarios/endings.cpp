// The normal ends: Escape, Ctrl+[, a close request, SIGINT and SIGTERM, when
// idle and behind queued zooms and bursts of input.
#include "scenario.hpp"

#include <random>

namespace e2e {

namespace {

// A left press at p on the picture of view v, whose paint is then caught
// under way unless `hold` is false (the press is to have an ending queued
// behind it). The model learns the new picture; the new view is returned.
view press_caught_painting(session& s, paint_model& m, const view& v, point p, bool hold = true)
{
    m.expect(expected(zoomed(v, p)));
    if (!hold)
        return press_at(s, v, p);
    const view next = press_stopped(s, v, p);
    s.hold_during_paint_or_fail(&expected(v), expected(next));
    return next;
}

// The program must end on `e`, at once when idle, or after the paints of
// the presses queued before it when it comes during a paint.
void ending(ender e, bool during_paint)
{
    session s(budget);
    start_and_await_first(s);
    view v = home_view;
    paint_model m(&expected(v));
    if (during_paint) {
        s.require_stays(expected(v), "after the first picture");
        const point first{140, 200}, second{330, 60};
        v = press_caught_painting(s, m, v, first);
        const view before = v;
        v = zoomed(v, second);
        m.expect(expected(v));
        s.click(1, second);
        // A signal goes straight to the program, and where the press may
        // still be on its way through the compositor it could overtake
        // it: the program is let take the press in (its paint begun, as
        // its presents show) before the signal is sent.
        if ((e == ender::sigint || e == ender::sigterm) && !D->input_reaches_program_on_sync()) {
            s.sync();
            s.hold_during_paint(&expected(before), expected(v));
        }
        s.end_with(e);
    } else {
        s.end_with(e);
        // Nothing is queued before a signal to a waiting program: it ends
        // at once, or, if the signal does not wake its wait, never.
        if (e == ender::sigint || e == ender::sigterm)
            s.prog().wait_exit(after_seconds(prompt_end_guard), ender_name(e));
    }
    s.expect_exit(0, &expected(v), ender_name(e), &m);
}

// A burst of ignored input, one left press in the middle of it and an
// ending event at its end, all held back behind a paint: the burst must
// push out neither the press nor the end.
void burst_then_end(ender e)
{
    session s(budget);
    start_and_await_first(s);
    s.require_stays(expected(home_view), "after the first picture");
    std::mt19937 rng(77 + static_cast<unsigned>(e));
    std::uniform_int_distribution<int> dx(0, XX - 1), dy(0, YY - 1), other(2, 5),
        keyi(0, static_cast<int>(harmless_keys.size()) - 1);
    view v = home_view;
    paint_model m(&expected(v));
    const point first{250, 170}, second{dx(rng), dy(rng)};
    // Where the display drops a stopped program that is sent this much,
    // the burst races the paint instead of waiting behind it.
    v = press_caught_painting(s, m, v, first, D->holds_input_while_stopped());
    for (int i = 0; i < 400; ++i) {
        s.move(dx(rng), dy(rng));
        if (i % 4 == 0)
            s.click(other(rng), {dx(rng), dy(rng)});
        if (i % 5 == 0)
            s.tap({harmless_keys[static_cast<std::size_t>(keyi(rng))]});
    }
    v = zoomed(v, second);
    m.expect(expected(v));
    s.click(1, second);
    for (int i = 0; i < 300; ++i) {
        s.move(dx(rng), dy(rng));
        if (i % 3 == 0)
            s.click(other(rng), {dx(rng), dy(rng)});
    }
    s.end_with(e);
    s.expect_exit(0, &expected(v), ender_name(e), &m);
}

// A program started with SIGINT ignored (a script's background job) keeps
// it ignored, as programs do: the SIGINT does nothing, and a press made
// after it still zooms, which it would not behind a close request. Had the
// SIGINT been taken, the idle program would end within the pause before the
// press, and the zoom awaited would find it gone.
void keeps_an_ignored_sigint()
{
    session s(budget);
    s.prog().start_ignoring(SIGINT);
    start_and_await_first(s);
    ::kill(s.prog().pid(), SIGINT);
    s.settle();
    s.prog().require_alive("SIGINT, which it was started with ignored, was sent");
    const point p{120, 210};
    const view v = zoom_and_check(s, home_view, p, expected(home_view), nullptr,
                                  "a zoom was awaited after SIGINT, ignored", "after the zoom");
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(v), "Escape, after an ignored SIGINT");
}

}  // namespace

void add_ending_scenarios(scenario_list& list)
{
    for (ender e : {ender::escape, ender::ctrl_bracket, ender::close}) {
        const std::string n = e == ender::escape ? "escape" : e == ender::ctrl_bracket ? "ctrl_bracket" : "close";
        list.push_back({"ends_on_" + n, [e] { ending(e, false); }});
        list.push_back({"ends_on_" + n + "_after_queued_zooms", [e] { ending(e, true); }});
        list.push_back({"burst_keeps_press_and_" + n, [e] { burst_then_end(e); }});
    }
    // The signals end the program as a close request does, once each.
    list.push_back({"ends_on_sigint", [] { ending(ender::sigint, false); }});
    list.push_back({"ends_on_sigterm_after_queued_zooms", [] { ending(ender::sigterm, true); }});
    list.push_back({"keeps_an_ignored_sigint", keeps_an_ignored_sigint});
}

}  // namespace e2e
