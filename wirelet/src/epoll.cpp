// The readiness set: an epoll set kept in step with the poll set.
#include <cstdlib>
#include <sys/epoll.h>
#include <unistd.h>

#include "common/io.hpp"
#include "state.hpp"

namespace wirelet::detail {

namespace {

// The requested events of an entry as the readiness set should hold them;
// -1 when it should not be there (listeners outside waits that watch them).
int wanted_events(const queue_state *state, const connection_state *connection)
{
    const wirelet_connection &record = connection->record;
    if (!record.pollfd)
        return -1;
    if (record.is_listener && !state->listeners_armed)
        return -1;
    return static_cast<unsigned short>(record.pollfd->events);
}

// Changes one registration; false when the set refuses the descriptor.
bool register_events(int epoll_fd, int fd, void *data, int old_events, int events)
{
    if (events == old_events)
        return true;
    if (events < 0) {
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        return true;
    }
    epoll_event event{};
    event.events = static_cast<uint32_t>(events);
    event.data.ptr = data;
    int op = old_events < 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(epoll_fd, op, fd, &event) == 0)
        return true;
    // A descriptor reused behind the set's back: register it afresh.
    if (op == EPOLL_CTL_MOD && errno == ENOENT)
        return ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
    if (op == EPOLL_CTL_ADD && errno == EEXIST)
        return ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &event) == 0;
    return false;
}

} // namespace

bool use_epoll(queue_state *state)
{
    if (!state->epoll_tried) {
        state->epoll_tried = true;
        state->epoll_fd = -1;
        state->listen_events = -1;
        // A switch for comparing the two ways of waiting, and for systems
        // whose epoll misbehaves.
        const char *off = std::getenv("WIRELET_NO_EPOLL");
        if (!off || !*off || *off == '0') {
            int fd = ::epoll_create1(EPOLL_CLOEXEC);
            state->epoll_fd = fd >= 0 ? common::avoid_descriptor_zero(fd) : -1;
        }
    }
    return state->epoll_fd >= 0;
}

void epoll_sync(queue_state *state, connection_state *connection)
{
    if (state->epoll_fd < 0 || connection->aside)
        return;
    int events = wanted_events(state, connection);
    if (events == connection->epoll_events)
        return;
    if (register_events(state->epoll_fd, connection->record.fd, connection,
                        connection->epoll_events, events)) {
        connection->epoll_events = events;
    } else {
        // Regular files and the like: always ready, polled beside the set.
        connection->aside = true;
        connection->epoll_events = -1;
        ++state->aside;
    }
}

void epoll_rebuilt(queue_state *state)
{
    wirelet_queue *queue = state->queue;
    int order = 0;
    for (wirelet_list_node *node = queue->connections.first; node; node = node->next) {
        auto *connection = reinterpret_cast<connection_state *>(node->data);
        connection->order = order++;
        epoll_sync(state, connection);
    }
    epoll_rebuilt_listening(state);
}

void epoll_rebuilt_listening(queue_state *state)
{
    wirelet_queue *queue = state->queue;
    int listen_fd = queue->is_server ? queue->listen_fd : 0;
    if (state->epoll_fd < 0 || listen_fd == 0)
        return;
    int events = queue->fds ? static_cast<unsigned short>(queue->fds[0].events) : -1;
    if (register_events(state->epoll_fd, listen_fd, nullptr, state->listen_events, events))
        state->listen_events = events;
}

void epoll_forget(connection_state *connection)
{
    queue_state *state = connection->owner;
    if (!state)
        return;
    if (connection->aside) {
        connection->aside = false;
        --state->aside;
    }
    if (state->epoll_fd >= 0 && connection->epoll_events >= 0)
        ::epoll_ctl(state->epoll_fd, EPOLL_CTL_DEL, connection->record.fd, nullptr);
    connection->epoll_events = -1;
}

} // namespace wirelet::detail
