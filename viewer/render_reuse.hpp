// The counts a picture copies from the one painted before it instead of
// counting them again. Only the painting side comes here: it looks up the
// picture before when a picture starts and keeps the new one when it ends.
#pragma once

#include "komplex.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace render_detail {

// The counts of a picture as it was painted, kept for the next one. A
// press zooms in two times around a pixel, and konv's steps are halved
// exactly then, so the new view often samples the very same doubles as
// the old one at every other column and row (a quarter of the picture on
// a path into the set; around a sixth on presses anywhere); the counts of
// those points are copied instead of counted again. Whether two points are
// the same is decided by their bits, never assumed, so any view works
// and a copied count is the count.
struct painted_picture {
    std::array<double, XX> re;
    std::array<double, YY> im;
    std::array<std::uint8_t, XX * YY> count;
};

// The picture before, and which of its columns and rows sample the same
// doubles as each of a new picture's (-1: none). Without a picture, no
// point is copied.
struct picture_before {
    std::shared_ptr<const painted_picture> picture;
    std::array<std::int16_t, XX> col;
    std::array<std::int16_t, YY> row;
};

// What the last picture painted has of the view sampled at re by im, for
// copied_from_last to report.
void find_in_last_picture(const std::array<double, XX>& re, const std::array<double, YY>& im,
                          picture_before& before);

// The picture just painted becomes the last one.
void keep_as_last(std::shared_ptr<const painted_picture> p);

}  // namespace render_detail
