// A display reached over a slow link, as through ssh's X forwarding: a TCP
// port on the loopback that passes everything on to an X server's socket,
// each direction held back by a fixed delay. A program given its name sees
// a display that is not local (no shared memory), and every reply it waits
// for costs it a round trip of twice the delay.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// The socket of the X server the driver's DISPLAY names, for a link to it.
std::string local_x_socket();

class delayed_link {
public:
    // Listens on 127.0.0.1 at the first free port from 6000 + 400 on (an X
    // display number no test server takes) and connects each client it
    // accepts to the X server's socket at `server_socket`.
    delayed_link(std::string server_socket, std::chrono::microseconds one_way);
    ~delayed_link();
    delayed_link(const delayed_link&) = delete;
    delayed_link& operator=(const delayed_link&) = delete;

    // The display name a program is given: "127.0.0.1:N".
    const std::string& name() const { return name_; }

    // The replies the server has sent over the link so far, one a request
    // that the client waited for (Xlib waits for every reply it asks for,
    // one at a time, unless it is told to gather them): the round trips.
    struct reply {
        int connection;          // in the order accepted, from 0
        double at_ms;            // since the link started
        unsigned char opcode;    // of the request answered (0 when unknown)
        std::string name;        // the atom or extension an InternAtom or
                                 // QueryExtension asked for
    };
    std::vector<reply> replies() const;

private:
    void run();

    std::string server_socket_, name_;
    std::chrono::microseconds delay_;
    int listener_ = -1, stop_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<reply> replies_;
    std::thread thread_;
};

}  // namespace e2e
