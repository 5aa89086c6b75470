// The GNOME backend's input: Mutter's remote-desktop session, which gives
// absolute pointer motion over the monitor, buttons, wheel clicks and keys
// by keysym, as GNOME's own remote desktop sends them.
#include "gnome.hpp"

namespace e2e {

namespace {

// Buttons 1 to 3 are left, middle and right, as evdev numbers them; 4 to
// 7 are wheel clicks up, down, left and right, as on X and VNC.
constexpr int evdev_button[] = {0x110, 0x112, 0x111};

}  // namespace

void gnome_display::send_pointer(int x, int y, int mask)
{
    if (x != sent_x_ || y != sent_y_) {
        ask("motion " + std::to_string(x) + " " + std::to_string(y));
        sent_x_ = x;
        sent_y_ = y;
        // Mutter moves the pointer in its input thread, and a button sent
        // right after the motion was seen to land where the pointer had
        // been: nothing more is sent until the shell has it where it was
        // sent.
        std::string want = "[";
        want.append(std::to_string(x)).append(",").append(std::to_string(y)).append(",");
        const auto give_up = after_seconds(1);
        while (ask("eval global.get_pointer()").rfind(want, 0) != 0 && steady::now() < give_up)
            pause_for(0.001);
    }
    for (int b = 1; b <= buttons(); ++b) {
        const int bit = 1 << (b - 1);
        if ((mask & bit) == (sent_mask_ & bit))
            continue;
        const bool down = mask & bit;
        if (b <= 3)
            ask("button " + std::to_string(evdev_button[b - 1]) + (down ? " 1" : " 0"));
        else if (down)
            ask(std::string("scroll ") + (b <= 5 ? "0 " : "1 ") + (b % 2 == 0 ? "-1" : "1"));
    }
    sent_mask_ = mask;
}

void gnome_display::send_key(keysym k, bool down)
{
    ask("key " + std::to_string(k) + (down ? " 1" : " 0"));
}

void gnome_display::sync()
{
    // The shell answers after it has taken every call before, but passes
    // input on through its input thread and then to the client: a moment
    // more for that.
    ask("eval true");
    pause_for(0.01);
}

}  // namespace e2e
