// The GNOME backend's read-back: an area of the screen as GNOME Shell's
// screenshot writes it (PNG, without the pointer), decoded here; with
// XWayland, the program's X window as XWayland holds it, the screen
// compared with it now and then.
#include "gnome.hpp"

#include "child.hpp"
#include "x_display.hpp"
#include "xserver.hpp"

#include <X11/extensions/Xcomposite.h>

#include <zlib.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace e2e {

namespace {

// Turns a screenshot of one strip of the program's window into pixels for the caller. read() has
// the shell write a PNG, loads and deletes it, and passes the bytes to decode_png, which walks the
// chunks, inflates the joined image data, undoes each row's filter and packs the pixels. be32 and
// paeth serve that decoder. A window out of place before or after the shot makes read() return
// false, while a file that cannot be decoded or has the wrong size fails outright.
std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Picks whichever of left, up and upper left lies nearest to a + b - c, ties going in that order,
// which the encoder relied on too. With a = 10, b = 20, c = 12 the estimate is 18, the distances
// are 8, 2 and 6, and b is taken.
int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// An 8-bit RGB or RGBA PNG, not interlaced, as 0xRRGGBB values a row.
std::vector<std::uint32_t> decode_png(const std::string& file, int& width, int& height)
{
    const auto* d = reinterpret_cast<const unsigned char*>(file.data());
    const std::size_t n = file.size();
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n < 8 || std::memcmp(d, signature, 8) != 0)
        fail("GNOME Shell's screenshot is not a PNG");
    std::string packed;
    int depth = 0, colour = -1, interlace = -1;
    width = height = 0;
    // The 12 bytes are a chunk's length, type and checksum around its body; the checksum is
    // stepped over, not compared.
    for (std::size_t at = 8; at + 12 <= n;) {
        const std::uint32_t len = be32(d + at);
        if (at + 12 + len > n)
            fail("GNOME Shell's screenshot is cut short");
        const std::string type(reinterpret_cast<const char*>(d + at + 4), 4);
        const unsigned char* body = d + at + 8;
        if (type == "IHDR" && len >= 13) {
            width = static_cast<int>(be32(body));
            height = static_cast<int>(be32(body + 4));
            depth = body[8];
            colour = body[9];
            interlace = body[12];
        } else if (type == "IDAT") {
            // The image data is one zlib stream that may be split over several chunks, so the
            // pieces are joined before inflating.
            packed.append(reinterpret_cast<const char*>(body), len);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + len;
    }
    // Zero channels marks a colour type with no decoding here, which the next test refuses.
    const int channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
    if (depth != 8 || channels == 0 || interlace != 0 || width <= 0 || height <= 0)
        fail("GNOME Shell's screenshot is a PNG of a kind not read here (depth ", depth, ", colour type ", colour,
             ", interlace ", interlace, ")");
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    // Each row is preceded by one byte naming its filter: 100 RGB pixels take 301 bytes, not 300.
    std::vector<unsigned char> raw((stride + 1) * static_cast<std::size_t>(height));
    uLongf raw_size = raw.size();
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(packed.data()), packed.size()) != Z_OK ||
        raw_size != raw.size())
        fail("GNOME Shell's screenshot does not inflate to its size");
    std::vector<unsigned char> rows(stride * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = raw.data() + static_cast<std::size_t>(y) * (stride + 1);
        unsigned char* row = rows.data() + static_cast<std::size_t>(y) * stride;
        // Filters refer to decoded bytes, so rows are rebuilt from the top down and up points into
        // rows, not raw. Neighbours outside the picture count as 0.
        const unsigned char* up = y > 0 ? row - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // The same channel of the pixel to the left, hence a step of channels bytes rather
            // than one.
            const int a = i >= static_cast<std::size_t>(channels) ? row[i - channels] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= static_cast<std::size_t>(channels) ? up[i - channels] : 0;
            int v = in[1 + i];
            switch (in[0]) {
            case 0: break;
            case 1: v += a; break;
            case 2: v += b; break;
            case 3: v += (a + b) / 2; break;
            case 4: v += paeth(a, b, c); break;
            default: fail("GNOME Shell's screenshot has a row filter ", int{in[0]});
            }
            // Filter sums are modulo 256, which the cast provides: 200 + 100 is kept as 44.
            row[i] = static_cast<unsigned char>(v);
        }
    }
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char* p = rows.data() + i * channels;
        // A fourth channel, if there is one, is dropped.
        out[i] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    return out;
}

}  // namespace

bool gnome_display::read(int x, int w, picture& out)
{
    if (win_.con < 0)
        return false;
    if (!xwayland_)
        return read_screen(x, w, out);
    if (!read_x(x, w, out))
        return false;
    if (w == XX)
        check_screen(out);
    return true;
}

bool gnome_display::read_screen(int x, int w, picture& out)
{
    if (win_.con < 0 || !window_in_place())
        return false;
    const std::string path = dir_ + "/shot" + std::to_string(++shots_) + ".png";
    ask("shot " + std::to_string(win_.x + x) + " " + std::to_string(win_.y) + " " + std::to_string(w) + " " +
        std::to_string(YY) + " " + path);
    const std::string file = read_file(path);
    unlink(path.c_str());
    int pw = 0, ph = 0;
    const auto pixels = decode_png(file, pw, ph);
    if (pw != w || ph != YY)
        fail("GNOME Shell's screenshot is ", pw, "x", ph, ", not ", w, "x", YY);
    // The copy is of the screen: a window its program took down (or the
    // shell moved) meanwhile leaves whatever was under it there, which is
    // no frame of the program's.
    if (!window_in_place())
        return false;
    std::copy(pixels.begin(), pixels.end(), out.begin());
    return true;
}


