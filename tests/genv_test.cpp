// The graphics library against SDL's dummy video driver: events pushed into
// the platform's queue must come out of `gin >> ev` as the library promises,
// and drawing must land in the window's pixel memory as 0x00RRGGBB words.
#include "graphics"
#include "pace.hpp"
#include "probe_canvas.hpp"
#include "surface.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

using namespace genv;

// The size of the window the tests open.
constexpr int XX = 400;
constexpr int YY = 300;

// Every present the library makes, recorded on its way to SDL, with when it
// was asked for.
struct present_call {
    int x, y, w, h;
    bool flip;
    std::chrono::steady_clock::time_point at{};
    // A flip, or an update of the whole surface (0, 0, 0, 0 in SDL's terms).
    bool whole() const { return flip || (x == 0 && y == 0 && ((w == 0 && h == 0) || (w == XX && h == YY))); }
};
static std::vector<present_call> presents;
// How long each present takes: 0, or a round trip to a display far away.
static int present_ms = 0;

extern "C" {
void __real_SDL_UpdateRect(SDL_Surface* s, Sint32 x, Sint32 y, Uint32 w, Uint32 h);
int __real_SDL_Flip(SDL_Surface* s);

void __wrap_SDL_UpdateRect(SDL_Surface* s, Sint32 x, Sint32 y, Uint32 w, Uint32 h)
{
    presents.push_back({x, y, static_cast<int>(w), static_cast<int>(h), false, std::chrono::steady_clock::now()});
    __real_SDL_UpdateRect(s, x, y, w, h);
    if (present_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(present_ms));
}

int __wrap_SDL_Flip(SDL_Surface* s)
{
    presents.push_back({0, 0, 0, 0, true});
    return __real_SDL_Flip(s);
}
}

namespace {

class Genv : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gout.open(XX, YY)) << last_error(); }

    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 0) << SDL_GetError(); }
    // As the platform hands over an event it has read from the display:
    // through the event filter, then into SDL's queue if the filter lets it
    // in. SDL_PushEvent passes no filter, so a pushed event goes ahead of
    // every event the library keeps in its own queue.
    static void arrive(SDL_Event e)
    {
        SDL_EventFilter filter = SDL_GetEventFilter();
        ASSERT_NE(filter, nullptr);
        if (filter(&e))
            push(e);
    }

    static SDL_Event key(Uint8 type, SDLKey sym, Uint16 unicode = 0, SDLMod mod = KMOD_NONE)
    {
        SDL_Event e{};
        e.type = type;
        e.key.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        e.key.keysym.unicode = unicode;
        e.key.keysym.mod = mod;
        return e;
    }

    static SDL_Event button(Uint8 type, Uint8 n, Uint16 x, Uint16 y)
    {
        SDL_Event e{};
        e.type = type;
        e.button.type = type;
        e.button.button = n;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        return e;
    }

    static event next()
    {
        event ev;
        // A stale value in every field shows that the record is reset.
        ev.keycode = ev.pos_x = ev.pos_y = ev.button = ev.time = ev.type = ev.ticks = 77;
        EXPECT_TRUE(gin >> ev);
        return ev;
    }
};

// Key and mouse records carry the time they were taken in, which a test
// cannot know beforehand: with want.time of -1 it must be a time of this
// run, no later than now.
void expect_event(const event& got, const event& want, const char* what)
{
    EXPECT_EQ(got.type, want.type) << what;
    EXPECT_EQ(got.keycode, want.keycode) << what;
    EXPECT_EQ(got.pos_x, want.pos_x) << what;
    EXPECT_EQ(got.pos_y, want.pos_y) << what;
    EXPECT_EQ(got.button, want.button) << what;
    if (want.time == -1) {
        EXPECT_GE(got.time, 0) << what;
        EXPECT_LE(got.time, static_cast<std::int32_t>(SDL_GetTicks())) << what;
    } else {
        EXPECT_EQ(got.time, want.time) << what;
    }
    EXPECT_EQ(got.ticks, want.ticks) << what;
}

event key_event(int code)
{
    event e = nullev;
    e.type = ev_key;
    e.keycode = code;
    e.time = -1;
    return e;
}

event mouse_event(int x, int y, int b)
{
    event e = nullev;
    e.type = ev_mouse;
    e.pos_x = x;
    e.pos_y = y;
    e.button = b;
    e.time = -1;
    return e;
}

// sdl12-compat numbers itself 1.2.50 and up.
bool under_sdl12_compat()
{
    return SDL_Linked_Version()->patch >= 50;
}

