#include "requests.hpp"

namespace sim
{
namespace
{

using zuvo::server::request;
using zuvo::server::value_type;

uint16_t u16(const request &r, size_t i)
{
    return static_cast<uint16_t>(r.number(i));
}
int16_t s16(const request &r, size_t i)
{
    return static_cast<int16_t>(r.number(i));
}
uint8_t u8(const request &r, size_t i)
{
    return static_cast<uint8_t>(r.number(i));
}
int32_t s32(const request &r, size_t i)
{
    return static_cast<int32_t>(r.number(i));
}
rgba rgb_at(const request &r, size_t i)
{
    return {u8(r, i), u8(r, i + 1), u8(r, i + 2), 255};
}
rgba rgba_at(const request &r, size_t i)
{
    return {u8(r, i), u8(r, i + 1), u8(r, i + 2), u8(r, i + 3)};
}

// bus requests whose name the client library left out (a NULL name) are
// served as a request without a name rather than as a malformed one.
const std::string *bus_name(const request &r)
{
    if (r.values.empty() || r.values[0].type != value_type::string)
        return nullptr;
    return &r.values[0].bytes;
}

bool is_bus_request(uint32_t code)
{
    return code >= ZUVO_REQUEST_REGISTER_BUS && code <= ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS;
}

} // namespace

reply serve_request(scene_model &s, uint32_t c, const request &r)
{
    if (!r.well_formed && !is_bus_request(r.code))
        return reply_error(ERROR_INCORRECT_FORMAT);
    switch (r.code) {
    case ZUVO_REQUEST_DEFINE_WINDOWS: {
        std::vector<window_def> defs;
        for (size_t base = 1; base + 4 < r.values.size(); base += 5)
            defs.push_back({u16(r, base), u16(r, base + 1), u16(r, base + 2), u16(r, base + 3),
                            u8(r, base + 4)});
        return s.define_windows(c, defs);
    }
    case ZUVO_REQUEST_SET_CLIENT_WINDOW:
        return s.set_client_window(c, r.number(0), u8(r, 1));
    case ZUVO_REQUEST_SET_WINDOW_VISIBILITY:
        return s.set_window_visibility(c, u8(r, 0), u8(r, 1));
    case ZUVO_REQUEST_SET_FG_APP:
        return s.set_fg_app(c, r.number(0));
    case ZUVO_REQUEST_NEW_TAB:
        return s.new_tab(c);
    case ZUVO_REQUEST_DESTROY_TAB:
        return s.destroy_tab(c, u16(r, 0), s32(r, 1));
    case ZUVO_REQUEST_SET_VISIBLE_TAB:
        return s.set_visible_tab(c, u16(r, 0), u8(r, 1), s32(r, 2));
    case ZUVO_REQUEST_SET_TAB_BG:
        return s.set_tab_bg(c, u16(r, 0), rgba_at(r, 1));
    case ZUVO_REQUEST_SET_TAB_OFFSET:
        return s.set_tab_offset(c, u16(r, 0), s16(r, 1), s16(r, 2), s32(r, 3), s32(r, 4));
    case ZUVO_REQUEST_SET_TAB_SIZE:
        return s.set_tab_size(c, u16(r, 0), {u16(r, 1), u16(r, 2), u16(r, 3), u16(r, 4)}, u8(r, 5));
    case ZUVO_REQUEST_SET_TAB_MARGINS:
        return s.set_tab_margins(c, u16(r, 0), {u16(r, 1), u16(r, 2), u16(r, 3), u16(r, 4)});
    case ZUVO_REQUEST_GET_VISIBLE_TAB:
        return s.get_visible_tab(c);
    case ZUVO_REQUEST_NEW_SHAREMEM:
        return s.new_sharemem(c, u16(r, 0), u16(r, 1), u8(r, 2), r.text(3));
    case ZUVO_REQUEST_DESTROY_SHAREMEM:
        return s.destroy_sharemem(c, r.number(0));
    case ZUVO_REQUEST_NEW_PICTURE:
        return s.new_picture(c, u16(r, 0), s16(r, 1), s16(r, 2), r.number(3), s32(r, 4), r.text(5));
    case ZUVO_REQUEST_SET_PICTURE:
        return s.set_picture(c, r.number(0), r.text(1));
    case ZUVO_REQUEST_NEW_LABEL:
        return s.new_label(c, u16(r, 0), s16(r, 1), s16(r, 2), u16(r, 3), u16(r, 4), r.number(5),
                           s32(r, 6), r.text(7), rgb_at(r, 8));
    case ZUVO_REQUEST_SET_LABEL_TEXT:
        return s.set_label_text(c, r.number(0), r.number(1), r.text(2));
    case ZUVO_REQUEST_NEW_BUTTON:
        return s.new_button(c, u16(r, 0), s16(r, 1), s16(r, 2), u16(r, 3), u16(r, 4), r.number(5),
                            s32(r, 6), r.text(7), r.text(8), rgb_at(r, 9), rgba_at(r, 12));
    case ZUVO_REQUEST_NEW_COLOR_AREA:
        return s.new_color_area(c, u16(r, 0), s16(r, 1), s16(r, 2), u16(r, 3), u16(r, 4),
                                r.number(5), s32(r, 6), rgba_at(r, 7));
    case ZUVO_REQUEST_NEW_DRAWABLE:
        return s.new_drawable(c, u16(r, 0), s16(r, 1), s16(r, 2), u16(r, 3), u16(r, 4), r.number(5),
                              r.number(6), s32(r, 7));
    case ZUVO_REQUEST_UPDATE_DRAWABLE: {
        const std::string &blob = r.values[3].bytes;
        return s.update_drawable(c, r.number(0), s32(r, 1), r.number(2),
                                 {reinterpret_cast<const uint8_t *>(blob.data()), blob.size()});
    }
    case ZUVO_REQUEST_SET_VISIBILITY:
        return s.set_visibility(c, r.number(0), u8(r, 1));
    case ZUVO_REQUEST_SET_WIDGET_POSITION:
        return s.set_widget_position(c, r.number(0), s16(r, 1), s16(r, 2));
    case ZUVO_REQUEST_REPAINT_SCREEN:
        return s.repaint_screen(c);
    // The client sends its two timer values in the reverse of their call
    // order and inverts its flag: first the value echoed in each expiry,
    // then the interval in milliseconds, then 1 for a repeating timer.
    case ZUVO_REQUEST_CREATE_TIMER:
        return s.create_timer(c, s32(r, 0), s32(r, 1), u8(r, 2));
    case ZUVO_REQUEST_DELETE_TIMER:
        return s.delete_timer(c, u16(r, 0));
    case ZUVO_REQUEST_CLOSE_CLIENT:
        return s.close_client(c, r.number(0));
    case ZUVO_REQUEST_REGISTER_BUS: {
        // The name may be missing; the value then stands first.
        const std::string *name = bus_name(r);
        int32_t port = 0;
        size_t at = name ? 1 : 0;
        if (at < r.values.size() && r.values[at].type == value_type::long_)
            port = s32(r, at);
        return s.register_bus(c, name, port);
    }
    case ZUVO_REQUEST_UNREGISTER_BUS:
        return s.unregister_bus(c, bus_name(r));
    case ZUVO_REQUEST_SUBSCRIBE_TO_BUS:
        return s.subscribe_to_bus(c, bus_name(r));
    case ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS:
        return s.unsubscribe_to_bus(c, bus_name(r));
    default:
        return reply_error(ERROR_INCORRECT_FORMAT);
    }
}

} // namespace sim
