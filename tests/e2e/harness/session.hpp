// One run of the program on the display: its window found and read back,
// input sent to it, its paints awaited and its end checked. What reaches the
// window is the display backend's (display.hpp); this is what a user does.
#pragma once

#include "base.hpp"
#include "display.hpp"
#include "pictures.hpp"
#include "presents.hpp"
#include "program.hpp"
#include "watchdog.hpp"

#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

// The ways the program may be told to end: keys, the window manager's close
// request, and the signals a terminal or a session manager sends.
enum class ender { escape, ctrl_bracket, close, sigint, sigterm };

const char* ender_name(ender e);

constexpr std::uint32_t marker_pixel = 0xff00ff;  // no grey level has it

// How long an end that has nothing to wait for (a signal to a waiting
// program, a lost display) may take, in seconds (times the timeout scale).
constexpr double prompt_end_guard = 3.0;

class session {
public:
    explicit session(double budget_seconds) : deadline_(after_seconds(budget_seconds))
    {
        watchdog::guard_until(deadline_);
    }
    ~session();

    program& prog() { return prog_; }
    steady::time_point deadline() const { return deadline_; }
    // The file the recorder writes the program's presents to; empty when
    // the driver was given no recorder.
    const std::string& presents_record() const { return presents_; }

    // Starts the program and waits for its window. With `stop_at_window`
    // the program is stopped as soon as the window is found, before it
    // can have painted much into it.
    void launch(const std::vector<program::env_change>& env = {}, bool stop_at_window = false);

    // ---- input

    void move(int x, int y) { D->move(x, y); }

    // Moves the pointer to where no window of the viewer is.
    void move_outside() { D->move_outside(); }

    void enter(int x, int y)
    {
        move(x, y);
        sync();
        focus_ready_ = steady::now() + std::chrono::milliseconds(400);
    }

    // Gives the keyboard to something else, as a window manager does when
    // another window is chosen.
    void focus_elsewhere() { D->focus_elsewhere(); }

    // Gives the keyboard back to the viewer's window.
    void focus_window()
    {
        D->focus_window();
        focus_ready_ = steady::now() + std::chrono::milliseconds(400);
    }

    void button(int b, bool down) { D->button(b, down); }

    // The position is reached by a motion first: classic SDL reports a
    // button at the last motion's position.
    void click(int b, point p)
    {
        move(p.x, p.y);
        button(b, true);
        button(b, false);
    }

    void key(keysym k, bool down)
    {
        await_focus();
        D->key(k, down);
    }

    // Presses the keys in order and releases them in reverse: a chord.
    void tap(std::initializer_list<keysym> chord)
    {
        for (keysym k : chord)
            key(k, true);
        for (auto it = std::rbegin(chord); it != std::rend(chord); ++it)
            key(*it, false);
    }

    // What a window manager's close button sends.
    void request_close() { D->request_close(); }

    // Sends an ending event. On a display that holds the last frame, the
    // frame is taken hold of first: once the event is sent the program may
    // be gone at any moment.
    void end_with(ender e);

    void sync() { D->sync(); }

    // ---- observation

    picture grab()
    {
        picture p(picture_size);
        while (!D->read(0, XX, p))
            relocate();
        return p;
    }

    picture grab_column(int x)
    {
        picture p(YY);
        while (!D->read(x, 1, p))
            relocate();
        return p;
    }

    // Polls until the window shows the model's last picture, checking that
    // every capture on the way fits a left-to-right paint.
    void await(paint_model& m, const char* what);

    // Polls until the window equals `want`, accepting anything on the way.
    void await_only(const picture& want, const char* what);

    // Gives the program time to act on everything sent so far: at least a
    // fixed pause, then until it has used little CPU for a while (it waits
    // for input then). Never fails by itself: what the window shows after
    // it is what is judged.
    void settle();

    // Settles, then requires the window still to show `want`: a program
    // that went on painting after the expected picture would be caught.
    // It is called once the window has shown `want`, and then only a
    // present can change it: a busy machine can delay such a present past
    // the look, not make one, so it fails on no program that stays.
    void require_stays(const picture& want, const char* what);

    // Lets the program run until it presents a paint of `next` (over
    // `prev`, or over an unknown window when prev is null) under way, and
    // holds it there: the recorder stops the program itself right after
    // that present, so even a short paint is caught part-way however busy
    // the machine is. Returns with the program stopped in every case; false
    // when the paint was over before the request was made (the program
    // was running, not stopped, when this was called).
    bool hold_during_paint(const picture* prev, const picture& next);

