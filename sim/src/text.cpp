#include "text.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <unicode/ubrk.h>

namespace sim {
// Named rather than anonymous: the renderer's record holds these, and the
// server's sources are compiled in batches where short names would meet.
namespace text_parts {

constexpr const char *k_default_font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// What the renderer keeps between frames, each a bound on what clients'
// texts can make it hold: rendered glyphs, and the face chosen for each
// character. Past the bound the cache starts again.
constexpr size_t k_max_glyphs_kept = 16384;
constexpr size_t k_max_choices_kept = 65536;
constexpr uint16_t k_no_face = 0xFFFF;

struct glyph_bitmap {
    int left = 0, top = 0, width = 0, rows = 0;
    std::vector<uint8_t> coverage;
};

// One font of the fallback list: the main one first, then fontconfig's
// order. A font that FreeType cannot use at a size is passed over.
struct font_entry {
    std::string path;
    int index = 0;
    const FcCharSet *charset = nullptr; // owned by the font set; none for a file given
    bool broken = false;
};

struct sized_face {
    FT_Face face = nullptr;
    hb_font_t *font = nullptr;
};

struct shaped_glyph {
    uint32_t glyph;
    int32_t advance, x_offset, y_offset; // 26.6 pixels
    uint32_t cluster;                    // the index of its first character
    uint16_t face;
};

// A run of characters shaped with one face and one script; its glyphs in
// the order they are drawn (right to left runs reversed by the shaper).
struct shaped_run {
    size_t begin, end;
    size_t first_glyph, end_glyph;
    bool backward;
};

// One paragraph (no line feed) shaped as a whole: a line drawn from it is
// a range of its characters, measured by the prefix sums of their advances,
// so that breaking a paragraph into lines or finding the end that fits is
// one pass over it however long it is.
struct paragraph {
    std::u32string text;
    std::vector<shaped_glyph> glyphs;
    std::vector<shaped_run> runs;
    std::vector<int64_t> offset;     // offset[i]: advance of the characters before i
    std::vector<uint8_t> cluster_at; // 1 where a cluster (what must not be split) begins
    int64_t width(size_t begin, size_t end) const { return offset[end] - offset[begin]; }
};

struct line_range {
    size_t begin, end;
};

bool is_mark(hb_unicode_funcs_t *unicode, char32_t c)
{
    switch (hb_unicode_general_category(unicode, c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
    default: return c == 0x200C || c == 0x200D; // the joiners stay with their neighbours
    }
}

bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000 || c == 0xA0; }

int to_pixels(int64_t v) { return int((v + 32) >> 6); }

// Where a line may begin by the Unicode line-breaking rules: 1 at each such
// character (the first is always one).
std::vector<uint8_t> line_starts(const std::u32string &text)
{
    std::vector<uint8_t> starts(text.size() + 1, 0);
    std::u16string units;
    std::vector<uint32_t> char_of_unit;
    units.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0x10000) {
            units += char16_t(0xD800 + ((c - 0x10000) >> 10));
            units += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
            char_of_unit.push_back(uint32_t(i));
            char_of_unit.push_back(uint32_t(i));
        } else {
            units += char16_t(c);
            char_of_unit.push_back(uint32_t(i));
        }
    }
    char_of_unit.push_back(uint32_t(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator *lines = ubrk_open(UBRK_LINE, "", units.data(), int32_t(units.size()), &status);
    if (U_FAILURE(status)) {
        // Without the rules, lines still break after spaces.
        for (size_t i = 1; i < text.size(); ++i)
            starts[i] = is_space(text[i - 1]) && !is_space(text[i]);
        return starts;
    }
    for (int32_t at = ubrk_first(lines); at != UBRK_DONE; at = ubrk_next(lines))
        starts[char_of_unit[size_t(at)]] = 1;
    ubrk_close(lines);
    starts[0] = 1;
    return starts;
}

// fontconfig's configuration lives while any renderer does, and is given
// back when the last one goes, so that a process ends with nothing of it
// left (its caches are mapped files that the renderers' fonts point into).
class fontconfig_use {
public:
    fontconfig_use() : m_ok(s_users > 0 || FcInit())
    {
        if (m_ok)
            ++s_users;
    }
    ~fontconfig_use()
    {
        if (m_ok && --s_users == 0)
            FcFini();
    }
    fontconfig_use(const fontconfig_use &) = delete;
    fontconfig_use &operator=(const fontconfig_use &) = delete;
    bool ok() const { return m_ok; }

private:
    static inline int s_users = 0;
    bool m_ok;
};

} // namespace text_parts

using namespace text_parts;

struct text_renderer::impl {
    fontconfig_use fontconfig; // first in, last out: the fonts below point into it
    FT_Library library = nullptr;
    FcFontSet *fallbacks = nullptr;
    std::vector<font_entry> fonts;
    std::map<std::pair<uint16_t, int>, sized_face> faces;
    std::unordered_map<char32_t, uint16_t> choices;
    std::map<std::tuple<uint16_t, int, uint32_t>, glyph_bitmap> glyphs;
    hb_buffer_t *buffer = nullptr;
    hb_unicode_funcs_t *unicode = nullptr;
    std::string problem;
    bool usable = false;

