// The Wayland backend's processes: sway and wayvnc started, their sockets
// found, the environment that reaches them, and their ends.
#include "wayland.hpp"

#include "child.hpp"
#include "json.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>
#include <variant>

namespace e2e {

namespace {

// A cursor theme whose pointers show nothing, for the compositor. sway
// 1.10's screen copies include the pointer, which SDL 2 asks sway to draw
// by name (cursor-shape-v1), from wlroots' own arrow when no theme is
// installed: a picture read back under the pointer would differ from the
// program's by the arrow. Each file is one Xcursor image of 1 x 1
// transparent pixel, under the names a client may ask for.
void write_blank_cursors(const std::string& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        fail("cannot make the cursor theme's folder ", dir, ": ", ec.message());
    // The image's sides divide by every buffer scale a scaled output gives
    // the cursor (1, 2, 3, 4): a compositor refuses a buffer that does not
    // divide by its scale, and sway 1.12 on an output scaled by 2 lost its
    // IPC socket over a 1 x 1 cursor.
    constexpr std::uint32_t image_type = 0xfffd0002, nominal = 24, side = 12;
    std::vector<std::uint32_t> words = {
        0x72756358, 16, 0x10000, 1,    // "Xcur", header size, version, one entry
        image_type, nominal, 28,       // the entry: an image, its size, where it is
        36, image_type, nominal, 1,    // the image's header: size, type, size, version
        side, side, 0, 0, 0,           // side x side, hot spot (0, 0), no delay
    };
    words.resize(words.size() + side * side, 0);  // every pixel transparent
    for (const char* name : {"default", "left_ptr", "arrow"}) {
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(words.data(), sizeof words[0], words.size(), f) != words.size() || std::fclose(f) != 0)
            fail("cannot write the cursor ", path);
    }
}

}  // namespace

