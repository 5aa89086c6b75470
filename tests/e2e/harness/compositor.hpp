// What the backends on a Wayland compositor share: the program reaching the
// compositor natively, its window found in the compositor's list of
// toplevels, and the pointer and keys the driver holds down. A backend says
// how the toplevels are listed, how input is sent and how the screen is
// copied. Places and sizes are in the desktop's units, which are the
// output's pixels at scale 1.
#pragma once

#include "display.hpp"
#include "json.hpp"

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

class compositor_display : public display {
public:
    std::vector<program::env_change> program_env() const override;
    std::vector<program::env_change> unreachable_env() const override;
    void await_window(program& p, steady::time_point deadline) override;
    void check_program(program& p) override;
    bool shows_window(long pid) override;
    bool relocate(program& p) override;
    void end_session() override;

    void move(int x, int y) override;
    void move_outside() override;
    void button(int b, bool down) override;
    void key(keysym k, bool down) override;

    bool paint_marker(std::uint32_t) override { return false; }
    bool holds_last_frame() const override { return false; }
    bool input_reaches_program_on_sync() const override { return false; }
    std::set<std::string> cannot() const override { return {"x_window_manager", "cut_client"}; }

    std::vector<name> window_titles() override;
    std::vector<name> window_classes() override;
    std::vector<std::pair<int, int>> window_sizes(long pid) override;

    // A toplevel of the compositor: its handle, owner, protocol, and where
    // the surface that shows the picture is on the output.
    struct toplevel {
        long con = -1, pid = -1;
        std::string app_id, shell, title;
        int x = 0, y = 0, width = 0, height = 0;
    };

protected:
    virtual std::vector<toplevel> toplevels() = 0;
    // The toplevels of a list of windows that a compositor's scripting made
    // in JSON: each an object with pid, app_id, title, x, y, width and
    // height. Their handles and protocols are the backend's to say, which
    // `own` fills in from each window's object.
    static std::vector<toplevel> parse_toplevels(const json_array& windows,
                                                 const std::function<void(const json&, toplevel&)>& own);
    // The pointer at (x, y) of the output with the buttons of `mask` (bit
    // b-1 for button b) down.
    virtual void send_pointer(int x, int y, int mask) = 0;
    virtual void send_key(keysym k, bool down) = 0;

    // The program's window as the compositor lists it now; fails when gone.
    toplevel program_toplevel();
    // Whether the program's window is still there, where it was found.
    bool window_in_place();
    std::vector<toplevel> picture_toplevels(long pid);

    std::string dir_, wayland_;
    // How the program's window reaches the compositor: "xdg_shell" for a
    // native Wayland client, "xwayland" for an X11 client of XWayland.
    std::string shell_kind_ = "xdg_shell";
    int output_width_ = 1024, output_height_ = 768;
    toplevel win_{};

private:
    int px_ = 0, py_ = 0, mask_ = 0;
    std::set<keysym> keys_down_;
};

}  // namespace e2e
