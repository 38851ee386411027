// Steps shared between the connection and loop sources.
#pragma once

#include <sys/uio.h>

#include "common/io.hpp"
#include "guards.hpp"
#include "wirelet.h"

namespace wirelet::detail {

using common::read_mode;

enum class receive_result { complete, partial, dropped, ended };

// One step of the receive state machine; wirelet_receive_part reports the
// same outcome with the public codes, folding dropped and ended together.
// With read_mode::only_now it takes what the socket has and keeps the
// partial frame, so a peer that stalls mid-frame holds up nobody; with
// read_mode::wait it waits for the prefix, then reads the body as it comes.
receive_result receive_step(wirelet_connection *connection, read_mode mode);

// Writes the pieces with one call (with wait, as many as it takes until all
// are out), leaving in them what remains: written pieces end empty, the
// one cut keeps its rest. Returns the count written (0 when a socket
// without room took nothing); -1 the write failed.
long write_pieces(int fd, iovec *pieces, int count, bool wait);

// Queues the bytes of a frame that the socket did not take: a copy, or with
// lend, the bytes themselves as a lent piece. False when no memory.
bool queue_rest(wirelet_connection *connection, const unsigned char *bytes, int length, bool lend);
// Writes the send queue at once, waiting for room.
void flush_send_queue(wirelet_connection *connection);

// Appends an outgoing element to the connection's send queue, counting its
// cost; a connection whose queued frames pass the queue's output limit is
// doomed (its peer does not read). False when no memory (nothing changes).
bool queue_element(wirelet_connection *connection, wirelet_message_element *element);
// Removes the head of the send queue with destruction, written or failed.
void drop_queued_head(wirelet_connection *connection);
// Writes as much of the send queue as the socket takes now, with one
// gathering write, keeping a partial head in send_done/send_remaining.
// Returns 0 the queue is empty; 1 frames remain; -2 a write failed (its
// frame is dropped).
int write_queue_now(wirelet_connection *connection);
// Appends a held-back message to the connection's pending list, counting
// its cost; past the queue's limit the connection is doomed. False when no
// memory (the element is not taken).
bool hold_back(wirelet_connection *connection, wirelet_message_element *element);
// Removes a pending node without destroying its element, uncounting it.
void release_held(wirelet_connection *connection, wirelet_list_node *node);

// The listening descriptor that the loop's steps are given for a queue.
inline int listening_of(const wirelet_queue *queue)
{
    return queue->is_server ? queue->listen_fd : 0;
}

// Builds a new poll set and replaces the old one; false (old set kept) when
// no memory.
bool rebuild_poll_set(wirelet_queue *queue);
struct queue_state;
// Brings the queue's lists and readiness set in line with its poll set.
void adopt_poll_set(queue_state *state);

} // namespace wirelet::detail