    ~impl()
    {
        for (auto &[key, f] : faces) {
            if (f.font)
                hb_font_destroy(f.font);
            if (f.face)
                FT_Done_Face(f.face);
        }
        if (buffer)
            hb_buffer_destroy(buffer);
        if (fallbacks)
            FcFontSetDestroy(fallbacks);
        if (library)
            FT_Done_FreeType(library);
    }

    void open(const std::string &font);
    void add_fallbacks(FcPattern *pattern);
    const sized_face *face(uint16_t font, int size);
    bool has(uint16_t font, char32_t c);
    uint16_t face_for(char32_t c);
    paragraph shape(std::u32string text, int size);
    const glyph_bitmap &glyph(uint16_t font, int size, uint32_t index);
    std::vector<line_range> break_lines(const paragraph &p, const text_style &style, int width);
    void draw_line(framebuffer &fb, const rect &area, const paragraph &p, line_range line, int x,
                   int baseline, uint8_t r, uint8_t g, uint8_t b, int size);
};

const sized_face *text_renderer::impl::face(uint16_t font, int size)
{
    if (font >= fonts.size() || fonts[font].broken)
        return nullptr;
    auto key = std::make_pair(font, size);
    auto it = faces.find(key);
    if (it != faces.end())
        return &it->second;
    sized_face made;
    const font_entry &entry = fonts[font];
    if (FT_New_Face(library, entry.path.c_str(), entry.index, &made.face) != 0 ||
        FT_Set_Pixel_Sizes(made.face, 0, FT_UInt(size)) != 0) {
        if (made.face)
            FT_Done_Face(made.face);
        fonts[font].broken = true;
        return nullptr;
    }
    made.font = hb_ft_font_create_referenced(made.face);
    // Hinted advances, whole pixels, as the glyphs are drawn.
    hb_ft_font_set_load_flags(made.font, FT_LOAD_DEFAULT);
    return &faces.emplace(key, made).first->second;
}

bool text_renderer::impl::has(uint16_t font, char32_t c)
{
    if (fonts[font].broken)
        return false;
    if (fonts[font].charset != nullptr)
        return FcCharSetHasChar(fonts[font].charset, FcChar32(c)) && face(font, 16) != nullptr;
    const sized_face *f = face(font, 16);
    return f != nullptr && FT_Get_Char_Index(f->face, FT_ULong(c)) != 0;
}

// The first face that has the character, k_no_face when none has.
uint16_t text_renderer::impl::face_for(char32_t c)
{
    auto it = choices.find(c);
    if (it != choices.end())
        return it->second;
    uint16_t chosen = k_no_face;
    for (size_t i = 0; i < fonts.size(); ++i)
        if (has(uint16_t(i), c)) {
            chosen = uint16_t(i);
            break;
        }
    if (choices.size() >= k_max_choices_kept)
        choices.clear();
    choices.emplace(c, chosen);
    return chosen;
}

void text_renderer::impl::add_fallbacks(FcPattern *pattern)
{
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    fallbacks = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    if (fallbacks == nullptr)
        return;
    for (int i = 0; i < fallbacks->nfont; ++i) {
        FcPattern *candidate = fallbacks->fonts[i];
        FcChar8 *file = nullptr;
        int index = 0;
        FcCharSet *charset = nullptr;
        if (FcPatternGetString(candidate, FC_FILE, 0, &file) != FcResultMatch ||
            FcPatternGetCharSet(candidate, FC_CHARSET, 0, &charset) != FcResultMatch)
            continue;
        FcPatternGetInteger(candidate, FC_INDEX, 0, &index);
        std::string path(reinterpret_cast<const char *>(file));
        bool known = std::any_of(fonts.begin(), fonts.end(), [&](const font_entry &f) {
            return f.path == path && f.index == index;
        });
        if (!known && fonts.size() < k_no_face)
            fonts.push_back({path, index, charset, false});
    }
}

void text_renderer::impl::open(const std::string &font)
{
    if (FT_Init_FreeType(&library) != 0) {
        library = nullptr;
        problem = "cannot start FreeType";
        return;
    }
    if (!fontconfig.ok()) {
        problem = "cannot start fontconfig";
        return;
    }
    buffer = hb_buffer_create();
    unicode = hb_unicode_funcs_get_default();

    std::string file = font.empty() ? std::string(k_default_font_file) : font;
    FcPattern *pattern = nullptr;
    if (file.find('/') != std::string::npos) {
        fonts.push_back({file, 0, nullptr, false});
        const sized_face *main = face(0, 16);
        if (main == nullptr && !font.empty()) {
            problem = "cannot load the font " + font;
            return;
        }
        if (main != nullptr) {
            const char *family = main->face->family_name;
            pattern = FcPatternCreate();
            if (family != nullptr)
                FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
        } else {
            // The default file is missing: whatever fontconfig calls sans-serif.
            fonts.clear();
            pattern = FcNameParse(reinterpret_cast<const FcChar8 *>("sans-serif"));
        }
    } else {
        pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(file.c_str()));
        if (pattern == nullptr) {
            problem = "cannot read the font name " + font;
            return;
        }
    }
    if (pattern == nullptr) {
        problem = "out of memory";
        return;
    }
    FcChar8 *wanted = nullptr;
    std::string family;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &wanted) == FcResultMatch)
        family = reinterpret_cast<const char *>(wanted);
    bool named = fonts.empty();
    add_fallbacks(pattern);
    FcPatternDestroy(pattern);
    if (named) {
        // fontconfig always offers something; a name is only found when the
        // first font it offers has that family.
        bool found = !fonts.empty();
        if (found && !family.empty() && family != "sans-serif") {
            found = false;
            FcChar8 *have = nullptr;
            for (int i = 0;
                 FcPatternGetString(fallbacks->fonts[0], FC_FAMILY, i, &have) == FcResultMatch; ++i)
                found = found || FcStrCmpIgnoreCase(
                                     have, reinterpret_cast<const FcChar8 *>(family.c_str())) == 0;
        }
        if (!found) {
            problem = font.empty() ? "no font for texts; install fonts-dejavu-core"
                                   : "no installed font is called " + font;
            return;
        }
        // The first font is fontconfig's first choice, so it need not be
        // checked for the characters it was matched by.
        if (face(0, 16) == nullptr) {
            problem = "cannot load the font " + fonts[0].path;
            return;
        }
    }
    usable = true;
}

