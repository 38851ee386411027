// Helpers shared by the fuzz targets: a bus connection over a socketpair,
// and frames held in buffers of their exact size, so that a read one byte
// past a frame is caught by AddressSanitizer.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wirelet.h"

namespace fuzz {

inline void close_connection(void *data)
{
    wirelet_close_connection(static_cast<wirelet_connection *>(data));
}
inline void free_callback(void *data) { wirelet_free_callback(static_cast<wirelet_callback *>(data)); }

struct link {
    wirelet_queue *queue = nullptr;
    wirelet_connection *connection = nullptr;
    int peer = -1;

    link()
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            abort();
        queue = static_cast<wirelet_queue *>(calloc(1, sizeof(wirelet_queue)));
        wirelet_list_init(&queue->connections, close_connection, nullptr);
        wirelet_list_init(&queue->callbacks, free_callback, nullptr);
        queue->timed_out = 2;
        queue->running = 1;
        connection = wirelet_init_conn(queue, 1);
        connection->fd = ends[0];
        connection->queue = queue;
        wirelet_list_add(&queue->connections, connection);
        peer = ends[1];
    }
    ~link()
    {
        wirelet_release(queue);
        if (peer >= 0)
            close(peer);
    }
    link(const link &) = delete;
    link &operator=(const link &) = delete;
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

inline void check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace fuzz
