// Endpoints and connections: creating and releasing queues, accepting and
// closing connections, and the framed transfer in both directions.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "alloc.hpp"
#include "common/io.hpp"
#include "internal.hpp"
#include "state.hpp"
#include "wirelet.h"

using namespace wirelet::detail;
using namespace common;

namespace {

void say(const char *message)
{
    std::puts(message);
    std::fflush(stdout);
}

// Undoes a queue's start, whatever step failed, and prints the step's fixed
// line. Returns NULL, for the caller to return.
wirelet_queue *give_up(wirelet_queue *queue, const char *message)
{
    if (queue) {
        wirelet_list_free(&queue->connections);
        wirelet_close_connection(queue->own_connection);
        free_queue(queue);
    }
    say(message);
    return nullptr;
}

// A connect that a signal interrupts goes on in the background; its outcome
// is read once the socket becomes writable.
bool connect_socket(int fd, const sockaddr_un &address, socklen_t length)
{
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0)
        return true;
    if (errno != EINTR)
        return false;
    short revents = 0;
    if (poll_one(fd, POLLOUT, -1, &revents) <= 0)
        return false;
    int error = 0;
    socklen_t error_length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) == 0 && error == 0;
}

void drop_frame(wirelet_connection *connection)
{
    std::free(connection->receive_buffer);
    connection->receive_buffer = nullptr;
    connection->receive_state = WIRELET_RECEIVE_IDLE;
    connection->receive_length = 0;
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

// The bytes of count pieces together.
long total_length(const iovec *pieces, int count)
{
    long total = 0;
    for (int i = 0; i < count; ++i)
        total += static_cast<long>(pieces[i].iov_len);
    return total;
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

} // namespace wirelet::detail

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
        note_written(state->sent_since_read, done);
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

// The lists' destroy functions take void *; calling the typed operations
// through a cast pointer would be a call through the wrong function type.
void destroy_connection(void *data)
{
    wirelet_close_connection(static_cast<wirelet_connection *>(data));
}
void destroy_callback(void *data) { wirelet_free_callback(static_cast<wirelet_callback *>(data)); }
void destroy_element(void *data)
{
    wirelet_destroy_message_element(static_cast<wirelet_message_element *>(data));
}

} // namespace

namespace wirelet::detail {

namespace {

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
    if (count > 0) {
        state->ahead_end += static_cast<int>(count);
        state->sent_since_read = 0;
    }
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
            if (count > 0) {
                connection->received += count;
                state->sent_since_read = 0;
            }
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

} // namespace wirelet::detail

extern "C" {

wirelet_queue *wirelet_init(const char *path, int is_server)
{
    sockaddr_un address{};
    size_t path_length = path ? std::strlen(path) : 0;
    // A path that does not fit the address would be cut short or copied past
    // its end; it is refused before anything is created.
    if (path_length >= sizeof address.sun_path)
        return give_up(nullptr, "Can't use a path this long for init queue");
    wirelet_queue *queue = make_queue();
    if (!queue)
        return give_up(nullptr, "Can't do malloc for init queue");
    wirelet_list_init(&queue->connections, destroy_connection, nullptr);
    wirelet_list_init(&queue->callbacks, destroy_callback, nullptr);
    queue->closed_connection_callback = wirelet_default_closed_connection_callback;
    queue->timed_out = 2;
    queue->running = 1;

    wirelet_connection *connection = wirelet_init_conn(queue, 1);
    if (!connection)
        return give_up(queue, "Can't do malloc for init connection");
    if (is_server) {
        queue->is_server = 1;
        queue->own_connection = connection;
        if (path)
            ::unlink(path);
    } else if (!wirelet_list_add(&queue->connections, connection)) {
        wirelet_close_connection(connection);
        return give_up(queue, "Can't do malloc for init connection");
    }

    int raw_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unique_fd fd(raw_fd >= 0 ? avoid_descriptor_zero(raw_fd) : raw_fd);
    if (fd.get() < 0)
        return give_up(queue, "Can't open socket for init queue");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path ? path : "", path_length);
    auto address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_length + 1);

    if (is_server) {
        // An empty path would bind an abstract or automatic address instead
        // of a file, so it is refused like a failed bind.
        if (!path_length ||
            ::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), address_length) != 0)
            return give_up(queue, "Can't do bind for init queue");
        ::chmod(path, 0666);
        ::listen(fd.get(), 20);
        queue->listen_fd = fd.release();
    } else {
        if (!path_length || !connect_socket(fd.get(), address, address_length))
            return give_up(queue, "Can't do connect for init queue");
        connection->fd = fd.release();
    }
    return queue;
}

