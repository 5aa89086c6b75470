// The GNOME backend's view of the windows: GNOME Shell's own list of them,
// and the focus and close requests it gives them, in its JavaScript.
#include "gnome.hpp"

#include "json.hpp"

#include <X11/keysym.h>

#include <variant>

namespace e2e {

namespace {

// A window's place is that of its main surface's buffer: a title bar
// drawn by the program (libdecor) lies outside it. An X11 window's buffer
// is its frame's, with the title bar Mutter draws; its place is its
// client area's. Mutter keeps a Wayland client's xdg_toplevel app id as
// the window's class, and an X11 one's WM_CLASS.
// An X11 window Mutter is to decorate is first listed before its frame is
// made, in the frame's place: it is left out until the frame is there.
const char* const list_windows =
    "global.get_window_actors().map(a => a.get_meta_window()).filter(w => w).filter(w =>"
    " w.get_client_type() === 0 || !w.decorated ||"
    " w.frame_rect_to_client_rect(w.get_frame_rect()).height < w.get_frame_rect().height).map(w => {"
    " const b = w.get_client_type() === 0 ? w.get_buffer_rect() : w.frame_rect_to_client_rect(w.get_frame_rect());"
    " return {id: w.get_stable_sequence(), pid: w.get_pid(), app_id: w.get_wm_class() || '',"
    "  shell: w.get_client_type() === 0 ? 'xdg_shell' : 'xwayland', title: w.get_title() || '',"
    "  x: b.x, y: b.y, width: b.width, height: b.height}; })";

}  // namespace

std::vector<compositor_display::toplevel> gnome_display::toplevels()
{
    const json all = json_reader(ask(std::string("eval ") + list_windows)).value();
    const auto* a = std::get_if<json_array>(&all.v);
    if (!a)
        return {};
    return parse_toplevels(*a, [](const json& w, toplevel& t) {
        t.con = static_cast<long>(w.num("id"));
        t.shell = w.str("shell");
    });
}

std::string gnome_display::on_window(const std::string& code)
{
    return ask("eval (() => { const w = global.display.list_all_windows().find(w => w.get_stable_sequence() === " +
               std::to_string(win_.con) + "); if (!w) return null; " + code + " })()");
}

void gnome_display::await_window(program& p, steady::time_point deadline)
{
    // On X, the window found may not be the one to keep: sdl12-compat maps
    // a window of the picture's size while it starts and destroys it again,
    // and classic SDL 1.2 moves its window once it is mapped. The one taken
    // is the one still there, where it was, a moment after it was given the
    // keyboard.
    for (bool settled = false; !settled;) {
        compositor_display::await_window(p, deadline);
        // Started from GNOME's own launcher, a program brings an activation
        // token that gives its window the keyboard; started by the driver it
        // has none, so the shell is asked to do what the token would.
        const auto give_up = after_seconds(5);
        std::string focused;
        while ((focused = on_window("w.activate(global.get_current_time()); return w.has_focus();")) != "true" &&
               focused != "null")
            if (steady::now() > give_up)
                fail("GNOME Shell did not give the program's window the keyboard");
            else
                pause_for(0.01);
        pause_for(0.2);
        settled = focused == "true" && (!xwayland_ || window_in_place());
    }
}

void gnome_display::focus_elsewhere()
{
    // The keyboard goes to the shell itself, which is no client: the
    // window is told it has lost it, as when another window is chosen.
    on_window("global.display.unset_input_focus(global.get_current_time()); return w.has_focus();");
}

void gnome_display::focus_window()
{
    on_window("w.activate(global.get_current_time()); return w.has_focus();");
}

void gnome_display::request_close()
{
    // Alt+F4, Mutter's own shortcut, as the title bar's close button does:
    // xdg_toplevel.close, or WM_DELETE_WINDOW to an X11 window. Through the
    // remote desktop's keyboard, behind the pointer's events on the same
    // way in; a close asked of the shell's JavaScript could be taken ahead
    // of input still in Mutter's input thread.
    send_key(XK_Alt_L, true);
    send_key(XK_F4, true);
    send_key(XK_F4, false);
    send_key(XK_Alt_L, false);
}

}  // namespace e2e
