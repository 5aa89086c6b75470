// The GNOME backend's processes: the two buses, logind's stand-in,
// PipeWire (which Mutter's screen casts, and so its remote desktop, need),
// GNOME Shell itself and the D-Bus helper; the environment that reaches
// them, and their ends.
#include "gnome.hpp"

#include "child.hpp"
#include "json.hpp"
#include "xserver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace e2e {

gnome_display::gnome_display(bool xwayland) : xwayland_(xwayland)
{
    if (xwayland_)
        shell_kind_ = "xwayland";
    // A write to a helper that has just died must fail, not kill the driver.
    signal(SIGPIPE, SIG_IGN);
    static int serial = 0;
    dir_ = temp_dir + "/gnome" + std::to_string(++serial);
    if (mkdir(dir_.c_str(), 0700) != 0 || mkdir((dir_ + "/home").c_str(), 0700) != 0)
        fail("cannot make GNOME Shell's runtime folder ", dir_, ": ", std::strerror(errno));
    system_bus_ = "unix:path=" + dir_ + "/system_bus";
    session_bus_ = "unix:path=" + dir_ + "/session_bus";
    system_dbus_ = start_bus("system_bus");
    session_dbus_ = start_bus("session_bus");

    int requests[2], answers[2];
    if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0)
        fail("pipe failed: ", std::strerror(errno));
    helper_ = spawn({system_python(), MANDEL_E2E_GNOME_BUS}, bus_env(), dir_ + "/gnome_bus.log", answers[1], requests[0]);
    close(requests[0]);
    close(answers[1]);
    to_helper_ = requests[1];
    from_helper_ = answers[0];

    logind_ = spawn({system_python(), "-m", "dbusmock", "--system", "--template", "logind"}, bus_env(),
                    dir_ + "/logind.log");
    ask("await system org.freedesktop.login1 15");
    pipewire_ = spawn({"pipewire"}, bus_env(), dir_ + "/pipewire.log");
    wireplumber_ = spawn({"wireplumber"}, bus_env(), dir_ + "/wireplumber.log");

    // Settings live in GNOME Shell's memory: nothing of this machine's
    // user is read or written, and the driver changes them through the
    // shell itself.
    auto env = bus_env();
    env.emplace_back("GSETTINGS_BACKEND", "memory");
    env.emplace_back("XDG_SESSION_TYPE", "wayland");
    const std::string size = std::to_string(output_width_) + "x" + std::to_string(output_height_);
    const std::string shell_log = dir_ + "/gnome-shell.log";
    std::vector<std::string> args{"gnome-shell", "--headless", "--wayland", "--unsafe-mode", "--virtual-monitor", size};
    if (!xwayland_) {
        args.push_back("--no-x11");
    } else {
        // Mutter starts XWayland only where the X sockets' folder is as a
        // booted system makes it: anyone may make a socket there, and only
        // its owner take it away.
        struct stat st {};
        if (stat("/tmp/.X11-unix", &st) != 0 && (mkdir("/tmp/.X11-unix", 01777) != 0 || chmod("/tmp/.X11-unix", 01777) != 0))
            fail("cannot make /tmp/.X11-unix for XWayland: ", std::strerror(errno));
        else if (stat("/tmp/.X11-unix", &st) == 0 && (st.st_mode & 07777) != 01777)
            fail("/tmp/.X11-unix has mode ", std::oct, st.st_mode & 07777, ", not 1777: Mutter would not start XWayland");
    }
    shell_ = spawn(args, env, shell_log);
    const auto give_up = after_seconds(60);
    for (const char* name : {"org.gnome.Shell", "org.gnome.Mutter.RemoteDesktop", "org.gnome.Shell.Screenshot"})
        for (;;) {
            if (gone(shell_)) {
                shell_ = -1;
                fail("GNOME Shell did not start; its log: ", tail_of(shell_log));
            }
            if (steady::now() > give_up)
                fail("GNOME Shell did not take the name ", name, " in time; its log: ", tail_of(shell_log));
            const std::string r = ask_raw(std::string("await session ") + name + " 0.2");
            if (r == "ok")
                break;
        }
    while (wayland_.empty()) {
        if (steady::now() > give_up)
            fail("GNOME Shell made no Wayland socket in time; its log: ", tail_of(shell_log));
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            if (e.is_socket() && n.rfind("wayland-", 0) == 0 && n.find('.') == std::string::npos)
                wayland_ = n;
        }
        pause_for(0.01);
    }
    if (xwayland_) {
        find_xwayland(shell_log, give_up);
        // The driver reads the program's window through XWayland, with the
        // cookie the program is given.
        const char* had = std::getenv("XAUTHORITY");
        const std::string before = had ? had : "";
        setenv("XAUTHORITY", x_cookie_.c_str(), 1);
        xdpy_ = connect_x(x_display_.c_str());
        if (had)
            setenv("XAUTHORITY", before.c_str(), 1);
        else
            unsetenv("XAUTHORITY");
        if (!xdpy_)
            fail("the driver cannot connect to XWayland's ", x_display_, " with the cookie ", x_cookie_,
                 "; GNOME Shell's log: ", tail_of(shell_log));
    }
    version_ = ask("eval Config.PACKAGE_VERSION");
    if (version_.size() >= 2 && version_.front() == '"')
        version_ = version_.substr(1, version_.size() - 2);
    ask("start");
    // Until its start-up is over, the shell covers the screen with its
    // own actors: clicks went to them, not to the window under them.
    while (ask("eval Main.layoutManager._startingUp") != "false") {
        if (steady::now() > give_up)
            fail("GNOME Shell's start-up did not end in time; its log: ", tail_of(shell_log));
        pause_for(0.02);
    }
    // The session starts in the overview, and a pointer in the top left
    // corner would open it again. A window that maps is scaled in by an
    // animation, during which it is neither where the screen shows it nor
    // where the pointer finds it: no animations. Mutter asks a window to
    // answer a ping within 5 s and otherwise offers to force it to quit, in
    // a dialog over it; the program answers between pictures, and on this
    // machine's software rendering, with scenarios running side by side, one
    // picture took longer than that, and a burst's next clicks landed on the
    // dialog's Force Quit (the program ended by SIGKILL). The check is off.
    ask("eval const s = new Gio.Settings({schema_id: 'org.gnome.desktop.interface'}); "
        "s.set_boolean('enable-hot-corners', false); s.set_boolean('enable-animations', false); "
        "new Gio.Settings({schema_id: 'org.gnome.mutter'}).set_uint('check-alive-timeout', 0); "
        // Without a display manager, GNOME 43 puts a "Screen Lock disabled"
        // banner over the top of the screen, on the window.
        "new Gio.Settings({schema_id: 'org.gnome.desktop.notifications'}).set_boolean('show-banners', false); "
        // which comes as a critical notification, shown even so.
        "Main.messageTray.bannerBlocked = true; "
        "Main.overview.hide(); true");
    // The seat has a pointer once it has first moved, and a keyboard once
    // a first key has gone through; a client bound before that would never
    // see them. Mutter makes them in a moment of its own.
    send_pointer(output_width_ - 1, output_height_ - 1, 0);
    for (int i = 0; i < 2; ++i) {
        send_key(0xffe1, true);  // Shift_L
        send_key(0xffe1, false);
        sync();
        pause_for(0.5);
    }
    // With Shift left held, every click would be a Shift-click.
    const std::string pointer = ask("eval global.get_pointer()");
    const json state = json_reader(pointer).value();
    const auto* a = std::get_if<json_array>(&state.v);
    const double* mods = a && a->size() == 3 ? std::get_if<double>(&(*a)[2].v) : nullptr;
    if (!mods || (static_cast<unsigned>(*mods) & 1u) != 0)
        fail("GNOME Shell holds Shift after the keyboard was made: ", pointer);
}

