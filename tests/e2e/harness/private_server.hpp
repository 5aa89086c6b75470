// An X server of a scenario's own, for the scenarios that kill the server
// under the program: the run's shared server must survive them.
#pragma once

#include "xserver.hpp"

#include <sys/types.h>

#include <string>

namespace e2e {

// While one lives, X is the driver's connection to it; the shared server's
// connection comes back when it goes.
class private_server {
public:
    // `redirect`: as for xserver::open.
    explicit private_server(bool redirect = true);
    ~private_server();
    private_server(const private_server&) = delete;
    private_server& operator=(const private_server&) = delete;

    // ":n", for the program's DISPLAY.
    const std::string& name() const { return name_; }

    // The server dies as in a crash (SIGKILL). The driver closes its own
    // connection first, so that it is only the program that loses its
    // display.
    void crash();

private:
    bool start(int number);
    void reap();

    pid_t pid_ = -1;
    int number_ = -1;
    std::string name_;
    xserver shared_;
};

}  // namespace e2e
