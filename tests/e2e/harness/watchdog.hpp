// The last guard of a scenario. Every wait of the driver has a hang guard of
// its own, but a few steps have none they could check: a round trip to a
// server that no longer answers, a helper that does not end when told. A
// scenario stuck in one would run on until CTest's timeout kills the whole
// run, and the log would say only which scenario was running. The watchdog
// ends the run itself once a scenario has outlived its session's hang guard
// by a wide margin, and first says where the driver and the program were:
// their threads' stacks (through gdb, where it is installed) and the state
// the kernel gives for each thread.
#pragma once

#include "base.hpp"

#include <sys/types.h>

#include <string>

namespace e2e::watchdog {

// How long past its session's hang guard a scenario may run, in seconds
// (times the timeout scale). Past its guard a scenario only fails and tidies
// up, which takes a few seconds at most.
constexpr double grace = 30.0;

// How long a scenario may run before it has a session, in seconds (times the
// timeout scale).
constexpr double before_a_session = 120.0;

// Starts watching the named scenario (the thread is started on first use).
void begin(const std::string& name);

// A session's hang guard: the scenario may run until `deadline` plus grace.
void guard_until(steady::time_point deadline);

// The program the scenario runs now, whose stacks a report shows.
void program_started(pid_t pid);

// The scenario is over, however it ended.
void end();

// Where each thread of the process is: its kernel state, and its stack
// through gdb where gdb is installed. For a report of a process that is
// stuck.
void print_stacks(pid_t pid, const char* who);

}  // namespace e2e::watchdog
