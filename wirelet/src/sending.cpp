// Sending: a frame goes out from where it was composed, gathered with the
// others of a pass, or queued behind a socket without room.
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

// The bytes of count pieces together.
long total_length(const iovec *pieces, int count)
{
    long total = 0;
    for (int i = 0; i < count; ++i)
        total += static_cast<long>(pieces[i].iov_len);
    return total;
}

// After part of a frame went out, the rest could not be queued: the stream
// would go on mid-frame, so the connection is closed as a failed one.
int abandon_frame(wirelet_connection *connection)
{
    doom(state_of(connection));
    return -4;
}

// The end of a send whose frame is queued, whole or in part: the loop
// watches for room, and without one the queue is written now.
void after_queueing(wirelet_connection *connection)
{
    if (connection->pollfd)
        connection->pollfd->events |= POLLOUT;
    else
        flush_send_queue(connection);
}

// Adds a frame to those gathered for the next pass; false when it does not
// fit or there is no memory for the buffer (the frame is then written now).
bool gather(connection_state *state, const iovec *pieces, int count, long length)
{
    if (state->gathered_length + length > k_gather_size)
        return false;
    if (!state->gathered) {
        state->gathered = static_cast<unsigned char *>(allocate(k_gather_size));
        if (!state->gathered)
            return false;
    }
    for (int i = 0; i < count; ++i) {
        std::memcpy(state->gathered + state->gathered_length, pieces[i].iov_base,
                    pieces[i].iov_len);
        state->gathered_length += static_cast<int>(pieces[i].iov_len);
    }
    // Not counted against the output limit: the buffer bounds itself, and
    // only what the socket refuses is queued (and counted) as before.
    join_output(state);
    return true;
}

// The gathered frames leave the buffer: written, queued or dropped.
void clear_gathered(connection_state *state)
{
    state->gathered_length = 0;
    // A connection that composes elsewhere is a server's peer: of those
    // there may be many, mostly idle.
    if (!state->record.send_buffer) {
        std::free(state->gathered);
        state->gathered = nullptr;
    }
}

// Whether a frame is gathered rather than written now: only from a callback
// of the loop or a wait (outside them a send goes out at once), with
// nothing queued ahead of it, and not the first frame for the connection
// since the pass last wrote. That first one goes at once, so that a reply
// is never held back by what its callback does next; a burst that follows
// it is gathered, and the pass writes it with one call.
bool gathers(const connection_state *state)
{
    const queue_state *owner = state->owner;
    return state->record.pollfd && owner && owner->passes > 0 && !state->record.send_queue.first &&
           (state->gathered_length > 0 || state->written_round == owner->write_round);
}

// Sends one frame given as pieces (the composed header, then lent bytes),
// gathered when gathers() says so. Otherwise, with nothing
// queued ahead of it, the frame is written at once behind the gathered ones,
// waiting for room only without a poll set; inside the loop what the socket
// does not take now is queued and written by the loop. Results as
// wirelet_server_send().
int send_pieces(wirelet_connection *connection, const iovec *pieces, int count, bool lend_last)
{
    connection_state *state = state_of(connection);
    long length = total_length(pieces, count);
    // Lent bytes are never copied into the buffer; they go out behind it.
    if (!lend_last && gathers(state) && gather(state, pieces, count, length))
        return 0;
    if (state->owner)
        state->written_round = state->owner->write_round;
    iovec all[3];
    int used = 0;
    bool gathered = state->gathered_length > 0;
    if (gathered)
        all[used++] = {state->gathered, static_cast<size_t>(state->gathered_length)};
    for (int i = 0; i < count; ++i)
        all[used++] = pieces[i];
    long done = 0;
    if (!connection->send_queue.first) {
        done = write_pieces(connection->fd, all, used, !connection->pollfd);
        // A failed write drops the frame, as it drops a queued one; the
        // hang-up is seen by the next receive or pass.
        if (done < 0 || total_length(all, used) == 0) {
            if (gathered)
                clear_gathered(state);
            return 0;
        }
        state->out_of_room = true;
    }
    // Gathered frames were reported sent: cut off now, the stream is broken.
    bool started = done > 0 || gathered;
    bool queued = true;
    for (int i = 0; i < used && queued; ++i) {
        queued = queue_rest(connection, static_cast<unsigned char *>(all[i].iov_base),
                            static_cast<int>(all[i].iov_len), lend_last && i == used - 1);
        started = started || (queued && all[i].iov_len > 0);
    }
    if (gathered)
        clear_gathered(state);
    if (!queued)
        return started ? abandon_frame(connection) : -4;
    after_queueing(connection);
    return 0;
}

} // namespace

