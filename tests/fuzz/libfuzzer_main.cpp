// Entry point for a coverage-guided run with libFuzzer (clang only).
#include "event_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_events(data, size);
    return 0;
}
