// The pictures: the first one, zooms one after the other, and presses
// queued while a paint is under way.
#include "scenario.hpp"

#include <optional>

namespace e2e {

namespace {

void first_picture()
{
    session s(budget);
    start_and_await_first(s);
    const picture& p = expected(home_view);
    s.require_stays(p, "after the first picture");
    s.end_with(ender::escape);
    s.expect_exit(0, &p, "Escape");
}

// The window is named for the desktop: a title that says what the program
// is (the library's default, which the viewer keeps), and the class that
// matches it to its menu entry, mandelbrot.desktop.
void the_window_is_named()
{
    session s(budget);
    start_and_await_first(s);
    const struct {
        std::vector<display::name> names;
        const char* want;
    } rows[] = {{D->window_titles(), "Mandelbrot"}, {D->window_classes(), "mandelbrot"}};
    for (const auto& r : rows)
        for (const auto& n : r.names)
            if (n.value != r.want)
                fail("the window's ", n.where, " is \"", n.value, "\", not \"", r.want, "\"");
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(home_view), "Escape");
}

// Left presses made one after the other, each awaited before the next.
void zooms_in_turn(const std::vector<point>& presses)
{
    session s(budget);
    start_and_await_first(s);
    view v = home_view;
    for (point p : presses)
        v = zoom_and_check(s, v, p, expected(v), nullptr, "a zoom was awaited", "after a zoom");
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(v), "Escape");
}

// A press on the window while it does not have the keyboard: the press
// gives it the keyboard, and zooms like any other. (SDL 2 and 3 drop such a
// press unless told otherwise; a window that has just opened is in this
// state until its first events are read. Without a window manager on X
// nothing moves the keyboard at a press, so there this is a plain press;
// `wm_focusing_click_zooms` is the X case.)
void zoom_on_the_focusing_press()
{
    session s(budget);
    start_and_await_first(s);
    s.require_stays(expected(home_view), "after the first picture");
    s.focus_elsewhere();
    s.settle();
    const view v = zoom_and_check(s, home_view, {260, 110}, expected(home_view), nullptr,
                                  "the zoom of the press that gave the window the keyboard was awaited",
                                  "after the press that gave the window the keyboard");
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(v), "Escape");
}

// Left presses made while a paint is under way: `lead` (if any) starts the
// paint that the others interrupt; without it they interrupt the first one.
void presses_during_paint(std::optional<point> lead, const std::vector<point>& queued)
{
    session s(budget);
    view v = home_view;
    paint_model m(nullptr);
    const picture* shown = nullptr;
    if (lead) {
        start_and_await_first(s);
        shown = &expected(v);
        m = paint_model(shown);
        v = zoomed(v, *lead);
        m.expect(expected(v));
        s.click(1, *lead);
        s.sync();
    } else {
        s.launch();
        m.expect(expected(v));
    }
    s.hold_during_paint_or_fail(shown, expected(v));
    for (point p : queued) {
        v = zoomed(v, p);
        m.expect(expected(v));
        s.click(1, p);
    }
    s.sync();
    s.prog().thaw();
    s.await(m, "the queued zooms were awaited");
    s.require_stays(expected(v), "after the queued zooms");
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(v), "Escape");
}

}  // namespace

void add_picture_scenarios(scenario_list& list)
{
    list.push_back({"first_picture", first_picture});
    list.push_back({"the_window_is_named", the_window_is_named});

    const struct {
        const char* name;
        std::vector<point> presses;
        std::map<std::string, std::string> skip{};
    } zoom_rows[] = {
        {"zoom_centre", {{200, 150}}},
        {"zoom_top_left_corner",
         {{0, 0}},
         {{"wayland", "a pointer event at the VNC position (0,0) reaches the compositor as no motion at all (its "
                      "protocol log shows none), so the window's top-left pixel cannot be pointed at"}}},
        {"zoom_bottom_right_corner", {{399, 299}}},
        {"zoom_three_in_turn", {{0, 299}, {399, 0}, {137, 211}}},
    };
    for (const auto& r : zoom_rows)
        list.push_back({r.name, [p = r.presses] { zooms_in_turn(p); }, r.skip});


    list.push_back({"zoom_on_the_focusing_press", zoom_on_the_focusing_press});
    list.push_back({"two_presses_during_first_paint", [] { presses_during_paint(std::nullopt, {{120, 80}, {310, 240}}); }});
    list.push_back(
        {"two_presses_during_a_zoom_paint", [] { presses_during_paint(point{250, 100}, {{60, 200}, {380, 20}}); }});
}

}  // namespace e2e
