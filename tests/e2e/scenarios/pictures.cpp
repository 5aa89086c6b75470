// The pictures: the first one, zooms one after the other, and presses
// queued while a paint is under way.
#include "scenario.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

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
void check_names()
{
    const struct {
        std::vector<display::name> names;
        const char* want;
    } rows[] = {{D->window_titles(), "Mandelbrot"}, {D->window_classes(), "mandelbrot"}};
    for (const auto& r : rows)
        for (const auto& n : r.names)
            if (n.value != r.want)
                fail("the window's ", n.where, " is \"", n.value, "\", not \"", r.want, "\"");
}

void the_window_is_named()
{
    session s(budget);
    start_and_await_first(s);
    check_names();
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(home_view), "Escape");
}

// What a window manager reads of the window beside its names, the same on
// every runtime, however the window was made: the process and machine it
// belongs to, one size (the picture's), the keyboard taken, and a ping
// answered where the window says it answers one.
void the_window_is_described_to_its_manager()
{
    session s(budget);
    start_and_await_first(s);
    display::manager_view v;
    if (!D->window_manager_view(v, s.deadline()))
        fail("the display keeps no X window the driver can read");
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    if (v.pid != s.prog().pid())
        fail("the window's _NET_WM_PID is ", v.pid, ", not the program's ", s.prog().pid());
    if (v.machine != host)
        fail("the window's WM_CLIENT_MACHINE is \"", v.machine, "\", not \"", host, "\"");
    if (!v.min_size || !v.max_size || v.min_w != XX || v.min_h != YY || v.max_w != XX || v.max_h != YY)
        fail("the window's sizes are not held to ", XX, " x ", YY, ": minimum ",
             v.min_size ? std::to_string(v.min_w) + " x " + std::to_string(v.min_h) : "none", ", maximum ",
             v.max_size ? std::to_string(v.max_w) + " x " + std::to_string(v.max_h) : "none");
    if (!v.takes_input)
        fail("the window's WM_HINTS do not take the keyboard");
    if (v.takes_ping && !v.answered_ping)
        fail("the window takes _NET_WM_PING, and a ping to it went unanswered");
    std::printf("    ping: %s\n", v.takes_ping ? "answered" : "not taken by the window");
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(home_view), "Escape");
}

// On a desktop scaled by a fraction (1.5) a picture pixel covers one and a
// half screen pixels each way and the compositor resamples the window
// (sway's pixman renderer mixes neighbours even when told not to smooth):
// a screen pixel is exact only where the picture is the same all around
// it. There the read-back must be the reference view, before and after
// each zoom, which a window of the wrong size or a click landing on
// another picture pixel would not give (a zoom one pixel off moves every
// edge of the new picture by two).
bool flat_around(const picture& p, int x, int y)
{
    if (x < 1 || y < 1 || x > XX - 2 || y > YY - 2)
        return false;  // the compositor mixes the border with what is outside
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (at(p, x + dx, y + dy) != at(p, x, y))
                return false;
    return true;
}

// Pixels where `want` is flat and `got` differs from it; `flat` counts the
// flat ones.
int unlike_where_flat(const picture& got, const picture& want, int& flat)
{
    int wrong = 0;
    flat = 0;
    for (int y = 0; y < YY; ++y)
        for (int x = 0; x < XX; ++x)
            if (flat_around(want, x, y)) {
                ++flat;
                wrong += at(got, x, y) != at(want, x, y);
            }
    return wrong;
}

void await_flat(session& s, const picture& want, const picture* before, const char* what,
                const std::vector<std::pair<std::string, const picture*>>* alternatives = nullptr)
{
    int flat = 0;
    if (before) {
        // The check must tell the new picture from the one it replaces.
        const int telling = unlike_where_flat(*before, want, flat);
        if (telling < 1000)
            fail("internal: only ", telling, " of the ", flat, " flat pixels tell the next picture from the last");
    }
    int wrong = 0;
    for (;;) {
        s.prog().require_alive(what);
        const picture got = s.grab();
        wrong = unlike_where_flat(got, want, flat);
        if (wrong == 0)
            break;
        if (steady::now() > s.deadline()) {
            std::string near;
            if (alternatives)
                for (const auto& [name, alt] : *alternatives) {
                    int f = 0;
                    near += "; " + std::to_string(unlike_where_flat(got, *alt, f)) + " for " + name;
                }
            fail(what, ": timed out; ", wrong, " of the ", flat, " pixels where the picture is flat differ", near);
        }
        pause_for(0.05);
    }
    if (flat < static_cast<int>(picture_size) / 5)
        fail("internal: only ", flat, " pixels of the picture are flat");
}