int wirelet_release(wirelet_queue *queue)
{
    if (!queue)
        return -1;
    wirelet_destroy_polling(queue);
    wirelet_list_free(&queue->connections);
    wirelet_list_free(&queue->callbacks);
    wirelet_close_connection(queue->own_connection);
    queue->own_connection = nullptr;
    // The listening socket is the queue's own; it would otherwise outlive it
    // for the rest of the process. The path stays in the file system.
    if (queue->listen_fd > 0)
        ::close(queue->listen_fd);
    free_queue(queue);
    return 0;
}

wirelet_connection *wirelet_get_first_connection(wirelet_queue *queue)
{
    if (!queue || !queue->connections.first)
        return nullptr;
    return static_cast<wirelet_connection *>(queue->connections.first->data);
}

wirelet_connection *wirelet_init_conn(wirelet_queue *queue, int with_send_buffer)
{
    auto *state = allocate_zeroed<connection_state>();
    if (!state)
        return nullptr;
    wirelet_connection *connection = &state->record;
    if (with_send_buffer) {
        connection->send_buffer = static_cast<unsigned char *>(allocate(WIRELET_FRAME_SIZE));
        if (!connection->send_buffer) {
            std::free(state);
            return nullptr;
        }
    }
    connection->queue = queue;
    state->epoll_events = -1;
    connection->receive_state = WIRELET_RECEIVE_IDLE;
    wirelet_list_init(&connection->send_queue, destroy_element, nullptr);
    wirelet_list_init(&connection->pending, destroy_element, nullptr);
    connection->send_pos = 2;
    return connection;
}

int wirelet_accept(wirelet_queue *queue)
{
    if (!queue)
        return -1;
    if (queue->listen_fd == 0)
        return 0;
    unique_fd fd(accept_cloexec(queue->listen_fd));
    if (fd.get() < 0)
        return fd.release();
    wirelet_connection *connection = wirelet_init_conn(queue, 0);
    if (!connection) {
        say("Can't accept a connection");
        return -1;
    }
    connection->fd = fd.release();
    if (!wirelet_list_add(&queue->connections, connection)) {
        wirelet_close_connection(connection);
        say("Can't accept a connection");
        return -1;
    }
    if (queue->new_connection_callback)
        queue->new_connection_callback(connection, queue->new_connection_data);
    return 0;
}

void wirelet_set_new_connection_callback(wirelet_queue *queue, wirelet_connection_callback function,
                                         void *user_data)
{
    if (!queue)
        return;
    queue->new_connection_callback = function;
    queue->new_connection_data = user_data;
}

void wirelet_close_connection(wirelet_connection *connection)
{
    if (!connection)
        return;
    watches_forget_connection(connection);
    connection_state *state = state_of(connection);
    unlink_connection(state);
    std::free(state->ahead);
    std::free(state->gathered);
    if (!connection->is_listener && connection->fd != 0)
        ::close(connection->fd);
    for (lent_piece *piece = state->lent_first; piece; piece = piece->next)
        piece->element.data = nullptr; // the sender's, not the queue's
    wirelet_list_free(&connection->send_queue);
    wirelet_list_free(&connection->pending);
    std::free(connection->receive_buffer);
    std::free(connection->send_buffer);
    std::free(connection);
}

int wirelet_get_uid(wirelet_connection *connection) { return connection ? connection->fd : -1; }

void *wirelet_get_connection_data(wirelet_connection *connection)
{
    return connection ? connection->connection_data : nullptr;
}

void wirelet_set_connection_data(wirelet_connection *connection, void *data)
{
    if (connection)
        connection->connection_data = data;
}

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
        if (poll_one(connection->fd, POLLIN, timeout, &revents) <= 0 || revents == 0)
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

namespace wirelet::detail {

void write_gathered(connection_state *state)
{
    if (state->gathered_length == 0)
        return;
    wirelet_connection *connection = &state->record;
    iovec all{state->gathered, static_cast<size_t>(state->gathered_length)};
    long done = write_pieces(connection->fd, &all, 1, false);
    note_written(state->sent_since_read, done);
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

bool hold_back(wirelet_connection *connection, wirelet_message_element *element)
{
    if (!wirelet_list_add(&connection->pending, element))
        return false;
    connection_state *state = state_of(connection);
    state->held_cost += element_cost(element);
    if (state->held_cost > held_limit_of(state->owner))
        doom(state);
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
    note_written(state->sent_since_read, written);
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
