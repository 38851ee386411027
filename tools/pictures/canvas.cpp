/*
 * Rasterises shapes by asking each one whether sample points lie inside it, then serialises the
 * pixels. The shape functions return closures that own copies of their parameters, so any_of and
 * minus can nest them freely. paint() turns the share of samples hit into a coverage, and blend()
 * mixes the ink into the stored pixel by that share. Later paints therefore lie over earlier ones,
 * and encode_tga() only reorders the finished bytes.
 */
#include "canvas.hpp"

#include <algorithm>
#include <cmath>

namespace pictures {

void canvas::paint(const shape &area, color ink)
{
    constexpr int k_grid = 4;
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x) {
            // Samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel in both directions. An
            // edge through the middle gives 8 hits of 16, so coverage 0.5.
            int hits = 0;
            for (int sy = 0; sy < k_grid; ++sy)
                for (int sx = 0; sx < k_grid; ++sx)
                    hits += area(x + (sx + 0.5) / k_grid, y + (sy + 0.5) / k_grid);
            if (hits)
                blend(x, y, ink, double(hits) / (k_grid * k_grid));
        }
}

// Porter-Duff "over" on straight (not premultiplied) alpha, which is what
// the TGA file stores.
void canvas::blend(int x, int y, color ink, double coverage)
{
    uint8_t *p = &m_rgba[(size_t(y) * m_width + x) * 4];
    double src_a = ink.a / 255.0 * coverage;
    double dst_a = p[3] / 255.0;
    double out_a = src_a + dst_a * (1 - src_a);
    // Clear ink on a clear pixel has no colour to compute, and mix would divide by zero.
    if (out_a <= 0)
        return;
    // Opaque ink at coverage 0.5 on a clear pixel gives out_a 0.5: the colour is the ink's own and
    // alpha is stored as 128.
    auto mix = [&](uint8_t src, uint8_t dst) {
        return uint8_t(std::lround((src * src_a + dst * dst_a * (1 - src_a)) / out_a));
    };
    p[0] = mix(ink.r, p[0]);
    p[1] = mix(ink.g, p[1]);
    p[2] = mix(ink.b, p[2]);
    p[3] = uint8_t(std::lround(out_a * 255));
}

shape rect(double x0, double y0, double x1, double y1)
{
    // Half-open, so two rectangles sharing an edge never both claim a point on it.
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

shape round_rect(double x0, double y0, double x1, double y1, double radius)
{
    return [=](double x, double y) {
        if (x < x0 || x >= x1 || y < y0 || y >= y1)
            return false;
        // The nearest point of the rectangle shrunk by radius; only in the corners do both offsets
        // differ from zero. The radius may not exceed half of either side, since std::clamp needs
        // low <= high.
        double cx = std::clamp(x, x0 + radius, x1 - radius);
        double cy = std::clamp(y, y0 + radius, y1 - radius);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
}

shape circle(double cx, double cy, double r)
{
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

shape ring(double cx, double cy, double inner, double outer)
{
    return [=](double x, double y) {
        double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return d <= outer * outer && d >= inner * inner;
    };
}

shape line(double x0, double y0, double x1, double y1, double half_width)
{
    return [=](double x, double y) {
        double dx = x1 - x0, dy = y1 - y0;
        double length2 = dx * dx + dy * dy;
        // t is the nearest position along the stroke, held to 0..1, which makes the round ends.
        // Equal end points give t = 0 and thus a dot.
        double t =
            length2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / length2, 0.0, 1.0) : 0;
        double px = x0 + t * dx - x, py = y0 + t * dy - y;
        return px * px + py * py <= half_width * half_width;
    };
}

shape polygon(std::vector<std::pair<double, double>> points)
{
    return [points = std::move(points)](double x, double y) {
        bool inside = false;
        for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
            auto [xi, yi] = points[i];
            auto [xj, yj] = points[j];
            // A horizontal edge fails the first test, so the division never sees yj equal to yi.
            // An empty list skips the loop altogether.
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
                inside = !inside;
        }
        return inside;
    };
}

shape any_of(std::vector<shape> shapes)
{
    return [shapes = std::move(shapes)](double x, double y) {
        return std::any_of(shapes.begin(), shapes.end(), [&](const shape &s) { return s(x, y); });
    };
}

shape minus(shape outline, shape hole)
{
    return [=](double x, double y) { return outline(x, y) && !hole(x, y); };
}

std::vector<uint8_t> encode_tga(const canvas &canvas)
{
    const int w = canvas.width(), h = canvas.height();
    std::vector<uint8_t> out(18, 0);
    out[2] = 2; // uncompressed true colour
    // Sizes are stored low byte first: a width of 300 becomes 44, 1. Anything above 65535 would
    // lose its upper bits.
    out[12] = uint8_t(w);
    out[13] = uint8_t(w >> 8);
    out[14] = uint8_t(h);
    out[15] = uint8_t(h >> 8);
    out[16] = 32;
    out[17] = 0x28; // 8 alpha bits; rows stored top first
    out.reserve(out.size() + size_t(w) * h * 4);
    const auto &rgba = canvas.rgba();
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // TGA stores blue, green, red, alpha.
        out.push_back(rgba[i + 2]);
        out.push_back(rgba[i + 1]);
        out.push_back(rgba[i]);
        out.push_back(rgba[i + 3]);
    }
    return out;
}

} // namespace pictures
