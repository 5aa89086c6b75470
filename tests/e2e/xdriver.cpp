// End-to-end driver for the viewer: starts the real program in a real X
// server, feeds it real input through XTEST, and compares the window pixel
// for pixel with pictures computed here from the project's numeric core.
//
// Three X facilities make the observations exact rather than lucky:
//  - Composite: every top-level window is redirected, and the viewer's
//    window pixmap is held by name, so the last frame stays readable after
//    the program has exited (that is how "the paint completes before the
//    exit" is seen);
//  - SIGSTOP/SIGCONT: the program is sampled while stopped, so a paint is
//    seen under way however fast it is or however busy the machine; input
//    meant to arrive during a paint is sent while the program is stopped in
//    the middle of one (left columns already new, right ones still old);
//  - a marker painted over the window by the driver: a program that repaints
//    on an event it should ignore overwrites it, even with the same picture.
//
// Usage: xdriver --program PATH [--shim PATH] [--runtime classic|sdl12compat]
//                [--only NAME,NAME...] [--timeout-scale X] [--list]
// The program command is prefixed with the words of $MANDEL_E2E_WRAPPER
// (for example "valgrind -q --error-exitcode=99"). DISPLAY must name the
// X server to use; the driver owns it for the duration of the run.

#include "escape.hpp"
#include "komplex.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
using secs = std::chrono::duration<double>;

// Timeouts only guard against hangs; a slow build (sanitizers, valgrind)
// stretches them all by this factor.
double timeout_scale = 1.0;

steady::time_point after_seconds(double s)
{
    return steady::now() + std::chrono::duration_cast<steady::duration>(secs(s * timeout_scale));
}

void pause_for(double s)
{
    std::this_thread::sleep_for(secs(s));
}

struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <typename... A>
[[noreturn]] void fail(const A&... a)
{
    std::ostringstream o;
    (o << ... << a);
    throw failure(o.str());
}

std::string hex(std::uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%06x", v);
    return b;
}

// ------------------------------------------------------------ expectations

struct point {
    int x, y;
};

struct view {
    double x1, x2, y1, y2;
};

constexpr view home_view{0.0, 400.0, 0.0, 300.0};

// The program's zoom, written from the behaviour it must have: all four new
// edges come from the old view, through the core's own konv.
view zoomed(const view& v, point p)
{
    return {konv(p.x - 100.0, 400.0, v.x1, v.x2), konv(p.x + 100.0, 400.0, v.x1, v.x2),
            konv(p.y - 75.0, 300.0, v.y1, v.y2), konv(p.y + 75.0, 300.0, v.y1, v.y2)};
}

using picture = std::vector<std::uint32_t>;

constexpr std::size_t picture_size = static_cast<std::size_t>(XX) * YY;

picture render(const view& v)
{
    picture p(picture_size);
    std::array<double, XX> re;
    for (int x = 0; x < XX; ++x)
        re[x] = pixel_re(x, v.x1, v.x2);
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < cores; ++w)
        workers.emplace_back([&, w] {
            for (int y = static_cast<int>(w); y < YY; y += static_cast<int>(cores)) {
                const double im = pixel_im(y, v.y1, v.y2);
                for (int x = 0; x < XX; ++x)
                    p[static_cast<std::size_t>(y) * XX + x] = grey_pixel(escape_count(re[x], im));
            }
        });
    for (auto& t : workers)
        t.join();
    return p;
}

// Pictures are reused across the scenarios (every run starts from the home
// view), so each view is computed once.
const picture& expected(const view& v)
{
    static std::map<std::array<std::uint64_t, 4>, picture> cache;
    const std::array<std::uint64_t, 4> key{std::bit_cast<std::uint64_t>(v.x1), std::bit_cast<std::uint64_t>(v.x2),
                                           std::bit_cast<std::uint64_t>(v.y1), std::bit_cast<std::uint64_t>(v.y2)};
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, render(v)).first;
    return it->second;
}

picture uniform(std::uint32_t value)
{
    return picture(picture_size, value);
}

std::uint32_t at(const picture& p, int x, int y)
{
    return p[static_cast<std::size_t>(y) * XX + x];
}

bool column_equal(const picture& a, const picture& b, int x)
{
    for (int y = 0; y < YY; ++y)
        if (at(a, x, y) != at(b, x, y))
            return false;
    return true;
}

int distinct_columns(const picture& a, const picture& b)
{
    int n = 0;
    for (int x = 0; x < XX; ++x)
        n += column_equal(a, b, x) ? 0 : 1;
    return n;
}

// How many grey levels the part of a picture that a press at p zooms into
// holds: the next picture is that part, twice as large.
int greys_around(const picture& pic, point p)
{
    std::set<std::uint32_t> seen;
    for (int y = std::max(0, p.y - 75); y < std::min(YY, p.y + 75); ++y)
        for (int x = std::max(0, p.x - 100); x < std::min(XX, p.x + 100); ++x)
            seen.insert(at(pic, x, y));
    return static_cast<int>(seen.size());
}

std::string describe_difference(const picture& got, const picture& want)
{
    std::size_t n = 0;
    std::ostringstream first;
    for (int y = 0; y < YY; ++y)
        for (int x = 0; x < XX; ++x)
            if (at(got, x, y) != at(want, x, y)) {
                if (n < 5)
                    first << " (" << x << "," << y << ") is " << hex(at(got, x, y)) << " not " << hex(at(want, x, y))
                          << ";";
                ++n;
            }
    std::ostringstream o;
    o << n << " of " << picture_size << " pixels differ;" << first.str();
    return o.str();
}

// What a left-to-right, column-by-column paint can show: starting from one
// picture, each paint replaces columns from the left until the next picture
// is complete. A capture must be some prefix of one paint in the sequence,
// and paints are never seen going backwards. An unknown starting picture
// (the window before its first paint) allows anything right of the prefix.
class paint_model {
public:
    // `also`, when given, is another picture the window may show where the
    // first paint has not reached yet (see ignored_input).
    explicit paint_model(const picture* start, const picture* also = nullptr) : also_(also)
    {
        seq_.push_back(start);
    }

    void expect(const picture& p) { seq_.push_back(&p); }
    const picture& last() const { return *seq_.back(); }
    std::size_t pending() const { return seq_.size() - 1; }

    // True once the capture shows the last expected picture; throws when
    // the capture cannot come from the paints expected.
    bool observe(const picture& c)
    {
        if (seq_.size() < 2)
            fail("nothing expected to be painted");
        for (std::size_t j = std::max<std::size_t>(cur_, 1); j < seq_.size(); ++j) {
            if (fits(c, j)) {
                cur_ = j;
                return c == *seq_.back();
            }
        }
        // Report against the paint that was under way.
        const std::size_t j = std::max<std::size_t>(cur_, 1);
        std::ostringstream o;
        o << "the window shows something no left-to-right paint of the expected pictures produces: "
          << "during paint " << j << " of " << pending() << " columns 0.." << prefix(c, *seq_[j])
          << " match the new picture but a later column matches neither it nor the old one ("
          << describe_difference(c, *seq_[j]) << ")";
        fail(o.str());
    }

    // Where in the expected paints a capture stands, for messages: "paint j
    // of n, k columns in", or that it fits none.
    std::string locate(const picture& c) const
    {
        for (std::size_t j = 1; j < seq_.size(); ++j)
            if (fits(c, j)) {
                std::ostringstream o;
                o << "it is paint " << j << " of " << pending() << " with " << prefix(c, *seq_[j])
                  << " of " << XX << " columns done";
                return o.str();
            }
        return "it fits no left-to-right paint of the expected pictures";
    }

