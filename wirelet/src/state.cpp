#include "state.hpp"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

#include "alloc.hpp"

namespace wirelet::detail {

namespace {

// Frames gathered for the next pass must not be lost when the process ends
// before it comes (a client that sends a last message and exits), so the
// queues are kept where the end of the process finds them. A queue on any
// thread may come and go while another thread makes one: each takes a slot
// by a compare-and-swap, without a lock. A process with more live queues
// than slots leaves the rest unwritten at its end, as before gathering.
constexpr int k_exit_slots = 64;
std::atomic<queue_state *> exit_slots[k_exit_slots];

void enter_exit_slot(queue_state *state)
{
    for (std::atomic<queue_state *> &slot : exit_slots) {
        queue_state *empty = nullptr;
        if (slot.load(std::memory_order_relaxed) == nullptr &&
            slot.compare_exchange_strong(empty, state, std::memory_order_acq_rel))
            return;
    }
}

void leave_exit_slot(queue_state *state)
{
    for (std::atomic<queue_state *> &slot : exit_slots) {
        queue_state *expected = state;
        if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
            return;
    }
}

// At the end of the process (exit() or the return from main), and only in
// the process that made the queue: a child of fork() that exits must not
// write its parent's frames a second time.
[[gnu::destructor]] void write_gathered_at_exit()
{
    pid_t self = ::getpid();
    for (std::atomic<queue_state *> &slot : exit_slots) {
        queue_state *state = slot.load(std::memory_order_acquire);
        if (!state || state->maker != self)
            continue;
        for (wirelet_list_node *node = state->queue->connections.first; node; node = node->next)
            write_gathered(static_cast<connection_state *>(node->data));
    }
}

} // namespace

wirelet_queue *make_queue()
{
    auto *made = allocate_zeroed<queue_record>();
    if (!made)
        return nullptr;
    made->state.queue = &made->record;
    made->state.epoll_fd = -1;
    made->state.listen_events = -1;
    made->state.maker = ::getpid();
    enter_exit_slot(&made->state);
    return &made->record;
}

void free_queue(wirelet_queue *queue)
{
    if (!queue)
        return;
    queue_state *state = state_of(queue);
    leave_exit_slot(state);
    if (state->epoll_fd >= 0)
        ::close(state->epoll_fd);
    std::free(reinterpret_cast<queue_record *>(queue));
}

void unlink_ready(connection_state *connection)
{
    if (!connection->on_ready)
        return;
    queue_state *owner = connection->owner;
    if (connection->ready_prev)
        connection->ready_prev->ready_next = connection->ready_next;
    else
        owner->ready_first = connection->ready_next;
    if (connection->ready_next)
        connection->ready_next->ready_prev = connection->ready_prev;
    else
        owner->ready_last = connection->ready_prev;
    connection->ready_prev = nullptr;
    connection->ready_next = nullptr;
    connection->on_ready = false;
}

namespace {

void join_ready(connection_state *connection)
{
    queue_state *owner = connection->owner;
    if (connection->on_ready || !owner)
        return;
    connection->ready_next = nullptr;
    connection->ready_prev = owner->ready_last;
    if (owner->ready_last)
        owner->ready_last->ready_next = connection;
    else
        owner->ready_first = connection;
    owner->ready_last = connection;
    connection->on_ready = true;
}

} // namespace

void update_buffered(connection_state *connection)
{
    connection->buffered = connection->ahead && holds_whole_frame(connection);
    if (connection->buffered)
        join_ready(connection);
    else if (!connection->reported)
        unlink_ready(connection);
}

void report_ready(connection_state *connection, short revents)
{
    connection->reported = static_cast<short>(connection->reported | revents);
    join_ready(connection);
}

void join_output(connection_state *connection)
{
    queue_state *owner = connection->owner;
    if (connection->has_output || !owner)
        return;
    connection->output_prev = nullptr;
    connection->output_next = owner->output_first;
    if (owner->output_first)
        owner->output_first->output_prev = connection;
    owner->output_first = connection;
    connection->has_output = true;
}

void leave_output(connection_state *connection)
{
    if (!connection->has_output)
        return;
    if (connection->output_prev)
        connection->output_prev->output_next = connection->output_next;
    else if (connection->owner->output_first == connection)
        connection->owner->output_first = connection->output_next;
    if (connection->output_next)
        connection->output_next->output_prev = connection->output_prev;
    connection->output_prev = nullptr;
    connection->output_next = nullptr;
    connection->has_output = false;
}

void doom(connection_state *connection)
{
    if (connection->doomed)
        return;
    connection->doomed = true;
    if (connection->owner)
        ++connection->owner->doomed;
}

void unlink_connection(connection_state *connection)
{
    epoll_forget(connection);
    unlink_ready(connection);
    leave_output(connection);
    if (connection->doomed && connection->owner)
        --connection->owner->doomed;
    connection->doomed = false;
}

} // namespace wirelet::detail
