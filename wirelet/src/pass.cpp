// The pass: what the loop and the waits do each time round, by the loop's
// rules: close what must close, write what is queued, wait for readiness,
// then serve the ready connections in turn, one message at a time.
#include <cstdlib>
#include <unistd.h>

#include "alloc.hpp"
#include "common/io.hpp"
#include "internal.hpp"
#include "pass.hpp"
#include "state.hpp"
#include "wirelet.h"

using namespace wirelet::detail;
using namespace common;

namespace {

// The pass scopes of this thread, innermost first.
[[gnu::tls_model("initial-exec")]] thread_local pass_scope *active_passes = nullptr;

// How long a server stops accepting when it has no descriptor left.
constexpr int k_accept_pause_ms = 100;

// Passes in a row that may dispatch read-ahead frames without a poll.
constexpr int k_max_polls_skipped = 8;

void close_after_hangup(wirelet_connection *connection, wirelet_queue *queue)
{
    if (connection->pollfd)
        connection->pollfd->revents = 0;
    connection->closed = 1;
    wirelet_do_close_conn(connection, queue);
}

// Frames queued since the last poll go out before the next one when their
// sockets take them at once: waiting for the poll to report room first would
// cost a poll, and a wake-up, per frame sent from a callback. A full socket
// keeps the rest queued for the output event. Only connections with queued
// frames are visited, and no callback runs here.
void write_queued_frames(queue_state *state)
{
    ++state->write_round;
    connection_state *next = nullptr;
    for (connection_state *connection = state->output_first; connection; connection = next) {
        next = connection->output_next;
        wirelet_connection *record = &connection->record;
        if (record->closed || !record->pollfd)
            continue;
        write_gathered(connection);
        // A socket that just came up short has no room yet; trying again
        // before the poll reports some would only fail.
        if (record->send_queue.first && !connection->out_of_room)
            write_queue_now(record);
        if (output_done(connection))
            leave_output(connection);
        record->pollfd->events = socket_events(record);
        state->back_end->sync(state, connection);
    }
}

// A callback that ends the process (the default closed-connection callback
// does) would lose what its pass gathered: the end of the process writes
// it. Only in the process whose queue it is: a child of fork() that exits
// must not write its parent's frames a second time.
[[gnu::destructor]] void write_gathered_at_exit()
{
    pid_t self = this_process();
    for (pass_scope *scope = active_passes; scope; scope = scope->outer) {
        if (scope->state->maker == self)
            write_all_gathered(scope->state);
    }
}

// Connections past a limit leave through the hang-up path: the
// closed-connection callback sees them marked closed, then they are freed.
// False when there was none to close (one is being closed further out).
bool close_doomed(wirelet_queue *queue)
{
    bool closed_any = false;
    list_cursor cursor(queue->connections.first);
    while (wirelet_list_node *node = cursor.take()) {
        wirelet_connection *connection = connection_of(node);
        if (wirelet::detail::state_of(connection)->doomed && !connection->closed) {
            close_after_hangup(connection, queue);
            closed_any = true;
        }
    }
    return closed_any;
}

enum class walk_result { again, ready, held, failed };

enum class visit_result { next, ready, restart, failed };

// Reacts to one entry's events. Listener callbacks run here and may add or
// remove entries, close connections or wait themselves; after one, the
// record is not touched again.
visit_result visit(wirelet_connection *connection, short revents, wirelet_queue *queue,
                   wirelet_ready_message *out)
{
    pollfd *entry = connection->pollfd;
    if (!entry)
        return visit_result::next;
    if (connection->is_listener) {
        if (!revents)
            return visit_result::next;
        entry->revents = 0;
        entry->events = static_cast<short>(connection->listener_events);
        connection->listener_callback(connection->fd, revents, connection->connection_data);
        return visit_result::next;
    }
    // Already being closed further out (its closed-connection callback
    // is waiting): the hang-up it reports again is that same one.
    if (connection->closed) {
        entry->revents = 0;
        return visit_result::next;
    }
    // Data that arrived before the hang-up is read first; the connection
    // is closed when the read finds the end of the stream, or when the
    // hang-up comes without input.
    if ((revents & POLLHUP) && !(revents & POLLIN)) {
        close_after_hangup(connection, queue);
        return rebuild_poll_set(queue) ? visit_result::restart : visit_result::failed;
    }
    if (revents & POLLIN) {
        take_result taken = take_message(connection, out);
        if (taken == take_result::ready) {
            entry->revents = 0;
            return visit_result::ready;
        }
        if (taken == take_result::ended) {
            close_after_hangup(connection, queue);
            return rebuild_poll_set(queue) ? visit_result::restart : visit_result::failed;
        }
    }
    if ((revents & POLLOUT) && write_queue_now(connection) == 0 &&
        output_done(wirelet::detail::state_of(connection)))
        leave_output(wirelet::detail::state_of(connection));
    entry->revents = 0;
    entry->events = socket_events(connection);
    return visit_result::next;
}

// Whether the ready list holds an entry this pass serves: listeners only
// when it watches them (all), and connections whose only work is replaying
// held-back messages only when the pass replays them (held). A wait leaves
// them for the loop: it holds back what it does not wait for.
connection_state *first_served(queue_state *state, int all, bool held)
{
    for (connection_state *c = state->ready_first; c; c = c->ready_next) {
        if (c->record.pollfd && (all || !c->record.is_listener) &&
            (held || c->buffered || c->reported))
            return c;
    }
    return nullptr;
}

// Serves the ready list from its head: each entry leaves it as it is
// visited, and one with more to give (a whole frame read ahead, held-back
// messages) joins its end again, so a connection that floods waits its turn
// behind every other ready one. Ends with the first message, or with a
// connection whose turn is to replay one held-back message (held): those
// came before anything its socket still has, so they go first.
walk_result serve_ready(queue_state *state, int all, wirelet_ready_message *out, bool held)
{
    while (connection_state *c = first_served(state, all, held)) {
        if (held && held_to_replay(c)) {
            unlink_ready(c);
            out->connection = &c->record;
            return walk_result::held;
        }
        auto revents = static_cast<short>(c->reported | (c->buffered ? POLLIN : 0));
        c->reported = 0;
        unlink_ready(c);
        bool listener = c->record.is_listener != 0;
        switch (visit(&c->record, revents, state->queue, out)) {
        case visit_result::ready:
            // Held-back messages keep it on the list.
            update_buffered(c);
            return walk_result::ready;
        case visit_result::failed: return walk_result::failed;
        case visit_result::restart: return walk_result::again;
        case visit_result::next: break;
        }
        // A listener's callback may have freed any record, its own too (the
        // list holds only live ones); a socket's visit runs no callback and
        // may have changed the events it waits for.
        if (!listener) {
            state->back_end->sync(state, c);
            update_buffered(c);
        }
    }
    return walk_result::again;
}

} // namespace