    // How many columns of the last paint a capture shows, when it is that
    // paint under way and shows at least one column that tells it from the
    // picture before; -1 otherwise.
    int last_paint_progress(const picture& c) const
    {
        const std::size_t j = seq_.size() - 1;
        if (j < 1 || !seq_[j - 1] || !fits(c, j))
            return -1;
        int a = 0;
        while (a < XX && column_equal(*seq_[j - 1], *seq_[j], a))
            ++a;
        const int k = prefix(c, *seq_[j]);
        return k > a ? k : -1;
    }

private:
    static int prefix(const picture& c, const picture& next)
    {
        int k = 0;
        while (k < XX && column_equal(c, next, k))
            ++k;
        return k;
    }

    bool fits(const picture& c, std::size_t j) const
    {
        const picture* old = seq_[j - 1];
        if (!old)
            return true;
        const picture* alt = j == 1 ? also_ : nullptr;
        for (int x = prefix(c, *seq_[j]); x < XX; ++x)
            if (!column_equal(c, *old, x) && !(alt && column_equal(c, *alt, x)))
                return false;
        return true;
    }

    std::vector<const picture*> seq_;
    const picture* also_;
    std::size_t cur_ = 0;
};

// ------------------------------------------------------------------- X

int x_errors = 0;

int note_x_error(Display*, XErrorEvent*)
{
    // The viewer's windows vanish when it exits, possibly in the middle of
    // a request about them; such errors are expected and counted, never fatal.
    ++x_errors;
    return 0;
}

struct xserver {
    Display* dpy = nullptr;
    int screen = 0;
    Window root = 0;
    int width = 0, height = 0;
    GC gc = nullptr;
    Atom wm_protocols = 0, wm_delete = 0, net_wm_pid = 0;

    void open()
    {
        dpy = XOpenDisplay(nullptr);
        if (!dpy)
            fail("cannot connect to the X server named by DISPLAY (", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "unset",
                 ")");
        fcntl(ConnectionNumber(dpy), F_SETFD, FD_CLOEXEC);
        XSetErrorHandler(note_x_error);
        screen = DefaultScreen(dpy);
        root = RootWindow(dpy, screen);
        width = DisplayWidth(dpy, screen);
        height = DisplayHeight(dpy, screen);
        int ev, er, maj, min;
        if (!XTestQueryExtension(dpy, &ev, &er, &maj, &min))
            fail("the X server has no XTEST extension");
        if (!XCompositeQueryExtension(dpy, &ev, &er))
            fail("the X server has no Composite extension");
        maj = 0, min = 4;
        XCompositeQueryVersion(dpy, &maj, &min);
        if (maj == 0 && min < 2)
            fail("the X server's Composite is older than 0.2 (no window pixmaps)");
        XCompositeRedirectSubwindows(dpy, root, CompositeRedirectAutomatic);
        // A key held across a wait (Escape held outside the window, say)
        // must not repeat into the viewer.
        XAutoRepeatOff(dpy);
        gc = XCreateGC(dpy, root, 0, nullptr);
        wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
        wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
        XSync(dpy, False);
        if (x_errors)
            fail("setting up the X server failed (is another compositor running?)");
    }

    void close()
    {
        if (!dpy)
            return;
        XFreeGC(dpy, gc);
        XCloseDisplay(dpy);
        dpy = nullptr;
    }

    KeyCode code(KeySym s) const
    {
        const KeyCode c = XKeysymToKeycode(dpy, s);
        if (c == 0)
            fail("the X server's keymap has no key for ", XKeysymToString(s) ? XKeysymToString(s) : "?");
        return c;
    }
};

xserver X;

struct channel_masks {
    unsigned long red = 0xff0000, green = 0xff00, blue = 0xff;
};

struct window_info {
    Window top = 0;   // child of the root: owns WM_DELETE_WINDOW, gets keys
    Window draw = 0;  // the XX x YY window the picture is drawn in
    int root_x = 0, root_y = 0;
    int off_x = 0, off_y = 0;  // draw's origin inside top
    Pixmap backing = 0;        // top's window pixmap, readable after the end
    channel_masks masks;       // top's visual
};

bool viewable(Window w, XWindowAttributes& a)
{
    return XGetWindowAttributes(X.dpy, w, &a) != 0 && a.map_state == IsViewable;
}

// The deepest viewable window of exactly the picture's size in w's tree.
Window picture_window(Window w)
{
    XWindowAttributes a;
    if (!viewable(w, a))
        return 0;
    Window r, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(X.dpy, w, &r, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && !found; ++i)
            found = picture_window(kids[i]);
        if (kids)
            XFree(kids);
    }
    if (!found && a.width == XX && a.height == YY)
        found = w;
    return found;
}

long window_pid(Window w)
{
    Atom type;
    int format;
    unsigned long n, rest;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(X.dpy, w, X.net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &rest, &data) ==
            Success &&
        data && n == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// Top-level windows that show a picture-sized window, and whose owner (when
// they say) is `pid`; any pid when pid < 0.
std::vector<std::pair<Window, Window>> picture_windows(long pid)
{
    std::vector<std::pair<Window, Window>> out;
    Window r, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(X.dpy, X.root, &r, &parent, &kids, &n))
        return out;
    for (unsigned i = 0; i < n; ++i) {
        const long owner = window_pid(kids[i]);
        if (pid >= 0 && owner >= 0 && owner != pid)
            continue;
        if (const Window d = picture_window(kids[i]))
            out.emplace_back(kids[i], d);
    }
    if (kids)
        XFree(kids);
    return out;
}

// A pixmap has no visual, so its images come without colour masks; the
// masks of the window it belongs to are passed for that case.
bool read_image(Drawable d, int x, int y, int w, int h, picture& out, std::size_t offset_stride = XX,
                channel_masks fallback = {})
{
    const int before = x_errors;
    XImage* img = XGetImage(X.dpy, d, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    XSync(X.dpy, False);
    if (!img || x_errors != before) {
        if (img)
            XDestroyImage(img);
        return false;
    }
    const bool has_masks = img->red_mask || img->green_mask || img->blue_mask;
    const unsigned long rm = has_masks ? img->red_mask : fallback.red;
    const unsigned long gm = has_masks ? img->green_mask : fallback.green;
    const unsigned long bm = has_masks ? img->blue_mask : fallback.blue;
    const auto channel = [](unsigned long v, unsigned long mask) -> std::uint32_t {
        if (!mask)
            return 0;
        const int shift = std::countr_zero(mask);
        const unsigned long bits = mask >> shift;
        unsigned long c = (v & mask) >> shift;
        // Masks on this server are 8 bits wide; anything else is scaled
        // so that a mismatch shows up as different pixels, not a crash.
        return static_cast<std::uint32_t>(bits == 0xff ? c : c * 255 / bits);
    };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const unsigned long v = XGetPixel(img, i, j);
            out[static_cast<std::size_t>(j) * offset_stride + static_cast<std::size_t>(i)] =
                (channel(v, rm) << 16) | (channel(v, gm) << 8) | channel(v, bm);
        }
    XDestroyImage(img);
    return true;
}

// ------------------------------------------------------------- the program

struct options {
    std::string program;
    std::string shim;
    std::string runtime;
    std::vector<std::string> wrapper;
    std::set<std::string> only;
    bool list = false;
};

options opt;

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

std::string temp_dir;

