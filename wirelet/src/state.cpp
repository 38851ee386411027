/*
 * Keeps one record per queue in a process-wide list and maintains the lists through which a queue
 * finds connections that need its loop. The list links live inside the connection records, so
 * joining and leaving need neither memory nor a search. Flags on each connection record whether it
 * is listed or counted, which makes repeated calls harmless. The registry lock covers the chain of
 * queue records, not the lists hanging from them. unlink_connection() undoes all of this, and has
 * to run while the connection's owner is still valid.
 */
#include "state.hpp"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

#include "alloc.hpp"

namespace wirelet::detail {

namespace {

// A process may hold queues on several threads (a server beside its
// client), so the registry is guarded. It is touched when a queue or
// connection is made or released and once a pass of the loop, never while
// a callback runs, so the guard is only ever held for a short walk.
std::atomic_flag registry_busy = ATOMIC_FLAG_INIT;
queue_state *registry = nullptr;

// Not recursive: a thread that takes it again while holding it spins forever.
struct registry_lock {
    registry_lock()
    {
        // Acquire pairs with the release in the destructor, so the next holder sees the links its
        // predecessor wrote.
        while (registry_busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~registry_lock() { registry_busy.clear(std::memory_order_release); }
    registry_lock(const registry_lock &) = delete;
    registry_lock &operator=(const registry_lock &) = delete;
};

// The connection must be on the ready list; callers test buffered first.
void unlink_ready(connection_state *connection)
{
    queue_state *owner = connection->owner;
    if (connection->ready_prev)
        connection->ready_prev->ready_next = connection->ready_next;
    else if (owner && owner->ready_first == connection)
        owner->ready_first = connection->ready_next;
    if (connection->ready_next)
        connection->ready_next->ready_prev = connection->ready_prev;
    connection->ready_prev = nullptr;
    connection->ready_next = nullptr;
    connection->buffered = false;
}

[[gnu::tls_model("initial-exec")]] thread_local ready_walk *active_walks = nullptr;

// Callbacks can start a walk inside a walk, so outer ones are searched too. The chain is per
// thread, so walks on other threads are not reached.
void walks_forget(connection_state *connection)
{
    for (ready_walk *walk = active_walks; walk; walk = walk->outer) {
        for (int i = 0; i < walk->count; ++i) {
            if (walk->items[i] == connection)
                walk->items[i] = nullptr;
        }
    }
}

} // namespace

ready_walk::ready_walk() : count(0), outer(active_walks) { active_walks = this; }

// Restoring outer is right only if walks end in the reverse of the order they began, as locals do.
ready_walk::~ready_walk() { active_walks = outer; }

void ready_walk::add(connection_state *connection, unsigned pass)
{
    // A full walk drops the connection without marking it, so it does not count as visited in this
    // pass.
    if (connection->walk_mark == pass || count == k_capacity)
        return;
    connection->walk_mark = pass;
    items[count++] = connection;
}

queue_state *state_of(wirelet_queue *queue)
{
    if (!queue)
        return nullptr;
    // Held across both search and insertion, or two threads could each add a record for the same
    // queue.
    registry_lock lock;
    for (queue_state *state = registry; state; state = state->next) {
        if (state->queue == queue)
            return state;
    }
    auto *state = allocate_zeroed<queue_state>();
    if (!state)
        return nullptr;
    state->queue = queue;
    // Zero is a valid descriptor, and forget_state() closes anything from zero up.
    state->epoll_fd = -1;
    state->listen_events = -1;
    state->next = registry;
    registry = state;
    return state;
}

void forget_state(wirelet_queue *queue)
{
    queue_state *found = nullptr;
    {
        registry_lock lock;
        for (queue_state **link = &registry; *link; link = &(*link)->next) {
            if ((*link)->queue == queue) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    // Done after the lock is released, so other threads do not spin through a system call.
    if (found && found->epoll_fd >= 0)
        ::close(found->epoll_fd);
    std::free(found);
}

// To be called after the read-ahead changes. With the prefix 00 05, six buffered bytes leave the
// connection unlisted and the seventh lists it.
void update_buffered(connection_state *connection)
{
    bool whole = connection->ahead && holds_whole_frame(connection);
    if (whole == connection->buffered || !connection->owner)
        return;
    if (!whole) {
        unlink_ready(connection);
        return;
    }
    queue_state *owner = connection->owner;
    connection->ready_prev = nullptr;
    connection->ready_next = owner->ready_first;
    if (owner->ready_first)
        owner->ready_first->ready_prev = connection;
    owner->ready_first = connection;
    connection->buffered = true;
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
    // No check of owner is needed: join_output() sets has_output only after finding one.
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
    walks_forget(connection);
    epoll_forget(connection);
    // Unlike leave_output(), unlink_ready() does not test its own flag.
    if (connection->buffered)
        unlink_ready(connection);
    leave_output(connection);
    // Takes back what doom() counted, so the queue does not go on expecting a connection to close.
    if (connection->doomed && connection->owner)
        --connection->owner->doomed;
    connection->doomed = false;
}

} // namespace wirelet::detail
