// The display server's side of the display protocol, built on the bus.
//
// An endpoint listens on a socket path, admits or refuses clients after
// their handshake, decodes every request into a record and hands it to the
// server's handlers; a client object composes the replies, events, widget
// events and notifications that go back. Policy (which uid to hand out, what
// a request does to the screen) belongs to the server that uses it.
#pragma once

#include <sys/types.h>

#include "wirelet.h"
#include "zuvo_codes.h"
#include "zuvo_protocol/table.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zuvo::server {

// ---------------------------------------------------------------------------
// Values as they travel

enum class value_type : uint8_t { byte = 1, short_ = 2, long_ = 3, string = 4, blob = 5 };

struct value {
    value_type type = value_type::long_;
    uint32_t number = 0; // byte, short and long (a long's 32 bits, unsigned)
    std::string bytes;   // a string without its NUL, or a blob's bytes

    bool operator==(const value &) const = default;
    int32_t signed_long() const { return static_cast<int32_t>(number); }
};

inline value byte_value(uint8_t v) { return {value_type::byte, v, {}}; }
inline value short_value(uint16_t v) { return {value_type::short_, v, {}}; }
inline value long_value(uint32_t v) { return {value_type::long_, v, {}}; }
inline value string_value(std::string text) { return {value_type::string, 0, std::move(text)}; }
inline value blob_value(std::string bytes) { return {value_type::blob, 0, std::move(bytes)}; }

// "b 7", "s 0x10", "l 0x80000001", "c 'text'", "r 3 bytes".
std::string to_string(const value &v);
std::string to_string(const std::vector<value> &values);
std::ostream &operator<<(std::ostream &out, const value &v);

// Decodes every value left in the connection's held frame. Stops at the
// first value that cannot be decoded.
std::vector<value> read_values(wirelet_connection *connection);
// Composes one message and sends it to target (queued by the bus when it
// cannot be written at once). The result of wirelet_server_send, -5 when a
// value does not fit.
int send_values(wirelet_connection *target, uint32_t port, uint32_t answer_port,
                const std::vector<value> &values);

// ---------------------------------------------------------------------------
// Requests

struct request {
    uint32_t code = 0;        // the message's port, ZUVO_REQUEST_*
    uint32_t answer_port = 0; // 0: no reply is expected
    std::vector<value> values;
    bool well_formed = false; // the values have the request's types

    uint32_t number(size_t index) const { return index < values.size() ? values[index].number : 0; }
    std::string text(size_t index) const
    {
        return index < values.size() ? values[index].bytes : std::string();
    }
};

// The name of the client function that sends a request code ("zuvo_new_tab"),
// or NULL for a code that is no request.
const char *request_name(uint32_t code);
// The uid class of what a request creates: ZUVO_UID_WIDGET, ZUVO_UID_TAB,
// ZUVO_UID_TIMER, k_sharemem_class for a shared-memory block, 0 for a request
// that creates nothing.
constexpr uint32_t k_sharemem_class = protocol::k_uid_sharemem;
uint32_t created_class(uint32_t code);
// Whether the values have the types that the request's code asks for.
bool well_formed(uint32_t code, const std::vector<value> &values);
bool has_types(const protocol::request_entry &entry, const std::vector<value> &values);

// Reached only for a name that the request or message does not have: not being
// constexpr, it makes request_index fail to compile.
void no_such_value_in_the_request();

// The position of a request's value by its name in the table, checked when
// compiled: request_index<ZUVO_REQUEST_SET_TAB_BG>("alpha") is 4.
template <uint32_t Code> consteval size_t request_index(const char *name)
{
    static_assert(protocol::request_position(Code) < protocol::k_request_count,
                  "no request has that code");
    const protocol::request_entry &entry = protocol::k_requests[protocol::request_position(Code)];
    size_t index = protocol::index_of(entry.values, name);
    if (index == entry.values.count)
        no_such_value_in_the_request();
    return index;
}

// A request's value named as in the table, for readers that take the name
// where they are called: number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(r, "mode")
// does not compile for a name the request lacks.
template <uint32_t Code> struct request_field {
    size_t index;
    consteval request_field(const char *name) : index(request_index<Code>(name)) {}
};

// The named value of r; 0 (or empty) when r is a request of another code,
// so that reading the wrong request never yields a plausible value.
template <uint32_t Code> uint32_t number_of(const request &r, request_field<Code> field)
{
    return r.code == Code ? r.number(field.index) : 0;
}
template <uint32_t Code> std::string text_of(const request &r, request_field<Code> field)
{
    return r.code == Code ? r.text(field.index) : std::string();
}

// ---------------------------------------------------------------------------
// Server messages, one builder each: the values after the answer port, the
// event code or reply kind first where the message has one. Each builder is
// checked against the table when it is compiled.