class program {
public:
    using env_change = std::pair<std::string, std::optional<std::string>>;

    program() = default;
    program(const program&) = delete;
    program& operator=(const program&) = delete;
    ~program()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
        }
        if (!out_.empty()) {
            unlink(out_.c_str());
            unlink(err_.c_str());
        }
    }

    void start(const std::vector<env_change>& env)
    {
        static int serial = 0;
        ++serial;
        out_ = temp_dir + "/out." + std::to_string(serial);
        err_ = temp_dir + "/err." + std::to_string(serial);
        std::vector<std::string> args = opt.wrapper;
        args.push_back(opt.program);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ < 0)
            fail("fork failed: ", std::strerror(errno));
        if (pid_ == 0) {
            for (const auto& [name, value] : env) {
                if (value)
                    setenv(name.c_str(), value->c_str(), 1);
                else
                    unsetenv(name.c_str());
            }
            const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int n = ::open("/dev/null", O_RDONLY);
            if (o < 0 || e < 0 || n < 0)
                _exit(126);
            dup2(n, 0);
            dup2(o, 1);
            dup2(e, 2);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }

    pid_t pid() const { return pid_; }

    bool exited()
    {
        if (!exited_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
        return exited_;
    }

    std::string how_it_ended() const
    {
        std::ostringstream o;
        if (WIFEXITED(status_))
            o << "exit status " << WEXITSTATUS(status_);
        else if (WIFSIGNALED(status_))
            o << "signal " << WTERMSIG(status_) << " (" << strsignal(WTERMSIG(status_)) << ")";
        else
            o << "wait status " << status_;
        return o.str();
    }

    int exit_code() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

    // Fails unless the program is still running: every wait checks this so
    // that a crash is reported as one, not as a timeout.
    void require_alive(const char* during)
    {
        if (exited())
            fail("the program ended (", how_it_ended(), ") while ", during, "; its stderr: ", quoted(stderr_text()));
    }

    void wait_exit(steady::time_point deadline, const char* after)
    {
        while (!exited()) {
            if (steady::now() > deadline)
                fail("the program did not end after ", after, "; its stderr: ", quoted(stderr_text()));
            pause_for(0.005);
        }
    }

    void freeze()
    {
        if (!exited() && ::kill(pid_, SIGSTOP) == 0)
            frozen_ = true;
    }

    void thaw()
    {
        if (frozen_ && !exited())
            ::kill(pid_, SIGCONT);
        frozen_ = false;
    }

    bool frozen() const { return frozen_; }

    // User plus system CPU time of the whole process, in clock ticks.
    long cpu_ticks() const
    {
        std::string s = read_file("/proc/" + std::to_string(pid_) + "/stat");
        const auto close = s.rfind(')');
        if (close == std::string::npos)
            return -1;
        std::istringstream in(s.substr(close + 2));
        std::string field;
        long ut = 0, st = 0;
        // Fields after the command name start at 3 (state); utime is 14.
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14)
                ut = std::atol(field.c_str());
            if (i == 15)
                st = std::atol(field.c_str());
        }
        return ut + st;
    }

    std::string maps() const { return read_file("/proc/" + std::to_string(pid_) + "/maps"); }
    std::string stdout_text() const { return read_file(out_); }
    std::string stderr_text() const { return read_file(err_); }

    static std::string quoted(const std::string& s)
    {
        if (s.empty())
            return "(empty)";
        std::string t = s.size() > 2000 ? s.substr(0, 2000) + "..." : s;
        return "\"" + t + "\"";
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    bool frozen_ = false;
    std::string out_, err_;
};

// ------------------------------------------------------------ a scenario run

// The ways the program may be told to end.
enum class ender { escape, ctrl_bracket, close };

const char* ender_name(ender e)
{
    switch (e) {
    case ender::escape:
        return "Escape";
    case ender::ctrl_bracket:
        return "Ctrl+[";
    case ender::close:
        return "WM_DELETE_WINDOW";
    }
    return "?";
}

constexpr std::uint32_t marker_pixel = 0xff00ff;  // no grey level has it

class session {
public:
    explicit session(double budget_seconds) : deadline_(after_seconds(budget_seconds)) {}
    ~session()
    {
        if (win_.backing)
            XFreePixmap(X.dpy, win_.backing);
        // Buttons left down by a failed scenario would turn every later
        // click into a drag.
        for (int b = 1; b <= 9; ++b)
            if (held_[b])
                XTestFakeButtonEvent(X.dpy, static_cast<unsigned>(b), False, CurrentTime);
        // Likewise a key left down (a Ctrl, say) would change later keys.
        for (int k = 0; k < 256; ++k)
            if (keys_down_[k])
                XTestFakeKeyEvent(X.dpy, static_cast<unsigned>(k), False, CurrentTime);
        XSync(X.dpy, False);
    }

    program& prog() { return prog_; }
    const window_info& win() const { return win_; }
    steady::time_point deadline() const { return deadline_; }

