// The Wayland backend's view of the windows: sway's IPC, its tree of
// toplevels, and the commands that focus and close the program's window.
#include "wayland.hpp"

#include "child.hpp"
#include "json.hpp"

#include <X11/keysym.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace e2e {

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
        // sway names a toplevel by the title its client set.
        t.title = n->str("name");
        t.x = static_cast<int>(rect->num("x") + wr->num("x"));
        t.y = static_cast<int>(rect->num("y") + wr->num("y"));
        t.width = static_cast<int>(wr->num("width"));
        t.height = static_cast<int>(wr->num("height"));
        out.push_back(t);
    }
    return out;
}

// sway's tree says of each view whether it holds off idle now: an idle
// inhibitor its client made (zwp_idle_inhibit_manager_v1) or one the
// configuration gives it.
int wayland_display::inhibits_idle(long pid)
{
    const json root = json_reader(ipc(4, "")).value();  // GET_TREE
    int found = -1;
    std::vector<const json*> todo{&root};
    while (!todo.empty()) {
        const json* n = todo.back();
        todo.pop_back();
        for (const char* k : {"nodes", "floating_nodes"})
            if (const json* kids = n->get(k))
                if (const auto* a = std::get_if<json_array>(&kids->v))
                    for (const json& c : *a)
                        todo.push_back(&c);
        if (static_cast<long>(n->num("pid")) != pid)
            continue;
        const json* inhibit = n->get("inhibit_idle");
        const bool* b = inhibit ? std::get_if<bool>(&inhibit->v) : nullptr;
        if (!b)
            fail("sway's tree gives the program's window no inhibit_idle");
        found = std::max(found, *b ? 1 : 0);
    }
    if (found < 0)
        fail("sway's tree has no window of the program");
    return found;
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
    // what a close button or a keyboard shortcut of the desktop sends. It is
    // asked for with the shortcut the driver's configuration binds to it,
    // through wayvnc's keyboard, behind the pointer's events on the same
    // way in: sway's IPC could take it ahead of input still on its way.
    send_key(XK_Alt_L, true);
    send_key(XK_F4, true);
    send_key(XK_F4, false);
    send_key(XK_Alt_L, false);
}

}  // namespace e2e
