/*
 * Ends helper processes, notices their early death, and makes the socket and pipe reads that go
 * with them. await_listener ties most of it together: it polls a child until its socket accepts a
 * connection, with gone to catch an early exit and tail_of to quote the log. A child can be reaped
 * only once, so after gone has returned true the pid is stale; -1 marks it so, and finish and gone
 * both accept that value.
 */
#include "child.hpp"

#include "base.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace e2e {

void finish(pid_t& pid, bool hard, const char* who)
{
    if (pid <= 0)
        return;
    ::kill(pid, hard ? SIGKILL : SIGTERM);
    int st = 0;
    const auto give_up = steady::now() + std::chrono::seconds(3);
    // The result is 0 only while the child still runs, so an error such as ECHILD also ends the
    // wait.
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (steady::now() > give_up) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            if (!hard)
                std::printf("    note: %s (pid %d) did not end within 3 s of SIGTERM and was killed\n", who,
                            static_cast<int>(pid));
            break;
        }
        pause_for(0.005);
    }
    ::kill(-pid, SIGKILL);
    // The negative pid above names the process group the child leads, if any, which takes its
    // leftover children too; -1 turns a second finish into a no-op.
    pid = -1;
}

bool gone(pid_t pid)
{
    int st;
    return pid <= 0 || waitpid(pid, &st, WNOHANG) == pid;
}

std::string tail_of(const std::string& path)
{
    const std::string s = read_file(path);
    return s.size() > 1500 ? "..." + s.substr(s.size() - 1500) : s;
}

int unix_connect(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed struct and the size less one keep the path NUL-terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool read_all(int fd, void* buf, std::size_t n)
{
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

std::string read_to_end(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return out;
        out.append(buf, static_cast<std::size_t>(got));
    }
}

void await_listener(pid_t& pid, const std::string& who, const std::string& path, const std::string& log,
                    steady::time_point give_up)
{
    for (;;) {
        if (gone(pid)) {
            pid = -1;
            fail(who, " did not start; its log: ", tail_of(log));
        }
        if (steady::now() > give_up)
            fail(who, " did not listen in time; its log: ", tail_of(log));
        // A trial connection, closed at once: a socket file may exist before anything listens on
        // it.
        const int fd = unix_connect(path);
        if (fd >= 0) {
            close(fd);
            return;
        }
        pause_for(0.01);
    }
}

}  // namespace e2e
