// The KDE backend's processes: the nested Xvfb, a session bus, KWin
// itself; the environment that reaches them, D-Bus calls and scripts, and
// their ends.
#include "kde.hpp"

#include "child.hpp"
#include "json.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace e2e {

namespace {

// A program's standard output, once it has ended, and whether it ended
// with status 0.
bool run_capture(const std::vector<std::string>& args, const std::vector<program::env_change>& env,
                 const std::string& log, std::string& out)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe failed: ", std::strerror(errno));
    pid_t pid = spawn(args, env, log, fds[1]);
    close(fds[1]);
    out = read_to_end(fds[0]);
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// A JavaScript string literal of s.
std::string quoted(const std::string& s)
{
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + '"';
}

}  // namespace

kde_display::kde_display()
{
    signal(SIGPIPE, SIG_IGN);
    static int serial = 0;
    dir_ = temp_dir + "/kde" + std::to_string(++serial);
    if (mkdir(dir_.c_str(), 0700) != 0 || mkdir((dir_ + "/home").c_str(), 0700) != 0 ||
        mkdir((dir_ + "/home/.config").c_str(), 0700) != 0)
        fail("cannot make KWin's runtime folder ", dir_, ": ", std::strerror(errno));
    // Not redirected: KWin's own window on it is the screen to read.
    xvfb_ = std::make_unique<private_server>(false);
    output_width_ = X.width;
    output_height_ = X.height;

    // A desktop's settings of KWin's own: no animations (a window fading or
    // scaling in shows neither its picture nor where it will be), and keys
    // that do not repeat (a key held across a wait would type on).
    {
        std::FILE* f = std::fopen((dir_ + "/home/.config/kdeglobals").c_str(), "w");
        if (!f)
            fail("cannot write KWin's settings in ", dir_);
        std::fputs("[KDE]\nAnimationDurationFactor=0\n", f);
        std::fclose(f);
        f = std::fopen((dir_ + "/home/.config/kcminputrc").c_str(), "w");
        if (!f)
            fail("cannot write KWin's settings in ", dir_);
        std::fputs("[Keyboard]\nKeyRepeat=nothing\n", f);
        std::fclose(f);
    }

    const std::string bus_path = dir_ + "/bus";
    bus_ = "unix:path=" + bus_path;
    const std::string bus_log = dir_ + "/bus.log";
    dbus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_}, {{"XDG_RUNTIME_DIR", dir_}},
                  bus_log);
    await_listener(dbus_, "dbus-daemon", bus_path, bus_log, after_seconds(10));

    // QPainter compositing: no GPU here. A script's print() is a debug
    // message of the category "js", which the rules let through to the log.
    auto env = bus_env();
    env.emplace_back("KWIN_COMPOSE", "Q");
    env.emplace_back("QT_LOGGING_RULES", "js.debug=true");
    env.emplace_back("DISPLAY", xvfb_->name());
    log_ = dir_ + "/kwin.log";
    wayland_ = "wayland-kde";
    kwin_ = spawn({"kwin_wayland", "--x11-display", xvfb_->name(), "--no-lockscreen", "--socket", wayland_, "--width",
                   std::to_string(output_width_), "--height", std::to_string(output_height_)},
                  env, log_);
    const auto give_up = after_seconds(60);
    await_listener(kwin_, "kwin_wayland", dir_ + "/" + wayland_, log_, give_up);
    // Scripting is there once KWin has taken its name on the bus.
    for (;;) {
        if (gone(kwin_)) {
            kwin_ = -1;
            fail("KWin ended while starting; its log: ", tail_of(log_));
        }
        if (steady::now() > give_up)
            fail("KWin's scripting did not answer in time; its log: ", tail_of(log_));
        if (!call("/Scripting", "org.kde.kwin.Scripting.isScriptLoaded", {"nothing"}, true).empty())
            break;
        pause_for(0.05);
    }
    std::string v;
    version_ = "KWin";
    if (run_capture({"kwin_wayland", "--version"}, {}, dir_ + "/version.log", v))
        version_ = v.substr(0, v.find('\n'));
    // KWin's output window on the X server covers its root from the origin:
    // a screen position is a root position.
    const std::string geometry = script("return workspace.virtualScreenGeometry");
    const json screen = json_reader(geometry).value();
    if (screen.num("x") != 0 || screen.num("y") != 0 || static_cast<int>(screen.num("width")) != output_width_ ||
        static_cast<int>(screen.num("height")) != output_height_)
        fail("KWin's screen is not the X server's: ", geometry);
}

