/*
 * Turns UTF-8 text into blended pixels through FreeType. Drawing decodes the bytes to code points,
 * splits them into lines by measuring words, then places each line and blends its glyphs pixel by
 * pixel inside the clip. Measuring and drawing take glyphs from one cache keyed by size and code
 * point. The FreeType face holds a single current size, so it is set before a metric or glyph is
 * read. Drawing and measuring first check that a face was loaded; the private helpers rely on
 * that.
 */
#include "text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace sim {

struct text_renderer::impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int size = 0;
    // Remembers the last size, so that a run of glyphs at one size skips the FreeType call. Needs
    // a loaded face.
    void set_size(int pixel_size)
    {
        if (size != pixel_size) {
            FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixel_size));
            size = pixel_size;
        }
    }
};

// A malformed or cut-off sequence gives one U+FFFD and moves on by a single byte, so the loop
// always advances and picks up again at the next byte.
std::u32string decode_utf8(std::string_view text)
{
    std::u32string out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow: 0xC3 starts with bits 110, so one does. A
        // stray continuation byte such as 0xA9 fits no pattern and gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) >= text.size()) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte. For C3 A9 the mask is 0x1F, which leaves 3, and
        // the loop then makes (3 << 6) | 0x29 = 0xE9.
        char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        bool bad = false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d >> 6) != 2) {
                bad = true;
                break;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        if (bad) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += size_t(extra) + 1;
    }
    return out;
}

text_renderer::text_renderer(const std::string &font_path) : m_impl(std::make_unique<impl>())
{
    if (FT_Init_FreeType(&m_impl->library) != 0) {
        m_impl->library = nullptr;
        return;
    }
    if (FT_New_Face(m_impl->library, font_path.c_str(), 0, &m_impl->face) != 0)
        m_impl->face = nullptr;
}

text_renderer::~text_renderer()
{
    // The face was made from the library, so it has to go first.
    if (m_impl->face)
        FT_Done_Face(m_impl->face);
    if (m_impl->library)
        FT_Done_FreeType(m_impl->library);
}

bool text_renderer::usable() const { return m_impl->face != nullptr; }

const text_renderer::glyph_bitmap &text_renderer::glyph(uint32_t codepoint, int pixel_size)
{
    auto key = std::make_pair(pixel_size, codepoint);
    auto it = m_glyphs.find(key);
    if (it != m_glyphs.end())
        return it->second;
    glyph_bitmap g;
    m_impl->set_size(pixel_size);
    FT_Face face = m_impl->face;
    // A failed load leaves g at its zeroes. That empty glyph is cached as well, so it draws
    // nothing, takes no width and is not tried again.
    if (FT_Load_Char(face, codepoint, FT_LOAD_RENDER) == 0) {
        FT_GlyphSlot slot = face->glyph;
        // FreeType gives advances in 64ths of a pixel: 640 becomes 10.
        g.advance = int(slot->advance.x >> 6);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = int(slot->bitmap.width);
        g.rows = int(slot->bitmap.rows);
        // The next load overwrites the slot, so the coverage is copied out, packed to width bytes
        // a row.
        g.coverage.resize(size_t(g.width) * g.rows);
        for (int row = 0; row < g.rows; ++row)
            for (int col = 0; col < g.width; ++col)
                g.coverage[size_t(row) * g.width + col] =
                    slot->bitmap.buffer[row * slot->bitmap.pitch + col];
    }
    return m_glyphs.emplace(key, std::move(g)).first->second;
}

int text_renderer::line_height(int pixel_size)
{
    m_impl->set_size(pixel_size);
    return int(m_impl->face->size->metrics.height >> 6);
}

int text_renderer::ascender(int pixel_size)
{
    m_impl->set_size(pixel_size);
    return int(m_impl->face->size->metrics.ascender >> 6);
}

int text_renderer::width_of(const std::u32string &text, int pixel_size)
{
    int w = 0;
    for (char32_t cp : text)
        w += glyph(cp, pixel_size).advance;
    return w;
}

int text_renderer::measure(std::string_view utf8, int pixel_size)
{
    if (!usable())
        return 0;
    return width_of(decode_utf8(utf8), pixel_size);
}

void text_renderer::draw(framebuffer &fb, const rect &clip, const rect &box, std::string_view utf8,
                         uint8_t r, uint8_t g, uint8_t b, const text_style &style)
{
    if (!usable() || utf8.empty())
        return;
    int size = style.pixel_size;
    std::u32string text = decode_utf8(utf8);

    // Lines: hard breaks always, word breaks when wrapping.
    std::vector<std::u32string> lines;
    std::u32string line;
    auto flush = [&] {
        lines.push_back(line);
        line.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == U'\n') {
            flush();
            ++i;
            continue;
        }
        if (!style.wrap) {
            line += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] != U' ' && text[end] != U'\n')
            ++end;
        std::u32string word = text.substr(i, end - i);
        std::u32string candidate = line.empty() ? word : line + U' ' + word;
        // The line is measured with the new word before taking it. A word too wide for the box
        // still gets a line of its own and is cut by the clip.
        if (!line.empty() && width_of(candidate, size) > box.width) {
            flush();
            line = word;
        } else {
            line = candidate;
        }
        i = end;
        while (i < text.size() && text[i] == U' ')
            ++i;
    }
    // The last line has no break after it. Text ending in a newline therefore counts an empty line
    // here, which shifts vertical centring.
    flush();

    int height = line_height(size);
    int total = height * int(lines.size());
    int y = box.y + (style.vcentre ? (box.height - total) / 2 : 0);
    rect area = clip.intersect(box);
    for (auto &l : lines) {
        if (style.show_end)
            while (l.size() > 1 && width_of(l, size) > box.width)
                l.erase(0, 1);
        int w = width_of(l, size);
        int x = box.x;
        if (style.align == 1)
            x = box.x + box.width - w;
        else if (style.align == 2)
            x = box.x + (box.width - w) / 2;
        int baseline = y + ascender(size);
        for (char32_t cp : l) {
            const glyph_bitmap &gl = glyph(cp, size);
            for (int row = 0; row < gl.rows; ++row) {
                // bitmap_top counts up from the baseline: with the baseline at 20 and top 12, row
                // 0 lands on y 8.
                int py = baseline - gl.top + row;
                for (int col = 0; col < gl.width; ++col) {
                    int px = x + gl.left + col;
                    uint8_t a = gl.coverage[size_t(row) * gl.width + col];
                    if (a && area.contains(px, py))
                        fb.blend(px, py, r, g, b, a);
                }
            }
            x += gl.advance;
        }
        y += height;
    }
}

} // namespace sim
