// The X backend: the program's window on an X server, reached through XTEST
// and read back with XGetImage, its last frame held through Composite.
#pragma once

#include "display.hpp"
#include "private_server.hpp"
#include "xserver.hpp"

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace e2e {

class x_display : public display {
public:
    // The server X is connected to; with `own`, a private server that this
    // display starts, and whose connection X is while it lives.
    explicit x_display(std::unique_ptr<private_server> own = nullptr) : own_(std::move(own)) {}
    ~x_display() override;

    const char* kind() const override { return "x11"; }
    std::vector<program::env_change> program_env() const override;
    std::vector<program::env_change> unreachable_env() const override;
    void before_launch() override;
    void await_window(program& p, steady::time_point deadline) override;
    void check_program(program& p) override;
    bool shows_window(long pid) override { return !picture_windows(pid).empty(); }
    bool relocate(program& p) override;
    void end_session() override;

    void move(int x, int y) override;
    void move_outside() override;
    void button(int b, bool down) override;
    int buttons() const override { return 9; }
    void key(keysym k, bool down) override;
    void focus_elsewhere() override;
    void focus_window() override;
    void request_close() override;
    void sync() override;

    bool read(int x, int w, picture& out) override;
    bool paint_marker(std::uint32_t pixel) override;
    // Only a redirected window has a pixmap of its own to hold.
    bool holds_last_frame() const override { return X.redirected; }
    void keep_frame() override;
    bool kept_frame(picture& out) override;

    std::vector<name> window_titles() override;
    std::vector<name> window_classes() override;

    bool window_icon(std::vector<icon>& out) override;
    bool window_manager_view(manager_view& out, steady::time_point deadline) override;
    bool arm_screen_saver(int seconds) override;
    bool screen_saver_on() override;
    void disarm_screen_saver() override;

    std::unique_ptr<display> start_private() override;
    void crash() override;

    // What xkill does: the server closes the connection that made the window.
    void kill_client();

    // The program's windows as found: what a window manager is asked about.
    const window_info& window() const { return win_; }

private:
    // The program's window is the picture-sized one that takes
    // WM_DELETE_WINDOW: sdl12-compat maps and destroys another window of
    // the same size while it starts (which sometimes takes it too).
    std::vector<std::pair<Window, Window>> candidates(long pid, bool& without_close);
    bool adopt(Window top, Window draw);
    bool handles_close(Window w);
    // Fails unless the adopted window is the only top-level one the program
    // has shown since before_launch.
    void check_windows(long pid);

    std::unique_ptr<private_server> own_;
    window_info win_;
    std::array<bool, 10> held_{};
    std::array<steady::time_point, 256> last_press_{};
    std::array<bool, 256> keys_down_{};
    steady::time_point synced_at_{};
};

// The pictures of `top`'s _NET_WM_ICON, in order; none when it has none.
// Fails when the property is malformed.
void read_window_icon(Display* dpy, Window top, std::vector<display::icon>& out);

}  // namespace e2e
