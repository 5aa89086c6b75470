/*
 * Sets up a private D-Bus session bus with a Python helper on it, and reads back the calls the
 * helper writes to a file. Construction goes in a fixed order, since each step uses the one
 * before: folder, daemon, then helper, with a wait after each process is started. The record file
 * has two uses: its appearance ends the wait for the helper, and its lines are what the query
 * methods return.
 */
#include "screensaver.hpp"

#include "child.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace e2e {

std::string screensaver_standin_missing()
{
    for (const char* tool : {"dbus-daemon", "dbus-send"})
        if (!on_path(tool))
            return std::string(tool) + " is not installed";
    // The import is tried with the same interpreter that later runs the helper, so another
    // Python's modules cannot satisfy the check.
    const std::string probe = std::string(system_python()) + " -c 'import dbus, dbus.mainloop.glib, gi' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
        return "python3's dbus or gi module is missing (Debian packages python3-dbus, python3-gi)";
    return "";
}

screensaver_standin::screensaver_standin()
{
    static int serial = 0;
    dir_ = temp_dir + "/screensaver" + std::to_string(++serial);
    if (mkdir(dir_.c_str(), 0700) != 0)
        fail("cannot make the stand-in bus's folder ", dir_, ": ", std::strerror(errno));
    const std::string socket = dir_ + "/bus";
    address_ = "unix:path=" + socket;
    record_ = dir_ + "/calls";
    const std::string bus_log = dir_ + "/dbus-daemon.log";
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
                 {{"XDG_RUNTIME_DIR", dir_}}, bus_log);
    const auto give_up = after_seconds(10);
    await_listener(bus_, "dbus-daemon", socket, bus_log, give_up);
    const std::string helper_log = dir_ + "/screensaver_bus.log";
    helper_ = spawn({system_python(), MANDEL_E2E_SCREENSAVER_BUS, record_}, {bus_env()}, helper_log);
    struct stat st;
    while (stat(record_.c_str(), &st) != 0) {
        if (gone(helper_)) {
            helper_ = -1;
            fail("the stand-in screen saver did not start; its log: ", tail_of(helper_log));
        }
        if (steady::now() > give_up)
            fail("the stand-in screen saver did not take its name in time; its log: ", tail_of(helper_log));
        pause_for(0.02);
    }
}

screensaver_standin::~screensaver_standin()
{
    // The helper goes before the bus it is connected to, and the folder last. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    finish(helper_, false, "the stand-in screen saver");
    finish(bus_, false, "the stand-in's dbus-daemon");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> screensaver_standin::calls() const
{
    std::vector<std::string> out;
    std::istringstream in(read_file(record_));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

std::vector<std::string> screensaver_standin::calls_before_probe()
{
    const std::vector<std::string> before = calls();
    const std::string log = dir_ + "/dbus-send.log";
    // With --print-reply, dbus-send waits for an answer, so its exit marks the end of the round
    // trip.
    pid_t send = spawn({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.ScreenSaver",
                        "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.GetActive"},
                       {bus_env()}, log);
    const auto give_up = after_seconds(10);
    while (!gone(send)) {
        if (steady::now() > give_up) {
            finish(send, true, "dbus-send");
            fail("dbus-send did not come back from the stand-in screen saver");
        }
        pause_for(0.02);
    }
    // The program had ended before the probe was sent, and the bus passes
    // calls on in the order it took them in: the probe's is the last one
    // recorded, and everything before it is the program's. A call the
    // program made as it ended can reach the stand-in only after the first
    // look above, on a busy machine: it counts as one of the program's.
    std::vector<std::string> now = calls();
    // With 2 calls recorded before, at least 3 are needed now; a late one makes 4, and 3 are
    // returned. The size test comes first, so back() is never reached on an empty list. The prefix
    // ends in a space to match the whole path, leaving the sender open.
    if (now.size() < before.size() + 1 ||
        now.back().rfind("org.freedesktop.ScreenSaver.GetActive /org/freedesktop/ScreenSaver ", 0) != 0)
        fail("the stand-in screen saver did not record the driver's own GetActive call last (dbus-send: ",
             tail_of(log), "; recorded: ", now.empty() ? std::string("nothing") : now.back(), ")");
    now.pop_back();
    return now;
}

}  // namespace e2e
