// The Wayland backend's read-back: the window's columns copied from the
// output with grim, as PPM.
#include "wayland.hpp"

#include "child.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace e2e {

bool wayland_display::read(int x, int w, picture& out)
{
    if (win_.con < 0 || !window_in_place())
        return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe failed: ", std::strerror(errno));
    const std::string geometry =
        std::to_string(win_.x + x) + "," + std::to_string(win_.y) + " " + std::to_string(w) + "x" + std::to_string(YY);
    pid_t grim = spawn({"grim", "-t", "ppm", "-g", geometry, "-"},
                       {{"XDG_RUNTIME_DIR", dir_}, {"WAYLAND_DISPLAY", wayland_}}, dir_ + "/grim.log", fds[1]);
    close(fds[1]);
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int st = 0;
    waitpid(grim, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        fail("grim could not copy the screen: ", tail_of(dir_ + "/grim.log"));
    // P6, width, height, 255, one white space, then the samples.
    int pw = 0, ph = 0, maxval = 0, used = 0;
    if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &pw, &ph, &maxval, &used) != 3 || pw != w || ph != YY ||
        maxval != 255 || data.size() != static_cast<std::size_t>(used) + 1 + static_cast<std::size_t>(w) * YY * 3)
        fail("grim's picture is not a ", w, "x", YY, " PPM");
    // The copy is of the screen: a window its program took down (or the
    // compositor moved) while grim ran leaves whatever was under it there,
    // which is no frame of the program's.
    if (!window_in_place())
        return false;
    const auto* px = reinterpret_cast<const unsigned char*>(data.data()) + used + 1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * YY; ++i, px += 3)
        out[i] = (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
    return true;
}

}  // namespace e2e
