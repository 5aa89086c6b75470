// The KDE backend's view of the windows: KWin's own list of them, and the
// focus and close it gives them, through its scripting.
#include "kde.hpp"

#include "json.hpp"

#include <X11/keysym.h>

#include <cstdio>
#include <variant>

namespace e2e {

namespace {

// A window's place is that of its main surface's buffer: a title bar,
// whether KWin draws it (its decoration) or the program does (libdecor,
// when KWin offers none), lies outside it. KWin runs no XWayland here (it
// is started without it), so every window is a Wayland client's; that the
// program speaks Wayland is checked on the program itself.
const char* const list_windows =
    "return workspace.windowList().filter(w => !w.deleted).map(w => ({"
    " id: String(w.internalId), pid: w.pid, app_id: w.resourceClass || '', title: w.caption || '',"
    " x: w.bufferGeometry.x, y: w.bufferGeometry.y, width: w.bufferGeometry.width,"
    " height: w.bufferGeometry.height}));";

}  // namespace

std::vector<compositor_display::toplevel> kde_display::toplevels()
{
    const std::string listed = script(list_windows);
    const json all = json_reader(listed).value();
    const auto* a = std::get_if<json_array>(&all.v);
    if (!a)
        fail("KWin's list of windows is not a list: ", listed.substr(0, 200));
    return parse_toplevels(*a, [this](const json& w, toplevel& t) {
        // Numbers in the order KWin's windows were first seen.
        const auto [it, added] = ids_.try_emplace(w.str("id"), static_cast<long>(ids_.size()));
        t.con = it->second;
        t.shell = "xdg_shell";
    });
}

std::string kde_display::on_window(const std::string& body)
{
    std::string id;
    for (const auto& [uuid, n] : ids_)
        if (n == win_.con)
            id = uuid;
    return script("const w = workspace.windowList().find(w => String(w.internalId) === \"" + id +
                  "\"); if (!w) return null; " + body);
}

void kde_display::await_window(program& p, steady::time_point deadline)
{
    compositor_display::await_window(p, deadline);
    // A window KWin maps takes the keyboard by its own focus rules; it is
    // awaited, so that the first key goes to it.
    const auto give_up = after_seconds(5);
    while (on_window("return w.active;") != "true")
        if (steady::now() > give_up)
            fail("KWin did not give the program's window the keyboard");
        else
            pause_for(0.01);
}

void kde_display::focus_elsewhere()
{
    // No window active: the keyboard is nobody's, as when the desktop
    // itself is clicked.
    settle_keys();
    if (on_window("workspace.activeWindow = null; return w.active;") != "false")
        fail("KWin kept the program's window active");
}

void kde_display::focus_window()
{
    settle_keys();
    on_window("workspace.activeWindow = w; return w.active;");
}

void kde_display::request_close()
{
    // Where KWin draws a title bar (its Breeze decoration), every other
    // close is a click on its close button, the square at its right end;
    // the others are KWin's own shortcut for closing the active window.
    const json frame = json_reader(on_window("return {x: w.frameGeometry.x, y: w.frameGeometry.y, width: "
                                             "w.frameGeometry.width, top: w.clientGeometry.y};"))
                           .value();
    const int bar = static_cast<int>(frame.num("top") - frame.num("y"));
    if (bar > 0 && closes_++ % 2 == 0) {
        const int x = static_cast<int>(frame.num("x") + frame.num("width")) - bar / 2;
        const int y = static_cast<int>(frame.num("y")) + bar / 2;
        std::printf("    closed with the title bar's close button at %d,%d\n", x, y);
        send_pointer(x, y, 0);
        send_pointer(x, y, 1);
        send_pointer(x, y, 0);
    } else {
        std::printf("    closed with Alt+F4%s\n", bar > 0 ? "" : " (no title bar: KWin has no decoration)");
        send_key(XK_Alt_L, true);
        send_key(XK_F4, true);
        send_key(XK_F4, false);
        send_key(XK_Alt_L, false);
    }
    sync();
}

std::vector<display::name> kde_display::window_titles()
{
    return {{"KWin caption", program_toplevel().title}};
}

std::vector<display::name> kde_display::window_classes()
{
    return {{"KWin resourceClass", program_toplevel().app_id}};
}

}  // namespace e2e
