// What every part of the end-to-end driver shares: time limits, failures,
// the command line and the scratch directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

using steady = std::chrono::steady_clock;
using secs = std::chrono::duration<double>;

// Timeouts only guard against hangs; a slow build (sanitizers, valgrind)
// stretches them all by this factor.
extern double timeout_scale;

steady::time_point after_seconds(double s);
void pause_for(double s);

struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <typename... A>
[[noreturn]] void fail(const A&... a)
{
    std::ostringstream o;
    (o << ... << a);
    throw failure(o.str());
}

std::string hex(std::uint32_t v);

struct options {
    std::string program;
    std::string shim;
    // The recorder of presents (tests/e2e/presents.cpp), preloaded into
    // every program a session launches.
    std::string presents;
    std::string runtime;
    // A program on the library that writes down the events it gets
    // (tests/e2e/events_program.cpp), for the scenario that compares them
    // across runtimes; without it that scenario is left out.
    std::string events_program;
    std::vector<std::string> wrapper;
    std::set<std::string> only;
    bool list = false;
    bool window_manager = false;
};

extern options opt;

// Where the programs' output files go; removed at the end of the run.
extern std::string temp_dir;

std::string read_file(const std::string& path);

// Whether an executable of that name is on PATH.
bool on_path(const std::string& name);

// The Python that the distribution's own modules (python3-dbus, python3-gi,
// python3-dbusmock) are installed for: a python3 that comes first on PATH
// (a pyenv shim, a virtual environment) cannot import them.
const char* system_python();

// ":n", the name of display n on this machine.
std::string display_name(int n);

}  // namespace e2e