namespace {

// The deepest viewable window of exactly the picture's size in w's tree:
// classic SDL 1.2 draws into a child of its top-level window, SDL 2 into
// the top-level window itself.
Window picture_window(Display* dpy, Window w)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable)
        return 0;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &kids, &n))
        for (unsigned i = 0; i < n && !found; ++i)
            found = picture_window(dpy, kids[i]);
    if (kids)
        XFree(kids);
    return found ? found : a.width == XX && a.height == YY ? w : 0;
}

}  // namespace

bool gnome_display::find_x_window()
{
    if (xdraw_of_ == win_.con)
        return true;
    // Mutter describes an X11 window by its id ("0x...", on GNOME 43
    // followed by part of its title).
    const std::string d = on_window("return w.get_description();");
    const auto at = d.find("0x");
    if (d == "null" || at == std::string::npos)
        return false;
    const Window top = std::strtoul(d.c_str() + at, nullptr, 16);
    // None while it is being taken down.
    const Window draw = picture_window(xdpy_, top);
    XWindowAttributes a;
    if (!draw || !XGetWindowAttributes(xdpy_, draw, &a))
        return false;
    // Redirected, the window has a pixmap of its own, which outlives it
    // once held (keep_frame). The server still draws it into its frame, as
    // before.
    const int before = x_errors;
    XCompositeRedirectWindow(xdpy_, draw, CompositeRedirectAutomatic);
    XSync(xdpy_, False);
    if (x_errors != before)
        fail("the program's X window ", d, " could not be redirected on XWayland");
    xtop_ = top;
    xdraw_ = draw;
    xdraw_of_ = win_.con;
    xmasks_[0] = a.visual->red_mask;
    xmasks_[1] = a.visual->green_mask;
    xmasks_[2] = a.visual->blue_mask;
    last_held_.clear();
    last_shown_.clear();
    missed_.clear();
    return true;
}

bool gnome_display::read_x(int x, int w, picture& out)
{
    return find_x_window() && read_image(xdpy_, xdraw_, x, 0, w, YY, out, static_cast<std::size_t>(w));
}

bool gnome_display::paint_marker(std::uint32_t pixel)
{
    if (!xwayland_ || !find_x_window())
        return false;
    GC gc = XCreateGC(xdpy_, xdraw_, 0, nullptr);
    XSetForeground(xdpy_, gc, pixel);
    XFillRectangle(xdpy_, xdraw_, gc, 0, 0, XX, YY);
    XFreeGC(xdpy_, gc);
    XSync(xdpy_, False);
    return true;
}

void gnome_display::keep_frame()
{
    if (!xwayland_)
        return;
    if (xkept_)
        XFreePixmap(xdpy_, xkept_);
    xkept_ = 0;
    const int before = x_errors;
    if (!find_x_window())
        fail("the program's X window is gone before its last frame could be held");
    xkept_ = XCompositeNameWindowPixmap(xdpy_, xdraw_);
    XSync(xdpy_, False);
    if (x_errors != before)
        fail("the program's X window pixmap could not be held (is the window still mapped?)");
}

bool gnome_display::kept_frame(picture& out)
{
    return xkept_ &&
           read_image(xdpy_, xkept_, 0, 0, XX, YY, out, XX, channel_masks{xmasks_[0], xmasks_[1], xmasks_[2]});
}

bool gnome_display::window_icon(std::vector<icon>& out)
{
    // The icon GNOME Shell shows for an X11 window is its _NET_WM_ICON.
    if (!xwayland_ || !find_x_window())
        return false;
    read_window_icon(xdpy_, xtop_, out);
    return true;
}

void gnome_display::end_session()
{
    if (xkept_ && xdpy_)
        XFreePixmap(xdpy_, xkept_);
    xkept_ = 0;
    compositor_display::end_session();
}

void gnome_display::check_screen(const picture& held)
{
    // Only a picture that has stayed for two reads is looked for on the
    // screen, and once a second at most: the shell shows what XWayland
    // holds a frame or so later, and its screenshots cost ten times a read.
    const bool stayed = held == last_held_;
    last_held_ = held;
    if (!stayed || held == last_shown_ || steady::now() < next_screen_check_)
        return;
    next_screen_check_ = steady::now() + std::chrono::milliseconds(1000);
    picture shown(picture_size), again(picture_size);
    if (!read_screen(0, XX, shown) || !read_x(0, XX, again) || again != held)
        return;  // the window went or changed meanwhile: nothing to judge
    if (shown == held) {
        last_shown_ = held;
        screen_misses_ = 0;
        return;
    }
    // A picture that stays on XWayland must reach the screen.
    if (held != missed_) {
        missed_ = held;
        screen_misses_ = 0;
    }
    if (++screen_misses_ >= 5)
        fail("in five looks a second apart the screen did not show what XWayland holds of the window: ",
             describe_difference(shown, held));
}

void gnome_display::close_x()
{
    xkept_ = 0;
    if (xdpy_)
        XCloseDisplay(xdpy_);
    xdpy_ = nullptr;
    xdraw_of_ = -1;
}

}  // namespace e2e