    void launch(const std::vector<program::env_change>& env = {})
    {
        std::vector<program::env_change> all{{"SDL_VIDEODRIVER", "x11"}};
        all.insert(all.end(), env.begin(), env.end());
        // A runtime may focus its window with no fallback, leaving the
        // focus on None when the window goes: every later key would be
        // lost. Keys follow the pointer again, as with no window manager.
        XSetInputFocus(X.dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
        sync();
        prog_.start(all);
        bool without_close = false;
        std::pair<Window, Window> seen{0, 0};
        for (;;) {
            prog_.require_alive("its window was awaited");
            if (steady::now() > deadline_)
                fail(without_close ? "the program's window does not take WM_DELETE_WINDOW"
                                   : "no window of the picture's size appeared");
            const auto found = candidates(without_close);
            if (found.size() > 1)
                fail(found.size(), " picture-sized windows taking WM_DELETE_WINDOW appeared; expected one");
            // A window is taken only once it has been there for two looks
            // in a row: sdl12-compat's short-lived window is gone by then.
            if (found.size() == 1 && found[0] == seen && adopt(seen.first, seen.second))
                break;
            seen = found.size() == 1 ? found[0] : std::pair<Window, Window>{0, 0};
            pause_for(0.002);
        }
        check_runtime();
        // Keys go to the window under the pointer (no window manager), and
        // the runtimes need a moment after the pointer enters before they
        // pass keys on.
        move(XX / 2, YY / 2);
        sync();
        focus_ready_ = steady::now() + std::chrono::milliseconds(400);
    }

    // ---- input

    void move(int x, int y)
    {
        XTestFakeMotionEvent(X.dpy, X.screen, win_.root_x + x, win_.root_y + y, CurrentTime);
    }

    // Moves the pointer onto the root window, away from the viewer.
    void move_outside()
    {
        int rx = win_.root_x + XX + 40, ry = win_.root_y + YY + 40;
        if (rx >= X.width || ry >= X.height)
            rx = std::max(0, win_.root_x - 40), ry = std::max(0, win_.root_y - 40);
        if (rx >= win_.root_x && rx < win_.root_x + XX && ry >= win_.root_y && ry < win_.root_y + YY)
            fail("no room for the pointer outside the window");
        XTestFakeMotionEvent(X.dpy, X.screen, rx, ry, CurrentTime);
    }

    void enter(int x, int y)
    {
        move(x, y);
        sync();
        focus_ready_ = steady::now() + std::chrono::milliseconds(400);
    }

    // Gives the keyboard to the root window, as a window manager does when
    // another window is chosen: keys then reach the viewer only when the
    // pointer is over it, whatever focus its runtime took for itself.
    void focus_elsewhere()
    {
        XSetInputFocus(X.dpy, X.root, RevertToPointerRoot, CurrentTime);
        sync();
    }

    // Gives the keyboard back to the viewer's window.
    void focus_window()
    {
        XSetInputFocus(X.dpy, win_.top, RevertToPointerRoot, CurrentTime);
        sync();
        focus_ready_ = steady::now() + std::chrono::milliseconds(400);
    }

    void button(int b, bool down)
    {
        XTestFakeButtonEvent(X.dpy, static_cast<unsigned>(b), down ? True : False, CurrentTime);
        held_[b] = down;
    }

    // The position is reached by a motion first: classic SDL reports a
    // button at the last motion's position.
    void click(int b, point p)
    {
        move(p.x, p.y);
        button(b, true);
        button(b, false);
    }

    void key(KeySym s, bool down)
    {
        await_focus();
        const KeyCode c = X.code(s);
        if (down) {
            // The runtimes tell autorepeat from typing by timestamps: a
            // release and a new press of the same key within one server
            // millisecond count as a repeat, and sdl12-compat then drops
            // both (so Ctrl, '[', Ctrl sent at once arrive as Ctrl+[). A
            // person cannot press one key twice in a millisecond; XTEST
            // can, so the driver spaces such presses out.
            if (last_press_[c] >= synced_at_)
                sync();  // the earlier press has now been handled by the server
            const auto gap = std::chrono::milliseconds(2);
            if (steady::now() - synced_at_ < gap)
                std::this_thread::sleep_for(gap - (steady::now() - synced_at_));
            last_press_[c] = steady::now();
        }
        XTestFakeKeyEvent(X.dpy, c, down ? True : False, CurrentTime);
        keys_down_[c] = down;
    }

    // Presses the keys in order and releases them in reverse: a chord.
    void tap(std::initializer_list<KeySym> chord)
    {
        for (KeySym s : chord)
            key(s, true);
        for (auto it = std::rbegin(chord); it != std::rend(chord); ++it)
            key(*it, false);
    }

    // What a window manager's close button sends.
    void request_close()
    {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = win_.top;
        ev.xclient.message_type = X.wm_protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(X.wm_delete);
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(X.dpy, win_.top, False, NoEventMask, &ev);
    }

    // Sends an ending event. The window's pixmap is taken hold of first:
    // once the event is sent the program may be gone at any moment.
    void end_with(ender e)
    {
        keep_frame();
        switch (e) {
        case ender::escape:
            tap({XK_Escape});
            break;
        case ender::ctrl_bracket:
            tap({XK_Control_L, XK_bracketleft});
            break;
        case ender::close:
            request_close();
            break;
        }
    }

    void sync()
    {
        XSync(X.dpy, False);
        synced_at_ = steady::now();
    }

    // ---- observation

    picture grab()
    {
        picture p(picture_size);
        while (!read_image(win_.draw, 0, 0, XX, YY, p))
            relocate();
        return p;
    }

    picture grab_column(int x)
    {
        picture p(YY);
        while (!read_image(win_.draw, x, 0, 1, YY, p, 1))
            relocate();
        return p;
    }

    // Polls until the window shows the model's last picture, checking that
    // every capture on the way fits a left-to-right paint.
    void await(paint_model& m, const char* what)
    {
        picture c;
        for (;;) {
            prog_.require_alive(what);
            c = grab();
            if (m.observe(c))
                return;
            if (steady::now() > deadline_)
                fail(what, ": timed out; the window still differs from the expected picture: ",
                     describe_difference(c, m.last()));
            pause_for(0.01);
        }
    }

    // Polls until the window equals `want`, accepting anything on the way.
    void await_only(const picture& want, const char* what)
    {
        picture c;
        for (;;) {
            prog_.require_alive(what);
            c = grab();
            if (c == want)
                return;
            if (steady::now() > deadline_)
                fail(what, ": timed out; the window still differs from the expected picture: ",
                     describe_difference(c, want));
            pause_for(0.02);
        }
    }

    // Gives the program time to act on everything sent so far: at least a
    // fixed pause, then until it has used little CPU for a while (it waits
    // for input then). Never fails by itself: what the window shows after
    // it is what is judged.
    void settle()
    {
        sync();
        pause_for(0.25 * timeout_scale);
        const long hz = sysconf(_SC_CLK_TCK);
        const auto give_up = std::min(deadline_, after_seconds(10));
        const double window = 0.3;
        long before = prog_.cpu_ticks();
        while (steady::now() < give_up && !prog_.exited()) {
            pause_for(window);
            const long now = prog_.cpu_ticks();
            if (now >= 0 && before >= 0 && static_cast<double>(now - before) <= 0.25 * window * static_cast<double>(hz))
                return;
            before = now;
        }
    }

    // Settles, then requires the window still to show `want`: a program
    // that went on painting after the expected picture would be caught.
    void require_stays(const picture& want, const char* what)
    {
        settle();
        prog_.require_alive(what);
        const picture c = grab();
        if (c != want)
            fail(what, ": the window changed after showing the expected picture: ", describe_difference(c, want));
    }

    // Waits until a paint of `next` (over `prev`, or over an unknown window
    // when prev is null) is seen under way, and stops the program there.
    // The program is sampled like under a stroboscope: stopped, looked at,
    // let run for a fraction of a millisecond, so that even a short paint
    // is seen part-way however busy the machine is. Returns with the
    // program stopped in every case; false when the paint was over before
    // it could be seen under way.
    bool hold_during_paint(const picture* prev, const picture& next)
    {
        int a = 0, b = XX - 1;
        if (prev) {
            while (a < XX && column_equal(*prev, next, a))
                ++a;
            while (b >= 0 && column_equal(*prev, next, b))
                --b;
            if (a >= b)
                fail("internal: the two pictures are too alike to see a paint between them");
        }
        picture want_a(YY), want_b(YY);
        for (int y = 0; y < YY; ++y)
            want_a[y] = at(next, a, y), want_b[y] = at(next, b, y);
        for (;;) {
            prog_.require_alive("a paint was awaited");
            if (steady::now() > deadline_)
                fail("timed out waiting for a paint to begin");
            const int relocations = relocations_;
            prog_.freeze();
            if (grab_column(a) == want_a) {
                // Requests sent just before the stop may still be landing.
                pause_for(0.02);
                sync();
                const bool under_way = grab_column(b) != want_b;
                // A window replaced meanwhile is painted afresh: look again.
                if (relocations == relocations_ && prog_.frozen())
                    return under_way;
            }
            prog_.thaw();
            pause_for(0.0003);
        }
    }

    // As hold_during_paint, for scenarios that are about input arriving
    // during a paint: on the classic runtime, which presents every column
    // at once, a paint that is never seen under way means the picture was
    // not shown column by column. sdl12-compat presents only every few
    // tens of milliseconds, so there a short paint may slip through.
    void hold_during_paint_or_fail(const picture* prev, const picture& next)
    {
        if (hold_during_paint(prev, next))
            return;
        if (opt.runtime == "classic")
            fail("the paint was never seen under way: the window must show the picture column by column");
        std::printf("    note: the paint ended before it could be caught; the input came just after it\n");
    }

    void paint_marker()
    {
        XSetForeground(X.dpy, X.gc, marker_pixel);
        XFillRectangle(X.dpy, win_.draw, X.gc, 0, 0, XX, YY);
        sync();
        const picture c = grab();
        if (c != uniform(marker_pixel))
            fail("the driver's marker could not be painted over the window: ",
                 describe_difference(c, uniform(marker_pixel)));
    }

    // The end: the program must exit with `code`, and its last frame (read
    // from the window pixmap the driver holds) must be `last`.
    void expect_exit(int code, const picture* last, const char* after, const paint_model* story = nullptr)
    {
        sync();
        prog_.thaw();
        prog_.wait_exit(deadline_, after);
        if (prog_.exit_code() != code)
            fail("after ", after, " the program ended with ", prog_.how_it_ended(), ", expected exit status ", code,
                 "; its stderr: ", program::quoted(prog_.stderr_text()));
        if (last) {
            picture c(picture_size);
            if (!read_image(win_.backing, win_.off_x, win_.off_y, XX, YY, c, XX, win_.masks))
                fail("the window pixmap could not be read after the end");
            // sdl12-compat presents at most every few tens of milliseconds
            // and drops the presents still pending when the program quits;
            // so there the last frame may miss the final columns of the
            // last paint, which the program did draw. It must still show
            // that paint well under way: every queued press was handled.
            const int done = story ? story->last_paint_progress(c) : -1;
            if (c != *last && opt.runtime == "sdl12compat" && done > 0)
                std::printf("    note: the last frame shows %d of %d columns of the last paint "
                            "(sdl12-compat drops presents pending at exit)\n",
                            done, XX);
            else if (c != *last)
                fail("the last frame before the end after ", after, " is not the expected picture (",
                     story ? story->locate(c) : "", "): ", describe_difference(c, *last));
        }
        const std::string err = prog_.stderr_text();
        if (!err.empty())
            std::printf("    note: stderr of the program: %s\n", program::quoted(err).c_str());
    }

private:
    // The program's window is the picture-sized one that takes
    // WM_DELETE_WINDOW: sdl12-compat maps and destroys another window of
    // the same size while it starts (which sometimes takes it too).
    std::vector<std::pair<Window, Window>> candidates(bool& without_close)
    {
        std::vector<std::pair<Window, Window>> out;
        for (const auto& w : picture_windows(prog_.pid())) {
            if (handles_close(w.first))
                out.push_back(w);
            else
                without_close = true;
        }
        return out;
    }

    // Called when a read of the window failed: the window is gone. Unless
    // the program has gone too, it must have made another one.
    void relocate()
    {
        prog_.require_alive("its window was being read");
        if (steady::now() > deadline_)
            fail("the program's window vanished and no other took its place");
        // A stopped program cannot make its new window.
        prog_.thaw();
        ++relocations_;
        pause_for(0.005);
        bool without_close = false;
        const auto found = candidates(without_close);
        if (found.size() == 1 && found[0].first != win_.top && adopt(found[0].first, found[0].second))
            std::printf("    note: the program's window was replaced by another\n");
    }

    bool adopt(Window top, Window draw)
    {
        XWindowAttributes a;
        if (!viewable(top, a))
            return false;
        Window child;
        const int before = x_errors;
        XTranslateCoordinates(X.dpy, draw, X.root, 0, 0, &win_.root_x, &win_.root_y, &child);
        XTranslateCoordinates(X.dpy, draw, top, 0, 0, &win_.off_x, &win_.off_y, &child);
        XSync(X.dpy, False);
        if (x_errors != before)
            return false;
        win_.top = top;
        win_.draw = draw;
        win_.masks = {a.visual->red_mask, a.visual->green_mask, a.visual->blue_mask};
        return true;
    }

    // Takes hold of the window's current pixmap, so that what it shows
    // stays readable after the program has gone. The server gives a window
    // a new pixmap whenever it is mapped again, so this is done just
    // before the end, never earlier.
    void keep_frame()
    {
        if (win_.backing)
            XFreePixmap(X.dpy, win_.backing);
        const int before = x_errors;
        win_.backing = XCompositeNameWindowPixmap(X.dpy, win_.top);
        XSync(X.dpy, False);
        if (x_errors != before)
            fail("the window's pixmap could not be held (is the window still mapped?)");
        // The pixmap must be the one the window shows. Requests the program
        // sent before it was stopped may still be landing, so the two are
        // compared until they agree.
        const auto give_up = after_seconds(2);
        for (;;) {
            picture a = grab(), b(picture_size);
            if (!read_image(win_.backing, win_.off_x, win_.off_y, XX, YY, b, XX, win_.masks))
                fail("the held window pixmap cannot be read");
            if (a == b)
                return;
            if (steady::now() > give_up)
                fail("the held window pixmap does not show what the window shows: ", describe_difference(b, a));
            pause_for(0.01);
        }
    }

    bool handles_close(Window w)
    {
        Atom* protocols = nullptr;
        int n = 0;
        bool ok = false;
        if (XGetWMProtocols(X.dpy, w, &protocols, &n)) {
            for (int i = 0; i < n; ++i)
                ok = ok || protocols[i] == X.wm_delete;
            XFree(protocols);
        }
        return ok;
    }

    // The runtime under test must be the one asked for: a mix-up would
    // quietly test the other one twice.
    void check_runtime()
    {
        if (opt.runtime.empty())
            return;
        const std::string m = prog_.maps();
        const bool compat = m.find("libSDL2") != std::string::npos;
        const bool any = m.find("libSDL") != std::string::npos;
        if (!any)
            fail("no SDL library is mapped into the program");
        if (compat != (opt.runtime == "sdl12compat"))
            fail("the program runs on ", compat ? "sdl12-compat" : "classic SDL 1.2", ", not on ", opt.runtime);
    }

    void await_focus()
    {
        const auto now = steady::now();
        if (now < focus_ready_)
            std::this_thread::sleep_for(focus_ready_ - now);
    }

    program prog_;
    window_info win_;
    steady::time_point deadline_;
    steady::time_point focus_ready_{};
    std::array<bool, 10> held_{};
    std::array<steady::time_point, 256> last_press_{};
    std::array<bool, 256> keys_down_{};
    int relocations_ = 0;
    steady::time_point synced_at_{};
};

// --------------------------------------------------------------- scenarios

constexpr double budget = 60.0;

// Starts the program and waits for the first picture, watching it paint.
void start_and_await_first(session& s)
{
    s.launch();
    paint_model m(nullptr);
    m.expect(expected(home_view));
    s.await(m, "the first picture was awaited");
}

void first_picture()
{
    session s(budget);
    start_and_await_first(s);
    const picture& p = expected(home_view);
    s.require_stays(p, "after the first picture");
    s.end_with(ender::escape);
    s.expect_exit(0, &p, "Escape");
}

// Left presses made one after the other, each awaited before the next.
void zooms_in_turn(const std::vector<point>& presses)
{
    session s(budget);
    start_and_await_first(s);
    view v = home_view;
    for (point p : presses) {
        const picture& before = expected(v);
        v = zoomed(v, p);
        paint_model m(&before);
        m.expect(expected(v));
        s.click(1, p);
        s.sync();
        s.await(m, "a zoom was awaited");
        s.require_stays(expected(v), "after a zoom");
    }
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(v), "Escape");
}

