// The readiness back end that waits with an epoll set (the readiness set),
// kept in step with the poll set, which reports only what is ready.
#include <cstdlib>
#include <sys/epoll.h>
#include <unistd.h>

#include "common/io.hpp"
#include "pass.hpp"
#include "state.hpp"

using namespace common;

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

void choose_readiness(queue_state *state)
{
    if (!state->epoll_tried) {
        state->epoll_tried = true;
        state->epoll_fd = -1;
        state->listen_events = -1;
        // A switch for comparing the two ways of waiting, and for systems
        // whose epoll misbehaves.
        if (!switched_off("WIRELET_NO_EPOLL")) {
            int fd = ::epoll_create1(EPOLL_CLOEXEC);
            state->epoll_fd = fd >= 0 ? common::avoid_descriptor_zero(fd) : -1;
        }
        state->back_end = state->epoll_fd >= 0 ? &k_epoll_readiness : &k_poll_readiness;
    }
}

static void epoll_rebuilt_listening(queue_state *state);

// Registers one entry's requested events anew when they changed (NULL: the
// listening socket's).
static void epoll_sync(queue_state *state, connection_state *connection)
{
    if (!connection) {
        epoll_rebuilt_listening(state);
        return;
    }
    if (connection->aside)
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

static void epoll_rebuilt(queue_state *state)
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

static void epoll_rebuilt_listening(queue_state *state)
{
    wirelet_queue *queue = state->queue;
    int listen_fd = queue->is_server ? queue->listen_fd : 0;
    if (listen_fd == 0)
        return;
    int events = queue->fds ? static_cast<unsigned short>(queue->fds[0].events) : -1;
    if (register_events(state->epoll_fd, listen_fd, nullptr, state->listen_events, events))
        state->listen_events = events;
}

static void epoll_forget(queue_state *state, connection_state *connection)
{
    if (connection->aside) {
        connection->aside = false;
        --state->aside;
    }
    if (connection->epoll_events >= 0)
        ::epoll_ctl(state->epoll_fd, EPOLL_CTL_DEL, connection->record.fd, nullptr);
    connection->epoll_events = -1;
}

namespace {

// Looks without waiting at the entries the readiness set refused (they
// are regular files and the like, which are always ready), reporting
// those with events. Returns how many.
int poll_aside(queue_state *state, int all)
{
    constexpr int k_most = 16;
    pollfd entries[k_most];
    connection_state *owners[k_most];
    int count = 0;
    for (wirelet_list_node *node = state->queue->connections.first; node && count < k_most;
         node = node->next) {
        connection_state *connection = wirelet::detail::state_of(connection_of(node));
        if (!connection->aside || !connection->record.pollfd ||
            (connection->record.is_listener && !all))
            continue;
        entries[count] = pollfd{connection->record.fd, connection->record.pollfd->events, 0};
        owners[count++] = connection;
    }
    if (count == 0 || poll_once(entries, static_cast<nfds_t>(count), 0) <= 0)
        return 0;
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        if (entries[i].revents) {
            report_ready(owners[i], entries[i].revents);
            ++ready;
        }
    }
    return ready;
}

} // namespace

// Puts the listener entries in the readiness set, or takes them out.
void arm_listeners(queue_state *state, bool armed)
{
    if (armed == state->listeners_armed)
        return;
    state->listeners_armed = armed;
    for (wirelet_list_node *node = state->queue->connections.first; node; node = node->next) {
        if (connection_of(node)->is_listener)
            epoll_sync(state, wirelet::detail::state_of(connection_of(node)));
    }
}

// One wait of the readiness set. Listener entries are in it only while
// the pass watches them (all), and entries the set refused are looked at
// beside it without waiting.
int wait_readiness_set(queue_state *state, int all, int timeout)
{
    wirelet_queue *queue = state->queue;
    arm_listeners(state, all != 0);
    int aside_ready = 0;
    if (state->aside > 0)
        aside_ready = poll_aside(state, all);
    constexpr int k_events = 64;
    epoll_event events[k_events];
    int count = ::epoll_wait(state->epoll_fd, events, k_events, aside_ready > 0 ? 0 : timeout);
    if (count < 0)
        return aside_ready > 0 ? aside_ready : -1;
    int found = 0;
    for (int i = 0; i < count; ++i) {
        auto *connection = static_cast<connection_state *>(events[i].data.ptr);
        if (!connection) {
            if (queue->fds && queue->is_server)
                queue->fds[0].revents = static_cast<short>(events[i].events & 0xFFFF);
        } else if (connection->record.pollfd) {
            events[found++] = events[i];
        }
    }
    // What is ready joins the end of the ready list in the order of the
    // connections, however the kernel listed it, so that connections ready
    // together are served in their order. Insertion sort: a wake-up reports
    // a handful of entries.
    auto order_of = [](const epoll_event &event) {
        return static_cast<const connection_state *>(event.data.ptr)->order;
    };
    for (int i = 1; i < found; ++i) {
        epoll_event item = events[i];
        int at = i;
        for (; at > 0 && order_of(events[at - 1]) > order_of(item); --at)
            events[at] = events[at - 1];
        events[at] = item;
    }
    for (int i = 0; i < found; ++i)
        report_ready(static_cast<connection_state *>(events[i].data.ptr),
                     static_cast<short>(events[i].events & 0xFFFF));
    return count + aside_ready;
}

const readiness k_epoll_readiness = {epoll_rebuilt, epoll_sync, wait_readiness_set, epoll_forget};

} // namespace wirelet::detail
