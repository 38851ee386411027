/*
 * Both public compose overloads run one template, so the live scene and the shown one are painted
 * by the same code. compose_scene creates the framebuffer and hands the placements of each shown
 * window to draw_tab, which works out an origin and a clip and passes them on to draw_widget.
 * Later pixels go over earlier ones, so the order of the calls is the stacking order. The pixel
 * loops run only over a box already cut to the clip, which keeps both the reads from a source and
 * the writes to the framebuffer in range.
 */
#include "compositor.hpp"

#include "zuvo.h"

namespace sim {
namespace {

void fill(framebuffer &fb, const rect &clip, const rect &box, rgba c)
{
    if (c.a == 0)
        return;
    rect r = clip.intersect(box);
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            fb.blend(x, y, c.r, c.g, c.b, c.a);
}

void blit(framebuffer &fb, const rect &clip, int left, int top, const image &image)
{
    rect r = clip.intersect({left, top, image.width, image.height});
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            // r lies inside the image's box, so neither difference can be negative. With an image
            // 10 wide placed at (100, 50), screen pixel (103, 52) reads from byte (2 * 10 + 3) * 4
            // = 92.
            const uint8_t *p = &image.rgba[(size_t(y - top) * image.width + (x - left)) * 4];
            if (p[3])
                fb.blend(x, y, p[0], p[1], p[2], p[3]);
        }
}

// 16-bit pixels, low byte first, and an optional plane of 255 minus alpha.
template <class block_type>
void blit_sharemem(framebuffer &fb, const rect &clip, int left, int top, const block_type &block)
{
    const uint8_t *pixels = block.read();
    if (pixels == nullptr)
        return; // the client cut its file short: nothing to show
    rect r = clip.intersect({left, top, block.width, block.height});
    // The alpha plane starts right after the colours, one byte a pixel: in a 4 by 2 block the
    // colours take 16 bytes and pixel 5 has its alpha at byte 21.
    size_t plane = size_t(block.width) * block.height * 2;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            size_t index = size_t(y - top) * block.width + (x - left);
            unsigned v = pixels[index * 2] | (pixels[index * 2 + 1] << 8);
            uint8_t alpha = block.has_alpha ? uint8_t(255 - pixels[plane + index]) : 255;
            if (alpha == 0)
                continue;
            // Scaling by 255/31 and 255/63 lets a full channel reach 255, where a plain shift
            // would stop at 248 or 252. A red of 16 becomes 131.
            uint8_t red = uint8_t(((v >> 11) & 31) * 255 / 31);
            uint8_t green = uint8_t(((v >> 5) & 63) * 255 / 63);
            uint8_t blue = uint8_t((v & 31) * 255 / 31);
            fb.blend(x, y, red, green, blue, alpha);
        }
}

text_style label_style(uint32_t flags)
{
    text_style s;
    s.pixel_size = (flags & k_label_large) ? 24 : 16;
    uint32_t align = flags & k_align_mask;
    // Any masked value other than 0 and 1 is taken as 2.
    s.align = align == 0 ? 0 : align == 1 ? 1 : 2;
    s.wrap = (flags & k_label_wrap) != 0;
    s.vcentre = (flags & k_label_vcentre) != 0;
    s.show_end = (flags & k_label_show_end) != 0;
    return s;
}

} // namespace

template <class scene_type> framebuffer compositor::compose_scene(const scene_type &scene)
{
    framebuffer fb(scene.width(), scene.height(), m_depth_16);
    const auto &windows = scene.windows();
    for (size_t i = 0; i < windows.size(); ++i) {
        if (!windows[i].shown)
            continue;
        for (const placement &p : scene.placements(i))
            draw_tab(fb, scene, windows[i], p);
    }
    return fb;
}

template <class scene_type>
void compositor::draw_tab(framebuffer &fb, const scene_type &scene, const window &win,
                          const placement &p)
{
    const tab *t = scene.find_tab(p.tab);
    if (!t)
        return;
    rect window_rect{win.x, win.y, win.width, win.height};
    int ox = win.x + p.dx, oy = win.y + p.dy;
    // A size of 0 takes the window's on that axis: {0, 40} in a 320 by 240 window gives 320 by 40.
    rect area{ox, oy, t->size[0] ? t->size[0] : win.width, t->size[1] ? t->size[1] : win.height};
    rect clip = window_rect.intersect(fb.bounds());
    fill(fb, clip, area, t->background);
    // Without the flag, widgets may reach past the tab's area, up to the window's edge.
    if (t->size_flag)
        clip = clip.intersect(area);
    for (uint32_t uid : t->widgets)
        if (const widget *w = scene.find_widget(uid); w && w->visible)
            draw_widget(fb, scene, clip, ox, oy, *w);
}

template <class scene_type>
void compositor::draw_widget(framebuffer &fb, const scene_type &scene, const rect &clip, int ox,
                             int oy, const widget &w)
{
    rect box{ox + w.x, oy + w.y, w.width, w.height};
    switch (w.kind) {
    case widget_kind::color_area: fill(fb, clip, box, w.color); break;
    case widget_kind::picture:
        if (w.image)
            blit(fb, clip, box.x, box.y, *w.image);
        break;
    case widget_kind::label:
        if (m_text)
            m_text->draw(fb, clip, box, w.text, w.fg.r, w.fg.g, w.fg.b, label_style(w.flags));
        break;
    case widget_kind::button: {
        fill(fb, clip, box, w.color);
        rect inner = clip.intersect(box);
        bool with_text = !w.text.empty() && m_text;
        // A picture alone is centred; with a text it stands at the left and
        // the text takes the rest.
        int text_left = box.x + 4;
        if (w.image) {
            // A picture wider than the button gets a negative offset, 60 in 40 giving -10, and
            // inner then cuts it equally on both sides.
            int px = with_text ? box.x + 2 : box.x + (box.width - w.image->width) / 2;
            blit(fb, inner, px, box.y + (box.height - w.image->height) / 2, *w.image);
            text_left = px + w.image->width + 4;
        }
        if (with_text) {
            text_style s;
            s.pixel_size = 14;
            s.align = 2;
            s.vcentre = true;
            // Leaves 4 pixels free at the right. A button at x 10, 100 wide, with a 20 wide
            // picture has text_left 36 and a text width of 70.
            rect text_box{text_left, box.y, box.x + box.width - 4 - text_left, box.height};
            m_text->draw(fb, inner, text_box, w.text, w.fg.r, w.fg.g, w.fg.b, s);
        }
        break;
    }
    case widget_kind::drawable:
        if (w.sharemem) {
            if (const auto *block = scene.find_sharemem(w.sharemem))
                blit_sharemem(fb, clip, box.x, box.y, *block);
        } else {
            // Drawn straight from the widget's pixels, without a copy.
            rect r = clip.intersect(box);
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x) {
                    // Rows are w.width pixels apart, so pixels must hold width * height * 4 bytes.
                    const uint8_t *p = &w.pixels[(size_t(y - box.y) * w.width + (x - box.x)) * 4];
                    if (p[3])
                        fb.blend(x, y, p[0], p[1], p[2], p[3]);
                }
        }
        break;
    }
}

// These two overloads instantiate the templates, whose bodies are visible only here; a further
// scene type needs its own overload in this place.
framebuffer compositor::compose(const scene_model &scene) { return compose_scene(scene); }

framebuffer compositor::compose(const shown_scene &scene) { return compose_scene(scene); }

} // namespace sim
