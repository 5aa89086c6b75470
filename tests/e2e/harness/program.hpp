// The viewer as a child process: started with its output in files, watched,
// stopped and resumed, and reaped.
#pragma once

#include "base.hpp"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

class program {
public:
    using env_change = std::pair<std::string, std::optional<std::string>>;

    program() = default;
    program(const program&) = delete;
    program& operator=(const program&) = delete;
    ~program();

    void start(const std::vector<env_change>& env);

    // Runs `path` instead of the viewer at the next start.
    void run_instead(const std::string& path) { path_ = path; }

    // The program starts with every signal at its default action, as from a
    // user's shell, but for those named here, which it starts with ignored,
    // as a script's background job starts with SIGINT and SIGQUIT ignored.
    void start_ignoring(int sig) { ignored_.push_back(sig); }

    pid_t pid() const { return pid_; }

    bool exited()
    {
        if (!exited_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
        return exited_;
    }

    std::string how_it_ended() const
    {
        std::ostringstream o;
        if (WIFEXITED(status_))
            o << "exit status " << WEXITSTATUS(status_);
        else if (WIFSIGNALED(status_))
            o << "signal " << WTERMSIG(status_) << " (" << strsignal(WTERMSIG(status_)) << ")";
        else
            o << "wait status " << status_;
        return o.str();
    }

    int exit_code() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    bool killed_by_signal() const { return WIFSIGNALED(status_); }
    bool dumped_core() const { return WIFSIGNALED(status_) && WCOREDUMP(status_); }

    // The program runs in a process group of its own, so that whatever it
    // started stays findable after it has gone: fails when anything of that
    // group is still alive once the program has ended.
    void require_nothing_left(const char* after);

    // Fails unless the program is still running: every wait checks this so
    // that a crash is reported as one, not as a timeout.
    void require_alive(const char* during)
    {
        if (exited())
            fail("the program ended (", how_it_ended(), ") while ", during, "; its stderr: ", quoted(stderr_text()));
    }

    // Fails, with where the program's threads are, unless it ends by
    // `deadline`.
    void wait_exit(steady::time_point deadline, const char* after);

    void freeze()
    {
        if (!exited() && ::kill(pid_, SIGSTOP) == 0)
            frozen_ = true;
    }

    void thaw()
    {
        if (frozen_ && !exited())
            ::kill(pid_, SIGCONT);
        frozen_ = false;
    }

    bool frozen() const { return frozen_; }

    // Whether the program is stopped now, by anyone (the recorder stops it
    // on the driver's request), as /proc tells.
    bool stopped() const;

    // Takes over a stop the program made itself: thaw() resumes it.
    void adopt_stop() { frozen_ = true; }

    // User plus system CPU time of the whole process, in clock ticks.
    long cpu_ticks() const;

    std::string maps() const { return read_file("/proc/" + std::to_string(pid_) + "/maps"); }
    std::string stdout_text() const { return read_file(out_); }
    std::string stderr_text() const { return read_file(err_); }

    static std::string quoted(const std::string& s)
    {
        if (s.empty())
            return "(empty)";
        std::string t = s.size() > 2000 ? s.substr(0, 2000) + "..." : s;
        return "\"" + t + "\"";
    }

private:
    // The live members of the program's process group, for messages.
    std::string group_members() const;

    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    bool frozen_ = false;
    std::string out_, err_;
    std::string path_;
    std::vector<int> ignored_;
};

// Starts a helper of the run (a server, a window manager, a compositor, a
// screen grabber) in a process group of its own, with this process's
// environment changed by `changes`: standard input from /dev/null, its
// output appended to the file `log` (standard output to `out_fd` instead,
// when given), and `fd3`, when given, as its descriptor 3. It dies with the
// driver, so that a driver killed from outside (a test's timeout) leaves
// nothing running.
pid_t spawn(const std::vector<std::string>& args, const std::vector<program::env_change>& changes,
            const std::string& log, int out_fd = -1, int fd3 = -1);

}  // namespace e2e
