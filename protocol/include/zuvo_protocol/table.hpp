// The display protocol in one place: every request that a client sends and
// every message that the server sends back, with its code, its name and its
// values in wire order.
//
// The client library checks each request it composes against this table when
// it is compiled; the stand-in server decodes requests and builds its
// messages from it; the traces print names and values with it; the tests
// read with it. A new request is one entry here plus its client function.
//
// Plain constexpr data and functions, no library: the client library
// includes it without a new export or dependency.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zuvo_codes.h"
#include "zuvo_protocol/code_names.hpp"

namespace zuvo::protocol {

// How a value travels; the numbers are the bus's value types.
enum class wire : uint8_t { byte = 1, short_ = 2, long_ = 3, string = 4, blob = 5 };

// The letter of a type in the bus's read formats.
constexpr char letter(wire type)
{
    switch (type) {
    case wire::byte: return 'b';
    case wire::short_: return 's';
    case wire::long_: return 'l';
    case wire::string: return 'c';
    case wire::blob: return 'r';
    }
    return '?';
}

struct field {
    const char *name;
    wire type;
};

// A view of a constant array; empty for a message without values.
struct fields {
    const field *items = nullptr;
    size_t count = 0;

    constexpr const field *begin() const { return items; }
    constexpr const field *end() const { return items + count; }
    constexpr const field &operator[](size_t i) const { return items[i]; }
};

template <size_t N> constexpr fields of(const field (&items)[N]) { return {items, N}; }

// The uid class of a shared-memory block, next to ZUVO_UID_WIDGET, ZUVO_UID_TAB
// and ZUVO_UID_TIMER.
constexpr uint32_t k_uid_sharemem = 4;

struct request_entry {
    uint32_t code;        // the message's port
    const char *function; // the client function that sends it
    uint32_t creates;     // the uid class of what it creates, 0 for nothing
    fields values;        // after the port and the answer port
    // A group that follows values as often as the first value says (the
    // windows of a definition).
    fields repeated = {};
};

namespace detail {

constexpr wire b = wire::byte, s = wire::short_, l = wire::long_, c = wire::string, r = wire::blob;

inline constexpr field k_handshake[] = {{"client_kind", l}, {"name", c}};
inline constexpr field k_window_count[] = {{"count", l}};
inline constexpr field k_window[] = {{"x", s}, {"y", s}, {"width", s}, {"height", s}, {"shown", b}};
inline constexpr field k_set_client_window[] = {{"client_uid", l}, {"window", b}};
inline constexpr field k_set_window_visibility[] = {{"window", b}, {"visible", b}};
inline constexpr field k_client_uid[] = {{"client_uid", l}};
inline constexpr field k_destroy_tab[] = {{"tab", s}, {"destroy_flags", l}};
inline constexpr field k_set_visible_tab[] = {{"tab", s}, {"mode", b}, {"notify_port", l}};
inline constexpr field k_set_tab_bg[] = {
    {"tab", s}, {"red", b}, {"green", b}, {"blue", b}, {"alpha", b}};
inline constexpr field k_set_tab_offset[] = {
    {"tab", s}, {"x", s}, {"y", s}, {"notify_port", l}, {"move_value", l}};
inline constexpr field k_set_tab_size[] = {{"tab", s},    {"size_1", s}, {"size_2", s},
                                           {"size_3", s}, {"size_4", s}, {"size_flag", b}};
inline constexpr field k_set_tab_margins[] = {
    {"tab", s}, {"margin_1", s}, {"margin_2", s}, {"margin_3", s}, {"margin_4", s}};
inline constexpr field k_new_sharemem[] = {
    {"width", s}, {"height", s}, {"has_alpha", b}, {"path", c}};
inline constexpr field k_block[] = {{"block", l}};
inline constexpr field k_new_picture[] = {{"tab", s},   {"x", s},          {"y", s},
                                          {"flags", l}, {"event_port", l}, {"picture", c}};
inline constexpr field k_set_picture[] = {{"widget", l}, {"picture", c}};
inline constexpr field k_new_label[] = {
    {"tab", s},        {"x", s},    {"y", s},   {"width", s}, {"height", s}, {"flags", l},
    {"event_port", l}, {"text", c}, {"red", b}, {"green", b}, {"blue", b}};
inline constexpr field k_set_label_text[] = {{"widget", l}, {"flags", l}, {"text", c}};
inline constexpr field k_new_button[] = {
    {"tab", s},        {"x", s},        {"y", s},       {"width", s},   {"height", s}, {"flags", l},
    {"event_port", l}, {"picture", c},  {"text", c},    {"red", b},     {"green", b},  {"blue", b},
    {"bg_red", b},     {"bg_green", b}, {"bg_blue", b}, {"bg_alpha", b}};
inline constexpr field k_new_color_area[] = {
    {"tab", s},        {"x", s},   {"y", s},     {"width", s}, {"height", s}, {"flags", l},
    {"event_port", l}, {"red", b}, {"green", b}, {"blue", b},  {"alpha", b}};
inline constexpr field k_new_drawable[] = {{"tab", s},   {"x", s},         {"y", s},
                                           {"width", s}, {"height", s},    {"block", l},
                                           {"flags", l}, {"event_port", l}};
inline constexpr field k_update_drawable[] = {
    {"widget", l}, {"first", l}, {"flags", l}, {"pixels", r}};
inline constexpr field k_set_visibility[] = {{"widget", l}, {"visible", b}};
inline constexpr field k_set_widget_position[] = {{"widget", l}, {"x", s}, {"y", s}};
// The client sends its two values in the reverse of their call order and
// its flag inverted: the value each expiry carries, the interval in
// milliseconds, 1 for a repeating timer.
inline constexpr field k_create_timer[] = {{"value", l}, {"interval", l}, {"repeat", b}};
inline constexpr field k_delete_timer[] = {{"timer", s}};
inline constexpr field k_register_bus[] = {{"name", c}, {"bus_value", l}};
inline constexpr field k_bus_name[] = {{"name", c}};

} // namespace detail

// In code order, from ZUVO_REQUEST_HANDSHAKE on, one for every code.
inline constexpr request_entry k_requests[] = {
    {ZUVO_REQUEST_HANDSHAKE, "zuvo_init_system", 0, of(detail::k_handshake)},
    {ZUVO_REQUEST_DEFINE_WINDOWS, "zuvo_define_windows", 0, of(detail::k_window_count),
     of(detail::k_window)},
    {ZUVO_REQUEST_SET_CLIENT_WINDOW, "zuvo_set_client_window", 0, of(detail::k_set_client_window)},
    {ZUVO_REQUEST_SET_WINDOW_VISIBILITY, "zuvo_set_window_visibility", 0,
     of(detail::k_set_window_visibility)},
    {ZUVO_REQUEST_SET_FG_APP, "zuvo_set_fg_app", 0, of(detail::k_client_uid)},
    {ZUVO_REQUEST_NEW_TAB, "zuvo_new_tab", ZUVO_UID_TAB, {}},
    {ZUVO_REQUEST_DESTROY_TAB, "zuvo_destroy_tab", 0, of(detail::k_destroy_tab)},
    {ZUVO_REQUEST_SET_VISIBLE_TAB, "zuvo_set_visible_tab", 0, of(detail::k_set_visible_tab)},
    {ZUVO_REQUEST_SET_TAB_BG, "zuvo_set_tab_bg", 0, of(detail::k_set_tab_bg)},
    {ZUVO_REQUEST_SET_TAB_OFFSET, "zuvo_set_tab_offset", 0, of(detail::k_set_tab_offset)},
    {ZUVO_REQUEST_SET_TAB_SIZE, "zuvo_set_tab_size", 0, of(detail::k_set_tab_size)},
    {ZUVO_REQUEST_SET_TAB_MARGINS, "zuvo_set_tab_margins", 0, of(detail::k_set_tab_margins)},
    {ZUVO_REQUEST_GET_VISIBLE_TAB, "zuvo_get_visible_tab", 0, {}},
    {ZUVO_REQUEST_NEW_SHAREMEM, "zuvo_new_sharemem", k_uid_sharemem, of(detail::k_new_sharemem)},
    {ZUVO_REQUEST_DESTROY_SHAREMEM, "zuvo_destroy_sharemem", 0, of(detail::k_block)},
    {ZUVO_REQUEST_NEW_PICTURE, "zuvo_new_picture", ZUVO_UID_WIDGET, of(detail::k_new_picture)},
    {ZUVO_REQUEST_SET_PICTURE, "zuvo_set_picture", 0, of(detail::k_set_picture)},
    {ZUVO_REQUEST_NEW_LABEL, "zuvo_new_label", ZUVO_UID_WIDGET, of(detail::k_new_label)},
    {ZUVO_REQUEST_SET_LABEL_TEXT, "zuvo_set_label_text", 0, of(detail::k_set_label_text)},
    {ZUVO_REQUEST_NEW_BUTTON, "zuvo_new_button", ZUVO_UID_WIDGET, of(detail::k_new_button)},
    {ZUVO_REQUEST_NEW_COLOR_AREA, "zuvo_new_color_area", ZUVO_UID_WIDGET,
     of(detail::k_new_color_area)},
    {ZUVO_REQUEST_NEW_DRAWABLE, "zuvo_new_drawable", ZUVO_UID_WIDGET, of(detail::k_new_drawable)},
    {ZUVO_REQUEST_UPDATE_DRAWABLE, "zuvo_update_drawable", 0, of(detail::k_update_drawable)},
    {ZUVO_REQUEST_SET_VISIBILITY, "zuvo_set_visibility", 0, of(detail::k_set_visibility)},
    {ZUVO_REQUEST_SET_WIDGET_POSITION, "zuvo_set_widget_position", 0,
     of(detail::k_set_widget_position)},
    {ZUVO_REQUEST_REPAINT_SCREEN, "zuvo_repaint_screen", 0, {}},
    {ZUVO_REQUEST_CREATE_TIMER, "zuvo_create_timer", ZUVO_UID_TIMER, of(detail::k_create_timer)},
    {ZUVO_REQUEST_DELETE_TIMER, "zuvo_delete_timer", 0, of(detail::k_delete_timer)},
    {ZUVO_REQUEST_CLOSE_CLIENT, "zuvo_close_client", 0, of(detail::k_client_uid)},
    {ZUVO_REQUEST_REGISTER_BUS, "zuvo_register_bus", 0, of(detail::k_register_bus)},
    {ZUVO_REQUEST_UNREGISTER_BUS, "zuvo_unregister_bus", 0, of(detail::k_bus_name)},
    {ZUVO_REQUEST_SUBSCRIBE_TO_BUS, "zuvo_subscribe_to_bus", 0, of(detail::k_bus_name)},
    {ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS, "zuvo_unsubscribe_to_bus", 0, of(detail::k_bus_name)},
};

constexpr size_t k_request_count = sizeof k_requests / sizeof k_requests[0];

// One entry for every request code of the codes' list, in its order.
constexpr bool follows_the_request_codes()
{
    constexpr size_t count = sizeof names::k_request_codes / sizeof names::k_request_codes[0];
    if (k_request_count != count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (k_requests[i].code != names::k_request_codes[i].code)
            return false;
    return true;
}
static_assert(follows_the_request_codes(), "k_requests must follow ZUVO_REQUEST_CODES");

// The position of a code in k_requests, k_request_count for a code that is
// no request. Compile-time checks use it rather than find_request: some
// compilers, instrumenting for undefined behaviour, do not treat a
// comparison of such a pointer with null as a constant.
constexpr size_t request_position(uint32_t code)
{
    for (size_t i = 0; i < k_request_count; ++i)
        if (k_requests[i].code == code)
            return i;
    return k_request_count;
}

// Null for a code that is no request.
constexpr const request_entry *find_request(uint32_t code)
{
    size_t i = request_position(code);
    return i < k_request_count ? &k_requests[i] : nullptr;
}

// ---------------------------------------------------------------------------
// What the server sends

// Where a server message goes, which decides what comes before its values.
enum class route : uint8_t {
    event,        // the event port or port 0; the event code first
    reply,        // a request's answer port; the reply kind first
    notification, // a notification port named in a request; the event code first
    widget_event, // a widget's event port; no code
    bus_notice,   // a bus owner's notice port; no code
};

struct message_entry {
    route via;
    uint32_t code; // the event code or reply kind that comes first, if the route has one
    const char *name;
    fields values; // after the code, or after the answer port without one
};

namespace detail {

// The INIT values, named after the fields of the client record they fill.
inline constexpr field k_init[] = {{"init_long_1", l},  {"client_uid", l},   {"init_long_3", l},
                                   {"init_long_4", l},  {"init_byte_5", b},  {"init_byte_6", b},
                                   {"init_byte_7", b},  {"init_long_8", l},  {"init_byte_9", b},
                                   {"init_byte_10", b}, {"init_long_11", l}, {"init_byte_12", b},
                                   {"init_byte_13", b}, {"init_long_14", l}, {"init_byte_15", b},
                                   {"init_byte_16", b}, {"init_long_17", l}};
inline constexpr field k_resolution[] = {
    {"resolution_1", s}, {"resolution_2", s}, {"width", s}, {"height", s}};
inline constexpr field k_new_client[] = {{"client_uid", l}, {"name", c}};
inline constexpr field k_destroyed_client[] = {
    {"client_uid", l}, {"was_foreground", b}, {"window", b}};
inline constexpr field k_touch[] = {{"x", l}, {"y", l}};
inline constexpr field k_timer[] = {{"timer", l}, {"value", l}};
inline constexpr field k_scroll[] = {{"tab", l}, {"x", s}, {"y", s}, {"value", l}};
inline constexpr field k_result[] = {{"result", l}};
inline constexpr field k_uid[] = {{"uid", l}};
inline constexpr field k_widget_event[] = {{"kind", l}, {"buttons", b},  {"widget", l},  {"x", l},
                                           {"y", l},    {"screen_x", l}, {"screen_y", l}};
inline constexpr field k_bus_notice[] = {{"request", l}, {"client_uid", l}, {"name", c}};

} // namespace detail

inline constexpr message_entry k_init_event = {route::event, ZUVO_SR_INIT,
                                               names::event_name(ZUVO_SR_INIT), of(detail::k_init)};
inline constexpr message_entry k_resolution_event = {route::event, ZUVO_SR_NEW_RESOLUTION,
                                                     names::event_name(ZUVO_SR_NEW_RESOLUTION),
                                                     of(detail::k_resolution)};
inline constexpr message_entry k_new_client_event = {route::event, ZUVO_SR_NEW_CLIENT,
                                                     names::event_name(ZUVO_SR_NEW_CLIENT),
                                                     of(detail::k_new_client)};
inline constexpr message_entry k_destroyed_client_event = {
    route::event, ZUVO_SR_DESTROYED_CLIENT, names::event_name(ZUVO_SR_DESTROYED_CLIENT),
    of(detail::k_destroyed_client)};
inline constexpr message_entry k_moved_to_bg_event = {
    route::event, ZUVO_SR_MOVED_TO_BG, names::event_name(ZUVO_SR_MOVED_TO_BG), {}};
inline constexpr message_entry k_moved_to_fg_event = {
    route::event, ZUVO_SR_MOVED_TO_FG, names::event_name(ZUVO_SR_MOVED_TO_FG), {}};
// Presses that no widget takes go to the manager, with where they were.
inline constexpr message_entry k_touch_event = {
    route::event, ZUVO_SR_TOUCH_EVENT, names::event_name(ZUVO_SR_TOUCH_EVENT), of(detail::k_touch)};
inline constexpr message_entry k_exit_event = {
    route::event, ZUVO_SR_EXIT, names::event_name(ZUVO_SR_EXIT), {}};
inline constexpr message_entry k_timer_event = {
    route::event, ZUVO_SR_TIMER, names::event_name(ZUVO_SR_TIMER), of(detail::k_timer)};
// The end of a tab's move or of a swap of the visible tab.
inline constexpr message_entry k_scroll_notification = {
    route::notification, ZUVO_SR_SCROLL, names::event_name(ZUVO_SR_SCROLL), of(detail::k_scroll)};
inline constexpr message_entry k_error_reply = {
    route::reply, ZUVO_SR_ERROR, names::event_name(ZUVO_SR_ERROR), of(detail::k_result)};
inline constexpr message_entry k_uid_reply = {
    route::reply, ZUVO_SR_NEW_WIDGET, names::event_name(ZUVO_SR_NEW_WIDGET), of(detail::k_uid)};
inline constexpr message_entry k_widget_event = {route::widget_event, 0, "widget-event",
                                                 of(detail::k_widget_event)};
// The request code of the member's request (subscribe or unsubscribe).
inline constexpr message_entry k_bus_notice = {route::bus_notice, 0, "bus-notice",
                                               of(detail::k_bus_notice)};

inline constexpr const message_entry *k_messages[] = {
    &k_init_event,        &k_resolution_event,    &k_new_client_event, &k_destroyed_client_event,
    &k_moved_to_bg_event, &k_moved_to_fg_event,   &k_touch_event,      &k_exit_event,
    &k_timer_event,       &k_scroll_notification, &k_error_reply,      &k_uid_reply,
    &k_widget_event,      &k_bus_notice,
};

// The event (or notification) with that code; null for a code without one.
constexpr const message_entry *find_event(uint32_t code)
{
    for (const message_entry *entry : k_messages)
        if ((entry->via == route::event || entry->via == route::notification) &&
            entry->code == code)
            return entry;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Read formats

// A read format of the bus ("llblllll"), NUL-terminated.
struct format {
    char letters[32] = {};
    constexpr const char *c_str() const { return letters; }
};

// The letters of the values, after as many longs as lead (the answer port,
// the code) when the reader has not consumed them yet.
constexpr format format_of(fields values, size_t leading_longs = 0)
{
    format f;
    size_t n = 0;
    for (size_t i = 0; i < leading_longs && n + 1 < sizeof f.letters; ++i)
        f.letters[n++] = 'l';
    for (const field &v : values)
        if (n + 1 < sizeof f.letters)
            f.letters[n++] = letter(v.type);
    return f;
}

// A widget event as a waiting reader sees it, the answer port first...
inline constexpr format k_widget_event_wait_format = format_of(k_widget_event.values, 1);
// ...and as a port callback does, the bus having consumed the answer port.
inline constexpr format k_widget_event_callback_format = format_of(k_widget_event.values);

// ---------------------------------------------------------------------------
// Checks of composed values

// Whether a sequence of wire types is what the request carries: its values,
// then its repeated group any number of times.
constexpr bool carries(const request_entry &entry, const wire *types, size_t count)
{
    if (count < entry.values.count)
        return false;
    for (size_t i = 0; i < entry.values.count; ++i)
        if (types[i] != entry.values[i].type)
            return false;
    size_t rest = count - entry.values.count;
    if (entry.repeated.count == 0)
        return rest == 0;
    for (size_t i = 0; i < rest; ++i)
        if (types[entry.values.count + i] != entry.repeated[i % entry.repeated.count].type)
            return false;
    return rest % entry.repeated.count == 0;
}

// The field that value number index of a request stands for, or null past
// its end.
constexpr const field *field_at(const request_entry &entry, size_t index)
{
    if (index < entry.values.count)
        return &entry.values[index];
    if (entry.repeated.count == 0)
        return nullptr;
    return &entry.repeated[(index - entry.values.count) % entry.repeated.count];
}

constexpr bool same_name(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The position of a named value; fields.count when there is none, which a
// consteval caller turns into a compile error.
constexpr size_t index_of(fields values, const char *name)
{
    for (size_t i = 0; i < values.count; ++i)
        if (same_name(values[i].name, name))
            return i;
    return values.count;
}

} // namespace zuvo::protocol
