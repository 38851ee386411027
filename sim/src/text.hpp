// Text drawing with FreeType.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framebuffer.hpp"

namespace sim
{

struct TextStyle {
    int pixel_size = 16;
    int align = 0; // 0 left, 1 right, 2 centred
    bool wrap = false;
    bool vcentre = false;
    bool show_end = false;
};

class TextRenderer
{
  public:
    // Without a loadable font the renderer draws nothing.
    explicit TextRenderer(const std::string &font_path);
    ~TextRenderer();
    TextRenderer(const TextRenderer &) = delete;
    TextRenderer &operator=(const TextRenderer &) = delete;

    bool usable() const;
    void draw(Framebuffer &fb, const Rect &clip, const Rect &box, std::string_view utf8, uint8_t r,
              uint8_t g, uint8_t b, const TextStyle &style);
    int measure(std::string_view utf8, int pixel_size);

  private:
    struct Glyph {
        int advance = 0, left = 0, top = 0, width = 0, rows = 0;
        std::vector<uint8_t> coverage;
    };
    const Glyph &glyph(uint32_t codepoint, int pixel_size);
    int line_height(int pixel_size);
    int ascender(int pixel_size);
    int width_of(const std::u32string &text, int pixel_size);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::map<std::pair<int, uint32_t>, Glyph> m_glyphs;
};

std::u32string decode_utf8(std::string_view text);

} // namespace sim
