// The loop, dispatch from another event loop, the loop's public steps and
// the replay of the messages that waits held back.
#include <cstdlib>

#include "alloc.hpp"
#include "common/io.hpp"
#include "internal.hpp"
#include "pass.hpp"
#include "state.hpp"
#include "wirelet.h"

using namespace wirelet::detail;
using namespace common;

namespace {

bool replay_held(wirelet_queue *queue, wirelet_connection *connection);

// The loop's body, shared by the loop and a dispatch: each message as it
// comes, until the loop is stopped or, with most, that many have been
// dispatched without waiting. What waits held back is replayed in its
// connection's turns, one message a turn like a frame read ahead, before
// anything later from that connection: a connection with many held back
// holds up no other. Returns the count; -1 when a pass failed.
int run_passes(wirelet_queue *queue, int most)
{
    pass_scope scope(wirelet::detail::state_of(queue));
    // Held back outside any loop (by the application too, which may add to
    // the list): the connections join the ready list, and those the queue
    // has not adopted yet join it when the first pass adopts them.
    for (wirelet_list_node *node = queue->connections.first; node; node = node->next)
        update_buffered(wirelet::detail::state_of(connection_of(node)));
    int dispatched = 0;
    while (queue->running && (!most || dispatched < most)) {
        wirelet_ready_message message;
        // A deadline that has already passed: every wait inside is a look.
        int read = read_message(queue, &message, 1, nullptr, most ? now_ms() : k_no_deadline, true);
        if (read < 0)
            return -1;
        if (read != 1 && read != k_held_turn) {
            if (most)
                break;
            continue;
        }
        connection_watch watch(message.connection);
        if (read == k_held_turn)
            replay_held(queue, message.connection);
        else
            wirelet_do_callback(queue, &message);
        // What is left, or what its callback's wait held back, waits for
        // the connection's next turn.
        if (!watch.gone)
            update_buffered(wirelet::detail::state_of(message.connection));
        ++dispatched;
    }
    return dispatched;
}

struct held_frame {
    unsigned char *buffer;
    int length;
    int read_pos;
    int state;
};

held_frame take_held_frame(wirelet_connection *connection)
{
    held_frame held{connection->receive_buffer, connection->receive_length, connection->read_pos,
                    connection->receive_state};
    connection->receive_buffer = nullptr;
    return held;
}

void restore_held_frame(wirelet_connection *connection, const held_frame &held)
{
    connection->receive_buffer = held.buffer;
    connection->receive_length = held.length;
    connection->read_pos = held.read_pos;
    connection->receive_state = held.state;
}

// Dispatches the connection's oldest held-back message. False when there
// is none to dispatch now, or when its callback closed the connection or
// left it in the middle of a frame (the rest then waits for later).
bool replay_held(wirelet_queue *queue, wirelet_connection *connection)
{
    wirelet_list_node *node = connection->pending.first;
    // Mid-frame, the socket's next bytes belong to the frame being read; the
    // held-back messages wait for the next dispatch on this connection.
    if (!node || connection->receive_state == WIRELET_RECEIVE_READING)
        return false;
    connection_watch watch(connection);
    held_frame saved = take_held_frame(connection);
    // Each replayed frame has one owner at a time: the element until it is
    // loaded, then the connection, so that a nested wait in the callback
    // frees it as it begins its own frame. Elements that such a wait holds
    // back join the same list and are replayed in turn.
    auto *element = static_cast<wirelet_message_element *>(node->data);
    release_held(connection, node);
    connection->receive_buffer = element->data;
    connection->receive_length = element->length;
    connection->read_pos = element->read_pos;
    connection->receive_state = WIRELET_RECEIVE_COMPLETE;
    element->data = nullptr;
    wirelet_ready_message message{connection, element->port};
    wirelet_destroy_message_element(element);
    wirelet_do_callback(queue, &message);
    // A nested wait that stopped in the middle of a frame leaves that frame.
    if (watch.gone || connection->receive_state == WIRELET_RECEIVE_READING) {
        std::free(saved.buffer);
        return false;
    }
    std::free(connection->receive_buffer);
    restore_held_frame(connection, saved);
    return true;
}

} // namespace

