// Input the program must ignore: other buttons, motion, keys that end
// nothing, halves of a press.
#include "scenario.hpp"

#include <algorithm>
#include <functional>
#include <random>

namespace e2e {

namespace {

// Input the program must ignore. Each returns the left presses it made
// (which do zoom), usually none.
using input_steps = std::function<std::vector<point>(session&)>;

input_steps clicks_of(int b, std::vector<point> where)
{
    return [b, where](session& s) {
        for (point p : where)
            s.click(b, p);
        return std::vector<point>{};
    };
}

input_steps motions(int held, unsigned seed, int count)
{
    return [held, seed, count](session& s) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> dx(0, XX - 1), dy(0, YY - 1);
        s.move(dx(rng), dy(rng));
        if (held)
            s.button(held, true);
        for (int i = 0; i < count; ++i)
            s.move(dx(rng), dy(rng));
        if (held)
            s.button(held, false);
        return std::vector<point>{};
    };
}

input_steps keys(std::vector<std::vector<keysym>> chords)
{
    return [chords](session& s) {
        for (const auto& c : chords) {
            for (keysym k : c)
                s.key(k, true);
            for (auto it = c.rbegin(); it != c.rend(); ++it)
                s.key(*it, false);
        }
        return std::vector<point>{};
    };
}

// The press happens elsewhere (on the root window, which nobody listens
// to), so the viewer sees only the release: what a drag from another window
// into this one looks like. (A compositor keeps the release for where the
// press was; the press may have taken the keyboard, which is given back
// before the sentinel press.)
std::vector<point> left_release_alone(session& s)
{
    s.move_outside();
    s.button(1, true);
    s.enter(150, 100);
    s.move(260, 190);
    s.button(1, false);
    s.focus_window();
    return {};
}

std::vector<point> escape_release_alone(session& s)
{
    s.focus_elsewhere();
    s.move_outside();
    s.sync();
    s.key(XK_Escape, true);
    s.enter(220, 140);
    s.focus_window();
    s.key(XK_Escape, false);
    return {};
}

// A left drag zooms once, at the press; the motion and the release do not.
std::vector<point> left_drag(session& s)
{
    const point press{90, 210};
    s.move(press.x, press.y);
    s.button(1, true);
    for (int i = 1; i <= 40; ++i)
        s.move(press.x + i * 7, press.y - i * 4);
    s.button(1, false);
    return {press};
}

// The ignored input is sent to an idle program over a marker it did not
// paint; the marker must survive (nothing was painted), then a sentinel
// left press must give exactly the one-zoom-later view (nothing was zoomed
// or shifted).
void ignored_input(const input_steps& steps)
{
    session s(budget);
    start_and_await_first(s);
    s.require_stays(expected(home_view), "after the first picture");
    // Without a marker (a display that lets no other client draw into the
    // window) a repaint of the same picture cannot show; a zoom or any
    // other change still does.
    const picture marker = s.paint_marker() ? uniform(marker_pixel) : expected(home_view);
    const std::vector<point> zooms = steps(s);
    s.settle();
    s.prog().require_alive("the ignored input was being handled");
    view v = home_view;
    for (point p : zooms)
        v = zoomed(v, p);
    const picture* shown = &marker;
    if (zooms.empty()) {
        const picture c = s.grab();
        if (c != marker)
            fail("the program painted in answer to input it must ignore: ", describe_difference(c, marker));
    } else {
        paint_model m(&marker, &expected(home_view));
        m.expect(expected(v));
        s.await(m, "the zoom made by the input was awaited");
        shown = &expected(v);
    }
    // sdl12-compat presents its whole surface each time, so the first
    // column of the sentinel's paint may bring back the program's own last
    // picture everywhere the paint has not reached yet.
    v = zoom_and_check(s, v, {310, 95}, *shown, zooms.empty() ? &expected(home_view) : nullptr,
                       "the sentinel zoom was awaited", "after the sentinel zoom");
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(v), "Escape");
}

}  // namespace

void add_ignored_input_scenarios(scenario_list& list)
{
    const struct {
        const char* name;
        input_steps steps;
        std::map<std::string, std::string> skip{};
    } ignored_rows[] = {
        {"ignores_right_click", clicks_of(3, {{50, 60}, {200, 150}, {399, 299}})},
        {"ignores_middle_click", clicks_of(2, {{300, 200}, {10, 280}})},
        {"ignores_wheel_up", clicks_of(4, {{200, 150}, {200, 150}, {120, 40}, {330, 260}, {5, 5}})},
        {"ignores_wheel_down", clicks_of(5, {{200, 150}, {200, 150}, {120, 40}, {330, 260}, {5, 5}})},
        {"ignores_extra_buttons", [](session& s) {
             for (int b = 6; b <= std::min(9, D->buttons()); ++b)
                 s.click(b, {40 * b, 30 * b});
             return std::vector<point>{};
         }},
        {"ignores_motion", motions(0, 11, 300)},
        {"ignores_motion_with_right_held", motions(3, 12, 200)},
        {"ignores_motion_with_middle_held", motions(2, 13, 200)},
        {"ignores_left_release_alone", left_release_alone},
        {"left_drag_zooms_once_at_press", left_drag},
        {"ignores_letters_and_digits", keys({{XK_a}, {XK_q}, {XK_z}, {XK_m}, {XK_0}, {XK_1}, {XK_9}})},
        {"ignores_arrows_and_editing_keys",
         keys({{XK_Up}, {XK_Down}, {XK_Left}, {XK_Right}, {XK_Home}, {XK_End}, {XK_Prior}, {XK_Next}, {XK_Insert},
               {XK_Delete}})},
        {"ignores_function_keys",
         keys({{XK_F1}, {XK_F2}, {XK_F3}, {XK_F4}, {XK_F5}, {XK_F6}, {XK_F7}, {XK_F8}, {XK_F9}, {XK_F10}, {XK_F11},
               {XK_F12}})},
        {"ignores_enter_space_tab_backspace", keys({{XK_Return}, {XK_KP_Enter}, {XK_space}, {XK_Tab}, {XK_BackSpace}})},
        {"ignores_modifiers_alone", keys({{XK_Shift_L}, {XK_Shift_R}, {XK_Control_L}, {XK_Control_R}, {XK_Alt_L}})},
        {"ignores_super_alone",
         keys({{XK_Super_L}}),
         {{"gnome", "Super alone opens GNOME Shell's overview, which takes the window off the screen: the desktop "
                    "answers it, not the program"}}},
        // The control characters next to 27, and Escape's neighbours on
        // other modifiers.
        {"ignores_control_chords_beside_ctrl_bracket",
         keys({{XK_Control_L, XK_a},
               {XK_Control_L, XK_z},
               {XK_Control_L, XK_bracketright},
               {XK_Control_L, XK_backslash},
               {XK_Control_L, XK_2},
               {XK_Control_L, XK_4},
               {XK_Shift_L, XK_bracketleft},
               {XK_Alt_L, XK_bracketleft},
               {XK_bracketleft}})},
        {"ignores_escape_release_alone",
         escape_release_alone,
         {{"kde", "KWin hands the window the keys held when it gives it the keyboard, and SDL 3 reports a held "
                  "Escape as pressed then: the release never comes alone"}}},
    };
    for (const auto& r : ignored_rows)
        list.push_back({r.name, [st = r.steps] { ignored_input(st); }, r.skip});

}

}  // namespace e2e