// Left presses made while a paint is under way: `lead` (if any) starts the
// paint that the others interrupt; without it they interrupt the first one.
void presses_during_paint(std::optional<point> lead, const std::vector<point>& queued)
{
    session s(budget);
    view v = home_view;
    paint_model m(nullptr);
    const picture* shown = nullptr;
    if (lead) {
        start_and_await_first(s);
        shown = &expected(v);
        m = paint_model(shown);
        v = zoomed(v, *lead);
        m.expect(expected(v));
        s.click(1, *lead);
        s.sync();
    } else {
        s.launch();
        m.expect(expected(v));
    }
    s.hold_during_paint_or_fail(shown, expected(v));
    for (point p : queued) {
        v = zoomed(v, p);
        m.expect(expected(v));
        s.click(1, p);
    }
    s.sync();
    s.prog().thaw();
    s.await(m, "the queued zooms were awaited");
    s.require_stays(expected(v), "after the queued zooms");
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(v), "Escape");
}

// Input the program must ignore. Each returns the left presses it made
// (which do zoom), usually none.
using input_steps = std::function<std::vector<point>(session&)>;

input_steps clicks_of(int b, std::vector<point> where)
{
    return [b, where](session& s) {
        for (point p : where)
            s.click(b, p);
        return std::vector<point>{};
    };
}

