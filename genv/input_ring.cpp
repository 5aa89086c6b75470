// Whether a socket has input, answered from memory: the kernel's io_uring
// watches the socket with one poll request and writes the answer into a
// ring this process has mapped, so asking costs a load and a compare
// instead of a system call. A paint asks before every present (see
// display_x11.cpp); a poll(2) there was one more system call for each of
// them. Where the kernel offers no io_uring (too old, switched off, or
// refused by a sandbox's filter) nothing here works and the caller polls.
#include "internal.hpp"

#if __has_include(<linux/io_uring.h>)
#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#define GENV_IO_URING 1
#endif

namespace genv::ring {

#if defined(GENV_IO_URING) && defined(__NR_io_uring_setup) && defined(__NR_io_uring_enter)

namespace {

struct input_ring {
    int fd = -1;
    int watched = -1;  // the socket the request is for
    bool broken = false;
    bool armed = false;
    void* sq_map = nullptr;
    std::size_t sq_size = 0;
    void* cq_map = nullptr;
    std::size_t cq_size = 0;
    io_uring_sqe* sqes = nullptr;
    std::size_t sqes_size = 0;
    unsigned* sq_tail = nullptr;
    unsigned sq_mask = 0;
    unsigned* sq_array = nullptr;
    unsigned* cq_head = nullptr;
    unsigned* cq_tail = nullptr;
    unsigned cq_mask = 0;
    io_uring_cqe* cqes = nullptr;
};

input_ring r;

void take_down()
{
    if (r.sqes)
        munmap(r.sqes, r.sqes_size);
    if (r.cq_map && r.cq_map != r.sq_map)
        munmap(r.cq_map, r.cq_size);
    if (r.sq_map)
        munmap(r.sq_map, r.sq_size);
    if (r.fd >= 0)
        ::close(r.fd);  // ends the request still waiting, if any
    const bool broken = r.broken;
    r = input_ring{};
    r.broken = broken;
}

bool set_up()
{
    io_uring_params p;
    std::memset(&p, 0, sizeof p);
    const long fd = syscall(__NR_io_uring_setup, 2, &p);
    if (fd < 0)
        return false;
    r.fd = static_cast<int>(fd);
    r.sq_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    r.cq_size = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    const bool one_map = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (one_map)
        r.sq_size = r.cq_size = r.sq_size > r.cq_size ? r.sq_size : r.cq_size;
    r.sq_map = mmap(nullptr, r.sq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, r.fd, IORING_OFF_SQ_RING);
    if (r.sq_map == MAP_FAILED) {
        r.sq_map = nullptr;
        return false;
    }
    r.cq_map = one_map ? r.sq_map
                       : mmap(nullptr, r.cq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, r.fd,
                              IORING_OFF_CQ_RING);
    if (r.cq_map == MAP_FAILED) {
        r.cq_map = nullptr;
        return false;
    }
    r.sqes_size = p.sq_entries * sizeof(io_uring_sqe);
    void* sqes = mmap(nullptr, r.sqes_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, r.fd, IORING_OFF_SQES);
    if (sqes == MAP_FAILED)
        return false;
    r.sqes = static_cast<io_uring_sqe*>(sqes);
    auto* sq = static_cast<char*>(r.sq_map);
    auto* cq = static_cast<char*>(r.cq_map);
    r.sq_tail = reinterpret_cast<unsigned*>(sq + p.sq_off.tail);
    r.sq_mask = *reinterpret_cast<unsigned*>(sq + p.sq_off.ring_mask);
    r.sq_array = reinterpret_cast<unsigned*>(sq + p.sq_off.array);
    r.cq_head = reinterpret_cast<unsigned*>(cq + p.cq_off.head);
    r.cq_tail = reinterpret_cast<unsigned*>(cq + p.cq_off.tail);
    r.cq_mask = *reinterpret_cast<unsigned*>(cq + p.cq_off.ring_mask);
    r.cqes = reinterpret_cast<io_uring_cqe*>(cq + p.cq_off.cqes);
    return true;
}

// One poll request for the socket, answered once: when the socket has
// input, at once if it has some already.
bool arm()
{
    const unsigned tail = *r.sq_tail;
    const unsigned at = tail & r.sq_mask;
    io_uring_sqe& e = r.sqes[at];
    std::memset(&e, 0, sizeof e);
    e.opcode = IORING_OP_POLL_ADD;
    e.fd = r.watched;
    e.poll32_events = POLLIN;
    r.sq_array[at] = at;
    std::atomic_ref<unsigned>(*r.sq_tail).store(tail + 1, std::memory_order_release);
    if (syscall(__NR_io_uring_enter, r.fd, 1, 0, 0, nullptr, 0) != 1)
        return false;
    r.armed = true;
    return true;
}

}  // namespace

int input_waiting(int socket)
{
    if (r.broken || socket < 0)
        return -1;
    if (socket != r.watched) {
        take_down();
        r.watched = socket;
        if (!set_up()) {
            take_down();
            r.broken = true;
            return -1;
        }
    }
    if (!r.armed && !arm()) {
        take_down();
        r.broken = true;
        return -1;
    }
    const unsigned head = *r.cq_head;
    if (std::atomic_ref<unsigned>(*r.cq_tail).load(std::memory_order_acquire) == head)
        return 0;
    const int res = r.cqes[head & r.cq_mask].res;
    std::atomic_ref<unsigned>(*r.cq_head).store(head + 1, std::memory_order_release);
    r.armed = false;
    if (res < 0) {
        // The kernel would not watch this socket: the caller polls from now on.
        take_down();
        r.broken = true;
        return -1;
    }
    // Asked for again at the next look, once the caller has taken in what came.
    return 1;
}

#else

int input_waiting(int)
{
    return -1;
}

#endif

}  // namespace genv::ring