void scaled_picture_and_zooms()
{
    session s(budget);
    s.launch();
    await_flat(s, expected(home_view), nullptr, "the first picture was awaited");
    check_names();
    view v = home_view;
    for (point p : {point{200, 150}, point{137, 211}, point{399, 299}, point{1, 1}}) {
        const view next = zoomed(v, p);
        s.click(1, p);
        s.sync();
        // Where a zoom that missed its pixel would have gone, for the message.
        std::vector<std::pair<std::string, const picture*>> near;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const point q{std::clamp(p.x + dx, 0, XX - 1), std::clamp(p.y + dy, 0, YY - 1)};
                near.emplace_back("a zoom at (" + std::to_string(q.x) + "," + std::to_string(q.y) + ")",
                                  &expected(zoomed(v, q)));
            }
        await_flat(s, expected(next), &expected(v), "a zoom was awaited", &near);
        v = next;
    }
    s.end_with(ender::escape);
    s.expect_exit(0, nullptr, "Escape");
}

// A user who asks SDL for one screen pixel per window pixel on a scaled
// desktop (SDL_VIDEO_WAYLAND_SCALE_TO_DISPLAY=1) keeps that choice: the
// window comes out smaller than 400 x 300 of the desktop's units there.
void scaled_keeps_a_users_own_setting()
{
    session s(budget);
    std::vector<program::env_change> env = D->program_env();
    env.emplace_back("SDL_VIDEO_WAYLAND_SCALE_TO_DISPLAY", "1");
    s.prog().start(env);
    std::vector<std::pair<int, int>> seen;
    for (;;) {
        s.prog().require_alive("its window was awaited");
        const auto now = D->window_sizes(s.prog().pid());
        // Taken once it has been there, the same, for two looks.
        if (now.size() == 1 && now == seen)
            break;
        if (steady::now() > s.deadline())
            fail("no single window of the program appeared");
        seen = now;
        pause_for(0.05);
    }
    const auto [w, h] = seen[0];
    if (w >= XX || h >= YY)
        fail("with SDL_VIDEO_WAYLAND_SCALE_TO_DISPLAY=1 the window is ", w, " x ", h,
             " of the desktop's units, not smaller than ", XX, " x ", YY, ": the user's setting was not kept");
    ::kill(s.prog().pid(), SIGTERM);
    s.prog().wait_exit(s.deadline(), "SIGTERM");
    if (s.prog().exit_code() != 0)
        fail("after SIGTERM the program ended with ", s.prog().how_it_ended(), ", expected exit status 0");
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
        m.expect(expected(zoomed(v, *lead)));
        v = press_stopped(s, v, *lead);
    } else {
        s.launch_holding_first_paint();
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
    list.push_back({"the_window_is_described_to_its_manager", the_window_is_described_to_its_manager,
                    {{"wayland", "a Wayland window tells the compositor none of this"},
                     {"gnome", "the driver reads no X window under GNOME Shell"},
                     {"kde", "the driver reads no X window under KWin"}}});
    // Named scaled_...: run only when asked for by name, on a scaled output.
    list.push_back({"scaled_picture_and_zooms", scaled_picture_and_zooms});
    // run_e2e.sh names what sdl12-compat runs on.
    const char* under = std::getenv("MANDEL_E2E_UNDER");
    std::map<std::string, std::string> sdl3_only;
    if (under && std::string(under) == "SDL2")
        sdl3_only["wayland"] = "SDL_VIDEO_WAYLAND_SCALE_TO_DISPLAY is SDL3's; SDL 2 reads nothing of it";
    list.push_back({"scaled_keeps_a_users_own_setting", scaled_keeps_a_users_own_setting, sdl3_only});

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
    // Classic SDL 1.2 shows every column as it is painted, so there the
    // first paint must be seen under way. A backend that cannot stop the
    // program at its window comes too late for that: under GNOME the shell
    // lists the window some 40 ms after it maps, with most of the first
    // paint done, and the driver takes it only once it has stayed in place
    // for 0.2 s (classic SDL 1.2 moves it once mapped). On sdl12-compat the
    // paint may slip through anyway, and the presses then come just after it.
    std::map<std::string, std::string> first_paint_seen;
    if (opt.runtime == "classic")
        first_paint_seen["stop_at_window"] = "classic SDL 1.2's first paint is over before the driver has found the "
                                             "window through the desktop, and on classic it must be seen under way";
    list.push_back({"two_presses_during_first_paint",
                    [] { presses_during_paint(std::nullopt, {{120, 80}, {310, 240}}); }, first_paint_seen});
    list.push_back(
        {"two_presses_during_a_zoom_paint", [] { presses_during_paint(point{250, 100}, {{60, 200}, {380, 20}}); }});
}

}  // namespace e2e
