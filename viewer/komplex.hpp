// The viewer's numeric vocabulary: window size, iteration cap, the complex
// value type the iteration runs on, the mapping from window pixels to view
// coordinates, and the view a press zooms into. Everything here is plain
// values and pure functions.
#pragma once

// Window width and height in pixels, and the iteration cap of the renderer.
inline constexpr int XX = 400;
inline constexpr int YY = 300;
inline constexpr int MAX = 255;

// A complex number of two doubles. The operators are written out part by
// part, in a fixed order, because the picture depends on every rounding:
// the build forbids contraction into fused multiply-adds, so each product
// and each sum below is rounded to double on its own.
class komplex {
    double r, i;

public:
    komplex(double r_, double i_) : r(r_), i(i_) {}

    double re() const { return r; }
    double im() const { return i; }

    komplex operator*(komplex k) const
    {
        return komplex(r * k.r - i * k.i, r * k.i + i * k.r);
    }

    komplex operator+(komplex k) const
    {
        return komplex(r + k.r, i + k.i);
    }
};

// Every thread that counts calls this first. Where doubles are computed on
// the x87 unit (32-bit x86 without SSE2 arithmetic, which is how Debian's
// i386 compilers build by default), intermediate results are held to 64
// bits of mantissa; with the unit's precision set to 53 bits each
// operation rounds as a double operation does, and the pictures are those
// of every other machine. The unit's exponent stays wider than double's;
// why that cannot change a count is in docs/viewer.md. It also rounds this
// thread's long doubles to 53 bits, which nothing that counts uses.
// Elsewhere it does nothing.
inline void round_doubles_in_this_thread()
{
#if defined(__i386__) && !defined(__SSE2_MATH__)
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = static_cast<unsigned short>((cw & ~0x0300u) | 0x0200u);  // precision control: 53 bits
    __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

// Maps window coordinate koord of an axis of fix pixels onto the view range
// t1..t2. The division comes first and t1 is added last, so koord = 0 gives
// t1 exactly; the kernels depend on exactly this order.
inline double konv(double koord, double fix, double t1, double t2)
{
    const double q = koord / fix;
    const double d = t2 - t1;
    const double p = q * d;
    return p + t1;
}

// A view: the window spans tx1..tx2 base units across and ty1..ty2 down.
struct view {
    double tx1, tx2, ty1, ty2;
};

// The view the program opens with: one base unit a pixel.
inline constexpr view first_view{0.0, XX, 0.0, YY};

// The view after a left press at window pixel (px, py): the pressed point
// becomes the centre of a view of half the width and half the height. All
// four edges come from the old view.
inline view zoomed(const view& v, double px, double py)
{
    return {konv(px - XX / 4.0, XX, v.tx1, v.tx2), konv(px + XX / 4.0, XX, v.tx1, v.tx2),
            konv(py - YY / 4.0, YY, v.ty1, v.ty2), konv(py + YY / 4.0, YY, v.ty1, v.ty2)};
}

// How base units become points of the complex plane: 0.01 real per unit
// (4/400) and the double nearest 4/300 imaginary per unit, both from -2.
inline constexpr double RE_PER_UNIT = 0.01;
inline constexpr double IM_PER_UNIT = 0.013333333333333334;
inline constexpr double PLANE_OFFSET = 2.0;

// The point of the complex plane that column x (or row y) samples.
inline double pixel_re(int x, double tx1, double tx2)
{
    return konv(static_cast<double>(x), static_cast<double>(XX), tx1, tx2) * RE_PER_UNIT - PLANE_OFFSET;
}

inline double pixel_im(int y, double ty1, double ty2)
{
    return konv(static_cast<double>(y), static_cast<double>(YY), ty1, ty2) * IM_PER_UNIT - PLANE_OFFSET;
}

// The grey level of a count: 15 per step, wrapping at 256 in the library's
// colour handling. This is the value handed to `color`, before the wrap.
inline int grey_component(int count)
{
    return 15 * count;
}

// The pixel word a count becomes on screen (0x00RRGGBB, all three equal).
inline unsigned grey_pixel(int count)
{
    const unsigned g = static_cast<unsigned>(grey_component(count)) & 0xffu;
    return (g << 16) | (g << 8) | g;
}
