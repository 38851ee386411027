// Joining the display server: the handshake and the start-up events,
// joining it again after it went away, and leaving it.
#include "internal.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>

namespace {

using namespace zuvo::detail;

constexpr const char k_socket_path[] = "/tmp/zuvo_queue";

// How long a start-up waits for the handshake reply and INIT when the
// environment does not say (ZUVO_HANDSHAKE_TIMEOUT_MS): a server that
// accepts and never answers does not hang the application for ever.
constexpr int k_handshake_timeout_ms = 10000;

int handshake_timeout_ms()
{
    const char *text = std::getenv("ZUVO_HANDSHAKE_TIMEOUT_MS");
    if (text == nullptr || *text == '\0')
        return k_handshake_timeout_ms;
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value <= 0 || value > 24L * 3600 * 1000)
        return k_handshake_timeout_ms;
    return static_cast<int>(value);
}

// Whoever bound the display socket sees every request and decides what
// the screen shows: only a server of root or of this very user is joined.
bool server_trusted(const wirelet_connection *connection)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(connection->fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        length != sizeof peer)
        return false;
    if (peer.uid == 0 || peer.uid == geteuid())
        return true;
    std::puts("Display server of another user: not joined");
    return false;
}

// The display socket: ZUVO_SOCKET when it names one, so that servers for
// tests can run side by side, each with its own clients. A program that
// runs with raised rights ignores it and joins the system's server.
const char *display_socket()
{
#if defined(__GLIBC__)
    const char *path = secure_getenv("ZUVO_SOCKET");
#else
    const char *path = std::getenv("ZUVO_SOCKET");
#endif
    return path != nullptr && path[0] != '\0' ? path : k_socket_path;
}

// The bus calls port callbacks without looking at a result; the event
// handler's own result is only for callers that dispatch by hand.
void dispatch_event(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    debug_received(connection, zuvo::protocol::route::event);
    zuvo_main_callback(port, answer_port, connection, user_data);
}

void free_state(client_state *state)
{
    if (state == nullptr)
        return;
    std::free(state->name);
    std::free(state);
}

// The library's callbacks on a new queue: events to the record, and the
// state. false without memory.
bool attach(wirelet_queue *queue, zuvo_system *system, client_state *state)
{
    return attach_state(queue, state) == 0 &&
           wirelet_add_callback(queue, 0, dispatch_event, system) == 0 &&
           wirelet_add_callback(queue, static_cast<int>(ZUVO_PORT_EVENT), dispatch_event, system) ==
               0;
}

// Releases everything a start-up opened, whatever step it failed at.
void abandon(zuvo_system *system)
{
    if (system->queue != nullptr) {
        client_state *state = state_of(system);
        wirelet_remove_callback(system->queue, 0);
        wirelet_remove_callback(system->queue, static_cast<int>(ZUVO_PORT_EVENT));
        wirelet_release(system->queue);
        free_state(state);
    }
    std::free(system);
}

// The name a handshake announces: "" without arguments, else the last
// component of argv[0]; NULL when that has none ("" or "/"), and then the
// handshake carries no name at all.
const char *announced_name(int argc, char **argv, bool &found)
{
    found = true;
    if (argc <= 0 || argv == nullptr)
        return "";
    const char *name = nullptr;
    std::free(zuvo_get_upper_path(argv[0], &name));
    found = name != nullptr;
    return name;
}

// false when the handshake did not go out: no reply would ever come, so
// waiting for one would hang the start-up.
bool send_handshake(wirelet_connection *connection, const client_state &state)
{
    wirelet_start_message(connection, static_cast<int32_t>(ZUVO_REQUEST_HANDSHAKE),
                          static_cast<int32_t>(ZUVO_PORT_HANDSHAKE));
    wirelet_write_long(connection, state.client_kind);
    if (state.name != nullptr)
        wirelet_write_string(connection, state.name);
    if (wirelet_send(connection) != 0)
        return false;
    debug_sent(connection);
    return true;
}

// The closed-connection callback during the start-up: the wait in progress
// ends, and the start-up fails.
void end_startup_wait(wirelet_connection *, void *queue)
{
    wirelet_exit_loop(static_cast<wirelet_queue *>(queue));
}

// Reads the handshake reply held on the connection: 0 with *code set for a
// ZUVO_SR_ERROR reply; 1 unreadable or of another kind.
int read_handshake_reply(wirelet_connection *connection, uint32_t *code)
{
    debug_received(connection, zuvo::protocol::route::reply);
    int error = 0;
    wirelet_value *values = wirelet_read_params(connection, "lll", &error);
    if (values == nullptr)
        return 1;
    bool is_error_reply = static_cast<uint32_t>(values[1].value.as_long) == ZUVO_SR_ERROR;
    uint32_t value = static_cast<uint32_t>(values[2].value.as_long);
    std::free(values);
    if (!is_error_reply)
        return 1;
    if (code != nullptr)
        *code = value;
    return 0;
}

