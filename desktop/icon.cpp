// Writes the application icon: the program's first view (icon_picture.hpp)
// at icon sizes, as PNG files for the desktop's icon theme, or as a C++
// source file that builds the same picture into the program for its
// window.
//
//   mandel_icon DIR SIZE...            writes DIR/mandelbrot-SIZE.png for
//                                      each SIZE (1 to 300 pixels a side)
//   mandel_icon --source FILE SIZE...  writes FILE, which defines
//                                      window_icon and window_icon_count
//                                      (window_icon.hpp) with those sizes
//
// The PNG is written with stored (uncompressed) deflate blocks, which keeps
// the build free of an image library; the largest icon is 64 KiB.
#include "icon_picture.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using icon_picture::first_view_square;
using icon_picture::scaled;
using icon_picture::SQUARE;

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

// The C++ source of the window's icon: one array of 0xAARRGGBB words a
// size, and the list of them.
std::string icon_source(const std::vector<double>& square, const std::vector<int>& sizes)
{
    std::string out = "// Made by mandel_icon from the first view; do not edit.\n"
                      "#include \"window_icon.hpp\"\n\n"
                      "#include <cstdint>\n\n"
                      "namespace {\n";
    char word[24];
    for (const int n : sizes) {
        out += "const std::uint32_t icon_" + std::to_string(n) + "[] = {";
        const std::vector<std::uint8_t> grey = scaled(square, n);
        for (std::size_t i = 0; i < grey.size(); ++i) {
            std::snprintf(word, sizeof word, "%s0x%08x,", i % 8 == 0 ? "\n    " : " ",
                          static_cast<unsigned>(icon_picture::argb(grey[i])));
            out += word;
        }
        out += "\n};\n";
    }
    out += "}  // namespace\n\nconst genv::icon_image window_icon[] = {\n";
    for (const int n : sizes)
        out += "    {" + std::to_string(n) + ", icon_" + std::to_string(n) + "},\n";
    out += "};\nconst std::size_t window_icon_count = " + std::to_string(sizes.size()) + ";\n";
    return out;
}

bool write_file(const std::string& path, const void* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    return f != nullptr && std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    round_doubles_in_this_thread();
    const bool source = argc > 1 && std::string(argv[1]) == "--source";
    const int first_size = source ? 3 : 2;
    if (argc <= first_size) {
        std::fprintf(stderr, "usage: %s DIR SIZE...\n       %s --source FILE SIZE...\n", argv[0], argv[0]);
        return 2;
    }
    std::vector<int> sizes;
    for (int i = first_size; i < argc; ++i) {
        char* end = nullptr;
        const long n = std::strtol(argv[i], &end, 10);
        if (*end != '\0' || n < 1 || n > SQUARE) {
            std::fprintf(stderr, "%s: size '%s' is not between 1 and %d\n", argv[0], argv[i], SQUARE);
            return 2;
        }
        sizes.push_back(static_cast<int>(n));
    }
    const std::vector<double> square = first_view_square();
    if (source) {
        const std::string path = argv[2];
        const std::string text = icon_source(square, sizes);
        if (!write_file(path, text.data(), text.size())) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
        return 0;
    }
    for (const int n : sizes) {
        const std::string path = std::string(argv[1]) + "/mandelbrot-" + std::to_string(n) + ".png";
        const std::vector<std::uint8_t> png = png_grey(scaled(square, n), n);
        if (!write_file(path, png.data(), png.size())) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