paragraph text_renderer::impl::shape(std::u32string text, int size)
{
    paragraph p;
    p.text = std::move(text);
    const size_t n = p.text.size();
    p.offset.assign(n + 1, 0);
    p.cluster_at.assign(n + 1, 0);
    if (n == 0)
        return p;

    // Each character's face: the first that has it, a mark its base's when
    // that has the mark too (so that the shaper places it on the base).
    // Scripts: characters common to all take their neighbour's.
    std::vector<uint16_t> face_of(n);
    std::vector<hb_script_t> script_of(n);
    hb_script_t last_script = HB_SCRIPT_COMMON;
    for (size_t i = 0; i < n; ++i) {
        char32_t c = p.text[i];
        bool mark = i > 0 && is_mark(unicode, c);
        uint16_t f = mark && face_of[i - 1] != k_no_face && has(face_of[i - 1], c) ? face_of[i - 1]
                                                                                   : face_for(c);
        if (f == k_no_face)
            f = mark ? face_of[i - 1] : 0;
        face_of[i] = f == k_no_face ? 0 : f;
        hb_script_t script = hb_unicode_script(unicode, c);
        if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED ||
            script == HB_SCRIPT_UNKNOWN)
            script = last_script;
        else if (last_script == HB_SCRIPT_COMMON)
            std::fill(script_of.begin(), script_of.begin() + ptrdiff_t(i), script);
        script_of[i] = last_script = script;
    }

    hb_feature_t features[1];
    // Advances as the glyphs give them: the layout of a text does not
    // depend on which letters meet.
    hb_feature_from_string("-kern", -1, &features[0]);
    size_t begin = 0;
    while (begin < n) {
        size_t end = begin + 1;
        while (end < n && face_of[end] == face_of[begin] && script_of[end] == script_of[begin])
            ++end;
        const sized_face *f = face(face_of[begin], size);
        if (f == nullptr)
            f = face(0, size);
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t *>(p.text.data()), int(n),
                            unsigned(begin), int(end - begin));
        hb_buffer_set_script(buffer, script_of[begin]);
        hb_buffer_set_direction(buffer, hb_script_get_horizontal_direction(script_of[begin]));
        hb_buffer_guess_segment_properties(buffer);
        shaped_run run{begin, end, p.glyphs.size(), p.glyphs.size(),
                       HB_DIRECTION_IS_BACKWARD(hb_buffer_get_direction(buffer))};
        if (f != nullptr) {
            hb_shape(f->font, buffer, features, 1);
            unsigned count = 0;
            hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
            hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, &count);
            uint16_t used = f == face(face_of[begin], size) ? face_of[begin] : 0;
            for (unsigned i = 0; i < count; ++i) {
                p.glyphs.push_back({info[i].codepoint, pos[i].x_advance, pos[i].x_offset,
                                    pos[i].y_offset, info[i].cluster, used});
                p.offset[info[i].cluster + 1] += pos[i].x_advance;
                p.cluster_at[info[i].cluster] = 1;
            }
        }
        run.end_glyph = p.glyphs.size();
        p.runs.push_back(run);
        begin = end;
    }
    p.cluster_at[n] = 1;
    for (size_t i = 0; i < n; ++i)
        p.offset[i + 1] += p.offset[i];
    return p;
}

