// The library's events on a real runtime: a program on the library
// (events_program.cpp) gets real keys and buttons, with their modifiers,
// and must write down the codes docs/graphics-library.md gives them, the
// same on every runtime but where a runtime delivers nothing. Each row is
// followed by a tap of z, which both marks where the row's events end and
// waits for them to arrive.
#include "graphics"
#include "scenario.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

namespace {

// What the runtime is, from the program's first line.
struct runtime_info {
    int patch = 0;
    bool compat() const { return patch >= 50; }
};

struct row {
    const char* what;
    std::function<void(session&)> send;
    // The lines the row must give, key and button ones without their times.
    std::function<std::vector<std::string>(const runtime_info&)> want;
    // Whether the row leaves the pointer outside the window.
    bool leaves = false;
    // The highest button it presses, which the display must be able to send.
    int button = 0;
};

std::string key_line(int code)
{
    return "key " + std::to_string(code);
}

// A chord's lines: each key's press in order, the releases in reverse.
std::vector<std::string> chord_lines(std::vector<int> codes)
{
    std::vector<std::string> out;
    for (int c : codes)
        out.push_back(key_line(c));
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        out.push_back(key_line(-*it));
    return out;
}

std::vector<std::string> clicks(int b, point p, int times = 1)
{
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) {
        out.push_back("button " + std::to_string(b) + " " + std::to_string(p.x) + " " + std::to_string(p.y));
        out.push_back("button " + std::to_string(-b) + " " + std::to_string(p.x) + " " + std::to_string(p.y));
    }
    return out;
}

std::function<void(session&)> tap(std::vector<keysym> chord)
{
    return [chord](session& s) {
        for (keysym k : chord)
            s.key(k, true);
        for (auto it = chord.rbegin(); it != chord.rend(); ++it)
            s.key(*it, false);
    };
}

std::function<std::vector<std::string>(const runtime_info&)> always(std::vector<std::string> lines)
{
    return [lines](const runtime_info&) { return lines; };
}

constexpr point at{120, 80};

std::function<void(session&)> click_at(std::vector<int> buttons)
{
    return [buttons](session& s) {
        for (int b : buttons)
            s.click(b, at);
    };
}

// Clicks of the buttons `sent` at one point, and the buttons the program
// must get of them on a runtime.
row button_row(const char* what, std::vector<int> sent, std::function<std::vector<int>(const runtime_info&)> got)
{
    row r{what, click_at(sent), [got](const runtime_info& rt) {
              std::vector<std::string> l;
              for (int b : got(rt))
                  for (auto& x : clicks(b, at))
                      l.push_back(x);
              return l;
          }};
    r.button = *std::max_element(sent.begin(), sent.end());
    return r;
}

const std::vector<row>& rows()
{
    using namespace genv;
    static const std::vector<row> table = {
        // sdl12-compat before 1.2.78 gives Menu no symbol and no scan code:
        // the library finds it under it.
        {"Menu", tap({XK_Menu}), always(chord_lines({key_menu}))},
        {"Menu held over another key",
         [](session& s) {
             s.key(XK_Menu, true);
             tap({XK_a})(s);
             s.key(XK_Menu, false);
         },
         always({key_line(key_menu), key_line('a'), key_line(-'a'), key_line(-key_menu)})},
        // With Shift held, the key is named by what it gives with Shift, as
        // a VNC client names it: a VNC server asked for the unshifted symbol
        // while Shift is down makes it with modifiers of its own (through
        // wayvnc under sway 1.12 the key then came without Ctrl). XTEST
        // presses the same key either way.
        {"Ctrl+? (Shift+/)", tap({XK_Control_L, XK_Shift_L, XK_question}),
         always(chord_lines({key_lctrl, key_lshift, 31}))},
        {"Ctrl+_ (Shift+-)", tap({XK_Control_L, XK_Shift_L, XK_underscore}),
         always(chord_lines({key_lctrl, key_lshift, '-'}))},
        {"Ctrl+~ (Shift+`)", tap({XK_Control_L, XK_Shift_L, XK_asciitilde}),
         always(chord_lines({key_lctrl, key_lshift, key_nul}))},
        {"Ctrl+@ (Shift+2)", tap({XK_Control_L, XK_Shift_L, XK_at}), always(chord_lines({key_lctrl, key_lshift, key_nul}))},
        {"Ctrl+2", tap({XK_Control_L, XK_2}), always(chord_lines({key_lctrl, key_nul}))},
        {"Ctrl+Space", tap({XK_Control_L, XK_space}), always(chord_lines({key_lctrl, key_nul}))},
        {"Ctrl+[", tap({XK_Control_L, XK_bracketleft}), always(chord_lines({key_lctrl, 27}))},
        {"Ctrl+S", tap({XK_Control_L, XK_s}), always(chord_lines({key_lctrl, 19}))},
        {"Pause", tap({XK_Pause}), always(chord_lines({key_pause}))},
        {"Print", tap({XK_Print}), always(chord_lines({key_print}))},
        {"keypad End, Num Lock off", tap({XK_KP_End}), always(chord_lines({key_kp1}))},
        {"keypad Delete, Num Lock off", tap({XK_KP_Delete}), always(chord_lines({key_kp_period}))},
        // Sent as the keypad's 1, not its End: a VNC server makes the key
        // symbol asked for whatever the lock, where XTEST presses the key.
        {"keypad 1 with Num Lock on",
         [](session& s) {
             tap({XK_Num_Lock})(s);
             tap({XK_KP_1})(s);
             tap({XK_Num_Lock})(s);
         },
         always({key_line(key_numl), key_line(-key_numl), key_line('1'), key_line(-'1'), key_line(key_numl),
                 key_line(-key_numl)})},
        {"Caps Lock on and off",
         [](session& s) {
             tap({XK_Caps_Lock})(s);
             tap({XK_Caps_Lock})(s);
         },
         always({key_line(key_capsl), key_line(-key_capsl), key_line(key_capsl), key_line(-key_capsl)})},
        button_row("middle and right", {2, 3}, [](const runtime_info&) { return std::vector<int>{btn_middle, btn_right}; }),
        button_row("the wheel", {4, 5}, [](const runtime_info&) { return std::vector<int>{btn_wheelup, btn_wheeldown}; }),
        // sdl12-compat drops the horizontal wheel.
        button_row("the horizontal wheel", {6, 7},
                   [](const runtime_info& r) {
                       return r.compat() ? std::vector<int>{} : std::vector<int>{btn_wheelleft, btn_wheelright};
                   }),
        button_row("back and forward", {8, 9}, [](const runtime_info&) { return std::vector<int>{btn_back, btn_forward}; }),
        {"a left drag out of the window",
         [](session& s) {
             s.move(100, 100);
             s.button(1, true);
             s.move(XX + 30, YY / 2);
             s.move(XX + 30, YY + 30);
             s.button(1, false);
         },
         always({"button 1 100 100", "button -1 " + std::to_string(XX - 1) + " " + std::to_string(YY - 1)}), true, 1},
    };
    return table;
}

