// The built-in font's glyphs, for text.cpp.
#pragma once

#include <cstdint>

namespace genv::builtin {

constexpr int glyph_w = 5;
constexpr int glyph_h = 9;
// A character's cell: its glyph and a column and a row of space.
constexpr int cell_w = glyph_w + 1;
constexpr int cell_h = glyph_h + 1;
// Rows 0 to 6 of a glyph stand on the baseline.
constexpr int ascent = 7;
constexpr int descent = cell_h - ascent;
constexpr char32_t first = 32;
// ASCII 32 to 126 and the glyph for everything else.
constexpr int glyph_count = 96;

struct glyph {
    // Bit 4 of a row is its leftmost pixel.
    std::uint8_t row[glyph_h];
};

const glyph& glyph_of(char32_t c);

}  // namespace genv::builtin
