#include "watchdog.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <thread>

namespace e2e::watchdog {

namespace {

struct watched {
    std::mutex lock;
    std::condition_variable changed;
    bool thread_started = false;
    bool active = false;
    std::string name;
    steady::time_point began{}, guard{}, limit{};
    pid_t program = -1;
};

// Never destroyed: the watching thread waits on it until the process ends,
// and a condition variable destroyed at exit under a waiter blocks the exit.
watched& W()
{
    static watched* w = new watched;
    return *w;
}

std::string first_line(const std::string& path)
{
    std::string s = read_file(path);
    const auto end = s.find('\n');
    return end == std::string::npos ? s : s.substr(0, end);
}

// The value of one field of a /proc status file ("SigBlk:" and the like),
// without its name; "?" when the file has none.
std::string status_field(const std::string& status, const char* field)
{
    for (std::size_t at = 0; at < status.size();) {
        std::size_t end = status.find('\n', at);
        if (end == std::string::npos)
            end = status.size();
        const std::string_view line(status.data() + at, end - at);
        at = end + 1;
        if (line.starts_with(field)) {
            std::string_view value = line.substr(std::strlen(field));
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            return std::string(value);
        }
    }
    return "?";
}

// What the kernel says of each thread: its state (R running, S sleeping, D
// in an uninterruptible wait, T stopped), where in the kernel it sleeps,
// the system call it is in (its number first; -1 when in none), and the
// signals it blocks.
void print_threads(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(base.c_str());
    if (!tasks) {
        std::printf("    (no %s)\n", base.c_str());
        return;
    }
    while (const dirent* d = readdir(tasks)) {
        if (d->d_name[0] < '0' || d->d_name[0] > '9')
            continue;
        const std::string t = base + "/" + d->d_name;
        const std::string stat = read_file(t + "/stat");
        const auto close = stat.rfind(')');
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        const std::string blocked = status_field(read_file(t + "/status"), "SigBlk:");
        std::printf("    thread %s (%s): state %c, waits in %s, system call %s, signals blocked %s\n", d->d_name,
                    first_line(t + "/comm").c_str(), state, read_file(t + "/wchan").c_str(),
                    first_line(t + "/syscall").c_str(), blocked.c_str());
    }
    closedir(tasks);
}

[[noreturn]] void report_and_end(const std::string& name, double ran, double past, pid_t program)
{
    std::printf("\n[ HUNG ] %s (%.1f s): still running %.0f s after its hang guard ran out, stuck where no guard "
                "reaches; the driver and the program were here:\n",
                name.c_str(), ran, past);
    print_stacks(getpid(), "the driver");
    if (program > 0 && ::kill(program, 0) == 0)
        print_stacks(program, "the program");
    else
        std::printf("--- the program: not running\n");
    // The program and what it started go with the run; the helpers the
    // driver spawned die with it.
    if (program > 0) {
        ::kill(-program, SIGKILL);
        ::kill(program, SIGKILL);
        // Reaped here, so that it is gone, not a zombie, once the run ends.
        int st;
        for (int i = 0; i < 500 && waitpid(program, &st, WNOHANG) == 0; ++i)
            pause_for(0.01);
    }
    std::printf("failed: %s: hung past its hang guard\nxdriver: ended by its watchdog\n", name.c_str());
    std::fflush(nullptr);
    _exit(1);
}

void watch()
{
    watched& w = W();
    std::unique_lock<std::mutex> l(w.lock);
    for (;;) {
        if (!w.active) {
            w.changed.wait(l);
            continue;
        }
        const auto now = steady::now();
        if (now < w.limit) {
            w.changed.wait_until(l, w.limit);
            continue;
        }
        report_and_end(w.name, secs(now - w.began).count(), secs(now - w.guard).count(), w.program);
    }
}

}  // namespace

// The signals the process has pending, blocked, ignored and caught, as
// the kernel gives them (hexadecimal masks, bit N-1 for signal N): a signal
// that was sent and had no effect shows here.
void print_signals(pid_t pid)
{
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    std::string out;
    for (const char* field : {"SigPnd:", "ShdPnd:", "SigBlk:", "SigIgn:", "SigCgt:"})
        out += std::string(" ") + field + "\t" + status_field(status, field);
    std::printf("    signals:%s\n", out.c_str());
}

void print_stacks(pid_t pid, const char* who)
{
    std::printf("--- %s, pid %d\n", who, static_cast<int>(pid));
    print_signals(pid);
    print_threads(pid);
    std::fflush(stdout);
    if (!on_path("gdb")) {
        std::printf("    (no stacks: gdb is not installed)\n");
        return;
    }
    const std::string p = std::to_string(pid);
    const pid_t g = fork();
    if (g == 0) {
        dup2(1, 2);
        // Bounded: a process in an uninterruptible wait cannot be attached to.
        execlp("timeout", "timeout", "-k", "5", "60", "gdb", "-nx", "-batch", "-p", p.c_str(), "-ex",
               "thread apply all bt 40", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (g > 0) {
        int st;
        waitpid(g, &st, 0);
    }
}

void begin(const std::string& name)
{
    watched& w = W();
    std::lock_guard<std::mutex> l(w.lock);
    if (!w.thread_started) {
        // gdb, started from the watchdog, may then attach to the driver
        // (where ptrace is restricted to a process's ancestors).
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        std::thread(watch).detach();
        w.thread_started = true;
    }
    w.active = true;
    w.name = name;
    w.began = steady::now();
    w.guard = after_seconds(before_a_session);
    w.limit = w.guard;
    w.program = -1;
    w.changed.notify_all();
}

void guard_until(steady::time_point deadline)
{
    watched& w = W();
    std::lock_guard<std::mutex> l(w.lock);
    w.guard = deadline;
    w.limit = deadline + std::chrono::duration_cast<steady::duration>(secs(grace * timeout_scale));
    w.changed.notify_all();
}

void program_started(pid_t pid)
{
    watched& w = W();
    std::lock_guard<std::mutex> l(w.lock);
    w.program = pid;
}

void end()
{
    watched& w = W();
    std::lock_guard<std::mutex> l(w.lock);
    w.active = false;
    w.program = -1;
    w.changed.notify_all();
}

}  // namespace e2e::watchdog