namespace wirelet::detail {

long write_pieces(int fd, iovec *pieces, int count, bool wait)
{
    long written = 0;
    int first = 0;
    while (first < count) {
        msghdr message{};
        message.msg_iov = pieces + first;
        message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count - first);
        int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
        // One piece, the common case, takes the plainer call.
        ssize_t sent = retry_eintr([&] {
            return first == count - 1
                       ? ::send(fd, pieces[first].iov_base, pieces[first].iov_len, flags)
                       : ::sendmsg(fd, &message, flags);
        });
        if (sent < 0)
            return !wait && (errno == EAGAIN || errno == EWOULDBLOCK) ? written : -1;
        if (sent == 0 && wait)
            return -1;
        written += sent;
        // What went out leaves the pieces: the written ones end empty, the
        // one cut in the middle keeps its rest.
        auto left = static_cast<size_t>(sent);
        for (; first < count && left >= pieces[first].iov_len; ++first) {
            left -= pieces[first].iov_len;
            pieces[first].iov_len = 0;
        }
        if (first < count) {
            pieces[first].iov_base = static_cast<unsigned char *>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
        if (!wait)
            break;
    }
    return written;
}

void write_gathered(connection_state *state)
{
    if (state->gathered_length == 0)
        return;
    wirelet_connection *connection = &state->record;
    iovec all{state->gathered, static_cast<size_t>(state->gathered_length)};
    long done = write_pieces(connection->fd, &all, 1, false);
    if (done >= 0 && done < state->gathered_length) {
        state->out_of_room = true;
        if (!queue_rest(connection, state->gathered + done,
                        static_cast<int>(state->gathered_length - done), false))
            doom(state); // the stream would go on with frames missing
        if (connection->pollfd)
            connection->pollfd->events |= POLLOUT;
    }
    clear_gathered(state);
}

} // namespace wirelet::detail

extern "C" {

int wirelet_send(wirelet_connection *connection)
{
    return wirelet_server_send(connection, connection, 0);
}

int wirelet_server_send(wirelet_connection *source, wirelet_connection *target, int forward)
{
    if (!source || !target)
        return -1;
    // A listener entry's descriptor is the application's, not a bus socket.
    if (target->fd == 0 || target->closed || target->is_listener)
        return -2;
    if (state_of(target)->doomed)
        return -2; // being closed as a slow consumer
    if (forward ? !source->receive_buffer || source->receive_length <= 0
                : !source->send_buffer || source->send_length <= 0)
        return -3;
    // The frame goes out from where it was composed (or received); only what
    // the socket does not take at once is copied into the queue.
    iovec frame{};
    if (forward) {
        source->receive_buffer[0] = static_cast<unsigned char>(source->receive_length >> 8);
        source->receive_buffer[1] = static_cast<unsigned char>(source->receive_length & 0xFF);
        frame = {source->receive_buffer, static_cast<size_t>(source->receive_length) + 2};
    } else {
        wirelet_fill_size(source);
        frame = {source->send_buffer, static_cast<size_t>(source->send_length)};
    }
    int sent = send_pieces(target, &frame, 1, false);
    if (sent == -4 && !forward && !state_of(target)->doomed) {
        // Nothing went out: the composed message stays as it was.
        source->send_length -= 2;
        return -4;
    }
    wirelet_send_reset(source);
    return sent;
}

int wirelet_send_lent(wirelet_connection *connection, const void *bytes, unsigned int count)
{
    if (!connection)
        return -1;
    if (connection->fd == 0 || connection->closed || connection->is_listener ||
        state_of(connection)->doomed)
        return -2;
    int used = connection->send_length;
    if (!connection->send_buffer || used <= 0 || used > WIRELET_MAX_PAYLOAD ||
        (!bytes && count > 0) || count > static_cast<unsigned>(WIRELET_MAX_PAYLOAD - used) ||
        count + 3 > static_cast<unsigned>(WIRELET_MAX_PAYLOAD - used))
        return -3;
    // The blob's tag and length close the composed header; the prefix counts
    // the bytes that follow it, as if they had been copied in.
    unsigned char *header = connection->send_buffer;
    unsigned char *tag = header + 2 + used;
    tag[0] = 5;
    tag[1] = static_cast<unsigned char>(count >> 8);
    tag[2] = static_cast<unsigned char>(count & 0xFF);
    unsigned payload = static_cast<unsigned>(used) + 3 + count;
    header[0] = static_cast<unsigned char>(payload >> 8);
    header[1] = static_cast<unsigned char>(payload & 0xFF);
    iovec pieces[2] = {{header, static_cast<size_t>(used) + 5}, {const_cast<void *>(bytes), count}};
    int sent = send_pieces(connection, pieces, count > 0 ? 2 : 1, true);
    if (sent == -4 && !state_of(connection)->doomed)
        return -4; // nothing went out; the composed message stays
    wirelet_send_reset(connection);
    return sent;
}

wirelet_message_element *wirelet_create_send_message_element(wirelet_connection *connection)
{
    if (!connection || !connection->send_buffer)
        return nullptr;
    size_t frame_size = static_cast<size_t>(connection->send_length) + 2;
    malloc_ptr<unsigned char> data(static_cast<unsigned char *>(allocate(frame_size)));
    auto *element = allocate_zeroed<wirelet_message_element>();
    if (!data || !element) {
        std::free(element);
        return nullptr;
    }
    wirelet_fill_size(connection);
    std::memcpy(data.get(), connection->send_buffer, frame_size);
    element->length = static_cast<int>(frame_size);
    element->refcount = 1;
    element->data = data.release();
    wirelet_send_reset(connection);
    return element;
}

} // extern "C"
