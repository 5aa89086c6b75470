// Text on a canvas: in the built-in bitmap font, or in a TrueType font
// through SDL_ttf, drawn in the pen colour.
#include "graphics"

#include "builtin_font.hpp"
#include "internal.hpp"
#include "surface_access.hpp"

#include <SDL_ttf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace genv {

// A TrueType font opened at one size, shared by the canvases that use it.
// The file stays open beside the font: FreeType reads glyphs from it as
// they are first drawn.
struct font_face {
    TTF_Font* font;
    SDL_RWops* file;
    bool smooth;
    font_face(TTF_Font* f, SDL_RWops* rw, bool s) : font(f), file(rw), smooth(s) {}
    font_face(const font_face&) = delete;
    font_face& operator=(const font_face&) = delete;
    ~font_face()
    {
        // A canvas that outlives the library's shut-down must not reach
        // into the engine it has already closed.
        if (TTF_WasInit())
            TTF_CloseFont(font);
        SDL_RWclose(file);
    }
};

namespace {

// The characters of UTF-8 text, up to its first NUL. A byte that does not
// begin a well-formed sequence (a stray continuation, an overlong form, a
// surrogate, a sequence cut short) is one character U+FFFD, so that what
// reaches SDL_ttf, whose decoder trusts its input, is always well formed.
std::vector<char32_t> characters(const std::string& s)
{
    std::vector<char32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(s.c_str());
    while (*p) {
        const unsigned b = *p;
        int more = b < 0x80 ? 0 : (b & 0xe0) == 0xc0 ? 1 : (b & 0xf0) == 0xe0 ? 2 : (b & 0xf8) == 0xf0 ? 3 : -1;
        char32_t c = more == 0 ? b : more == 1 ? (b & 0x1f) : more == 2 ? (b & 0x0f) : (b & 0x07);
        int i = 1;
        for (; more > 0 && i <= more; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                break;
            c = (c << 6) | (p[i] & 0x3f);
        }
        constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (more < 0 || i <= more || c < least[more] || c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) {
            out.push_back(0xfffd);
            ++p;
            continue;
        }
        out.push_back(c);
        p += more + 1;
    }
    return out;
}

// The same characters as UTF-16, which is what SDL_ttf 2.0 draws from
// (characters beyond 16 bits become U+FFFD, and so do the two byte-order
// marks, which SDL_ttf takes for a switch of byte order); zero-terminated.
std::vector<Uint16> utf16(const std::vector<char32_t>& cs)
{
    std::vector<Uint16> out;
    out.reserve(cs.size() + 1);
    for (char32_t c : cs)
        out.push_back(static_cast<Uint16>(c > 0xffff || c == 0xfeff || c == 0xfffe ? 0xfffd : c));
    out.push_back(0);
    return out;
}

// SDL_ttf makes one surface for the whole line, of the line's size: one a
// canvas could not have either is not asked for.
bool fits_a_surface(int w, int h)
{
    return w > 0 && h > 0 && w <= static_cast<int>(canvas::max_side) && h <= static_cast<int>(canvas::max_side);
}

// One colour component of the pen laid over the picture's by a coverage
// of a / 255, rounded to the nearest integer.
std::uint32_t mix(std::uint32_t pen, std::uint32_t under, std::uint32_t a)
{
    return (pen * a + under * (255 - a) + 127) / 255;
}

}  // namespace

bool canvas::load_font(const std::string& file, int points, bool smooth)
{
    if (points < 1 || points > 1000)
        return fail("cannot load the font %s: its size must be 1 to 1000 points, not %d", file.c_str(), points);
    // The file is opened here and not by SDL_ttf, which (2.0.11) loses the
    // handle when the file turns out not to be a font; and by the library
    // itself, not by SDL, which does not say why it could not.
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in)
        return fail("cannot load the font %s: %s", file.c_str(), std::strerror(errno));
    SDL_RWops* rw = SDL_RWFromFP(in, 1);
    if (!rw) {
        std::fclose(in);
        return failure::platform(("cannot load the font " + file).c_str());
    }
    TTF_Font* f = TTF_OpenFontRW(rw, 0, points);
    if (!f) {
        failure::platform(("cannot load the font " + file).c_str());
        SDL_RWclose(rw);
        return false;
    }
    font_ = std::make_shared<const font_face>(f, rw, smooth);
    return true;
}

void canvas::builtin_font()
{
    font_.reset();
}

int canvas::cascent() const
{
    return font_ ? TTF_FontAscent(font_->font) : builtin::ascent;
}

int canvas::cdescent() const
{
    return font_ ? -TTF_FontDescent(font_->font) : builtin::descent;
}

int canvas::text_width(const std::string& s) const
{
    const std::vector<char32_t> cs = characters(s);
    if (!font_) {
        const std::size_t w = cs.size() * builtin::cell_w;
        return static_cast<int>(std::min<std::size_t>(w, INT32_MAX));
    }
    if (cs.empty())
        return 0;
    int w = 0, h = 0;
    if (TTF_SizeUNICODE(font_->font, utf16(cs).data(), &w, &h) != 0)
        return 0;
    return w;
}