TEST_F(Genv, KeysGiveTheirCodes)
{
    struct key_case {
        const char* what;
        SDL_Event in;
        int code;
    };
    constexpr SDLMod ctrl_shift = static_cast<SDLMod>(KMOD_LCTRL | KMOD_LSHIFT);
    const key_case cases[] = {
        {"letter", key(SDL_KEYDOWN, SDLK_a, 'a'), 'a'},
        {"shifted letter", key(SDL_KEYDOWN, SDLK_b, 'B', KMOD_LSHIFT), 'B'},
        {"escape", key(SDL_KEYDOWN, SDLK_ESCAPE, 27), key_escape},
        {"enter", key(SDL_KEYDOWN, SDLK_RETURN, 13), key_enter},
        {"space", key(SDL_KEYDOWN, SDLK_SPACE, ' '), key_space},
        {"backspace", key(SDL_KEYDOWN, SDLK_BACKSPACE, 8), key_backspace},
        {"tab", key(SDL_KEYDOWN, SDLK_TAB, 9), key_tab},
        {"non-ASCII character", key(SDL_KEYDOWN, SDLK_WORLD_73, 0xe9), 0xe9},
        {"arrow up", key(SDL_KEYDOWN, SDLK_UP), key_up},
        {"arrow left", key(SDL_KEYDOWN, SDLK_LEFT), key_left},
        {"delete, though it has a character", key(SDL_KEYDOWN, SDLK_DELETE, 127), key_delete},
        {"page down", key(SDL_KEYDOWN, SDLK_PAGEDOWN), key_pgdn},
        {"left shift", key(SDL_KEYDOWN, SDLK_LSHIFT), key_lshift},
        {"right alt", key(SDL_KEYDOWN, SDLK_RALT), key_ralt},
        {"left windows key", key(SDL_KEYDOWN, SDLK_LSUPER), key_lwin},
        {"menu", key(SDL_KEYDOWN, SDLK_MENU), key_menu},
        {"scroll lock", key(SDL_KEYDOWN, SDLK_SCROLLOCK), key_scrl},
        {"F1", key(SDL_KEYDOWN, SDLK_F1), key_f1},
        {"F15", key(SDL_KEYDOWN, SDLK_F15), key_f15},
        {"keypad 5 without a character (Num Lock off)", key(SDL_KEYDOWN, SDLK_KP5), key_kp5},
        {"keypad End, 257 in SDL's numbers and U+0101 too", key(SDL_KEYDOWN, SDLK_KP1), key_kp1},
        {"keypad decimal point without a character", key(SDL_KEYDOWN, SDLK_KP_PERIOD), key_kp_period},
        {"keypad 1 with Num Lock on: its character", key(SDL_KEYDOWN, SDLK_KP1, '1', KMOD_NUM), '1'},
        {"keypad divide: its character", key(SDL_KEYDOWN, SDLK_KP_DIVIDE, '/'), '/'},
        {"Print", key(SDL_KEYDOWN, SDLK_PRINT), key_print},
        {"Pause, SDL's 19, which is also Ctrl+S", key(SDL_KEYDOWN, SDLK_PAUSE), key_pause},
        {"Ctrl+S is still 19", key(SDL_KEYDOWN, SDLK_s, 19, KMOD_LCTRL), 19},
        {"AltGr", key(SDL_KEYDOWN, SDLK_MODE), key_altgr},
        {"a key with a number of SDL's and no name here", key(SDL_KEYDOWN, SDLK_KP_EQUALS), int{key_other} + SDLK_KP_EQUALS},
        {"the euro sign's key with its character", key(SDL_KEYDOWN, SDLK_EURO, 0x20ac), 0x20ac},
        {"Ctrl+[ from a runtime that applied Ctrl", key(SDL_KEYDOWN, SDLK_LEFTBRACKET, 27, KMOD_LCTRL), 27},
        {"Ctrl+[ from a runtime that did not", key(SDL_KEYDOWN, SDLK_LEFTBRACKET, '[', KMOD_LCTRL), 27},
        {"Ctrl+[ with no character at all", key(SDL_KEYDOWN, SDLK_LEFTBRACKET, 0, KMOD_RCTRL), 27},
        {"Ctrl+3, which X also turns into 27", key(SDL_KEYDOWN, SDLK_3, 0, KMOD_LCTRL), 27},
        {"Ctrl+a", key(SDL_KEYDOWN, SDLK_a, 'a', KMOD_LCTRL), 1},
        {"Ctrl+Shift+a", key(SDL_KEYDOWN, SDLK_a, 1, ctrl_shift), 1},
        // With Shift, classic SDL 1.2 gives X's answer for the shifted
        // character, sdl12-compat the unshifted key's name: only the key
        // counts.
        {"Ctrl+? from classic SDL 1.2", key(SDL_KEYDOWN, SDLK_SLASH, '?', ctrl_shift), 31},
        {"Ctrl+? from sdl12-compat", key(SDL_KEYDOWN, SDLK_SLASH, '/', ctrl_shift), 31},
        {"Ctrl+_ from classic SDL 1.2", key(SDL_KEYDOWN, SDLK_MINUS, 31, ctrl_shift), '-'},
        {"Ctrl+_ from sdl12-compat", key(SDL_KEYDOWN, SDLK_MINUS, '-', ctrl_shift), '-'},
        {"Ctrl+~ from classic SDL 1.2", key(SDL_KEYDOWN, SDLK_BACKQUOTE, 30, ctrl_shift), key_nul},
        {"Ctrl+~ from sdl12-compat", key(SDL_KEYDOWN, SDLK_BACKQUOTE, '`', ctrl_shift), key_nul},
        {"Ctrl+! is Ctrl+1", key(SDL_KEYDOWN, SDLK_1, '!', ctrl_shift), '1'},
        {"Ctrl+2, NUL in X", key(SDL_KEYDOWN, SDLK_2, 0, KMOD_LCTRL), key_nul},
        {"Ctrl+@", key(SDL_KEYDOWN, SDLK_2, '2', ctrl_shift), key_nul},
        {"Ctrl+Space", key(SDL_KEYDOWN, SDLK_SPACE, 0, KMOD_RCTRL), key_nul},
        {"Ctrl+8", key(SDL_KEYDOWN, SDLK_8, '8', KMOD_LCTRL), 127},
        {"Ctrl+/", key(SDL_KEYDOWN, SDLK_SLASH, 31, KMOD_LCTRL), 31},
        {"Ctrl with a Latin-1 key", key(SDL_KEYDOWN, SDLK_WORLD_92, 0xfc, KMOD_LCTRL), 0xfc},
        {"Ctrl+Escape", key(SDL_KEYDOWN, SDLK_ESCAPE, 27, KMOD_LCTRL), 27},
        {"Ctrl+F1 is still F1", key(SDL_KEYDOWN, SDLK_F1, 0, KMOD_LCTRL), key_f1},
        {"release without a press: symbol negated", key(SDL_KEYUP, SDLK_z), -'z'},
        {"release of Escape", key(SDL_KEYUP, SDLK_ESCAPE), -key_escape},
        {"release of an arrow", key(SDL_KEYUP, SDLK_DOWN), -key_down},
    };
    for (const key_case& c : cases) {
        push(c.in);
        expect_event(next(), key_event(c.code), c.what);
    }
}

TEST_F(Genv, AReleaseCarriesTheCodeOfItsPress)
{
    // The platform gives no character on release, yet press and release of
    // one key must share a code.
    push(key(SDL_KEYDOWN, SDLK_q, 'Q', KMOD_LSHIFT));
    push(key(SDL_KEYUP, SDLK_q, 0, KMOD_LSHIFT));
    push(key(SDL_KEYDOWN, SDLK_LEFTBRACKET, 0, KMOD_LCTRL));
    push(key(SDL_KEYUP, SDLK_LEFTBRACKET, 0, KMOD_NONE));
    expect_event(next(), key_event('Q'), "press");
    expect_event(next(), key_event(-'Q'), "release");
    expect_event(next(), key_event(27), "Ctrl+[ press");
    expect_event(next(), key_event(-27), "Ctrl+[ release");
}

