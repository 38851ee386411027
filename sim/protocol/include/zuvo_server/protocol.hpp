// The display server's side of the display protocol, built on the bus.
//
// An endpoint listens on a socket path, admits or refuses clients after
// their handshake, decodes every request into a record and hands it to the
// server's handlers; a client object composes the replies, events, widget
// events and notifications that go back. Policy (which uid to hand out, what
// a request does to the screen) belongs to the server that uses it.
#pragma once

#include <sys/types.h>

#include "zuvo.h"

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <ostream>
#include <string>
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

    uint32_t number(size_t index) const
    {
        return index < values.size() ? values[index].number : 0;
    }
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
constexpr uint32_t k_sharemem_class = 4;
uint32_t created_class(uint32_t code);
// Whether the values have the types that the request's code asks for.
bool well_formed(uint32_t code, const std::vector<value> &values);

// What a client announces in its handshake.
struct hello {
    uint32_t client_kind = 0;
    bool has_name = false; // the name can be missing altogether
    std::string name;
    bool well_formed = false;
};

// ---------------------------------------------------------------------------
// Clients and the endpoint

// The INIT event's seventeen values; index 1 is the client uid.
using init_values = std::array<uint32_t, 17>;
init_values default_init(uint32_t client_uid);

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
    int send_resolution(uint16_t width, uint16_t height, uint16_t first = 0,
                        uint16_t second = 0);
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
    wirelet_connection *m_connection;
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
    static void on_message(int port, int answer_port, wirelet_connection *connection,
                           void *self);
    static void on_ready(int fd, int revents, void *self);
    client *find(wirelet_connection *connection);

    wirelet_queue *m_queue = nullptr;
    std::string m_path;
    ino_t m_inode = 0; // of the socket file we bound
    handlers m_handlers;
    std::list<std::unique_ptr<client>> m_clients;
    std::vector<std::pair<int, std::function<void()>>> m_watched;
};

} // namespace zuvo::server
