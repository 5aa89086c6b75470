#include "wayland.hpp"

#include <rfb/rfbclient.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <variant>

namespace e2e {

namespace {

// ---- the little JSON that sway's IPC answers with

struct json;
using json_object = std::map<std::string, json>;
using json_array = std::vector<json>;

struct json {
    std::variant<std::nullptr_t, bool, double, std::string, json_array, json_object> v;

    const json* get(const std::string& k) const
    {
        const auto* o = std::get_if<json_object>(&v);
        if (!o)
            return nullptr;
        const auto it = o->find(k);
        return it == o->end() ? nullptr : &it->second;
    }
    double num(const std::string& k, double otherwise = -1) const
    {
        const json* j = get(k);
        const double* d = j ? std::get_if<double>(&j->v) : nullptr;
        return d ? *d : otherwise;
    }
    std::string str(const std::string& k) const
    {
        const json* j = get(k);
        const std::string* s = j ? std::get_if<std::string>(&j->v) : nullptr;
        return s ? *s : std::string();
    }
};

class json_reader {
public:
    explicit json_reader(const std::string& s) : s_(s) {}

    json value()
    {
        space();
        if (i_ >= s_.size())
            bad();
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            json_object o;
            space();
            if (peek('}'))
                return {o};
            for (;;) {
                space();
                std::string k = string();
                space();
                expect(':');
                o[k] = value();
                space();
                if (peek('}'))
                    return {o};
                expect(',');
            }
        }
        if (c == '[') {
            ++i_;
            json_array a;
            space();
            if (peek(']'))
                return {a};
            for (;;) {
                a.push_back(value());
                space();
                if (peek(']'))
                    return {a};
                expect(',');
            }
        }
        if (c == '"')
            return {string()};
        if (s_.compare(i_, 4, "true") == 0)
            return i_ += 4, json{true};
        if (s_.compare(i_, 5, "false") == 0)
            return i_ += 5, json{false};
        if (s_.compare(i_, 4, "null") == 0)
            return i_ += 4, json{nullptr};
        char* end = nullptr;
        const double d = std::strtod(s_.c_str() + i_, &end);
        if (end == s_.c_str() + i_)
            bad();
        i_ = static_cast<std::size_t>(end - s_.c_str());
        return {d};
    }

private:
    [[noreturn]] void bad() { fail("the compositor's answer is not JSON near offset ", i_); }
    void space()
    {
        while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_]))
            ++i_;
    }
    bool peek(char c)
    {
        if (i_ < s_.size() && s_[i_] == c)
            return ++i_, true;
        return false;
    }
    void expect(char c)
    {
        if (!peek(c))
            bad();
    }
    std::string string()
    {
        expect('"');
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c == '\\' && i_ < s_.size()) {
                c = s_[i_++];
                if (c == 'u') {
                    // Names here are ASCII; anything else only needs to
                    // stay distinct, not readable.
                    out += '?';
                    i_ += 4;
                    continue;
                }
                c = c == 'n' ? '\n' : c == 't' ? '\t' : c;
            }
            out += c;
        }
        expect('"');
        return out;
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

// ---- child processes

// Ends a child: politely first, then not.
void finish(pid_t& pid, bool hard)
{
    if (pid <= 0)
        return;
    ::kill(pid, hard ? SIGKILL : SIGTERM);
    int st = 0;
    const auto give_up = steady::now() + std::chrono::seconds(3);
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (steady::now() > give_up) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        pause_for(0.005);
    }
    ::kill(-pid, SIGKILL);
    pid = -1;
}

bool gone(pid_t pid)
{
    int st;
    return pid <= 0 || waitpid(pid, &st, WNOHANG) == pid;
}

std::string tail_of(const std::string& path)
{
    const std::string s = read_file(path);
    return s.size() > 1500 ? "..." + s.substr(s.size() - 1500) : s;
}

