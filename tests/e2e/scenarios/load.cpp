// Load: thousands of ignored events around a few zooms, and hundreds of
// presses queued behind one paint.
#include "scenario.hpp"

#include <cstdio>
#include <random>

namespace e2e {

const std::vector<keysym> harmless_keys = {
    XK_a,      XK_s,         XK_q,    XK_z,    XK_1,    XK_9,     XK_space, XK_Return, XK_Tab,  XK_BackSpace,
    XK_Up,     XK_Down,      XK_Left, XK_Right, XK_Home, XK_End,  XK_Prior, XK_Next,  XK_Insert, XK_Delete,
    XK_F1,     XK_F2,        XK_F5,   XK_F10,  XK_F12,  XK_Shift_L, XK_Control_L, XK_Alt_L, XK_bracketleft,
    XK_bracketright, XK_minus, XK_period,
};

namespace {

constexpr double per_paint_guard = 2.0;

// Thousands of ignored events, during paints and between them, around a
// known number of left presses; afterwards the picture must be that of the
// left presses alone.
void storm()
{
    session s(budget * 2);
    start_and_await_first(s);
    s.require_stays(expected(home_view), "after the first picture");
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> dx(0, XX - 1), dy(0, YY - 1), pct(0, 99), other(2, 5),
        keyi(0, static_cast<int>(harmless_keys.size()) - 1), run(3, 12);
    int motions = 0, presses = 0, keys_sent = 0, held = 0;
    const auto burst = [&](int actions) {
        for (int i = 0; i < actions; ++i) {
            const int r = pct(rng);
            if (r < 55) {
                s.move(dx(rng), dy(rng));
                ++motions;
            } else if (r < 72) {
                s.click(other(rng), {dx(rng), dy(rng)});
                ++presses;
            } else if (r < 82) {
                const int b = other(rng);
                s.move(dx(rng), dy(rng));
                s.button(b, true);
                for (int k = run(rng); k > 0; --k, ++motions)
                    s.move(dx(rng), dy(rng));
                s.button(b, false);
                ++presses;
            } else {
                s.tap({harmless_keys[static_cast<std::size_t>(keyi(rng))]});
                ++keys_sent;
            }
        }
    };
    view v = home_view;
    paint_model m(&expected(v));
    bool settled = true;  // whether the window shows the last expected picture: every other round
    const int rounds = 8;
    for (int r = 0; r < rounds; ++r) {
        burst(120);
        const picture& before = expected(v);
        // A press that would zoom into a region of one colour would leave
        // nothing to tell the next paints apart by, so such places are
        // passed over.
        point p{dx(rng), dy(rng)};
        for (int tries = 0; greys_around(before, p) < 6 || distinct_columns(before, expected(zoomed(v, p))) < 2;
             ++tries) {
            if (tries > 500)
                fail("internal: no press found that keeps the storm's pictures distinct");
            p = {dx(rng), dy(rng)};
        }
        m.expect(expected(zoomed(v, p)));
        const bool hold = settled && D->holds_input_while_stopped();
        v = hold ? press_stopped(s, v, p) : press_at(s, v, p);
        if (hold) {
            // The paint is caught and held while the burst piles up.
            held += s.hold_during_paint(&before, expected(v)) ? 1 : 0;
            burst(380);
            s.sync();
            s.prog().thaw();
        } else {
            // The burst races the paint, and the next round's press may
            // come before this paint is over.
            burst(380);
            s.sync();
        }
        settled = r % 2 == 1;
        if (settled)
            s.await(m, "a zoom inside the storm was awaited");
    }
    s.await(m, "the storm's zooms were awaited");
    s.require_stays(expected(v), "after the storm");
    std::printf("    storm: %d motions, %d presses of buttons 2-5, %d keys, %d left presses; %d bursts held "
                "back behind a paint caught under way\n",
                motions, presses, keys_sent, rounds, held);
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(v), "Escape after the storm");
}

// Hundreds of left presses queued during the first paint, far past the
// depth where the view's edges become equal. The first press centres the
// view on -i, a point on the set's boundary, and the others zoom at the
// window's centre, so that the pictures keep changing as long as the
// doubles allow. The pointer wanders between presses, as a hand's would:
// SDL's own queue (127 events) would then hold fewer presses than the
// pictures need to stop changing, so a lost press shows.
void flood(int count, bool close_queued)
{
    // Every press is a whole paint, and where each column's present waits
    // on the display server (sdl12-compat over SDL3 on X: about 0.2 s a
    // paint on a quiet machine), 400 of them take 80 s before anything is
    // slowed down. Each of those waits is a round trip, which a busy
    // machine stretches more than it stretches counting: beside the other
    // suites of a test run the same flood took more than 180 s. So the
    // guard grows with the paints asked for, ten times the quiet pace for
    // each.
    session s(budget + count * per_paint_guard);
    // Where the display drops a stopped program that is sent this much,
    // the flood comes once the first picture is there, and races the
    // paints it asks for instead of waiting behind the first one: input
    // sent before the window is there would go to no window at all.
    const bool held = D->holds_input_while_stopped();
    if (held)
        s.launch_holding_first_paint();
    else
        start_and_await_first(s);
    std::mt19937 rng(4242 + static_cast<unsigned>(count));
    std::uniform_int_distribution<int> wander(-40, 40);
    std::vector<point> presses{{200, 75}};
    presses.resize(static_cast<std::size_t>(count), {XX / 2, YY / 2});
    std::vector<view> views{home_view};
    for (point p : presses)
        views.push_back(zoomed(views.back(), p));
    const picture& last = expected(views.back());
    std::size_t same_from = views.size() - 1;
    while (same_from > 0 && expected(views[same_from - 1]) == last)
        --same_from;
    if (same_from < 30 || same_from > presses.size() / 2)
        fail("internal: the flood's pictures stop changing after press ", same_from, ", too early or too late");

    if (held)
        s.hold_during_paint(nullptr, expected(home_view));
    for (point p : presses) {
        s.move(p.x + wander(rng), p.y + wander(rng));
        s.move(p.x + wander(rng), p.y + wander(rng));
        s.click(1, p);
    }
    if (close_queued)
        s.end_with(ender::close);
    s.sync();
    if (held)
        s.prog().thaw();
    std::printf("    flood: %d left presses%s; the pictures stop changing after press %zu\n", count,
                held ? "" : ", sent while the program runs (this display drops a stopped one sent so much)", same_from);
    if (close_queued) {
        // Every press is to be painted, in turn, before the close is taken.
        paint_model story(nullptr);
        for (const view& v : views)
            story.expect(expected(v));
        s.expect_exit(0, &last, "a close request queued behind the flood", &story);
        return;
    }
    s.await_only(last, "the flood's last picture was awaited");
    s.require_stays(last, "after the flood");
    s.end_with(ender::escape);
    s.expect_exit(0, &last, "Escape after the flood");
}

}  // namespace

void add_load_scenarios(scenario_list& list)
{
    list.push_back({"storm", storm});
    list.push_back({"flood_400_presses", [] { flood(400, false); }});
    list.push_back({"flood_200_presses_then_close", [] { flood(200, true); }});
}

}  // namespace e2e
