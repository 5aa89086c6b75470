// The native Wayland connection: its loss, told apart from a close
// request, and its part of the wait. The X connection's counterpart is
// display_x11.cpp.
//
// On current distributions SDL 1.2 is sdl12-compat over sdl2-compat over
// SDL 3, which runs as a native Wayland client wherever the compositor
// offers what it needs; on Debian 13 it is sdl12-compat over SDL 2, which
// does so where the session has no XWayland or SDL_VIDEODRIVER=wayland
// asks for it. When the compositor dies or drops the client, SDL logs one
// line of its own and posts a quit event, the very event a close request
// posts: through SDL 1.2 a lost display would look like the user closing
// the window, and end with success. Nor does SDL notice while the program
// paints, when no event is read.
//
// So the library watches the connection itself, the way it watches the X
// connection through Xlib's I/O error handler: SDL 3 publishes the
// wl_display it connected, SDL 2 gives it in a window's system
// information, libwayland-client tells whether that connection has failed
// and gives its socket, and a socket whose compositor has gone reports a
// hang-up. The libraries are already loaded by the runtime; they are
// reached by name in the process (dlopen with RTLD_NOLOAD), so the library
// needs none of their headers nor a link to them, and on every other stack
// this does nothing.
//
// The wait sleeps on the same socket, through libwayland-client's read
// protocol (prepare_wait, end_wait); without it, the wait would look every
// few milliseconds.
#include "internal.hpp"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

struct wl_display;

namespace genv::wayland {

namespace {

// The few declarations used, as SDL 3 and libwayland-client define them.
using sdl_properties_id = std::uint32_t;
using sdl_log_output = void (*)(void* userdata, int category, int priority, const char* message);
// SDL 3's name for the display its Wayland driver connected to.
constexpr const char* display_property = "SDL.video.wayland.wl_display";

struct connection {
    wl_display* display = nullptr;
    int fd = -1;
    int (*get_error)(wl_display*) = nullptr;
    // The read protocol that lets a client sleep on the socket while others
    // read it too; absent, the event wait looks again every few
    // milliseconds as it does without a connection.
    int (*prepare_read)(wl_display*) = nullptr;
    void (*cancel_read)(wl_display*) = nullptr;
    int (*flush)(wl_display*) = nullptr;
    // The line that reports the loss, made while the connection stood, so
    // that a signal handler can write it.
    char line[192] = {};
    std::size_t line_len = 0;
    // SDL's log output before ours, to which every message still goes.
    sdl_log_output sdl_output = nullptr;
    void* sdl_output_data = nullptr;
    void (*set_log_output)(sdl_log_output, void*) = nullptr;
    bool log_hooked = false;
    // What the fatal signals did before the library took them.
    struct sigaction before[3] = {};
    bool signals_taken = false;
};

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGABRT};

// Filled in once by watch(), during start-up, before anything reads it;
// watching says whether it holds a connection.
connection conn;
std::atomic<bool> watching{false};

// A hang-up on the compositor's socket: all a signal handler may ask.
bool hung_up()
{
    pollfd p{conn.fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

bool lost()
{
    // libwayland-client records a failed read (the compositor closed the
    // socket) or a protocol error it was sent; a socket whose other end is
    // gone reports a hang-up even before anyone reads it.
    return conn.get_error(conn.display) != 0 || hung_up();
}

// As with a lost X display: nothing can be shown or read any more, so the
// process ends here, as a failure, without tearing anything down through
// the broken connection.
[[noreturn]] void report()
{
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, conn.line, conn.line_len);
    _exit(1);
}

// Mesa's Wayland EGL, which SDL 3 presents through, can crash when it finds
// the connection gone in the middle of a present (seen here when the
// compositor was killed during a paint on a busy machine, before the
// library's next look). Such a crash is the lost
// display, and is reported as one. Any other fault goes on to what the
// signal did before (a sanitizer's report, a core dump).
void on_fatal_signal(int sig, siginfo_t* info, void*)
{
    if (hung_up())
        report();
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
        if (fatal_signals[i] == sig)
            sigaction(sig, &conn.before[i], nullptr);
    // A fault repeats when the handler returns; a signal that was sent is
    // sent again, to meet its old action once this handler is done.
    if (info && info->si_code <= 0)
        raise(sig);
}

void take_fatal_signals()
{
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_sigaction = on_fatal_signal;
    ours.sa_flags = SA_SIGINFO;
    sigemptyset(&ours.sa_mask);
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
        sigaction(fatal_signals[i], &ours, &conn.before[i]);
    conn.signals_taken = true;
}

// SDL 3 logs the moment it finds the connection broken, before it posts
// its quit: its line is replaced by the library's own, and the quit never
// reaches the program. Every other message goes where it went before.
void on_sdl_log(void*, int category, int priority, const char* message)
{
    if (watching.load(std::memory_order_acquire) && lost())
        report();
    if (conn.sdl_output)
        conn.sdl_output(conn.sdl_output_data, category, priority, message);
}

// The report names the compositor's socket the connection was made to (its
// last component, as WAYLAND_DISPLAY names it).
void make_line(int fd)
{
    sockaddr_un peer{};
    socklen_t len = sizeof peer;
    std::string_view name = "(unnamed)";
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sun_family == AF_UNIX &&
        len > offsetof(sockaddr_un, sun_path)) {
        const std::size_t path_len =
            std::min(static_cast<std::size_t>(len) - offsetof(sockaddr_un, sun_path), sizeof peer.sun_path);
        std::string_view path(peer.sun_path, strnlen(peer.sun_path, path_len));
        if (const auto slash = path.rfind('/'); slash != std::string_view::npos)
            path.remove_prefix(slash + 1);
        if (!path.empty())
            name = path;
    }
    const int n = std::snprintf(conn.line, sizeof conn.line, "genv: lost the connection to the Wayland compositor %.*s\n",
                                static_cast<int>(name.size()), name.data());
    conn.line_len = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof conn.line - 1) : 0;
}

