// Internal helpers of libzuvo shared by the core and the toolkit: resource
// guards, the request path every request goes through, and the modal waits.
#pragma once

#include "zuvo.h"

#include "common/resource.hpp"
#include "zuvo_protocol/table.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace zuvo::detail {

using common::malloc_ptr;
using common::retry_eintr;
using common::unique_fd;

// ---------------------------------------------------------------------------
// Resource guards

// A zero-filled record from malloc, so that records handed to applications
// can be freed with free().
template <typename T> T *allocate_record() { return static_cast<T *>(std::calloc(1, sizeof(T))); }

// ---------------------------------------------------------------------------
// Wire values. Each argument of a request is wrapped in the type it travels
// as; uid wrappers also carry their class check, which the request path makes
// before anything is composed.

struct wire_byte {
    uint8_t value;
};
struct wire_short {
    uint16_t value;
};
struct wire_long {
    uint32_t value;
};
// A NULL text leaves the value out of the message, as the bus writer does.
struct wire_string {
    const char *text;
};
struct wire_blob {
    const void *bytes;
    unsigned int count;
};
// A colour of N bytes given by pointer, or its default when NULL.
template <size_t N> struct wire_colour {
    const uint8_t *bytes;
    uint8_t fallback[N];
};
// Tab and timer uids travel as their low 16 bits, widget uids whole.
struct tab_uid {
    uint32_t uid;
};
struct timer_uid {
    uint32_t uid;
};
struct widget_uid {
    uint32_t uid;
};

inline void write_value(wirelet_connection *c, wire_byte v) { wirelet_write_byte(c, v.value); }
inline void write_value(wirelet_connection *c, wire_short v) { wirelet_write_short(c, v.value); }
inline void write_value(wirelet_connection *c, wire_long v)
{
    wirelet_write_long(c, static_cast<int32_t>(v.value));
}
inline void write_value(wirelet_connection *c, wire_string v) { wirelet_write_string(c, v.text); }
inline void write_value(wirelet_connection *c, wire_blob v)
{
    wirelet_write_blob(c, v.bytes, v.count);
}
template <size_t N> void write_value(wirelet_connection *c, const wire_colour<N> &v)
{
    const uint8_t *bytes = v.bytes ? v.bytes : v.fallback;
    for (size_t i = 0; i < N; ++i)
        wirelet_write_byte(c, bytes[i]);
}
inline void write_value(wirelet_connection *c, tab_uid v)
{
    wirelet_write_short(c, static_cast<uint16_t>(v.uid));
}
inline void write_value(wirelet_connection *c, timer_uid v)
{
    wirelet_write_short(c, static_cast<uint16_t>(v.uid));
}
inline void write_value(wirelet_connection *c, widget_uid v)
{
    wirelet_write_long(c, static_cast<int32_t>(v.uid));
}

// The wire types each wrapper writes, for the check against the protocol's
// table: a request that composes other values than its entry lists does
// not compile.
struct wire_list {
    protocol::wire types[48] = {};
    size_t count = 0;
    bool repeats = false; // a repeated group follows at run time
    constexpr void add(protocol::wire type, size_t times = 1)
    {
        for (size_t i = 0; i < times && count < sizeof types / sizeof types[0]; ++i)
            types[count++] = type;
    }
};
constexpr void add_wires(wire_list &l, const wire_byte *) { l.add(protocol::wire::byte); }
constexpr void add_wires(wire_list &l, const wire_short *) { l.add(protocol::wire::short_); }
constexpr void add_wires(wire_list &l, const wire_long *) { l.add(protocol::wire::long_); }
constexpr void add_wires(wire_list &l, const wire_string *) { l.add(protocol::wire::string); }
constexpr void add_wires(wire_list &l, const wire_blob *) { l.add(protocol::wire::blob); }
template <size_t N> constexpr void add_wires(wire_list &l, const wire_colour<N> *)
{
    l.add(protocol::wire::byte, N);
}
constexpr void add_wires(wire_list &l, const tab_uid *) { l.add(protocol::wire::short_); }
constexpr void add_wires(wire_list &l, const timer_uid *) { l.add(protocol::wire::short_); }
constexpr void add_wires(wire_list &l, const widget_uid *) { l.add(protocol::wire::long_); }

