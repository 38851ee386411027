// Receiving: frames cut out of each connection's read-ahead, or read
// straight into their buffer when large, without waiting inside the loop;
// and the messages that waits hold back.
#include <cstdlib>
#include <cstring>

#include "alloc.hpp"
#include "common/io.hpp"
#include "internal.hpp"
#include "pass.hpp"
#include "state.hpp"
#include "wirelet.h"

using namespace wirelet::detail;
using namespace common;

namespace {

void drop_frame(wirelet_connection *connection)
{
    std::free(connection->receive_buffer);
    connection->receive_buffer = nullptr;
    connection->receive_state = WIRELET_RECEIVE_IDLE;
    connection->receive_length = 0;
}

// Reads what the socket has into the read-ahead, making room at its end
// first. Returns the count read; 0 when a read without waiting found
// nothing; -1 at the end of the stream or on an error.
int fill_ahead(connection_state *state, read_mode mode, int *asked = nullptr)
{
    if (!state->ahead) {
        state->ahead = static_cast<unsigned char *>(allocate(k_read_ahead_size));
        if (!state->ahead)
            return -1;
        state->ahead_begin = state->ahead_end = 0;
    }
    if (state->ahead_begin > 0) {
        int count = ahead_count(state);
        if (count > 0)
            std::memmove(state->ahead, state->ahead + state->ahead_begin,
                         static_cast<size_t>(count));
        state->ahead_begin = 0;
        state->ahead_end = count;
    }
    int room = k_read_ahead_size - state->ahead_end;
    if (asked)
        *asked = room;
    ssize_t count = read_socket(state->record.fd, state->ahead + state->ahead_end,
                                static_cast<size_t>(room), mode);
    if (count > 0)
        state->ahead_end += static_cast<int>(count);
    return static_cast<int>(count);
}

int take_ahead(connection_state *state, unsigned char *to, int wanted)
{
    int count = ahead_count(state);
    if (count > wanted)
        count = wanted;
    if (count > 0) {
        std::memcpy(to, state->ahead + state->ahead_begin, static_cast<size_t>(count));
        state->ahead_begin += count;
    }
    if (state->ahead_begin == state->ahead_end)
        state->ahead_begin = state->ahead_end = 0;
    return count;
}

receive_result end_of_stream(connection_state *state)
{
    // The partial frame and whatever followed it are dropped together; the
    // next receive reads the socket afresh.
    state->ahead_begin = state->ahead_end = 0;
    state->at_end = false;
    drop_frame(&state->record);
    update_buffered(state);
    return receive_result::ended;
}

// Bodies at least this long are read straight into their frame rather than
// through the read-ahead, which saves copying them.
constexpr int k_direct_read = k_read_ahead_size / 2;

} // namespace

