// The KDE backend: KWin 6 of the driver's own, nested on an Xvfb of its
// own (KWin's X11 windowed backend, composited in software), the program a
// native Wayland client of it. KWin shows its whole screen in that X
// server's root window, so pictures are read from there, and XTEST on that
// server is the seat's pointer and keyboard, which KWin passes on to the
// window under them as a desktop's input. The windows are KWin's own list,
// asked through its scripting over D-Bus (gdbus): a script is loaded and
// run, and what it prints lands in KWin's log, where the driver reads it.
#pragma once

#include "compositor.hpp"
#include "private_server.hpp"

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

class kde_display : public compositor_display {
public:
    kde_display();
    ~kde_display() override;

    // One line for the log: what runs, where.
    std::string describe() const;

    const char* kind() const override { return "kde"; }
    std::vector<program::env_change> program_env() const override;
    void await_window(program& p, steady::time_point deadline) override;
    std::set<std::string> cannot() const override
    {
        auto c = compositor_display::cannot();
        c.insert("stop_at_window");
        return c;
    }
    // Buttons 1 to 3 and the two wheels, as KWin's X11 backend reads them.
    int buttons() const override { return 7; }
    void focus_elsewhere() override;
    void focus_window() override;
    void request_close() override;
    void sync() override;
    bool read(int x, int w, picture& out) override;
    std::vector<name> window_titles() override;
    std::vector<name> window_classes() override;
    std::unique_ptr<display> start_private() override;
    void crash() override;

private:
    std::vector<toplevel> toplevels() override;
    void send_pointer(int x, int y, int mask) override;
    void send_key(keysym k, bool down) override;
    // Waits until KWin has taken in every key sent so far: it reads the
    // X server's input in order, so once the pointer it reports is where a
    // last motion put it, the keys before that motion are in too. The
    // focus is moved over D-Bus, which KWin may read first otherwise.
    void settle_keys();

    // A D-Bus method call on KWin's session bus; its answer as gdbus
    // prints it. Fails when the call fails, unless `may_fail`.
    std::string call(const std::string& path, const std::string& method, const std::vector<std::string>& args,
                     bool may_fail = false);
    // Runs `body`, JavaScript whose value is returned, in KWin's scripting;
    // the value's JSON.
    std::string script(const std::string& body);
    // The same, on the program's window (`w` in `body`); null when it is gone.
    std::string on_window(const std::string& body);
    std::vector<program::env_change> bus_env() const;
    void stop(bool hard);

    std::unique_ptr<private_server> xvfb_;
    std::string bus_, log_, version_;
    pid_t dbus_ = -1, kwin_ = -1;
    std::size_t log_read_ = 0;
    unsigned long scripts_ = 0;
    int sent_mask_ = 0, sent_x_ = 0, sent_y_ = 0;
    bool keys_unsettled_ = false;
    unsigned closes_ = 0;
    // KWin names windows by UUID; the compositor base by number.
    std::map<std::string, long> ids_;
};

}  // namespace e2e
