// The Wayland backend's read-back: the window's columns copied from the
// output with grim, as PPM.
#include "wayland.hpp"

#include "child.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

namespace {

// Where the samples of grim's w x h PPM start: P6, width, height, 255,
// one white space, then the samples. Fails on anything else.
int ppm_samples(const std::string& ppm, int w, int h)
{
    int pw = 0, ph = 0, maxval = 0, used = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &pw, &ph, &maxval, &used) != 3 || pw != w || ph != h ||
        maxval != 255 || ppm.size() != static_cast<std::size_t>(used) + 1 + static_cast<std::size_t>(w) * h * 3)
        fail("grim's picture is not a ", w, "x", h, " PPM");
    return used;
}

}  // namespace

bool wayland_display::read(int x, int w, picture& out)
{
    if (win_.con < 0 || !window_in_place())
        return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe failed: ", std::strerror(errno));
    // A scaled output is copied whole, at its own scale: a column of the
    // window need not start on a screen pixel there.
    const bool scaled = scale_ != 1;
    const std::string geometry = std::to_string(win_.x + (scaled ? 0 : x)) + "," + std::to_string(win_.y) + " " +
                                 std::to_string(scaled ? XX : w) + "x" + std::to_string(YY);
    std::vector<std::string> grim_args{"grim", "-t", "ppm", "-g", geometry, "-"};
    if (scaled) {
        char scale[32];
        std::snprintf(scale, sizeof scale, "%g", scale_);
        grim_args.insert(grim_args.begin() + 3, {"-s", scale});
    }
    pid_t grim = spawn(grim_args,
                       {{"XDG_RUNTIME_DIR", dir_}, {"WAYLAND_DISPLAY", wayland_}}, dir_ + "/grim.log", fds[1]);
    close(fds[1]);
    const std::string data = read_to_end(fds[0]);
    close(fds[0]);
    int st = 0;
    waitpid(grim, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        fail("grim could not copy the screen: ", tail_of(dir_ + "/grim.log"));
    if (scaled)
        return read_scaled(x, w, out, data);
    const int used = ppm_samples(data, w, YY);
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

// Each picture pixel covers a block of scale x scale screen pixels, and
// is read from the screen pixels wholly inside it. At a whole scale the
// compositor told not to smooth makes every one of them that picture pixel
// (they must agree). At a scale like 1.5 one screen pixel of each block is
// wholly inside it, and sway's pixman renderer mixes neighbouring pixels
// into it whatever its scale_filter says: what it reads is exact only
// where the picture is the same all around (scenario scaled_...).
bool wayland_display::read_scaled(int x, int w, picture& out, const std::string& ppm)
{
    const int sw = static_cast<int>(std::lround(XX * scale_)), sh = static_cast<int>(std::lround(YY * scale_));
    const int used = ppm_samples(ppm, sw, sh);
    if (!window_in_place())
        return false;
    const auto* px = reinterpret_cast<const unsigned char*>(ppm.data()) + used + 1;
    // The picture pixels a screen pixel's span [i, i + 1) touches, first
    // and last, for every column and every row.
    const auto spans = [&](int screen, int n) {
        std::vector<std::pair<int, int>> t(static_cast<std::size_t>(screen));
        for (int i = 0; i < screen; ++i)
            t[static_cast<std::size_t>(i)] = {std::min(static_cast<int>(std::floor(i / scale_)), n - 1),
                                              std::min(static_cast<int>(std::ceil((i + 1) / scale_)) - 1, n - 1)};
        return t;
    };
    const auto cols = spans(sw, XX), rows = spans(sh, YY);
    const auto screen = [&](int i, int j) {
        const unsigned char* p = px + (static_cast<std::size_t>(j) * sw + i) * 3;
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    };
    picture whole(picture_size);
    std::vector<bool> seen(picture_size, false);
    for (int j = 0; j < sh; ++j)
        for (int i = 0; i < sw; ++i) {
            const auto [c0, c1] = cols[static_cast<std::size_t>(i)];
            const auto [r0, r1] = rows[static_cast<std::size_t>(j)];
            if (c0 != c1 || r0 != r1)
                continue;
            const std::uint32_t v = screen(i, j);
            const std::size_t at = static_cast<std::size_t>(r0) * XX + c0;
            if (seen[at] && whole[at] != v)
                fail("the window on the output scaled by ", scale_, " is not its picture enlarged: the screen pixels ",
                     "inside picture pixel (", c0, ",", r0, ") differ, one is ", v, " at (", i, ",", j, ")");
            whole[at] = v;
            seen[at] = true;
        }
    if (std::find(seen.begin(), seen.end(), false) != seen.end())
        fail("internal: a picture pixel has no screen pixel wholly inside it at scale ", scale_);
    for (int j = 0; j < YY; ++j)
        for (int i = 0; i < w; ++i)
            out[static_cast<std::size_t>(j) * w + i] = whole[static_cast<std::size_t>(j) * XX + x + i];
    return true;
}

}  // namespace e2e
