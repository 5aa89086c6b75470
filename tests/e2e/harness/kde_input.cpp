// The KDE backend's input: XTEST on the X server KWin runs in, whose
// pointer and keyboard KWin's X11 backend takes as its seat's.
#include "kde.hpp"

#include <X11/extensions/XTest.h>

namespace e2e {

void kde_display::send_pointer(int x, int y, int mask)
{
    XTestFakeMotionEvent(X.dpy, X.screen, x, y, CurrentTime);
    sent_x_ = x;
    sent_y_ = y;
    for (int b = 1; b <= buttons(); ++b) {
        const int bit = 1 << (b - 1);
        if ((mask & bit) != (sent_mask_ & bit))
            XTestFakeButtonEvent(X.dpy, static_cast<unsigned>(b), (mask & bit) ? True : False, CurrentTime);
    }
    sent_mask_ = mask;
    XFlush(X.dpy);
}

void kde_display::send_key(keysym k, bool down)
{
    XTestFakeKeyEvent(X.dpy, X.code(k), down ? True : False, CurrentTime);
    XFlush(X.dpy);
    keys_unsettled_ = true;
}

void kde_display::settle_keys()
{
    if (!keys_unsettled_)
        return;
    keys_unsettled_ = false;
    const int x = sent_x_, y = sent_y_;
    for (const int to : {x > 0 ? x - 1 : x + 1, x}) {
        XTestFakeMotionEvent(X.dpy, X.screen, to, y, CurrentTime);
        XSync(X.dpy, False);
        const std::string want = "{\"x\":" + std::to_string(to) + ",\"y\":" + std::to_string(y) + "}";
        const auto give_up = after_seconds(5);
        while (script("return {x: workspace.cursorPos.x, y: workspace.cursorPos.y};") != want)
            if (steady::now() > give_up)
                fail("KWin did not take in the pointer's motion to ", to, ",", y);
            else
                pause_for(0.002);
    }
    sent_x_ = x;
}

void kde_display::sync()
{
    // The X server has taken everything once it answers; KWin has read it
    // once it answers a call on the bus after that, from the same loop.
    XSync(X.dpy, False);
    call("/Scripting", "org.kde.kwin.Scripting.isScriptLoaded", {"nothing"});
    pause_for(0.01);
}

}  // namespace e2e
