// Joining the display server: the handshake and the start-up events, and
// leaving it again.
#include "internal.hpp"

namespace {

using namespace zuvo::detail;

constexpr const char k_socket_path[] = "/tmp/zuvo_queue";

// The bus calls port callbacks without looking at a result; the event
// handler's own result is only for callers that dispatch by hand.
void dispatch_event(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    zuvo_main_callback(port, answer_port, connection, user_data);
}

// Releases everything a start-up opened, whatever step it failed at.
void abandon(zuvo_system *system)
{
    if (system->queue != nullptr) {
        wirelet_remove_callback(system->queue, 0);
        wirelet_remove_callback(system->queue, static_cast<int>(ZUVO_PORT_EVENT));
        wirelet_release(system->queue);
    }
    std::free(system);
}

// false when the handshake did not go out: no reply would ever come, so
// waiting for one would hang the start-up.
bool send_handshake(zuvo_system *system, int32_t client_kind, int argc, char **argv)
{
    wirelet_connection *connection = system->connection;
    wirelet_start_message(connection, static_cast<int32_t>(ZUVO_REQUEST_HANDSHAKE),
                          static_cast<int32_t>(ZUVO_PORT_HANDSHAKE));
    wirelet_write_long(connection, client_kind);
    if (argc <= 0 || argv == nullptr) {
        wirelet_write_string(connection, "");
    } else {
        // The announced name is the bare program name; a first argument with
        // no component at all ("" or "/") announces none.
        const char *name = nullptr;
        std::free(zuvo_get_upper_path(argv[0], &name));
        if (name != nullptr)
            wirelet_write_string(connection, name);
    }
    return wirelet_send(connection) == 0;
}

// The closed-connection callback during the start-up: the wait in progress
// ends, and the start-up fails.
void end_startup_wait(wirelet_connection *, void *queue)
{
    wirelet_exit_loop(static_cast<wirelet_queue *>(queue));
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

} // namespace

extern "C" {

ZUVO_API zuvo_system *zuvo_init_system(int32_t client_kind, int argc, char **argv)
{
    zuvo_system *system = allocate_record<zuvo_system>();
    if (system == nullptr)
        return nullptr;
    system->queue = wirelet_init(k_socket_path, 0);
    if (system->queue == nullptr) {
        std::free(system);
        return nullptr;
    }
    system->connection = wirelet_get_first_connection(system->queue);
    if (system->connection == nullptr) {
        abandon(system);
        return nullptr;
    }
    if (wirelet_add_callback(system->queue, 0, dispatch_event, system) != 0 ||
        wirelet_add_callback(system->queue, static_cast<int>(ZUVO_PORT_EVENT), dispatch_event,
                             system) != 0) {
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
    uint32_t code = ZUVO_NO_ERROR;
    bool joined = send_handshake(system, client_kind, argc, argv) &&
                  zuvo_wait_for_error_2(system, ZUVO_PORT_HANDSHAKE, &code) == 0 &&
                  code == ZUVO_NO_ERROR && wait_for_init(system);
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
    if (connection_lost(system))
        return 1;
    // A wait that the end of the connection stopped reports no frame.
    if (wirelet_wait_for_port(system->connection, static_cast<int>(port), 1) != 0 ||
        connection_lost(system))
        return 1;
    int error = 0;
    wirelet_value *values = wirelet_read_params(system->connection, "lll", &error);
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

} // extern "C"
