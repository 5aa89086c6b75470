// The scenarios: a name and a body that throws `failure` when the program
// misbehaves. Each scenario file adds its own to the list, in the order in
// which they run. A scenario that cannot run on a kind of display says so,
// with the reason, in one line.
#pragma once

#include "session.hpp"

#include <X11/keysym.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct scenario {
    std::string name;
    std::function<void()> body;
    // Why the scenario cannot run on a display, keyed by the display's kind
    // ("x11", "wayland", "gnome_xwayland", "kde"), its family ("gnome"), or
    // a name of something it cannot do (display::cannot):
    //   x_window_manager  run an X window manager of the driver's own
    //   cut_client        cut the program's connection, the server living on
    //   stop_at_window    stop the program the moment its window is there,
    //                     before its first paint is over
    //   read_icon         read the icon the window carries for the desktop
    std::map<std::string, std::string> skip{};
};

using scenario_list = std::vector<scenario>;

// The hang guard of an ordinary scenario, in seconds (times the timeout scale).
constexpr double budget = 60.0;

// Keys that end nothing: single keys only, so that no two of them ever
// form a chord with Ctrl.
extern const std::vector<keysym> harmless_keys;

void add_picture_scenarios(scenario_list& list);
void add_ignored_input_scenarios(scenario_list& list);
void add_ending_scenarios(scenario_list& list);
void add_failure_scenarios(scenario_list& list);
void add_load_scenarios(scenario_list& list);
void add_idle_scenarios(scenario_list& list);
void add_display_loss_scenarios(scenario_list& list);
void add_desktop_idle_scenarios(scenario_list& list);
void add_window_icon_scenarios(scenario_list& list);
void add_remote_scenarios(scenario_list& list);
// Only with --events-program: the library's events on this runtime.
void add_event_scenarios(scenario_list& list);
// Named wm_...: they run only with --window-manager, and then alone.
void add_window_manager_scenarios(scenario_list& list);
// Named watchdog_...: a check of the driver itself, run only when named.
void add_watchdog_scenarios(scenario_list& list);
// Named bench_...: figures for the benchmarks, run only when named.
void add_bench_scenarios(scenario_list& list);

}  // namespace e2e
