/*
 * Tests a program's window on a Wayland compositor, looking at it through toplevels and working it
 * through send_pointer and send_key. await_window stores the window it settles on in win_, and
 * pointer moves, the place check and the title lookups all rest on that record, so it has to come
 * first. The pointer's place and the pressed buttons are kept as absolute state and sent together
 * on every change. end_session releases what is still held and forgets the window.
 */
#include "compositor.hpp"

#include <algorithm>

namespace e2e {

std::vector<program::env_change> compositor_display::program_env() const
{
    // The program finds the compositor the way it finds a desktop's: no
    // X display to fall back on, and nothing that picks the video driver
    // for it. Mesa is told that this machine has no GPU, which it would
    // otherwise find out by probing, aloud, on standard error.
    return {{"XDG_RUNTIME_DIR", dir_},     {"WAYLAND_DISPLAY", wayland_},      {"DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::nullopt}, {"WAYLAND_SOCKET", std::nullopt}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
}

// Differs from program_env only in the compositor's name; DISPLAY stays unset, so X offers no way
// round the failed connection.
std::vector<program::env_change> compositor_display::unreachable_env() const
{
    return {{"XDG_RUNTIME_DIR", dir_},     {"WAYLAND_DISPLAY", "wayland-nobody"}, {"DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::nullopt}, {"WAYLAND_SOCKET", std::nullopt},  {"LIBGL_ALWAYS_SOFTWARE", "1"}};
}

// A negative pid takes windows of every process; the size has to match the picture exactly.
std::vector<compositor_display::toplevel> compositor_display::picture_toplevels(long pid)
{
    std::vector<toplevel> out;
    for (const auto& t : toplevels())
        if ((pid < 0 || t.pid == pid) && t.width == XX && t.height == YY)
            out.push_back(t);
    return out;
}

// The callback runs first and the shared fields are filled in after it, so whatever it writes to
// those is overwritten. The con and shell fields are its own to set, and await_window relies on
// both.
std::vector<compositor_display::toplevel> compositor_display::parse_toplevels(
    const json_array& windows, const std::function<void(const json&, toplevel&)>& own)
{
    std::vector<toplevel> out;
    for (const json& w : windows) {
        toplevel t;
        own(w, t);
        t.pid = static_cast<long>(w.num("pid"));
        t.app_id = w.str("app_id");
        t.title = w.str("title");
        t.x = static_cast<int>(w.num("x"));
        t.y = static_cast<int>(w.num("y"));
        t.width = static_cast<int>(w.num("width"));
        t.height = static_cast<int>(w.num("height"));
        out.push_back(t);
    }
    return out;
}

void compositor_display::await_window(program& p, steady::time_point deadline)
{
    toplevel seen{};
    for (;;) {
        p.require_alive("its window was awaited");
        if (steady::now() > deadline)
            fail("no window of the picture's size appeared in the compositor");
        const auto found = picture_toplevels(p.pid());
        if (found.size() > 1)
            fail(found.size(), " picture-sized windows of the program appeared; expected one");
        // Taken once it has been there, in the same place, for two looks.
        if (found.size() == 1 && found[0].con == seen.con && found[0].x == seen.x && found[0].y == seen.y) {
            win_ = seen;
            break;
        }
        // Anything but exactly one window resets the record, so the two matching looks must follow
        // each other. A window seen at (0, 0), then (100, 80), then (100, 80) again is taken on
        // the third look.
        seen = found.size() == 1 ? found[0] : toplevel{};
        pause_for(0.005);
    }
    if (win_.shell != shell_kind_)
        fail("the program's window is ", win_.shell, ", not ", shell_kind_,
             shell_kind_ == "xdg_shell" ? " (a native Wayland window)" : " (an X11 window on XWayland)");
    // move clamps to the output, so a part of the window beyond it could not be reached. A
    // 400-wide picture on a 1000-wide output may start at x = 600 at most.
    if (win_.x < 0 || win_.y < 0 || win_.x + XX > output_width_ || win_.y + YY > output_height_)
        fail("the program's window is not wholly on the output (at ", win_.x, ",", win_.y, ")");
}

void compositor_display::check_program(program& p)
{
    // Through sdl12-compat, SDL 2 talks Wayland itself, or SDL3 does under
    // sdl2-compat.
    const std::string m = p.maps();
    // A plain substring search, so versioned library file names match too; both libraries have to
    // be there.
    for (const char* lib : {"libSDL2", "libwayland-client"})
        if (m.find(lib) == std::string::npos)
            fail("the program has no ", lib, " mapped: it is not SDL 1.2 over SDL 2 or 3 on Wayland");
    if (!opt.runtime.empty() && opt.runtime != "sdl12compat")
        fail("on Wayland the runtime is sdl12-compat, not ", opt.runtime);
}

bool compositor_display::shows_window(long pid)
{
    return !picture_toplevels(pid).empty();
}

// Switches to the program's picture-sized window when its con has changed. With none, several or
// the same one, win_ stays as it was and the result is false.
bool compositor_display::relocate(program& p)
{
    const auto found = picture_toplevels(p.pid());
    if (found.size() == 1 && found[0].con != win_.con) {
        win_ = found[0];
        return true;
    }
    return false;
}

void compositor_display::end_session()
{
    // Buttons or keys left down by a failed scenario would change what
    // later ones send.
    if (mask_)
        send_pointer(px_, py_, 0);
    // This calls send_key and not key, which would erase from the container being walked.
    for (keysym k : keys_down_)
        send_key(k, false);
    mask_ = 0;
    keys_down_.clear();
    win_ = {};
}

void compositor_display::move(int x, int y)
{
    px_ = std::clamp(win_.x + x, 0, output_width_ - 1);
    py_ = std::clamp(win_.y + y, 0, output_height_ - 1);
    send_pointer(px_, py_, mask_);
}

// Goes 40 pixels past the lower right corner: a 400 x 300 window at (100, 50) gives (540, 390). It
// fails where move would clamp, since a clamped point could fall back inside the window.
void compositor_display::move_outside()
{
    px_ = win_.x + XX + 40;
    py_ = win_.y + YY + 40;
    if (px_ > output_width_ - 1 || py_ > output_height_ - 1)
        fail("no room for the pointer outside the window");
    send_pointer(px_, py_, mask_);
}

void compositor_display::button(int b, bool down)
{
    if (b < 1 || b > buttons())
        fail("internal: button ", b, " cannot be sent to the compositor");
    // Button 1 is bit 0: pressing 1 and then 3 makes the mask 1, then 5, and releasing 1 leaves 4.
    const int bit = 1 << (b - 1);
    mask_ = down ? (mask_ | bit) : (mask_ & ~bit);
    send_pointer(px_, py_, mask_);
}

void compositor_display::key(keysym k, bool down)
{
    send_key(k, down);
    if (down)
        keys_down_.insert(k);
    else
        keys_down_.erase(k);
}

// False when the window has moved since win_ was recorded, and also when it is gone.
bool compositor_display::window_in_place()
{
    const auto tops = toplevels();
    const auto it = std::find_if(tops.begin(), tops.end(), [&](const toplevel& t) { return t.con == win_.con; });
    return it != tops.end() && it->x == win_.x && it->y == win_.y;
}

// Asks the compositor afresh, so a title changed after await_window is seen; win_ only supplies
// the con to look for.
compositor_display::toplevel compositor_display::program_toplevel()
{
    for (const auto& t : toplevels())
        if (t.con == win_.con)
            return t;
    fail("the program's window is gone from the compositor");
}

std::vector<display::name> compositor_display::window_titles()
{
    return {{"the xdg_toplevel title", program_toplevel().title}};
}

std::vector<display::name> compositor_display::window_classes()
{
    return {{"the xdg_toplevel app id", program_toplevel().app_id}};
}

// Counts windows of whatever size, unlike picture_toplevels, so a wrongly sized one shows up here.
std::vector<std::pair<int, int>> compositor_display::window_sizes(long pid)
{
    std::vector<std::pair<int, int>> out;
    for (const auto& t : toplevels())
        if (t.pid == pid)
            out.emplace_back(t.width, t.height);
    return out;
}

}  // namespace e2e