input_steps motions(int held, unsigned seed, int count)
{
    return [held, seed, count](session& s) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> dx(0, XX - 1), dy(0, YY - 1);
        s.move(dx(rng), dy(rng));
        if (held)
            s.button(held, true);
        for (int i = 0; i < count; ++i)
            s.move(dx(rng), dy(rng));
        if (held)
            s.button(held, false);
        return std::vector<point>{};
    };
}

input_steps keys(std::vector<std::vector<KeySym>> chords)
{
    return [chords](session& s) {
        for (const auto& c : chords) {
            for (KeySym k : c)
                s.key(k, true);
            for (auto it = c.rbegin(); it != c.rend(); ++it)
                s.key(*it, false);
        }
        return std::vector<point>{};
    };
}

// The press happens elsewhere (on the root window, which nobody listens
// to), so the viewer sees only the release: what a drag from another window
// into this one looks like.
std::vector<point> left_release_alone(session& s)
{
    s.move_outside();
    s.button(1, true);
    s.enter(150, 100);
    s.move(260, 190);
    s.button(1, false);
    return {};
}

std::vector<point> escape_release_alone(session& s)
{
    s.focus_elsewhere();
    s.move_outside();
    s.sync();
    s.key(XK_Escape, true);
    s.enter(220, 140);
    s.focus_window();
    s.key(XK_Escape, false);
    return {};
}

// A left drag zooms once, at the press; the motion and the release do not.
std::vector<point> left_drag(session& s)
{
    const point press{90, 210};
    s.move(press.x, press.y);
    s.button(1, true);
    for (int i = 1; i <= 40; ++i)
        s.move(press.x + i * 7, press.y - i * 4);
    s.button(1, false);
    return {press};
}

// The ignored input is sent to an idle program over a marker it did not
// paint; the marker must survive (nothing was painted), then a sentinel
// left press must give exactly the one-zoom-later view (nothing was zoomed
// or shifted).
void ignored_input(const input_steps& steps)
{
    session s(budget);
    start_and_await_first(s);
    s.require_stays(expected(home_view), "after the first picture");
    s.paint_marker();
    const picture marker = uniform(marker_pixel);
    const std::vector<point> zooms = steps(s);
    s.settle();
    s.prog().require_alive("the ignored input was being handled");
    view v = home_view;
    for (point p : zooms)
        v = zoomed(v, p);
    const picture* shown = &marker;
    if (zooms.empty()) {
        const picture c = s.grab();
        if (c != marker)
            fail("the program painted in answer to input it must ignore: ", describe_difference(c, marker));
    } else {
        paint_model m(&marker, &expected(home_view));
        m.expect(expected(v));
        s.await(m, "the zoom made by the input was awaited");
        shown = &expected(v);
    }
    const point sentinel{310, 95};
    v = zoomed(v, sentinel);
    // sdl12-compat presents its whole surface each time, so the first
    // column of the sentinel's paint may bring back the program's own last
    // picture everywhere the paint has not reached yet.
    paint_model m(shown, zooms.empty() ? &expected(home_view) : nullptr);
    m.expect(expected(v));
    s.click(1, sentinel);
    s.sync();
    s.await(m, "the sentinel zoom was awaited");
    s.require_stays(expected(v), "after the sentinel zoom");
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(v), "Escape");
}

// The program must end on `e`, at once when idle, or after the paints of
// the presses queued before it when it comes during a paint.
void ending(ender e, bool during_paint)
{
    session s(budget);
    start_and_await_first(s);
    view v = home_view;
    paint_model m(&expected(v));
    if (during_paint) {
        s.require_stays(expected(v), "after the first picture");
        const point first{140, 200}, second{330, 60};
        const picture& before = expected(v);
        v = zoomed(v, first);
        m.expect(expected(v));
        s.click(1, first);
        s.sync();
        s.hold_during_paint_or_fail(&before, expected(v));
        v = zoomed(v, second);
        m.expect(expected(v));
        s.click(1, second);
        s.end_with(e);
    } else {
        s.end_with(e);
    }
    s.expect_exit(0, &expected(v), ender_name(e), &m);
}

