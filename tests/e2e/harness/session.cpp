#include "session.hpp"

#include <X11/extensions/Xcomposite.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace e2e {

const char* ender_name(ender e)
{
    switch (e) {
    case ender::escape:
        return "Escape";
    case ender::ctrl_bracket:
        return "Ctrl+[";
    case ender::close:
        return "WM_DELETE_WINDOW";
    case ender::sigint:
        return "SIGINT";
    case ender::sigterm:
        return "SIGTERM";
    }
    return "?";
}

session::~session()
{
    // After a scenario that killed its X server the driver's connection to
    // it is closed already, and there is nothing left to release.
    if (!X.dpy)
        return;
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

void session::launch(const std::vector<program::env_change>& env, bool stop_at_window)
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
    if (stop_at_window)
        prog_.freeze();
    check_runtime();
    // Keys go to the window under the pointer (no window manager), and
    // the runtimes need a moment after the pointer enters before they
    // pass keys on.
    move(XX / 2, YY / 2);
    sync();
    focus_ready_ = steady::now() + std::chrono::milliseconds(400);
}

void session::move_outside()
{
    int rx = win_.root_x + XX + 40, ry = win_.root_y + YY + 40;
    if (rx >= X.width || ry >= X.height)
        rx = std::max(0, win_.root_x - 40), ry = std::max(0, win_.root_y - 40);
    if (rx >= win_.root_x && rx < win_.root_x + XX && ry >= win_.root_y && ry < win_.root_y + YY)
        fail("no room for the pointer outside the window");
    XTestFakeMotionEvent(X.dpy, X.screen, rx, ry, CurrentTime);
}

void session::key(KeySym s, bool down)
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

void session::request_close()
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

void session::end_with(ender e)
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
    case ender::sigint:
        ::kill(prog_.pid(), SIGINT);
        break;
    case ender::sigterm:
        ::kill(prog_.pid(), SIGTERM);
        break;
    }
}

void session::await(paint_model& m, const char* what)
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

void session::await_only(const picture& want, const char* what)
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

void session::settle()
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

void session::require_stays(const picture& want, const char* what)
{
    settle();
    prog_.require_alive(what);
    const picture c = grab();
    if (c != want)
        fail(what, ": the window changed after showing the expected picture: ", describe_difference(c, want));
}

bool session::hold_during_paint(const picture* prev, const picture& next)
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

void session::hold_during_paint_or_fail(const picture* prev, const picture& next)
{
    if (hold_during_paint(prev, next))
        return;
    if (opt.runtime == "classic")
        fail("the paint was never seen under way: the window must show the picture column by column");
    std::printf("    note: the paint ended before it could be caught; the input came just after it\n");
}

void session::paint_marker()
{
    XSetForeground(X.dpy, X.gc, marker_pixel);
    XFillRectangle(X.dpy, win_.draw, X.gc, 0, 0, XX, YY);
    sync();
    const picture c = grab();
    if (c != uniform(marker_pixel))
        fail("the driver's marker could not be painted over the window: ",
             describe_difference(c, uniform(marker_pixel)));
}

void session::expect_exit(int code, const picture* last, const char* after, const paint_model* story)
{
    sync();
    prog_.thaw();
    prog_.wait_exit(deadline_, after);
    if (prog_.exit_code() != code)
        fail("after ", after, " the program ended with ", prog_.how_it_ended(), ", expected exit status ", code,
             "; its stderr: ", program::quoted(prog_.stderr_text()));
    if (last && !X.redirected)
        fail("internal: the last frame can be read after the end only from a redirected window");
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
    prog_.require_nothing_left(after);
    const std::string err = prog_.stderr_text();
    if (!err.empty())
        std::printf("    note: stderr of the program: %s\n", program::quoted(err).c_str());
}

void session::expect_failure_end(const char* after)
{
    const auto t0 = steady::now();
    prog_.thaw();
    // A lost display leaves nothing to wait for: the end must be prompt.
    prog_.wait_exit(after_seconds(1.0), after);
    const double took = secs(steady::now() - t0).count();
    if (prog_.killed_by_signal())
        fail("after ", after, " the program died of ", prog_.how_it_ended(),
             prog_.dumped_core() ? " and dumped core" : "", "; expected exit status 1; its stderr: ",
             program::quoted(prog_.stderr_text()));
    if (prog_.exit_code() != 1)
        fail("after ", after, " the program ended with ", prog_.how_it_ended(),
             ", expected exit status 1; its stderr: ", program::quoted(prog_.stderr_text()));
    prog_.require_nothing_left(after);
    const std::string err = prog_.stderr_text();
    const auto lines = std::count(err.begin(), err.end(), '\n');
    if (err.size() < 2 || lines != 1 || err.back() != '\n')
        fail("after ", after, " the program must write exactly one line to stderr, it wrote ", program::quoted(err));
    std::printf("    ended %.3f s after %s; stderr: %s", took, after, err.c_str());
}

std::vector<std::pair<Window, Window>> session::candidates(bool& without_close)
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

void session::relocate()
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

bool session::adopt(Window top, Window draw)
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

bool session::read_window(int x, int w, picture& out, std::size_t stride)
{
    if (X.redirected)
        return read_image(win_.draw, x, 0, w, YY, out, stride);
    Window child;
    int rx = 0, ry = 0;
    if (!XTranslateCoordinates(X.dpy, win_.draw, X.root, 0, 0, &rx, &ry, &child))
        return false;
    win_.root_x = rx, win_.root_y = ry;
    return read_image(X.root, rx + x, ry, w, YY, out, stride);
}

void session::keep_frame()
{
    // Only a redirected window has a pixmap of its own to hold.
    if (!X.redirected)
        return;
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

bool session::handles_close(Window w)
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

void session::check_runtime()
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

void start_and_await_first(session& s)
{
    s.launch();
    paint_model m(nullptr);
    m.expect(expected(home_view));
    s.await(m, "the first picture was awaited");
}

view zoom_and_check(session& s, const view& from, point p, const picture& shown, const picture* also,
                    const char* awaiting, const char* after)
{
    const view v = zoomed(from, p);
    paint_model m(&shown, also);
    m.expect(expected(v));
    s.click(1, p);
    s.sync();
    s.await(m, awaiting);
    s.require_stays(expected(v), after);
    return v;
}

}  // namespace e2e
