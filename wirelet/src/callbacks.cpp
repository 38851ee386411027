// Port callbacks, the queue's own callbacks and listener entries.
#include <cstdlib>

#include "alloc.hpp"
#include "internal.hpp"
#include "wirelet.h"

using namespace wirelet::detail;

namespace {

// Walks the list from its head and returns the first match. wirelet_add_callback asks here before
// it adds, so a port it already knows gets no second entry.
wirelet_callback *find_callback(wirelet_queue *queue, int port)
{
    for (wirelet_list_node *node = queue->callbacks.first; node; node = node->next) {
        auto *callback = static_cast<wirelet_callback *>(node->data);
        if (callback->port == port)
            return callback;
    }
    return nullptr;
}

// Listener entries share the connections list with the bus connections, so the descriptor alone
// does not decide: is_listener must be set too. The node is returned, not the record, because
// wirelet_remove_listener unlinks by node.
wirelet_list_node *find_listener(wirelet_queue *queue, int fd)
{
    for (wirelet_list_node *node = queue->connections.first; node; node = node->next) {
        auto *connection = static_cast<wirelet_connection *>(node->data);
        if (connection->is_listener && connection->fd == fd)
            return node;
    }
    return nullptr;
}

} // namespace

extern "C" {

// Returns 0 when the callback is set, -2 without a function (even if the queue is null too) and -1
// for a null queue or no memory.
int wirelet_add_callback(wirelet_queue *queue, int port, wirelet_port_callback function,
                         void *user_data)
{
    if (!function)
        return -2;
    if (!queue)
        return -1;
    // A known port is changed in place, which allocates nothing and so cannot fail.
    if (wirelet_callback *existing = find_callback(queue, port)) {
        existing->function = function;
        existing->user_data = user_data;
        return 0;
    }
    auto *callback = allocate_zeroed<wirelet_callback>();
    if (!callback)
        return -1;
    callback->port = port;
    callback->function = function;
    callback->user_data = user_data;
    // Only a successful add hands the record to the list; until then it is freed here.
    if (!wirelet_list_add(&queue->callbacks, callback)) {
        std::free(callback);
        return -1;
    }
    return 0;
}

int wirelet_remove_callback(wirelet_queue *queue, int port)
{
    if (!queue)
        return -1;
    wirelet_callback *callback = find_callback(queue, port);
    if (!callback)
        return -1;
    return wirelet_list_remove_data(&queue->callbacks, callback, 1);
}

// Also reached through destroy_callback, which wirelet_init registers as the destroy function of
// the callbacks list. user_data stays the caller's.
void wirelet_free_callback(wirelet_callback *callback) { std::free(callback); }

void wirelet_set_default_callback(wirelet_queue *queue, wirelet_port_callback function,
                                  void *user_data)
{
    if (!queue)
        return;
    queue->default_callback = function;
    queue->default_data = user_data;
}

// Replaces the callback that wirelet_init installs, which ends the process.
void wirelet_set_closed_connection_callback(wirelet_queue *queue,
                                            wirelet_connection_callback function, void *user_data)
{
    if (!queue)
        return;
    queue->closed_connection_callback = function;
    queue->closed_connection_data = user_data;
}

void wirelet_set_timeout_callback(wirelet_queue *queue, wirelet_timeout_callback function,
                                  void *user_data)
{
    if (!queue)
        return;
    queue->timeout_callback = function;
    queue->timeout_data = user_data;
}

void wirelet_default_closed_connection_callback(wirelet_connection *, void *) { std::exit(255); }

int wirelet_add_listener(wirelet_queue *queue, int fd, uint16_t events,
                         wirelet_listener_callback function, void *user_data)
{
    if (!queue || !function)
        return -1;
    // The 0 leaves out the send buffer: wirelet_server_send and wirelet_send_lent refuse a
    // listener entry as target.
    wirelet_connection *listener = wirelet_init_conn(queue, 0);
    if (!listener)
        return -1;
    // Set before any path that can fail, since wirelet_close_connection closes the descriptor of
    // an entry without this mark, and this one belongs to the application.
    listener->is_listener = 1;
    listener->fd = fd;
    listener->listener_callback = function;
    listener->listener_events = events;
    listener->connection_data = user_data;
    wirelet_list_node *node = wirelet_list_add(&queue->connections, listener);
    if (!node) {
        wirelet_close_connection(listener);
        return -1;
    }
    // Without a poll set there is nothing to rebuild, and being in the list is enough.
    if (queue->fds && !rebuild_poll_set(queue)) {
        // Refused: the entry goes again, so the queue is as it was.
        wirelet_list_remove(node, 1);
        return -1;
    }
    return 0;
}

int wirelet_remove_listener(wirelet_queue *queue, int fd)
{
    if (!queue)
        return -1;
    wirelet_list_node *node = find_listener(queue, fd);
    if (!node)
        return -1;
    // Destroys the record but leaves fd open for the application to close.
    wirelet_list_remove(node, 1);
    if (queue->fds)
        rebuild_poll_set(queue);
    return 0;
}

} // extern "C"