namespace wirelet::detail {

receive_result receive_step(wirelet_connection *connection, read_mode mode)
{
    connection_state *state = state_of(connection);
    // Set once a read in this step came up short: the socket has nothing
    // more now, and another read would wait or find nothing.
    bool drained = false;
    if (connection->receive_state != WIRELET_RECEIVE_READING || !connection->receive_buffer) {
        // The prefix: a byte of it may already wait in the read-ahead.
        while (ahead_count(state) < 2) {
            if (state->at_end)
                return end_of_stream(state);
            int asked = 0;
            int count = fill_ahead(state, mode, &asked);
            if (count < 0)
                state->at_end = true;
            drained = count < asked;
            if (count == 0)
                break; // nothing more now, without waiting
        }
        int count = ahead_count(state);
        if (count == 0 && connection->receive_state != WIRELET_RECEIVE_READING)
            return receive_result::partial; // nothing of a new frame yet
        if (connection->receive_state != WIRELET_RECEIVE_READING) {
            connection->receive_state = WIRELET_RECEIVE_READING;
            std::free(connection->receive_buffer);
            connection->receive_buffer = nullptr;
            connection->frame_size = 2;
        }
        connection->received = count < 2 ? count : 2;
        if (count < 2)
            return receive_result::partial;
        unsigned char prefix[2];
        take_ahead(state, prefix, 2);
        int payload = (prefix[0] << 8) | prefix[1];
        if (payload == 0) {
            drop_frame(connection);
            update_buffered(state);
            return receive_result::dropped;
        }
        auto *frame = static_cast<unsigned char *>(allocate(static_cast<size_t>(payload) + 2));
        if (!frame) {
            // The payload cannot be stored, and skipping it unread would
            // leave the stream out of step, so the stream counts as failed.
            return end_of_stream(state);
        }
        frame[0] = prefix[0];
        frame[1] = prefix[1];
        connection->receive_buffer = frame;
        connection->receive_length = payload;
        connection->frame_size = payload + 2;
        connection->read_pos = 2;
        connection->received = 2;
    }
    // The body: what the read-ahead holds, then the socket, until the frame
    // is whole or a short read shows that the socket has nothing more now.
    for (;;) {
        connection->received += take_ahead(state, connection->receive_buffer + connection->received,
                                           connection->frame_size - connection->received);
        if (connection->received == connection->frame_size)
            break;
        if (state->at_end)
            return end_of_stream(state);
        if (drained) {
            update_buffered(state);
            return receive_result::partial;
        }
        int wanted = connection->frame_size - connection->received;
        int count;
        if (wanted >= k_direct_read) {
            count = static_cast<int>(read_socket(connection->fd,
                                                 connection->receive_buffer + connection->received,
                                                 static_cast<size_t>(wanted), mode));
            if (count > 0)
                connection->received += count;
            drained = count < wanted;
        } else {
            int asked = 0;
            count = fill_ahead(state, mode, &asked);
            drained = count < asked;
        }
        if (count < 0)
            state->at_end = true;
    }
    connection->read_pos = 2;
    connection->receive_state = WIRELET_RECEIVE_COMPLETE;
    update_buffered(state);
    return receive_result::complete;
}

bool hold_back(wirelet_connection *connection, wirelet_message_element *element)
{
    if (!wirelet_list_add(&connection->pending, element))
        return false;
    connection_state *state = state_of(connection);
    state->held_cost += element_cost(element);
    if (state->held_cost > held_limit_of(state->owner))
        doom(state);
    // The loop replays it in the connection's turns.
    update_buffered(state);
    return true;
}

void release_held(wirelet_connection *connection, wirelet_list_node *node)
{
    connection_state *state = state_of(connection);
    state->held_cost -= element_cost(static_cast<wirelet_message_element *>(node->data));
    wirelet_list_remove(node, 0);
    if (!connection->pending.first)
        state->held_cost = 0;
}

} // namespace wirelet::detail

extern "C" {

wirelet_message_element *wirelet_create_receive_message_element(wirelet_connection *connection,
                                                                int port)
{
    if (!connection || !connection->receive_buffer)
        return nullptr;
    auto *element = allocate_zeroed<wirelet_message_element>();
    if (!element)
        return nullptr;
    element->length = connection->receive_length;
    element->port = port;
    element->refcount = 1;
    element->read_pos = connection->read_pos;
    element->data = connection->receive_buffer;
    connection->receive_buffer = nullptr;
    connection->receive_length = 0;
    connection->read_pos = 2;
    connection->receive_state = WIRELET_RECEIVE_IDLE;
    return element;
}

int wirelet_receive_part(wirelet_connection *connection)
{
    if (!connection)
        return 2;
    // A read that waits for an answer must not keep back its request.
    write_gathered(state_of(connection));
    // Inside a poll set the read takes what is there; outside, it waits.
    read_mode mode = connection->pollfd ? read_mode::only_now : read_mode::wait;
    switch (receive_step(connection, mode)) {
    case receive_result::complete: return 0;
    case receive_result::partial: return 1;
    default: return 2;
    }
}

int wirelet_receive(wirelet_connection *connection, int timeout)
{
    if (!connection || connection->fd == 0 || connection->closed || connection->is_listener)
        return -1;
    write_gathered(state_of(connection));
    // A whole frame read ahead earlier is there without a poll.
    if (timeout > 0 && !holds_whole_frame(state_of(connection))) {
        short revents = 0;
        if (poll_one_for(connection->fd, POLLIN, timeout, &revents) <= 0 || revents == 0)
            return 1;
    }
    for (;;) {
        switch (receive_step(connection, read_mode::wait)) {
        case receive_result::complete: return 0;
        case receive_result::partial: continue;
        default: return -2;
        }
    }
}

} // extern "C"
