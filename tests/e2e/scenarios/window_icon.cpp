// The window's icon: desktops that take a window's icon from the window
// itself (xfwm4, marco, and any X window list) find the program's own
// picture there, at every size it is built with, and not a generic one.
// The pictures are drawn here from the reference counts, as the build
// draws them.
#include "icon_picture.hpp"
#include "scenario.hpp"

#include <cstdio>
#include <sstream>

namespace e2e {

namespace {

std::vector<unsigned> built_sizes()
{
    std::vector<unsigned> sizes;
    std::istringstream in(MANDEL_E2E_WINDOW_ICON_SIZES);
    for (std::string n; std::getline(in, n, ',');)
        sizes.push_back(static_cast<unsigned>(std::stoul(n)));
    return sizes;
}

void the_window_carries_its_icon()
{
    session s(budget);
    start_and_await_first(s);
    std::vector<display::icon> got;
    if (!D->window_icon(got))
        fail("the display keeps no icon the driver can read");
    const std::vector<unsigned> sizes = built_sizes();
    std::string seen;
    for (const auto& im : got)
        seen += (seen.empty() ? "" : ", ") + std::to_string(im.width) + " x " + std::to_string(im.height);
    std::printf("    the window's icon: %s\n", seen.empty() ? "none" : seen.c_str());
    std::fflush(stdout);
    if (got.size() != sizes.size())
        fail("the window carries ", got.size(), " icon pictures (", seen.empty() ? "none" : seen, "), not the ",
             sizes.size(), " it is built with");
    const std::vector<double> square = icon_picture::first_view_square();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const unsigned n = sizes[i];
        const auto& im = got[i];
        if (im.width != n || im.height != n)
            fail("icon picture ", i + 1, " is ", im.width, " x ", im.height, ", not ", n, " x ", n);
        const std::vector<std::uint8_t> grey = icon_picture::scaled(square, static_cast<int>(n));
        for (std::size_t k = 0; k < grey.size(); ++k)
            if (im.pixels[k] != icon_picture::argb(grey[k]))
                fail("the ", n, " x ", n, " icon's pixel (", k % n, ",", k / n, ") is ", hex(im.pixels[k]), ", not ",
                     hex(icon_picture::argb(grey[k])), " of the first view");
    }
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(home_view), "Escape");
}

}  // namespace

void add_window_icon_scenarios(scenario_list& list)
{
    list.push_back({"the_window_carries_its_icon", the_window_carries_its_icon,
                    {{"wayland", "the driver reads no Wayland toplevel icon: sway offers no xdg-toplevel-icon-v1"},
                     {"read_icon", "the driver reads no Wayland toplevel icon from GNOME Shell"},
                     {"kde", "the driver reads no Wayland toplevel icon from KWin"}}});
}

}  // namespace e2e