TEST_F(Genv, APressWithNoReleaseIsATap)
{
    // A character composed by X's input method (^ then e) comes from
    // classic SDL 1.2 with no key and never a release.
    push(key(SDL_KEYDOWN, SDLK_UNKNOWN, 0xea));
    push(key(SDL_KEYDOWN, SDLK_x, 'x'));
    const event press = next();
    expect_event(press, key_event(0xea), "composed press");
    const event release = next();
    expect_event(release, key_event(-0xea), "its release, at once");
    EXPECT_EQ(release.time, press.time);
    expect_event(next(), key_event('x'), "the next key");
}

TEST_F(Genv, LockKeysGiveAPressAndAReleaseAtEveryTap)
{
    // What each runtime hands over for two taps of Caps Lock, the lock's flag
    // as it gives it. Classic SDL 1.2 is asked for pairs, and sdl12-compat up
    // to 1.2.68 gives them; 1.2.78 gives a press when the lock comes on and a
    // release when it goes off.
    const SDL_Event pairs_classic[] = {key(SDL_KEYDOWN, SDLK_CAPSLOCK), key(SDL_KEYUP, SDLK_CAPSLOCK, 0, KMOD_CAPS),
                                       key(SDL_KEYDOWN, SDLK_CAPSLOCK, 0, KMOD_CAPS), key(SDL_KEYUP, SDLK_CAPSLOCK)};
    const SDL_Event pairs_compat[] = {
        key(SDL_KEYDOWN, SDLK_CAPSLOCK, 0, KMOD_CAPS), key(SDL_KEYUP, SDLK_CAPSLOCK, 0, KMOD_CAPS),
        key(SDL_KEYDOWN, SDLK_CAPSLOCK), key(SDL_KEYUP, SDLK_CAPSLOCK)};
    const SDL_Event changes[] = {key(SDL_KEYDOWN, SDLK_CAPSLOCK, 0, KMOD_CAPS), key(SDL_KEYUP, SDLK_CAPSLOCK)};
    const auto expect_taps = [&](const char* what) {
        for (int tap = 0; tap < 2; ++tap) {
            expect_event(next(), key_event(key_capsl), what);
            expect_event(next(), key_event(-key_capsl), what);
        }
    };
    if (!under_sdl12_compat()) {
        for (const SDL_Event& e : pairs_classic)
            push(e);
        expect_taps("classic SDL 1.2's pairs");
        return;
    }
    const int patch = SDL_Linked_Version()->patch;
    if (patch < 78) {
        for (const SDL_Event& e : pairs_compat)
            push(e);
        expect_taps("sdl12-compat's pairs");
        // The runtime is then known to give pairs: changes only would
        // come out as halves.
    } else {
        for (const SDL_Event& e : changes)
            push(e);
        expect_taps("sdl12-compat's changes");
    }
}

TEST_F(Genv, MenuUnderSdl12CompatThatGivesItNoSymbol)
{
    // sdl12-compat before 1.2.78 makes an SDL 1.2 key event with no symbol
    // and no scan code of SDL 2's Menu (its "application" key): SDL 2's own
    // events are pushed here as its video driver would queue them.
    const int patch = SDL_Linked_Version()->patch;
    if (patch < 50 || patch >= 78)
        GTEST_SKIP() << "this runtime gives Menu its own symbol";
    void* sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(sdl2, nullptr);
    using push_fn = int (*)(void*);
    const auto push2 = reinterpret_cast<push_fn>(dlsym(sdl2, "SDL_PushEvent"));
    ASSERT_NE(push2, nullptr);
    // SDL 2's key event: type, time, window, state, repeat, two bytes of
    // padding, then the scan code, the key code and the modifiers.
    const auto key2 = [&](std::uint32_t type, std::int32_t scancode, std::int32_t keycode) {
        alignas(8) unsigned char e[56] = {};
        std::memcpy(e, &type, 4);
        e[12] = type == 0x300 ? 1 : 0;
        std::memcpy(e + 16, &scancode, 4);
        std::memcpy(e + 20, &keycode, 4);
        EXPECT_EQ(push2(e), 1);
    };
    // SDL 2's scan codes and key codes: Menu, F20 (which sdl12-compat gives
    // no symbol either), x.
    constexpr std::int32_t application = 101, application_key = 0x40000065, f20 = 111, f20_key = 0x4000006f;
    key2(0x300, application, application_key);
    key2(0x301, application, application_key);
    // Another key that sdl12-compat gives no symbol stays unreported.
    key2(0x300, f20, f20_key);
    key2(0x301, f20, f20_key);
    key2(0x300, 27, 'x');
    expect_event(next(), key_event(key_menu), "Menu's press");
    expect_event(next(), key_event(-key_menu), "Menu's release");
    expect_event(next(), key_event('x'), "the next key, F20 unreported");
    dlclose(sdl2);
}

TEST_F(Genv, AKeyWithCodeZeroIsNotReported)
{
    push(key(SDL_KEYDOWN, SDLK_UNKNOWN, 0));
    push(key(SDL_KEYUP, SDLK_UNKNOWN, 0));
    push(key(SDL_KEYDOWN, SDLK_x, 'x'));
    expect_event(next(), key_event('x'), "the next real key");
}

TEST_F(Genv, MouseButtonsAndMotion)
{
    // The side buttons: classic SDL 1.2 gives them as the X server numbers
    // them, sdl12-compat two lower, where classic has the horizontal wheel
    // (which sdl12-compat drops).
    const struct {
        const char* what;
        Uint8 in;
        int out;
    } extra[] = {
        {"wheel left, or back", 6, under_sdl12_compat() ? btn_back : btn_wheelleft},
        {"wheel right, or forward", 7, under_sdl12_compat() ? btn_forward : btn_wheelright},
        {"back on classic SDL 1.2", 8, btn_back},
        {"forward on classic SDL 1.2", 9, btn_forward},
    };
    for (const auto& c : extra) {
        push(button(SDL_MOUSEBUTTONDOWN, c.in, 3, 4));
        push(button(SDL_MOUSEBUTTONUP, c.in, 3, 4));
        expect_event(next(), mouse_event(3, 4, c.out), c.what);
        expect_event(next(), mouse_event(3, 4, -c.out), c.what);
    }
    for (Uint8 n = 1; n <= 5; ++n) {
        push(button(SDL_MOUSEBUTTONDOWN, n, 10 * n, 299 - n));
        push(button(SDL_MOUSEBUTTONUP, n, 399, 0));
        expect_event(next(), mouse_event(10 * n, 299 - n, n), "press");
        expect_event(next(), mouse_event(399, 0, -n), "release");
    }
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.type = SDL_MOUSEMOTION;
    m.motion.state = SDL_BUTTON(1);  // a held button does not show in motion
    m.motion.x = 123;
    m.motion.y = 45;
    push(m);
    expect_event(next(), mouse_event(123, 45, 0), "motion");

    // The sign follows the event's state, not its type.
    SDL_Event odd = button(SDL_MOUSEBUTTONDOWN, 3, 1, 2);
    odd.button.state = SDL_RELEASED;
    push(odd);
    expect_event(next(), mouse_event(1, 2, -3), "press event in released state");
}

