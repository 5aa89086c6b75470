// The X server's own screen saver, which blanks the screen (and starts a
// locker, on a desktop) after a time without input: armed, read and
// disarmed through the core protocol and the MIT-SCREEN-SAVER extension.
#include "x_display.hpp"

#include <X11/extensions/scrnsaver.h>

namespace e2e {

bool x_display::arm_screen_saver(int seconds)
{
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(X.dpy, &event_base, &error_base))
        return false;
    // `xset s SECONDS 0`; the reset makes the idle time count from now,
    // not from the last input of an earlier scenario.
    XSetScreenSaver(X.dpy, seconds, 0, DefaultBlanking, DefaultExposures);
    XForceScreenSaver(X.dpy, ScreenSaverReset);
    XSync(X.dpy, False);
    return true;
}

bool x_display::screen_saver_on()
{
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        fail("cannot allocate the screen saver's state");
    const Status got = XScreenSaverQueryInfo(X.dpy, X.root, info);
    const bool on = got != 0 && info->state == ScreenSaverOn;
    XFree(info);
    if (got == 0)
        fail("the X server does not report its screen saver's state");
    return on;
}

void x_display::disarm_screen_saver()
{
    // A blanked screen would read back black in the scenarios after.
    XSetScreenSaver(X.dpy, 0, 0, DefaultBlanking, DefaultExposures);
    XForceScreenSaver(X.dpy, ScreenSaverReset);
    XSync(X.dpy, False);
}

}  // namespace e2e
