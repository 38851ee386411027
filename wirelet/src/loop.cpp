// The poll set and the pass that reacts to it, dispatch, the loop and waits.
#include <cstdlib>
#include <sys/epoll.h>
#include <unistd.h>

#include "alloc.hpp"
#include "common/io.hpp"
#include "internal.hpp"
#include "state.hpp"
#include "wirelet.h"

using namespace wirelet::detail;
using namespace common;

namespace {

// The monotonic clock, read in one place for both of the loop's measures.
[[gnu::noinline]] timespec clock_now()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

long long now_ms()
{
    timespec now = clock_now();
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How long a server stops accepting when it has no descriptor left.
constexpr int k_accept_pause_ms = 100;
// Passes in a row that may dispatch read-ahead frames without a poll.
constexpr int k_max_polls_skipped = 8;
constexpr short k_socket_events = POLLIN | POLLHUP;
constexpr short k_socket_events_with_output = POLLIN | POLLOUT | POLLHUP;

wirelet_connection *connection_of(wirelet_list_node *node)
{
    return static_cast<wirelet_connection *>(node->data);
}

short socket_events(const wirelet_connection *connection)
{
    return connection->send_queue.first ? k_socket_events_with_output : k_socket_events;
}

enum class take_result { nothing, ready, not_dispatched, ended };

take_result take_message(wirelet_connection *connection, wirelet_ready_message *out,
                         read_mode mode = read_mode::only_now)
{
    switch (receive_step(connection, mode)) {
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
        epoll_sync(state, connection);
    }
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

// While the loop, a dispatch or a wait runs on a queue, what its callbacks
// send is gathered for its next pass. When the outermost of them ends,
// nothing would write what the last callbacks gathered, so it goes now.
// The scopes of a thread form a stack, for the end of the process.
struct pass_scope;
[[gnu::tls_model("initial-exec")]] thread_local pass_scope *active_passes = nullptr;

struct pass_scope {
    queue_state *state;
    pass_scope *outer;
    explicit pass_scope(queue_state *running) : state(running), outer(active_passes)
    {
        ++state->passes;
        active_passes = this;
    }
    ~pass_scope()
    {
        active_passes = outer;
        if (--state->passes == 0)
            write_all_gathered(state);
    }
    pass_scope(const pass_scope &) = delete;
    pass_scope &operator=(const pass_scope &) = delete;
};

// A callback that ends the process (the default closed-connection callback
// does) would lose what its pass gathered: the end of the process writes
// it. Only in the process whose queue it is: a child of fork() that exits
// must not write its parent's frames a second time.
[[gnu::destructor]] void write_gathered_at_exit()
{
    pid_t self = ::getpid();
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

enum class walk_result { again, ready, failed };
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
// when it watches them (all).
connection_state *first_served(queue_state *state, int all)
{
    for (connection_state *c = state->ready_first; c; c = c->ready_next) {
        if (c->record.pollfd && (all || !c->record.is_listener))
            return c;
    }
    return nullptr;
}

// Serves the ready list from its head: each entry leaves it as it is
// visited, and one with more to give (a whole frame read ahead) joins its
// end again, so a connection that floods waits its turn behind every other
// ready one. Ends with the first message.
walk_result serve_ready(queue_state *state, int all, wirelet_ready_message *out)
{
    while (connection_state *c = first_served(state, all)) {
        auto revents = static_cast<short>(c->reported | (c->buffered ? POLLIN : 0));
        c->reported = 0;
        unlink_ready(c);
        bool listener = c->record.is_listener != 0;
        switch (visit(&c->record, revents, state->queue, out)) {
        case visit_result::ready: return walk_result::ready;
        case visit_result::failed: return walk_result::failed;
        case visit_result::restart: return walk_result::again;
        case visit_result::next: break;
        }
        // A listener's callback may have freed any record, its own too (the
        // list holds only live ones); a socket's visit runs no callback and
        // may have changed the events it waits for.
        if (!listener)
            epoll_sync(state, c);
    }
    return walk_result::again;
}

// Adds what one wake-up reported to the end of the ready list, in the order
// of the connections (however the kernel listed them), so that connections
// ready together are served in their order.
void report_all(connection_state **reported, short *events, int count)
{
    // Insertion sort: a wake-up reports a handful of entries.
    for (int i = 1; i < count; ++i) {
        connection_state *item = reported[i];
        short item_events = events[i];
        int at = i;
        for (; at > 0 && reported[at - 1]->order > item->order; --at) {
            reported[at] = reported[at - 1];
            events[at] = events[at - 1];
        }
        reported[at] = item;
        events[at] = item_events;
    }
    for (int i = 0; i < count; ++i)
        report_ready(reported[i], events[i]);
}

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
    connection_state *reported[k_events];
    short reported_events[k_events];
    int found = 0;
    for (int i = 0; i < count; ++i) {
        auto revents = static_cast<short>(events[i].events & 0xFFFF);
        auto *connection = static_cast<connection_state *>(events[i].data.ptr);
        if (!connection) {
            if (queue->fds && queue->is_server)
                queue->fds[0].revents = revents;
            continue;
        }
        if (connection->record.pollfd) {
            reported[found] = connection;
            reported_events[found++] = revents;
        }
    }
    report_all(reported, reported_events, found);
    return count + aside_ready;
}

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

// Wakes up when an entry is ready, or at the timeout, adding what is ready
// to the ready list: poll(2) over the set, or the readiness set, which
// reports only the ready entries. What the ready list already holds
// (frames read ahead, entries reported before and not yet served) is served
// without asking the kernel, and every few passes served from it alone a
// look without waiting lets the other entries in. Returns the count of
// ready entries; 0 timed out; -1 the wait failed (interrupted).
int wait_ready(queue_state *state, int all, int timeout)
{
    wirelet_queue *queue = state->queue;
    bool waiting = first_served(state, all) != nullptr;
    if (waiting && state->polls_skipped < k_max_polls_skipped) {
        ++state->polls_skipped;
        return 1;
    }
    state->polls_skipped = 0;
    if (waiting)
        timeout = 0;
    int polled = state->epoll_fd < 0 ? poll_set(state, all, timeout)
                                     : wait_readiness_set(state, all, timeout);
    // A look that did not wait because work was at hand did not time
    // out.
    queue->timed_out = polled == 0 && !waiting ? 1 : 0;
    if (waiting)
        return polled > 0 ? polled + 1 : 1;
    return polled;
}

constexpr long long k_no_deadline = -1;

// The one socket of a wait that needs no poll: a client's connection with
// nothing read ahead or queued, no timeout callback to ask, and no listener
// to watch. NULL when the wait must poll.
wirelet_connection *sole_socket(wirelet_queue *queue, queue_state *state, int all)
{
    if (queue->is_server || queue->nfds_sockets != 1 || (all && queue->nfds_all != 1) ||
        queue->timeout_callback || state->ready_first || state->output_first || state->doomed ||
        state->aside)
        return nullptr;
    for (wirelet_list_node *node = queue->connections.first; node; node = node->next) {
        wirelet_connection *connection = connection_of(node);
        if (connection->is_listener)
            continue;
        return connection->pollfd && !connection->closed &&
                       wirelet::detail::state_of(connection)->sent_since_read <=
                           wirelet::detail::k_blocking_read_after
                   ? connection
                   : nullptr;
    }
    return nullptr;
}
constexpr int k_deadline_passed = 3;

// A wait whose peer runs on another CPU gets its answer in microseconds,
// while waking a thread that blocked costs tens of them: so the single
// socket's wait first reads without blocking for a while. Never where the
// thread can run on one CPU only (there the peer could not run while it
// spins), and the spin adapts: it grows towards the time answers took and
// shrinks after answers that came too late to be caught, down to none;
// a wait that blocked and was answered soon brings it back.
constexpr unsigned k_spin_most_ns = 50000;
constexpr unsigned k_cpus_look_ns = 100000000;

// Nanoseconds of the monotonic clock, wrapping every four seconds: the
// spin only measures intervals far shorter than that, in 32-bit
// arithmetic, which the device does cheaply.
unsigned monotonic_ns()
{
    timespec now = clock_now();
    return static_cast<unsigned>(now.tv_sec) * 1000000000u + static_cast<unsigned>(now.tv_nsec);
}

// The budget for a wait that took took ns: twice that, at most the most.
unsigned twice_capped(unsigned took)
{
    return took < k_spin_most_ns / 2 ? took * 2 : k_spin_most_ns;
}

// Spins, looking without waiting: at the one socket of a wait that reads
// (only) or at the whole set. Returns what the last look found: for the
// socket a take_result, for the set the count of ready entries; 0 when the
// spin found nothing or did not start. begun is set (non-zero) when the
// wait is timed for learn_from_block().
int spin(queue_state *state, wirelet_connection *only, wirelet_ready_message *out, int all,
         unsigned &begun)
{
    if (state->spin_off)
        return 0;
    // The allowed CPUs may change under a running process: they are counted
    // again every tenth of a second while the wait may spin, and every
    // 1024th wait while it may not (without reading the clock, which would
    // cost a wait on one CPU for nothing).
    if (!state->spin_cpus) {
        if (++state->waits_unlooked < 1024)
            return 0;
        state->waits_unlooked = 0;
        state->spin_cpus = on_several_cpus();
        if (!state->spin_cpus)
            return 0;
    }
    unsigned now = monotonic_ns() | 1;
    if (now - state->cpus_looked_ns > k_cpus_look_ns) {
        state->cpus_looked_ns = now;
        if (!(state->spin_cpus = on_several_cpus()))
            return 0;
    }
    begun = now;
    if (state->spin_budget_ns == 0)
        return 0;
    ++state->spins;
    do {
        int found = only ? static_cast<int>(take_message(only, out, read_mode::only_now))
                         : wait_ready(state, all, 0);
        if (found > 0) {
            // Caught: the next spin may last twice as long as this one did.
            unsigned budget = twice_capped(monotonic_ns() - begun);
            if (budget > state->spin_budget_ns)
                state->spin_budget_ns = budget;
            begun = 0;
            return found;
        }
    } while (monotonic_ns() - begun < state->spin_budget_ns);
    return 0;
}

// After a wait that blocked: an answer that came within the longest spin
// would have been caught by a longer one; one that came later halves it.
void learn_from_block(queue_state *state, unsigned begun)
{
    unsigned took = monotonic_ns() - begun;
    unsigned budget = took < k_spin_most_ns ? twice_capped(took) : state->spin_budget_ns / 2;
    state->spin_budget_ns = budget < 1000 ? 0 : budget;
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
                 const connection_watch *waiter, long long deadline = k_no_deadline)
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
        if (waiter && deadline == k_no_deadline) {
            if (wirelet_connection *only = sole_socket(queue, state, all)) {
                // Nothing else to watch: the read itself waits, as the poll
                // would have, and its end of stream is the hang-up.
                queue->timed_out = 0;
                unsigned begun = 0;
                auto taken = static_cast<take_result>(spin(state, only, ready, all, begun));
                if (taken == take_result::nothing)
                    taken = take_message(only, ready, read_mode::wait);
                if (begun)
                    learn_from_block(state, begun);
                switch (taken) {
                case take_result::ready: return 1;
                case take_result::ended:
                    close_after_hangup(only, queue);
                    if (!rebuild_poll_set(queue))
                        return -1;
                    break;
                default: break;
                }
                continue;
            }
        }
        long long resume = state->accept_resume_ms;
        if (resume && listening_of(queue) != 0) {
            if (now_ms() >= resume)
                state->accept_resume_ms = 0;
            else
                timeout = bounded_timeout(timeout, resume);
            queue->fds[0].events = state->accept_resume_ms ? 0 : POLLIN;
            epoll_rebuilt_listening(state);
        }
        // A wait spins before it polls, as before it reads.
        int wait_ms = bounded_timeout(timeout, deadline);
        unsigned begun = 0;
        int polled = waiter && wait_ms != 0 ? spin(state, nullptr, nullptr, all, begun) : 0;
        if (polled <= 0) {
            polled = wait_ready(state, all, wait_ms);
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
                // this poll reported are served meanwhile.
                state->accept_resume_ms = now_ms() + k_accept_pause_ms;
                queue->fds[0].events = 0;
                epoll_rebuilt_listening(state);
            } else {
                if (!rebuild_poll_set(queue))
                    return -1;
                continue;
            }
        }
        switch (serve_ready(state, all, ready)) {
        case walk_result::ready: return 1;
        case walk_result::failed: return -1;
        case walk_result::again: break;
        }
    }
}

