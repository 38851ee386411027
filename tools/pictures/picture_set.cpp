/*
 * Draws a fixed set of small icons and digits in code and saves them as TGA files. Shape helpers
 * return inside-tests, the group functions paint these onto fresh canvases and append each result
 * to one shared vector, and write_pictures encodes and writes that vector to a folder. Within a
 * picture the order of paint calls matters, because later ink goes over earlier ink. A new canvas
 * is all zero bytes, so whatever no shape covers stays fully transparent.
 */
#include "picture_set.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pictures {
namespace {

// Stock pictures sit on the buttons' dark default background, so they are
// drawn in light colours; the digits stand on the digit entry's white tab.
constexpr color k_light{232, 232, 232};
constexpr color k_green{120, 220, 90};
constexpr color k_red{235, 80, 70};
constexpr color k_blue{120, 190, 255};
constexpr color k_yellow{242, 200, 80};
constexpr color k_dark{34, 34, 34};

// A shape turned by quarter turns (clockwise) around (cx, cy): one arrow
// drawing gives all four directions.
shape turned(shape drawn, double cx, double cy, int quarter_turns)
{
    // The sample point is turned backwards and the drawing itself is left alone. With one turn, a
    // point 5 below the centre, offset (0, 5), becomes (5, 0), so what was drawn on the right
    // shows up at the bottom. The capture is by value because the returned shape outlives this
    // call. A count of 5 acts as 1; a negative count turns nothing.
    return [=](double x, double y) {
        double dx = x - cx, dy = y - cy;
        for (int i = 0; i < quarter_turns % 4; ++i) {
            double t = dx;
            dx = dy;
            dy = -t;
        }
        return drawn(cx + dx, cy + dy);
    };
}

picture make(const char *name, int size) { return picture{name, canvas(size, size)}; }
picture make(const char *name, int width, int height)
{
    return picture{name, canvas(width, height)};
}

// Pointing right; turned for the other directions.
shape arrow_right(double s)
{
    // The shaft runs to 0.60 s and the head starts at 0.52 s, so they overlap and leave no seam.
    // Everything is symmetric about y = 0.5 s, which keeps a turn around the canvas centre in
    // place.
    return any_of({rect(0.18 * s, 0.40 * s, 0.60 * s, 0.60 * s),
                   polygon({{0.52 * s, 0.18 * s}, {0.86 * s, 0.5 * s}, {0.52 * s, 0.82 * s}})});
}

shape power_symbol(double s)
{
    double c = s / 2, outer = 0.36 * s, inner = outer - 0.1 * s;
    // The ring sits 0.03 s below the centre, and a wedge narrowing to the centre opens its top for
    // the bar. At s = 44 the ring spans radii 11.44 to 15.84, and the bar is 2.42 wide on each
    // side, from y = 6.16 to 22.
    shape arc = minus(ring(c, c + 0.03 * s, inner, outer),
                      polygon({{c - 0.14 * s, 0}, {c + 0.14 * s, 0}, {c, c}}));
    return any_of({arc, line(c, 0.14 * s, c, 0.5 * s, 0.055 * s)});
}

shape folder_shape(double x0, double y0, double w, double h)
{
    // The tab ends at 0.3 h while the body starts at 0.18 h; the shared 0.12 h joins them into one
    // outline.
    return any_of({round_rect(x0, y0 + 0.18 * h, x0 + w, y0 + h, 0.08 * w),
                   round_rect(x0, y0, x0 + 0.45 * w, y0 + 0.3 * h, 0.06 * w)});
}

// Segments a to g of a seven-segment digit, in a box of w x h at (x0, y0).
void seven_segment(canvas &target, int digit, double x0, double y0, double w, double h, color on,
                   const color *off)
{
    // Bit i of a mask lights segments[i], so the order of that array and the masks must change
    // together. The digit is used as an index unchecked and must be 0 to 9.
    static constexpr uint8_t k_masks[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                            0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    double t = w * 0.09; // half the stroke
    double l = x0 + t, r = x0 + w - t, top = y0 + t, mid = y0 + h / 2, bottom = y0 + h - t;
    // Round ends reach t beyond a line's end points, so the gap has to be larger than t. The upper
    // and lower strokes of one side end up 2g - 2t = 0.6t apart, about 2.6 pixels for w = 48.
    double g = t * 1.3; // gap between segments
    const shape segments[7] = {
        line(l + g, top, r - g, top, t),    line(r, top + g, r, mid - g, t),
        line(r, mid + g, r, bottom - g, t), line(l + g, bottom, r - g, bottom, t),
        line(l, mid + g, l, bottom - g, t), line(l, top + g, l, mid - g, t),
        line(l + g, mid, r - g, mid, t),
    };
    for (int i = 0; i < 7; ++i) {
        bool lit = k_masks[digit] & (1 << i);
        // A null off leaves unlit segments unpainted, so the picture beneath shows through.
        if (lit)
            target.paint(segments[i], on);
        else if (off)
            target.paint(segments[i], *off);
    }
}

void stock_pictures(std::vector<picture> &out)
{
    constexpr int s = 28;
    picture ok = make("ok.tga", s);
    // Both strokes share the point (11.5, 20.5), where their round ends form a closed corner.
    ok.image.paint(any_of({line(6, 15, 11.5, 20.5, 2.3), line(11.5, 20.5, 22, 8, 2.3)}), k_green);
    out.push_back(std::move(ok));

    picture cancel = make("cancel.tga", s);
    cancel.image.paint(any_of({line(7, 7, 21, 21, 2.3), line(21, 7, 7, 21, 2.3)}), k_red);
    out.push_back(std::move(cancel));

    // A door frame with an arrow leaving it.
    picture exit = make("exit.tga", s);
    exit.image.paint(minus(rect(4, 4, 17, 24), rect(6.5, 6.5, 14.5, 21.5)), k_light);
    exit.image.paint(any_of({line(11, 14, 20, 14, 1.6), polygon({{18, 9}, {25, 14}, {18, 19}})}),
                     color{250, 160, 60});
    out.push_back(std::move(exit));

    // The index is the number of clockwise quarter turns from pointing right, so the names must
    // stay in this order.
    const char *names[4] = {"arrow_right.tga", "arrow_down.tga", "arrow_left.tga", "arrow_up.tga"};
    for (int turn = 0; turn < 4; ++turn) {
        picture arrow = make(names[turn], s);
        arrow.image.paint(turned(arrow_right(s), s / 2.0, s / 2.0, turn), k_light);
        out.push_back(std::move(arrow));
    }

    // The return key: down, then left into an arrow head.
    picture intro = make("arrow_intro.tga", s);
    intro.image.paint(any_of({line(21, 6, 21, 17, 1.8), line(21, 17, 10, 17, 1.8),
                              polygon({{11, 11}, {4, 17}, {11, 23}})}),
                      k_blue);
    out.push_back(std::move(intro));
}

void selector_pictures(std::vector<picture> &out)
{
    constexpr int s = 28;
    picture folder = make("folder.tga", s);
    folder.image.paint(folder_shape(3, 5, 22, 18), k_yellow);
    out.push_back(std::move(folder));

    picture sound = make("sound.tga", s);
    sound.image.paint(any_of({circle(9, 20, 3.6), circle(19, 18, 3.6), line(12, 20, 12, 6, 1.2),
                              line(22, 18, 22, 4, 1.2), line(12, 6.5, 22, 4.5, 1.8)}),
                      k_blue);
    out.push_back(std::move(sound));

    // A page with a folded corner and a few lines of text.
    picture page = make("anyfile.tga", s);
    page.image.paint(polygon({{6, 3}, {17, 3}, {23, 9}, {23, 25}, {6, 25}}), k_light);
    // The page outline leaves out the corner at (23, 3); this darker triangle is the flap folded
    // down inside it.
    page.image.paint(polygon({{17, 3}, {17, 9}, {23, 9}}), color{170, 170, 170});
    for (double y : {12.0, 16.0, 20.0})
        page.image.paint(line(9, y, 20, y, 0.8), color{120, 120, 120});
    out.push_back(std::move(page));
}

void digit_pictures(std::vector<picture> &out)
{
    // The unlit segments are kept faintly visible, as on a display.
    constexpr color off{226, 226, 226};
    for (int d = 0; d <= 9; ++d) {
        // The buffer may be reused on each pass because the picture keeps its name in a
        // std::string of its own.
        char name[8];
        std::snprintf(name, sizeof name, "%d.tga", d);
        picture digit = make(name, 68, 100);
        seven_segment(digit.image, d, 10, 6, 48, 88, k_dark, &off);
        out.push_back(std::move(digit));
    }
}

void manager_pictures(std::vector<picture> &out)
{
    picture none = make("noicon.tga", 44);
    none.image.paint(minus(round_rect(6, 6, 38, 38, 5), round_rect(9, 9, 35, 35, 3)),
                     color{160, 160, 160});
    none.image.paint(any_of({line(13, 13, 31, 31, 1.5), line(31, 13, 13, 31, 1.5)}),
                     color{160, 160, 160});
    out.push_back(std::move(none));

    picture shutdown = make("shutdown.tga", 44);
    shutdown.image.paint(power_symbol(44), k_red);
    out.push_back(std::move(shutdown));

    picture turnoff = make("turnoff.tga", 28);
    turnoff.image.paint(power_symbol(28), k_red);
    out.push_back(std::move(turnoff));
}

void sample_icons(std::vector<picture> &out)
{
    picture clock = make("clock.tga", 44);
    clock.image.paint(circle(22, 22, 18), color{245, 245, 245});
    clock.image.paint(ring(22, 22, 16, 18), color{60, 120, 200});
    // Ticks at the quarters only; hands at ten past ten.
    for (int turn = 0; turn < 4; ++turn)
        clock.image.paint(turned(line(22, 7, 22, 11, 1.3), 22, 22, turn), k_dark);
    clock.image.paint(any_of({line(22, 22, 15, 15, 1.8), line(22, 22, 31, 14, 1.3)}), k_dark);
    // Painted last, so the hub covers the point where the two hands meet.
    clock.image.paint(circle(22, 22, 2), k_red);
    out.push_back(std::move(clock));

    picture notes = make("notes.tga", 44);
    notes.image.paint(round_rect(8, 5, 34, 39, 3), color{250, 232, 120});
    for (double y : {14.0, 20.0, 26.0, 32.0})
        notes.image.paint(line(12, y, 30, y, 0.9), color{150, 120, 40});
    notes.image.paint(line(38, 10, 24, 32, 2.2), color{80, 140, 230});
    // The base of the tip is centred on the stroke's end (24, 32) and about as wide as the stroke,
    // 4.3 against 4.4, so the point continues the pencil.
    notes.image.paint(polygon({{22.2, 30.8}, {25.8, 33.2}, {21.5, 36}}), k_dark);
    out.push_back(std::move(notes));

    picture viewer = make("viewer.tga", 44);
    viewer.image.paint(folder_shape(4, 8, 30, 24), k_yellow);
    viewer.image.paint(ring(27, 27, 6, 9), k_light);
    // The handle starts 9.2 from the lens centre, just past the outer radius 9; its round end
    // reaches back to about 7, touching the ring without entering the hollow of radius 6.
    viewer.image.paint(line(33.5, 33.5, 40, 40, 2.2), k_light);
    out.push_back(std::move(viewer));

    picture number = make("number.tga", 44);
    number.image.paint(round_rect(3, 9, 41, 35, 4), color{30, 60, 90});
    seven_segment(number.image, 4, 9, 13, 12, 18, color{120, 230, 140}, nullptr);
    seven_segment(number.image, 2, 23, 13, 12, 18, color{120, 230, 140}, nullptr);
    number.image.paint(polygon({{17, 8}, {22, 2}, {27, 8}}), k_light);
    number.image.paint(polygon({{17, 36}, {22, 42}, {27, 36}}), k_light);
    out.push_back(std::move(number));

    // A painter's palette with four dabs of colour.
    picture paint = make("paint.tga", 44);
    // The hole is cut from the shape and not painted over, so it stays transparent.
    paint.image.paint(minus(circle(22, 22, 18), circle(28, 30, 4)), color{222, 190, 140});
    const color dabs[4] = {k_red, k_green, k_blue, k_yellow};
    const double spots[4][2] = {{13, 18}, {20, 11}, {29, 12}, {33, 20}};
    for (int i = 0; i < 4; ++i)
        paint.image.paint(circle(spots[i][0], spots[i][1], 3.5), dabs[i]);
    out.push_back(std::move(paint));

    // A speech bubble saying hello.
    picture hello = make("hello.tga", 44);
    hello.image.paint(any_of({round_rect(4, 7, 40, 31, 8), polygon({{12, 29}, {20, 29}, {9, 40}})}),
                      color{120, 200, 250});
    for (double x : {15.0, 22.0, 29.0})
        hello.image.paint(circle(x, 19, 2.4), k_dark);
    out.push_back(std::move(hello));

    // A stopwatch: a dial, its crown and one hand at a quarter past.
    picture stopwatch = make("stopwatch.tga", 44);
    // The crown comes before the dial, whose top edge at y = 8 then hides the lower end of the
    // stem.
    stopwatch.image.paint(any_of({rect(19, 2, 25, 7), line(22, 6, 22, 10, 1.5)}), k_light);
    stopwatch.image.paint(circle(22, 25, 17), color{245, 245, 245});
    stopwatch.image.paint(ring(22, 25, 15, 17), color{90, 200, 120});
    stopwatch.image.paint(line(22, 25, 32, 25, 1.6), k_dark);
    stopwatch.image.paint(circle(22, 25, 2), k_red);
    out.push_back(std::move(stopwatch));
}

} // namespace

// Names must differ between all groups, since write_pictures would overwrite the earlier file of
// the same name.
std::vector<picture> all_pictures()
{
    std::vector<picture> out;
    stock_pictures(out);
    selector_pictures(out);
    digit_pictures(out);
    manager_pictures(out);
    sample_icons(out);
    return out;
}

// Stops at the first failure; files already written stay in the folder, and so does the one that
// failed part way. Existing files of the same names are truncated and replaced.
std::string write_pictures(const std::string &folder)
{
    for (const picture &picture : all_pictures()) {
        std::string path = folder + "/" + picture.name;
        std::vector<uint8_t> bytes = encode_tga(picture.image);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return "cannot create " + path + ": " + std::strerror(errno);
        size_t done = 0;
        // A write may take only part of the bytes, so the loop goes on from done until all are
        // out. A call interrupted by a signal before writing anything is simply repeated.
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The message is built before the close, which could change errno.
                std::string problem = "cannot write " + path + ": " + std::strerror(errno);
                ::close(fd);
                return problem;
            }
            done += size_t(n);
        }
        // Some write errors are reported only at close, so its result counts as part of the write.
        if (::close(fd) != 0)
            return "cannot write " + path + ": " + std::strerror(errno);
    }
    return {};
}

} // namespace pictures
