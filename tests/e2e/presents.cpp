// Preloaded into the viewer by the end-to-end driver: writes down every
// present the program makes, at the moment it makes it, so that the driver
// can tell what the program showed from what the runtime let reach the
// screen. sdl12-compat holds back a present that comes sooner than a
// display frame after the one before and drops the one still pending when
// the program ends; judged by the screen alone, a last paint presented in
// full then looks like one never made.
//
// The recorder keeps its own copy of what has been presented (the rows and
// columns each present covers, copied from the surface as it stands then),
// and after each present appends one record to the file named by
// MANDEL_E2E_PRESENTS: the record's header, then one 64-bit key for each
// column the present touched, taken over that column of the copy from top
// to bottom as 0xRRGGBB values. harness/presents.cpp reads it back.
//
// One write a present, so that a program killed at any moment leaves every
// present it made before on record. And where the driver asks for it (the
// file named by MANDEL_E2E_STOP), the program stops itself right after the
// present that shows a paint under way, so that input meant to arrive
// during a paint does, however busy the machine. It is not linked against SDL: the same
// file serves both SDL 1.2 runtimes, whose surface layout is SDL 1.2's, and
// the calls go on to whichever runtime the program loaded.
#include <SDL/SDL.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "presents_format.hpp"

namespace {

using update_rect_fn = void (*)(SDL_Surface*, Sint32, Sint32, Uint32, Uint32);
using update_rects_fn = void (*)(SDL_Surface*, int, SDL_Rect*);
using flip_fn = int (*)(SDL_Surface*);
using lock_fn = int (*)(SDL_Surface*);
using unlock_fn = void (*)(SDL_Surface*);

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// What has been presented, as 0xRRGGBB values; a pixel never presented
// holds a value no colour has.
std::vector<std::uint32_t> shown;
int shown_w = 0, shown_h = 0;
int fd = -2;
// Classic SDL's SDL_UpdateRect calls SDL_UpdateRects, and SDL_Flip may call
// either: only the outermost call is the program's own.
thread_local int depth = 0;

std::uint32_t rgb(const SDL_PixelFormat* f, Uint32 v)
{
    auto channel = [v](Uint32 mask, Uint8 shift, Uint8 loss) -> std::uint32_t {
        if (!mask)
            return 0;
        const std::uint32_t c = ((v & mask) >> shift) << loss;
        // A channel of fewer than 8 bits reaches 255 at its top, as SDL's
        // own SDL_GetRGB makes it.
        return loss ? c | (c >> (8 - loss)) : c;
    };
    return channel(f->Rmask, f->Rshift, f->Rloss) << 16 | channel(f->Gmask, f->Gshift, f->Gloss) << 8 |
           channel(f->Bmask, f->Bshift, f->Bloss);
}

Uint32 pixel_at(const SDL_Surface* s, int x, int y)
{
    const auto* row = static_cast<const std::uint8_t*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch;
    const int bpp = s->format->BytesPerPixel;
    const std::uint8_t* p = row + x * bpp;
    switch (bpp) {
    case 1:
        return *p;
    case 2: {
        Uint16 v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 3:
        // SDL keeps 24-bit pixels in the byte order of the machine.
        return SDL_BYTEORDER == SDL_LIL_ENDIAN ? Uint32(p[0]) | Uint32(p[1]) << 8 | Uint32(p[2]) << 16
                                               : Uint32(p[2]) | Uint32(p[1]) << 8 | Uint32(p[0]) << 16;
    default: {
        Uint32 v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

std::uint32_t colour_of(const SDL_Surface* s, Uint32 v)
{
    const SDL_PixelFormat* f = s->format;
    if (f->BytesPerPixel == 1 && f->palette && v < static_cast<Uint32>(f->palette->ncolors)) {
        const SDL_Color c = f->palette->colors[v];
        return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
    }
    return rgb(f, v);
}

std::uint64_t key_of_column(int col)
{
    e2e_presents::column_key k;
    for (int row = 0; row < shown_h; ++row)
        k.add(shown[static_cast<std::size_t>(row) * static_cast<std::size_t>(shown_w) + static_cast<std::size_t>(col)]);
    return k.value();
}

e2e_presents::stop_request* stop_request()
{
    static e2e_presents::stop_request* r = [] () -> e2e_presents::stop_request* {
        const char* path = std::getenv("MANDEL_E2E_STOP");
        const int f = path && *path ? ::open(path, O_RDWR | O_CLOEXEC) : -1;
        if (f < 0)
            return nullptr;
        void* m = mmap(nullptr, sizeof(e2e_presents::stop_request), PROT_READ | PROT_WRITE, MAP_SHARED, f, 0);
        ::close(f);
        return m == MAP_FAILED ? nullptr : static_cast<e2e_presents::stop_request*>(m);
    }();
    return r;
}

// After a present has been passed on: the stop the driver asked for, if
// this present is the one.
void stop_if_asked()
{
    e2e_presents::stop_request* r = stop_request();
    if (!r || __atomic_load_n(&r->armed, __ATOMIC_ACQUIRE) == 0)
        return;
    const auto a = static_cast<int>(r->a), b = static_cast<int>(r->b);
    if (a < 0 || b < 0 || a >= shown_w || b >= shown_w || key_of_column(a) != r->key_a || key_of_column(b) == r->key_b)
        return;
    std::uint32_t expected = 1;
    if (!__atomic_compare_exchange_n(&r->armed, &expected, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return;
    __atomic_add_fetch(&r->stops, 1, __ATOMIC_RELEASE);
    raise(SIGSTOP);
}

void write_all(const void* data, std::size_t n)
{
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Copies the part of the surface a present covers into the record of what
// is shown, and writes down the columns it touched: before the present is
// passed on, so that what is written is the surface the program asked to
// show.
void record(SDL_Surface* s, int x, int y, int w, int h)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (fd == -2) {
        const char* path = std::getenv("MANDEL_E2E_PRESENTS");
        fd = path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }
    if (fd < 0 || !s || !s->pixels || !s->format || s->w <= 0 || s->h <= 0)
        return;
    if (s->w != shown_w || s->h != shown_h) {
        shown_w = s->w;
        shown_h = s->h;
        shown.assign(static_cast<std::size_t>(shown_w) * static_cast<std::size_t>(shown_h), e2e_presents::never);
    }
    // SDL's own reading of a rectangle of 0 x 0 at 0, 0: the whole surface.
    if (x == 0 && y == 0 && w == 0 && h == 0) {
        w = s->w;
        h = s->h;
    }
    const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int x1 = x + w > s->w ? s->w : x + w, y1 = y + h > s->h ? s->h : y + h;
    if (x1 <= x0 || y1 <= y0)
        return;
    static const lock_fn lock = next<lock_fn>("SDL_LockSurface");
    static const unlock_fn unlock = next<unlock_fn>("SDL_UnlockSurface");
    const bool must_lock = SDL_MUSTLOCK(s) && lock && unlock;
    if (must_lock && lock(s) < 0)
        return;
    for (int row = y0; row < y1; ++row)
        for (int col = x0; col < x1; ++col)
            shown[static_cast<std::size_t>(row) * static_cast<std::size_t>(shown_w) + static_cast<std::size_t>(col)] =
                colour_of(s, pixel_at(s, col, row));
    if (must_lock)
        unlock(s);

    std::vector<unsigned char> out(sizeof(e2e_presents::header) + sizeof(std::uint64_t) * static_cast<std::size_t>(x1 - x0));
    e2e_presents::header hd{e2e_presents::magic, static_cast<std::uint32_t>(shown_w),
                            static_cast<std::uint32_t>(shown_h), static_cast<std::uint32_t>(x0),
                            static_cast<std::uint32_t>(x1 - x0), 0,
                            static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec)};
    std::memcpy(out.data(), &hd, sizeof hd);
    for (int col = x0; col < x1; ++col) {
        const std::uint64_t v = key_of_column(col);
        std::memcpy(out.data() + sizeof hd + sizeof v * static_cast<std::size_t>(col - x0), &v, sizeof v);
    }
    write_all(out.data(), out.size());
}

struct nested {
    nested() { ++depth; }
    ~nested() { --depth; }
    nested(const nested&) = delete;
    nested& operator=(const nested&) = delete;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void SDL_UpdateRect(SDL_Surface* s, Sint32 x, Sint32 y, Uint32 w, Uint32 h)
{
    static const update_rect_fn real = next<update_rect_fn>("SDL_UpdateRect");
    if (depth == 0)
        record(s, x, y, static_cast<int>(w), static_cast<int>(h));
    {
        nested n;
        if (real)
            real(s, x, y, w, h);
    }
    if (depth == 0)
        stop_if_asked();
}

__attribute__((visibility("default"))) void SDL_UpdateRects(SDL_Surface* s, int n, SDL_Rect* rects)
{
    static const update_rects_fn real = next<update_rects_fn>("SDL_UpdateRects");
    if (depth == 0 && rects)
        for (int i = 0; i < n; ++i)
            record(s, rects[i].x, rects[i].y, rects[i].w, rects[i].h);
    {
        nested in;
        if (real)
            real(s, n, rects);
    }
    if (depth == 0)
        stop_if_asked();
}

__attribute__((visibility("default"))) int SDL_Flip(SDL_Surface* s)
{
    static const flip_fn real = next<flip_fn>("SDL_Flip");
    if (depth == 0)
        record(s, 0, 0, 0, 0);
    int r = -1;
    {
        nested n;
        if (real)
            r = real(s);
    }
    if (depth == 0)
        stop_if_asked();
    return r;
}
}
