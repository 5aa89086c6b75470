// Under a real window manager that does not composite (openbox): another
// window moved over the viewer and away, the viewer minimised and restored,
// a window dragged across it while it paints, the close button on its frame,
// and the keyboard given to it by the manager. The window is read back from
// the screen, so what a user would see is what is judged: after each of
// these it must show exactly the picture its surface holds.
#include "scenario.hpp"
#include "window_manager.hpp"

#include <X11/extensions/XTest.h>

#include <cstdio>
#include <map>
#include <string>

namespace e2e {

namespace {

// Not a grey level, so a pixel the other window left behind always shows.
constexpr std::uint32_t cover_pixel = marker_pixel;

// A hang guard only: a window shown again is presented within a frame, but
// after a drag across a paint the rest of a deep paint comes first, and a
// machine with every core busy stretches both: the session's own guard.

void start_under(session& s)
{
    s.launch();
    paint_model m(nullptr);
    m.expect(expected(home_view));
    s.await(m, "the first picture was awaited under the window manager");
    s.require_stays(expected(home_view), "after the first picture");
}

// The window must come to show `want` again, and go on showing it.
void await_shown_again(session& s, const picture& want, const char* after)
{
    const auto t0 = steady::now();
    const auto give_up = s.deadline();
    picture c;
    for (;;) {
        s.prog().require_alive(after);
        c = s.grab();
        if (c == want) {
            std::printf("    shown again within %.0f ms\n", 1e3 * secs(steady::now() - t0).count());
            break;
        }
        if (steady::now() > give_up)
            fail("after ", after, " the window does not show the picture again: ", describe_difference(c, want));
        pause_for(0.01);
    }
    s.require_stays(want, after);
}

// The screen must show the other window over part of the viewer: else the
// scenario would prove nothing.
void require_covered(session& s)
{
    s.sync();
    const picture c = s.grab();
    if (std::none_of(c.begin(), c.end(), [](std::uint32_t v) { return v == cover_pixel; }))
        fail("internal: the other window does not show over the viewer");
}

void end_with_escape(session& s)
{
    s.tap({XK_Escape});
    s.expect_exit(0, nullptr, "Escape");
}

void window_moved_over_and_away()
{
    window_manager wm;
    session s(budget);
    start_under(s);
    const int x = wm.viewer().root_x, y = wm.viewer().root_y;
    {
        // Dragged in over the left part, across, and off to the right,
        // with a pause at each step as a hand makes.
        other_window w(x - 150, y + 40, 300, 200, cover_pixel);
        require_covered(s);
        for (int dx = -150; dx <= XX + 10; dx += 20) {
            w.move_to(x + dx, y + 40 + dx / 10);
            s.sync();
            pause_for(0.01);
        }
    }
    s.sync();
    await_shown_again(s, expected(home_view), "another window was moved over the viewer and away");
    end_with_escape(s);
}

void minimised_and_restored()
{
    window_manager wm;
    session s(budget);
    start_under(s);
    const Window top = wm.viewer().top;
    XIconifyWindow(X.dpy, top, X.screen);
    s.sync();
    window_manager::await(
        [&] {
            XWindowAttributes a;
            return wm.state(top) == IconicState && !viewable(wm.viewer().draw, a);
        },
        10, "the window manager did not minimise the viewer");
    pause_for(0.2);
    wm.activate(top);
    window_manager::await(
        [&] {
            XWindowAttributes a;
            return wm.state(top) == NormalState && viewable(wm.viewer().draw, a);
        },
        10, "the window manager did not restore the viewer");
    await_shown_again(s, expected(home_view), "the viewer was minimised and restored");
    end_with_escape(s);
}

void window_dragged_across_during_a_paint()
{
    window_manager wm;
    session s(budget);
    start_under(s);
    // Into the seahorse valley, where the picture is deep in detail.
    const view v = press_stopped(s, home_view, {112, 138});
    const bool caught = s.hold_during_paint(&expected(home_view), expected(v));
    const int x = wm.viewer().root_x, y = wm.viewer().root_y;
    bool painting_after = false;
    {
        other_window w(x - 200, y + 60, 200, 150, cover_pixel);
        // The program paints a little between the steps of the drag, as
        // it would while a hand drags a window across it.
        for (int dx = -200; dx <= XX + 10; dx += 10) {
            w.move_to(x + dx, y + 60 + dx / 20);
            s.sync();
            s.prog().thaw();
            pause_for(0.0005);
            s.prog().freeze();
        }
        painting_after = s.grab_column(XX - 1) != column_of(expected(v), XX - 1);
    }
    s.sync();
    s.prog().thaw();
    if (!caught)
        std::printf("    note: the paint ended before it could be caught; the window was dragged across after it\n");
    else if (!painting_after)
        std::printf("    note: the paint ended during the drag\n");
    await_shown_again(s, expected(v), "a window was dragged across the viewer during a paint");
    end_with_escape(s);
}

// Columns from the left in which the capture shows `next` already.
int columns_done(const picture& c, const picture& next)
{
    int k = 0;
    while (k < XX && column_equal(c, next, k))
        ++k;
    return k;
}

// A window that covered the part still to be painted goes while the paint
// is under way: the program must not leave that part as the window left it
// until the paint gets there, but show the surface again with its next
// columns.
void uncovered_during_a_paint()
{
    window_manager wm;
    session s(budget);
    start_under(s);
    const picture& home = expected(home_view);
    const point p{300, 200};
    const view v = zoomed(home_view, p);
    const picture& next = expected(v);
    paint_model m(&home);
    m.expect(next);
    press_stopped(s, home_view, p);
    s.hold_during_paint_or_fail(&home, next);
    if (!s.prog().frozen()) {
        std::printf("    note: not tested this time, the paint was over before it could be caught\n");
        s.await(m, "the zoom was awaited");
        end_with_escape(s);
        return;
    }
    const int before = columns_done(s.grab(), next);
    {
        other_window w(wm.viewer().root_x + XX / 2, wm.viewer().root_y + 20, XX / 2 + 30, YY - 40, cover_pixel);
        require_covered(s);
    }
    s.sync();
    // Let the program run in short steps until it has presented at least
    // two columns more: by then the covered part must show the surface.
    picture c;
    for (;;) {
        s.prog().thaw();
        pause_for(0.0003);
        s.prog().freeze();
        s.sync();
        c = s.grab();
        if (c == next || columns_done(c, next) >= before + 2)
            break;
        s.prog().require_alive("the paint was awaited");
        if (steady::now() > s.deadline())
            fail("timed out: the paint did not go on after the window over the viewer went");
    }
    try {
        m.observe(c);
    } catch (const failure& f) {
        fail("columns were painted after the window over the viewer went, yet the part it covered does not show "
             "the surface: ",
             f.what());
    }
    s.prog().thaw();
    s.await(m, "the zoom was awaited");
    s.require_stays(next, "after the zoom");
    end_with_escape(s);
}

// The manager takes the click that focuses and raises a window and hands it
// on: the viewer must see it once, and zoom once.
void one_click_one_zoom()
{
    window_manager wm;
    session s(budget);
    start_under(s);
    view v = home_view;
    for (point p : {point{250, 100}, point{60, 200}}) {
        try {
            v = zoom_and_check(s, v, p, expected(v), nullptr, "a zoom was awaited under the window manager",
                               "after one click under the window manager");
        } catch (const failure& f) {
            // Say so plainly when the press came twice.
            const view twice_zoomed = zoomed(zoomed(v, p), p);
            const picture& twice = expected(twice_zoomed);
            s.prog().thaw();
            s.await_only(twice, f.what());
            fail("one click under the window manager zoomed twice: the viewer took the press twice");
        }
    }
    end_with_escape(s);
}

void close_button()
{
    window_manager wm;
    session s(budget);
    start_under(s);
    wm.close(wm.viewer().top);
    s.expect_exit(0, nullptr, "the window manager's close action on its frame");
}

// A managed window beside the viewer, of this size.
constexpr int beside_w = 200, beside_h = 150;

point beside_the_viewer(window_manager& wm)
{
    int ox = wm.viewer().root_x + XX + 40;
    if (ox + beside_w > X.width)
        ox = std::max(0, wm.viewer().root_x - beside_w - 40);
    return {ox, wm.viewer().root_y};
}

void make_active(window_manager& wm, const other_window& other)
{
    wm.activate(other.id());
    window_manager::await([&] { return wm.active() == other.id(); }, 10,
                          "the window manager did not make the other window active");
}

// The click that makes the manager give the viewer the keyboard is handed
// on to it, and zooms like any other.
void focusing_click_zooms()
{
    window_manager wm;
    session s(budget);
    start_under(s);
    const point o = beside_the_viewer(wm);
    other_window other(o.x, o.y, beside_w, beside_h, cover_pixel, true);
    make_active(wm, other);
    zoom_and_check(s, home_view, {250, 100}, expected(home_view), nullptr,
                   "the zoom of the click that gave the viewer the keyboard was awaited",
                   "after the click that gave the viewer the keyboard");
    if (wm.active() != wm.viewer().top)
        fail("the click did not make the window manager give the viewer the keyboard");
    end_with_escape(s);
}

void keys_follow_the_managers_focus()
{
    window_manager wm;
    session s(budget);
    start_under(s);
    const Window top = wm.viewer().top;
    // Another window beside the viewer takes the keyboard, and the pointer
    // rests on it.
    const point o = beside_the_viewer(wm);
    other_window other(o.x, o.y, beside_w, beside_h, cover_pixel, true);
    make_active(wm, other);
    XTestFakeMotionEvent(X.dpy, X.screen, o.x + beside_w / 2, o.y + beside_h / 2, CurrentTime);
    s.sync();
    pause_for(0.2);
    // Escape goes to the other window, not to the viewer.
    s.tap({XK_Escape});
    s.settle();
    s.prog().require_alive("Escape was pressed with the keyboard on another window");
    // The manager gives the viewer the keyboard, as a click on its task bar
    // entry does; the pointer stays where it is.
    wm.activate(top);
    window_manager::await([&] { return wm.active() == top; }, 10,
                          "the window manager did not make the viewer active");
    pause_for(0.4);
    s.tap({XK_Escape});
    s.expect_exit(0, nullptr, "Escape with the keyboard given to the viewer by the window manager");
}

}  // namespace

void add_window_manager_scenarios(scenario_list& list)
{
    const std::map<std::string, std::string> x_only{
        {"x_window_manager", "it runs an X window manager (openbox) on an X server of its own"}};
    list.push_back({"wm_window_moved_over_and_away", window_moved_over_and_away, x_only});
    list.push_back({"wm_minimised_and_restored", minimised_and_restored, x_only});
    list.push_back({"wm_uncovered_during_a_paint", uncovered_during_a_paint, x_only});
    list.push_back({"wm_window_dragged_across_during_a_paint", window_dragged_across_during_a_paint, x_only});
    list.push_back({"wm_one_click_one_zoom", one_click_one_zoom, x_only});
    list.push_back({"wm_focusing_click_zooms", focusing_click_zooms, x_only});
    list.push_back({"wm_close_button", close_button, x_only});
    list.push_back({"wm_keys_follow_the_managers_focus", keys_follow_the_managers_focus, x_only});
}

}  // namespace e2e
