// Keys: the code a key event carries. Keys without a character report a
// code of their own, the rest their character, with Ctrl applied the way
// X11 applies it; a release carries the code of its press.
#include "internal.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace genv::keys {

namespace {

// Keys that produce no character report a code of their own.
struct special_key {
    std::int32_t sym;
    std::int32_t code;
};

constexpr special_key special_keys[] = {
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
};

// The control character that Ctrl makes of a character, as X11's own
// keyboard translation does. The SDL 1.2 runtimes disagree here (one asks
// X, the other builds characters from text input, which carries no control
// characters), so the library settles it itself. 0 where Ctrl makes none.
std::int32_t control_char(std::int32_t c)
{
    if ((c >= '@' && c < 0x7f) || c == ' ')
        return c & 0x1f;
    if (c >= '3' && c <= '7')
        return c - ('3' - 0x1b);
    if (c == '8')
        return 0x7f;
    if (c == '/')
        return '_' & 0x1f;
    return 0;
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
    for (const special_key& s : special_keys)
        if (s.sym == k.sym)
            return s.code;
    const std::int32_t ch = k.unicode;
    if (k.mod & KMOD_CTRL) {
        // The character Ctrl acts on: the one the key would give alone (the
        // runtime may or may not have applied Ctrl already), else its symbol.
        std::int32_t base = ch >= 0x20 ? ch : (known_sym(k.sym) && k.sym < 0x80 ? k.sym : 0);
        if (base >= 'a' && base <= 'z' && (k.mod & KMOD_SHIFT))
            base -= 'a' - 'A';
        if (const std::int32_t cc = control_char(base))
            return cc;
    }
    if (ch != 0)
        return ch;
    return known_sym(k.sym) ? k.sym : 0;
}

// The code each key's last press was reported with, so that its release
// carries the same code negated even though the platform gives releases no
// character.
std::array<std::int32_t, SDLK_LAST> pressed_code{};

}  // namespace

std::int32_t pressed(const SDL_keysym& keysym)
{
    const key_info k = read_key(keysym);
    const std::int32_t code = press_code(k);
    if (known_sym(k.sym))
        pressed_code[k.sym] = code;
    return code;
}

std::int32_t released(const SDL_keysym& keysym)
{
    const key_info k = read_key(keysym);
    std::int32_t code = 0;
    if (known_sym(k.sym)) {
        code = pressed_code[k.sym];
        pressed_code[k.sym] = 0;
    }
    return code != 0 ? code : press_code(k);
}

}  // namespace genv::keys
