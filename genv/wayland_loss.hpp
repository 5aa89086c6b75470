// The library's watch on a native Wayland connection. Private to genv.
#pragma once

namespace genv::wayland {

// Starts watching when SDL 3 drives the window as a native Wayland client
// (SDL 1.2 through sdl12-compat and sdl2-compat); does nothing elsewhere.
// Call once, after the video driver has started.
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

// What prepare_wait gives when events wait in the connection's queue
// already: the caller takes them in instead of sleeping.
inline constexpr int already_queued = -2;

// Before the event wait sleeps: sends what is buffered and reserves the
// next read of the compositor's socket, so that events that another reader
// has queued meanwhile are not slept on. Gives the socket to sleep on (then
// end_wait must follow the sleep), already_queued, or -1 when no connection
// is watched.
int prepare_wait();

// Gives back the read that prepare_wait reserved; SDL's pump reads.
void end_wait();

}  // namespace genv::wayland
