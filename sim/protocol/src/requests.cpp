// The request table: names, what each request creates, and the types of its
// values.
#include "zuvo_server/protocol.hpp"

namespace zuvo::server {

namespace {

// One row per request code, looked up by position, so a row put in the wrong place shifts the
// meaning of those after it. A row with a null format must be handled in well_formed before
// has_types, which reads the format without a null test.
struct request_info {
    const char *name;
    uint32_t creates;
    // One letter per value: b byte, s short, l long, c string, r blob. The
    // window definition is checked by hand.
    const char *format;
};

// Indexed by code - ZUVO_REQUEST_HANDSHAKE.
const request_info k_requests[] = {
    {"zuvo_init_system", 0, "lc"},
    {"zuvo_define_windows", 0, nullptr},
    {"zuvo_set_client_window", 0, "lb"},
    {"zuvo_set_window_visibility", 0, "bb"},
    {"zuvo_set_fg_app", 0, "l"},
    {"zuvo_new_tab", ZUVO_UID_TAB, ""},
    {"zuvo_destroy_tab", 0, "sl"},
    {"zuvo_set_visible_tab", 0, "sbl"},
    {"zuvo_set_tab_bg", 0, "sbbbb"},
    {"zuvo_set_tab_offset", 0, "sssll"},
    {"zuvo_set_tab_size", 0, "sssssb"},
    {"zuvo_set_tab_margins", 0, "sssss"},
    {"zuvo_get_visible_tab", 0, ""},
    {"zuvo_new_sharemem", k_sharemem_class, "ssbc"},
    {"zuvo_destroy_sharemem", 0, "l"},
    {"zuvo_new_picture", ZUVO_UID_WIDGET, "sssllc"},
    {"zuvo_set_picture", 0, "lc"},
    {"zuvo_new_label", ZUVO_UID_WIDGET, "sssssllcbbb"},
    {"zuvo_set_label_text", 0, "llc"},
    {"zuvo_new_button", ZUVO_UID_WIDGET, "sssssllccbbbbbbb"},
    {"zuvo_new_color_area", ZUVO_UID_WIDGET, "sssssllbbbb"},
    {"zuvo_new_drawable", ZUVO_UID_WIDGET, "ssssslll"},
    {"zuvo_update_drawable", 0, "lllr"},
    {"zuvo_set_visibility", 0, "lb"},
    {"zuvo_set_widget_position", 0, "lss"},
    {"zuvo_repaint_screen", 0, ""},
    {"zuvo_create_timer", ZUVO_UID_TIMER, "llb"},
    {"zuvo_delete_timer", 0, "s"},
    {"zuvo_close_client", 0, "l"},
    {"zuvo_register_bus", 0, "cl"},
    {"zuvo_unregister_bus", 0, "c"},
    {"zuvo_subscribe_to_bus", 0, "c"},
    {"zuvo_unsubscribe_to_bus", 0, "c"},
};

const request_info *info(uint32_t code)
{
    // The subtraction is unsigned and wraps for a code below the handshake, so the index is used
    // only after both tests below have passed.
    uint32_t index = code - ZUVO_REQUEST_HANDSHAKE;
    if (code < ZUVO_REQUEST_HANDSHAKE || index >= std::size(k_requests))
        return nullptr;
    return &k_requests[index];
}

// A letter other than b, s, l and c counts as a blob, so a mistyped letter in the table makes the
// check expect a blob.
value_type type_of(char letter)
{
    switch (letter) {
    case 'b':
        return value_type::byte;
    case 's':
        return value_type::short_;
    case 'l':
        return value_type::long_;
    case 'c':
        return value_type::string;
    default:
        return value_type::blob;
    }
}

// Steps through the letters and the values together. Too few values fail inside the loop, too many
// at the final comparison: "lb" with three values ends with i at 2, and 2 is not 3. An empty
// format accepts only an empty list.
bool has_types(const std::vector<value> &values, size_t from, const char *format)
{
    size_t i = from;
    for (const char *f = format; *f != '\0'; ++f, ++i) {
        if (i >= values.size() || values[i].type != type_of(*f))
            return false;
    }
    return i == values.size();
}

// A long count, then per window four shorts and a byte.
bool windows_well_formed(const std::vector<value> &values)
{
    if (values.empty() || values[0].type != value_type::long_)
        return false;
    uint32_t count = values[0].number;
    // The count comes from the message itself, so it must match the number of values exactly
    // before the loop may index by it. Two windows need 11 values: the second starts at 6 and its
    // byte is at 10.
    if (values.size() != 1 + size_t{count} * 5)
        return false;
    for (uint32_t w = 0; w < count; ++w) {
        size_t base = 1 + size_t{w} * 5;
        for (size_t k = 0; k < 4; ++k)
            if (values[base + k].type != value_type::short_)
                return false;
        if (values[base + 4].type != value_type::byte)
            return false;
    }
    return true;
}

} // namespace

const char *request_name(uint32_t code)
{
    const request_info *i = info(code);
    return i ? i->name : nullptr;
}

// Gives 0 for an unknown code as well as for a request that creates nothing; request_name tells
// the two apart, being null only for an unknown code.
uint32_t created_class(uint32_t code)
{
    const request_info *i = info(code);
    return i ? i->creates : 0;
}

bool well_formed(uint32_t code, const std::vector<value> &values)
{
    // Must come before the table lookup, because the row of this request has no format to walk.
    if (code == ZUVO_REQUEST_DEFINE_WINDOWS)
        return windows_well_formed(values);
    const request_info *i = info(code);
    return i != nullptr && has_types(values, 0, i->format);
}

init_values default_init(uint32_t client_uid)
{
    init_values values{};
    // Slot 1 carries the client's uid; the braces above have value-initialised the other slots.
    values[1] = client_uid;
    return values;
}

} // namespace zuvo::server
