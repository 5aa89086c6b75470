// The KDE backend's read-back: the X server's root window, which holds
// KWin's whole screen as it composited it.
#include "kde.hpp"

namespace e2e {

bool kde_display::read(int x, int w, picture& out)
{
    if (win_.con < 0)
        return false;
    if (!read_image(X.root, win_.x + x, win_.y, w, YY, out, static_cast<std::size_t>(w)))
        fail("the X server KWin runs in did not give its root window back");
    // The copy is of the screen: a window its program took down (or KWin
    // moved) before it leaves whatever was under it there, which is no
    // frame of the program's. KWin names such a change in its list before
    // it composites the screen that shows it, so one look after the copy
    // is enough.
    return window_in_place();
}

}  // namespace e2e
