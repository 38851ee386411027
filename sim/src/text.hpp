// Text drawing: fonts found through fontconfig with a fallback for each
// character, runs shaped by HarfBuzz (combining marks sit on their base),
// lines broken where the Unicode rules allow (ICU), drawn with FreeType.
#pragma once

#include <cstdint>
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
    // font: a font file (a name with a '/'), a fontconfig pattern such as
    // "Noto Sans CJK JP" or "DejaVu Sans:bold", or "" for DejaVu Sans (or
    // whatever fontconfig makes of "sans-serif" where that is missing).
    // Characters that font lacks come from the first other face that has
    // them. A renderer whose font could not be loaded draws nothing and says
    // why in problem().
    explicit text_renderer(const std::string &font);
    ~text_renderer();
    text_renderer(const text_renderer &) = delete;
    text_renderer &operator=(const text_renderer &) = delete;

    bool usable() const;
    const std::string &problem() const;
    void draw(framebuffer &fb, const rect &clip, const rect &box, std::string_view utf8, uint8_t r,
              uint8_t g, uint8_t b, const text_style &style);
    // The width of the text on one line, in pixels.
    int measure(std::string_view utf8, int pixel_size);
    // How many characters of the text no face has (they are drawn as the
    // main font's box).
    size_t missing(std::string_view utf8);

    struct impl;

private:
    std::unique_ptr<impl> m_impl;
};

std::u32string decode_utf8(std::string_view text);

} // namespace sim