int unix_connect(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool read_all(int fd, void* buf, std::size_t n)
{
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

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
                   "input type:keyboard repeat_rate 0\n"
                   "for_window [app_id=\".*\"] floating enable, border none, move position 0 0\n",
                   f);
        std::fclose(f);
    }
    const std::vector<program::env_change> base{{"XDG_RUNTIME_DIR", dir_},
                                                {"WAYLAND_DISPLAY", std::nullopt},
                                                {"WAYLAND_SOCKET", std::nullopt},
                                                {"SWAYSOCK", std::nullopt},
                                                {"DISPLAY", std::nullopt},
                                                {"WLR_BACKENDS", "headless"},
                                                {"WLR_RENDERER", "pixman"},
                                                {"WLR_LIBINPUT_NO_DEVICES", "1"}};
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
    version_ = json_reader(v).value().str("human_readable");
    const json outputs = json_reader(ipc(3, "")).value();  // GET_OUTPUTS
    if (const auto* a = std::get_if<json_array>(&outputs.v))
        for (const json& o : *a)
            if (const json* rect = o.str("name") == "HEADLESS-1" ? o.get("rect") : nullptr) {
                layout_w_ = rect->num("width");
                layout_h_ = rect->num("height");
            }
    if (layout_w_ <= 0 || layout_h_ <= 0)
        fail("sway lays out no output HEADLESS-1");

    vncsock_ = dir_ + "/vnc";
    const std::string vnc_log = dir_ + "/wayvnc.log";
    std::vector<program::env_change> with_display = base;
    with_display.emplace_back("WAYLAND_DISPLAY", wayland_);
    wayvnc_ = spawn({"wayvnc", "--unix-socket", "--output=HEADLESS-1", vncsock_}, with_display, vnc_log);
    for (;;) {
        if (gone(wayvnc_)) {
            wayvnc_ = -1;
            fail("wayvnc did not start; its log: ", tail_of(vnc_log));
        }
        if (steady::now() > give_up)
            fail("wayvnc did not listen in time; its log: ", tail_of(vnc_log));
        const int fd = unix_connect(vncsock_);
        if (fd >= 0) {
            close(fd);
            break;
        }
        pause_for(0.01);
    }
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

int wayland_display::to_output(double v, bool down) const
{
    const double per_unit = down ? out_h_ / layout_h_ : out_w_ / layout_w_;
    return static_cast<int>(std::ceil(v * per_unit));
}

