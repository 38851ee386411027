// Steps shared between the connection and loop sources.
#pragma once

#include "guards.hpp"
#include "io.hpp"
#include "wirelet.h"

namespace wirelet::detail {

enum class receive_result { complete, partial, dropped, ended };

// One step of the receive state machine; wirelet_receive_part reports the
// same outcome with the public codes, folding dropped and ended together.
// With read_mode::only_now it takes what the socket has and keeps the
// partial frame, so a peer that stalls mid-frame holds up nobody; with
// read_mode::wait it waits for the prefix, then reads the body as it comes.
receive_result receive_step(wirelet_connection *connection, read_mode mode);

enum class send_mode { wait_for_room, only_now };

// Writes what remains of one frame, keeping the progress in send_done and
// send_remaining: 0 written; 1 more remains (with only_now, also when the
// socket is full and nothing went out); -2 the write failed.
int send_part(wirelet_connection *connection, const unsigned char *data, int length,
              send_mode mode);

// The listening descriptor that the loop's steps are given for a queue.
inline int listening_of(const wirelet_queue *queue)
{
    return queue->is_server ? queue->listen_fd : 0;
}

// Builds a new poll set and replaces the old one; false (old set kept) when
// no memory.
bool rebuild_poll_set(wirelet_queue *queue);

} // namespace wirelet::detail
