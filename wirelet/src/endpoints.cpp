// Endpoints and connections: creating and releasing queues, accepting and
// closing connections.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "alloc.hpp"
#include "common/io.hpp"
#include "internal.hpp"
#include "pass.hpp"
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
    if (poll_one_for(fd, POLLOUT, -1, &revents) <= 0)
        return false;
    int error = 0;
    socklen_t error_length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) == 0 && error == 0;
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

} // extern "C"