std::vector<program::env_change> wayland_display::program_env() const
{
    // The program finds the compositor the way it finds a desktop's: no
    // X display to fall back on, and nothing that picks the video driver
    // for it. Mesa is told that this machine has no GPU, which it would
    // otherwise find out by probing, aloud, on standard error.
    return {{"XDG_RUNTIME_DIR", dir_},     {"WAYLAND_DISPLAY", wayland_},      {"DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::nullopt}, {"WAYLAND_SOCKET", std::nullopt}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
}

std::vector<program::env_change> wayland_display::unreachable_env() const
{
    return {{"XDG_RUNTIME_DIR", dir_},     {"WAYLAND_DISPLAY", "wayland-nobody"}, {"DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::nullopt}, {"WAYLAND_SOCKET", std::nullopt},  {"LIBGL_ALWAYS_SOFTWARE", "1"}};
}

std::string wayland_display::ipc(unsigned type, const std::string& payload)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (ipc_fd_ < 0)
            ipc_fd_ = unix_connect(swaysock_);
        if (ipc_fd_ < 0)
            fail("cannot reach sway's IPC socket ", swaysock_);
        std::string msg = "i3-ipc";
        const std::uint32_t head[2] = {static_cast<std::uint32_t>(payload.size()), type};
        msg.append(reinterpret_cast<const char*>(head), sizeof head);
        msg += payload;
        std::uint32_t reply[2];
        char magic[6];
        if (send(ipc_fd_, msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(msg.size()) &&
            read_all(ipc_fd_, magic, sizeof magic) && read_all(ipc_fd_, reply, sizeof reply)) {
            std::string body(reply[0], '\0');
            if (read_all(ipc_fd_, body.data(), body.size()))
                return body;
        }
        close(ipc_fd_);
        ipc_fd_ = -1;
    }
    fail("sway's IPC did not answer");
}

std::vector<wayland_display::toplevel> wayland_display::toplevels()
{
    const std::string tree = ipc(4, "");  // GET_TREE
    const json root = json_reader(tree).value();
    std::vector<toplevel> out;
    std::vector<const json*> todo{&root};
    while (!todo.empty()) {
        const json* n = todo.back();
        todo.pop_back();
        for (const char* k : {"nodes", "floating_nodes"})
            if (const json* kids = n->get(k))
                if (const auto* a = std::get_if<json_array>(&kids->v))
                    for (const json& c : *a)
                        todo.push_back(&c);
        const double pid = n->num("pid");
        if (pid < 0)
            continue;
        const json* rect = n->get("rect");
        const json* wr = n->get("window_rect");
        if (!rect || !wr)
            continue;
        toplevel t;
        t.con = static_cast<long>(n->num("id"));
        t.pid = static_cast<long>(pid);
        t.app_id = n->str("app_id");
        t.shell = n->str("shell");
        t.title = n->str("name");
        t.x = static_cast<int>(rect->num("x") + wr->num("x"));
        t.y = static_cast<int>(rect->num("y") + wr->num("y"));
        t.width = static_cast<int>(wr->num("width"));
        t.height = static_cast<int>(wr->num("height"));
        out.push_back(t);
    }
    return out;
}

std::vector<wayland_display::toplevel> wayland_display::picture_toplevels(long pid)
{
    std::vector<toplevel> out;
    for (const auto& t : toplevels())
        if ((pid < 0 || t.pid == pid) && t.width == XX && t.height == YY)
            out.push_back(t);
    return out;
}

void wayland_display::await_window(program& p, steady::time_point deadline)
{
    toplevel seen{};
    for (;;) {
        p.require_alive("its window was awaited");
        if (steady::now() > deadline)
            fail("no window of the picture's size appeared in the compositor");
        const auto found = picture_toplevels(p.pid());
        if (found.size() > 1)
            fail(found.size(), " picture-sized windows of the program appeared; expected one");
        // Taken once it has been there, in the same place, for two looks.
        if (found.size() == 1 && found[0].con == seen.con && found[0].x == seen.x && found[0].y == seen.y) {
            win_ = seen;
            break;
        }
        seen = found.size() == 1 ? found[0] : toplevel{};
        pause_for(0.005);
    }
    if (win_.shell != "xdg_shell")
        fail("the program's window is not a native Wayland window (shell ", win_.shell, ")");
    if (win_.x < 0 || win_.y < 0 || win_.x + XX > layout_w_ || win_.y + YY > layout_h_)
        fail("the program's window is not wholly on the output (at ", win_.x, ",", win_.y, ")");
}

void wayland_display::check_program(program& p)
{
    // Through sdl12-compat and sdl2-compat, SDL3 talks Wayland itself.
    const std::string m = p.maps();
    for (const char* lib : {"libSDL2", "libSDL3", "libwayland-client"})
        if (m.find(lib) == std::string::npos)
            fail("the program has no ", lib, " mapped: it is not SDL 1.2 over SDL3 on Wayland");
    if (!opt.runtime.empty() && opt.runtime != "sdl12compat")
        fail("on Wayland the runtime is sdl12-compat, not ", opt.runtime);
}

bool wayland_display::shows_window(long pid)
{
    return !picture_toplevels(pid).empty();
}

bool wayland_display::relocate(program& p)
{
    const auto found = picture_toplevels(p.pid());
    if (found.size() == 1 && found[0].con != win_.con) {
        win_ = found[0];
        return true;
    }
    return false;
}

void wayland_display::end_session()
{
    if (vnc_) {
        // Buttons or keys left down by a failed scenario would change what
        // later ones send.
        std::lock_guard<std::mutex> l(vnc_lock_);
        if (mask_)
            SendPointerEvent(vnc_, px_, py_, 0);
        for (keysym k : keys_down_)
            SendKeyEvent(vnc_, k, FALSE);
    }
    mask_ = 0;
    keys_down_.clear();
    win_ = {};
}

void wayland_display::send_pointer()
{
    std::lock_guard<std::mutex> l(vnc_lock_);
    if (vnc_)
        SendPointerEvent(vnc_, px_, py_, mask_);
}

void wayland_display::move(int x, int y)
{
    px_ = std::clamp(to_output(win_.x + x, false), 0, out_w_ - 1);
    py_ = std::clamp(to_output(win_.y + y, true), 0, out_h_ - 1);
    send_pointer();
}

void wayland_display::move_outside()
{
    px_ = to_output(win_.x + XX + 40, false);
    py_ = to_output(win_.y + YY + 40, true);
    if (px_ > out_w_ - 1 || py_ > out_h_ - 1)
        fail("no room for the pointer outside the window");
    send_pointer();
}

void wayland_display::button(int b, bool down)
{
    if (b < 1 || b > buttons())
        fail("internal: button ", b, " cannot be sent through VNC");
    const int bit = 1 << (b - 1);
    mask_ = down ? (mask_ | bit) : (mask_ & ~bit);
    send_pointer();
}

void wayland_display::key(keysym k, bool down)
{
    {
        std::lock_guard<std::mutex> l(vnc_lock_);
        if (vnc_)
            SendKeyEvent(vnc_, k, down ? TRUE : FALSE);
    }
    if (down)
        keys_down_.insert(k);
    else
        keys_down_.erase(k);
}

void wayland_display::command(const std::string& what)
{
    const std::string r = ipc(0, what);  // RUN_COMMAND
    if (r.find("\"success\": true") == std::string::npos && r.find("\"success\":true") == std::string::npos)
        fail("sway refused \"", what, "\": ", r);
}

// The keyboard goes to the workspace, which is no client: the viewer's
// window is told it has lost the keyboard, as when another window is chosen.
void wayland_display::focus_elsewhere()
{
    command("[con_id=" + std::to_string(win_.con) + "] focus; focus parent");
}

void wayland_display::focus_window()
{
    command("[con_id=" + std::to_string(win_.con) + "] focus");
}

void wayland_display::request_close()
{
    // sway's kill is the close request of xdg-shell (xdg_toplevel.close),
    // what a close button or a keyboard shortcut of the desktop sends.
    command("[con_id=" + std::to_string(win_.con) + "] kill");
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

bool wayland_display::window_in_place()
{
    const auto tops = toplevels();
    const auto it = std::find_if(tops.begin(), tops.end(), [&](const toplevel& t) { return t.con == win_.con; });
    return it != tops.end() && it->x == win_.x && it->y == win_.y;
}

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
    if (scaled)
        return read_scaled(x, w, out, data, used);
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

// Each picture pixel covers a block of scale x scale screen pixels, and
// is read from the screen pixels wholly inside it. At a whole scale the
// compositor told not to smooth makes every one of them that picture pixel
// (they must agree). At a scale like 1.5 one screen pixel of each block is
// wholly inside it, and sway's pixman renderer mixes neighbouring pixels
// into it whatever its scale_filter says: what it reads is exact only
// where the picture is the same all around (scenario scaled_...).
bool wayland_display::read_scaled(int x, int w, picture& out, const std::string& ppm, int used)
{
    const int sw = static_cast<int>(std::lround(XX * scale_)), sh = static_cast<int>(std::lround(YY * scale_));
    int pw = 0, ph = 0, maxval = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &pw, &ph, &maxval, &used) != 3 || pw != sw || ph != sh ||
        maxval != 255 || ppm.size() != static_cast<std::size_t>(used) + 1 + static_cast<std::size_t>(sw) * sh * 3)
        fail("grim's picture is not a ", sw, "x", sh, " PPM");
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

std::vector<display::name> wayland_display::window_titles()
{
    // sway's tree names a toplevel by the title its client set.
    for (const auto& t : toplevels())
        if (t.con == win_.con)
            return {{"the xdg_toplevel title", t.title}};
    fail("the program's window is gone from the compositor");
}

std::vector<display::name> wayland_display::window_classes()
{
    for (const auto& t : toplevels())
        if (t.con == win_.con)
            return {{"the xdg_toplevel app id", t.app_id}};
    fail("the program's window is gone from the compositor");
}

std::vector<std::pair<int, int>> wayland_display::window_sizes(long pid)
{
    std::vector<std::pair<int, int>> out;
    for (const auto& t : toplevels())
        if (t.pid == pid)
            out.emplace_back(t.width, t.height);
    return out;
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
