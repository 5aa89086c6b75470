#pragma once

#include <cstddef>
#include <cstdint>

// Reads the bytes as canvases of any size and a sequence of drawing
// operations on them, and aborts on anything the library must not do.
void fuzz_drawing(const std::uint8_t* data, std::size_t size);