// Dispatches every incoming message until the INIT event has named this
// client. false when the loop was stopped or the connection failed first.
bool wait_for_init(zuvo_system *system)
{
    while (system->client_uid == 0) {
        wirelet_ready_message message{};
        if (wirelet_read_message(system->queue, 0, &message, 1) != 1)
            return false;
        wirelet_do_callback(system->queue, &message);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Joining again

long long monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What a start-up or a rejoin watches while it waits for the server: the
// connection going away, and the end of its time.
struct join_watch {
    bool lost = false;
    bool expired = false;
    long long deadline = 0; // 0: no limit
};

// Until the handshake is done, losing the new connection is a failed
// rejoin, not the end of the process (the bus's default).
void lost_while_rejoining(wirelet_connection *connection, void *user_data)
{
    static_cast<join_watch *>(user_data)->lost = true;
    wirelet_exit_loop(connection->queue);
}

// Bounds the polls of the INIT wait by the start-up's time; once it is
// over, the wait is stopped.
int join_poll_timeout(wirelet_queue *queue, int, void *user_data)
{
    auto *watch = static_cast<join_watch *>(user_data);
    if (watch->deadline == 0)
        return -1;
    long long left = watch->deadline - monotonic_ms();
    if (left > 0)
        return static_cast<int>(left);
    watch->expired = true;
    wirelet_exit_loop(queue);
    return 0;
}

// The handshake and INIT on the record's new queue, under the record's
// time-out. ZUVO_NO_ERROR once the server has admitted the client and named
// it; otherwise what went wrong.
uint32_t rejoin(zuvo_system *system, const client_state &state, int limit_ms, join_watch &watch)
{
    if (!send_handshake(system->connection, state))
        return ERROR_CANT_SEND_DATA;
    int waited = wait_on(system, ZUVO_PORT_HANDSHAKE, message_shape::reply, 1, limit_ms);
    // The watch's own deadline may stop the loop a moment before the wait's
    // time runs out.
    if (waited == 1 || watch.expired)
        return ERROR_TIMED_OUT;
    if (waited < 0 || watch.lost)
        return ERROR_CANT_READ_DATA;
    if (waited != 0)
        return ERROR_INCORRECT_ANSWER_FORMAT;
    uint32_t code = ZUVO_NO_ERROR;
    if (read_handshake_reply(system->connection, &code) != 0)
        return ERROR_INCORRECT_ANSWER_FORMAT;
    if (code != ZUVO_NO_ERROR)
        return code;
    if (!wait_for_init(system))
        return watch.expired ? ERROR_TIMED_OUT : ERROR_CANT_READ_DATA;
    return ZUVO_NO_ERROR;
}

// The queue settings of the application's own move to the new queue: its
// port callbacks (the library's ports have theirs already), the default,
// closed-connection and timeout callbacks, and its listeners.
bool carry_over(wirelet_queue *from, wirelet_queue *to)
{
    for (wirelet_list_node *node = from->callbacks.first; node; node = node->next) {
        const auto *callback = static_cast<const wirelet_callback *>(node->data);
        uint32_t port = static_cast<uint32_t>(callback->port);
        bool library_port = port == 0 || port == ZUVO_PORT_EVENT || port == k_state_port ||
                            port - k_timed_reply_port < k_timed_reply_ports;
        if (!library_port &&
            wirelet_add_callback(to, callback->port, callback->function, callback->user_data) != 0)
            return false;
    }
    for (wirelet_list_node *node = from->connections.first; node; node = node->next) {
        const auto *entry = static_cast<const wirelet_connection *>(node->data);
        if (entry->is_listener &&
            wirelet_add_listener(to, entry->fd, entry->listener_events, entry->listener_callback,
                                 entry->connection_data) != 0)
            return false;
    }
    wirelet_set_default_callback(to, from->default_callback, from->default_data);
    wirelet_set_new_connection_callback(to, from->new_connection_callback,
                                        from->new_connection_data);
    wirelet_set_timeout_callback(to, from->timeout_callback, from->timeout_data);
    wirelet_set_closed_connection_callback(to, from->closed_connection_callback,
                                           from->closed_connection_data);
    return true;
}

// The fields that the server's start-up events fill, and the record's bus
// handles: what a failed rejoin puts back. The application's callbacks and
// user data stay as they are now.
void restore_server_fields(zuvo_system *system, const zuvo_system &saved)
{
    zuvo_system kept = *system;
    *system = saved;
    system->event_callback = kept.event_callback;
    system->exit_callback = kept.exit_callback;
    system->new_client_callback = kept.new_client_callback;
    system->destroyed_client_callback = kept.destroyed_client_callback;
    system->event_data = kept.event_data;
    system->exit_data = kept.exit_data;
    system->new_client_data = kept.new_client_data;
    system->destroyed_client_data = kept.destroyed_client_data;
}

} // namespace

extern "C" {

ZUVO_API zuvo_system *zuvo_init_system(int32_t client_kind, int argc, char **argv)
{
    debug_start();
    zuvo_system *system = allocate_record<zuvo_system>();
    if (system == nullptr)
        return nullptr;
    auto *state = allocate_record<client_state>();
    bool has_name = false;
    const char *name = announced_name(argc, argv, has_name);
    if (state != nullptr) {
        state->client_kind = client_kind;
        state->name = has_name ? strdup(name) : nullptr;
    }
    if (state == nullptr || (has_name && state->name == nullptr)) {
        free_state(state);
        std::free(system);
        return nullptr;
    }
    system->queue = wirelet_init(display_socket(), 0);
    if (system->queue == nullptr) {
        free_state(state);
        std::free(system);
        return nullptr;
    }
    system->connection = wirelet_get_first_connection(system->queue);
    if (system->connection == nullptr || !server_trusted(system->connection) ||
        !attach(system->queue, system, state)) {
        // The state may or may not have reached the queue.
        if (state_of(system) == nullptr)
            free_state(state);
        abandon(system);
        return nullptr;
    }
    // Until the start-up is over a lost connection is a failed start-up that
    // the caller hears of as NULL, not the end of the process that the
    // bus's default hang-up handling would make it.
    wirelet_queue *queue = system->queue;
    const wirelet_connection_callback on_closed = queue->closed_connection_callback;
    void *closed_data = queue->closed_connection_data;
    queue->closed_connection_callback = end_startup_wait;
    queue->closed_connection_data = queue;
    // The reply and INIT come within the handshake's time, counted once.
    join_watch watch;
    state->timeout_ms = handshake_timeout_ms();
    watch.deadline = monotonic_ms() + state->timeout_ms;
    wirelet_set_timeout_callback(queue, join_poll_timeout, &watch);
    uint32_t code = ZUVO_NO_ERROR;
    bool joined = send_handshake(system->connection, *state) &&
                  zuvo_wait_for_error_2(system, ZUVO_PORT_HANDSHAKE, &code) == 0 &&
                  code == ZUVO_NO_ERROR && wait_for_init(system);
    wirelet_set_timeout_callback(queue, nullptr, nullptr);
    state->timeout_ms = 0;
    queue->closed_connection_callback = on_closed;
    queue->closed_connection_data = closed_data;
    if (!joined) {
        abandon(system);
        return nullptr;
    }
    return system;
}

ZUVO_API void zuvo_destroy_system(zuvo_system *system)
{
    if (system == nullptr)
        return;
    abandon(system);
}

ZUVO_API int zuvo_wait_for_error_2(zuvo_system *system, uint32_t port, uint32_t *code)
{
    if (system == nullptr || system->connection == nullptr)
        return -1;
    if (!connection_usable(system))
        return 1;
    // A wait that the end of the connection stopped, or the record's
    // time-out, reports no frame.
    const client_state *state = state_of(system);
    if (wait_on(system, port, message_shape::reply, 1, state != nullptr ? state->timeout_ms : 0) !=
            0 ||
        !connection_usable(system))
        return 1;
    return read_handshake_reply(system->connection, code);
}

ZUVO_API uint32_t zuvo_reconnect(zuvo_system *system)
{
    client_state *state = state_of(system);
    if (state == nullptr)
        return ERROR_INVALID_ARGUMENT;
    wirelet_queue *queue = wirelet_init(display_socket(), 0);
    if (queue == nullptr)
        return ERROR_CANT_SEND_DATA;
    join_watch watch;
    // Without a request time-out, the handshake's own limit.
    const int limit_ms = state->timeout_ms > 0 ? state->timeout_ms : handshake_timeout_ms();
    watch.deadline = monotonic_ms() + limit_ms;
    wirelet_set_closed_connection_callback(queue, lost_while_rejoining, &watch);
    wirelet_set_timeout_callback(queue, join_poll_timeout, &watch);

    const zuvo_system saved = *system;
    const client_state saved_state = *state;
    wirelet_connection *connection = wirelet_get_first_connection(queue);
    uint32_t result = ERROR_NO_MEMORY;
    if (connection != nullptr && !server_trusted(connection))
        result = ERROR_CANT_READ_DATA;
    else if (connection != nullptr && attach(queue, system, state)) {
        system->queue = queue;
        system->connection = connection;
        system->client_uid = 0;
        result = rejoin(system, *state, limit_ms, watch);
        if (result == ZUVO_NO_ERROR && !carry_over(saved.queue, queue))
            result = ERROR_NO_MEMORY;
    }
    if (result != ZUVO_NO_ERROR) {
        wirelet_release(queue);
        restore_server_fields(system, saved);
        *state = saved_state;
        return result;
    }
    // The old queue goes with whatever is left of the old connection; the
    // state now lives on the new one.
    wirelet_remove_callback(saved.queue, static_cast<int>(k_state_port));
    wirelet_release(saved.queue);
    return ZUVO_NO_ERROR;
}

} // extern "C"
