// What wakes the wait from elsewhere than the display: a bell, and the
// close signals that ring it.
//
// The bell is a pipe whose read end the wait sleeps on beside the display's
// connection, and into which anything that has news for the program from
// elsewhere (a signal handler, a timer's thread) writes a byte. Both ends
// are non-blocking, so a full pipe (news already waiting) never blocks a
// writer, and close-on-exec, so that programs started from this one do not
// inherit them. -1 where it could not be made: the wait then looks again
// every few milliseconds, as it must without a bell.
#include "internal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

namespace genv::wake {

namespace {

int bell_read = -1;
int bell_write = -1;

void make_bell()
{
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    bell_read = fds[0];
    bell_write = fds[1];
}

// Set by the library's SIGINT and SIGTERM handler, which may run at any
// moment, in the middle of a paint as well; the event loop turns it into a
// close request at its next look at the platform, which the bell brings at
// once when the loop is asleep.
volatile std::sig_atomic_t close_signalled = 0;

void note_close_signal(int)
{
    close_signalled = 1;
    ring();
}

// Both runtimes turn SIGINT and SIGTERM into a close request from inside
// their signal handler or at their next look at the platform, ahead of the
// input that is still waiting to be read: a signal during a paint would
// then drop the presses made before it. The library's own handler only
// notes the signal (see take_close_signal in events.cpp). A signal the
// program was started with ignored stays ignored.
void close_on_signals()
{
    for (const int sig : {SIGINT, SIGTERM}) {
        const auto now = signal_action(sig);
        if (now != SIG_IGN && now != SIG_ERR)
            handle_signal(sig, note_close_signal);
    }
}

}  // namespace

void start()
{
    make_bell();
    close_on_signals();
}

int read_end()
{
    return bell_read;
}

// Async-signal-safe: write(2) only, and errno left as the interrupted code
// had it.
void ring()
{
    if (bell_write < 0)
        return;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(bell_write, &byte, 1);
    errno = saved;
}

void drain()
{
    char buf[64];
    while (::read(bell_read, buf, sizeof buf) > 0) {
    }
}

bool close_pending()
{
    return close_signalled != 0;
}

bool take_close()
{
    if (!close_signalled)
        return false;
    close_signalled = 0;
    return true;
}

signal_handler signal_action(int sig)
{
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 ? now.sa_handler : SIG_ERR;
}

void handle_signal(int sig, signal_handler handler)
{
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_handler = handler;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    sigaction(sig, &ours, nullptr);
}

}  // namespace genv::wake
