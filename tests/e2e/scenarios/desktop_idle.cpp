// The desktop's idle: a viewer left open waits for input like any other
// window, and must not keep the desktop awake. The screen blanks and locks
// when the desktop says so: the X server's own screen saver comes on after
// its time without input, the screen-saver service on the session bus is
// never asked to inhibit, and under sway the window holds no idle
// inhibitor. A user who asks the runtime to keep the desktop awake
// (SDL_VIDEO_ALLOW_SCREENSAVER=0) still gets that. The session bus is a
// stand-in's of the driver's own, which records every call made to it.
#include "scenario.hpp"
#include "screensaver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace e2e {

namespace {

// The X screen saver's time without input, in seconds, and how long after
// it the saver may still take to come on (the server looks about once a
// second), times the timeout scale.
constexpr int saver_seconds = 2;
constexpr double saver_slack = 3.0;

// Leaves the screen saver off for the scenarios after, however this one
// ends: a blanked screen reads back black.
struct saver_armed {
    bool armed = D->arm_screen_saver(saver_seconds);
    ~saver_armed()
    {
        if (armed)
            D->disarm_screen_saver();
    }
};

// What the desktop was shown while the program waited.
struct idle_seen {
    bool saver_armed = false;
    double saver_on_after = -1;  // seconds after arming, -1 when it never came on
    int inhibits_idle = -1;      // as the compositor tells, -1 where it does not
    std::vector<std::string> calls;
};

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : "; ") + x;
    return s.empty() ? "none" : s;
}

// Starts the program on the stand-in's bus with `env`, waits while it idles
// after its first picture, ends it with Escape and reports what was seen.
idle_seen idle_on_the_desktop(const std::vector<program::env_change>& env)
{
    screensaver_standin bus;
    idle_seen seen;
    {
        session s(budget + saver_seconds + saver_slack * timeout_scale);
        std::vector<program::env_change> all = env;
        all.push_back(bus.bus_env());
        s.launch(all);
        paint_model m(nullptr);
        m.expect(expected(home_view));
        s.await(m, "the first picture was awaited");
        {
            saver_armed saver;
            seen.saver_armed = saver.armed;
            const auto armed_at = steady::now();
            const auto give_up = after_seconds(saver_seconds + saver_slack);
            if (saver.armed) {
                while (steady::now() < give_up) {
                    if (D->screen_saver_on()) {
                        seen.saver_on_after = secs(steady::now() - armed_at).count();
                        break;
                    }
                    pause_for(0.1);
                }
            } else {
                // No saver to wait for: the program is given the time a
                // runtime takes to set up whatever it holds.
                pause_for(1.0);
            }
            s.prog().require_alive("while it waited for input");
            seen.inhibits_idle = D->inhibits_idle(s.prog().pid());
        }
        s.end_with(ender::escape);
        s.expect_exit(0, &expected(home_view), "Escape after the idle wait");
    }
    // Every call the program made came before its end (UnInhibit last).
    seen.calls = bus.calls_before_probe();
    std::printf("    idle: screen saver %s, inhibit_idle %d, calls to the screen saver service: %s\n",
                !seen.saver_armed ? "not watched"
                : seen.saver_on_after < 0 ? "stayed off"
                                          : ("on after " + std::to_string(seen.saver_on_after) + " s").c_str(),
                seen.inhibits_idle, joined(seen.calls).c_str());
    std::fflush(stdout);
    return seen;
}

void the_desktop_may_blank()
{
    const idle_seen seen = idle_on_the_desktop({});
    std::string why;
    if (seen.saver_armed && seen.saver_on_after < 0)
        why += "the X screen saver did not come on within " + std::to_string(saver_seconds + saver_slack) +
               " s of a " + std::to_string(saver_seconds) + " s time without input; ";
    if (seen.inhibits_idle == 1)
        why += "the window holds an idle inhibitor; ";
    if (!seen.calls.empty())
        why += "the program called the session's screen saver service: " + joined(seen.calls) + "; ";
    if (!why.empty())
        fail("the viewer keeps the desktop awake: ", why);
}

void a_users_own_screen_saver_setting_wins()
{
    const idle_seen seen = idle_on_the_desktop({{"SDL_VIDEO_ALLOW_SCREENSAVER", "0"}});
    if (opt.runtime == "classic") {
        // Classic SDL 1.2 reads no such setting and never keeps a desktop
        // awake, nor does the library for it.
        if (seen.saver_armed && seen.saver_on_after < 0)
            fail("on classic SDL 1.2 the X screen saver did not come on");
        if (!seen.calls.empty())
            fail("on classic SDL 1.2 the program called the screen saver service: ", joined(seen.calls));
        return;
    }
    // The runtime keeps the desktop awake in the way it knows for the
    // display: a call to the service (SDL 2 and 3 try it first), the X
    // server's saver held off, or an idle inhibitor.
    const bool inhibit_called = std::any_of(seen.calls.begin(), seen.calls.end(), [](const std::string& c) {
        return c.rfind("org.freedesktop.ScreenSaver.Inhibit ", 0) == 0;
    });
    const bool held_off = seen.saver_armed && seen.saver_on_after < 0;
    if (!inhibit_called && !held_off && seen.inhibits_idle != 1)
        fail("with SDL_VIDEO_ALLOW_SCREENSAVER=0 the runtime did not keep the desktop awake: the user's own setting "
             "was overridden");
}

// Started with no session bus to be found, the program must start none:
// libdbus under SDL 2 and 3 would run dbus-launch --autolaunch (where
// dbus-x11 is installed), whose bus daemon outlives the program. A
// dbus-launch of the driver's own comes first on PATH and writes down that
// it was run; the program must still show its picture and end with 0.
void starts_no_session_bus()
{
    const std::string dir = temp_dir + "/fake-dbus-launch", marker = dir + "/was-run";
    mkdir(dir.c_str(), 0700);
    unlink(marker.c_str());
    {
        std::FILE* f = std::fopen((dir + "/dbus-launch").c_str(), "w");
        if (!f)
            fail("internal: cannot write the stand-in dbus-launch");
        std::fprintf(f, "#!/bin/sh\necho \"$@\" >> '%s'\nexit 1\n", marker.c_str());
        std::fclose(f);
        chmod((dir + "/dbus-launch").c_str(), 0755);
    }
    const char* path = std::getenv("PATH");
    session s(budget);
    start_and_await_first(s, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                              {"PATH", dir + ":" + (path && *path ? path : "/usr/bin:/bin")}});
    s.require_stays(expected(home_view), "after the first picture");
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(home_view), "Escape");
    if (access(marker.c_str(), F_OK) == 0)
        fail("with no session bus the program ran dbus-launch to start one: ", read_file(marker));
}

}  // namespace

void add_desktop_idle_scenarios(scenario_list& list)
{
    const std::string missing = screensaver_standin_missing();
    std::map<std::string, std::string> skip{
        {"gnome", "GNOME Shell's session bus is the desktop's own, with no stand-in on it"}};
    if (!missing.empty())
        skip = {{"x11", missing}, {"wayland", missing}, {"gnome", missing}, {"kde", missing}};
    list.push_back({"the_desktop_may_blank", the_desktop_may_blank, skip});
    list.push_back({"a_users_own_screen_saver_setting_wins", a_users_own_screen_saver_setting_wins, skip});
    list.push_back({"starts_no_session_bus", starts_no_session_bus,
                    {{"gnome", "the program runs on GNOME Shell's own session bus"},
                     {"kde", "the program runs on KWin's session bus"}}});
}

}  // namespace e2e