namespace wirelet::detail {

// The monotonic clock, read in one place for both of the loop's measures.
timespec clock_now()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

int poll_one_for(int fd, short events, int timeout, short *revents)
{
    pollfd entry{fd, events, 0};
    long long deadline = now_ms() + timeout;
    for (;;) {
        int result = ::poll(&entry, 1, timeout);
        if (result >= 0 || errno != EINTR) {
            *revents = entry.revents;
            return result;
        }
        if (timeout >= 0) {
            long long left = deadline - now_ms();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

long long now_ms()
{
    timespec now = clock_now();
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

constexpr short k_socket_events = POLLIN | POLLHUP;

constexpr short k_socket_events_with_output = POLLIN | POLLOUT | POLLHUP;

short socket_events(const wirelet_connection *connection)
{
    return connection->send_queue.first ? k_socket_events_with_output : k_socket_events;
}

take_result take_message(wirelet_connection *connection, wirelet_ready_message *out)
{
    switch (receive_step(connection, read_mode::only_now)) {
    case receive_result::complete: break;
    case receive_result::ended: return take_result::ended;
    default: return take_result::nothing;
    }
    wirelet_value port;
    if (wirelet_read_data(connection, &port) != 0 || port.type != WIRELET_TYPE_LONG)
        return take_result::not_dispatched;
    out->connection = connection;
    out->port = port.value.as_long;
    return take_result::ready;
}

// Writes what the queue's connections gathered.
void write_all_gathered(queue_state *state)
{
    connection_state *next = nullptr;
    for (connection_state *connection = state->output_first; connection; connection = next) {
        next = connection->output_next;
        write_gathered(connection);
        if (output_done(connection))
            leave_output(connection);
    }
}

pass_scope::pass_scope(queue_state *running) : state(running), outer(active_passes)
{
    ++state->passes;
    active_passes = this;
}

pass_scope::~pass_scope()
{
    active_passes = outer;
    if (--state->passes == 0)
        write_all_gathered(state);
}

// Wakes up when an entry is ready, or at the timeout, adding what is ready
// to the ready list: poll(2) over the set, or the readiness set, which
// reports only the ready entries. What the ready list already holds
// (frames read ahead, entries reported before and not yet served) is served
// without asking the kernel, and every few passes served from it alone a
// look without waiting lets the other entries in. Returns the count of
// ready entries; 0 timed out; -1 the wait failed (interrupted).
int wait_ready(queue_state *state, int all, int timeout, bool held)
{
    wirelet_queue *queue = state->queue;
    bool waiting = first_served(state, all, held) != nullptr;
    if (waiting && state->polls_skipped < k_max_polls_skipped) {
        ++state->polls_skipped;
        return 1;
    }
    state->polls_skipped = 0;
    if (waiting)
        timeout = 0;
    int polled = state->back_end->wait(state, all, timeout);
    // A look that did not wait because work was at hand did not time
    // out.
    queue->timed_out = polled == 0 && !waiting ? 1 : 0;
    if (waiting)
        return polled > 0 ? polled + 1 : 1;
    return polled;
}

// The poll's timeout: the timeout callback's choice, shortened so that a
// bounded wait wakes at its deadline.
int bounded_timeout(int timeout, long long deadline)
{
    if (deadline == k_no_deadline)
        return timeout;
    long long left = deadline - now_ms();
    int until_deadline = left > 0 ? static_cast<int>(left) : 0;
    return timeout < 0 || timeout > until_deadline ? until_deadline : timeout;
}

// One pass; waiter is the wait's own connection, if a wait runs the pass,
// so that a wait whose connection closes ends instead of polling for ever.
// A bounded wait passes its deadline (monotonic milliseconds) and gets
// k_deadline_passed once a poll ends with the deadline behind it.
int read_message(wirelet_queue *queue, wirelet_ready_message *out, int all,
                 const connection_watch *waiter, long long deadline, bool held)
{
    wirelet_ready_message unused;
    wirelet_ready_message *ready = out ? out : &unused;
    queue_state *state = state_of(queue);
    if (!state)
        return -1;
    for (;;) {
        // A wait whose connection has closed ends with -1 even when the
        // closed-connection callback also stopped the loop: 0 would tell
        // the caller to read a reply from a freed record.
        if (waiter && waiter->gone)
            return -1;
        if (!queue->running)
            return 0;
        // A nested loop inside a callback takes the poll set away when it
        // ends; the pass builds a new one rather than poll nothing.
        if (!queue->fds && !rebuild_poll_set(queue))
            return -1;
        // A poll set built by a caller of the public step.
        if (queue->fds != state->adopted_fds)
            adopt_poll_set(state);
        if (state->doomed > 0 && close_doomed(queue)) {
            if (!rebuild_poll_set(queue))
                return -1;
            continue;
        }
        int timeout = -1;
        if (queue->timeout_callback) {
            timeout = queue->timeout_callback(queue, queue->timed_out, queue->timeout_data);
            if (!queue->running)
                return 0;
        }
        write_queued_frames(state);
        long long resume = state->accept_resume_ms;
        if (resume && listening_of(queue) != 0) {
            if (now_ms() >= resume)
                state->accept_resume_ms = 0;
            else
                timeout = bounded_timeout(timeout, resume);
            queue->fds[0].events = state->accept_resume_ms ? 0 : POLLIN;
            state->back_end->sync(state, nullptr);
        }
        // A wait spins before it polls. It sleeps in poll(2) even with one
        // socket to watch, never in a read: a sleeper in the read is woken
        // each time the peer drains some of what this side sent (the room
        // to write grew), one in poll only for what it asked for, so the
        // peer pays no wake-up of this process for each request it reads.
        int wait_ms = bounded_timeout(timeout, deadline);
        unsigned begun = 0;
        int polled = waiter && wait_ms != 0 ? spin(state, all, begun) : 0;
        if (polled <= 0) {
            polled = wait_ready(state, all, wait_ms, held);
            if (begun)
                learn_from_block(state, begun);
        }
        // An interrupted poll counts too: the deadline is fixed when the
        // wait begins, however often a signal wakes it.
        if (polled <= 0 && deadline != k_no_deadline && now_ms() >= deadline)
            return k_deadline_passed;
        if (polled <= 0) {
            if (!out)
                return 2;
            continue;
        }
        if (listening_of(queue) != 0 && queue->fds[0].revents) {
            queue->fds[0].revents = 0;
            errno = 0;
            if (wirelet_accept(queue) < 0 && (errno == EMFILE || errno == ENFILE)) {
                // No descriptor for the newcomer: it waits in the backlog
                // while the listening socket rests, instead of a poll that
                // reports it again at once, for ever; the connections that
                // this poll reported are served meanwhile. The listening
                // socket rests from the next pass on, which comes before any
                // poll.
                state->accept_resume_ms = now_ms() + k_accept_pause_ms;
            } else {
                if (!rebuild_poll_set(queue))
                    return -1;
                continue;
            }
        }
        switch (serve_ready(state, all, ready, held)) {
        case walk_result::ready: return 1;
        case walk_result::held: return k_held_turn;
        case walk_result::failed: return -1;
        case walk_result::again: break;
        }
    }
}

} // namespace wirelet::detail