    // As hold_during_paint, for scenarios that are about input arriving
    // during a paint: on the classic runtime, which shows every present
    // before it returns, the window must then show the paint under way, or
    // the picture was not shown column by column. sdl12-compat shows a
    // present only once a display frame, so there the window may lag.
    void hold_during_paint_or_fail(const picture* prev, const picture& next);

    // Starts the program as launch() does, asking the recorder to stop it
    // during its first paint (on X, where the window is there before the
    // first present); hold_during_paint(nullptr, first picture) then finds
    // it held there. Elsewhere (can_hold_first_paint() false) the same as
    // launch(env).
    void launch_holding_first_paint(const std::vector<program::env_change>& env = {});
    static bool can_hold_first_paint();

    // Paints the marker over the window behind the program's back; false
    // when the display cannot draw into the program's window.
    bool paint_marker();

    // The end: the program must exit with `code`, and the last picture it
    // presented must be `last`, reached through the paints of `story` in
    // order when one is given (its presents, as the recorder wrote them
    // down). What reached the screen is checked too: the window pixmap the
    // driver holds or, where the display keeps no frame of a window that
    // has gone, the last frame seen while the program was stopped, shortly
    // before it ended. Where the runtime shows every present before it
    // returns (classic SDL 1.2) and the frame is held, or where no paint
    // was under way, that frame must be `last` too; elsewhere the runtime
    // may drop presents still pending at exit, and the frame must be a
    // state of the story's paints.
    void expect_exit(int code, const picture* last, const char* after, const paint_model* story = nullptr);

    // The end of a program whose display is gone: resumed if stopped, it
    // must end within prompt_end_guard with exit status 1, not by a
    // signal, with one line on stderr and nothing left behind. Uses no
    // display: the server may be dead.
    void expect_failure_end(const char* after);

private:
    // Called when a read of the window failed: the window is gone. Unless
    // the program has gone too, it must have made another one.
    void relocate();

    // Runs the program stopped and started by turns until it ends, and
    // returns the last picture seen while it was stopped (or, when it ended
    // before any, what the window showed as the ending was sent).
    picture watch_to_the_end(const char* after);

    void unlink_stop();

    // What the program presented, against `want`, for a failure's message.
    std::string presented(const picture& want) const;

    void await_focus()
    {
        const auto now = steady::now();
        if (now < focus_ready_)
            std::this_thread::sleep_for(focus_ready_ - now);
    }

    program prog_;
    steady::time_point deadline_;
    steady::time_point focus_ready_{};
    int relocations_ = 0;
    // Where the display keeps no last frame: what the window showed when
    // the ending was sent (the program then idle or stopped).
    picture before_end_;
    // The file the recorder writes the program's presents to, and the one
    // through which it is asked to stop the program.
    std::string presents_;
    std::string stop_path_;
    std::unique_ptr<stop_control> stop_;
    bool stop_armed_before_launch_ = false;
};

// The environment that preloads `library` into the program, beside any
// preload (a sanitizer's runtime) the driver's own environment has.
std::vector<program::env_change> preload_env(const std::string& library);

// Starts the program (with `env` changed) and waits for the first picture,
// watching it paint.
void start_and_await_first(session& s, const std::vector<program::env_change>& env = {});

// Left-clicks at p on the picture of `from` and waits for the display to
// have the press: the zoomed view, whose paint comes next. Its picture is
// worked out first, so that what follows the press at once (catching the
// paint under way) is not held up by it.
view press_at(session& s, const view& from, point p);

// As press_at, with the program stopped before the press, for a paint that
// hold_during_paint is to catch: none of the paint goes by unseen while the
// press and the display's sync are under way. Through GNOME's D-Bus input
// those took some 15 ms, and a zoom's paint on classic SDL 1.2 was seen to
// be over in that time on a busy machine.
view press_stopped(session& s, const view& from, point p);

// Left-clicks at p while the window shows `shown` (or, where the paint has
// not reached yet, `also`), waits for the zoomed view's picture, watching it
// paint, and requires it to stay. Returns the zoomed view.
view zoom_and_check(session& s, const view& from, point p, const picture& shown, const picture* also,
                    const char* awaiting, const char* after);

}  // namespace e2e
