// Entry point for a coverage-guided run of the drawing target (clang only).
#include "draw_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_drawing(data, size);
    return 0;
}