const glyph_bitmap &text_renderer::impl::glyph(uint16_t font, int size, uint32_t index)
{
    auto key = std::make_tuple(font, size, index);
    auto it = glyphs.find(key);
    if (it != glyphs.end())
        return it->second;
    if (glyphs.size() >= k_max_glyphs_kept)
        glyphs.clear();
    glyph_bitmap g;
    const sized_face *f = face(font, size);
    if (f != nullptr && FT_Load_Glyph(f->face, index, FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(f->face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        FT_GlyphSlot slot = f->face->glyph;
        const FT_Bitmap &bitmap = slot->bitmap;
        bool gray = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
        bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
        if (gray || mono) {
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = int(bitmap.width);
            g.rows = int(bitmap.rows);
            g.coverage.resize(size_t(g.width) * size_t(g.rows));
            for (int row = 0; row < g.rows; ++row) {
                const uint8_t *line = bitmap.buffer + ptrdiff_t(row) * bitmap.pitch;
                for (int col = 0; col < g.width; ++col)
                    g.coverage[size_t(row) * size_t(g.width) + size_t(col)] =
                        gray ? line[col] : ((line[col >> 3] >> (7 - (col & 7))) & 1) * 255;
            }
        }
    }
    return glyphs.emplace(key, std::move(g)).first->second;
}

// Lines of a paragraph: one, or, when wrapping, as many as the box needs,
// each broken at the last place the rules allow that still fits, or inside
// a word that is wider than the box (a cluster at least on each line).
// Spaces at the end of a line are neither measured nor drawn.
std::vector<line_range> text_renderer::impl::break_lines(const paragraph &p,
                                                         const text_style &style, int width)
{
    const size_t n = p.text.size();
    std::vector<line_range> lines;
    if (!style.wrap || n == 0) {
        lines.push_back({0, n});
        return lines;
    }
    const int64_t room = int64_t(width) * 64;
    std::vector<uint8_t> starts = line_starts(p.text);
    starts[n] = 1;
    auto trimmed = [&](size_t begin, size_t end) {
        while (end > begin && is_space(p.text[end - 1]))
            --end;
        return end;
    };
    size_t begin = 0;
    while (begin < n) {
        size_t next = begin + 1;
        while (!starts[next])
            ++next;
        if (p.width(begin, trimmed(begin, next)) > room) {
            // The word alone is too wide: as many clusters as fit.
            size_t cut = begin + 1;
            while (!p.cluster_at[cut])
                ++cut;
            for (size_t at = cut + 1; at < next; ++at)
                if (p.cluster_at[at]) {
                    if (p.width(begin, at) > room)
                        break;
                    cut = at;
                }
            next = cut;
        } else {
            for (size_t at = next + 1; at <= n; ++at) {
                if (!starts[at])
                    continue;
                if (p.width(begin, trimmed(begin, at)) > room)
                    break;
                next = at;
            }
        }
        lines.push_back({begin, trimmed(begin, next)});
        begin = next;
    }
    return lines;
}

void text_renderer::impl::draw_line(framebuffer &fb, const rect &area, const paragraph &p,
                                    line_range line, int x, int baseline, uint8_t r, uint8_t g,
                                    uint8_t b, int size)
{
    const int right = area.x + area.width + 2 * size;
    int64_t pen = 0;
    // The runs that overlap the line, and of each the glyphs of its
    // characters.
    auto first = std::upper_bound(p.runs.begin(), p.runs.end(), line.begin,
                                  [](size_t at, const shaped_run &run) { return at < run.end; });
    for (auto run = first; run != p.runs.end() && run->begin < line.end; ++run) {
        for (size_t i = run->first_glyph; i < run->end_glyph; ++i) {
            const shaped_glyph &sg = p.glyphs[i];
            if (sg.cluster < line.begin || sg.cluster >= line.end)
                continue;
            int gx = x + to_pixels(pen + sg.x_offset);
            if (gx > right)
                return;
            const glyph_bitmap &gl = glyph(sg.face, size, sg.glyph);
            int gy = baseline - to_pixels(sg.y_offset);
            for (int row = 0; row < gl.rows; ++row) {
                int py = gy - gl.top + row;
                if (py < area.y || py >= area.y + area.height)
                    continue;
                for (int col = 0; col < gl.width; ++col) {
                    int px = gx + gl.left + col;
                    uint8_t a = gl.coverage[size_t(row) * size_t(gl.width) + size_t(col)];
                    if (a && area.contains(px, py))
                        fb.blend(px, py, r, g, b, a);
                }
            }
            pen += sg.advance;
        }
    }
}

std::u32string decode_utf8(std::string_view text)
{
    std::u32string out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) >= text.size()) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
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
        if (bad || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += size_t(extra) + 1;
    }
    return out;
}

