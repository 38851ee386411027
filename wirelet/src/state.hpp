// What the library keeps about queues and connections beyond their public
// records: the read-ahead of each connection, and the queue's lists of
// connections that need the loop without a poll telling it so.
#pragma once

#include <cstddef>
#include <poll.h>
#include <sys/types.h>

#include "wirelet.h"

namespace wirelet::detail {

struct queue_state;
struct connection_state;
struct readiness;

// Bytes a connection reads from its socket at a time. Small frames are cut
// out of it, so a burst of them costs one read; a large body is read straight
// into its frame. Small, since what a read takes of a large frame's body is
// copied out of it once more: 2 KiB still holds some forty small messages.
// Allocated on the first read, freed with the connection.
constexpr int k_read_ahead_size = 2 * 1024;

// Frames sent while a poll set watches their connection are gathered up to
// this many bytes and written together by the next pass or wait: a burst of
// small frames then costs one system call instead of one each. Freed once
// written on connections that compose elsewhere (a server's), so an idle
// peer costs nothing.
constexpr int k_gather_size = 16 * 1024;

// A queued piece whose bytes are the sender's own, lent by wirelet_send_lent()
// until wirelet_settle_lent() copies them. The element record comes first, so
// that freeing the element frees the piece; its data is never freed while
// lent.
struct lent_piece {
    wirelet_message_element element;
    lent_piece *next;
};

// A connection record as the library allocates it: the public record first,
// so that a pointer to one is a pointer to the other.
struct connection_state {
    wirelet_connection record;
    queue_state *owner;   // NULL for a record made without a queue
    unsigned char *ahead; // read-ahead bytes, not yet cut into frames
    int ahead_begin;      // first unread byte of ahead
    int ahead_end;        // one past the last
    bool at_end;          // the socket reported its end; buffered frames go first
    bool buffered;        // ahead holds a whole frame: ready without a poll
    bool on_ready;        // on the queue's ready list
    short reported;       // events a poll reported that no visit has served yet
    connection_state *ready_prev;
    connection_state *ready_next;
    bool has_output; // on the queue's output list
    connection_state *output_prev;
    connection_state *output_next;
    bool doomed;      // past a limit: closed by the next pass
    bool out_of_room; // the last write came up short: wait for room to be reported
    long queued_cost; // send_queue, counted as element_cost()
    long held_cost;   // pending, likewise
    int order;        // place in the queue's connections at the last rebuild
    int epoll_events; // events registered in the readiness set; -1 none
    bool aside;       // refused by the readiness set: polled beside it
    // Lent pieces of send_queue, in its order: they leave it only from its
    // head, so the first of them is the only one a write can finish.
    lent_piece *lent_first;
    lent_piece *lent_last;
    // Frames sent while a poll set watches the connection, gathered for one
    // write by the next pass, wait or release (or when the next frame does
    // not fit). Only while send_queue is empty, so the order holds: what
    // the socket does not take goes to send_queue.
    unsigned char *gathered;
    int gathered_length;
    unsigned written_round; // the queue's write round of its last frame written at once
};

inline connection_state *state_of(wirelet_connection *connection)
{
    return reinterpret_cast<connection_state *>(connection);
}

// One per queue, allocated with its public record by wirelet_init().
struct queue_state {
    wirelet_queue *queue;
    // Connections with work, in the order they are served: a whole frame
    // read ahead, events a poll reported, or messages a wait held back. Each
    // visit takes the first and one frame from it, and a connection with
    // more joins at the end, so ready connections take turns however many
    // frames any one of them has, read ahead or held back.
    connection_state *ready_first;
    connection_state *ready_last;
    connection_state *output_first; // connections with queued frames
    int polls_skipped;              // passes in a row served from read-ahead alone
    int doomed;                     // connections to close at the next pass
    long output_limit;              // cost of a connection's queued frames; 0 the default
    long held_limit;                // cost of its held-back messages; 0 the default
    long long accept_resume_ms;     // accepting paused (no descriptors left) until then
    const readiness *back_end;      // how the queue waits for readiness
    int epoll_fd;                   // the readiness set; -1 when poll(2) is used
    bool epoll_tried;
    bool listeners_armed;      // listener entries are in the readiness set
    int listen_events;         // events registered for the listening socket; -1 none
    int aside;                 // entries polled beside the readiness set
    const pollfd *adopted_fds; // the poll set the lists and the readiness set follow
    pid_t maker;               // the process that made the queue
    int passes;                // loops, dispatches and waits running on it
    unsigned write_round;      // counts the passes' writes of queued and gathered frames
    // The spin of a wait before it blocks (see spin_for_frame()).
    bool spin_off;           // switched off by WIRELET_NO_SPIN
    bool spin_cpus;          // the thread may run on two CPUs or more, at the last look
    unsigned spin_budget_ns; // how long the next wait may spin
    unsigned cpus_looked_ns; // when the allowed CPUs were last counted (wrapping)
    unsigned waits_unlooked; // waits since the allowed CPUs were counted, while on one
    unsigned spins;          // waits that spun, for the tests
};

// The process's id.
pid_t this_process();
// Whether the environment variable of that name is set to anything but ""
// or 0.
bool switched_off(const char *name);
// Whether the calling thread may run on two CPUs or more.
bool on_several_cpus();

// What a queued or held-back frame costs in memory: its bytes and the
// records that hold it, counted alike for every frame so that a flood of
// tiny frames is bounded as well as a few large ones.
inline long element_cost(const wirelet_message_element *element)
{
    return static_cast<long>(element->length) + 64;
}

constexpr long k_default_limit = 4L * 1024 * 1024;

inline long output_limit_of(const queue_state *state)
{
    return state && state->output_limit > 0 ? state->output_limit : k_default_limit;
}
inline long held_limit_of(const queue_state *state)
{
    return state && state->held_limit > 0 ? state->held_limit : k_default_limit;
}

// How a queue learns which of its entries are ready: a back end, chosen
// when its poll set is first adopted. poll(2) over the public poll set
// keeps nothing of its own; the readiness set (epoll), which reports only
// what is ready and so costs what is ready rather than what is connected,
// is kept in step with the poll set through these calls.
struct readiness {
    // The poll set was rebuilt: every entry is registered anew, the
    // connections numbered in their order.
    void (*rebuild)(queue_state *state);
    // One entry's requested events may have changed; NULL stands for the
    // listening socket, whose events rest while accepting is paused.
    void (*sync)(queue_state *state, connection_state *connection);
    // Waits up to timeout milliseconds and adds what is ready to the ready
    // list. Returns the count of ready entries; 0 timed out; -1 failed.
    int (*wait)(queue_state *state, int all, int timeout);
    // The connection's record is about to be freed.
    void (*forget)(queue_state *state, connection_state *connection);
};
extern const readiness k_poll_readiness;
extern const readiness k_epoll_readiness;
// Chooses the queue's back end on first use: the readiness set where the
// system has one and WIRELET_NO_EPOLL does not switch it off, else poll(2).
void choose_readiness(queue_state *state);

// Whether nothing waits to be written on the connection.
inline bool output_done(const connection_state *connection)
{
    return !connection->record.send_queue.first && connection->gathered_length == 0;
}

// Writes the gathered frames with one call that does not wait; what the
// socket does not take is queued behind, watched for room. A failed write
// drops them, as it drops a queued frame.
void write_gathered(connection_state *connection);

// Marks the connection for closing by the next pass, as if its peer had
// hung up; sends to it are refused from now on.
void doom(connection_state *connection);
// Adds the connection to its queue's output list (when it has a queue).
void join_output(connection_state *connection);
void leave_output(connection_state *connection);

// A queue as wirelet_init() allocates it: the public record first.
struct queue_record {
    wirelet_queue record;
    queue_state state;
};

// Every queue is made by wirelet_init(), so its state is beside it; NULL for
// NULL.
inline queue_state *state_of(wirelet_queue *queue)
{
    return queue ? &reinterpret_cast<queue_record *>(queue)->state : nullptr;
}
// Makes the queue and its state, zeroed; NULL when no memory.
wirelet_queue *make_queue();
// Releases what the state holds and frees the queue with it.
void free_queue(wirelet_queue *queue);

// Whether the connection holds back messages the loop may replay now: not
// in the middle of a frame, whose socket bytes come first.
inline bool held_to_replay(const connection_state *connection)
{
    return connection->record.pending.first &&
           connection->record.receive_state != WIRELET_RECEIVE_READING;
}

// Notes whether the read-ahead holds a whole frame: a connection with such
// a frame, reported events or messages to replay is on its queue's ready
// list (at the end when it joins), and one with none of them leaves it.
void update_buffered(connection_state *connection);
// Adds events a poll reported; the connection joins the end of the ready
// list unless it is on it already.
void report_ready(connection_state *connection, short revents);
// Takes the connection off the ready list.
void unlink_ready(connection_state *connection);
// Takes the connection off every list of its queue before it is freed.
void unlink_connection(connection_state *connection);

inline int ahead_count(const connection_state *connection)
{
    return connection->ahead_end - connection->ahead_begin;
}

// Whether the read-ahead holds a whole frame, its prefix included.
inline bool holds_whole_frame(const connection_state *connection)
{
    int count = ahead_count(connection);
    if (count < 2)
        return false;
    const unsigned char *at = connection->ahead + connection->ahead_begin;
    return count >= 2 + ((at[0] << 8) | at[1]);
}

} // namespace wirelet::detail
