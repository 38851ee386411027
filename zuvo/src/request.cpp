// The end of every request and the reply decoder, the request time-out with
// its reply ports, and the modal waits that the toolkit builds on.
#include "internal.hpp"

#include "common/io.hpp"

namespace zuvo::detail {

namespace {

// Nothing is sent to the state's port; should anything come, it is dropped.
void hold_state(int, int, wirelet_connection *, void *) {}

// A reply that came after its request gave up: dropped, and its port free
// again.
void drop_late_reply(int port, int, wirelet_connection *, void *user_data)
{
    auto *state = static_cast<client_state *>(user_data);
    uint32_t index = static_cast<uint32_t>(port) - k_timed_reply_port;
    if (index < k_timed_reply_ports)
        state->owed &= ~(1u << index);
}

bool is_timed_reply_port(uint32_t port) { return port - k_timed_reply_port < k_timed_reply_ports; }

// Gives every timed reply port its callback, once; false without memory.
bool prepare_timed_ports(wirelet_queue *queue, client_state *state)
{
    if (state->timed_ports)
        return true;
    for (uint32_t i = 0; i < k_timed_reply_ports; ++i)
        if (wirelet_add_callback(queue, static_cast<int>(k_timed_reply_port + i), drop_late_reply,
                                 state) != 0)
            return false;
    state->timed_ports = true;
    return true;
}

// Reads the next values of the held reply, all longs, into values: what
// wirelet_read_params() with "l"s does, without its allocation, since
// every request decodes a reply. False when one is missing or of another
// type (the values before it are consumed, as there).
template <size_t count> bool read_longs(wirelet_connection *connection, uint32_t (&values)[count])
{
    for (uint32_t &v : values) {
        wirelet_value value;
        if (wirelet_read_data(connection, &value) != 0 || value.type != WIRELET_TYPE_LONG)
            return false;
        v = static_cast<uint32_t>(value.value.as_long);
    }
    return true;
}

// One wait of the bus for the next frame on port, whatever it holds; the
// results of wait_on().
int wait_for_frame(zuvo_system *system, uint32_t port, int all, int timeout_ms)
{
    switch (wirelet_wait_for_port_timeout(system->connection, static_cast<int32_t>(port), all,
                                          timeout_ms > 0 ? timeout_ms : -1)) {
    case WIRELET_WAIT_TAKEN: return 0;
    case WIRELET_WAIT_TIMED_OUT: return 1;
    case WIRELET_WAIT_STOPPED: return 2;
    default: return -1;
    }
}

} // namespace

int wait_on(zuvo_system *system, uint32_t port, message_shape wanted, int all, int timeout_ms)
{
    wirelet_connection *connection = system->connection;
    if (take_kept(connection, port, wanted))
        return 0;
    const long long deadline = timeout_ms > 0 ? common::monotonic_ms() + timeout_ms : 0;
    for (;;) {
        int left = 0;
        if (deadline != 0) {
            long long rest = deadline - common::monotonic_ms();
            if (rest <= 0)
                return 1;
            left = static_cast<int>(rest);
        }
        int waited = wait_for_frame(system, port, all, left);
        if (waited != 0)
            return waited;
        if (shape_of(connection) == wanted)
            return 0;
        keep_held(connection, port);
    }
}

client_state *state_of(const zuvo_system *system)
{
    if (system == nullptr || system->queue == nullptr)
        return nullptr;
    // The state's callback is the queue's first (attach_state() comes before
    // any other), so every request finds it at once.
    const wirelet_list_node *first = system->queue->callbacks.first;
    if (first == nullptr)
        return nullptr;
    const auto *callback = static_cast<const wirelet_callback *>(first->data);
    if (callback->port != static_cast<int>(k_state_port) || callback->function != hold_state)
        return nullptr;
    return static_cast<client_state *>(callback->user_data);
}

int attach_state(wirelet_queue *queue, client_state *state)
{
    if (wirelet_add_callback(queue, static_cast<int>(k_state_port), hold_state, state) != 0)
        return -1;
    // A record that reconnects brings its timed ports along.
    if (state->timed_ports) {
        state->timed_ports = false;
        if (!prepare_timed_ports(queue, state))
            return -1;
    }
    state->owed = 0;
    return 0;
}

bool connection_usable(zuvo_system *system)
{
    if (system->connection == nullptr || system->queue == nullptr)
        return false;
    // Only pointers are compared: a lost connection's record is freed.
    for (wirelet_list_node *node = system->queue->connections.first; node; node = node->next)
        if (node->data == system->connection)
            return true;
    system->connection = nullptr;
    return false;
}

uint32_t reply_port_for(zuvo_system *system, uint32_t answer_port)
{
    if (answer_port != 0)
        return answer_port;
    const client_state *state = state_of(system);
    if (state == nullptr || state->timeout_ms <= 0)
        return ZUVO_PORT_REPLY;
    for (uint32_t i = 0; i < k_timed_reply_ports; ++i)
        if ((state->owed & (1u << i)) == 0)
            return k_timed_reply_port + i;
    return 0;
}

uint32_t await_reply(zuvo_system *system, uint32_t port)
{
    client_state *state = state_of(system);
    int waited =
        wait_on(system, port, message_shape::reply, 0, state != nullptr ? state->timeout_ms : 0);
    if (waited < 0) {
        connection_usable(system);
        return ERROR_INCORRECT_ANSWER_FORMAT;
    }
    if (waited > 0) {
        // Timed out, or stopped: the reply may still come, and its timed
        // port stays owed until it has, so that no later request takes it.
        if (state != nullptr && is_timed_reply_port(port))
            state->owed |= 1u << (port - k_timed_reply_port);
        return waited == 1 ? ERROR_TIMED_OUT : ERROR_INCORRECT_ANSWER_FORMAT;
    }
    debug_received(system->connection, protocol::route::reply);
    // The reply's answer port, then its kind.
    uint32_t head[2];
    if (!read_longs(system->connection, head))
        return ERROR_INCORRECT_ANSWER_FORMAT;
    uint32_t kind = head[1];
    if (kind < 0x80000000u)
        return ERROR_INCORRECT_ANSWER_FORMAT;
    if (kind != ZUVO_SR_ERROR && kind != ZUVO_SR_NEW_WIDGET)
        return kind;
    uint32_t body[1];
    if (!read_longs(system->connection, body))
        return ERROR_INCORRECT_ANSWER_FORMAT;
    uint32_t value = body[0];
    zuvo_print_error(value, 0);
    return value;
}

uint32_t finish_request(zuvo_system *system, uint32_t answer_port, uint32_t reply_port,
                        int send_result)
{
    if (send_result != 0)
        return ERROR_CANT_SEND_DATA;
    debug_sent(system->connection);
    if (answer_port != 0)
        return ERROR_ASYNC_RESPONSE;
    return await_reply(system, reply_port);
}

int wait_widget_event(zuvo_system *system, uint32_t port, uint32_t *uid)
{
    if (system == nullptr || !connection_usable(system))
        return -1;
    for (;;) {
        // A wait stopped by anything but the server's exit ends the same
        // way: waiting again would only be stopped again.
        int waited = wait_on(system, port, message_shape::widget_event, 0, 0);
        if (waited < 0)
            connection_usable(system);
        if (waited != 0 || system->queue->exit_requested)
            return -1;
        debug_received(system->connection, protocol::route::widget_event);
        zuvo_widget_event event;
        if (zuvo_read_widget_event_after_wait(system->connection, &event) != 0)
            continue; // shaped as one, yet unreadable: skipped
        if (uid != nullptr)
            *uid = event.widget;
        if (system->queue->exit_requested)
            return -1;
        return 0;
    }
}

uint32_t show_tab_and_wait(zuvo_system *system, uint32_t tab, uint8_t mode, uint32_t notify_port)
{
    uint32_t result = zuvo_set_visible_tab(system, 0, tab, mode, notify_port);
    if (notify_port == 0)
        return result;
    if (result == ZUVO_NO_ERROR || result == ERROR_DESTROY_DELAYED) {
        int waited = wait_on(system, notify_port, message_shape::notice, 0, 0);
        if (waited < 0)
            connection_usable(system);
        else if (waited == 0)
            debug_received(system->connection, protocol::route::notification);
    } else {
        zuvo_print_error(result, 1);
    }
    return result;
}

} // namespace zuvo::detail

extern "C" {

using namespace zuvo::detail;

ZUVO_API uint32_t zuvo_wait_for_error(zuvo_system *system, uint32_t port)
{
    if (system == nullptr || !connection_usable(system))
        return ERROR_CANT_READ_DATA;
    return await_reply(system, port);
}

ZUVO_API void zuvo_set_request_timeout(zuvo_system *system, int timeout_ms)
{
    client_state *state = state_of(system);
    if (state == nullptr)
        return;
    if (timeout_ms > 0 && !prepare_timed_ports(system->queue, state))
        return; // without memory for the ports' callbacks, requests keep waiting
    state->timeout_ms = timeout_ms > 0 ? timeout_ms : 0;
}

} // extern "C"