namespace detail {

template <class T> constexpr protocol::wire wire_of()
{
    if constexpr (std::is_same_v<T, uint8_t>)
        return protocol::wire::byte;
    else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, int16_t>)
        return protocol::wire::short_;
    else if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t>)
        return protocol::wire::long_;
    else
        return protocol::wire::string;
}

inline value to_value(uint8_t v) { return byte_value(v); }
inline value to_value(uint16_t v) { return short_value(v); }
inline value to_value(int16_t v) { return short_value(static_cast<uint16_t>(v)); }
inline value to_value(uint32_t v) { return long_value(v); }
inline value to_value(int32_t v) { return long_value(static_cast<uint32_t>(v)); }
inline value to_value(std::string v) { return string_value(std::move(v)); }

template <const protocol::message_entry &Entry, class... Args> constexpr bool fits()
{
    constexpr protocol::wire types[] = {wire_of<Args>()..., protocol::wire::long_};
    if (sizeof...(Args) != Entry.values.count)
        return false;
    for (size_t i = 0; i < sizeof...(Args); ++i)
        if (types[i] != Entry.values[i].type)
            return false;
    return true;
}

template <const protocol::message_entry &Entry, class... Args>
std::vector<value> compose(Args... args)
{
    static_assert(fits<Entry, Args...>(), "the values differ from the protocol's table");
    std::vector<value> out;
    out.reserve(sizeof...(Args) + 1);
    if (Entry.via != protocol::route::widget_event && Entry.via != protocol::route::bus_notice)
        out.push_back(long_value(Entry.code));
    (out.push_back(to_value(std::move(args))), ...);
    return out;
}

} // namespace detail

// The INIT event's seventeen values; index 1 is the client uid.
using init_values = std::array<uint32_t, 17>;
init_values default_init(uint32_t client_uid);

std::vector<value> init_event(const init_values &values);
inline std::vector<value> resolution_event(uint16_t first, uint16_t second, uint16_t width,
                                           uint16_t height)
{
    return detail::compose<protocol::k_resolution_event>(first, second, width, height);
}
inline std::vector<value> new_client_event(uint32_t client_uid, std::string name)
{
    return detail::compose<protocol::k_new_client_event>(client_uid, std::move(name));
}
inline std::vector<value> destroyed_client_event(uint32_t client_uid, uint8_t was_foreground,
                                                 uint8_t window)
{
    return detail::compose<protocol::k_destroyed_client_event>(client_uid, was_foreground, window);
}
inline std::vector<value> moved_to_bg_event()
{
    return detail::compose<protocol::k_moved_to_bg_event>();
}
inline std::vector<value> moved_to_fg_event()
{
    return detail::compose<protocol::k_moved_to_fg_event>();
}
inline std::vector<value> touch_event(int32_t x, int32_t y)
{
    return detail::compose<protocol::k_touch_event>(x, y);
}
inline std::vector<value> exit_event() { return detail::compose<protocol::k_exit_event>(); }
inline std::vector<value> timer_event(uint32_t timer, int32_t timer_value)
{
    return detail::compose<protocol::k_timer_event>(timer, timer_value);
}
inline std::vector<value> scroll_notification(uint32_t tab, int16_t x, int16_t y,
                                              int32_t move_value)
{
    return detail::compose<protocol::k_scroll_notification>(tab, x, y, move_value);
}
inline std::vector<value> error_reply(uint32_t code)
{
    return detail::compose<protocol::k_error_reply>(code);
}
inline std::vector<value> uid_reply(uint32_t uid)
{
    return detail::compose<protocol::k_uid_reply>(uid);
}
inline std::vector<value> widget_event(int32_t kind, uint8_t buttons, uint32_t widget, int32_t x,
                                       int32_t y, int32_t screen_x, int32_t screen_y)
{
    return detail::compose<protocol::k_widget_event>(kind, buttons, widget, x, y, screen_x,
                                                     screen_y);
}
inline std::vector<value> bus_notice(uint32_t request_code, uint32_t client_uid, std::string name)
{
    return detail::compose<protocol::k_bus_notice>(request_code, client_uid, std::move(name));
}

// ---------------------------------------------------------------------------
// Reading server messages by the table: the values as a builder above
// composes them, the code (where the message has one) first.

template <const protocol::message_entry &Entry> constexpr size_t leading_values()
{
    return Entry.via == protocol::route::widget_event || Entry.via == protocol::route::bus_notice
               ? 0
               : 1;
}

// A message's value named as in the table, checked when compiled.
template <const protocol::message_entry &Entry> struct message_field {
    size_t index;
    consteval message_field(const char *name)
        : index(leading_values<Entry>() + protocol::index_of(Entry.values, name))
    {
        if (index == leading_values<Entry>() + Entry.values.count)
            no_such_value_in_the_request();
    }
};