template <class F>
F find(void* lib, const char* name)
{
    return reinterpret_cast<F>(dlsym(lib, name));
}

// The wl_display SDL 3 connected, which it publishes from the moment its
// video starts.
wl_display* sdl3_display(void* sdl3)
{
    const auto global_properties = find<sdl_properties_id (*)()>(sdl3, "SDL_GetGlobalProperties");
    const auto pointer_property =
        find<void* (*)(sdl_properties_id, const char*, void*)>(sdl3, "SDL_GetPointerProperty");
    if (!global_properties || !pointer_property)
        return nullptr;
    return static_cast<wl_display*>(pointer_property(global_properties(), display_property, nullptr));
}

// SDL 2 (the real one, under sdl12-compat on Debian 13) publishes its
// wl_display only in the system information of a window, so it is found
// once the window exists. sdl12-compat keeps no handle to its window that
// reaches this far; windows are numbered from 1, and the first few are
// asked (it makes one, and may make and drop another while it starts).
// The record is SDL 2's SDL_SysWMinfo, asked for at version 2.0.6, the
// first its Wayland driver answers, which fills in the display, the surface
// and the shell surface only.
struct sdl2_window_info {
    std::uint8_t major = 2, minor = 0, patch = 6;
    int subsystem = 0;
    union {
        wl_display* display;
        std::uint8_t size[64];
        void* align;
    } info{};
};
constexpr int sdl2_syswm_wayland = 6;

wl_display* sdl2_display(void* sdl2)
{
    const auto window_from_id = find<void* (*)(std::uint32_t)>(sdl2, "SDL_GetWindowFromID");
    const auto window_info = find<int (*)(void*, sdl2_window_info*)>(sdl2, "SDL_GetWindowWMInfo");
    if (!window_from_id || !window_info)
        return nullptr;
    for (std::uint32_t id = 1; id <= 8; ++id) {
        void* window = window_from_id(id);
        sdl2_window_info info;
        if (window && window_info(window, &info) != 0 && info.subsystem == sdl2_syswm_wayland && info.info.display)
            return info.info.display;
    }
    return nullptr;
}

}  // namespace

