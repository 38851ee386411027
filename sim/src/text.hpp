// Text drawing with FreeType.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framebuffer.hpp"

namespace sim {

struct text_style {
    int pixel_size = 16;
    int align = 0; // 0 left, 1 right, 2 centred
    // Breaks at spaces where the next word would pass the box's width, and drops the spaces there;
    // otherwise only newlines break.
    bool wrap = false;
    bool vcentre = false;
    // Takes characters off the front of a line until it fits the box, down to one, so that its end
    // stays in view.
    bool show_end = false;
};

class text_renderer {
public:
    // Without a loadable font the renderer draws nothing.
    explicit text_renderer(const std::string &font_path);
    ~text_renderer();
    text_renderer(const text_renderer &) = delete;
    text_renderer &operator=(const text_renderer &) = delete;

    bool usable() const;
    void draw(framebuffer &fb, const rect &clip, const rect &box, std::string_view utf8, uint8_t r,
              uint8_t g, uint8_t b, const text_style &style);
    int measure(std::string_view utf8, int pixel_size);

private:
    struct glyph_bitmap {
        // In whole pixels; left and top place the bitmap from the pen and the baseline.
        int advance = 0, left = 0, top = 0, width = 0, rows = 0;
        // One opacity byte per pixel, row by row, width bytes each.
        std::vector<uint8_t> coverage;
    };
    const glyph_bitmap &glyph(uint32_t codepoint, int pixel_size);
    int line_height(int pixel_size);
    int ascender(int pixel_size);
    int width_of(const std::u32string &text, int pixel_size);

    struct impl;
    std::unique_ptr<impl> m_impl;
    // Keyed by pixel size, then code point.
    std::map<std::pair<int, uint32_t>, glyph_bitmap> m_glyphs;
};

std::u32string decode_utf8(std::string_view text);

} // namespace sim