TEST_F(Genv, PositionsOffTheWindowAreItsNearestPixel)
{
    // A pointer dragged out: classic SDL 1.2 keeps it on the window,
    // sdl12-compat gives one past the last pixel, or a negative position
    // wrapped to 16 bits (65516 is -20).
    const struct {
        const char* what;
        Uint16 x, y;
        int want_x, want_y;
    } cases[] = {
        {"one past the last pixel", XX, YY, XX - 1, YY - 1},
        {"far right and below", 5000, 700, XX - 1, YY - 1},
        {"left of and above, wrapped", 65516, 65535, 0, 0},
        {"left, inside vertically", 65000, 150, 0, 150},
        {"the corner pixels stay", XX - 1, 0, XX - 1, 0},
    };
    for (const auto& c : cases) {
        push(button(SDL_MOUSEBUTTONUP, 1, c.x, c.y));
        expect_event(next(), mouse_event(c.want_x, c.want_y, -1), c.what);
        SDL_Event m{};
        m.type = SDL_MOUSEMOTION;
        m.motion.type = SDL_MOUSEMOTION;
        m.motion.x = c.x;
        m.motion.y = c.y;
        push(m);
        expect_event(next(), mouse_event(c.want_x, c.want_y, 0), c.what);
    }
}

TEST_F(Genv, KeyAndMouseEventsCarryTheTimeTheyWereTakenIn)
{
    // Through the filter, as the display's events come: the time is the
    // filter's, not the reading's.
    SDL_EventFilter filter = SDL_GetEventFilter();
    ASSERT_NE(filter, nullptr);
    const SDL_Event press = button(SDL_MOUSEBUTTONDOWN, 1, 5, 6);
    const SDL_Event k = key(SDL_KEYDOWN, SDLK_a, 'a');
    // Past the process's first milliseconds, so that no time is 0 by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::int32_t before = static_cast<std::int32_t>(SDL_GetTicks());
    if (filter(&press) == 1)
        push(press);
    if (filter(&k) == 1)
        push(k);
    const std::int32_t after = static_cast<std::int32_t>(SDL_GetTicks());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const event m = next();
    const event e = next();
    expect_event(m, mouse_event(5, 6, 1), "press");
    expect_event(e, key_event('a'), "key");
    for (const event& got : {m, e}) {
        EXPECT_GE(got.time, before);
        EXPECT_LE(got.time, after) << "the time it was taken in, not when it was read, 60 ms later";
    }
}

TEST_F(Genv, UserEventIsATimerTickAndOtherTypesAreSkipped)
{
    for (Uint8 type : {Uint8(SDL_ACTIVEEVENT), Uint8(SDL_VIDEOEXPOSE), Uint8(SDL_VIDEORESIZE),
                       Uint8(SDL_JOYBUTTONDOWN), Uint8(SDL_SYSWMEVENT), Uint8(SDL_USEREVENT + 1),
                       Uint8(SDL_NUMEVENTS - 1)}) {
        SDL_Event e{};
        e.type = type;
        // SDL copies the message a window-manager event points to; its
        // type is X11's, kept out of here, so any large enough block will do.
        alignas(64) static unsigned char msg[4096] = {};
        if (type == SDL_SYSWMEVENT)
            e.syswm.msg = reinterpret_cast<SDL_SysWMmsg*>(msg);
        push(e);
    }
    SDL_Event tick{};
    tick.type = SDL_USEREVENT;
    tick.user.type = SDL_USEREVENT;
    tick.user.code = 4321;
    push(tick);
    event want = nullev;
    want.type = ev_timer;
    want.time = 4321;
    want.ticks = 1;
    expect_event(next(), want, "timer");
}

// Every context switch of every thread of this process so far: each time
// one of them went to sleep or was put aside.
long wakeups_so_far()
{
    long n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (const dirent* t = readdir(d)) {
        if (t->d_name[0] == '.')
            continue;
        std::FILE* f = std::fopen((std::string("/proc/self/task/") + t->d_name + "/status").c_str(), "r");
        if (!f)
            continue;
        char line[256];
        long v = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &v) == 1)
                n += v;
        std::fclose(f);
    }
    closedir(d);
    return n;
}

// The wake-ups of the whole process over 300 ms in which this thread only
// sleeps: a thread that looks every millisecond makes hundreds, on a
// loaded machine too; a process where every thread sleeps, one or two.
long wakeups_over_a_pause()
{
    const long before = wakeups_so_far();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return wakeups_so_far() - before;
}

TEST_F(Genv, ATimerTicksInOrderWithItsTimeBehindWhatCameBeforeAndStops)
{
    push(key(SDL_KEYDOWN, SDLK_a, 'a'));
    const Uint32 started = SDL_GetTicks();
    ASSERT_TRUE(gin.timer(20)) << last_error();
    expect_event(next(), key_event('a'), "the key pushed before the timer");
    std::int32_t last = static_cast<std::int32_t>(started);
    for (int i = 0; i < 3; ++i) {
        const event e = next();
        EXPECT_EQ(e.type, ev_timer) << "tick " << i;
        EXPECT_GE(e.time, last) << "tick " << i << ": the platform's clock when it fired";
        EXPECT_LE(e.time, static_cast<std::int32_t>(SDL_GetTicks())) << "tick " << i;
        EXPECT_EQ(e.keycode | e.pos_x | e.pos_y | e.button, 0) << "tick " << i;
        EXPECT_GE(e.ticks, 1) << "tick " << i;
        last = e.time;
    }
    ASSERT_TRUE(gin.timer(0));
    // Ticks that fired before the stop may still be queued; none comes
    // after it, however long the wait.
    push(key(SDL_KEYDOWN, SDLK_b, 'b'));
    event e = next();
    while (e.type == ev_timer)
        e = next();
    expect_event(e, key_event('b'), "the key pushed after the stop");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    push(key(SDL_KEYDOWN, SDLK_c, 'c'));
    expect_event(next(), key_event('c'), "nothing between the stop and this key");
}

