// The application icon against the program's own window: the picture in
// docs/first-view.png was read back from a real window, so the icon is
// checked against what users see, not against the numbers it was made from.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Pixels lie row by row without padding, so in a 300-wide image (2, 1) is element 302. `at` checks
// no bounds, so callers must keep x and y inside the image.
struct grey_image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    int at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// PNG stores integers with the high byte first: 00 00 01 2c gives 256 + 44 = 300. Each shifted
// byte is widened first, because shifting a plain int by 24 could run into its sign bit.
std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. With 10, 20
// and 12 the estimate is 18, the distances are 8, 2 and 6, and 20 is chosen. Ties must go to a,
// then b, or the decoded pixels would differ from the encoded ones.
int paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Reads an 8-bit greyscale, non-interlaced PNG; anything else fails the test.
grey_image read_png(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    grey_image img;
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin())) {
        ADD_FAILURE() << path << " is not a PNG file";
        return img;
    }
    std::vector<std::uint8_t> idat;
    bool ended = false;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so even an empty one
    // takes 12 bytes.
    for (std::size_t pos = 8; pos + 12 <= file.size() && !ended;) {
        const std::uint32_t len = be32(&file[pos]);
        const std::string type(file.begin() + static_cast<std::ptrdiff_t>(pos + 4), file.begin() + static_cast<std::ptrdiff_t>(pos + 8));
        const std::uint8_t* data = &file[pos + 8];
        // The length comes from the file itself, so it is checked before the data and the CRC
        // behind it are read.
        if (pos + 12 + len > file.size()) {
            ADD_FAILURE() << path << ": chunk " << type << " runs past the end";
            return img;
        }
        // The CRC covers type and data but not the length field, hence the start at pos + 4 and
        // the len + 4 bytes.
        const uLong crc = crc32(crc32(0, nullptr, 0), &file[pos + 4], len + 4);
        EXPECT_EQ(crc, be32(data + len)) << path << ": CRC of chunk " << type;
        if (type == "IHDR") {
            img.width = static_cast<int>(be32(data));
            img.height = static_cast<int>(be32(data + 4));
            EXPECT_EQ(data[8], 8) << path << ": bit depth";
            EXPECT_EQ(data[9], 0) << path << ": colour type (0 is grey)";
            EXPECT_EQ(data[12], 0) << path << ": interlace";
        } else if (type == "IDAT") {
            // The IDAT chunks together hold one zlib stream that may be split at any byte, so they
            // are joined before inflating.
            idat.insert(idat.end(), data, data + len);
        } else if (type == "IEND") {
            ended = true;
        }
        pos += 12 + len;
    }
    EXPECT_TRUE(ended) << path << " has no IEND chunk";
    // Each row starts with a filter byte: a 300x300 image inflates to 301 * 300 = 90300 bytes.
    const std::size_t stride = static_cast<std::size_t>(img.width) + 1;
    std::vector<std::uint8_t> raw(stride * static_cast<std::size_t>(img.height));
    uLongf raw_len = static_cast<uLongf>(raw.size());
    // raw_len goes in as the capacity and comes back as the size written. A stream that is too
    // short still returns Z_OK, so the size is compared as well.
    if (uncompress(raw.data(), &raw_len, idat.data(), static_cast<uLong>(idat.size())) != Z_OK || raw_len != raw.size()) {
        ADD_FAILURE() << path << ": the image data does not inflate to " << img.width << "x" << img.height;
        return img;
    }
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
    for (int y = 0; y < img.height; ++y) {
        const std::uint8_t filter = raw[y * stride];
        for (int x = 0; x < img.width; ++x) {
            // Prediction uses neighbours already decoded, which is why rows run downwards and
            // pixels left to right. Neighbours outside the image count as 0.
            const int a = x > 0 ? img.at(x - 1, y) : 0, b = y > 0 ? img.at(x, y - 1) : 0,
                      c = x > 0 && y > 0 ? img.at(x - 1, y - 1) : 0;
            const int v = raw[y * stride + 1 + x];
            const int predicted = filter == 0 ? 0 : filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : paeth(a, b, c);
            // The sum wraps modulo 256, as PNG filters require: 250 + 10 is stored as 4.
            img.pixels[static_cast<std::size_t>(y) * img.width + x] = static_cast<std::uint8_t>(v + predicted);
        }
        EXPECT_LE(filter, 4) << path << ": filter of row " << y;
    }
    return img;
}

// Averages only the leftmost `width` columns, so the square can be measured inside the wider
// window. `width` must be above 0 and at most img.width.
double mean(const grey_image& img, int width)
{
    double sum = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < width; ++x)
            sum += img.at(x, y);
    return sum / (static_cast<double>(width) * img.height);
}

TEST(Icon, UnscaledIsTheSquareOfTheFirstViewThatHoldsTheSet)
{
    const grey_image window = read_png(MANDEL_FIRST_VIEW_PNG);
    ASSERT_EQ(window.width, 400);
    ASSERT_EQ(window.height, 300);
    const std::string dir = ::testing::TempDir();
    const std::string command = std::string(MANDEL_ICON_TOOL) + " '" + dir + "' 300";
    // Stopping here keeps an icon left in the directory by an earlier run from being compared
    // instead.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const grey_image icon = read_png(dir + "/mandelbrot-300.png");
    ASSERT_EQ(icon.width, 300);
    ASSERT_EQ(icon.height, 300);
    int differ = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            differ += icon.at(x, y) != window.at(x, y);
    EXPECT_EQ(differ, 0) << "pixels of the 300 px icon that differ from the window's left 300 columns";
    // Everything right of the square has escaped within two steps.
    for (int y = 0; y < 300; ++y)
        for (int x = 300; x < 400; ++x)
            ASSERT_LE(window.at(x, y), 30) << "pixel " << x << "," << y;
}

// Averaging over areas keeps the picture's mean grey: each icon pixel is
// rounded by at most half a level, so the icon's mean is within half a level.
TEST(Icon, EveryInstalledSizeKeepsTheGreyLevelsOfTheSquare)
{
    const grey_image window = read_png(MANDEL_FIRST_VIEW_PNG);
    ASSERT_EQ(window.width, 400);
    const double want = mean(window, 300);
    // The sizes are strings because they form part of the file name; atoi turns them into the
    // expected edge length.
    for (const char* size : {MANDEL_ICON_SIZES}) {
        const grey_image icon = read_png(std::string(MANDEL_ICON_DIR) + "/mandelbrot-" + size + ".png");
        const int n = std::atoi(size);
        EXPECT_EQ(icon.width, n) << size;
        EXPECT_EQ(icon.height, n) << size;
        // A wrong size has already been reported above; skipping the mean avoids indexing by n in
        // an image of other dimensions, and the loop still reaches the remaining sizes.
        if (icon.width == n && icon.height == n) {
            EXPECT_NEAR(mean(icon, n), want, 0.5) << "icon of " << size << " px";
        }
    }
}

}  // namespace
