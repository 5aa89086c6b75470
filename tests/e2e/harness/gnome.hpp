// The GNOME backend: GNOME Shell of the driver's own (headless, one virtual
// monitor, Wayland only), the program a native Wayland client of it. GNOME
// Shell wants a system bus with logind on it: a bus of the driver's own with
// python3-dbusmock's logind stands in, beside a session bus of its own.
// Every D-Bus call goes through a small helper (gnome_bus.py) that the
// driver talks to in lines: input through Mutter's remote-desktop API, as
// GNOME's own remote desktop sends it; pictures through GNOME Shell's
// screenshot of an area; the windows, focus and close requests through
// GNOME Shell's JavaScript, which it runs for callers in its unsafe mode.
//
// With `xwayland`, GNOME Shell as Debian 12 and 13 start it: XWayland
// beside it, and the program an X11 client of XWayland with DISPLAY,
// XAUTHORITY and WAYLAND_DISPLAY all set, as a GNOME session sets them,
// which is how SDL 1.2 and SDL 2 draw under GNOME there. The window is then
// read back from XWayland itself (XGetImage on the program's X window): a
// screenshot of the shell's took some 10 ms, and a scenario that watches the
// program to its end reads it thousands of times. The shell's screenshots
// still check, now and then, that the screen shows what XWayland holds.
#pragma once

#include "compositor.hpp"

#include <sys/types.h>

#include <memory>
#include <string>

// Xlib's Display, without Xlib's names in every file that includes this.
struct _XDisplay;

namespace e2e {

class gnome_display : public compositor_display {
public:
    explicit gnome_display(bool xwayland = false);
    ~gnome_display() override;

    // One line for the log: what runs, where.
    std::string describe() const;

    const char* kind() const override { return xwayland_ ? "gnome_xwayland" : "gnome"; }
    const char* family() const override { return "gnome"; }
    std::vector<program::env_change> program_env() const override;
    std::vector<program::env_change> unreachable_env() const override;
    void check_program(program& p) override;
    std::set<std::string> cannot() const override
    {
        auto c = compositor_display::cannot();
        c.insert("stop_at_window");
        // An X11 window's icon is read from XWayland.
        if (!xwayland_)
            c.insert("read_icon");
        return c;
    }
    void before_launch() override;
    void await_window(program& p, steady::time_point deadline) override;
    // Buttons 1 to 3 and the two wheels, as on X.
    int buttons() const override { return 7; }
    void focus_elsewhere() override;
    void focus_window() override;
    void request_close() override;
    void sync() override;
    bool read(int x, int w, picture& out) override;
    // With XWayland the driver holds the window's pixels as the X backend
    // does: it draws the marker into the window, and keeps the last frame
    // in a pixmap of the window's own.
    bool paint_marker(std::uint32_t pixel) override;
    bool holds_last_frame() const override { return xwayland_; }
    void keep_frame() override;
    bool kept_frame(picture& out) override;
    void end_session() override;
    bool window_icon(std::vector<icon>& out) override;
    std::unique_ptr<display> start_private() override;
    void crash() override;

private:
    std::vector<toplevel> toplevels() override;
    void send_pointer(int x, int y, int mask) override;
    void send_key(keysym k, bool down) override;

    // One request to the helper, its answer's value; fails on "error".
    std::string ask(const std::string& request);
    // The same, its whole answer line.
    std::string ask_raw(const std::string& request);
    // GNOME Shell's JavaScript on the window the backend has found.
    std::string on_window(const std::string& code);
    std::vector<program::env_change> bus_env() const;
    pid_t start_bus(const std::string& name);
    void stop(bool hard);

    // XWayland's display and the cookie it takes.
    void find_xwayland(const std::string& shell_log, steady::time_point give_up);

    // The area of the screen where the window is, from the shell's
    // screenshot; false when the window is gone or has moved.
    bool read_screen(int x, int w, picture& out);
    // The window's own pixels, as XWayland holds them; false when gone.
    bool read_x(int x, int w, picture& out);
    // The X window of the shell's window win_; false when it has gone.
    bool find_x_window();
    // Now and then, that the screen shows what XWayland holds of the window.
    void check_screen(const picture& held);
    void close_x();

    bool xwayland_ = false;
    std::string session_bus_, system_bus_, version_, x_display_, x_cookie_;
    pid_t system_dbus_ = -1, session_dbus_ = -1, logind_ = -1, pipewire_ = -1, wireplumber_ = -1, shell_ = -1,
          helper_ = -1;
    int to_helper_ = -1, from_helper_ = -1;
    std::string pending_;
    int sent_x_ = -1, sent_y_ = -1, sent_mask_ = 0;
    unsigned long shots_ = 0;
    // With XWayland: the driver's own connection to it, the X window the
    // picture is drawn in and the window of the shell's it belongs to, the
    // last picture read, the last one the screen was seen to show, and
    // when the screen is next compared.
    ::_XDisplay* xdpy_ = nullptr;
    unsigned long xtop_ = 0, xdraw_ = 0, xkept_ = 0;
    long xdraw_of_ = -1;
    unsigned long xmasks_[3] = {0xff0000, 0xff00, 0xff};
    picture last_held_, last_shown_, missed_;
    steady::time_point next_screen_check_{};
    int screen_misses_ = 0;
};

}  // namespace e2e
