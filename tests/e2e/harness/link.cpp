#include "link.hpp"

#include "base.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

namespace e2e {

namespace {

using clock = std::chrono::steady_clock;

// Reads the X protocol as it passes, only as far as it takes to tell which
// request each reply answers: requests are numbered from 1 after the
// client's greeting, and a reply carries the low 16 bits of its request's
// number.
class x_stream {
public:
    // Takes bytes going from the client to the server.
    void from_client(const unsigned char* p, std::size_t n)
    {
        up_.insert(up_.end(), p, p + n);
        for (;;) {
            if (!greeted_) {
                if (up_.size() < 12)
                    return;
                big_endian_ = up_[0] == 'B';
                const std::size_t name = pad4(u16(&up_[6])), data = pad4(u16(&up_[8]));
                if (up_.size() < 12 + name + data)
                    return;
                up_.erase(up_.begin(), up_.begin() + static_cast<long>(12 + name + data));
                greeted_ = true;
                continue;
            }
            if (up_.size() < 4)
                return;
            std::size_t words = u16(&up_[2]);
            if (words == 0) {  // BIG-REQUESTS: the length follows in 32 bits
                if (up_.size() < 8)
                    return;
                words = u32(&up_[4]);
            }
            const std::size_t len = words * 4;
            if (len < 4 || up_.size() < len) {
                if (len < 4)
                    up_.clear();  // not X as this reads it: stop reading
                return;
            }
            ++sequence_;
            opcodes_[sequence_] = up_[0];
            // The names that InternAtom and QueryExtension ask about tell
            // whose a round trip is.
            names_[sequence_].clear();
            if ((up_[0] == 16 || up_[0] == 98) && len >= 8) {
                const std::size_t n = std::min<std::size_t>(u16(&up_[4]), len - 8);
                names_[sequence_].assign(up_.begin() + 8, up_.begin() + 8 + static_cast<long>(n));
            }
            up_.erase(up_.begin(), up_.begin() + static_cast<long>(len));
        }
    }

    // Takes bytes going from the server to the client; calls got(opcode,
    // name) for every reply among them.
    template <typename F>
    void from_server(const unsigned char* p, std::size_t n, F&& got)
    {
        down_.insert(down_.end(), p, p + n);
        for (;;) {
            if (!answered_) {
                if (down_.size() < 8)
                    return;
                const std::size_t len = 8 + 4 * std::size_t{u16(&down_[6])};
                if (down_.size() < len)
                    return;
                down_.erase(down_.begin(), down_.begin() + static_cast<long>(len));
                answered_ = true;
                continue;
            }
            if (down_.size() < 32)
                return;
            const unsigned char kind = down_[0] & 0x7f;
            // Replies and generic events carry more than their 32 bytes.
            const std::size_t len = kind == 1 || kind == 35 ? 32 + 4 * std::size_t{u32(&down_[4])} : 32;
            if (down_.size() < len)
                return;
            if (kind == 1)
                got(opcodes_[u16(&down_[2])], names_[u16(&down_[2])]);
            down_.erase(down_.begin(), down_.begin() + static_cast<long>(len));
        }
    }

private:
    static std::size_t pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }
    std::uint16_t u16(const unsigned char* p) const
    {
        return big_endian_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    std::uint32_t u32(const unsigned char* p) const
    {
        return big_endian_ ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]
                           : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }

    bool greeted_ = false, answered_ = false, big_endian_ = false;
    std::uint16_t sequence_ = 0;
    std::deque<unsigned char> up_, down_;
    std::array<unsigned char, 65536> opcodes_{};
    std::array<std::string, 65536> names_{};
};

// Bytes read from one side, to be written to the other once they are due.
struct held {
    clock::time_point due;
    std::vector<unsigned char> bytes;
    std::size_t sent = 0;
};

struct direction {
    int from, to;
    std::deque<held> queue;
    bool closed = false;  // the reading side has ended
};

struct connection {
    connection(int i, int client, int server) : index(i), up{client, server, {}, false}, down{server, client, {}, false} {}
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
    int index;
    direction up, down;  // client to server, server to client
    x_stream stream;
    ~connection()
    {
        ::close(up.from);
        ::close(down.from);
    }
};

int connect_unix(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string local_x_socket()
{
    const char* d = std::getenv("DISPLAY");
    const char* colon = d ? std::strchr(d, ':') : nullptr;
    if (!colon)
        fail("internal: the driver's DISPLAY names no X server on this machine");
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/.X11-unix/X%ld", std::strtol(colon + 1, nullptr, 10));
    return path;
}

delayed_link::delayed_link(std::string server_socket, std::chrono::microseconds one_way)
    : server_socket_(std::move(server_socket)), delay_(one_way)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        fail("internal: no socket for the link: ", std::strerror(errno));
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int n = 400;
    for (; n < 500; ++n) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
            break;
    }
    if (n == 500 || ::listen(listener_, 16) != 0)
        fail("internal: no free port for the link from 6400 to 6499");
    char name[32];
    std::snprintf(name, sizeof name, "127.0.0.1:%d", n);
    name_ = name;
    if (::pipe2(stop_, O_CLOEXEC) != 0)
        fail("internal: no pipe for the link");
    thread_ = std::thread([this] { run(); });
}

