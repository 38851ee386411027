// A small RGBA canvas that draws anti-aliased shapes and writes TGA files.
// Shapes are inside-tests on real coordinates; each pixel is sampled on a
// 4 x 4 grid, so edges come out smooth without any drawing library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pictures {

struct color {
    uint8_t r, g, b, a = 255;
};

using shape = std::function<bool(double x, double y)>;

class canvas {
public:
    canvas(int width, int height)
        : m_width(width), m_height(height), m_rgba(size_t(width) * height * 4)
    {
    }

    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::vector<uint8_t> &rgba() const { return m_rgba; }

    // Paints ink over the canvas wherever area holds.
    void paint(const shape &area, color ink);

private:
    void blend(int x, int y, color ink, double coverage);

    int m_width;
    int m_height;
    std::vector<uint8_t> m_rgba; // row after row, top row first
};

// Shapes, in pixel coordinates (0,0 the top left corner of the canvas).
shape rect(double x0, double y0, double x1, double y1);
shape round_rect(double x0, double y0, double x1, double y1, double radius);
shape circle(double cx, double cy, double r);
shape ring(double cx, double cy, double inner, double outer);
// A stroke from one point to another, half_width on each side, round ends.
shape line(double x0, double y0, double x1, double y1, double half_width);
// A closed polygon, even-odd rule.
shape polygon(std::vector<std::pair<double, double>> points);
shape any_of(std::vector<shape> shapes);
shape minus(shape outline, shape hole);

// Uncompressed 32-bit true-colour TGA, top row first, 8 alpha bits.
std::vector<uint8_t> encode_tga(const canvas &canvas);

} // namespace pictures
