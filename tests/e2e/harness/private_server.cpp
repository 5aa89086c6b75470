#include "private_server.hpp"

#include "child.hpp"
#include "program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace e2e {

namespace {

// Display numbers to try: MANDEL_E2E_PRIVATE_DISPLAYS, or a range clear of
// the one run_e2e.sh uses for the shared server.
std::vector<int> candidate_displays()
{
    std::vector<int> out;
    if (const char* list = std::getenv("MANDEL_E2E_PRIVATE_DISPLAYS")) {
        std::istringstream in(list);
        for (int n; in >> n;)
            out.push_back(n);
    }
    if (out.empty())
        for (int n = 100; n < 140; ++n)
            out.push_back(n);
    return out;
}

// Whether a server listens on the socket at `path`.
bool answers(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno != ECONNREFUSED;
    close(fd);
    return ok;
}

}  // namespace

private_server::private_server(bool redirect)
{
    for (int n : candidate_displays())
        if (start(n)) {
            shared_ = X;
            X = xserver{};
            try {
                X.open(name_.c_str(), redirect);
            } catch (...) {
                X = shared_;
                reap();
                throw;
            }
            return;
        }
    fail("could not start a private Xvfb on any of the displays tried");
}

private_server::~private_server()
{
    if (X.dpy)
        X.close();
    X = shared_;
    reap();
}

// Xvfb writes its display number to -displayfd once it accepts clients and
// exits at once when the number is taken, so the first number that answers
// is ours, whatever other servers start beside it.
bool private_server::start(int number)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe failed: ", std::strerror(errno));
    const std::string display = display_name(number);
    const std::string log = temp_dir + "/xvfb" + display.substr(1) + ".log";
    const pid_t pid = spawn({"Xvfb", display, "-screen", "0", "1024x768x24", "-noreset", "-nolisten", "tcp",
                             "-displayfd", "3"},
                            {}, log, -1, fds[1]);
    close(fds[1]);
    pid_ = pid;
    std::string answer;
    const auto give_up = after_seconds(10);
    while (answer.find('\n') == std::string::npos && steady::now() < give_up) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[32];
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got <= 0)
            break;  // the server went without answering: the number is taken
        answer.append(buf, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (answer.find('\n') == std::string::npos || std::atoi(answer.c_str()) != number) {
        reap();
        return false;
    }
    number_ = number;
    name_ = display;
    return true;
}

void private_server::crash()
{
    X.close();
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
    reap();
}

void private_server::reap()
{
    if (pid_ <= 0)
        return;
    pid_t ending = pid_;
    finish(ending, false, "a private Xvfb");
    // A server that was killed leaves its socket behind (and its lock, when
    // it made one). They are removed while nobody answers on the socket:
    // another server may have taken the number since.
    if (number_ >= 0) {
        const std::string n = std::to_string(number_);
        const std::string socket_path = "/tmp/.X11-unix/X" + n;
        if (!answers(socket_path)) {
            unlink(socket_path.c_str());
            const std::string lock = "/tmp/.X" + n + "-lock";
            if (std::atol(read_file(lock).c_str()) == static_cast<long>(pid_))
                unlink(lock.c_str());
        }
    }
    pid_ = -1;
    number_ = -1;
}

}  // namespace e2e