struct line {
    std::string text;  // without the time
    long time = -1;
};

std::vector<line> lines_of(const std::string& out)
{
    std::vector<line> got;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        const auto cut = l.rfind(' ');
        if ((l.rfind("key ", 0) == 0 || l.rfind("button ", 0) == 0 || l.rfind("end ", 0) == 0) &&
            cut != std::string::npos)
            got.push_back({l.substr(0, cut), std::stol(l.substr(cut + 1))});
        else
            got.push_back({l});
    }
    return got;
}

std::string quoted_lines(const std::vector<line>& got)
{
    std::string s;
    for (const auto& l : got) {
        s += l.text;
        if (l.time >= 0) {
            s += ' ';
            s += std::to_string(l.time);
        }
        s += '\n';
    }
    return program::quoted(s);
}

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& x : v)
        s += (s.empty() ? "" : ", ") + x;
    return "[" + s + "]";
}

void library_events_agree_with_the_documentation()
{
    session s(budget);
    s.prog().run_instead(opt.events_program);
    s.launch();
    std::vector<line> got;
    // The program writes every line as it gets its event.
    const auto await_lines = [&](std::size_t n, const char* what) {
        while ((got = lines_of(s.prog().stdout_text())).size() < n) {
            s.prog().require_alive(what);
            if (steady::now() > s.deadline())
                fail("waiting for ", what, ": the program wrote ", quoted_lines(got));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    await_lines(1, "the program's runtime");
    runtime_info rt;
    if (std::sscanf(got[0].text.c_str(), "runtime 1.2.%d", &rt.patch) != 1)
        fail("the program's first line is ", program::quoted(got[0].text));
    std::printf("    the program runs on SDL 1.2.%d\n", rt.patch);
    std::fflush(stdout);

    const std::vector<std::string> mark = chord_lines({'z'});
    std::size_t seen = 1;
    std::string wrong;
    for (const row& r : rows()) {
        if (r.button > D->buttons()) {
            std::printf("    %s: not sent, the display sends buttons up to %d only\n", r.what, D->buttons());
            continue;
        }
        r.send(s);
        // Keys go to the window under the pointer, which the runtimes pass
        // on only a moment after it came back.
        if (r.leaves)
            s.enter(XX / 2, YY / 2);
        tap({XK_z})(s);
        s.sync();
        const std::vector<std::string> want = r.want(rt);
        // Up to the mark, whatever came.
        std::vector<std::string> row_got;
        for (;;) {
            await_lines(seen + 1, r.what);
            const std::string t = got[seen].text;
            ++seen;
            if (t == mark[0]) {
                await_lines(seen + 1, r.what);
                if (got[seen].text != mark[1])
                    fail(r.what, ": the mark's press is followed by ", program::quoted(got[seen].text));
                ++seen;
                break;
            }
            row_got.push_back(t);
        }
        std::printf("    %s: %s\n", r.what, joined(row_got).c_str());
        if (row_got != want)
            wrong += std::string(wrong.empty() ? "" : "; ") + r.what + ": " + joined(row_got) + ", not " + joined(want);
    }
    s.request_close();
    s.sync();
    s.prog().wait_exit(after_seconds(prompt_end_guard), "the close request");
    if (s.prog().exit_code() != 0)
        fail("the program ended with ", s.prog().how_it_ended(), "; its stderr: ",
             program::quoted(s.prog().stderr_text()));
    got = lines_of(s.prog().stdout_text());
    if (got.empty() || got.back().text != "end")
        fail("the program's last line is not its end: ", quoted_lines(got));
    if (!wrong.empty())
        fail(wrong);
    // Every record has a time, taken as its event came in: in order, and
    // within the program's run.
    long last = 0;
    for (std::size_t i = 1; i < got.size(); ++i) {
        if (got[i].time < last || got[i].time <= 0)
            fail("line ", i + 1, " (", got[i].text, ") has time ", got[i].time, ", the line before ", last);
        last = got[i].time;
    }
}

}  // namespace

void add_event_scenarios(scenario_list& list)
{
    if (opt.events_program.empty())
        return;
    const std::string why = "not run there yet: checked on X (classic SDL 1.2, sdl12-compat over SDL 2 and SDL 3) and under sway";
    list.push_back({"library_events_agree_with_the_documentation", library_events_agree_with_the_documentation,
                    {{"gnome", why}, {"kde", why}}});
}

}  // namespace e2e