void no_display()
{
    // A display number nobody serves: no socket, no lock.
    int n = 150;
    for (; n < 400; ++n) {
        struct stat st;
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n), lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (stat(sock.c_str(), &st) != 0 && stat(lock.c_str(), &st) != 0)
            break;
    }
    session s(budget);
    s.prog().start({{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", ":" + std::to_string(n)}});
    s.prog().wait_exit(s.deadline(), "it was started without a reachable X server");
    if (s.prog().exit_code() != 1)
        fail("without an X server the program ended with ", s.prog().how_it_ended(), ", expected exit status 1");
    const std::string out = s.prog().stdout_text(), err = s.prog().stderr_text();
    if (!out.empty() || !err.empty())
        fail("without an X server the program wrote: stdout ", program::quoted(out), ", stderr ",
             program::quoted(err));
}

void window_refused()
{
    if (opt.shim.empty())
        fail("no fault-injection shim given (--shim)");
    const char* asan = std::getenv("ASAN_OPTIONS");
    const char* preload = std::getenv("LD_PRELOAD");
    session s(budget);
    // A sanitized program insists on its runtime coming first among the
    // preloads; the shim does not use it, so the order does not matter.
    s.prog().start({{"SDL_VIDEODRIVER", "x11"},
                    {"LD_PRELOAD", opt.shim + (preload && *preload ? std::string(":") + preload : "")},
                    {"ASAN_OPTIONS", std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") +
                                         "verify_asan_link_order=0"}});
    bool seen = false;
    while (!s.prog().exited()) {
        if (!picture_windows(s.prog().pid()).empty())
            seen = true;
        if (steady::now() > s.deadline())
            fail("the program did not end when its window could not be opened");
        pause_for(0.005);
    }
    if (seen)
        fail("a picture-sized window appeared although opening it was refused");
    if (s.prog().exit_code() != 1)
        fail("with its window refused the program ended with ", s.prog().how_it_ended(),
             ", expected exit status 1");
    const std::string err = s.prog().stderr_text();
    const auto nl = std::count(err.begin(), err.end(), '\n');
    if (err.size() < 2 || nl != 1 || err.back() != '\n')
        fail("with its window refused the program must write exactly one line to stderr, it wrote ",
             program::quoted(err));
    std::printf("    stderr: %s", err.c_str());
}

// Keys that end nothing: single keys only, so that no two of them ever
// form a chord with Ctrl.
const std::vector<KeySym> harmless_keys = {
    XK_a,      XK_s,         XK_q,    XK_z,    XK_1,    XK_9,     XK_space, XK_Return, XK_Tab,  XK_BackSpace,
    XK_Up,     XK_Down,      XK_Left, XK_Right, XK_Home, XK_End,  XK_Prior, XK_Next,  XK_Insert, XK_Delete,
    XK_F1,     XK_F2,        XK_F5,   XK_F10,  XK_F12,  XK_Shift_L, XK_Control_L, XK_Alt_L, XK_bracketleft,
    XK_bracketright, XK_minus, XK_period,
};

// Thousands of ignored events, during paints and between them, around a
// known number of left presses; afterwards the picture must be that of the
// left presses alone.
void storm()
{
    session s(budget * 2);
    start_and_await_first(s);
    s.require_stays(expected(home_view), "after the first picture");
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> dx(0, XX - 1), dy(0, YY - 1), pct(0, 99), other(2, 5),
        keyi(0, static_cast<int>(harmless_keys.size()) - 1), run(3, 12);
    int motions = 0, presses = 0, keys_sent = 0, held = 0;
    const auto burst = [&](int actions) {
        for (int i = 0; i < actions; ++i) {
            const int r = pct(rng);
            if (r < 55) {
                s.move(dx(rng), dy(rng));
                ++motions;
            } else if (r < 72) {
                s.click(other(rng), {dx(rng), dy(rng)});
                ++presses;
            } else if (r < 82) {
                const int b = other(rng);
                s.move(dx(rng), dy(rng));
                s.button(b, true);
                for (int k = run(rng); k > 0; --k, ++motions)
                    s.move(dx(rng), dy(rng));
                s.button(b, false);
                ++presses;
            } else {
                s.tap({harmless_keys[static_cast<std::size_t>(keyi(rng))]});
                ++keys_sent;
            }
        }
    };
    view v = home_view;
    paint_model m(&expected(v));
    bool settled = true;  // whether the window shows the last expected picture: every other round
    const int rounds = 8;
    for (int r = 0; r < rounds; ++r) {
        burst(120);
        const picture& before = expected(v);
        // A press that would zoom into a region of one colour would leave
        // nothing to tell the next paints apart by, so such places are
        // passed over.
        point p{dx(rng), dy(rng)};
        for (int tries = 0; greys_around(before, p) < 6 || distinct_columns(before, expected(zoomed(v, p))) < 2;
             ++tries) {
            if (tries > 500)
                fail("internal: no press found that keeps the storm's pictures distinct");
            p = {dx(rng), dy(rng)};
        }
        v = zoomed(v, p);
        m.expect(expected(v));
        s.click(1, p);
        s.sync();
        if (settled) {
            // The paint is caught and held while the burst piles up.
            held += s.hold_during_paint(&before, expected(v)) ? 1 : 0;
            burst(380);
            s.sync();
            s.prog().thaw();
        } else {
            // The burst races the paint, and the next round's press may
            // come before this paint is over.
            burst(380);
            s.sync();
        }
        settled = r % 2 == 1;
        if (settled)
            s.await(m, "a zoom inside the storm was awaited");
    }
    s.await(m, "the storm's zooms were awaited");
    s.require_stays(expected(v), "after the storm");
    std::printf("    storm: %d motions, %d presses of buttons 2-5, %d keys, %d left presses; %d bursts held "
                "back behind a paint caught under way\n",
                motions, presses, keys_sent, rounds, held);
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(v), "Escape after the storm");
}

// A burst of ignored input, one left press in the middle of it and an
// ending event at its end, all held back behind a paint: the burst must
// push out neither the press nor the end.
void burst_then_end(ender e)
{
    session s(budget);
    start_and_await_first(s);
    s.require_stays(expected(home_view), "after the first picture");
    std::mt19937 rng(77 + static_cast<unsigned>(e));
    std::uniform_int_distribution<int> dx(0, XX - 1), dy(0, YY - 1), other(2, 5),
        keyi(0, static_cast<int>(harmless_keys.size()) - 1);
    view v = home_view;
    paint_model m(&expected(v));
    const point first{250, 170}, second{dx(rng), dy(rng)};
    const picture& before = expected(v);
    v = zoomed(v, first);
    m.expect(expected(v));
    s.click(1, first);
    s.sync();
    s.hold_during_paint_or_fail(&before, expected(v));
    for (int i = 0; i < 400; ++i) {
        s.move(dx(rng), dy(rng));
        if (i % 4 == 0)
            s.click(other(rng), {dx(rng), dy(rng)});
        if (i % 5 == 0)
            s.tap({harmless_keys[static_cast<std::size_t>(keyi(rng))]});
    }
    v = zoomed(v, second);
    m.expect(expected(v));
    s.click(1, second);
    for (int i = 0; i < 300; ++i) {
        s.move(dx(rng), dy(rng));
        if (i % 3 == 0)
            s.click(other(rng), {dx(rng), dy(rng)});
    }
    s.end_with(e);
    s.expect_exit(0, &expected(v), ender_name(e), &m);
}

// Hundreds of left presses queued during the first paint, far past the
// depth where the view's edges become equal. The first press centres the
// view on -i, a point on the set's boundary, and the others zoom at the
// window's centre, so that the pictures keep changing as long as the
// doubles allow. The pointer wanders between presses, as a hand's would:
// SDL's own queue (127 events) would then hold fewer presses than the
// pictures need to stop changing, so a lost press shows.
void flood(int count, bool close_queued)
{
    session s(budget * 3);
    s.launch();
    std::mt19937 rng(4242 + static_cast<unsigned>(count));
    std::uniform_int_distribution<int> wander(-40, 40);
    std::vector<point> presses{{200, 75}};
    presses.resize(static_cast<std::size_t>(count), {XX / 2, YY / 2});
    std::vector<view> views{home_view};
    for (point p : presses)
        views.push_back(zoomed(views.back(), p));
    const picture& last = expected(views.back());
    std::size_t same_from = views.size() - 1;
    while (same_from > 0 && expected(views[same_from - 1]) == last)
        --same_from;
    if (same_from < 30 || same_from > presses.size() / 2)
        fail("internal: the flood's pictures stop changing after press ", same_from, ", too early or too late");

    s.hold_during_paint(nullptr, expected(home_view));
    for (point p : presses) {
        s.move(p.x + wander(rng), p.y + wander(rng));
        s.move(p.x + wander(rng), p.y + wander(rng));
        s.click(1, p);
    }
    if (close_queued)
        s.end_with(ender::close);
    s.sync();
    s.prog().thaw();
    std::printf("    flood: %d left presses; the pictures stop changing after press %zu\n", count, same_from);
    if (close_queued) {
        s.expect_exit(0, &last, "a close request queued behind the flood");
        return;
    }
    s.await_only(last, "the flood's last picture was awaited");
    s.require_stays(last, "after the flood");
    s.end_with(ender::escape);
    s.expect_exit(0, &last, "Escape after the flood");
}

struct scenario {
    std::string name;
    std::function<void()> body;
};

std::vector<scenario> all_scenarios()
{
    std::vector<scenario> list;
    list.push_back({"first_picture", first_picture});

    const struct {
        const char* name;
        std::vector<point> presses;
    } zoom_rows[] = {
        {"zoom_centre", {{200, 150}}},
        {"zoom_top_left_corner", {{0, 0}}},
        {"zoom_bottom_right_corner", {{399, 299}}},
        {"zoom_three_in_turn", {{0, 299}, {399, 0}, {137, 211}}},
    };
    for (const auto& r : zoom_rows)
        list.push_back({r.name, [p = r.presses] { zooms_in_turn(p); }});

    list.push_back({"two_presses_during_first_paint", [] { presses_during_paint(std::nullopt, {{120, 80}, {310, 240}}); }});
    list.push_back(
        {"two_presses_during_a_zoom_paint", [] { presses_during_paint(point{250, 100}, {{60, 200}, {380, 20}}); }});

    const struct {
        const char* name;
        input_steps steps;
    } ignored_rows[] = {
        {"ignores_right_click", clicks_of(3, {{50, 60}, {200, 150}, {399, 299}})},
        {"ignores_middle_click", clicks_of(2, {{300, 200}, {10, 280}})},
        {"ignores_wheel_up", clicks_of(4, {{200, 150}, {200, 150}, {120, 40}, {330, 260}, {5, 5}})},
        {"ignores_wheel_down", clicks_of(5, {{200, 150}, {200, 150}, {120, 40}, {330, 260}, {5, 5}})},
        {"ignores_extra_buttons", [](session& s) {
             for (int b = 6; b <= 9; ++b)
                 s.click(b, {40 * b, 30 * b});
             return std::vector<point>{};
         }},
        {"ignores_motion", motions(0, 11, 300)},
        {"ignores_motion_with_right_held", motions(3, 12, 200)},
        {"ignores_motion_with_middle_held", motions(2, 13, 200)},
        {"ignores_left_release_alone", left_release_alone},
        {"left_drag_zooms_once_at_press", left_drag},
        {"ignores_letters_and_digits", keys({{XK_a}, {XK_q}, {XK_z}, {XK_m}, {XK_0}, {XK_1}, {XK_9}})},
        {"ignores_arrows_and_editing_keys",
         keys({{XK_Up}, {XK_Down}, {XK_Left}, {XK_Right}, {XK_Home}, {XK_End}, {XK_Prior}, {XK_Next}, {XK_Insert},
               {XK_Delete}})},
        {"ignores_function_keys",
         keys({{XK_F1}, {XK_F2}, {XK_F3}, {XK_F4}, {XK_F5}, {XK_F6}, {XK_F7}, {XK_F8}, {XK_F9}, {XK_F10}, {XK_F11},
               {XK_F12}})},
        {"ignores_enter_space_tab_backspace", keys({{XK_Return}, {XK_KP_Enter}, {XK_space}, {XK_Tab}, {XK_BackSpace}})},
        {"ignores_modifiers_alone",
         keys({{XK_Shift_L}, {XK_Shift_R}, {XK_Control_L}, {XK_Control_R}, {XK_Alt_L}, {XK_Super_L}})},
        // The control characters next to 27, and Escape's neighbours on
        // other modifiers.
        {"ignores_control_chords_beside_ctrl_bracket",
         keys({{XK_Control_L, XK_a},
               {XK_Control_L, XK_z},
               {XK_Control_L, XK_bracketright},
               {XK_Control_L, XK_backslash},
               {XK_Control_L, XK_2},
               {XK_Control_L, XK_4},
               {XK_Shift_L, XK_bracketleft},
               {XK_Alt_L, XK_bracketleft},
               {XK_bracketleft}})},
        {"ignores_escape_release_alone", escape_release_alone},
    };
    for (const auto& r : ignored_rows)
        list.push_back({r.name, [st = r.steps] { ignored_input(st); }});

    for (ender e : {ender::escape, ender::ctrl_bracket, ender::close}) {
        const std::string n = e == ender::escape ? "escape" : e == ender::ctrl_bracket ? "ctrl_bracket" : "close";
        list.push_back({"ends_on_" + n, [e] { ending(e, false); }});
        list.push_back({"ends_on_" + n + "_after_queued_zooms", [e] { ending(e, true); }});
        list.push_back({"burst_keeps_press_and_" + n, [e] { burst_then_end(e); }});
    }

    list.push_back({"no_x_server", no_display});
    list.push_back({"window_cannot_be_opened", window_refused});
    list.push_back({"storm", storm});
    list.push_back({"flood_400_presses", [] { flood(400, false); }});
    list.push_back({"flood_200_presses_then_close", [] { flood(200, true); }});
    return list;
}

std::vector<std::string> split(const std::string& s, const char* seps)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t b = s.find_first_not_of(seps, i);
        if (b == std::string::npos)
            break;
        const std::size_t e = s.find_first_of(seps, b);
        out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
        i = e == std::string::npos ? s.size() : e;
    }
    return out;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: xdriver --program PATH [--shim PATH] [--runtime classic|sdl12compat]\n"
                 "               [--only NAME,...] [--timeout-scale X] [--list]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                std::exit(usage());
            return argv[++i];
        };
        if (a == "--program")
            opt.program = value();
        else if (a == "--shim")
            opt.shim = value();
        else if (a == "--runtime")
            opt.runtime = value();
        else if (a == "--only")
            for (auto& n : split(value(), ", "))
                opt.only.insert(n);
        else if (a == "--timeout-scale")
            timeout_scale = std::max(1.0, std::atof(value().c_str()));
        else if (a == "--list")
            opt.list = true;
        else
            return usage();
    }
    if (const char* w = std::getenv("MANDEL_E2E_WRAPPER"))
        opt.wrapper = split(w, " \t");
    if (!opt.runtime.empty() && opt.runtime != "classic" && opt.runtime != "sdl12compat")
        return usage();

    const std::vector<scenario> scenarios = all_scenarios();
    if (opt.list) {
        for (const auto& sc : scenarios)
            std::printf("%s\n", sc.name.c_str());
        return 0;
    }
    if (opt.program.empty())
        return usage();
    for (const auto& n : opt.only)
        if (std::none_of(scenarios.begin(), scenarios.end(), [&](const scenario& sc) { return sc.name == n; })) {
            std::fprintf(stderr, "xdriver: no scenario named %s (see --list)\n", n.c_str());
            return 2;
        }

    char tmpl[] = "/tmp/mandel-e2e.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("xdriver: mkdtemp");
        return 2;
    }
    temp_dir = tmpl;

    try {
        X.open();
    } catch (const failure& f) {
        std::fprintf(stderr, "xdriver: %s\n", f.what());
        rmdir(temp_dir.c_str());
        return 2;
    }

    std::vector<std::string> failed;
    int passed = 0;
    for (const auto& sc : scenarios) {
        if (!opt.only.empty() && !opt.only.count(sc.name))
            continue;
        std::printf("[ RUN  ] %s\n", sc.name.c_str());
        std::fflush(stdout);
        const auto t0 = steady::now();
        std::string why;
        try {
            sc.body();
        } catch (const failure& f) {
            why = f.what();
        } catch (const std::exception& e) {
            why = std::string("unexpected error: ") + e.what();
        }
        const double took = secs(steady::now() - t0).count();
        if (why.empty()) {
            ++passed;
            std::printf("[   OK ] %s (%.1f s)\n", sc.name.c_str(), took);
        } else {
            failed.push_back(sc.name);
            std::printf("[ FAIL ] %s (%.1f s): %s\n", sc.name.c_str(), took, why.c_str());
        }
        std::fflush(stdout);
    }
    X.close();
    rmdir(temp_dir.c_str());

    for (const auto& n : failed)
        std::printf("failed: %s\n", n.c_str());
    std::printf("xdriver: %d passed, %zu failed\n", passed, failed.size());
    return failed.empty() ? 0 : 1;
}
