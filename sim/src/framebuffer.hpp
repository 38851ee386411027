// The composed screen: 8-bit red, green and blue per pixel, top row first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sim {

// The right and bottom edges are exclusive: x 0 with width 10 covers columns 0 to 9.
struct rect {
    int x = 0, y = 0, width = 0, height = 0;
    rect intersect(const rect &o) const
    {
        int left = std::max(x, o.x), top = std::max(y, o.y);
        int right = std::min(x + width, o.x + o.width),
            bottom = std::min(y + height, o.y + o.height);
        // Rectangles that do not meet give size 0, never a negative one: columns 0-9 and 20-24
        // give left 20, right 10, width 0.
        return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
    }
    bool contains(int px, int py) const
    {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};

struct framebuffer {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    framebuffer(int w, int h) : width(w), height(h), rgb(size_t(w) * h * 3, 0) {}
    rect bounds() const { return {0, 0, width, height}; }
    // No bounds check: callers must clip first.
    uint8_t *at(int x, int y) { return &rgb[(size_t(y) * width + x) * 3]; }
    const uint8_t *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }

    // Blends one pixel with alpha 0 (transparent) to 255 (opaque).
    void blend(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        uint8_t *p = at(x, y);
        if (a == 255) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
            return;
        }
        // Adding 127 rounds to the nearest value instead of down: r 1 at alpha 128 over 0 gives
        // (128 + 127) / 255 = 1, not 0.
        p[0] = uint8_t((r * a + p[0] * (255 - a) + 127) / 255);
        p[1] = uint8_t((g * a + p[1] * (255 - a) + 127) / 255);
        p[2] = uint8_t((b * a + p[2] * (255 - a) + 127) / 255);
    }
};

} // namespace sim
