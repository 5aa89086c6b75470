// A bounded, repeatable run of the drawing fuzz target: random bytes from
// a fixed seed, each input a few canvases and up to 64 operations.
#include "draw_fuzz.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 5000;
    std::mt19937_64 rng(0x64726177);
    std::vector<std::uint8_t> input;
    for (long run = 0; run < runs; ++run) {
        input.resize(16 + rng() % 512);
        for (auto& b : input)
            b = static_cast<std::uint8_t>(rng());
        fuzz_drawing(input.data(), input.size());
    }
    std::printf("draw fuzz: %ld inputs, no failure\n", runs);
    return 0;
}