// The entry is looked for by position, not through find_request(): with the
// sanitizers on, GCC cannot compare the table's addresses with NULL while
// compiling, and the assertion would not build.
template <uint32_t Code, typename... Values> constexpr bool composes()
{
    constexpr size_t position = protocol::request_position(Code);
    if constexpr (position == protocol::k_request_count) {
        return false;
    } else {
        const protocol::request_entry &entry = protocol::k_requests[position];
        wire_list l;
        (add_wires(l, static_cast<const Values *>(nullptr)), ...);
        if (l.repeats != (entry.repeated.count != 0))
            return false;
        return protocol::carries(entry, l.types, l.count);
    }
}

template <typename T> constexpr bool uid_class_ok(const T &) { return true; }
constexpr bool uid_class_ok(tab_uid v) { return ZUVO_UID_CLASS(v.uid) == ZUVO_UID_TAB; }
constexpr bool uid_class_ok(timer_uid v) { return ZUVO_UID_CLASS(v.uid) == ZUVO_UID_TIMER; }
constexpr bool uid_class_ok(widget_uid v) { return ZUVO_UID_CLASS(v.uid) == ZUVO_UID_WIDGET; }

// ---------------------------------------------------------------------------
// What the library keeps of a client beside the record. The record's layout
// is fixed, so this lives on the client's queue as the user data of a
// callback on a port of the library's own, and goes with the queue.

// The port whose callback holds the state; nothing is ever sent to it.
inline constexpr uint32_t k_state_port = 0x800000FFu;
// Reply ports of requests waited for under a time-out. A request that gave
// up leaves its port owed one late reply, and the port is used again only
// once that reply has come (and been dropped), so a late reply is never
// taken for another request's. With every port owed, the server has left
// that many requests unanswered in a row and a further one is not sent.
inline constexpr uint32_t k_timed_reply_port = 0x80000100u;
inline constexpr uint32_t k_timed_reply_ports = 8;

// The buttons of one digit-entry screen by their part: Cancel, confirm,
// then the up and the down arrow of each digit.
struct digit_screen {
    uint32_t uids[10] = {};
    uint8_t digits = 0;
};

struct client_state {
    // The digit-entry screens built last. Each press makes a new screen, so
    // presses that came while the application was held up name the buttons
    // of screens already replaced; the same part of the screen shown counts.
    digit_screen digit_screens[8];
    uint8_t next_digit_screen = 0;
    int32_t client_kind = 0;
    char *name = nullptr;     // the program name announced; NULL: none announced
    int timeout_ms = 0;       // requests give up after this long; 0: no limit
    bool timed_ports = false; // the timed reply ports have their callbacks
    uint32_t owed = 0;        // bit i: k_timed_reply_port + i awaits a late reply
};

// The state of a record made by zuvo_init_system(); NULL for any other
// record (one a test or a tool fills in by hand).
client_state *state_of(const zuvo_system *system);
// Hangs the state on a queue, with its timed reply ports when it has them,
// none of them owed: the queue's first callback, so that it is found without
// a search. -1 without memory.
int attach_state(wirelet_queue *queue, client_state *state);

// Whether the record's connection is still the queue's. Once the bus has
// closed and freed it (the server hung up and the application's own
// closed-connection callback let the process live on), the record's
// connection is set to NULL and every later request refuses at once,
// instead of writing through a freed record.
bool connection_usable(zuvo_system *system);

// What a message on one of the library's ports is, told by its values: a
// port carries replies, notices and widget events alike. What is neither
// a widget event nor a notice counts as a reply, readable or not.
enum class message_shape : uint8_t { reply, notice, widget_event };

