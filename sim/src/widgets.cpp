// Widgets: the five kinds a client can place on its tabs, and the requests
// that change them afterwards.
#include "scene.hpp"
#include "uids.hpp"

namespace sim {
namespace {

constexpr size_t k_widgets_per_tab = 4096;
constexpr size_t k_max_drawable_bytes = 64u << 20;

// Every widget starts from where it stands and how it reports presses;
// each kind then adds what it shows.
widget make_widget(widget_kind kind, int16_t x, int16_t y, uint16_t width, uint16_t height,
                   uint32_t flags, int32_t event_port)
{
    widget w;
    w.kind = kind;
    w.x = x;
    w.y = y;
    w.width = width;
    w.height = height;
    w.flags = flags;
    w.event_port = event_port;
    return w;
}

// Text is always drawn opaque, whatever alpha the colour came with.
rgba opaque(rgba color)
{
    color.a = 255;
    return color;
}

} // namespace

const char *widget_kind_name(widget_kind kind)
{
    switch (kind) {
    case widget_kind::picture: return "picture";
    case widget_kind::label: return "label";
    case widget_kind::button: return "button";
    case widget_kind::color_area: return "color-area";
    case widget_kind::drawable: return "drawable";
    }
    return "?";
}

reply scene_model::load_picture(const std::string &name, image_ptr &image)
{
    image = m_pictures ? m_pictures->load(name) : nullptr;
    return image ? reply_ok() : reply_error(ERROR_CANT_LOAD_PICTURE);
}

reply scene_model::add_widget(uint32_t c, uint16_t wire, widget w)
{
    auto t = owned_tab(c, wire);
    if (!t)
        return t.refusal();
    if (t->widgets.size() >= k_widgets_per_tab)
        return reply_error(ERROR_TOO_MANY_WIDGETS);
    uint32_t uid = next_uid(k_widget_class, k_wide_uids, m_widget_counter, m_widgets);
    if (uid == 0)
        return reply_error(ERROR_TOO_MANY_WIDGETS);
    w.uid = uid;
    w.owner = c;
    w.tab = t->uid;
    t->widgets.push_back(uid);
    m_widgets.emplace(uid, std::move(w));
    return reply_created(uid);
}

reply scene_model::new_picture(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint32_t flags,
                               int32_t event_port, const std::string &picture)
{
    // An unknown tab is the refusal, even when the picture is missing too.
    if (auto t = owned_tab(c, tab); !t)
        return t.refusal();
    image_ptr image;
    if (reply r = load_picture(picture, image); r != reply_ok())
        return r;
    widget w = make_widget(widget_kind::picture, x, y, static_cast<uint16_t>(image->width),
                           static_cast<uint16_t>(image->height), flags, event_port);
    w.picture = picture;
    w.image = std::move(image);
    return add_widget(c, tab, std::move(w));
}

reply scene_model::set_picture(uint32_t c, uint32_t uid, const std::string &picture)
{
    auto w = owned_widget(c, uid);
    if (!w)
        return w.refusal();
    if (w->kind != widget_kind::picture && w->kind != widget_kind::button)
        return reply_error(ERROR_INVALID_UID);
    // A button may drop its picture; a picture widget is nothing without.
    image_ptr image;
    if (!picture.empty() || w->kind == widget_kind::picture)
        if (reply r = load_picture(picture, image); r != reply_ok())
            return r;
    w->picture = picture;
    w->image = image;
    if (w->kind == widget_kind::picture) {
        w->width = static_cast<uint16_t>(image->width);
        w->height = static_cast<uint16_t>(image->height);
    }
    return reply_ok();
}

reply scene_model::new_label(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t width,
                             uint16_t height, uint32_t flags, int32_t event_port,
                             const std::string &text, rgba color)
{
    widget w = make_widget(widget_kind::label, x, y, width, height, flags, event_port);
    w.text = text;
    w.fg = opaque(color);
    return add_widget(c, tab, std::move(w));
}

reply scene_model::set_label_text(uint32_t c, uint32_t uid, uint32_t flags, const std::string &text)
{
    auto w = owned_widget(c, uid);
    if (!w)
        return w.refusal();
    if (w->kind != widget_kind::label)
        return reply_error(ERROR_INVALID_UID);
    w->text = text;
    w->flags = flags;
    return reply_ok();
}

reply scene_model::new_button(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t width,
                              uint16_t height, uint32_t flags, int32_t event_port,
                              const std::string &picture, const std::string &text, rgba fg, rgba bg)
{
    if (auto t = owned_tab(c, tab); !t)
        return t.refusal();
    image_ptr image;
    if (!picture.empty())
        if (reply r = load_picture(picture, image); r != reply_ok())
            return r;
    widget w = make_widget(widget_kind::button, x, y, width, height, flags, event_port);
    w.picture = picture;
    w.image = std::move(image);
    w.text = text;
    w.fg = opaque(fg);
    w.color = bg;
    return add_widget(c, tab, std::move(w));
}

reply scene_model::new_color_area(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t width,
                                  uint16_t height, uint32_t flags, int32_t event_port, rgba color)
{
    widget w = make_widget(widget_kind::color_area, x, y, width, height, flags, event_port);
    w.color = color;
    return add_widget(c, tab, std::move(w));
}

reply scene_model::new_drawable(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t width,
                                uint16_t height, uint32_t shm, uint32_t flags, int32_t event_port)
{
    if (auto t = owned_tab(c, tab); !t)
        return t.refusal();
    if (shm != 0) {
        // A drawable on a block takes the block's size.
        auto block = m_sharemems.owned_by(c, shm);
        if (!block)
            return block.refusal();
        if ((flags & ZUVO_PIXELS_RGBA) && !block->has_alpha)
            return reply_error(ERROR_SHAREMEM_HAS_NO_ALPHA);
        widget w = make_widget(widget_kind::drawable, x, y, block->width, block->height, flags,
                               event_port);
        w.sharemem = shm;
        return add_widget(c, tab, std::move(w));
    }
    if (width == 0 || height == 0)
        return reply_error(ERROR_INCORRECT_FORMAT);
    size_t bytes = size_t(width) * height * 4;
    if (bytes > k_max_drawable_bytes)
        return reply_error(ERROR_NO_MEMORY);
    widget w = make_widget(widget_kind::drawable, x, y, width, height, flags, event_port);
    w.pixels.assign(bytes, 0); // transparent until fed
    return add_widget(c, tab, std::move(w));
}

reply scene_model::update_drawable(uint32_t c, uint32_t uid, int32_t first, uint32_t flags,
                                   std::span<const uint8_t> data)
{
    auto w = owned_widget(c, uid);
    if (!w)
        return w.refusal();
    if (w->kind != widget_kind::drawable || w->sharemem != 0)
        return reply_error(ERROR_INVALID_UID);
    size_t per_pixel = (flags & ZUVO_PIXELS_RGBA) ? 4 : 3;
    size_t total = size_t(w->width) * w->height;
    if (data.size() % per_pixel != 0 || first < 0)
        return reply_error(ZUVO_ERROR_INCORRECT_BLOB_SIZE);
    size_t count = data.size() / per_pixel;
    if (size_t(first) > total || count > total - size_t(first))
        return reply_error(ZUVO_ERROR_INCORRECT_BLOB_SIZE);
    uint8_t *out = w->pixels.data() + size_t(first) * 4;
    for (size_t i = 0; i < count; ++i, out += 4) {
        const uint8_t *in = data.data() + i * per_pixel;
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = per_pixel == 4 ? in[3] : 255;
    }
    return reply_ok();
}

reply scene_model::set_visibility(uint32_t c, uint32_t uid, uint8_t visible)
{
    auto w = owned_widget(c, uid);
    if (!w)
        return w.refusal();
    w->visible = visible != 0;
    return reply_ok();
}

reply scene_model::set_widget_position(uint32_t c, uint32_t uid, int16_t x, int16_t y)
{
    auto w = owned_widget(c, uid);
    if (!w)
        return w.refusal();
    w->x = x;
    w->y = y;
    return reply_ok();
}

} // namespace sim