// Whether values are the message Entry: its code where it has one, then
// values of its types, no more and no fewer.
template <const protocol::message_entry &Entry> bool is_message(const std::vector<value> &values)
{
    constexpr size_t lead = leading_values<Entry>();
    if (values.size() != lead + Entry.values.count)
        return false;
    if (lead == 1 && (values[0].type != value_type::long_ || values[0].number != Entry.code))
        return false;
    for (size_t i = 0; i < Entry.values.count; ++i)
        if (static_cast<uint8_t>(values[lead + i].type) !=
            static_cast<uint8_t>(Entry.values[i].type))
            return false;
    return true;
}

// The named value; 0 (or empty) when values are not the message Entry.
template <const protocol::message_entry &Entry>
uint32_t number_of(const std::vector<value> &values, message_field<Entry> field)
{
    return is_message<Entry>(values) ? values[field.index].number : 0;
}
template <const protocol::message_entry &Entry>
std::string text_of(const std::vector<value> &values, message_field<Entry> field)
{
    return is_message<Entry>(values) ? values[field.index].bytes : std::string();
}

// What a client announces in its handshake.
struct hello {
    uint32_t client_kind = 0;
    bool has_name = false; // the name can be missing altogether
    std::string name;
    bool well_formed = false;
};

// ---------------------------------------------------------------------------
// Clients and the endpoint

class endpoint;

class client {
public:
    explicit client(wirelet_connection *connection) : m_connection(connection) {}

    wirelet_connection *connection() const { return m_connection; }
    bool handshake_done = false;
    hello announced;
    void *user_data = nullptr; // the server's own record for this client

    // The handshake reply: ZUVO_NO_ERROR admits, any other code refuses.
    int reply_handshake(uint32_t code);
    int send_init(const init_values &values);
    int send_resolution(uint16_t width, uint16_t height, uint16_t first = 0, uint16_t second = 0);
    // Replies on a request's answer port.
    int reply_error(uint32_t answer_port, uint32_t code);
    int reply_uid(uint32_t answer_port, uint32_t uid);
    // Any reply kind and values after it (malformed replies included).
    int reply_raw(uint32_t answer_port, const std::vector<value> &after_answer_port);
    // A server event: on ZUVO_PORT_EVENT for the application, or on port 0
    // for the library alone.
    int send_event(uint32_t code, const std::vector<value> &payload = {},
                   bool library_only = false);
    // A press of a widget, to the event port it was created with.
    int send_widget_event(uint32_t event_port, uint32_t widget_uid, uint32_t first = 0,
                          uint8_t second = 0, std::array<uint32_t, 4> rest = {});
    // The one message that a notification port receives.
    int notify(uint32_t port, const std::vector<value> &payload = {});
    int send(uint32_t port, uint32_t answer_port, const std::vector<value> &values);

private:
    friend class endpoint;
    wirelet_connection *m_connection;
    // Where the endpoint keeps it, so that a hang-up forgets it at once.
    std::list<std::unique_ptr<client>>::iterator m_place;
};

class endpoint {
public:
    struct handlers {
        std::function<void(client &)> connected;
        std::function<void(client &, const hello &)> handshake;
        std::function<void(client &, const request &)> request;
        std::function<void(client &)> closed;
    };

    endpoint() = default;
    ~endpoint();
    endpoint(const endpoint &) = delete;
    endpoint &operator=(const endpoint &) = delete;

    // Listens on path. false when the bus endpoint cannot be set up.
    bool open(const char *path, handlers callbacks);
    void close();
    wirelet_queue *queue() const { return m_queue; }
    // Runs the bus loop until stop(); both from the server's thread.
    int run();
    void stop();
    // Watches a descriptor of the server's own in the loop.
    bool watch(int fd, std::function<void()> ready);
    const std::list<std::unique_ptr<client>> &clients() const { return m_clients; }

private:
    static void on_connection(wirelet_connection *connection, void *self);
    static void on_closed(wirelet_connection *connection, void *self);
    static void on_message(int port, int answer_port, wirelet_connection *connection, void *self);
    static void on_ready(int fd, int revents, void *self);
    // Each connection carries its client record, so a message finds it
    // without a search.
    client *find(wirelet_connection *connection);
    client &add(wirelet_connection *connection);

    wirelet_queue *m_queue = nullptr;
    std::string m_path;
    ino_t m_inode = 0; // of the socket file we bound
    handlers m_handlers;
    std::list<std::unique_ptr<client>> m_clients;
    std::vector<std::pair<int, std::function<void()>>> m_watched;
};

} // namespace zuvo::server
