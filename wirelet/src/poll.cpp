// The poll set, which the loop's steps share with applications, and the
// readiness back end that waits with poll(2) over it.
#include <cstdlib>

#include "alloc.hpp"
#include "common/io.hpp"
#include "internal.hpp"
#include "pass.hpp"
#include "state.hpp"
#include "wirelet.h"

using namespace wirelet::detail;
using namespace common;

namespace wirelet::detail {

// The same with poll(2) over the whole set: every entry with events, in
// the order of the connections.
int poll_set(queue_state *state, int all, int timeout)
{
    wirelet_queue *queue = state->queue;
    int count = all ? queue->nfds_all : queue->nfds_sockets;
    int polled = poll_once(queue->fds, static_cast<nfds_t>(count), timeout);
    if (polled <= 0)
        return polled;
    for (wirelet_list_node *node = queue->connections.first; node; node = node->next) {
        wirelet_connection *connection = connection_of(node);
        if (!connection->pollfd || (connection->is_listener && !all))
            continue;
        if (short revents = connection->pollfd->revents) {
            connection->pollfd->revents = 0;
            report_ready(wirelet::detail::state_of(connection), revents);
        }
    }
    return polled;
}

bool rebuild_poll_set(wirelet_queue *queue)
{
    queue_state *state = state_of(queue);
    if (!state)
        return false;
    pollfd *fds = wirelet_fill_polling(queue, listening_of(queue));
    if (!fds)
        return false;
    std::free(queue->fds);
    queue->fds = fds;
    adopt_poll_set(state);
    return true;
}

void adopt_poll_set(queue_state *state)
{
    wirelet_queue *queue = state->queue;
    choose_readiness(state);
    // Connections made since the last rebuild join the queue's lists now,
    // with whatever a read outside the loop left in their read-ahead and
    // whatever a send queued.
    for (wirelet_list_node *node = queue->connections.first; node; node = node->next) {
        connection_state *connection = wirelet::detail::state_of(connection_of(node));
        if (!connection->owner) {
            connection->owner = state;
            update_buffered(connection);
            if (connection->record.send_queue.first)
                join_output(connection);
            if (connection->doomed)
                ++state->doomed;
        }
    }
    state->back_end->rebuild(state);
    state->adopted_fds = queue->fds;
}

namespace {

// poll(2) asks about the whole set each time: nothing to keep in step.
void nothing_to_rebuild(queue_state *) {}
void nothing_to_sync(queue_state *, connection_state *) {}

} // namespace

const readiness k_poll_readiness = {nothing_to_rebuild, nothing_to_sync, poll_set, nothing_to_sync};

} // namespace wirelet::detail

extern "C" {

struct pollfd *wirelet_fill_polling(wirelet_queue *queue, int listening)
{
    if (!queue)
        return nullptr;
    int sockets = listening != 0 ? 1 : 0;
    int all = sockets;
    for (wirelet_list_node *node = queue->connections.first; node; node = node->next) {
        ++all;
        if (!connection_of(node)->is_listener)
            ++sockets;
    }
    // At least one entry, so that an empty set is told apart from a failure.
    auto *fds =
        static_cast<pollfd *>(allocate(sizeof(pollfd) * static_cast<size_t>(all > 0 ? all : 1)));
    if (!fds)
        return nullptr;
    // The counts change only with the array, so a failed rebuild leaves the
    // old set consistent.
    queue->nfds_all = all;
    queue->nfds_sockets = sockets;
    int at = 0;
    if (listening != 0)
        fds[at++] = pollfd{listening, POLLIN, 0};
    for (wirelet_list_node *node = queue->connections.first; node; node = node->next) {
        wirelet_connection *connection = connection_of(node);
        if (connection->is_listener)
            continue;
        fds[at] = pollfd{connection->fd, socket_events(connection), 0};
        connection->pollfd = &fds[at++];
    }
    for (wirelet_list_node *node = queue->connections.first; node; node = node->next) {
        wirelet_connection *connection = connection_of(node);
        if (!connection->is_listener)
            continue;
        fds[at] = pollfd{connection->fd, static_cast<short>(connection->listener_events), 0};
        connection->pollfd = &fds[at++];
    }
    return fds;
}

void wirelet_destroy_polling(wirelet_queue *queue)
{
    if (!queue)
        return;
    std::free(queue->fds);
    queue->fds = nullptr;
    queue->nfds_all = 0;
    queue->nfds_sockets = 0;
    for (wirelet_list_node *node = queue->connections.first; node; node = node->next)
        connection_of(node)->pollfd = nullptr;
    if (queue_state *state = state_of(queue))
        state->adopted_fds = nullptr;
}

} // extern "C"