text_renderer::text_renderer(const std::string &font) : m_impl(std::make_unique<impl>())
{
    m_impl->open(font);
}

text_renderer::~text_renderer() = default;

bool text_renderer::usable() const { return m_impl->usable; }

const std::string &text_renderer::problem() const { return m_impl->problem; }

int text_renderer::measure(std::string_view utf8, int pixel_size)
{
    if (!usable())
        return 0;
    paragraph p = m_impl->shape(decode_utf8(utf8), pixel_size);
    return to_pixels(p.offset.back());
}

size_t text_renderer::missing(std::string_view utf8)
{
    if (!usable())
        return 0;
    size_t count = 0;
    for (char32_t c : decode_utf8(utf8))
        if (c != U'\n' && m_impl->face_for(c) == k_no_face)
            ++count;
    return count;
}

void text_renderer::draw(framebuffer &fb, const rect &clip, const rect &box, std::string_view utf8,
                         uint8_t r, uint8_t g, uint8_t b, const text_style &style)
{
    if (!usable() || utf8.empty())
        return;
    const int size = style.pixel_size;
    const sized_face *main = m_impl->face(0, size);
    if (main == nullptr)
        return;
    const int height = int(main->face->size->metrics.height >> 6);
    const int ascender = int(main->face->size->metrics.ascender >> 6);

    // Line feeds always end a line; each paragraph between them is shaped
    // once and broken into the lines the box needs.
    std::u32string text = decode_utf8(utf8);
    std::vector<paragraph> paragraphs;
    std::vector<std::pair<size_t, line_range>> lines;
    size_t start = 0;
    while (true) {
        size_t feed = text.find(U'\n', start);
        size_t stop = feed == std::u32string::npos ? text.size() : feed;
        paragraphs.push_back(m_impl->shape(text.substr(start, stop - start), size));
        for (line_range l : m_impl->break_lines(paragraphs.back(), style, box.width))
            lines.emplace_back(paragraphs.size() - 1, l);
        if (feed == std::u32string::npos)
            break;
        start = feed + 1;
    }

    const int64_t room = int64_t(box.width) * 64;
    int total = height * int(lines.size());
    int y = box.y + (style.vcentre ? (box.height - total) / 2 : 0);
    rect area = clip.intersect(box);
    for (auto &[index, l] : lines) {
        const paragraph &p = paragraphs[index];
        if (y + height <= area.y || y - height >= area.y + area.height) {
            y += height;
            continue;
        }
        if (style.show_end && l.end > l.begin && p.width(l.begin, l.end) > room) {
            // The first cluster from which the rest fits, or the last one.
            auto from =
                std::lower_bound(p.offset.begin() + ptrdiff_t(l.begin),
                                 p.offset.begin() + ptrdiff_t(l.end), p.offset[l.end] - room);
            size_t at = size_t(from - p.offset.begin());
            while (at < l.end && !p.cluster_at[at])
                ++at;
            if (at >= l.end) {
                at = l.end - 1;
                while (at > l.begin && !p.cluster_at[at])
                    --at;
            }
            l.begin = at;
        }
        int w = to_pixels(p.width(l.begin, l.end));
        int x = box.x;
        if (style.align == 1)
            x = box.x + box.width - w;
        else if (style.align == 2)
            x = box.x + (box.width - w) / 2;
        m_impl->draw_line(fb, area, p, l, x, y + ascender, r, g, b, size);
        y += height;
    }
}

} // namespace sim
