/*
 * Creates and frees a queue's private state and keeps the two linked lists through which
 * connections ask for service. The links sit inside the connections, so joining or leaving a list
 * allocates nothing and takes constant time; a flag per list makes repeated calls harmless.
 * Buffered frames, reported events and held messages lead to the ready list, unsent output to the
 * output list. A connection without an owner joins neither. unlink_connection() must run before a
 * connection is freed, or its neighbours would keep pointing at it.
 */
#include "state.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

#include "alloc.hpp"

namespace wirelet::detail {

pid_t this_process()
{
    // Through the one system call entry the library already imports: each
    // import costs the device's flash.
    return static_cast<pid_t>(::syscall(SYS_getpid));
}

bool switched_off(const char *name)
{
    const char *value = std::getenv(name);
    // Only the first character counts: "1" and "no" switch off, while "0" and "01" do not.
    return value && *value && *value != '0';
}

bool on_several_cpus()
{
    // Room for 1024 CPUs; a mask that does not fit has more than two.
    unsigned long words[1024 / (8 * sizeof(unsigned long))];
    long got = ::syscall(SYS_sched_getaffinity, 0, sizeof words, words);
    // EINVAL means the mask did not fit; after another failure a single CPU is assumed.
    if (got < 0)
        return errno == EINVAL;
    bool one = false;
    // The raw call returns the bytes it filled in; words past them are uninitialised and must not
    // be read.
    for (long i = 0; i < got / static_cast<long>(sizeof words[0]); ++i) {
        unsigned long word = words[i];
        if (!word)
            continue;
        // Clearing the lowest set bit leaves something only if there were two: 6 & 5 is 4, but 4 &
        // 3 is 0. The flag catches single bits spread over two words.
        if (one || (word & (word - 1)))
            return true;
        one = true;
    }
    return false;
}

wirelet_queue *make_queue()
{
    auto *made = allocate_zeroed<queue_record>();
    if (!made)
        return nullptr;
    made->state.queue = &made->record;
    made->state.back_end = &k_poll_readiness;
    // Zero is a valid descriptor, which free_queue() would close.
    made->state.epoll_fd = -1;
    made->state.listen_events = -1;
    made->state.maker = this_process();
    made->state.spin_off = switched_off("WIRELET_NO_SPIN");
    // The allowed CPUs are counted at the first wait, before which nothing
    // spins.
    made->state.waits_unlooked = 1023;
    return &made->record;
}

void free_queue(wirelet_queue *queue)
{
    if (!queue)
        return;
    queue_state *state = state_of(queue);
    if (state->epoll_fd >= 0)
        ::close(state->epoll_fd);
    std::free(reinterpret_cast<queue_record *>(queue));
}

void unlink_ready(connection_state *connection)
{
    if (!connection->on_ready)
        return;
    // Being on the list implies an owner, since join_ready() refuses connections without one.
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
    // Must be recomputed whenever the read-ahead changes. A connection already listed keeps its
    // place.
    connection->buffered = connection->ahead && holds_whole_frame(connection);
    if (connection->buffered || connection->reported || held_to_replay(connection))
        join_ready(connection);
    else
        unlink_ready(connection);
}

void report_ready(connection_state *connection, short revents)
{
    // Events accumulate until served: POLLIN followed by POLLOUT leaves both set.
    connection->reported = static_cast<short>(connection->reported | revents);
    join_ready(connection);
}

void join_output(connection_state *connection)
{
    queue_state *owner = connection->owner;
    if (connection->has_output || !owner)
        return;
    connection->output_prev = nullptr;
    // Joins at the front, so this list, unlike the ready list, keeps no order of arrival.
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
    // The owner counts each connection once, however often a limit is passed.
    if (connection->doomed)
        return;
    connection->doomed = true;
    if (connection->owner)
        ++connection->owner->doomed;
}

void unlink_connection(connection_state *connection)
{
    if (connection->owner)
        connection->owner->back_end->forget(connection->owner, connection);
    unlink_ready(connection);
    leave_output(connection);
    // Takes back what doom() counted, so that the owner's total covers only connections still
    // linked.
    if (connection->doomed && connection->owner)
        --connection->owner->doomed;
    connection->doomed = false;
}

} // namespace wirelet::detail