TEST_F(Genv, NoThreadWakesWhileNoTimerIsAskedFor)
{
    // Classic SDL 1.2's timer service keeps a thread that wakes every
    // millisecond for as long as the service is up, timer or no timer.
    EXPECT_LE(wakeups_over_a_pause(), 20) << "before any timer";
    ASSERT_TRUE(gin.timer(10)) << last_error();
    EXPECT_EQ(next().type, ev_timer);
    ASSERT_TRUE(gin.timer(30)) << last_error();
    EXPECT_EQ(next().type, ev_timer);
    ASSERT_TRUE(gin.timer(0));
    EXPECT_LE(wakeups_over_a_pause(), 20) << "after the last timer was stopped";
    // And the service starts again for the next one.
    ASSERT_TRUE(gin.timer(10)) << last_error();
    EXPECT_EQ(next().type, ev_timer);
    ASSERT_TRUE(gin.timer(0));
}

// A timer's ticks as the program reads them, checked against what the
// library promises of each: never read before the periods it stands for
// are over since the call, and not more than a period late by its `time`.
// Both hold whatever the machine's load: the first is judged by the same
// monotonic clock the library sleeps on, the second by the time the
// library reports. The platform's millisecond count is within a
// millisecond of the monotonic clock either way (SDL's count runs up to a
// millisecond ahead for part of every second), so its bound leaves 2 ms.
class timer_run {
public:
    explicit timer_run(int period) : period_(period)
    {
        start_ = std::chrono::steady_clock::now();
        ok_ = gin.timer(period);
        after_ = SDL_GetTicks();
    }
    ~timer_run() { gin.timer(0); }
    bool started() const { return ok_; }

    // Checks a tick the program has just read.
    void check(const event& e, const char* what)
    {
        const auto read_at = std::chrono::steady_clock::now() - start_;
        ASSERT_EQ(e.type, ev_timer) << what;
        EXPECT_GE(e.ticks, 1) << what;
        EXPECT_EQ(e.keycode | e.pos_x | e.pos_y | e.button, 0) << what;
        periods_ += e.ticks;
        EXPECT_GE(read_at, std::chrono::milliseconds(periods_ * period_)) << what << ": " << periods_ << " periods";
        // A timer that ticks in longer steps than asked for, or counts its
        // wake-ups rather than the periods over, falls a period behind
        // within a few ticks.
        const std::int64_t since = std::int64_t{e.time} - after_ - 2;
        EXPECT_LT(since, (periods_ + 1) * period_) << what << ": " << periods_ << " periods at " << since;
        EXPECT_LE(e.time, static_cast<std::int32_t>(SDL_GetTicks())) << what;
    }
    std::int64_t periods() const { return periods_; }

private:
    std::int64_t period_;
    std::chrono::steady_clock::time_point start_;
    Uint32 after_ = 0;
    bool ok_ = false;
    std::int64_t periods_ = 0;
};

TEST_F(Genv, ATimerTicksInPeriodsOfWholeMillisecondsTheFirstAPeriodAfterTheCall)
{
    // Periods that no step of 10 ms (the platforms' own) divides.
    for (const int period : {7, 1, 23}) {
        timer_run run(period);
        ASSERT_TRUE(run.started()) << last_error();
        const event first = next();
        run.check(first, "the first tick");
        while (run.periods() < 150 / period + 3) {
            const event e = next();
            run.check(e, "a later tick");
            if (HasFailure())
                break;
        }
        if (HasFailure())
            FAIL() << "with a period of " << period << " ms";
    }
}

