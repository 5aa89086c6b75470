// Child processes and sockets of the display backends' own helpers
// (compositors, VNC servers, buses, screen grabbers).
#pragma once

#include "base.hpp"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace e2e {

// Ends a child: politely first, then not (with a note naming `who`).
void finish(pid_t& pid, bool hard, const char* who = "a helper");

// Whether the child has ended (reaping it), or was never there.
bool gone(pid_t pid);

// The end of a helper's log, for a failure message.
std::string tail_of(const std::string& path);

// A connected stream socket at `path`, or -1.
int unix_connect(const std::string& path);

// Waits until the child `who` (its log at `log`) accepts connections on
// the socket at `path`; fails when it ends first (pid is then -1) or by
// `give_up`.
void await_listener(pid_t& pid, const std::string& who, const std::string& path, const std::string& log,
                    steady::time_point give_up);

// Reads exactly n bytes; false on end of file or error.
bool read_all(int fd, void* buf, std::size_t n);

// Everything left to read from fd, up to its end of file or an error, such
// as a helper's whole standard output through a pipe.
std::string read_to_end(int fd);

}  // namespace e2e
