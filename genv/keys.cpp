// Keys: the code a key event carries. Keys without a character report a
// code of their own, the rest their character, Ctrl applied by the table
// below; a release carries the code of its press. Where a runtime gives a
// press with no release (a composed character on classic SDL 1.2, a lock key
// on a runtime that reports only its changes), the press is a tap: its
// release follows at once.
#include "internal.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace genv::keys {

namespace {

struct named_key {
    std::int32_t sym;
    std::int32_t code;
};

// Keys that report a code of their own even where the runtime gives them a
// character (Delete gives 127).
constexpr named_key special_keys[] = {
    {SDLK_UP, key_up},           {SDLK_DOWN, key_down},         {SDLK_RIGHT, key_right},
    {SDLK_LEFT, key_left},       {SDLK_INSERT, key_insert},     {SDLK_DELETE, key_delete},
    {SDLK_HOME, key_home},       {SDLK_END, key_end},           {SDLK_PAGEUP, key_pgup},
    {SDLK_PAGEDOWN, key_pgdn},   {SDLK_LSHIFT, key_lshift},     {SDLK_RSHIFT, key_rshift},
    {SDLK_LCTRL, key_lctrl},     {SDLK_RCTRL, key_rctrl},       {SDLK_LALT, key_lalt},
    {SDLK_RALT, key_ralt},       {SDLK_LSUPER, key_lwin},       {SDLK_RSUPER, key_rwin},
    {SDLK_LMETA, key_lwin},      {SDLK_RMETA, key_rwin},        {SDLK_MENU, key_menu},
    {SDLK_NUMLOCK, key_numl},    {SDLK_CAPSLOCK, key_capsl},    {SDLK_SCROLLOCK, key_scrl},
    {SDLK_F1, key_f1},           {SDLK_F2, key_f2},             {SDLK_F3, key_f3},
    {SDLK_F4, key_f4},           {SDLK_F5, key_f5},             {SDLK_F6, key_f6},
    {SDLK_F7, key_f7},           {SDLK_F8, key_f8},             {SDLK_F9, key_f9},
    {SDLK_F10, key_f10},         {SDLK_F11, key_f11},           {SDLK_F12, key_f12},
    {SDLK_F13, key_f13},         {SDLK_F14, key_f14},           {SDLK_F15, key_f15},
    {SDLK_PRINT, key_print},     {SDLK_PAUSE, key_pause},       {SDLK_SYSREQ, key_sysreq},
    {SDLK_BREAK, key_break},     {SDLK_CLEAR, key_clear},       {SDLK_HELP, key_help},
    {SDLK_COMPOSE, key_compose}, {SDLK_MODE, key_altgr},        {SDLK_POWER, key_power},
    {SDLK_UNDO, key_undo},
};

// Keys that report a code of their own only while they give no character:
// the keypad with Num Lock off, and the euro sign's key.
constexpr named_key charless_keys[] = {
    {SDLK_KP0, key_kp0}, {SDLK_KP1, key_kp1}, {SDLK_KP2, key_kp2}, {SDLK_KP3, key_kp3},
    {SDLK_KP4, key_kp4}, {SDLK_KP5, key_kp5}, {SDLK_KP6, key_kp6}, {SDLK_KP7, key_kp7},
    {SDLK_KP8, key_kp8}, {SDLK_KP9, key_kp9}, {SDLK_KP_PERIOD, key_kp_period}, {SDLK_EURO, key_euro},
};

std::int32_t code_in(const named_key* first, const named_key* last, std::int32_t sym)
{
    for (; first != last; ++first)
        if (first->sym == sym)
            return first->code;
    return 0;
}

// A key whose symbol is the character it gives without Shift: ASCII and
// Latin-1, the characters SDL 1.2 numbers its keys by.
bool character_sym(std::int32_t sym)
{
    return (sym >= ' ' && sym < 0x7f) || (sym >= 0xa0 && sym <= 0xff);
}

// What Ctrl makes of the character a key gives without Shift, by X11's
// table of control characters (XLookupString), NUL given a code of its own.
// Shift is left out on purpose: classic SDL 1.2 hands over X's answer for
// the shifted character, sdl12-compat the key's name, the unshifted one,
// and only the key's symbol means the same on both.
std::int32_t with_ctrl(std::int32_t c)
{
    std::int32_t cc = -1;
    if ((c >= '@' && c < 0x7f) || c == ' ')
        cc = c & 0x1f;
    else if (c == '2')
        cc = 0;
    else if (c >= '3' && c <= '7')
        cc = c - ('3' - 0x1b);
    else if (c == '8')
        cc = 0x7f;
    else if (c == '/')
        cc = '_' & 0x1f;
    if (cc == 0)
        return key_nul;
    return cc > 0 ? cc : c;
}

// A key as the library sees it. The platform's symbol and modifier fields
// are enums, but an event can hold any bit pattern in them (a bad event
// from another source, or a newer runtime's keys), and reading such a value
// as the enum is undefined: they are read as plain integers instead.
struct key_info {
    std::int32_t sym;
    std::uint32_t mod;
    std::int32_t unicode;
};

key_info read_key(const SDL_keysym& k)
{
    static_assert(sizeof k.sym == sizeof(std::int32_t) && sizeof k.mod == sizeof(std::uint32_t));
    key_info info;
    std::memcpy(&info.sym, &k.sym, sizeof info.sym);
    std::memcpy(&info.mod, &k.mod, sizeof info.mod);
    info.unicode = k.unicode;
    return info;
}

// Symbols index a table; anything outside SDL's range is no key at all.
bool known_sym(std::int32_t sym)
{
    return sym >= 0 && sym < SDLK_LAST;
}

std::int32_t press_code(const key_info& k)
{
    if (const std::int32_t code = code_in(std::begin(special_keys), std::end(special_keys), k.sym))
        return code;
    if ((k.mod & KMOD_CTRL) && character_sym(k.sym))
        return with_ctrl(k.sym);
    if (k.unicode != 0)
        return k.unicode;
    if (const std::int32_t code = code_in(std::begin(charless_keys), std::end(charless_keys), k.sym))
        return code;
    if (character_sym(k.sym))
        return k.sym;
    // Other keys without a character (SDL's numbers below 256 are ASCII
    // and Latin-1, the world keys of other layouts, or named above).
    return known_sym(k.sym) && k.sym >= 0x100 ? key_other + k.sym : 0;
}

// The code each key's last press was reported with, so that its release
// carries the same code negated even though the platform gives releases no
// character.
std::array<std::int32_t, SDLK_LAST> pressed_code{};

// Caps Lock and Num Lock. Classic SDL 1.2 gives a press when the lock comes
// on and a release when it goes off, unless SDL_DISABLE_LOCK_KEYS asks for a
// press and a release at every tap, which the library sets (runtime.cpp);
// sdl12-compat up to 1.2.68 gives pairs, 1.2.78 changes only again, and
// reads no such setting. Under sdl12-compat the lock's own flag in the event
// tells the two apart: with changes only, a press always finds the lock on
// and a release finds it off; with pairs, the release of the tap that turns
// the lock on finds it still on, and the press of the tap that turns it off
// finds it still on too. Until one side shows itself, the version is taken
// at its word. Classic SDL 1.2's flags are those before the tap, so there
// the setting alone decides.
struct lock_key {
    bool decided = false;
    bool changes_only = false;
    bool learns = false;
    bool held = false;
    bool held_on = false;
};
std::array<lock_key, 2> locks;

int lock_index(std::int32_t sym)
{
    return sym == SDLK_CAPSLOCK ? 0 : sym == SDLK_NUMLOCK ? 1 : -1;
}

bool lock_on(const key_info& k)
{
    return (k.mod & (k.sym == SDLK_CAPSLOCK ? KMOD_CAPS : KMOD_NUM)) != 0;
}

lock_key& lock_state(int i)
{
    lock_key& l = locks[static_cast<std::size_t>(i)];
    if (!l.decided) {
        const SDL_version* v = SDL_Linked_Version();
        const int patch = v != nullptr ? v->patch : 0;
        if (patch >= 50) {
            // sdl12-compat numbers itself 1.2.50 and up.
            l.learns = true;
            l.changes_only = patch >= 78;
        } else {
            const char* set = std::getenv("SDL_DISABLE_LOCK_KEYS");
            const int n = set != nullptr ? std::atoi(set) : 0;
            l.changes_only = !(n == 1 || n == (i == 0 ? 2 : 3));
        }
        l.decided = true;
    }
    return l;
}

report lock_press(const key_info& k, int i, std::int32_t code)
{
    lock_key& l = lock_state(i);
    const bool on = lock_on(k);
    if (l.changes_only) {
        if (on || !l.learns)
            return {code, true};
        // A press that finds the lock off: the runtime gives pairs after all.
        l.changes_only = false;
    }
    l.held = true;
    l.held_on = on;
    return {code, false};
}

report lock_release(const key_info& k, int i, std::int32_t code)
{
    lock_key& l = lock_state(i);
    const bool on = lock_on(k);
    const bool held = l.held;
    l.held = false;
    if (l.changes_only) {
        if (!on || !l.learns)
            return {code, true};
        // The release of a tap already reported whole: pairs after all.
        l.changes_only = false;
        return {0, false};
    }
    if (l.learns && held && l.held_on && !on) {
        // The press turned the lock on and this release turns it off: the
        // runtime reports changes only. The press's tap ends late, here.
        l.changes_only = true;
        return {-code, false};
    }
    // A release with no press before it (the key went down before the
    // window had the keyboard, or the lock was on when a runtime that gives
    // changes only started) is a tap of its own.
    return held ? report{-code, false} : report{code, true};
}

}  // namespace

report pressed(const SDL_keysym& keysym)
{
    const key_info k = read_key(keysym);
    const std::int32_t code = press_code(k);
    if (const int i = lock_index(k.sym); i >= 0)
        return lock_press(k, i, code);
    // A character an input method composed (classic SDL 1.2 under X's own
    // input method: ^ then e gives ê) comes without a key, and without a
    // release: the key's own release was taken by the input method too.
    if (k.sym == SDLK_UNKNOWN && k.unicode != 0)
        return {code, true};
    if (known_sym(k.sym))
        pressed_code[k.sym] = code;
    return {code, false};
}

report released(const SDL_keysym& keysym)
{
    const key_info k = read_key(keysym);
    if (const int i = lock_index(k.sym); i >= 0)
        return lock_release(k, i, press_code(k));
    std::int32_t code = 0;
    if (known_sym(k.sym)) {
        code = pressed_code[k.sym];
        pressed_code[k.sym] = 0;
    }
    return {-(code != 0 ? code : press_code(k)), false};
}

}  // namespace genv::keys