kde_display::~kde_display()
{
    stop(false);
    xvfb_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<program::env_change> kde_display::bus_env() const
{
    return {{"XDG_RUNTIME_DIR", dir_},
            {"HOME", dir_ + "/home"},
            {"XDG_CONFIG_HOME", dir_ + "/home/.config"},
            {"XDG_DATA_HOME", std::nullopt},
            {"XDG_CACHE_HOME", std::nullopt},
            {"XDG_STATE_HOME", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", bus_},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"WAYLAND_SOCKET", std::nullopt},
            {"DISPLAY", std::nullopt}};
}

std::vector<program::env_change> kde_display::program_env() const
{
    // As on a desktop: the session bus is there too.
    auto env = compositor_display::program_env();
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_);
    return env;
}

std::string kde_display::describe() const
{
    return version_ + " (X11 windowed backend on Xvfb " + xvfb_->name() + ", QPainter, " + std::to_string(output_width_) +
           "x" + std::to_string(output_height_) + ") on " + wayland_ +
           ", input through XTEST, read-back from the X server's root window";
}

std::string kde_display::call(const std::string& path, const std::string& method, const std::vector<std::string>& args,
                              bool may_fail)
{
    std::vector<std::string> cmd{"gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", path,
                                 "--method", method};
    cmd.insert(cmd.end(), args.begin(), args.end());
    std::string out;
    if (!run_capture(cmd, {{"DBUS_SESSION_BUS_ADDRESS", bus_}}, dir_ + "/gdbus.log", out)) {
        if (may_fail)
            return {};
        fail("KWin refused ", method, "; gdbus: ", tail_of(dir_ + "/gdbus.log"));
    }
    return out;
}

std::string kde_display::script(const std::string& body)
{
    const std::string plugin = "mandel" + std::to_string(++scripts_);
    const std::string marker = "@" + plugin + "@ ";
    const std::string file = dir_ + "/" + plugin + ".js";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        if (!f)
            fail("cannot write ", file);
        const std::string text = "print(" + quoted(marker) + " + JSON.stringify((function () { " + body + " })()));\n";
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    // loadScript answers "(N,)": the script is at /Scripting/ScriptN.
    const std::string loaded = call("/Scripting", "org.kde.kwin.Scripting.loadScript", {file, plugin});
    const auto digits = loaded.find_first_of("-0123456789");
    const int id = digits == std::string::npos ? -1 : std::atoi(loaded.c_str() + digits);
    if (id < 0)
        fail("KWin did not load the script ", file, ": ", loaded);
    call("/Scripting/Script" + std::to_string(id), "org.kde.kwin.Script.run", {});
    std::string answer;
    bool found = false;
    const auto give_up = after_seconds(10);
    while (!found) {
        const std::string log = read_file(log_);
        const auto at = log.find(marker, log_read_);
        const auto end = at == std::string::npos ? at : log.find('\n', at);
        if (end != std::string::npos) {
            answer = log.substr(at + marker.size(), end - at - marker.size());
            log_read_ = end + 1;
            found = true;
        } else if (gone(kwin_)) {
            kwin_ = -1;
            fail("KWin ended while running a script; its log: ", tail_of(log_));
        } else if (steady::now() > give_up) {
            fail("KWin's script printed nothing in time; its log: ", tail_of(log_));
        } else {
            pause_for(0.002);
        }
    }
    call("/Scripting", "org.kde.kwin.Scripting.unloadScript", {plugin}, true);
    unlink(file.c_str());
    return answer;
}

void kde_display::stop(bool hard)
{
    finish(kwin_, hard, "KWin");
    finish(dbus_, hard, "the session bus");
}

std::unique_ptr<display> kde_display::start_private()
{
    return std::make_unique<kde_display>();
}

void kde_display::crash()
{
    // KWin dies as in a crash; its X server, which the program never
    // talked to, stays.
    finish(kwin_, true);
}

}  // namespace e2e