// The loop's body, shared by the loop and a dispatch: the held-back
// messages first, then each message as it comes, the held-back ones of its
// connection after it, until the loop is stopped or, with most, that many
// have been dispatched without waiting. Returns the count; -1 when a pass
// failed.
int run_passes(wirelet_queue *queue, int most)
{
    pass_scope scope(wirelet::detail::state_of(queue));
    {
        list_cursor cursor(queue->connections.first);
        while (wirelet_list_node *node = cursor.take())
            wirelet_run_pending_callbacks(queue, connection_of(node));
    }
    int dispatched = 0;
    while (queue->running && (!most || dispatched < most)) {
        wirelet_ready_message message;
        // A deadline that has already passed: every wait inside is a look.
        int read = read_message(queue, &message, 1, nullptr, most ? now_ms() : k_no_deadline);
        if (read < 0)
            return -1;
        if (read != 1) {
            if (most)
                break;
            continue;
        }
        connection_watch watch(message.connection);
        wirelet_do_callback(queue, &message);
        if (!watch.gone)
            wirelet_run_pending_callbacks(queue, message.connection);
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

} // namespace

namespace wirelet::detail {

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
    use_epoll(state);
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
    epoll_rebuilt(state);
    state->adopted_fds = queue->fds;
}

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
    if (!queue || !connection || !connection->pending.first)
        return;
    // Mid-frame, the socket's next bytes belong to the frame being read; the
    // held-back messages wait for the next dispatch on this connection.
    if (connection->receive_state == WIRELET_RECEIVE_READING)
        return;
    connection_watch watch(connection);
    held_frame saved = take_held_frame(connection);
    // Each replayed frame has one owner at a time: the element until it is
    // loaded, then the connection, so that a nested wait in the callback
    // frees it as it begins its own frame. Elements that such a wait holds
    // back join the same list and are replayed in turn.
    while (wirelet_list_node *node = connection->pending.first) {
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
        if (watch.gone) {
            std::free(saved.buffer);
            return;
        }
        if (connection->receive_state == WIRELET_RECEIVE_READING) {
            // A nested wait stopped in the middle of a frame; that frame
            // stays, and the rest of the list waits for a later dispatch.
            std::free(saved.buffer);
            return;
        }
        std::free(connection->receive_buffer);
        connection->receive_buffer = nullptr;
        connection->receive_length = 0;
    }
    restore_held_frame(connection, saved);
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

namespace {

// What ended a wait, beside the results both waits share: the port's frame
// is held (0), or the loop was stopped before it came.
constexpr int k_wait_stopped = 2;

int wait_for_port(wirelet_connection *connection, int port, int all, long long deadline)
{
    if (!connection || !connection->queue)
        return -1;
    if (port == 0)
        return -2;
    wirelet_queue *queue = connection->queue;
    if (!queue->fds && !rebuild_poll_set(queue))
        return -1;
    bool was_running = queue->running != 0;
    queue->running = 1;
    pass_scope scope(wirelet::detail::state_of(queue));
    connection_watch watch(connection);
    int result = 0;
    for (;;) {
        wirelet_ready_message message;
        int read = read_message(queue, &message, all, &watch, deadline);
        if (read <= 0) {
            result = read == 0 ? k_wait_stopped : read;
            break;
        }
        if (read == k_deadline_passed) {
            result = 1;
            break;
        }
        if (message.port == port && message.connection == connection)
            break;
        if (all || message.port == 0) {
            wirelet_do_callback(queue, &message);
        } else {
            wirelet_message_element *element =
                wirelet_create_receive_message_element(message.connection, message.port);
            if (element && !hold_back(connection, element))
                wirelet_destroy_message_element(element);
        }
        if (watch.gone) {
            result = -1;
            break;
        }
        if (!queue->running) {
            result = k_wait_stopped;
            break;
        }
        // Other messages that keep coming do not stretch a bounded wait.
        if (deadline != k_no_deadline && now_ms() >= deadline) {
            result = 1;
            break;
        }
    }
    queue->running = was_running && queue->running ? 1 : 0;
    return watch.gone ? -1 : result;
}

} // namespace

extern "C" {

int wirelet_wait_for_port(wirelet_connection *connection, int port, int all)
{
    // This wait reports a stop as it reports the frame, as it always has.
    int result = wait_for_port(connection, port, all, k_no_deadline);
    return result == k_wait_stopped ? 0 : result;
}

int wirelet_wait_for_port_timeout(wirelet_connection *connection, int32_t port, int all,
                                  int timeout_ms)
{
    long long deadline = timeout_ms < 0 ? k_no_deadline : now_ms() + timeout_ms;
    return wait_for_port(connection, port, all, deadline);
}

} // extern "C"
