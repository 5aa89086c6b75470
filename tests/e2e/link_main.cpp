// The delayed link on its own, to run any X program over it by hand:
//   e2e_link [-v] <X server socket> <one-way delay in ms>
// prints the display name to give the program and passes everything on
// until it is ended (SIGINT or SIGTERM), then prints the round trips each
// connection waited for, by the opcode of the request answered; with -v
// every one of them first, in order, with its time.
#include "link.hpp"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

int main(int argc, char** argv)
{
    const bool each = argc == 4 && std::string(argv[1]) == "-v";
    if (argc != 3 + each) {
        std::fprintf(stderr, "usage: e2e_link [-v] <X server socket> <one-way delay in ms>\n");
        return 2;
    }
    argv += each;
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGINT);
    sigaddset(&ends, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ends, nullptr);
    const auto delay = std::chrono::microseconds(static_cast<long>(std::atof(argv[2]) * 1000));
    try {
        e2e::delayed_link link(argv[1], delay);
        std::printf("%s\n", link.name().c_str());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&ends, &sig);
        std::map<std::pair<int, int>, int> by_opcode;
        std::map<int, int> total;
        for (const auto& r : link.replies()) {
            if (each)
                std::printf("%9.1f ms  connection %d  opcode %d %s\n", r.at_ms, r.connection, r.opcode, r.name.c_str());
            ++by_opcode[{r.connection, r.opcode}];
            ++total[r.connection];
        }
        for (const auto& [c, n] : total) {
            std::printf("connection %d: %d round trips;", c, n);
            for (const auto& [k, m] : by_opcode)
                if (k.first == c)
                    std::printf(" opcode %d x%d", k.second, m);
            std::printf("\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "e2e_link: %s\n", e.what());
        return 1;
    }
}
