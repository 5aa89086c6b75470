// A real window manager of a scenario's own: openbox on a private Xvfb whose
// windows are not redirected through Composite. The viewer's window is then
// covered, exposed, minimised and restored as on a desktop that does not
// composite (i3, Openbox, Fluxbox, Xfce with compositing off), and it is
// read back from the screen.
#pragma once

#include "x_display.hpp"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace e2e {

// While one lives, the scenarios' display D is its X server (and X the
// driver's connection to it); the run's own comes back after.
class window_manager {
public:
    // Fails when openbox is not installed or does not take the server over.
    window_manager();
    ~window_manager();
    window_manager(const window_manager&) = delete;
    window_manager& operator=(const window_manager&) = delete;

    // The viewer's windows, once a session has found them.
    const window_info& viewer() const { return display_->window(); }

    // The window the manager has made active (_NET_ACTIVE_WINDOW), 0 if none.
    Window active() const;

    // What a task bar does on a click: the manager raises w, restores it
    // if it is minimised, and gives it the keyboard.
    void activate(Window w) const;

    // What the close button on w's frame does: the manager asks w's owner
    // to close it (WM_DELETE_WINDOW).
    void close(Window w) const;

    // w's state as its manager sets it (WM_STATE): NormalState,
    // IconicState, or WithdrawnState when it has none.
    long state(Window w) const;

    // Waits until `done` holds, for at most `seconds` (times the timeout
    // scale); fails with `what` otherwise.
    template <typename F>
    static void await(F done, double seconds, const char* what)
    {
        const auto give_up = after_seconds(seconds);
        while (!done()) {
            if (steady::now() > give_up)
                fail("timed out: ", what);
            pause_for(0.005);
        }
    }

private:
    void start();
    void send_to_root(Window w, Atom type, long l0, long l1, long l2) const;
    bool running();
    void stop();

    display* shared_;
    std::string name_;
    std::unique_ptr<x_display> display_;
    pid_t pid_ = -1;
    Atom net_active_ = 0, net_close_ = 0, net_check_ = 0;
};

// A window of the driver's own, filled with one colour. Unmanaged, it is
// exactly where it is put and goes over everything, like a window being
// dragged; managed, the manager frames it, can focus it, and keeps it where
// it asked to be.
class other_window {
public:
    other_window(int x, int y, int w, int h, std::uint32_t pixel, bool managed = false);
    ~other_window();
    other_window(const other_window&) = delete;
    other_window& operator=(const other_window&) = delete;

    void move_to(int x, int y);
    Window id() const { return id_; }
    bool shown() const;

private:
    Window id_ = 0;
};

}  // namespace e2e
