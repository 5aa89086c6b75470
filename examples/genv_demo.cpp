// A tour of the genv graphics library: lines, boxes, text and an
// off-screen canvas copied onto the window. Everything is written to a
// canvas with <<, left to right, the way the library is meant to be used.
//
//   genv_demo              opens the window; a left click stamps the sprite
//                          where it lands; Escape or closing the window ends
//   genv_demo --save FILE [X Y]
//                          draws the same first picture off screen (with
//                          the sprite stamped at X, Y as a click there
//                          would) into a BMP file, and opens no window
#include "graphics"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace genv;

namespace {

constexpr int width = 320;
constexpr int height = 240;

// A 16 x 16 sprite: a ring on magenta, the colour that the copies leave
// out, so that only the ring lands on the picture.
void draw_sprite(canvas& s)
{
    s << move_to(0, 0) << color(255, 0, 255) << box(16, 16);
    s << color(255, 200, 0) << move_to(4, 1) << box_to(11, 14) << move_to(1, 4) << box_to(14, 11);
    s << color(255, 0, 255) << move_to(5, 4) << box_to(10, 11) << move_to(4, 5) << box_to(11, 10);
}

// The whole first picture, on any canvas of width x height.
void draw_scene(canvas& c, const canvas& sprite)
{
    // A dark background and a frame one pixel in from the edge.
    c << move_to(0, 0) << color(20, 24, 40) << box(width, height);
    c << color(90, 110, 160) << move_to(1, 1) << line_to(width - 2, 1) << line_to(width - 2, height - 2)
      << line_to(1, height - 2) << line_to(1, 1);

    // A fan of lines from one point, a line into every direction: each is
    // drawn from the centre and the pen comes back with move_to.
    const int cx = 80, cy = 130;
    for (int i = 0; i <= 16; ++i) {
        const int dx = i <= 8 ? 60 : 60 - (i - 8) * 15;
        const int dy = i <= 8 ? -60 + i * 15 : 60;
        c << color(100 + i * 9, 255 - i * 9, 120) << move_to(cx, cy) << line(dx, dy) << move_to(cx, cy)
          << line(-dx, -dy);
    }
    // A line running off the canvas is cut off at its edge.
    c << color(255, 255, 255) << move_to(200, 235) << line(400, -300);

    // Boxes of growing size; box() goes from the pen right and down.
    for (int i = 0; i < 5; ++i)
        c << move_to(160 + i * 30, 150) << color(40 * i + 60, 80, 200 - 30 * i) << box(10 + 4 * i, 10 + 4 * i);

    // Text in the built-in font, laid out with its measures: the caption
    // centred, a line under it below the parts that hang from the baseline.
    const char* title = "genv demo";
    const int tw = c.text_width(title);
    c << color(255, 255, 255) << move_to((width - tw) / 2, 12) << text(title);
    c << color(255, 200, 0) << move_to((width - tw) / 2, 12 + c.cascent() + c.cdescent()) << line(tw - 2, 0);
    c << color(200, 200, 200) << move_to(160, 60) << text("lines, boxes,") << move_to(160, 60 + c.cascent() + c.cdescent())
      << text("text and copies");

    // The sprite, copied three times; the magenta around the ring is left
    // out, so the background shows through.
    for (int i = 0; i < 3; ++i)
        c << move_to(170 + 40 * i, 200) << stamp(sprite).transparent(255, 0, 255);
    // And half of it, copied whole, magenta and all.
    c << move_to(290, 200) << stamp(sprite).part(0, 0, 8, 16);
}

// What a left click at (x, y) adds.
void stamp_at(canvas& c, const canvas& sprite, int x, int y)
{
    c << move_to(x, y) << stamp(sprite).transparent(255, 0, 255);
}

}  // namespace

int main(int argc, char** argv)
{
    canvas sprite(16, 16);
    draw_sprite(sprite);

    if ((argc == 3 || argc == 5) && std::strcmp(argv[1], "--save") == 0) {
        canvas picture(width, height);
        draw_scene(picture, sprite);
        if (argc == 5)
            stamp_at(picture, sprite, std::atoi(argv[3]), std::atoi(argv[4]));
        if (!picture.save_bmp(argv[2])) {
            std::fprintf(stderr, "genv_demo: cannot write %s: %s\n", argv[2], last_error());
            return 1;
        }
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: genv_demo [--save FILE.bmp [X Y]]\n");
        return 2;
    }

    if (!gout.open(width, height)) {
        std::fprintf(stderr, "genv_demo: no window: %s\n", last_error());
        return 1;
    }
    gout.set_title("genv demo");
    draw_scene(gout, sprite);
    gout << refresh;

    event ev;
    while (gin >> ev && ev.keycode != key_escape) {
        if (ev.type == ev_mouse && ev.button == btn_left) {
            stamp_at(gout, sprite, ev.pos_x, ev.pos_y);
            gout << refresh;
        }
    }
    return 0;
}