TEST_F(Genv, TicksASlowReaderHasNotReadAreOneEventAheadOfItsInput)
{
    // A program whose every frame takes longer than its timer's period:
    // each read finds the ticks of the frame before merged into one.
    timer_run run(5);
    ASSERT_TRUE(run.started()) << last_error();
    for (int frame = 0; frame < 6; ++frame) {
        run.check(next(), "a frame's tick");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Twenty periods unread, then a key: one tick standing for them, and
    // the key at once behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    arrive(key(SDL_KEYDOWN, SDLK_ESCAPE, 27));
    const event merged = next();
    run.check(merged, "the ticks of the long frame");
    EXPECT_GE(merged.ticks, 2) << "100 ms of a 5 ms timer unread";
    expect_event(next(), key_event(key_escape), "the key behind them");
}

TEST_F(Genv, ATimerHeldUpCountsThePeriodsItMissedInOneTick)
{
    // The whole process stopped for 80 ms (SIGSTOP, as a shell's Ctrl+Z or
    // a machine too busy to run it): the timer's thread wakes late once,
    // and its tick carries every period that went by meanwhile, so the
    // ticks after it keep their times.
    timer_run run(5);
    ASSERT_TRUE(run.started()) << last_error();
    run.check(next(), "a tick before the stop");
    const pid_t parent = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kill(parent, SIGSTOP);
        const timespec held = {0, 80 * 1000 * 1000};
        nanosleep(&held, nullptr);
        kill(parent, SIGCONT);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Both threads go on at once: this one may take the tick queued before
    // the stop ahead of the one the timer's thread puts in for it.
    std::int32_t most = 0;
    for (int i = 0; i < 3 && most < 60 / 5; ++i) {
        const event e = next();
        run.check(e, "a tick after the stop");
        most = std::max(most, e.ticks);
    }
    EXPECT_GE(most, 60 / 5) << "one tick for at least 60 of the 80 ms the process was stopped";
    for (int i = 0; i < 5; ++i)
        run.check(next(), "the ticks after it");
}

TEST_F(Genv, TicksAreNotMergedPastInputThatCameBetweenThem)
{
    // Keys arriving while ticks go on unread, 50 ms apart on a 3 ms timer:
    // the ticks of each stretch are one event, after the key before them
    // and ahead of the key after them, however many periods there were.
    timer_run run(3);
    ASSERT_TRUE(run.started()) << last_error();
    for (const char k : {'a', 'b', 'c'}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        arrive(key(SDL_KEYDOWN, static_cast<SDLKey>(k), static_cast<Uint16>(k)));
    }
    for (const char k : {'a', 'b', 'c'}) {
        run.check(next(), "the ticks of a stretch");
        expect_event(next(), key_event(k), "the key after them");
    }
}

TEST_F(Genv, StoppingOrReplacingATimerDropsTheTicksNotYetRead)
{
    ASSERT_TRUE(gin.timer(2)) << last_error();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(gin.timer(0));
    arrive(key(SDL_KEYDOWN, SDLK_a, 'a'));
    expect_event(next(), key_event('a'), "nothing of the stopped timer before the key");

    // A timer of an hour replacing one of 2 ms: none of the old one's ticks
    // comes after the call.
    ASSERT_TRUE(gin.timer(2)) << last_error();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(gin.timer(3600 * 1000)) << last_error();
    arrive(key(SDL_KEYDOWN, SDLK_b, 'b'));
    expect_event(next(), key_event('b'), "nothing of the replaced timer before the key");
    ASSERT_TRUE(gin.timer(0));
}

TEST_F(Genv, EventsComeOutInTheOrderTheyWentIn)
{
    push(button(SDL_MOUSEBUTTONDOWN, 1, 5, 6));
    push(key(SDL_KEYDOWN, SDLK_k, 'k'));
    push(button(SDL_MOUSEBUTTONUP, 1, 7, 8));
    expect_event(next(), mouse_event(5, 6, 1), "first");
    expect_event(next(), key_event('k'), "second");
    expect_event(next(), mouse_event(7, 8, -1), "third");
}

TEST_F(Genv, QuitClosesTheInputForGood)
{
    push(button(SDL_MOUSEBUTTONDOWN, 1, 5, 6));
    SDL_Event q{};
    q.type = SDL_QUIT;
    push(q);
    push(key(SDL_KEYDOWN, SDLK_a, 'a'));
    expect_event(next(), mouse_event(5, 6, 1), "before the close");

    for (int i = 0; i < 3; ++i) {
        event ev;
        ev.keycode = ev.pos_x = ev.pos_y = ev.button = ev.time = ev.type = ev.ticks = 9;
        EXPECT_FALSE(gin >> ev);
        expect_event(ev, nullev, "after the close");
        EXPECT_FALSE(gin.wait_event(ev));
    }
    // The key pushed after the close was never taken.
    SDL_Event left{};
    EXPECT_EQ(SDL_PeepEvents(&left, 1, SDL_PEEKEVENT, SDL_ALLEVENTS), 1);
}

SDL_Event active(Uint8 gain, Uint8 state)
{
    SDL_Event e{};
    e.type = SDL_ACTIVEEVENT;
    e.active.type = SDL_ACTIVEEVENT;
    e.active.gain = gain;
    e.active.state = state;
    return e;
}

SDL_Event expose()
{
    SDL_Event e{};
    e.type = SDL_VIDEOEXPOSE;
    e.expose.type = SDL_VIDEOEXPOSE;
    return e;
}

// What the platform says about the window's visibility, and whether the
// window must then show the whole surface again.
struct visibility_case {
    const char* what;
    SDL_Event in;
    bool shows_again;
};

const visibility_case visibility_cases[] = {
    {"exposed", expose(), true},
    {"restored from an icon", active(1, SDL_APPACTIVE), true},
    {"restored and focused at once", active(1, SDL_APPACTIVE | SDL_APPINPUTFOCUS), true},
    {"minimised", active(0, SDL_APPACTIVE), false},
    {"keyboard focus gained", active(1, SDL_APPINPUTFOCUS), false},
    {"pointer entered", active(1, SDL_APPMOUSEFOCUS), false},
};

int whole_presents()
{
    int n = 0;
    for (const present_call& p : presents)
        n += p.whole();
    return n;
}

TEST_F(Genv, AWindowShownAgainWhileWaitingGetsTheWholeSurfaceAndNoEvent)
{
    for (const visibility_case& c : visibility_cases) {
        presents.clear();
        push(key(SDL_KEYDOWN, SDLK_a, 'a'));
        push(c.in);
        push(key(SDL_KEYDOWN, SDLK_b, 'b'));
        expect_event(next(), key_event('a'), c.what);
        expect_event(next(), key_event('b'), c.what);
        EXPECT_EQ(whole_presents(), c.shows_again ? 1 : 0) << c.what;
        EXPECT_EQ(presents.size(), static_cast<std::size_t>(whole_presents())) << c.what << ": nothing but whole presents";
    }
}

TEST_F(Genv, AWindowShownAgainDuringAPaintGetsTheWholeSurfaceAtTheNextRefresh)
{
    // During a paint nothing reads events: the platform hands them to the
    // library's filter as it takes them in.
    SDL_EventFilter filter = SDL_GetEventFilter();
    ASSERT_NE(filter, nullptr);
    for (const visibility_case& c : visibility_cases) {
        gout << move_to(5, 6) << color(1, 2, 3) << dot << refresh;
        presents.clear();
        const int queued = filter(&c.in);
        gout << move_to(7, 8) << dot << refresh;
        gout << move_to(9, 10) << dot << refresh;
        ASSERT_EQ(presents.size(), 2u) << c.what;
        EXPECT_EQ(presents[0].whole(), c.shows_again) << c.what;
        if (c.shows_again) {
            EXPECT_EQ(queued, 0) << c.what << ": answered at once, so kept nowhere";
        }
        // Then back to presenting what changed.
        EXPECT_EQ(presents[1].x, 9) << c.what;
        EXPECT_EQ(presents[1].y, 10) << c.what;
        EXPECT_EQ(presents[1].w, 1) << c.what;
        EXPECT_EQ(presents[1].h, 1) << c.what;
    }
}

// Made-up times, in ms: each row a run of presents, each taking `cost` and
// made `every` ms after the one before ended, then whether a present asked
// for `ask` ms after the last one ended is due.
TEST(PresentPace, IsDueAtOnceUnlessTheLastPresentsAllWaitedForAFarDisplay)
{
    struct row {
        const char* what;
        std::vector<double> costs;
        double ask;
        bool due;
    };
    const double frame = present_pace::frame_ms;
    const std::vector<double> slow(present_pace::judged, 10.0), very_slow(present_pace::judged, 50.0);
    std::vector<double> one_fast = slow;
    one_fast[2] = 0.05;
    std::vector<double> fast_again = slow;
    fast_again.insert(fast_again.end(), present_pace::judged, 0.05);
    std::vector<double> too_few(slow.begin(), slow.end() - 1);
    std::vector<double> slow_again = fast_again;
    slow_again.insert(slow_again.end(), present_pace::judged, 4.0);
    const row rows[] = {
        {"none yet", {}, 0, true},
        {"local presents", std::vector<double>(20, 0.05), 0, true},
        {"slow ones, asked at once", slow, 0, false},
        {"slow ones, asked within a frame", slow, frame - 0.5, false},
        {"slow ones, asked a frame on", slow, frame, true},
        {"slower than a frame, asked a frame on", very_slow, frame + 1, false},
        {"slower than a frame, asked as long on as one took", very_slow, 50, true},
        {"one of the last few fast", one_fast, 0, true},
        {"fewer slow ones than are judged", too_few, 0, true},
        {"slow, then as many fast", fast_again, 0, true},
        {"fast, then just over the line", slow_again, 0, false},
    };
    for (const row& r : rows) {
        present_pace p;
        double t = 1000;
        for (double c : r.costs) {
            p.presented(t, t + c);
            t += c + 20;
        }
        const double last_end = t - 20;
        EXPECT_EQ(p.due(r.costs.empty() ? t : last_end + r.ask), r.due) << r.what;
    }
}

// Presents that each wait 5 ms, as over a link: once the library has seen a
// few, the refreshes of a paint are shown a display frame apart at most,
// every dot drawn is shown, and what was held back reaches the screen
// before the program gets its next event. Back on a fast display every
// refresh presents again.
TEST_F(Genv, OverASlowLinkRefreshesComeAFrameApartAndAllIsShownBeforeTheNextEvent)
{
    present_ms = 5;
    for (int i = 0; i < 10; ++i)
        gout << move_to(static_cast<unsigned>(i), 0) << color(9, 9, 9) << dot << refresh;
    presents.clear();
    for (int x = 10; x < 60; ++x)
        gout << move_to(static_cast<unsigned>(x), 5) << dot << refresh;
    const std::size_t during = presents.size();
    EXPECT_LT(during, 50u) << "every refresh of the paint was presented at once";
    for (std::size_t i = 1; i < during; ++i)
        EXPECT_GE(presents[i].at - presents[i - 1].at, std::chrono::microseconds(1000000 / 60))
            << "present " << i << " came sooner than a frame after the one before";
    push(key(SDL_KEYDOWN, SDLK_a, 'a'));
    expect_event(next(), key_event('a'), "the key behind the paint");
    ASSERT_GT(presents.size(), during) << "what was held back was not shown before the event";
    for (int x = 10; x < 60; ++x) {
        bool shown = false;
        for (const present_call& p : presents)
            shown = shown || (p.x <= x && x < p.x + p.w && p.y <= 5 && 5 < p.y + p.h);
        EXPECT_TRUE(shown) << "the dot at (" << x << ", 5) was never presented";
    }
    // A paint held back is shown a frame at a time, and so learns that the
    // display is fast again within a few frames.
    present_ms = 0;
    for (int i = 0; i < 10; ++i) {
        gout << move_to(static_cast<unsigned>(i), 1) << dot << refresh;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    presents.clear();
    for (int i = 0; i < 10; ++i)
        gout << move_to(static_cast<unsigned>(i), 2) << dot << refresh;
    EXPECT_EQ(presents.size(), 10u) << "on a fast display again, every refresh presents";
}

// The caption the platform holds for the window, as its title bar and
// window lists get it.
std::string platform_caption()
{
    char* title = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    EXPECT_STREQ(title, icon) << "the iconified window goes by the same name";
    return title ? title : "(none)";
}

TEST_F(Genv, TheWindowIsNamedAfterTheProgram)
{
    // This program's file is genv_test.
    EXPECT_EQ(platform_caption(), "Genv_test");
}

TEST_F(Genv, AProgramsCaptionReplacesTheName)
{
    gout.set_title("Julia");
    EXPECT_EQ(platform_caption(), "Julia") << "on the open window at once";
    ASSERT_TRUE(gout.open(XX, YY)) << last_error();
    EXPECT_EQ(platform_caption(), "Julia") << "kept when the window opens again";
    gout.set_title("\xc3\x81" "bra 2");
    ASSERT_TRUE(gout.open(XX, YY)) << last_error();
    EXPECT_EQ(platform_caption(), "\xc3\x81" "bra 2") << "UTF-8 as given";
    gout.set_title(nullptr);
    EXPECT_EQ(platform_caption(), "Genv_test") << "a null caption gives the program's name back";
    ASSERT_TRUE(gout.open(XX, YY)) << last_error();
    EXPECT_EQ(platform_caption(), "Genv_test");
}

// sdl12-compat hands a new window's surface over as its allocator left it
// (AddressSanitizer fills it with 0xbe); classic SDL 1.2 clears it.
TEST_F(Genv, ANewWindowIsBlack)
{
    for (unsigned y = 0; y < YY; ++y)
        for (unsigned x = 0; x < XX; ++x)
            if (gout.pixel(x, y) != 0u)
                FAIL() << "pixel (" << x << ", " << y << ") of a new window is " << std::hex << gout.pixel(x, y);
}

TEST_F(Genv, DotsLandInPixelMemoryAsRgbWords)
{
    SDL_Surface* s = SDL_GetVideoSurface();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->format->BitsPerPixel, 32);
    const auto word = [s](int x, int y) {
        return reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch)[x];
    };
    const Uint32 beside = word(2, 0);

    gout << move_to(3, 4) << color(0x12, 0x34, 0x56) << dot;
    gout << color(256 + 15, -1, 511) << move_to(399, 299) << dot;  // low 8 bits of each
    gout << move_to(0, 0) << color(-256, 1000, 7) << dot << move_to(1, 0) << dot;

    EXPECT_EQ(word(3, 4), 0x00123456u);
    EXPECT_EQ(word(399, 299), 0x000fffffu);
    EXPECT_EQ(word(0, 0), 0x0000e807u);
    EXPECT_EQ(word(1, 0), 0x0000e807u);
    EXPECT_EQ(gout.pixel(3, 4), 0x00123456u);
    EXPECT_EQ(word(2, 0), beside);  // nothing else was touched
}

