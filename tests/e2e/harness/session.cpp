#include "session.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace e2e {

display* D = nullptr;

const char* ender_name(ender e)
{
    switch (e) {
    case ender::escape:
        return "Escape";
    case ender::ctrl_bracket:
        return "Ctrl+[";
    case ender::close:
        return "a close request";
    case ender::sigint:
        return "SIGINT";
    case ender::sigterm:
        return "SIGTERM";
    }
    return "?";
}

std::vector<program::env_change> preload_env(const std::string& library)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    const char* preload = std::getenv("LD_PRELOAD");
    // A sanitized program insists on its runtime coming first among the
    // preloads; the driver's libraries do not use it, so the order does not
    // matter.
    return {{"LD_PRELOAD", library + (preload && *preload ? std::string(":") + preload : "")},
            {"ASAN_OPTIONS",
             std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0"}};
}

session::~session()
{
    D->end_session();
    if (!presents_.empty())
        unlink(presents_.c_str());
    unlink_stop();
}

void session::unlink_stop()
{
    stop_.reset();
    if (!stop_path_.empty())
        unlink(stop_path_.c_str());
    stop_path_.clear();
}

void session::launch(const std::vector<program::env_change>& env, bool stop_at_window)
{
    std::vector<program::env_change> all = D->program_env();
    if (!opt.presents.empty()) {
        static int serial = 0;
        if (!presents_.empty())
            unlink(presents_.c_str());
        presents_ = temp_dir + "/presents." + std::to_string(++serial);
        all.emplace_back("MANDEL_E2E_PRESENTS", presents_);
        if (!stop_armed_before_launch_) {
            unlink_stop();
            stop_path_ = temp_dir + "/stop." + std::to_string(serial);
            stop_ = std::make_unique<stop_control>(stop_path_);
        }
        all.emplace_back("MANDEL_E2E_STOP", stop_path_);
        for (auto& c : preload_env(opt.presents))
            all.push_back(c);
    }
    all.insert(all.end(), env.begin(), env.end());
    D->before_launch();
    prog_.start(all);
    D->await_window(prog_, deadline_);
    if (stop_at_window)
        prog_.freeze();
    D->check_program(prog_);
    // Keys go to the window under the pointer (no window manager), and
    // the runtimes need a moment after the pointer enters before they
    // pass keys on.
    move(XX / 2, YY / 2);
    sync();
    focus_ready_ = steady::now() + std::chrono::milliseconds(400);
}

void session::end_with(ender e)
{
    if (D->holds_last_frame())
        D->keep_frame();
    else
        before_end_ = grab();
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

// What the program's own presents show, for a message about a window that
// does not: whether the picture was never presented or never reached the
// screen.
std::string session::presented(const picture& want) const
{
    if (presents_.empty())
        return "";
    present_reader r(presents_);
    r.update();
    const column_keys want_keys = keys_of(want);
    int same = 0;
    for (std::size_t x = 0; x < want_keys.size() && x < r.state().size(); ++x)
        same += r.state()[x] == want_keys[x];
    return "; the program made " + std::to_string(r.presents()) + " presents, which leave " + std::to_string(same) +
           " of " + std::to_string(want_keys.size()) + " columns as the expected picture has them" +
           (prog_.stopped() ? " (the program is stopped)" : "");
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
                 describe_difference(c, m.last()), presented(m.last()));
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
                 describe_difference(c, want), presented(want));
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

// The first and last columns in which a paint of `next` over `prev` shows
// (the whole width over an unknown window).
static std::pair<int, int> changed_span(const picture* prev, const picture& next)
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
    return {a, b};
}

