// A bounded, repeatable fuzz run for any compiler: inputs from a fixed seed,
// biased towards the event types the library translates, with every byte of
// the rest of each event random.
#include "event_fuzz.hpp"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 20000;
    std::mt19937_64 rng(0x6d616e64);
    std::vector<std::uint8_t> input;
    const std::uint8_t common[] = {SDL_KEYDOWN, SDL_KEYUP, SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN,
                                   SDL_MOUSEBUTTONUP, SDL_USEREVENT, SDL_QUIT};
    for (long run = 0; run < runs; ++run) {
        const std::size_t events = 1 + rng() % 16;
        input.resize(events * sizeof(SDL_Event));
        for (auto& b : input)
            b = static_cast<std::uint8_t>(rng());
        for (std::size_t e = 0; e < events; ++e) {
            std::uint8_t& type = input[e * sizeof(SDL_Event)];
            // Mostly types the library reports, but every value turns up.
            if (rng() % 4 != 0)
                type = common[rng() % sizeof common];
            // Quits end a run's events early; keep them rarer.
            if (type == SDL_QUIT && rng() % 3 != 0)
                type = SDL_KEYDOWN;
        }
        fuzz_events(input.data(), input.size());
    }
    std::printf("event fuzz: %ld inputs, no failure\n", runs);
    return 0;
}
