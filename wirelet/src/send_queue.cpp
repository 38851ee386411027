// The send queue: what a socket did not take, copied (or, for lent bytes,
// pointed at), bounded by the queue's output limit and written in
// gathering writes when the socket has room.
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

#include "alloc.hpp"
#include "common/io.hpp"
#include "internal.hpp"
#include "state.hpp"
#include "wirelet.h"

using namespace wirelet::detail;
using namespace common;

namespace {

wirelet_message_element *copy_bytes(const unsigned char *bytes, int length)
{
    malloc_ptr<unsigned char> data(
        static_cast<unsigned char *>(allocate(static_cast<size_t>(length))));
    auto *element = allocate_zeroed<wirelet_message_element>();
    if (!data || !element) {
        std::free(element);
        return nullptr;
    }
    std::memcpy(data.get(), bytes, static_cast<size_t>(length));
    element->length = length;
    element->refcount = 1;
    element->data = data.release();
    return element;
}

} // namespace

namespace wirelet::detail {

// Queues the bytes of a frame that the socket did not take: a copy, or with
// lend, the bytes themselves as a lent piece. False when no memory.
bool queue_rest(wirelet_connection *connection, const unsigned char *bytes, int length, bool lend)
{
    if (length <= 0)
        return true;
    if (!lend) {
        wirelet_message_element *element = copy_bytes(bytes, length);
        if (!element)
            return false;
        if (queue_element(connection, element))
            return true;
        wirelet_destroy_message_element(element);
        return false;
    }
    auto *piece = allocate_zeroed<lent_piece>();
    if (!piece)
        return false;
    piece->element.length = length;
    piece->element.refcount = 1;
    piece->element.data = const_cast<unsigned char *>(bytes);
    if (!queue_element(connection, &piece->element)) {
        std::free(piece);
        return false;
    }
    connection_state *state = state_of(connection);
    if (state->lent_last)
        state->lent_last->next = piece;
    else
        state->lent_first = piece;
    state->lent_last = piece;
    return true;
}

// Writes the send queue at once, as far as the socket takes it.
void flush_send_queue(wirelet_connection *connection)
{
    while (wirelet_list_node *head = connection->send_queue.first) {
        auto *element = static_cast<wirelet_message_element *>(head->data);
        while (wirelet_send_part(connection, element->data, element->length) == 1) {
        }
        drop_queued_head(connection);
    }
}

bool queue_element(wirelet_connection *connection, wirelet_message_element *element)
{
    if (!wirelet_list_add(&connection->send_queue, element))
        return false;
    connection_state *state = state_of(connection);
    state->queued_cost += element_cost(element);
    join_output(state);
    if (state->queued_cost > output_limit_of(state->owner))
        doom(state);
    return true;
}

void drop_queued_head(wirelet_connection *connection)
{
    wirelet_list_node *head = connection->send_queue.first;
    if (!head)
        return;
    connection_state *state = state_of(connection);
    auto *element = static_cast<wirelet_message_element *>(head->data);
    state->queued_cost -= element_cost(element);
    if (state->lent_first && element == &state->lent_first->element) {
        // The bytes are the sender's: the piece goes, they stay.
        state->lent_first = state->lent_first->next;
        if (!state->lent_first)
            state->lent_last = nullptr;
        element->data = nullptr;
    }
    wirelet_list_remove(head, 1);
    if (!connection->send_queue.first)
        state->queued_cost = 0;
}

int write_queue_now(wirelet_connection *connection)
{
    // Enough pieces for a burst of small frames in one call; what does not
    // fit goes with the next.
    constexpr int k_pieces = 64;
    iovec pieces[k_pieces];
    int count = 0;
    for (wirelet_list_node *node = connection->send_queue.first; node && count < k_pieces;
         node = node->next) {
        auto *element = static_cast<wirelet_message_element *>(node->data);
        int skip = count == 0 ? connection->send_done : 0;
        pieces[count].iov_base = element->data + skip;
        pieces[count].iov_len = static_cast<size_t>(element->length - skip);
        ++count;
    }
    if (count == 0)
        return 0;
    size_t asked = 0;
    for (int i = 0; i < count; ++i)
        asked += pieces[i].iov_len;
    long written = write_pieces(connection->fd, pieces, count, false);
    connection_state *state = state_of(connection);
    state->out_of_room = written < 0 || static_cast<size_t>(written) < asked;
    if (written < 0) {
        connection->send_done = 0;
        connection->send_remaining = 0;
        drop_queued_head(connection);
        return -2;
    }
    auto left = static_cast<size_t>(written);
    while (wirelet_list_node *head = connection->send_queue.first) {
        auto *element = static_cast<wirelet_message_element *>(head->data);
        auto rest = static_cast<size_t>(element->length - connection->send_done);
        if (left < rest) {
            connection->send_done += static_cast<int>(left);
            connection->send_remaining = element->length - connection->send_done;
            return 1;
        }
        left -= rest;
        connection->send_done = 0;
        connection->send_remaining = 0;
        drop_queued_head(connection);
    }
    return 0;
}

} // namespace wirelet::detail

extern "C" {

int wirelet_settle_lent(wirelet_connection *connection)
{
    if (!connection)
        return -1;
    connection_state *state = state_of(connection);
    while (lent_piece *piece = state->lent_first) {
        auto length = static_cast<size_t>(piece->element.length);
        auto *copy = static_cast<unsigned char *>(allocate(length));
        if (!copy) {
            // The frames would go on without their bytes: none of them is
            // written, and the stream, cut there, is closed.
            while (connection->send_queue.first)
                drop_queued_head(connection);
            connection->send_done = 0;
            connection->send_remaining = 0;
            leave_output(state);
            doom(state);
            return -4;
        }
        std::memcpy(copy, piece->element.data, length);
        piece->element.data = copy;
        state->lent_first = piece->next;
        piece->next = nullptr;
    }
    state->lent_last = nullptr;
    return 0;
}

int wirelet_send_part(wirelet_connection *connection, const unsigned char *data, int length)
{
    if (!connection || !data)
        return -2;
    // The progress is kept in send_done and send_remaining.
    if (connection->send_done == 0)
        connection->send_remaining = length;
    ssize_t count = send_some(connection->fd, data + connection->send_done,
                              static_cast<size_t>(connection->send_remaining));
    if (count < 0) {
        connection->send_done = 0;
        connection->send_remaining = 0;
        return -2;
    }
    connection->send_done += static_cast<int>(count);
    connection->send_remaining -= static_cast<int>(count);
    if (connection->send_remaining > 0)
        return 1;
    connection->send_done = 0;
    return 0;
}

void wirelet_destroy_message_element(wirelet_message_element *element)
{
    if (!element || --element->refcount > 0)
        return;
    std::free(element->data);
    std::free(element);
}

} // extern "C"
