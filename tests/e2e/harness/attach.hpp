// Watching a viewer that the driver did not start; see attach.cpp.
#pragma once

#include <string>

namespace e2e {

// Waits up to `seconds` for a viewer window on the X server to show the
// first picture exactly, saves it as a PPM file when `screenshot` names one,
// and presses Escape. Fails early when process `pid` (the one that is to
// show the window, or one that runs it) has ended.
void attach(long pid, double seconds, const std::string& screenshot);

}  // namespace e2e