bool session::hold_during_paint(const picture* prev, const picture& next)
{
    const auto [a, b] = changed_span(prev, next);
    if (!stop_)
        fail("no recorder of presents was given (--presents): a paint cannot be held");
    const column_keys want = keys_of(next);
    if (!stop_armed_before_launch_)
        stop_->arm(a, b, want);
    stop_armed_before_launch_ = false;
    present_reader seen(presents_);
    prog_.thaw();
    for (;;) {
        // The recorder takes the request, then stops the program: the stop
        // is its once both are seen.
        if (!stop_->armed() && prog_.stopped()) {
            prog_.adopt_stop();
            return true;
        }
        prog_.require_alive("a paint was awaited");
        if (steady::now() > deadline_) {
            stop_->disarm();
            fail("timed out waiting for a paint to begin; presented so far: ", seen.presents(), " presents");
        }
        // A paint over before the request was made: no present of it is
        // left to stop at. The program is stopped once the window shows
        // the picture, as it would have been held had the paint been seen
        // on the screen: a compositor that has yet to show the last
        // presents (and to settle the new window's place: sway 1.10 at
        // scale 2 took the presses sent at once as meant elsewhere) gets
        // them in first.
        seen.update();
        const column_keys& st = seen.state();
        const auto i = static_cast<std::size_t>(a), j = static_cast<std::size_t>(b);
        if (st[i] == want[i] && st[j] == want[j] && stop_->disarm()) {
            await_only(next, "a paint over before it could be held was awaited on the screen");
            prog_.freeze();
            return false;
        }
        pause_for(0.0002);
    }
}

void session::hold_during_paint_or_fail(const picture* prev, const picture& next)
{
    if (hold_during_paint(prev, next)) {
        if (opt.runtime != "classic")
            return;
        const auto [a, b] = changed_span(prev, next);
        if (grab_column(a) != column_of(next, a) || grab_column(b) == column_of(next, b))
            fail("the program presented a paint under way (columns ", a, " new, ", b,
                 " not yet) but the window does not show it so: the window must show the picture column by column");
        return;
    }
    if (opt.runtime == "classic")
        fail("the paint was over before it could be held: the window must show the picture column by column");
    std::printf("    note: the paint ended before it could be caught; the input came just after it\n");
}

bool session::can_hold_first_paint()
{
    return !opt.presents.empty() && std::string(D->kind()) == "x11";
}

void session::launch_holding_first_paint(const std::vector<program::env_change>& env)
{
    if (!can_hold_first_paint()) {
        launch(env);
        return;
    }
    // The request is made in the file before the program can map it.
    static int serial = 0;
    unlink_stop();
    stop_path_ = temp_dir + "/stop.first." + std::to_string(++serial);
    stop_ = std::make_unique<stop_control>(stop_path_);
    const picture& first = expected(home_view);
    stop_->arm(0, XX - 1, keys_of(first));
    stop_armed_before_launch_ = true;
    launch(env);
}

bool session::paint_marker()
{
    if (!D->paint_marker(marker_pixel))
        return false;
    const picture c = grab();
    if (c != uniform(marker_pixel))
        fail("the driver's marker could not be painted over the window: ",
             describe_difference(c, uniform(marker_pixel)));
    return true;
}

picture session::watch_to_the_end(const char* after)
{
    // What the window showed while the program was stopped is what it
    // had presented by then; the program then runs a short while, so the
    // last picture seen is at most that short while behind its last
    // present. A read finds the window gone once the program has taken it
    // down, and a stopped program cannot take it down meanwhile. While
    // the window stays the same the program is let run longer each time
    // (a long queue of paints of one picture need not be sampled finely);
    // any change brings the short turns back. The shortest turn is a
    // tenth of a millisecond: where presents are nearly free (a Wayland
    // compositor) a whole millisecond was seen to be enough for the rest
    // of one paint, all of the next and the end, so that the last frame
    // seen was a paint too early. A slow build paints slowly, so its turns
    // can be as many times longer.
    picture last = before_end_, c(picture_size);
    bool seen = !before_end_.empty();
    const double shortest = 0.0001 * timeout_scale, longest = 0.064 * timeout_scale;
    double turn = shortest;
    while (!prog_.exited()) {
        if (steady::now() > deadline_)
            fail("the program did not end after ", after, "; its stderr: ", program::quoted(prog_.stderr_text()));
        prog_.freeze();
        const bool read = D->read(0, XX, c) && !prog_.exited();
        prog_.thaw();
        if (read) {
            turn = seen && c == last ? std::min(2 * turn, longest) : shortest;
            last = c;
            seen = true;
        }
        pause_for(turn);
    }
    if (!seen)
        fail("the window could not be read before the program ended after ", after);
    return last;
}