gnome_display::~gnome_display()
{
    stop(false);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<program::env_change> gnome_display::bus_env() const
{
    return {{"XDG_RUNTIME_DIR", dir_},
            {"HOME", dir_ + "/home"},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt},
            {"XDG_CACHE_HOME", std::nullopt},
            {"XDG_STATE_HOME", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", session_bus_},
            {"DBUS_SYSTEM_BUS_ADDRESS", system_bus_},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"WAYLAND_SOCKET", std::nullopt},
            {"DISPLAY", std::nullopt}};
}

pid_t gnome_display::start_bus(const std::string& name)
{
    // A bus with the session's rules (anyone may own any name), at a
    // socket of the driver's own.
    const std::string path = dir_ + "/" + name;
    const std::string log = dir_ + "/" + name + ".log";
    pid_t pid = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + path},
                      {{"XDG_RUNTIME_DIR", dir_}}, log);
    await_listener(pid, "dbus-daemon", path, log, after_seconds(10));
    return pid;
}

std::vector<program::env_change> gnome_display::program_env() const
{
    // As on a desktop: the session bus is there too, and with XWayland the
    // X display and its cookie beside the Wayland one.
    auto env = compositor_display::program_env();
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", session_bus_);
    if (xwayland_) {
        env.emplace_back("DISPLAY", x_display_);
        env.emplace_back("XAUTHORITY", x_cookie_);
    }
    return env;
}

std::vector<program::env_change> gnome_display::unreachable_env() const
{
    if (!xwayland_)
        return compositor_display::unreachable_env();
    // As on X: an X display nobody serves, and SDL kept to X11 (without
    // one, SDL 1.2 and 2 go on to try the console's drivers).
    auto env = compositor_display::unreachable_env();
    env.emplace_back("DISPLAY", ":9997");
    env.emplace_back("SDL_VIDEODRIVER", "x11");
    return env;
}

