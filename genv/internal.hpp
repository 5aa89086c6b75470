// What the library's files give one another. Private to genv: nothing of it
// reaches a program, which sees only `graphics`.
//
// One section for each file that gives the others something, in the order
// an input event meets them: the platform starts (platform.cpp, which only
// takes, with the settings of runtime.cpp), an event is kept and taken
// (events.cpp) and given its key code (keys.cpp), and the wait sleeps until
// the next one (wait.cpp), woken by the bell and the signals (wait_wake.cpp)
// or by the display's connection (display_x11.cpp, display_wayland.cpp).
// The window (window.cpp) and the timer (timer.cpp) stand beside that
// route; the canvas (canvas.cpp) needs only surface.hpp.
#pragma once

#include "graphics"
#include "surface.hpp"

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace genv {

// runtime.cpp: what the library asks of SDL 2 and 3 through the
// environment. settle() before SDL starts; video_started() once SDL's video
// driver is known (its name), before the window is made.
namespace runtime {
void settle();
void video_started(const char* driver);
// Whether SDL 2 or 3 was asked by the library to show the surface without
// OpenGL (on X11, where the user asked for no renderer of their own).
bool software_surface();
}

// platform.cpp: the reasons last_error() gives for the library's own
// refusals. Each sets the message and returns false, for `return fail(...)`.
namespace failure {
// A message formatted as printf does, of any length (SDL 1.2 keeps at most
// 127 characters of a message and of each of its arguments).
bool fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "<what>: <the canvas> has no pixels": the window before it opens, or a
// canvas that was made empty.
bool no_pixels(const canvas& c, const char* what);
// "<what>: <SDL's reason>", for a platform call that failed.
bool platform(const char* what);
}  // namespace failure
using failure::fail;

// events.cpp: the library's own event queue beside SDL's.
namespace events {
// Installs the filter that keeps every event SDL is given.
void start();
// Removes the filter, before SDL stops.
void stop();
// Puts e at the end of the queue, behind everything that came before it;
// from any thread.
void queue(const SDL_Event& e);
// Puts in `ticks` ticks of the timer, the latest at `time`: merged into the
// last event queued when that is an unread tick, else queued as one event
// behind everything else, which rings the bell. From any thread.
void queue_tick(std::int32_t time, std::int64_t ticks);
// Takes every unread tick out of the queue.
void drop_ticks();
}  // namespace events

// keys.cpp: the code a key event carries, 0 when it carries none.
namespace keys {
// A key event's record: its code (negative for a release, 0 for none), and
// whether it is a tap, a press the runtime gives no release for, whose
// release (the code negated) is to follow at once.
struct report {
    std::int32_t code;
    bool tap;
};
// A press, its code remembered for the key's release.
report pressed(const SDL_keysym& k);
// A release: its press's code, else what the key itself gives.
report released(const SDL_keysym& k);
}  // namespace keys

// wait.cpp: the sleep between events.
namespace wait {
// Sleeps until the display's connection has something, the bell rings, or
// the display is gone; at once when something is already in hand.
void sleep_until_input();
// Something was just presented: the wait looks again every few
// milliseconds for a while before it sleeps for good.
void note_presented();
}  // namespace wait

// wait_wake.cpp: the wait's bell, and the signals that ring it.
namespace wake {
// Makes the bell and takes SIGINT and SIGTERM. Once, at start-up.
void start();
// The end the wait sleeps on, -1 where there is no bell.
int read_end();
// Rings the bell; async-signal-safe.
void ring();
// Empties the bell once the wait has woken.
void drain();
// Whether a close signal came and has not been taken yet.
bool close_pending();
// Whether a close signal came; forgets it.
bool take_close();
// The process's action for sig, or SIG_ERR where it cannot be read.
using signal_handler = void (*)(int);
signal_handler signal_action(int sig);
// Sets handler for sig, restarting the calls it interrupts.
void handle_signal(int sig, signal_handler handler);
}  // namespace wake

// What a display's prepare_wait gives when events wait in its connection's
// queue already: the caller takes them in instead of sleeping.
inline constexpr int already_queued = -2;

// display_x11.cpp: the X connection SDL's X11 driver reads, and its loss.
namespace x11 {
// Ends the process, with one line, when the connection breaks. Once the
// video driver is up, where it is X11.
void watch();
// Finds the connection of the window just opened (none when it is not an
// X window).
void find_connection();
// Gives the window of that connection the icon's pictures as
// _NET_WM_ICON, every size; nothing without a connection or a picture.
void set_icon(const icon_image* images, std::size_t count);
// Whether the connection has input waiting; false without one. Read from
// memory where the kernel can watch the socket (input_ring.cpp), else one
// poll.
bool input_waiting();
// Before the wait sleeps: sends what is buffered. Gives the socket to
// sleep on, already_queued, or -1 without a connection.
int prepare_wait();

// window_x11.cpp: the window the library makes where SDL would make an
// OpenGL one. Before the runtime opens the window: makes it (or gives it
// the new size), and hands it to the runtime through SDL_WINDOWID; nothing
// where SDL's own window serves.
void make_window(unsigned width, unsigned height, bool fullscreen, const std::string& caption,
                 const icon_image* icons, std::size_t icon_count);
// Once the runtime has opened it: the variable is not left for the
// programs this one starts.
void window_taken();
// After video has stopped: the window goes.
void drop_window();
// The library's connection the window was made through, to sleep on too,
// or -1.
int window_connection();
// Hands what came on it for the window on to SDL's connection, through
// the X server.
void pass_on();
// _NET_WM_ICON's contents: each picture as its width, height and pixels.
std::vector<unsigned long> icon_property(const icon_image* images, std::size_t count);
}  // namespace x11

// input_ring.cpp: a socket watched by the kernel through io_uring.
namespace ring {
// 1 when the socket has had input since the last 1 (the request is then
// made again at the next call, after the caller has read), 0 when not,
// -1 where the kernel cannot watch it: the caller must look itself.
int input_waiting(int socket);
}  // namespace ring

// display_wayland.cpp: the watch on a native Wayland connection.
namespace wayland {
// Starts watching when SDL 3 or SDL 2 drives the window as a native Wayland
// client (SDL 1.2 through sdl12-compat, over sdl2-compat or SDL 2 itself);
// does nothing elsewhere, nor once watching. After the video driver has
// started (SDL 3's connection is found then) and again once the window is
// open (SDL 2's is found only then).
void watch();
// Stops watching, before the video driver stops (and the connection is
// closed on purpose).
void forget();
// Ends the process, with status 1 and one line on standard error, when the
// watched connection to the compositor is gone. Cheap: one poll(2) with no
// wait. Does nothing when no connection is watched.
void end_if_lost();
// The same, at most every few tens of milliseconds: for the paths that run
// hundreds of times a second (every present).
void end_if_lost_now_and_then();
// Before the wait sleeps: sends what is buffered and reserves the next read
// of the compositor's socket, so that events that another reader has queued
// meanwhile are not slept on. Gives the socket to sleep on (then end_wait
// must follow the sleep), already_queued, or -1 when no connection is
// watched.
int prepare_wait();
// Gives back the read that prepare_wait reserved; SDL's pump reads.
void end_wait();
}  // namespace wayland

// window.cpp: what the window shows.
namespace window {
// The platform asked for the whole window again (an expose); from SDL's
// event filter, on any thread.
// The name of the file the process runs: the window's default caption
// (upper-cased first) and its class go by it.
std::string program_name();
void note_exposed();
// Presents the whole surface if the platform asked for it since the last
// look.
void present_if_exposed();
// Puts the whole window surface on screen.
void present_whole();
// Presents what refreshes kept back over a slow link, if anything; before
// the program takes its next event, and before the window goes.
void present_held();
}  // namespace window

}  // namespace genv