bool canvas::draw_text(const std::string& s)
{
    if (width_ <= 0 || height_ <= 0)
        return failure::no_pixels(*this, "cannot draw text");
    const std::vector<char32_t> cs = characters(s);
    const std::int64_t x0 = pen_x_, y0 = pen_y_;
    std::int64_t advance = 0, tall = 0;
    std::int64_t dx0 = INT64_MAX, dy0 = INT64_MAX, dx1 = INT64_MIN, dy1 = INT64_MIN;
    const auto mark = [&](std::int64_t x, std::int64_t y) {
        dx0 = std::min(dx0, x);
        dy0 = std::min(dy0, y);
        dx1 = std::max(dx1, x + 1);
        dy1 = std::max(dy1, y + 1);
    };
    const std::uint32_t pen = static_cast<std::uint32_t>(color_);
    if (!font_) {
        advance = static_cast<std::int64_t>(cs.size()) * builtin::cell_w;
        tall = builtin::cell_h;
        surface_rows rows(as_sdl(surface_));
        if (!rows)
            return failure::platform("cannot draw text: the canvas's pixels could not be locked");
        // Only the characters whose cells reach the surface are looked at.
        const std::int64_t k0 = std::max<std::int64_t>(0, -x0 / builtin::cell_w - 1);
        const std::int64_t k1 =
            std::min<std::int64_t>(static_cast<std::int64_t>(cs.size()), (width_ - x0) / builtin::cell_w + 1);
        for (std::int64_t k = k0; k < k1; ++k) {
            const builtin::glyph& g = builtin::glyph_of(cs[static_cast<std::size_t>(k)]);
            for (int r = 0; r < builtin::glyph_h; ++r) {
                const std::int64_t y = y0 + r;
                if (y < 0 || y >= height_)
                    continue;
                for (int c = 0; c < builtin::glyph_w; ++c) {
                    const std::int64_t x = x0 + k * builtin::cell_w + c;
                    if ((g.row[r] & (0x10 >> c)) == 0 || x < 0 || x >= width_)
                        continue;
                    rows.row(y)[x] = pen;
                    mark(x, y);
                }
            }
        }
    } else if (!cs.empty()) {
        const std::vector<Uint16> line = utf16(cs);
        int w = 0, h = 0;
        if (TTF_SizeUNICODE(font_->font, line.data(), &w, &h) != 0)
            return failure::platform("cannot draw text: its size is not known");
        if (!fits_a_surface(w, h))
            return fail("cannot draw text: its line would be %d x %d pixels, and a surface's sides are 1 to %u", w, h,
                        canvas::max_side);
        // Drawn in white: the glyphs' coverage is then what the rendering
        // holds, whichever way it stores it, and the pen colour is mixed in
        // here, exactly, the same on every runtime.
        const SDL_Color white{255, 255, 255, 0};
        SDL_Surface* ink = font_->smooth ? TTF_RenderUNICODE_Blended(font_->font, line.data(), white)
                                         : TTF_RenderUNICODE_Solid(font_->font, line.data(), white);
        if (!ink)
            return failure::platform("cannot draw text");
        advance = w;
        tall = h;
        bool drawn = false;
        {
            surface_rows src(ink);
            surface_rows dst(as_sdl(surface_));
            const int bytes = ink->format->BytesPerPixel;
            if (src && dst && (bytes == 1 || bytes == 4)) {
                drawn = true;
                const std::int64_t u0 = std::max<std::int64_t>(0, -x0), u1 = std::min<std::int64_t>(ink->w, width_ - x0);
                const std::int64_t v0 = std::max<std::int64_t>(0, -y0), v1 = std::min<std::int64_t>(ink->h, height_ - y0);
                for (std::int64_t v = v0; v < v1; ++v) {
                    const auto* in8 = reinterpret_cast<const std::uint8_t*>(src.row(v));
                    std::uint32_t* out = dst.row(y0 + v) + x0;
                    for (std::int64_t u = u0; u < u1; ++u) {
                        std::uint32_t a = 0;
                        if (bytes == 1) {
                            // A palette of background (0) and ink.
                            a = in8[u] != 0 ? 255 : 0;
                        } else {
                            Uint8 r, g, b, alpha;
                            SDL_GetRGBA(src.row(v)[u], ink->format, &r, &g, &b, &alpha);
                            a = alpha;
                        }
                        if (a == 0)
                            continue;
                        const std::uint32_t under = out[u];
                        out[u] = mix((pen >> 16) & 0xff, (under >> 16) & 0xff, a) << 16 |
                                 mix((pen >> 8) & 0xff, (under >> 8) & 0xff, a) << 8 | mix(pen & 0xff, under & 0xff, a);
                        mark(x0 + u, y0 + v);
                    }
                }
            }
        }
        SDL_FreeSurface(ink);
        // A surface that could not be locked, or a rendering in a form not
        // read here, drew nothing: that is not the whole text on the canvas.
        if (!drawn)
            return fail("cannot draw text: the canvas's pixels or the rendered line's could not be read");
    }
    if (dx1 > dx0)
        note_rect(dx0, dy0, dx1, dy1);
    const std::int64_t nx = x0 + advance;
    if (nx < width_)
        pen_x_ = nx;
    if (x0 + advance > width_ || y0 + tall > height_)
        return fail("the text at (%lld, %lld), %lld x %lld pixels, was cut off at the edges of the %lld x %lld canvas",
                    static_cast<long long>(x0), static_cast<long long>(y0), static_cast<long long>(advance),
                    static_cast<long long>(tall), static_cast<long long>(width_), static_cast<long long>(height_));
    return true;
}

}  // namespace genv