void gnome_display::find_xwayland(const std::string& shell_log, steady::time_point give_up)
{
    // Mutter names the display it serves in its log, once XWayland is up.
    const std::string said = "Using public X11 display ";
    while (x_display_.empty()) {
        const std::string log = read_file(shell_log);
        const auto at = log.find(said);
        if (at != std::string::npos && log.find('\n', at) != std::string::npos)
            x_display_ = log.substr(at + said.size(), log.find_first_of(",\n ", at + said.size()) - at - said.size());
        else if (gone(shell_))
            fail("GNOME Shell ended while starting XWayland; its log: ", tail_of(shell_log));
        else if (steady::now() > give_up)
            fail("GNOME Shell named no X11 display in time; its log: ", tail_of(shell_log));
        else
            pause_for(0.02);
    }
    // Its cookie is the newest one in the runtime folder: one left by an
    // earlier shell would be refused, and SDL 2 would then quietly go to
    // Wayland instead.
    while (x_cookie_.empty()) {
        auto newest = std::filesystem::file_time_type::min();
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0 && e.last_write_time() >= newest) {
                newest = e.last_write_time();
                x_cookie_ = e.path().string();
            }
        if (!x_cookie_.empty())
            break;
        if (steady::now() > give_up)
            fail("GNOME Shell left no XWayland cookie (.mutter-Xwaylandauth.*) in ", dir_, "; its log: ",
                 tail_of(shell_log));
        pause_for(0.02);
    }
}

void gnome_display::check_program(program& p)
{
    if (!xwayland_) {
        compositor_display::check_program(p);
        return;
    }
    // Classic SDL 1.2 and SDL 2 draw through Xlib; that the window is an
    // X11 one of XWayland's the window list says.
    const std::string m = p.maps();
    if (m.find("libX11.so") == std::string::npos)
        fail("the program has no libX11 mapped: it is no X11 client");
    if (opt.runtime == "sdl12compat" && m.find("libSDL2") == std::string::npos)
        fail("the program has no libSDL2 mapped: it is not sdl12-compat over SDL 2");
}

void gnome_display::before_launch()
{
    // A window that maps while the overview is shown lands in it.
    ask("eval Main.overview.hide(); true");
    sent_x_ = sent_y_ = -1;
}

std::string gnome_display::describe() const
{
    return "GNOME Shell " + version_ + " (headless, virtual monitor " + std::to_string(output_width_) + "x" +
           std::to_string(output_height_) + ") on " + wayland_ +
           (xwayland_ ? ", the program on its XWayland " + x_display_ : std::string()) +
           ", input through Mutter's remote desktop, read-back " +
           (xwayland_ ? "from XWayland, checked against GNOME Shell's screenshots" : "with GNOME Shell's screenshots");
}

void gnome_display::stop(bool hard)
{
    // XWayland goes with the shell, and Xlib ends a program whose server is lost.
    close_x();
    if (to_helper_ >= 0)
        close(to_helper_);
    if (from_helper_ >= 0)
        close(from_helper_);
    to_helper_ = from_helper_ = -1;
    finish(helper_, hard);
    finish(shell_, hard);
    finish(wireplumber_, hard);
    finish(pipewire_, hard);
    finish(logind_, hard);
    finish(session_dbus_, hard);
    finish(system_dbus_, hard);
}

std::string gnome_display::ask_raw(const std::string& request)
{
    if (to_helper_ < 0)
        fail("GNOME Shell's D-Bus helper is gone (asked: ", request.substr(0, 60), ")");
    const std::string line = request + "\n";
    if (write(to_helper_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        fail("GNOME Shell's D-Bus helper does not listen; its log: ", tail_of(dir_ + "/gnome_bus.log"));
    const auto give_up = after_seconds(30);
    for (;;) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string answer = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return answer;
        }
        if (steady::now() > give_up)
            fail("GNOME Shell's D-Bus helper did not answer ", request.substr(0, 60));
        pollfd p{from_helper_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[65536];
        const ssize_t got = ::read(from_helper_, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            fail("GNOME Shell's D-Bus helper ended; its log: ", tail_of(dir_ + "/gnome_bus.log"));
        pending_.append(buf, static_cast<std::size_t>(got));
    }
}

std::string gnome_display::ask(const std::string& request)
{
    const std::string answer = ask_raw(request);
    if (answer == "ok")
        return {};
    if (answer.rfind("ok ", 0) == 0)
        return answer.substr(3);
    fail("GNOME Shell refused ", request.substr(0, 80), ": ", answer);
}

std::unique_ptr<display> gnome_display::start_private()
{
    return std::make_unique<gnome_display>(xwayland_);
}

void gnome_display::crash()
{
    // The driver lets go first; then the shell dies as in a crash.
    close_x();
    if (to_helper_ >= 0)
        close(to_helper_);
    if (from_helper_ >= 0)
        close(from_helper_);
    to_helper_ = from_helper_ = -1;
    finish(helper_, true);
    finish(shell_, true);
}

}  // namespace e2e
