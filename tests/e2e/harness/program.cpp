#include "program.hpp"

#include "watchdog.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace e2e {

namespace {

// The environment of this process with `changes` made.
std::vector<std::string> environment_with(const std::vector<program::env_change>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // A changed name is dropped here even when its new value is nullopt, which is how a
        // variable gets unset; the loop below adds back just those with a value.
        if (std::none_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == name; }))
            env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value)
            env.push_back(name + "=" + *value);
    return env;
}

// In a child between fork and exec: every signal at its default action and
// none blocked, as a user's shell starts a program, whatever this driver was
// started with. An ignored signal stays ignored across exec, and a script
// that runs the driver in the background (a non-interactive shell's `&`)
// starts it with SIGINT and SIGQUIT ignored: the viewer, rightly keeping
// a signal it was started with ignored, then never ends on the SIGINT a
// scenario sends. The driver ignores SIGPIPE for itself, too.
void default_signals()
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // SIGKILL and SIGSTOP cannot be changed, and the C library keeps a few
    // real-time signals of its own: those calls fail, harmlessly.
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

pid_t spawn(const std::vector<std::string>& args, const std::vector<program::env_change>& changes,
            const std::string& log, int out_fd, int fd3)
{
    std::vector<std::string> env = environment_with(changes);
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork failed: ", std::strerror(errno));
    if (pid == 0) {
        setpgid(0, 0);
        default_signals();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // First, so that nothing opened below lands on 3; dup2 onto itself
        // would leave close-on-exec set.
        if (fd3 == 3 ? fcntl(3, F_SETFD, 0) < 0 : fd3 >= 0 && dup2(fd3, 3) < 0)
            _exit(126);
        const int logfd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (logfd < 0 || in < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out_fd >= 0 ? out_fd : logfd, 1);
        dup2(logfd, 2);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

program::~program()
{
    // Before start() pid_ is -1, and kill(-1, ...) would signal every process the driver may
    // signal. A child already reaped is skipped because its pid may belong to another process by
    // now.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    // Anything the program started and left behind goes with it.
    if (pid_ > 0)
        ::kill(-pid_, SIGKILL);
    if (!out_.empty()) {
        unlink(out_.c_str());
        unlink(err_.c_str());
    }
}

void program::start(const std::vector<env_change>& env)
{
    static int serial = 0;
    ++serial;
    out_ = temp_dir + "/out." + std::to_string(serial);
    err_ = temp_dir + "/err." + std::to_string(serial);
    std::vector<std::string> args = opt.wrapper;
    args.push_back(path_.empty() ? opt.program : path_);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        fail("fork failed: ", std::strerror(errno));
    // Set on both sides, so that the group exists whichever runs first.
    if (pid_ > 0) {
        setpgid(pid_, pid_);
        watchdog::program_started(pid_);
    }
    if (pid_ == 0) {
        setpgid(0, 0);
        default_signals();
        for (const int sig : ignored_)
            signal(sig, SIG_IGN);
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int n = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || n < 0)
            _exit(126);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
}

void program::wait_exit(steady::time_point deadline, const char* after)
{
    while (!exited()) {
        if (steady::now() > deadline) {
            // A program that does not end is stuck somewhere of its own or
            // of a library's; the stacks say where, before it is killed.
            std::printf("    the program did not end after %s; its threads:\n", after);
            watchdog::print_stacks(pid_, "the program");
            fail("the program did not end after ", after, "; its stderr: ", quoted(stderr_text()));
        }
        pause_for(0.005);
    }
}

void program::require_nothing_left(const char* after)
{
    if (!exited())
        fail("internal: leftovers looked for while the program runs");
    // The group outlives its leader while any member lives; members killed
    // along with it may take a moment to go.
    const auto give_up = after_seconds(1);
    // Signal 0 delivers nothing and only tests whether the group has a member. An unreaped leader
    // would still count as one, hence the exited() check above.
    while (::kill(-pid_, 0) == 0) {
        if (steady::now() > give_up)
            fail("processes the program started are still running after ", after, ": ", group_members());
        pause_for(0.005);
    }
}

std::string program::group_members() const
{
    std::string out;
    DIR* proc = opendir("/proc");
    if (!proc)
        return "(no /proc)";
    while (const dirent* d = readdir(proc)) {
        if (d->d_name[0] < '0' || d->d_name[0] > '9')
            continue;
        const std::string stat = read_file(std::string("/proc/") + d->d_name + "/stat");
        // The name in parentheses may itself hold spaces and parentheses, so the last ')' is the
        // one that ends it.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the name: state, parent, process group.
        std::istringstream in(stat.substr(close + 2));
        std::string state;
        long parent = 0, group = 0;
        // With pid_ 40, the text "57 (sh) S 1 40 ..." gives group 40 and adds "57 (sh)" to the
        // list.
        if (in >> state >> parent >> group && group == pid_)
            out += std::string(out.empty() ? "" : ", ") + d->d_name + " " +
                   stat.substr(stat.find('('), close - stat.find('(') + 1);
    }
    closedir(proc);
    return out.empty() ? "(gone by now)" : out;
}

bool program::stopped() const
{
    const std::string s = read_file("/proc/" + std::to_string(pid_) + "/stat");
    const auto close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() && s[close + 2] == 'T';
}

long program::cpu_ticks() const
{
    std::string s = read_file("/proc/" + std::to_string(pid_) + "/stat");
    const auto close = s.rfind(')');
    // Without a reading the result is -1, which session::settle() does not take for an idle
    // program.
    if (close == std::string::npos)
        return -1;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    long ut = 0, st = 0;
    // Fields after the command name start at 3 (state); utime is 14.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            ut = std::atol(field.c_str());
        if (i == 15)
            st = std::atol(field.c_str());
    }
    return ut + st;
}

}  // namespace e2e
