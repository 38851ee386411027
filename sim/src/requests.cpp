/*
 * Turns one decoded request into one call on the scene model. The switch picks the case by request
 * code, and most cases find each value's position by name at compile time, narrow the number to
 * the argument's width and pass the caller's uid first. The scene's reply goes back unchanged.
 * Malformed requests are refused before the switch, except bus requests, whose values are instead
 * checked by type as they are read. Nothing is kept here between calls: the scene holds all state.
 */
#include "requests.hpp"

namespace sim {
namespace {

using zuvo::server::request;
using zuvo::server::value_type;

// Where a request's value stands, by its name in the protocol's table.
template <uint32_t Code> consteval size_t at(const char *name)
{
    // The code is a template argument, so a name is looked up in that request's own table and its
    // position is a compile-time constant. Serving a request therefore costs no search by name.
    return zuvo::server::request_index<Code>(name);
}

// Keeps the low 16 bits, so 65537 arrives as 1; range rules are left to the scene.
uint16_t u16(const request &r, size_t i) { return static_cast<uint16_t>(r.number(i)); }
// Reads the low 16 bits as signed: 65535 arrives as -1, which is how a position left of or above
// the origin is passed.
int16_t s16(const request &r, size_t i) { return static_cast<int16_t>(r.number(i)); }
// Keeps the low 8 bits, so 256 arrives as 0 and 255 stays 255.
uint8_t u8(const request &r, size_t i) { return static_cast<uint8_t>(r.number(i)); }
// Gives a 32-bit number its sign back: 4294967295 arrives as -1.
int32_t s32(const request &r, size_t i) { return static_cast<int32_t>(r.number(i)); }
// Reads three values in a row from i and sets alpha to 255, fully opaque. Callers look up only the
// red value by name, so green and blue must follow it directly in the request's table.
rgba rgb_at(const request &r, size_t i) { return {u8(r, i), u8(r, i + 1), u8(r, i + 2), 255}; }
rgba rgba_at(const request &r, size_t i)
{
    // Alpha is the fourth value in the row, so the table must list it right after blue.
    return {u8(r, i), u8(r, i + 1), u8(r, i + 2), u8(r, i + 3)};
}

// bus requests whose name the client library left out (a NULL name) are
// served as a request without a name rather than as a malformed one.
const std::string *bus_name(const request &r)
{
    // A bus request gets here even when it is not well formed, so the first value's presence and
    // type are tested before it is read. The emptiness test has to come first.
    if (r.values.empty() || r.values[0].type != value_type::string)
        return nullptr;
    // Points into the request and copies nothing, so the result is valid only while the request
    // lives.
    return &r.values[0].bytes;
}

bool is_bus_request(uint32_t code)
{
    // Tests one closed range, so the bus codes must lie together between these two, with no other
    // request's code among them.
    return code >= ZUVO_REQUEST_REGISTER_BUS && code <= ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS;
}

} // namespace

reply serve_request(scene_model &s, uint32_t c, const request &r)
{
    // The cases other than the bus ones read values by position without looking at their count or
    // type, so they depend on this test.
    if (!r.well_formed && !is_bus_request(r.code))
        return reply_error(ERROR_INCORRECT_FORMAT);
    switch (r.code) {
    case ZUVO_REQUEST_DEFINE_WINDOWS: {
        // The count, then each window's group as the table lists it.
        std::vector<window_def> defs;
        // Groups of five start at index 1, and one is taken only if its last value exists. With 11
        // values, base 1 and base 6 give two windows; with 10, only the first group is whole. The
        // count at index 0 is not read, and no group at all leaves an empty list, which
        // define_windows refuses.
        for (size_t base = 1; base + 4 < r.values.size(); base += 5)
            defs.push_back({u16(r, base), u16(r, base + 1), u16(r, base + 2), u16(r, base + 3),
                            u8(r, base + 4)});
        return s.define_windows(c, defs);
    }
    case ZUVO_REQUEST_SET_CLIENT_WINDOW: {
        constexpr uint32_t k = ZUVO_REQUEST_SET_CLIENT_WINDOW;
        // The caller c is the one asking; client_uid names the client to be moved, which may be
        // another.
        return s.set_client_window(c, r.number(at<k>("client_uid")), u8(r, at<k>("window")));
    }
    case ZUVO_REQUEST_SET_WINDOW_VISIBILITY: {
        constexpr uint32_t k = ZUVO_REQUEST_SET_WINDOW_VISIBILITY;
        return s.set_window_visibility(c, u8(r, at<k>("window")), u8(r, at<k>("visible")));
    }
    case ZUVO_REQUEST_SET_FG_APP:
        return s.set_fg_app(c, r.number(at<ZUVO_REQUEST_SET_FG_APP>("client_uid")));
    case ZUVO_REQUEST_NEW_TAB: return s.new_tab(c);
    // A tab is named by the low 16 bits of its uid; the scene's lookups by wire value add
    // k_tab_class back.
    case ZUVO_REQUEST_DESTROY_TAB: {
        constexpr uint32_t k = ZUVO_REQUEST_DESTROY_TAB;
        return s.destroy_tab(c, u16(r, at<k>("tab")), s32(r, at<k>("destroy_flags")));
    }
    case ZUVO_REQUEST_SET_VISIBLE_TAB: {
        constexpr uint32_t k = ZUVO_REQUEST_SET_VISIBLE_TAB;
        return s.set_visible_tab(c, u16(r, at<k>("tab")), u8(r, at<k>("mode")),
                                 s32(r, at<k>("notify_port")));
    }
    case ZUVO_REQUEST_SET_TAB_BG: {
        constexpr uint32_t k = ZUVO_REQUEST_SET_TAB_BG;
        return s.set_tab_bg(c, u16(r, at<k>("tab")), rgba_at(r, at<k>("red")));
    }
    case ZUVO_REQUEST_SET_TAB_OFFSET: {
        constexpr uint32_t k = ZUVO_REQUEST_SET_TAB_OFFSET;
        return s.set_tab_offset(c, u16(r, at<k>("tab")), s16(r, at<k>("x")), s16(r, at<k>("y")),
                                s32(r, at<k>("notify_port")), s32(r, at<k>("move_value")));
    }
    case ZUVO_REQUEST_SET_TAB_SIZE: {
        constexpr uint32_t k = ZUVO_REQUEST_SET_TAB_SIZE;
        return s.set_tab_size(c, u16(r, at<k>("tab")),
                              {u16(r, at<k>("size_1")), u16(r, at<k>("size_2")),
                               u16(r, at<k>("size_3")), u16(r, at<k>("size_4"))},
                              u8(r, at<k>("size_flag")));
    }
    case ZUVO_REQUEST_SET_TAB_MARGINS: {
        constexpr uint32_t k = ZUVO_REQUEST_SET_TAB_MARGINS;
        return s.set_tab_margins(c, u16(r, at<k>("tab")),
                                 {u16(r, at<k>("margin_1")), u16(r, at<k>("margin_2")),
                                  u16(r, at<k>("margin_3")), u16(r, at<k>("margin_4"))});
    }
    case ZUVO_REQUEST_GET_VISIBLE_TAB: return s.get_visible_tab(c);
    case ZUVO_REQUEST_NEW_SHAREMEM: {
        constexpr uint32_t k = ZUVO_REQUEST_NEW_SHAREMEM;
        return s.new_sharemem(c, u16(r, at<k>("width")), u16(r, at<k>("height")),
                              u8(r, at<k>("has_alpha")), r.text(at<k>("path")));
    }
    case ZUVO_REQUEST_DESTROY_SHAREMEM:
        return s.destroy_sharemem(c, r.number(at<ZUVO_REQUEST_DESTROY_SHAREMEM>("block")));
    case ZUVO_REQUEST_NEW_PICTURE: {
        constexpr uint32_t k = ZUVO_REQUEST_NEW_PICTURE;
        return s.new_picture(c, u16(r, at<k>("tab")), s16(r, at<k>("x")), s16(r, at<k>("y")),
                             r.number(at<k>("flags")), s32(r, at<k>("event_port")),
                             r.text(at<k>("picture")));
    }
    case ZUVO_REQUEST_SET_PICTURE: {
        constexpr uint32_t k = ZUVO_REQUEST_SET_PICTURE;
        return s.set_picture(c, r.number(at<k>("widget")), r.text(at<k>("picture")));
    }
    case ZUVO_REQUEST_NEW_LABEL: {
        constexpr uint32_t k = ZUVO_REQUEST_NEW_LABEL;
        return s.new_label(c, u16(r, at<k>("tab")), s16(r, at<k>("x")), s16(r, at<k>("y")),
                           u16(r, at<k>("width")), u16(r, at<k>("height")),
                           r.number(at<k>("flags")), s32(r, at<k>("event_port")),
                           r.text(at<k>("text")), rgb_at(r, at<k>("red")));
    }
    case ZUVO_REQUEST_SET_LABEL_TEXT: {
        constexpr uint32_t k = ZUVO_REQUEST_SET_LABEL_TEXT;
        return s.set_label_text(c, r.number(at<k>("widget")), r.number(at<k>("flags")),
                                r.text(at<k>("text")));
    }
    case ZUVO_REQUEST_NEW_BUTTON: {
        constexpr uint32_t k = ZUVO_REQUEST_NEW_BUTTON;
        // The text colour has three values and is opaque, while the background has four and brings
        // its own alpha.
        return s.new_button(c, u16(r, at<k>("tab")), s16(r, at<k>("x")), s16(r, at<k>("y")),
                            u16(r, at<k>("width")), u16(r, at<k>("height")),
                            r.number(at<k>("flags")), s32(r, at<k>("event_port")),
                            r.text(at<k>("picture")), r.text(at<k>("text")),
                            rgb_at(r, at<k>("red")), rgba_at(r, at<k>("bg_red")));
    }
    case ZUVO_REQUEST_NEW_COLOR_AREA: {
        constexpr uint32_t k = ZUVO_REQUEST_NEW_COLOR_AREA;
        return s.new_color_area(c, u16(r, at<k>("tab")), s16(r, at<k>("x")), s16(r, at<k>("y")),
                                u16(r, at<k>("width")), u16(r, at<k>("height")),
                                r.number(at<k>("flags")), s32(r, at<k>("event_port")),
                                rgba_at(r, at<k>("red")));
    }
    case ZUVO_REQUEST_NEW_DRAWABLE: {
        constexpr uint32_t k = ZUVO_REQUEST_NEW_DRAWABLE;
        return s.new_drawable(c, u16(r, at<k>("tab")), s16(r, at<k>("x")), s16(r, at<k>("y")),
                              u16(r, at<k>("width")), u16(r, at<k>("height")),
                              r.number(at<k>("block")), r.number(at<k>("flags")),
                              s32(r, at<k>("event_port")));
    }
    case ZUVO_REQUEST_UPDATE_DRAWABLE: {
        constexpr uint32_t k = ZUVO_REQUEST_UPDATE_DRAWABLE;
        // Taken by reference, so the pixels are not copied here. The span passed on views the
        // request's own bytes and takes its length from them, not from a separate number.
        const std::string &blob = r.values[at<k>("pixels")].bytes;
        return s.update_drawable(c, r.number(at<k>("widget")), s32(r, at<k>("first")),
                                 r.number(at<k>("flags")),
                                 {reinterpret_cast<const uint8_t *>(blob.data()), blob.size()});
    }
    case ZUVO_REQUEST_SET_VISIBILITY: {
        constexpr uint32_t k = ZUVO_REQUEST_SET_VISIBILITY;
        return s.set_visibility(c, r.number(at<k>("widget")), u8(r, at<k>("visible")));
    }
    case ZUVO_REQUEST_SET_WIDGET_POSITION: {
        constexpr uint32_t k = ZUVO_REQUEST_SET_WIDGET_POSITION;
        return s.set_widget_position(c, r.number(at<k>("widget")), s16(r, at<k>("x")),
                                     s16(r, at<k>("y")));
    }
    case ZUVO_REQUEST_REPAINT_SCREEN: return s.repaint_screen(c);
    case ZUVO_REQUEST_CREATE_TIMER: {
        constexpr uint32_t k = ZUVO_REQUEST_CREATE_TIMER;
        return s.create_timer(c, s32(r, at<k>("value")), s32(r, at<k>("interval")),
                              u8(r, at<k>("repeat")));
    }
    case ZUVO_REQUEST_DELETE_TIMER:
        return s.delete_timer(c, u16(r, at<ZUVO_REQUEST_DELETE_TIMER>("timer")));
    case ZUVO_REQUEST_CLOSE_CLIENT:
        return s.close_client(c, r.number(at<ZUVO_REQUEST_CLOSE_CLIENT>("client_uid")));
    case ZUVO_REQUEST_REGISTER_BUS: {
        // The name may be missing; the value then stands first.
        const std::string *name = bus_name(r);
        int32_t port = 0;
        // With a name and a port the port is at index 1; with the port alone it is at index 0. If
        // that value is absent or is not a number of this type, the port stays 0.
        size_t value_at = name ? 1 : 0;
        if (value_at < r.values.size() && r.values[value_at].type == value_type::long_)
            port = s32(r, value_at);
        return s.register_bus(c, name, port);
    }
    // A missing name goes on as a null pointer here and in the two cases below; the reply to it is
    // decided further down.
    case ZUVO_REQUEST_UNREGISTER_BUS: return s.unregister_bus(c, bus_name(r));
    case ZUVO_REQUEST_SUBSCRIBE_TO_BUS: return s.subscribe_to_bus(c, bus_name(r));
    case ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS: return s.unsubscribe_to_bus(c, bus_name(r));
    default: return reply_error(ERROR_INCORRECT_FORMAT);
    }
}

} // namespace sim