void watch()
{
    if (watching.load())
        return;
    // Either stays loaded for the life of the process (the runtime holds
    // it); the handles are kept. Where sdl2-compat is the SDL 2, SDL 3 is
    // loaded too and is the one that talks to the compositor.
    void* sdl = dlopen("libSDL3.so.0", RTLD_LAZY | RTLD_NOLOAD);
    const bool sdl3 = sdl != nullptr;
    if (!sdl)
        sdl = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    void* client = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!sdl || !client)
        return;
    const auto get_fd = find<int (*)(wl_display*)>(client, "wl_display_get_fd");
    conn.get_error = find<int (*)(wl_display*)>(client, "wl_display_get_error");
    if (!get_fd || !conn.get_error)
        return;
    conn.prepare_read = find<int (*)(wl_display*)>(client, "wl_display_prepare_read");
    conn.cancel_read = find<void (*)(wl_display*)>(client, "wl_display_cancel_read");
    conn.flush = find<int (*)(wl_display*)>(client, "wl_display_flush");
    conn.display = sdl3 ? sdl3_display(sdl) : sdl2_display(sdl);
    if (!conn.display)
        return;
    conn.fd = get_fd(conn.display);
    if (conn.fd < 0)
        return;
    make_line(conn.fd);

    // SDL 2 names the same two calls the other way round.
    const auto get_log_output = find<void (*)(sdl_log_output*, void**)>(
        sdl, sdl3 ? "SDL_GetLogOutputFunction" : "SDL_LogGetOutputFunction");
    conn.set_log_output =
        find<void (*)(sdl_log_output, void*)>(sdl, sdl3 ? "SDL_SetLogOutputFunction" : "SDL_LogSetOutputFunction");
    watching.store(true, std::memory_order_release);
    take_fatal_signals();
    if (get_log_output && conn.set_log_output) {
        get_log_output(&conn.sdl_output, &conn.sdl_output_data);
        conn.set_log_output(on_sdl_log, nullptr);
        conn.log_hooked = true;
    }
}

void forget()
{
    if (!watching.exchange(false))
        return;
    if (conn.log_hooked)
        conn.set_log_output(conn.sdl_output, conn.sdl_output_data);
    conn.log_hooked = false;
    if (conn.signals_taken)
        for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
            sigaction(fatal_signals[i], &conn.before[i], nullptr);
    conn.signals_taken = false;
}

void end_if_lost()
{
    if (watching.load(std::memory_order_relaxed) && lost())
        report();
}

void end_if_lost_now_and_then()
{
    if (!watching.load(std::memory_order_relaxed))
        return;
    // The coarse clock is read without entering the kernel; a look every
    // 50 ms keeps the cost of a present as it was and notices a lost
    // compositor within a twentieth of a second of painting.
    constexpr std::int64_t interval_ns = 50'000'000;
    static std::atomic<std::int64_t> next_look{0};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const std::int64_t t = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    if (t < next_look.load(std::memory_order_relaxed))
        return;
    next_look.store(t + interval_ns, std::memory_order_relaxed);
    end_if_lost();
}

int prepare_wait()
{
    if (!watching.load(std::memory_order_relaxed) || !conn.prepare_read || !conn.cancel_read || !conn.flush)
        return -1;
    // Fails while the default queue holds events: SDL's next pump
    // dispatches them.
    if (conn.prepare_read(conn.display) != 0)
        return already_queued;
    // A request still in the buffer may be what the compositor answers.
    // A full socket (EAGAIN) leaves the rest to SDL's next pump, which the
    // compositor's answer to what did go out wakes.
    conn.flush(conn.display);
    return conn.fd;
}

void end_wait()
{
    conn.cancel_read(conn.display);
}

}  // namespace genv::wayland
