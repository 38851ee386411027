// The composed screen: 8-bit red, green and blue per pixel, top row first.
// A screen of the device's depth keeps 5 bits of red and blue and 6 of
// green, every pixel stored so as it is drawn (so that a blend over it sees
// what the device's would); it reads back with its high bits repeated
// below, as a display shows such a pixel.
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

inline uint8_t to_five_bits(uint8_t v) { return uint8_t((v & 0xF8) | v >> 5); }
inline uint8_t to_six_bits(uint8_t v) { return uint8_t((v & 0xFC) | v >> 6); }

struct framebuffer {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    bool rgb565 = false;

    framebuffer(int w, int h) : width(w), height(h), rgb(size_t(w) * h * 3, 0) {}
    framebuffer(int w, int h, bool device_depth) : framebuffer(w, h) { rgb565 = device_depth; }
    rect bounds() const { return {0, 0, width, height}; }
    uint8_t *at(int x, int y) { return &rgb[(size_t(y) * width + x) * 3]; }
    const uint8_t *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }

    // Blends one pixel with alpha 0 (transparent) to 255 (opaque).
    void blend(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        uint8_t *p = at(x, y);
        if (a != 255) {
            r = uint8_t((r * a + p[0] * (255 - a) + 127) / 255);
            g = uint8_t((g * a + p[1] * (255 - a) + 127) / 255);
            b = uint8_t((b * a + p[2] * (255 - a) + 127) / 255);
        }
        store(p, r, g, b);
    }

    // Every pixel as this screen would keep it: a picture of another depth
    // held against it, as the device would show it.
    void keep_depth_of(const framebuffer &screen)
    {
        rgb565 = screen.rgb565;
        if (!rgb565)
            return;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            store(&rgb[i], rgb[i], rgb[i + 1], rgb[i + 2]);
    }

private:
    void store(uint8_t *p, uint8_t r, uint8_t g, uint8_t b) const
    {
        if (rgb565) {
            r = to_five_bits(r);
            g = to_six_bits(g);
            b = to_five_bits(b);
        }
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
};

} // namespace sim
