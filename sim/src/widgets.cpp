// Widgets: the five kinds a client can place on its tabs, and the requests
// that change them afterwards.
#include "scene.hpp"
#include "uids.hpp"

namespace sim {
namespace {

// Checked against the tab's own list in add_widget, besides the limit on the owner's widgets in
// admit_widget.
constexpr size_t k_widgets_per_tab = 4096;

// The picture's name counts as text too: a button with the text "OK" and the picture "a.png" costs
// 2 + 5 = 7 bytes. Admission, charge and refund share this sum, so what is given back matches what
// was taken.
size_t text_bytes(const widget &w) { return w.text.size() + w.picture.size(); }

// Every widget starts from where it stands and how it reports presses;
// each kind then adds what it shows.
widget make_widget(widget_kind kind, int16_t x, int16_t y, uint16_t width, uint16_t height,
                   uint32_t flags, int32_t event_port)
{
    // uid, owner, tab and pixels are left for add_widget to fill in once the widget is admitted.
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
    // Reached when kind holds a number outside the enumerators.
    return "?";
}

reply scene_model::load_picture(const std::string &name, image_ptr &image)
{
    // Without a picture store each load fails like a missing picture. image is overwritten either
    // way and is null after a refusal.
    image = m_pictures ? m_pictures->load(name) : nullptr;
    return image ? reply_ok() : reply_error(ERROR_CANT_LOAD_PICTURE);
}

// ---------------------------------------------------------------------
// What each client holds, against its limits

// Sizes come from the client in 64 bits, so a product past 4 GiB is refused
// rather than wrapped on a 32-bit server.
reply scene_model::admit_pixels(const client &owner, uint64_t bytes, uint32_t refusal) const
{
    // Comparing with the room left avoids a sum that could overflow: with a limit of 100 and 70
    // held, 30 passes and 31 is refused. This needs the held amounts to stay within their limits,
    // which is why admission has to come before charge.
    if (bytes > k_max_pixel_bytes_per_client - owner.pixel_bytes ||
        bytes > k_max_pixel_bytes - m_pixel_bytes ||
        !m_shares.admit(owner.user, share::pixel_bytes, bytes))
        return reply_error(refusal);
    return reply_ok();
}

reply scene_model::admit_widget(const client &owner, const widget &w, size_t pixel_bytes) const
{
    // This method checks and changes nothing; charge does the counting later. The order of the
    // checks decides which refusal a client gets when several limits are reached.
    if (owner.widgets >= k_max_widgets_per_client)
        return reply_error(ERROR_TOO_MANY_WIDGETS);
    if (w.kind == widget_kind::drawable && owner.drawables >= k_max_drawables_per_client)
        return reply_error(ERROR_TOO_MANY_WIDGETS);
    if (text_bytes(w) > k_max_text_bytes_per_client - owner.text_bytes ||
        !m_shares.admit(owner.user, share::text_bytes, text_bytes(w)))
        return reply_error(ERROR_NO_MEMORY);
    // A new widget gives up no picture, hence the null.
    if (reply r = admit_picture(owner, w.image, nullptr); r != reply_ok())
        return r;
    return admit_pixels(owner, pixel_bytes, ERROR_NO_MEMORY);
}

namespace {

// The cast comes first so that the product is computed in size_t rather than int. At four bytes a
// pixel, 100 x 50 is 20000.
size_t picture_bytes(const image &picture) { return size_t(picture.width) * picture.height * 4; }

// The bytes held in counts (picture -> widgets holding it) once replaced
// gives its picture up: only its last holder frees it.
size_t held_after(const std::map<const image *, size_t> &counts, size_t held, const image *replaced)
{
    // With 300 bytes held and a replaced picture of 100, the result is 200 if one widget holds it
    // and 300 if two do, since the other still keeps it.
    auto it = replaced ? counts.find(replaced) : counts.end();
    return it != counts.end() && it->second == 1 ? held - picture_bytes(*replaced) : held;
}

void hold(std::map<const image *, size_t> &counts, size_t &held, const image *picture)
{
    // operator[] starts an unknown picture at 0, so its first holder adds the bytes and later ones
    // raise just the count.
    if (picture && counts[picture]++ == 0)
        held += picture_bytes(*picture);
}

void release(std::map<const image *, size_t> &counts, size_t &held, const image *picture)
{
    auto it = picture ? counts.find(picture) : counts.end();
    // The entry goes when its count reaches 0, because admit_picture takes the mere presence of an
    // entry to mean that the picture is held.
    if (it != counts.end() && --it->second == 0) {
        held -= picture_bytes(*picture);
        counts.erase(it);
    }
}

} // namespace

// A picture already held (by the client, or by anyone for the limit in
// all) costs nothing more; the one a widget gives up makes room.
reply scene_model::admit_picture(const client &owner, const image_ptr &image,
                                 const image_ptr &replaced) const
{
    if (!image)
        return reply_ok();
    const size_t bytes = picture_bytes(*image);
    // Pictures are told apart by address, so sharing is recognised when the same image object
    // comes back. The two limits are judged separately: a picture held by another client is free
    // for the total but still costs this client its full size.
    if (!owner.pictures.count(image.get()) &&
        bytes > k_max_picture_bytes_per_client -
                    held_after(owner.pictures, owner.picture_bytes, replaced.get()))
        return reply_error(ERROR_CANT_LOAD_PICTURE);
    if (!m_held_pictures.count(image.get()) &&
        bytes > k_max_picture_bytes - held_after(m_held_pictures, m_picture_bytes, replaced.get()))
        return reply_error(ERROR_CANT_LOAD_PICTURE);
    return reply_ok();
}

void scene_model::hold_picture(client &owner, const image_ptr &image)
{
    // The client's tally and the server's move together here and in release_picture; changing one
    // alone would skew the room that admit_picture works out.
    hold(owner.pictures, owner.picture_bytes, image.get());
    hold(m_held_pictures, m_picture_bytes, image.get());
}

void scene_model::release_picture(client &owner, const image_ptr &image)
{
    release(owner.pictures, owner.picture_bytes, image.get());
    release(m_held_pictures, m_picture_bytes, image.get());
}

// A text or a name replaced needs room only for what it adds.
bool scene_model::admit_text_change(const client &owner, size_t before, size_t after) const
{
    // Shrinking or keeping the size passes even for a client at its limit. Growing from 10 bytes
    // to 14 asks for 4.
    if (after <= before)
        return true;
    const size_t added = after - before;
    return added <= k_max_text_bytes_per_client - owner.text_bytes &&
           m_shares.admit(owner.user, share::text_bytes, added);
}

void scene_model::change_text(client &owner, size_t before, size_t after)
{
    // before is already part of text_bytes, so subtracting it first cannot go below zero. Equal
    // sizes take the else branch and give back 0.
    owner.text_bytes = owner.text_bytes - before + after;
    if (after > before)
        m_shares.take(owner.user, share::text_bytes, after - before);
    else
        m_shares.give_back(owner.user, share::text_bytes, before - after);
}

void scene_model::charge(client &owner, const widget &w)
{
    // Counts the widget as it stands, so its text, picture and pixels must be in place before the
    // call. Nothing is checked here; admission has to have passed.
    ++owner.widgets;
    if (w.kind == widget_kind::drawable)
        ++owner.drawables;
    owner.text_bytes += text_bytes(w);
    owner.pixel_bytes += w.pixels.size();
    m_pixel_bytes += w.pixels.size();
    m_shares.take(owner.user, share::text_bytes, text_bytes(w));
    m_shares.take(owner.user, share::pixel_bytes, w.pixels.size());
    // Counts the widgets that show each shared block; 0 means the widget has none.
    if (w.sharemem != 0)
        ++m_block_users[w.sharemem];
    hold_picture(owner, w.image);
}

void scene_model::refund(client &owner, const widget &w)
{
    // The mirror of charge, working from the widget's present contents. Later changes to the text
    // or picture must therefore go through change_text and the picture tallies, or more or less
    // would be returned than was taken.
    --owner.widgets;
    if (w.kind == widget_kind::drawable)
        --owner.drawables;
    owner.text_bytes -= text_bytes(w);
    owner.pixel_bytes -= w.pixels.size();
    m_pixel_bytes -= w.pixels.size();
    m_shares.give_back(owner.user, share::text_bytes, text_bytes(w));
    m_shares.give_back(owner.user, share::pixel_bytes, w.pixels.size());
    // For a widget without a block this looks up 0, which charge does not enter, so nothing is
    // found.
    if (auto users = m_block_users.find(w.sharemem);
        users != m_block_users.end() && --users->second == 0)
        m_block_users.erase(users);
    release_picture(owner, w.image);
}

reply scene_model::add_widget(uint32_t c, uint16_t wire, widget w, size_t pixel_bytes)
{
    auto t = owned_tab(c, wire);
    if (!t)
        return t.refusal();
    auto owner = m_clients.find(c);
    if (owner == m_clients.end())
        return reply_error(ERROR_RESTRICTED_COMMAND);
    if (t->widgets.size() >= k_widgets_per_tab)
        return reply_error(ERROR_TOO_MANY_WIDGETS);
    // Admission gets the size wanted, before the buffer exists, so a refused drawable costs no
    // allocation. Every refusal in this method comes before the first charge.
    if (reply r = admit_widget(owner->second, w, pixel_bytes); r != reply_ok())
        return r;
    uint32_t uid = next_uid(k_widget_class, k_wide_uids, m_widget_counter, m_widgets);
    if (uid == 0)
        return reply_error(ERROR_TOO_MANY_WIDGETS);
    w.uid = uid;
    w.owner = c;
    w.tab = t->uid;
    w.pixels.assign(pixel_bytes, 0); // transparent until fed
    // Has to follow the assignment of pixels, whose size it reads, and precede the move into
    // m_widgets, which would leave w without its contents.
    charge(owner->second, w);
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
    // A picture widget takes its size from the image; the client gives just a position.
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
    // An empty name on a button skips the load and leaves image null, which admit_picture lets
    // through. A picture widget goes through load_picture even with an empty name.
    if (!picture.empty() || w->kind == widget_kind::picture)
        if (reply r = load_picture(picture, image); r != reply_ok())
            return r;
    client &owner = m_clients[c];
    // Both admissions pass before any tally moves, so a refusal leaves the old picture shown and
    // counted. Passing the old image lets its bytes make room when this widget is the last to hold
    // it.
    if (reply r = admit_picture(owner, image, w->image); r != reply_ok())
        return r;
    if (!admit_text_change(owner, w->picture.size(), picture.size()))
        return reply_error(ERROR_NO_MEMORY);
    // Holding the new picture before releasing the old matters when they are the same: the count
    // goes 1, 2, 1 instead of touching 0, where the entry would be dropped and made again.
    hold_picture(owner, image);
    release_picture(owner, w->image);
    // Needs the size of the old name, so it comes before the assignment.
    change_text(owner, w->picture.size(), picture.size());
    w->picture = picture;
    w->image = image;
    // image is not null here, because a picture widget gets this far only after a successful load.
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
    // There is nothing to load first, so the tab is left for add_widget to check.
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
    client &owner = m_clients[c];
    if (!admit_text_change(owner, w->text.size(), text.size()))
        return reply_error(ERROR_NO_MEMORY);
    // Runs while w->text still holds the old text, whose size is what gets replaced in the
    // tallies.
    change_text(owner, w->text.size(), text.size());
    w->text = text;
    // The flags are replaced as a whole, not merged with the old ones.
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
    // A button without a picture name is fine and keeps a null image, but a named picture that
    // fails to load refuses the whole button.
    if (!picture.empty())
        if (reply r = load_picture(picture, image); r != reply_ok())
            return r;
    widget w = make_widget(widget_kind::button, x, y, width, height, flags, event_port);
    w.picture = picture;
    w.image = std::move(image);
    w.text = text;
    // The text colour loses its alpha while the background keeps the one it came with.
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
    // Checked ahead of the block and the size, so an unknown tab is the refusal even when those
    // are wrong too.
    if (auto t = owned_tab(c, tab); !t)
        return t.refusal();
    if (shm != 0) {
        // A drawable on a block takes the block's size.
        auto block = m_sharemems.owned_by(c, shm);
        if (!block)
            return block.refusal();
        // Alpha is demanded only when the flags ask for it; a block with alpha is accepted without
        // the flag.
        if ((flags & ZUVO_PIXELS_RGBA) && !block->has_alpha)
            return reply_error(ERROR_SHAREMEM_HAS_NO_ALPHA);
        widget w = make_widget(widget_kind::drawable, x, y, block->width, block->height, flags,
                               event_port);
        // The widget keeps the block's uid rather than a copy of its pixels, and charge counts it
        // among the block's users.
        w.sharemem = shm;
        return add_widget(c, tab, std::move(w));
    }
    if (width == 0 || height == 0)
        return reply_error(ERROR_INCORRECT_FORMAT);
    // 32768 x 32768 x 4 is 4 GiB: a 32-bit size_t would wrap it to an empty
    // buffer that updates then write past.
    uint64_t bytes = uint64_t{width} * height * 4;
    // The buffer takes four bytes a pixel whatever the flags say, so 100 x 50 costs 20000. The
    // narrowing to size_t below comes after this check.
    if (bytes > k_max_drawable_bytes)
        return reply_error(ERROR_NO_MEMORY);
    widget w = make_widget(widget_kind::drawable, x, y, width, height, flags, event_port);
    return add_widget(c, tab, std::move(w), size_t(bytes));
}

reply scene_model::update_drawable(uint32_t c, uint32_t uid, int32_t first, uint32_t flags,
                                   std::span<const uint8_t> data)
{
    auto w = owned_widget(c, uid);
    if (!w)
        return w.refusal();
    // A drawable on a shared block has no pixels of its own to write to, so it is refused like a
    // widget of another kind.
    if (w->kind != widget_kind::drawable || w->sharemem != 0)
        return reply_error(ERROR_INVALID_UID);
    // The format comes from this request's flags, not from those the widget was made with, so
    // updates of both kinds can be mixed on one drawable.
    size_t per_pixel = (flags & ZUVO_PIXELS_RGBA) ? 4 : 3;
    // The offset and the count are the client's: checked in 64 bits against
    // the pixels actually kept, so no wrap on a 32-bit server can point the
    // write anywhere else.
    uint64_t total = uint64_t{w->width} * w->height;
    // The data must be whole pixels: 10 bytes at 3 a pixel are refused. Empty data passes and
    // writes nothing.
    if (data.size() % per_pixel != 0 || first < 0 || uint64_t(w->pixels.size()) != total * 4)
        return reply_error(ZUVO_ERROR_INCORRECT_BLOB_SIZE);
    uint64_t count = data.size() / per_pixel;
    // A 10 x 10 drawable has 100 pixels: from first 90, 10 fit and 11 are refused, and first 100
    // passes with no data alone. The second test subtracts safely because the first has already
    // ruled out first above total.
    if (uint64_t(first) > total || count > total - uint64_t(first))
        return reply_error(ZUVO_ERROR_INCORRECT_BLOB_SIZE);
    // first counts pixels, not bytes: first 5 starts at byte 20 of the buffer, however many bytes
    // a pixel takes in the data.
    uint8_t *out = w->pixels.data() + size_t(first) * 4;
    for (size_t i = 0; i < count; ++i, out += 4) {
        const uint8_t *in = data.data() + i * per_pixel;
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        // Three-byte pixels become opaque, replacing whatever alpha was there before.
        out[3] = per_pixel == 4 ? in[3] : 255;
    }
    return reply_ok();
}

reply scene_model::set_visibility(uint32_t c, uint32_t uid, uint8_t visible)
{
    auto w = owned_widget(c, uid);
    if (!w)
        return w.refusal();
    // Any nonzero byte shows the widget.
    w->visible = visible != 0;
    return reply_ok();
}

reply scene_model::set_widget_position(uint32_t c, uint32_t uid, int16_t x, int16_t y)
{
    auto w = owned_widget(c, uid);
    if (!w)
        return w.refusal();
    // The position is stored as given, negative values included.
    w->x = x;
    w->y = y;
    return reply_ok();
}

} // namespace sim