// The shape of the frame held on the connection, read just after its port
// (the read position stays).
message_shape shape_of(wirelet_connection *connection);
// Loads the oldest message on port of that shape that a wait kept, or that
// the bus held back, as the connection's held frame, its port read. false
// when none is kept (or the connection is in the middle of a frame).
bool take_kept(wirelet_connection *connection, uint32_t port, message_shape wanted);
// Keeps the held frame, on port, for a later wait or the loop, behind what
// the bus has held back before it.
void keep_held(wirelet_connection *connection, uint32_t port);

// One wait for the next message on port of the wanted shape (all as the
// bus's), bounded when timeout_ms is positive; the oldest one kept comes
// first, and the others that arrive on port meanwhile are kept in their
// turn. 0: the message is held, its port read; 1: the time ran out; 2: the
// loop was stopped before it came, and the frame at hand (one a callback
// consumed, an earlier reply, half of the next one) is not this wait's to
// read; -1: the connection failed or closed.
int wait_on(zuvo_system *system, uint32_t port, message_shape wanted, int all, int timeout_ms);

// ---------------------------------------------------------------------------
// The debug trace (ZUVO_DEBUG=1), read once at start-up

void debug_start();
// Whether the trace prints; a traced frame must be whole in the send buffer.
bool debug_tracing();
// The frame just sent on c, and the frame c holds for reading.
void debug_sent(const wirelet_connection *c);
void debug_received(const wirelet_connection *c, protocol::route via);

// ---------------------------------------------------------------------------
// The request path

// The answer port a request names: the caller's, else the synchronous reply
// port (a free timed one under a time-out); 0 when every timed port is owed.
uint32_t reply_port_for(zuvo_system *system, uint32_t answer_port);

// Waits for the reply on port under the record's time-out and decodes it.
uint32_t await_reply(zuvo_system *system, uint32_t port);

// Composes one message and sends it; the result of wirelet_send. The results
// of the writers are ignored on purpose: a value that does not fit is left
// out and the server answers the message as it comes.
template <uint32_t Code, typename... Values>
int send_message(wirelet_connection *connection, uint32_t answer_port, const Values &...values)
{
    static_assert(composes<Code, Values...>(), "the values differ from the protocol's table");
    wirelet_start_message(connection, static_cast<int32_t>(Code),
                          static_cast<int32_t>(answer_port));
    (write_value(connection, values), ...);
    return wirelet_send(connection);
}

// What a request returns once its message went out on reply_port (or did
// not).
uint32_t finish_request(zuvo_system *system, uint32_t answer_port, uint32_t reply_port,
                        int send_result);

// Checks the uid classes, composes and sends the request, and returns
// ERROR_CANT_SEND_DATA, ERROR_ASYNC_RESPONSE or the decoded reply.
template <uint32_t Code, typename... Values>
uint32_t request(zuvo_system *system, uint32_t answer_port, const Values &...values)
{
    if (!(uid_class_ok(values) && ...))
        return ERROR_INVALID_UID;
    if (system == nullptr)
        return ERROR_INVALID_ARGUMENT;
    if (!connection_usable(system))
        return ERROR_CANT_SEND_DATA;
    uint32_t reply_port = reply_port_for(system, answer_port);
    if (reply_port == 0)
        return ERROR_TIMED_OUT;
    int sent = send_message<Code>(system->connection, reply_port, values...);
    return finish_request(system, answer_port, reply_port, sent);
}

// ---------------------------------------------------------------------------
// Modal waits for the toolkit

// Waits on port (dispatching port 0 only) for a widget event and stores its
// widget uid. Messages on that port that are no widget event are skipped.
// Returns 0 with *uid set; -1 when the server asked the application to exit
// (exit_requested), the loop was stopped, or the wait failed.
int wait_widget_event(zuvo_system *system, uint32_t port, uint32_t *uid);

// Shows tab with mode; when notify_port is non-zero and the server accepts
// (success or ERROR_DESTROY_DELAYED) waits for its notification, otherwise
// prints the result. Returns the result of the show request.
uint32_t show_tab_and_wait(zuvo_system *system, uint32_t tab, uint8_t mode, uint32_t notify_port);

} // namespace zuvo::detail
