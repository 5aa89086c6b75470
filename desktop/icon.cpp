// Writes the application icon: the program's first view, as the window shows
// it, cut to the square that holds the whole set and scaled to icon sizes.
//
//   mandel_icon DIR SIZE...   writes DIR/mandelbrot-SIZE.png for each SIZE
//                             (1 to 300 pixels a side)
//
// The counts are the reference iteration's, which the window's picture
// matches pixel for pixel. The square is the left 300 columns of the 400 by
// 300 view (real parts -2 to 1): everything right of them has escaped after
// a step or two. Scaling averages each icon pixel over the part of the
// square it covers, so every size keeps the picture's grey levels on the
// whole. The PNG is written with stored (uncompressed) deflate blocks, which
// keeps the build free of an image library; the largest icon is 64 KiB.
#include "escape.hpp"
#include "komplex.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int SQUARE = YY;

std::vector<double> first_view_square()
{
    std::vector<double> grey(static_cast<std::size_t>(SQUARE) * SQUARE);
    for (int y = 0; y < SQUARE; ++y) {
        const double ci = pixel_im(y, 0.0, YY);
        for (int x = 0; x < SQUARE; ++x) {
            const double cr = pixel_re(x, 0.0, XX);
            grey[static_cast<std::size_t>(y) * SQUARE + x] = grey_pixel(escape_count(cr, ci)) & 0xffu;
        }
    }
    return grey;
}

// How much of source pixel s (one unit wide) the interval [a, b) covers.
double overlap(int s, double a, double b)
{
    const double lo = a > s ? a : s;
    const double hi = b < s + 1 ? b : s + 1;
    return hi > lo ? hi - lo : 0.0;
}

std::vector<std::uint8_t> scaled(const std::vector<double>& src, int n)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n);
    const double step = static_cast<double>(SQUARE) / n;
    for (int y = 0; y < n; ++y) {
        const double y0 = y * step, y1 = (y + 1) * step;
        for (int x = 0; x < n; ++x) {
            const double x0 = x * step, x1 = (x + 1) * step;
            double sum = 0.0, weight = 0.0;
            for (int sy = static_cast<int>(y0); sy < SQUARE && sy < y1; ++sy) {
                const double wy = overlap(sy, y0, y1);
                for (int sx = static_cast<int>(x0); sx < SQUARE && sx < x1; ++sx) {
                    const double w = wy * overlap(sx, x0, x1);
                    sum += w * src[static_cast<std::size_t>(sy) * SQUARE + sx];
                    weight += w;
                }
            }
            out[static_cast<std::size_t>(y) * n + x] = static_cast<std::uint8_t>(sum / weight + 0.5);
        }
    }
    return out;
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        v.push_back(static_cast<std::uint8_t>(x >> shift));
    }
}

void chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data)
{
    put32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, crc32(png.data() + start, png.size() - start));
}

// A zlib stream of stored blocks around the raw bytes.
std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& raw)
{
    std::vector<std::uint8_t> z = {0x78, 0x01};
    std::size_t pos = 0;
    do {
        const std::size_t len = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
        const bool last = pos + len == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(len));
        z.push_back(static_cast<std::uint8_t>(len >> 8));
        z.push_back(static_cast<std::uint8_t>(~len));
        z.push_back(static_cast<std::uint8_t>(~len >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    return z;
}

// An 8-bit greyscale PNG, every row unfiltered.
std::vector<std::uint8_t> png_grey(const std::vector<std::uint8_t>& pixels, int n)
{
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(n));
    put32(header, static_cast<std::uint32_t>(n));
    header.insert(header.end(), {8, 0, 0, 0, 0});  // depth 8, grey, deflate, no filter choice, no interlace
    chunk(png, "IHDR", header);
    // Each row is its filter byte (0, none) and then its pixels; made at its
    // full size first, which also keeps GCC 14's bounds check from seeing a
    // one-byte vector grow.
    const std::size_t row = static_cast<std::size_t>(n) + 1;
    std::vector<std::uint8_t> raw(row * static_cast<std::size_t>(n), 0);
    for (int y = 0; y < n; ++y)
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * n, n,
                    raw.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * row + 1));
    chunk(png, "IDAT", zlib_stored(raw));
    chunk(png, "IEND", {});
    return png;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR SIZE...\n", argv[0]);
        return 2;
    }
    const std::vector<double> square = first_view_square();
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        const long n = std::strtol(argv[i], &end, 10);
        if (*end != '\0' || n < 1 || n > SQUARE) {
            std::fprintf(stderr, "%s: size '%s' is not between 1 and %d\n", argv[0], argv[i], SQUARE);
            return 2;
        }
        const std::string path = std::string(argv[1]) + "/mandelbrot-" + argv[i] + ".png";
        const std::vector<std::uint8_t> png = png_grey(scaled(square, static_cast<int>(n)), static_cast<int>(n));
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(png.data(), 1, png.size(), f) != png.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
