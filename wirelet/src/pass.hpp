// What the loop's pass, its readiness back ends, the waits and the loop
// itself share.
#pragma once

#include <poll.h>
#include <time.h>

#include "common/io.hpp"
#include "guards.hpp"
#include "state.hpp"
#include "wirelet.h"

namespace wirelet::detail {

inline wirelet_connection *connection_of(wirelet_list_node *node)
{
    return static_cast<wirelet_connection *>(node->data);
}

// The monotonic clock, read in one place for all of the loop's measures.
timespec clock_now();
long long now_ms();

// Polls one descriptor for at most timeout milliseconds (negative: no
// limit), counting the time already spent when a signal interrupts the
// poll. Returns poll's result, the events in *revents.
int poll_one_for(int fd, short events, int timeout, short *revents);

// The events a connection's poll entry asks for: input, and room when
// frames are queued.
short socket_events(const wirelet_connection *connection);

enum class take_result { nothing, ready, not_dispatched, ended };
// Reads from the connection and, when a frame is whole, reads its port into
// out.
take_result take_message(wirelet_connection *connection, wirelet_ready_message *out);

constexpr long long k_no_deadline = -1;
constexpr int k_deadline_passed = 3;
constexpr int k_held_turn = 4;

// Writes what the queue's connections gathered.
void write_all_gathered(queue_state *state);

// While the loop, a dispatch or a wait runs on a queue, what its callbacks
// send is gathered for its next pass. When the outermost of them ends,
// nothing would write what the last callbacks gathered, so it goes now.
// The scopes of a thread form a stack, for the end of the process.
struct pass_scope {
    queue_state *state;
    pass_scope *outer;
    explicit pass_scope(queue_state *running);
    ~pass_scope();
    pass_scope(const pass_scope &) = delete;
    pass_scope &operator=(const pass_scope &) = delete;
};

// The poll's timeout: the timeout callback's choice, shortened so that a
// bounded wait wakes at its deadline.
int bounded_timeout(int timeout, long long deadline);

// One pass; waiter is the wait's own connection, if a wait runs the pass,
// so that a wait whose connection closes ends instead of polling for ever.
// A bounded wait passes its deadline (monotonic milliseconds) and gets
// k_deadline_passed once a poll ends with the deadline behind it. The loop
// replays held-back messages in their connections' turns (held): then
// k_held_turn says that out->connection replays one now. Returns 1 a message
// is ready in *out; 0 the loop was stopped; -1 the pass failed; 2 a poll
// timed out or failed and out is NULL.
int read_message(wirelet_queue *queue, wirelet_ready_message *out, int all,
                 const connection_watch *waiter, long long deadline = k_no_deadline,
                 bool held = false);

// Wakes up when an entry is ready, or at the timeout, adding what is ready
// to the queue's ready list; connections with held-back messages count as
// ready when the pass replays them (held). Returns the count of ready
// entries; 0 timed out; -1 the wait failed (interrupted).
int wait_ready(queue_state *state, int all, int timeout, bool held = false);

// The readiness back ends behind wait_ready(): poll(2) over the public
// poll set, or the readiness set (epoll), which reports only what is ready.
// Each adds what it found to the ready list and returns the count.
int poll_set(queue_state *state, int all, int timeout);
int wait_readiness_set(queue_state *state, int all, int timeout);
// Puts the listener entries in the readiness set, or takes them out.
void arm_listeners(queue_state *state, bool armed);

// The spin of a wait before it blocks: looks at the set without waiting.
// Returns the count of ready entries the last look found; 0 when it found
// nothing or did not spin. begun is set when the wait is timed for
// learn_from_block(), called once it has blocked.
int spin(queue_state *state, int all, unsigned &begun);
void learn_from_block(queue_state *state, unsigned begun);

} // namespace wirelet::detail
