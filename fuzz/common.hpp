// Helpers shared by the fuzz targets: a bus connection over a socketpair,
// and frames held in buffers of their exact size, so that a read one byte
// past a frame is caught by AddressSanitizer.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kit.hpp"
#include "scratch.hpp"
#include "wirelet.h"

namespace fuzz {

// The tests' queue with one connection over a socketpair; a run that cannot
// make one stops at once.
struct link : zuvo::testing::bus_pair {
    link()
    {
        if (!ok())
            abort();
    }
};

// Loads payload as the connection's held frame.
inline void hold_payload(wirelet_connection *connection, const uint8_t *payload, size_t size)
{
    free(connection->receive_buffer);
    auto *frame = static_cast<unsigned char *>(malloc(size + 2));
    frame[0] = static_cast<unsigned char>(size >> 8);
    frame[1] = static_cast<unsigned char>(size & 0xFF);
    if (size)
        memcpy(frame + 2, payload, size);
    connection->receive_buffer = frame;
    connection->receive_length = static_cast<int>(size);
    connection->frame_size = static_cast<int>(size) + 2;
    connection->received = connection->frame_size;
    connection->read_pos = 2;
    connection->receive_state = WIRELET_RECEIVE_COMPLETE;
}

} // namespace fuzz
