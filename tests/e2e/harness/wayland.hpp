// The sway backend: a compositor of the driver's own (sway, headless, no
// XWayland), the program a native Wayland client of it. Input goes through
// the compositor's VNC server (wayvnc), whose virtual pointer and keyboard
// are the seat's only devices, with the driver as a VNC client; pictures are
// read back through the compositor's screen copy (grim). The window is
// placed at the output's origin. At scale 1 output pixels are the window's
// own; on an output scaled as a desktop is (2, 1.5), the compositor
// enlarges the window without smoothing, and the read-back takes each
// picture pixel from the screen pixels wholly inside its block.
#pragma once

#include "compositor.hpp"

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct _rfbClient;

namespace e2e {

class wayland_display : public compositor_display {
public:
    // `scale`: the output's scale, the desktop's units to a screen pixel.
    explicit wayland_display(double scale = 1);
    ~wayland_display() override;

    // One line for the log: what runs, where.
    std::string describe() const;

    const char* kind() const override { return "wayland"; }
    // sway 1.11 raised what it keeps for a client to 1 MiB.
    bool holds_input_while_stopped() const override { return version_at_least_1_11_; }
    // VNC's button mask has eight bits; the last is no button wayvnc knows.
    int buttons() const override { return 7; }
    void focus_elsewhere() override;
    void focus_window() override;
    void request_close() override;
    void sync() override;
    bool read(int x, int w, picture& out) override;
    int inhibits_idle(long pid) override;
    std::unique_ptr<display> start_private() override;
    void crash() override;

private:
    std::vector<toplevel> toplevels() override;
    void send_pointer(int x, int y, int mask) override;
    void send_key(keysym k, bool down) override;

    std::string ipc(unsigned type, const std::string& payload);
    void command(const std::string& what);
    void connect_vnc();
    void disconnect_vnc();
    void pump();
    void stop();
    // The output pixel (VNC's coordinates) that a pointer is put on for
    // the desktop position v, across (x) or down: the first that the
    // compositor maps to v or after it, so that it lies inside the picture
    // pixel that starts at v.
    int to_output(double v, bool down) const;
    bool read_scaled(int x, int w, picture& out, const std::string& ppm);

    std::string swaysock_, vncsock_, version_;
    bool version_at_least_1_11_ = true;
    pid_t sway_ = -1, wayvnc_ = -1;
    int ipc_fd_ = -1;
    _rfbClient* vnc_ = nullptr;
    std::mutex vnc_lock_;
    std::thread pumper_;
    bool pumping_ = false;
    unsigned long updates_ = 0;

    double scale_ = 1;
    // The output in screen pixels (VNC's coordinates are these); the base's
    // output size is the same output in the desktop's units, as the
    // compositor lays it out (1024 / 1.5 comes out 682 wide).
    int out_w_ = 1024, out_h_ = 768;
};

}  // namespace e2e