TEST_F(Genv, MovesOutsideTheWindowAreRefused)
{
    gout << move_to(10, 20);
    const unsigned outside[][2] = {{400, 20}, {10, 300}, {400, 300}, {UINT_MAX, 20}, {10, UINT_MAX},
                                   {0x80000000u, 0x80000000u}, {1u << 31 | 5, 20}};
    for (const auto& t : outside) {
        gout << move_to(t[0], t[1]);
        EXPECT_EQ(gout.x(), 10) << t[0] << ", " << t[1];
        EXPECT_EQ(gout.y(), 20) << t[0] << ", " << t[1];
    }
    EXPECT_FALSE(gout.move_point(INT_MAX, INT_MAX));
    EXPECT_FALSE(gout.move_point(INT_MIN, 0));
    EXPECT_TRUE(gout.move_point(-10, -20));
    EXPECT_EQ(gout.x(), 0);
    EXPECT_EQ(gout.y(), 0);

    // A refused move leaves the dot where the pen was.
    gout << move_to(10, 20) << color(1, 2, 3) << move_to(500, 20) << dot;
    EXPECT_EQ(gout.pixel(10, 20), 0x00010203u);
    EXPECT_EQ(gout.pixel(399, 20), 0u);
}

TEST_F(Genv, PlainCanvasDrawsOffScreen)
{
    canvas c(7, 5);
    ASSERT_EQ(c.width(), 7u);
    c << move_to(6, 4) << color(9, 8, 7) << dot << refresh << move_to(7, 4) << dot;
    EXPECT_EQ(c.pixel(6, 4), 0x00090807u);
    EXPECT_EQ(c.x(), 6);
    EXPECT_EQ(gout.pixel(6, 4), 0u) << "the window is a different surface";
}

