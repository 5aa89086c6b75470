// The record of presents that the preloaded recorder (presents.cpp) writes
// and the driver (harness/presents.cpp) reads: in the machine's own byte
// order, as both run on it.
#pragma once

#include <cstdint>

namespace e2e_presents {

constexpr std::uint32_t magic = 0x50524532;  // "PRE2"

// A pixel never presented: no 0xRRGGBB colour has it.
constexpr std::uint32_t never = 0xffffffffu;

// One present: the surface's size, then the columns it touched, [x, x + w),
// whose keys follow the header, one std::uint64_t each; and when the program
// asked for it, on CLOCK_MONOTONIC, so that the pace of presents can be read.
struct header {
    std::uint32_t magic, width, height, x, w, unused;
    std::uint64_t at_ns;
};

// The driver's request to the recorder, in a file both map (named by
// MANDEL_E2E_STOP): the program is to stop itself (SIGSTOP) right after the
// first present that leaves column a with key_a while column b still lacks
// key_b, that is, with a left-to-right paint seen under way. Stopping at a
// present of its own, the program is held there whatever the pace at which
// a busy machine lets it and the driver run. `armed` is set last by the
// driver and cleared by whichever side takes the request, both atomically.
struct stop_request {
    std::uint32_t armed, a, b, stops;
    std::uint64_t key_a, key_b;
};

// A column's key: FNV-1a over its pixels from the top down, as 0xRRGGBB.
class column_key {
public:
    void add(std::uint32_t pixel)
    {
        for (int i = 0; i < 4; ++i) {
            h_ ^= (pixel >> (8 * i)) & 0xffu;
            h_ *= 0x100000001b3ull;
        }
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace e2e_presents