void session::expect_exit(int code, const picture* last, const char* after, const paint_model* story)
{
    sync();
    picture c(picture_size);
    if (D->holds_last_frame() || !last) {
        prog_.thaw();
        prog_.wait_exit(deadline_, after);
        if (last && !D->kept_frame(c))
            fail("the window pixmap could not be read after the end");
    } else {
        c = watch_to_the_end(after);
    }
    if (prog_.exit_code() != code)
        fail("after ", after, " the program ended with ", prog_.how_it_ended(), ", expected exit status ", code,
             "; its stderr: ", program::quoted(prog_.stderr_text()));
    if (last) {
        // What the program did: its presents, all of them, whatever the
        // runtime let reach the screen.
        if (presents_.empty())
            fail("no recorder of presents was given (--presents): the end after ", after, " cannot be judged");
        std::vector<const picture*> paints{nullptr, last};
        const picture* also = nullptr;
        if (story && story->pending() > 0) {
            paints = story->pictures();
            also = story->also();
            if (&story->last() != last && story->last() != *last)
                fail("internal: the story of paints does not end on the picture expected last");
        }
        std::printf("    presents: %s\n", judge_presents(presents_, paints, also, after).c_str());
        // What reached the screen. sdl12-compat presents at most once a
        // display frame and drops the presents still pending when the
        // program quits, and where the frame is the last one seen before
        // the end it may miss the program's last moments: so there, behind
        // paints under way, the frame must only be something those paints
        // show on the way. Classic SDL 1.2 waits for the display at every
        // present, so a frame held to the end has all of them.
        const bool every_present_shown = opt.runtime == "classic" && D->holds_last_frame();
        if (c != *last) {
            if (every_present_shown || !story || story->pending() == 0 || story->paint_of(c) == 0)
                fail("the last frame before the end after ", after, " is not the expected picture (",
                     story ? story->locate(c) : "", "): ", describe_difference(c, *last));
            std::printf("    note: the last frame on the screen: %s (%s; the program presented it all)\n",
                        story->locate(c).c_str(),
                        D->holds_last_frame() ? "sdl12-compat drops presents pending at exit"
                                              : "the last seen before the end");
        }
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
    // The end itself takes some 0.02 s; the guard is wide because a program
    // that waits on after the loss waits for ever, and a busy machine was
    // seen to slow a prompt end past a second.
    prog_.wait_exit(after_seconds(prompt_end_guard), after);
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

void session::relocate()
{
    prog_.require_alive("its window was being read");
    if (steady::now() > deadline_)
        fail("the program's window vanished and no other took its place");
    // A stopped program cannot make its new window.
    prog_.thaw();
    ++relocations_;
    pause_for(0.005);
    if (D->relocate(prog_))
        std::printf("    note: the program's window was replaced by another\n");
}

void start_and_await_first(session& s, const std::vector<program::env_change>& env)
{
    s.launch(env);
    paint_model m(nullptr);
    m.expect(expected(home_view));
    s.await(m, "the first picture was awaited");
}

view press_at(session& s, const view& from, point p)
{
    const view next = zoomed(from, p);
    expected(next);
    s.click(1, p);
    s.sync();
    return next;
}

view press_stopped(session& s, const view& from, point p)
{
    s.prog().freeze();
    return press_at(s, from, p);
}

view zoom_and_check(session& s, const view& from, point p, const picture& shown, const picture* also,
                    const char* awaiting, const char* after)
{
    paint_model m(&shown, also);
    m.expect(expected(zoomed(from, p)));
    const view v = press_at(s, from, p);
    s.await(m, awaiting);
    s.require_stays(expected(v), after);
    return v;
}

}  // namespace e2e