TEST_F(Genv, TheChangedRectangleHoldsExactlyTheDots)
{
    probe_canvas c(40, 30);
    using rect = std::array<long long, 4>;
    EXPECT_EQ(c.changed(), (rect{0, 0, 0, 0})) << "nothing drawn yet";
    c << move_to(5, 6) << dot;
    EXPECT_EQ(c.changed(), (rect{5, 6, 6, 7}));
    c << move_to(2, 9) << dot << move_to(7, 1) << dot;
    EXPECT_EQ(c.changed(), (rect{2, 1, 8, 10}));
    // A refused move draws at the pen, which does not grow the rectangle.
    c << move_to(40, 0) << dot;
    EXPECT_EQ(c.changed(), (rect{2, 1, 8, 10}));
    c << refresh;
    EXPECT_EQ(c.changed(), (rect{0, 0, 0, 0}));
    // The corners of the surface, after it was emptied.
    c << move_to(39, 29) << dot << move_to(0, 0) << dot;
    EXPECT_EQ(c.changed(), (rect{0, 0, 40, 30}));
    // Moves alone change nothing.
    c << refresh << move_to(3, 3) << move_to(4, 4);
    EXPECT_EQ(c.changed(), (rect{0, 0, 0, 0}));
}

TEST_F(Genv, DotsGoOnlyWhereTheSurfaceHasAPixel)
{
    // Surfaces with no pixel to draw on: nothing is written and nothing
    // counts as changed, wherever the pen was before.
    const struct {
        int w, h, bits;
    } empty[] = {{0, 5, 32}, {5, 0, 32}, {4, 4, 16}};
    for (const auto& e : empty) {
        probe_canvas c(8, 6);
        c << move_to(7, 5);
        c.take(SDL_CreateRGBSurface(SDL_SWSURFACE, e.w, e.h, e.bits, 0, 0, 0, 0));
        c << move_to(0, 0) << color(1, 2, 3) << dot << dot;
        EXPECT_EQ(c.changed(), (std::array<long long, 4>{0, 0, 0, 0})) << e.w << "x" << e.h << "x" << e.bits;
    }
    // A smaller surface taken over keeps the pen on it: the next dot lands
    // on its last pixel, not past its end.
    probe_canvas c(40, 30);
    c << move_to(39, 29);
    c.take(SDL_CreateRGBSurface(SDL_SWSURFACE, 10, 10, 32, 0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0));
    c << color(4, 5, 6) << dot;
    EXPECT_EQ(c.pixel(9, 9), 0x00040506u);
    EXPECT_EQ(c.changed(), (std::array<long long, 4>{9, 9, 10, 10}));
}

TEST_F(Genv, ASurfaceThatMustBeLockedIsDrawnThroughTheLock)
{
    // A run-length encoded surface must be locked around every access; SDL
    // encodes it at its first blit.
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 8, 6, 32, 0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0);
    SDL_Surface* scratch = SDL_CreateRGBSurface(SDL_SWSURFACE, 8, 6, 32, 0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(scratch, nullptr);
    SDL_SetColorKey(s, SDL_SRCCOLORKEY | SDL_RLEACCEL, 0x00abcdefu);
    SDL_BlitSurface(s, nullptr, scratch, nullptr);
    SDL_FreeSurface(scratch);
    if (!SDL_MUSTLOCK(s)) {
        SDL_FreeSurface(s);
        GTEST_SKIP() << "this runtime makes no surface that must be locked";
    }
    probe_canvas c;
    c.take(s);
    ASSERT_EQ(c.width(), 8u);
    c << move_to(3, 2) << color(0x112, 0x34, -0xa9) << dot << move_to(8, 2) << dot << move_to(7, 5)
      << color(1, 2, 3) << dot;
    EXPECT_EQ(c.pixel(3, 2), 0x00123457u);
    EXPECT_EQ(c.pixel(7, 5), 0x00010203u);
    EXPECT_EQ(c.pixel(0, 2), 0u);
    using rect = std::array<long long, 4>;
    EXPECT_EQ(c.changed(), (rect{3, 2, 8, 6}));
}

}  // namespace