extern "C" {

int wirelet_read_message(wirelet_queue *queue, int, wirelet_ready_message *out, int all)
{
    if (!queue)
        return -1;
    return read_message(queue, out, all, nullptr);
}

int wirelet_do_read_from_loop(wirelet_connection *connection, wirelet_queue *,
                              wirelet_ready_message *out)
{
    if (!connection || !out)
        return 0;
    switch (take_message(connection, out)) {
    case take_result::ready: return 1;
    case take_result::not_dispatched: return -1;
    default: return 0;
    }
}

int wirelet_do_callback(wirelet_queue *queue, wirelet_ready_message *message)
{
    if (!queue || !message || !message->connection)
        return -1;
    wirelet_connection *connection = message->connection;
    wirelet_value answer;
    if (wirelet_read_data(connection, &answer) != 0 || answer.type != WIRELET_TYPE_LONG)
        return -1;
    int port = message->port;
    wirelet_port_callback function = queue->default_callback;
    void *user_data = queue->default_data;
    for (wirelet_list_node *node = queue->callbacks.first; node; node = node->next) {
        auto *callback = static_cast<wirelet_callback *>(node->data);
        if (callback->port == port) {
            function = callback->function;
            user_data = callback->user_data;
            break;
        }
    }
    // The callback may close its own connection.
    connection_watch watch(connection);
    if (function)
        function(port, answer.value.as_long, connection, user_data);
    if (!watch.gone)
        connection->receive_state = WIRELET_RECEIVE_IDLE;
    return 0;
}

int wirelet_do_write_from_loop(wirelet_connection *connection, wirelet_queue *)
{
    if (!connection)
        return 0;
    wirelet_list_node *head = connection->send_queue.first;
    if (!head)
        return 0;
    auto *element = static_cast<wirelet_message_element *>(head->data);
    if (wirelet_send_part(connection, element->data, element->length) != 1)
        drop_queued_head(connection);
    return 0;
}

int wirelet_do_close_conn(wirelet_connection *connection, wirelet_queue *queue)
{
    if (!connection || !queue || !wirelet_find_data(&queue->connections, connection))
        return -1;
    connection_watch watch(connection);
    if (queue->closed_connection_callback)
        queue->closed_connection_callback(connection, queue->closed_connection_data);
    // The callback may have removed the connection itself.
    if (!watch.gone)
        wirelet_list_remove_data(&queue->connections, connection, 1);
    return 0;
}

void wirelet_run_pending_callbacks(wirelet_queue *queue, wirelet_connection *connection)
{
    if (queue && connection) {
        while (replay_held(queue, connection)) {
        }
    }
}

int wirelet_run_loop(wirelet_queue *queue)
{
    if (!queue)
        return -1;
    wirelet_destroy_polling(queue);
    if (!rebuild_poll_set(queue))
        return -1;
    queue->running = 1;
    int result = run_passes(queue, 0);
    wirelet_destroy_polling(queue);
    return result < 0 ? -1 : 0;
}

int wirelet_get_fd(wirelet_queue *queue)
{
    queue_state *state = state_of(queue);
    if (!state || (!queue->fds && !rebuild_poll_set(queue)))
        return -1;
    if (queue->fds != state->adopted_fds)
        adopt_poll_set(state);
    if (state->epoll_fd < 0)
        return -1;
    // The descriptor stands for the whole queue, listeners included, as a
    // pass of the loop watches it.
    arm_listeners(state, true);
    return state->epoll_fd;
}

int wirelet_get_timeout(wirelet_queue *queue)
{
    queue_state *state = state_of(queue);
    if (!state)
        return -1;
    // Work the descriptor cannot show: frames read ahead, connections to
    // close, frames queued since the last pass (their sockets are not yet
    // watched for room), held-back messages.
    if (state->ready_first || state->doomed > 0 || !queue->fds)
        return 0;
    for (connection_state *c = state->output_first; c; c = c->output_next) {
        if (c->epoll_events < 0 || !(c->epoll_events & POLLOUT))
            return 0;
    }
    for (wirelet_list_node *node = queue->connections.first; node; node = node->next) {
        if (connection_of(node)->pending.first &&
            connection_of(node)->receive_state != WIRELET_RECEIVE_READING)
            return 0;
    }
    int timeout = -1;
    if (queue->timeout_callback)
        timeout = queue->timeout_callback(queue, queue->timed_out, queue->timeout_data);
    if (state->accept_resume_ms)
        timeout = bounded_timeout(timeout, state->accept_resume_ms);
    return timeout;
}

int wirelet_dispatch(wirelet_queue *queue)
{
    queue_state *state = state_of(queue);
    if (!state || (!queue->fds && !rebuild_poll_set(queue)))
        return -1;
    bool was_running = queue->running != 0;
    queue->running = 1;
    // A bounded number of messages, so that the application's own loop
    // gets its turn however fast they come.
    int dispatched = run_passes(queue, 64);
    queue->running = was_running && queue->running ? 1 : 0;
    return dispatched;
}

int wirelet_set_limits(wirelet_queue *queue, int32_t output_bytes, int32_t held_bytes)
{
    queue_state *state = state_of(queue);
    if (!state)
        return -1;
    state->output_limit = output_bytes > 0 ? output_bytes : 0;
    state->held_limit = held_bytes > 0 ? held_bytes : 0;
    return 0;
}

int wirelet_exit_loop(wirelet_queue *queue)
{
    if (!queue)
        return -1;
    queue->running = 0;
    return 0;
}

} // extern "C"
