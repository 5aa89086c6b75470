// The program's icon for its window: the first view at the sizes desktops
// show a window's icon in, drawn at build time (desktop/icon.cpp, the same
// picture as the icon files) and built into the program, which reads no
// file.
#pragma once

#include "graphics"

#include <cstddef>

extern const genv::icon_image window_icon[];
extern const std::size_t window_icon_count;