wayland_display::wayland_display(double scale) : scale_(scale)
{
    // A write to a compositor or VNC server that has just died must fail,
    // not kill the driver. The program gets SIGPIPE back (program.cpp).
    signal(SIGPIPE, SIG_IGN);
    static int serial = 0;
    dir_ = temp_dir + "/wayland" + std::to_string(++serial);
    if (mkdir(dir_.c_str(), 0700) != 0)
        fail("cannot make the compositor's runtime folder ", dir_, ": ", std::strerror(errno));
    const std::string config = dir_ + "/sway.config";
    {
        std::FILE* f = std::fopen(config.c_str(), "w");
        if (!f)
            fail("cannot write ", config);
        // One output of a known size; the viewer floats at its origin
        // without border or title, so at scale 1 output pixels are window
        // pixels, and on a scaled output each window pixel covers a block
        // of them, enlarged by the compositor, which is told not to smooth
        // (read_scaled says what comes of that). No XWayland: the program must
        // speak Wayland. Keys do not repeat (the clients repeat them by
        // themselves otherwise, and a key held across a wait would type on).
        char output[160];
        if (scale_ == 1)
            std::snprintf(output, sizeof output, "output HEADLESS-1 mode %dx%d@240Hz scale 1 position 0 0\n", out_w_,
                          out_h_);
        else
            std::snprintf(output, sizeof output,
                          "output HEADLESS-1 mode %dx%d@240Hz scale %g scale_filter nearest position 0 0\n", out_w_,
                          out_h_, scale_);
        std::fputs("xwayland disable\n", f);
        std::fputs(output, f);
        std::fputs("default_border none\n"
                   "default_floating_border none\n"
                   "focus_follows_mouse no\n"
                   "seat * xcursor_theme blank 24\n"
                   "input type:keyboard repeat_rate 0\n"
                   // The close request as a desktop's shortcut sends it,
                   // through the seat's keyboard: so it reaches the program
                   // behind the input sent before it, as a user's does.
                   "bindsym Mod1+F4 kill\n"
                   "for_window [app_id=\".*\"] floating enable, border none, move position 0 0\n",
                   f);
        std::fclose(f);
    }
    write_blank_cursors(dir_ + "/icons/blank/cursors");
    const std::vector<program::env_change> base{{"XDG_RUNTIME_DIR", dir_},
                                                {"WAYLAND_DISPLAY", std::nullopt},
                                                {"WAYLAND_SOCKET", std::nullopt},
                                                {"SWAYSOCK", std::nullopt},
                                                {"DISPLAY", std::nullopt},
                                                {"WLR_BACKENDS", "headless"},
                                                {"WLR_RENDERER", "pixman"},
                                                {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                                {"XCURSOR_PATH", dir_ + "/icons"}};
    const std::string sway_log = dir_ + "/sway.log";
    sway_ = spawn({"sway", "-c", config}, base, sway_log);
    const auto give_up = after_seconds(15);
    while (wayland_.empty() || swaysock_.empty()) {
        if (gone(sway_)) {
            sway_ = -1;
            fail("sway did not start; its log: ", tail_of(sway_log));
        }
        if (steady::now() > give_up)
            fail("sway made no Wayland socket and IPC socket in time; its log: ", tail_of(sway_log));
        pause_for(0.01);
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            if (e.is_socket() && n.rfind("wayland-", 0) == 0)
                wayland_ = n;
            if (e.is_socket() && n.rfind("sway-ipc.", 0) == 0)
                swaysock_ = e.path().string();
        }
    }
    const std::string v = ipc(7, "");  // GET_VERSION
    const json version = json_reader(v).value();
    version_ = version.str("human_readable");
    const double major = version.num("major"), minor = version.num("minor");
    version_at_least_1_11_ = major > 1 || (major == 1 && minor >= 11);
    // The output in the desktop's units, which is what the window's place
    // and the pointer's are measured in.
    output_width_ = output_height_ = 0;
    const json outputs = json_reader(ipc(3, "")).value();  // GET_OUTPUTS
    if (const auto* a = std::get_if<json_array>(&outputs.v))
        for (const json& o : *a)
            if (const json* rect = o.str("name") == "HEADLESS-1" ? o.get("rect") : nullptr) {
                output_width_ = static_cast<int>(rect->num("width"));
                output_height_ = static_cast<int>(rect->num("height"));
            }
    if (output_width_ <= 0 || output_height_ <= 0)
        fail("sway lays out no output HEADLESS-1");

    vncsock_ = dir_ + "/vnc";
    const std::string vnc_log = dir_ + "/wayvnc.log";
    std::vector<program::env_change> with_display = base;
    with_display.emplace_back("WAYLAND_DISPLAY", wayland_);
    wayvnc_ = spawn({"wayvnc", "--unix-socket", "--output=HEADLESS-1", vncsock_}, with_display, vnc_log);
    await_listener(wayvnc_, "wayvnc", vncsock_, vnc_log, give_up);
    connect_vnc();
}

wayland_display::~wayland_display()
{
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void wayland_display::stop()
{
    disconnect_vnc();
    if (ipc_fd_ >= 0)
        close(ipc_fd_);
    ipc_fd_ = -1;
    finish(wayvnc_, false);
    finish(sway_, false);
}

std::string wayland_display::describe() const
{
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", scale_);
    return "sway " + version_ + " (headless, pixman, output scale " + scale + ") on " + wayland_ +
           ", input through wayvnc's VNC server, read-back with grim";
}

std::unique_ptr<display> wayland_display::start_private()
{
    return std::make_unique<wayland_display>(scale_);
}

void wayland_display::crash()
{
    // The driver lets go first; then the compositor dies as in a crash.
    disconnect_vnc();
    if (ipc_fd_ >= 0)
        close(ipc_fd_);
    ipc_fd_ = -1;
    finish(sway_, true);
    finish(wayvnc_, true);
}

}  // namespace e2e
