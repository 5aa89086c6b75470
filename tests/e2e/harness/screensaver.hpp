// A stand-in for the desktop's screen-saver service: a session bus of the
// driver's own, on which a helper (screensaver_bus.py) owns
// org.freedesktop.ScreenSaver and records every call that reaches it. A
// program started with this bus as its session bus shows whether it asks
// the desktop to stay awake.
#pragma once

#include "program.hpp"

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

class screensaver_standin {
public:
    screensaver_standin();
    ~screensaver_standin();
    screensaver_standin(const screensaver_standin&) = delete;
    screensaver_standin& operator=(const screensaver_standin&) = delete;

    // What a program's environment needs to reach the bus.
    program::env_change bus_env() const { return {"DBUS_SESSION_BUS_ADDRESS", address_}; }

    // The calls recorded so far, one "INTERFACE.MEMBER PATH SENDER" each.
    std::vector<std::string> calls() const;

    // Makes a call of the driver's own (GetActive) and waits until it is
    // recorded, failing when it is not: a stand-in that hears nothing
    // would make every "no call" meaningless. Returns the calls recorded
    // before it.
    std::vector<std::string> calls_before_probe();

private:
    std::string dir_, address_, record_;
    pid_t bus_ = -1, helper_ = -1;
};

// Whether this machine has what the stand-in needs (dbus-daemon, python3
// with its dbus and gi modules, dbus-send); the reason when not.
std::string screensaver_standin_missing();

}  // namespace e2e
