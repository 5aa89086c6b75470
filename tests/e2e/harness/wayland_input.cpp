// The Wayland backend's input: the driver as a VNC client of wayvnc, whose
// virtual pointer and keyboard are the seat's devices.
#include "wayland.hpp"

#include "child.hpp"

#include <rfb/rfbclient.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace e2e {

namespace {

void quiet(const char*, ...) {}

int client_tag;

void on_update(rfbClient* c)
{
    auto* counter = static_cast<unsigned long*>(rfbClientGetClientData(c, &client_tag));
    if (counter)
        ++*counter;
}

// The keyboard map and pointer of the seat exist once wayvnc has made its
// virtual devices; their first events are spent on that, not on a client.
constexpr double first_input_pause = 0.5;

}  // namespace

int wayland_display::to_output(double v, bool down) const
{
    const double per_unit = down ? double(out_h_) / output_height_ : double(out_w_) / output_width_;
    return static_cast<int>(std::ceil(v * per_unit));
}

void wayland_display::send_pointer(int x, int y, int mask)
{
    // The base places the pointer in the desktop's units; VNC's are the
    // output's screen pixels.
    const int sx = std::clamp(to_output(x, false), 0, out_w_ - 1);
    const int sy = std::clamp(to_output(y, true), 0, out_h_ - 1);
    std::lock_guard<std::mutex> l(vnc_lock_);
    if (vnc_)
        SendPointerEvent(vnc_, sx, sy, mask);
}

void wayland_display::send_key(keysym k, bool down)
{
    std::lock_guard<std::mutex> l(vnc_lock_);
    if (vnc_)
        SendKeyEvent(vnc_, k, down ? TRUE : FALSE);
}

void wayland_display::sync()
{
    // VNC has no round trip for input; a framebuffer update asked for
    // after the input comes back once wayvnc has read everything before
    // it, and passed it on to the compositor. The compositor then takes a
    // moment of its own.
    unsigned long want = 0;
    {
        std::lock_guard<std::mutex> l(vnc_lock_);
        if (!vnc_)
            return;
        want = updates_ + 1;
        SendFramebufferUpdateRequest(vnc_, 0, 0, 1, 1, FALSE);
    }
    const auto give_up = after_seconds(1);
    for (;;) {
        {
            std::lock_guard<std::mutex> l(vnc_lock_);
            if (updates_ >= want)
                break;
        }
        if (steady::now() > give_up)
            break;
        pause_for(0.0005);
    }
    pause_for(0.005);
}

void wayland_display::connect_vnc()
{
    rfbClientLog = quiet;
    rfbClientErr = quiet;
    vnc_ = rfbGetClient(8, 3, 4);
    vnc_->serverHost = strdup(vncsock_.c_str());
    vnc_->serverPort = 0;
    vnc_->appData.encodingsString = "raw";
    vnc_->FinishedFrameBufferUpdate = on_update;
    rfbClientSetClientData(vnc_, &client_tag, &updates_);
    char name[] = "xdriver";
    char* argv[] = {name, nullptr};
    int argc = 1;
    if (!rfbInitClient(vnc_, &argc, argv)) {
        vnc_ = nullptr;  // freed by rfbInitClient
        fail("the VNC connection to wayvnc failed; its log: ", tail_of(dir_ + "/wayvnc.log"));
    }
    pumping_ = true;
    pumper_ = std::thread([this] { pump(); });
    // The first events of the connection make wayvnc's virtual devices
    // (and give the seat its keymap); nobody is there to get them yet.
    {
        std::lock_guard<std::mutex> l(vnc_lock_);
        SendPointerEvent(vnc_, 1023, 767, 0);
        SendKeyEvent(vnc_, 0xffe1, TRUE);  // Shift_L
        SendKeyEvent(vnc_, 0xffe1, FALSE);
    }
    pause_for(first_input_pause);
}

// Reads what the VNC server sends (screen updates), so that its socket
// never fills up.
void wayland_display::pump()
{
    for (;;) {
        int n = 0;
        {
            std::lock_guard<std::mutex> l(vnc_lock_);
            if (!pumping_ || !vnc_)
                return;
            n = WaitForMessage(vnc_, 0);
            if (n > 0 && !HandleRFBServerMessage(vnc_))
                n = -1;
            if (n < 0)
                pumping_ = false;
        }
        if (n < 0)
            return;
        if (n == 0)
            pause_for(0.001);
    }
}

void wayland_display::disconnect_vnc()
{
    {
        std::lock_guard<std::mutex> l(vnc_lock_);
        pumping_ = false;
    }
    if (pumper_.joinable())
        pumper_.join();
    if (vnc_) {
        std::free(vnc_->frameBuffer);
        vnc_->frameBuffer = nullptr;
        rfbClientCleanup(vnc_);
        vnc_ = nullptr;
    }
}

}  // namespace e2e
