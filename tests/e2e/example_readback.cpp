// Reads the window of a program on the library back from the X server and
// compares it with a reference picture in a BMP file, until they are equal
// or time runs out; then presses Escape in the window.
//
//   example_readback --bmp FILE --title TITLE [--timeout SECONDS]
//                    [--click X Y --after FILE]
//
// With --click, once the window shows the first picture it is clicked at
// (X, Y) and must then show the picture in the --after file.
// Exit status: 0 the window showed the reference, 1 it did not (the pixels
// that differ are counted and the first few named), 2 usage or set-up.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct image {
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;  // 0x00RRGGBB, rows top to bottom
};

std::uint32_t le(const std::vector<unsigned char>& d, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint32_t>(d.at(at + static_cast<std::size_t>(i))) << (8 * i);
    return v;
}

// The uncompressed 24- and 32-bit BMPs SDL writes.
bool load_bmp(const char* file, image& out)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M')
        return false;
    const std::uint32_t offset = le(d, 10, 4);
    const auto w = static_cast<std::int32_t>(le(d, 18, 4)), h = static_cast<std::int32_t>(le(d, 22, 4));
    const int bits = static_cast<int>(le(d, 28, 2));
    if (w <= 0 || h == 0 || (bits != 24 && bits != 32) || le(d, 30, 4) != 0)
        return false;
    const int rows = h < 0 ? -h : h, bytes = bits / 8;
    const std::size_t stride = (static_cast<std::size_t>(w) * bytes + 3) / 4 * 4;
    if (d.size() < offset + stride * rows)
        return false;
    out.w = w;
    out.h = rows;
    out.px.resize(static_cast<std::size_t>(w) * rows);
    for (int y = 0; y < rows; ++y) {
        const std::size_t row = offset + stride * static_cast<std::size_t>(h > 0 ? rows - 1 - y : y);
        for (int x = 0; x < w; ++x)
            out.px[static_cast<std::size_t>(y) * w + x] = le(d, row + static_cast<std::size_t>(x) * bytes, 3);
    }
    return true;
}

// The viewable window named `title`, anywhere in the tree.
Window find_window(Display* dpy, Window w, const char* title)
{
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        const bool match = std::strcmp(name, title) == 0;
        XFree(name);
        XWindowAttributes a;
        if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable)
            return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && !found; ++i)
            found = find_window(dpy, kids[i], title);
        if (kids)
            XFree(kids);
    }
    return found;
}

bool read_window(Display* dpy, Window w, image& out)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a))
        return false;
    XImage* im = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                           ZPixmap);
    if (!im)
        return false;
    out.w = a.width;
    out.h = a.height;
    out.px.resize(static_cast<std::size_t>(a.width) * a.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            out.px[static_cast<std::size_t>(y) * a.width + x] =
                static_cast<std::uint32_t>(XGetPixel(im, x, y)) & 0x00ffffffu;
    XDestroyImage(im);
    return true;
}

int unlike(const image& a, const image& b)
{
    if (a.w != b.w || a.h != b.h)
        return -1;
    int n = 0;
    for (std::size_t i = 0; i < a.px.size(); ++i)
        n += a.px[i] != b.px[i];
    return n;
}

int ignore_errors(Display*, XErrorEvent*)
{
    return 0;  // a window that went away between two requests
}

// Polls the window until it equals `want` or `end` passes; the pixels
// that differ (-1: another size, -2: no window), with the last capture.
int await_picture(Display* dpy, const char* title, const image& want, std::chrono::steady_clock::time_point end,
                  Window& w, image& got)
{
    int wrong = -2;
    while (std::chrono::steady_clock::now() < end) {
        if (!w)
            w = find_window(dpy, DefaultRootWindow(dpy), title);
        if (w && read_window(dpy, w, got)) {
            wrong = unlike(got, want);
            if (wrong == 0)
                return 0;
        } else {
            w = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return wrong;
}

void report(int wrong, const char* title, const char* what, const image& got, const image& want)
{
    if (wrong == -2)
        std::fprintf(stderr, "example_readback: no window named \"%s\" appeared\n", title);
    else if (wrong == -1)
        std::fprintf(stderr, "example_readback: the window is %d x %d, the reference %d x %d\n", got.w, got.h, want.w,
                     want.h);
    else {
        std::fprintf(stderr, "example_readback: %d pixels of the window differ from %s, first:\n", wrong, what);
        int shown = 0;
        for (std::size_t i = 0; i < got.px.size() && shown < 5; ++i)
            if (got.px[i] != want.px[i]) {
                std::fprintf(stderr, "  (%zu, %zu): %06x, want %06x\n", i % got.w, i / got.w, got.px[i], want.px[i]);
                ++shown;
            }
    }
}

// The pointer to (x, y) of the window; where no window manager decides
// otherwise, that also gives the window the keyboard.
void point_at(Display* dpy, Window w, int x, int y)
{
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace

int main(int argc, char** argv)
{
    const char *bmp = nullptr, *title = nullptr, *after_bmp = nullptr;
    double timeout = 30;
    int click_x = -1, click_y = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--bmp"))
            bmp = argv[i + 1];
        else if (!std::strcmp(argv[i], "--title"))
            title = argv[i + 1];
        else if (!std::strcmp(argv[i], "--timeout"))
            timeout = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--after"))
            after_bmp = argv[i + 1];
        else if (!std::strcmp(argv[i], "--click") && i + 2 < argc) {
            click_x = std::atoi(argv[i + 1]);
            click_y = std::atoi(argv[++i + 1]);
        }
    }
    image want, after;
    if (!bmp || !title || !load_bmp(bmp, want) || (after_bmp && !load_bmp(after_bmp, after)) ||
        (after_bmp != nullptr) != (click_x >= 0)) {
        std::fprintf(stderr, "example_readback: usage: --bmp FILE --title TITLE [--timeout S] "
                             "[--click X Y --after FILE] (24/32-bit BMPs)\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "example_readback: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout));
    Window w = 0;
    image got;
    int wrong = await_picture(dpy, title, want, end, w, got);
    if (wrong != 0) {
        report(wrong, title, "the first picture", got, want);
        XCloseDisplay(dpy);
        return 1;
    }
    std::printf("example_readback: the window shows the first picture, %d x %d\n", got.w, got.h);
    if (after_bmp) {
        point_at(dpy, w, click_x, click_y);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XSync(dpy, False);
        wrong = await_picture(dpy, title, after, end, w, got);
        if (wrong != 0) {
            report(wrong, title, "the picture after the click", got, after);
            XCloseDisplay(dpy);
            return 1;
        }
        std::printf("example_readback: after a click at %d, %d it shows the next picture\n", click_x, click_y);
    }
    point_at(dpy, w, got.w / 2, got.h / 2);
    const KeyCode esc = XKeysymToKeycode(dpy, XK_Escape);
    XTestFakeKeyEvent(dpy, esc, True, CurrentTime);
    XTestFakeKeyEvent(dpy, esc, False, CurrentTime);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
}