delayed_link::~delayed_link()
{
    [[maybe_unused]] const ssize_t w = ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
}

std::vector<delayed_link::reply> delayed_link::replies() const
{
    std::lock_guard lock(mutex_);
    return replies_;
}

void delayed_link::run()
{
    const auto start = clock::now();
    std::vector<std::unique_ptr<connection>> conns;
    int accepted = 0;
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
        // What to wait for: the stop, new clients, input on every open
        // side, room to write where something due is waiting, and the time
        // the next held bytes fall due.
        std::vector<pollfd> p{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        std::vector<direction*> dirs;
        auto next = clock::time_point::max();
        for (auto& c : conns)
            for (direction* d : {&c->up, &c->down}) {
                short ev = d->closed ? 0 : POLLIN;
                if (!d->queue.empty()) {
                    if (d->queue.front().due <= clock::now())
                        ev |= POLLOUT;
                    else
                        next = std::min(next, d->queue.front().due);
                }
                // POLLIN is asked of the reading side, POLLOUT of the
                // writing one: two entries where both are wanted.
                p.push_back({d->from, static_cast<short>(ev & POLLIN), 0});
                dirs.push_back(d);
                p.push_back({d->to, static_cast<short>(ev & POLLOUT), 0});
                dirs.push_back(d);
            }
        int timeout = -1;
        if (next != clock::time_point::max())
            timeout = static_cast<int>(std::max<long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(next - clock::now()).count()));
        ::poll(p.data(), p.size(), timeout);
        if (p[0].revents)
            return;
        if (p[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = connect_unix(server_socket_);
                if (server < 0) {
                    ::close(client);
                } else {
                    const int on = 1;
                    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    conns.push_back(std::make_unique<connection>(accepted++, client, server));
                }
            }
            continue;  // the table no longer matches the connections
        }
        const auto now = clock::now();
        for (std::size_t i = 2; i < p.size(); ++i) {
            direction& d = *dirs[i - 2];
            connection* owner = nullptr;
            for (auto& c : conns)
                if (&c->up == &d || &c->down == &d)
                    owner = c.get();
            if (p[i].fd == d.from && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::read(d.from, buf.data(), buf.size());
                if (n <= 0) {
                    d.closed = true;
                } else {
                    d.queue.push_back({now + delay_, {buf.begin(), buf.begin() + n}, 0});
                    if (&d == &owner->up) {
                        owner->stream.from_client(buf.data(), static_cast<std::size_t>(n));
                    } else {
                        const double at = std::chrono::duration<double, std::milli>(now - start).count();
                        owner->stream.from_server(buf.data(), static_cast<std::size_t>(n), [&](unsigned char op, const std::string& what) {
                            std::lock_guard lock(mutex_);
                            replies_.push_back({owner->index, at, op, what});
                        });
                    }
                }
            }
            if (p[i].fd == d.to && (p[i].revents & POLLOUT)) {
                while (!d.queue.empty() && d.queue.front().due <= now) {
                    held& h = d.queue.front();
                    const ssize_t n =
                        ::send(d.to, h.bytes.data() + h.sent, h.bytes.size() - h.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n < 0 && errno != EAGAIN) {
                        // The other side is gone: what is held has nowhere to go.
                        d.queue.clear();
                        d.closed = true;
                    }
                    if (n <= 0)
                        break;
                    h.sent += static_cast<std::size_t>(n);
                    if (h.sent < h.bytes.size())
                        break;
                    d.queue.pop_front();
                }
            }
        }
        // A side that has ended, with nothing left to pass on, ends the
        // connection both ways, as a broken link would.
        std::erase_if(conns, [](const std::unique_ptr<connection>& c) {
            return (c->up.closed && c->up.queue.empty()) || (c->down.closed && c->down.queue.empty());
        });
    }
}

}  // namespace e2e
