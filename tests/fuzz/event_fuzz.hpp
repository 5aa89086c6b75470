#pragma once

#include <cstddef>
#include <cstdint>

// Feeds the bytes as a sequence of raw platform events through the library
// and aborts on any record the library must not produce.
void fuzz_events(const std::uint8_t* data, std::size_t size);
