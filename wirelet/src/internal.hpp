// Steps shared between the connection and loop sources.
#pragma once

#include "guards.hpp"
#include "wirelet.h"

namespace wirelet::detail {

enum class receive_result { complete, partial, dropped, ended };

// One step of the receive state machine; wirelet_receive_part reports the
// same outcome with the public codes, folding dropped and ended together.
receive_result receive_step(wirelet_connection *connection);

// The listening descriptor that the loop's steps are given for a queue.
inline int listening_of(const wirelet_queue *queue)
{
    return queue->is_server ? queue->listen_fd : 0;
}

// Builds a new poll set and replaces the old one; false (old set kept) when
// no memory.
bool rebuild_poll_set(wirelet_queue *queue);

} // namespace wirelet::detail
