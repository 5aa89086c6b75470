// A display backend: how the driver reaches the program's window on one kind
// of display server. The scenarios say what a user does (start, click at a
// pixel, press a key, ask the window to close, read the window, kill the
// display); a backend says how that reaches the window: XTEST and XGetImage
// on an X server, VNC input and screen copies on a Wayland compositor.
#pragma once

#include "base.hpp"
#include "pictures.hpp"
#include "program.hpp"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// Keys are named by X keysym values (X11/keysym.h); VNC speaks the same
// values, so both backends map them.
using keysym = std::uint32_t;

// One session's window at a time: the backend keeps what it found about
// the window of the program the current session runs.
class display {
public:
    display() = default;
    display(const display&) = delete;
    display& operator=(const display&) = delete;
    virtual ~display() = default;

    // "x11", "wayland", "gnome", "gnome_xwayland", "kde", as in the
    // scenarios' skip lists.
    virtual const char* kind() const = 0;
    // The desktop a kind is a way into ("gnome" for both of GNOME's): a
    // skip that the kind does not name is looked up under it.
    virtual const char* family() const { return kind(); }
    // What the backend cannot do, by the names the scenarios' skip lists
    // give it (scenario.hpp): a scenario that needs it is skipped there.
    virtual std::set<std::string> cannot() const { return {}; }
    // Whether the display server keeps all the input sent to a program
    // that is stopped (session freezes) until it reads again. sway 1.10
    // keeps libwayland's default 4 KiB and then drops the client, as it
    // would drop any client that reads nothing for that long; the
    // scenarios that pile thousands of events behind a held paint send
    // them to the running program there instead.
    virtual bool holds_input_while_stopped() const { return true; }
    // Whether input sent and synced has reached the program's own
    // connection before anything the driver does next: on an X server
    // XTEST and XSync put the events in the client's socket before the
    // round trip returns, so a signal sent after them comes after them. A
    // compositor passes input on through its own loop or input thread, with
    // no round trip that waits for that, and a signal can overtake it.
    virtual bool input_reaches_program_on_sync() const { return true; }

    // What the program's environment needs to reach this display.
    virtual std::vector<program::env_change> program_env() const = 0;

    // An environment that names a display nobody serves.
    virtual std::vector<program::env_change> unreachable_env() const = 0;

    // Called before the program starts.
    virtual void before_launch() {}

    // Waits for the program's window until `deadline`, failing when it does
    // not come or is not the one window expected.
    virtual void await_window(program& p, steady::time_point deadline) = 0;

    // Checks what the platform says about the program once its window is
    // there (the runtime it loaded, the protocol it speaks).
    virtual void check_program(program& p) = 0;

    // Whether process pid shows a picture-sized window now.
    virtual bool shows_window(long pid) = 0;

    // Called when the window could not be read: it is gone. True when the
    // program made another, which is adopted.
    virtual bool relocate(program& p) = 0;

    // The session is over: input left held is released, the window forgotten.
    virtual void end_session() = 0;

    // ---- input, in window coordinates

    virtual void move(int x, int y) = 0;
    // Puts the pointer where no window of the program is.
    virtual void move_outside() = 0;
    virtual void button(int b, bool down) = 0;
    // The highest button number the backend can send.
    virtual int buttons() const = 0;
    virtual void key(keysym k, bool down) = 0;
    // Gives the keyboard to something else, and back to the window.
    virtual void focus_elsewhere() = 0;
    virtual void focus_window() = 0;
    // What a window manager's close button sends.
    virtual void request_close() = 0;
    // Makes sure the display has taken in everything sent so far.
    virtual void sync() = 0;

    // ---- read-back

    // Reads columns x to x+w-1 of the window, all rows, w values a row.
    // False when the window is gone.
    virtual bool read(int x, int w, picture& out) = 0;

    // Paints the whole window in one colour behind the program's back, so
    // that a repaint of the same picture shows; false when the backend
    // cannot draw into the program's window.
    virtual bool paint_marker(std::uint32_t pixel) = 0;

    // Whether the last frame stays readable after the program has gone
    // (keep_frame, kept_frame). Without it, the session watches the window
    // until the end instead.
    virtual bool holds_last_frame() const = 0;
    virtual void keep_frame() {}
    virtual bool kept_frame(picture&) { return false; }

    // ---- the window's names, as the display server holds them for the
    // desktop (title bars, window lists, screen readers, the match to a
    // menu entry)

    struct name {
        std::string where, value;
    };
    // Its title, in each place one is kept.
    virtual std::vector<name> window_titles() = 0;
    // The name it is matched to its program by (X11's class, Wayland's app id).
    virtual std::vector<name> window_classes() = 0;
    // The sizes, in the desktop's units, of the top-level windows process
    // pid shows, whatever their size. Only where a desktop's scale changes
    // them (Wayland); none elsewhere.
    virtual std::vector<std::pair<int, int>> window_sizes(long) { return {}; }

    // The icon the window carries for the desktop to show in title bars and
    // task lists (X11 _NET_WM_ICON): each picture's width, height and
    // 0xAARRGGBB pixels, in the order given; false where the display keeps
    // none that the driver reads.
    struct icon {
        unsigned long width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
    };
    virtual bool window_icon(std::vector<icon>&) { return false; }

    // What the window tells an X window manager of itself beside its names
    // and icon: the process and machine behind it (for the manager to end a
    // window that stops answering), the sizes it may take, whether it takes
    // the keyboard, and whether it answers the manager's ping
    // (_NET_WM_PING) where it says it does. False where the driver reads no
    // X window.
    struct manager_view {
        long pid = -1;
        std::string machine;
        bool min_size = false, max_size = false;
        int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
        bool takes_input = false;
        bool takes_ping = false, answered_ping = false;
    };
    virtual bool window_manager_view(manager_view&, steady::time_point) { return false; }

    // ---- the desktop's idle: the screen saver that blanks and locks it,
    // and what holds that off

    // Makes the display's own screen saver come on after `seconds` without
    // input, counted from now; false where the driver has none to watch.
    virtual bool arm_screen_saver(int) { return false; }
    // Whether it is on now.
    virtual bool screen_saver_on() { return false; }
    // Off again, and never coming on by itself.
    virtual void disarm_screen_saver() {}
    // Whether the compositor says that a window of process pid holds off
    // the desktop's idle (a Wayland idle inhibitor): 1 or 0, or -1 where the
    // display does not tell.
    virtual int inhibits_idle(long) { return -1; }

    // ---- the display itself

    // Another display of the same kind, of one scenario's own, for the
    // scenarios that kill it.
    virtual std::unique_ptr<display> start_private() = 0;

    // Kills the display's server as in a crash. The driver lets go of it
    // first, so that only the program loses its display.
    virtual void crash() = 0;
};

// The display the scenarios run on: the run's shared one, or a private one
// while a scenario that kills its display has one of its own.
extern display* D;

// While it lives, D is a private display; the shared one comes back after.
class private_display {
public:
    private_display() : shared_(D), own_(D->start_private()) { D = own_.get(); }
    ~private_display() { D = shared_; }
    private_display(const private_display&) = delete;
    private_display& operator=(const private_display&) = delete;

    std::vector<program::env_change> program_env() const { return own_->program_env(); }
    void crash() { own_->crash(); }

private:
    display* shared_;
    std::unique_ptr<display> own_;
};

}  // namespace e2e
