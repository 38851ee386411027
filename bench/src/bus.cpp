// The bus on its own: a round trip with wirelet_send and
// wirelet_wait_for_port on both sides, and one-way streams of frames into a
// server running the event loop, over path sockets in the scratch folder.
#include <unistd.h>

#include "figures.hpp"
#include "support.hpp"
#include "wirelet.h"

namespace bench {

namespace {

[[noreturn]] void leave(wirelet_connection *, void *) { _exit(0); }

// Accepts one client and answers each request on its own connection: the
// server side waits for the request port exactly as a client waits for its
// reply.
[[noreturn]] void waiting_server(const std::string &path)
{
    wirelet_queue *queue = wirelet_init(path.c_str(), 1);
    if (!queue)
        _exit(1);
    wirelet_set_closed_connection_callback(queue, leave, nullptr);
    if (wirelet_accept(queue) != 0)
        _exit(1);
    wirelet_connection *client = wirelet_get_first_connection(queue);
    wirelet_connection *own = queue->own_connection;
    wirelet_value value;
    for (;;) {
        if (wirelet_wait_for_port(client, int32_t(k_request_port), 0) != 0)
            _exit(1);
        if (wirelet_read_data(client, &value) != 0 || value.type != WIRELET_TYPE_LONG)
            _exit(1);
        wirelet_start_message(own, value.value.as_long, 0);
        wirelet_write_long(own, int32_t(k_reply_error));
        wirelet_write_long(own, int32_t(k_no_error));
        wirelet_server_send(own, client, 0);
    }
}

wirelet_queue *connect_client(const std::string &path)
{
    for (int attempt = 0; attempt < 2500; ++attempt) {
        if (access(path.c_str(), F_OK) == 0) {
            // wirelet_init prints on failure; the server may not listen yet.
            if (wirelet_queue *queue = wirelet_init(path.c_str(), 0))
                return queue;
        }
        usleep(2000);
    }
    return nullptr;
}

} // namespace

subject_ptr bus_round_trip()
{
    auto s = std::make_unique<subject>();
    const std::string path = scratch_path("bus_rtt");
    unlink(path.c_str());
    pid_t child = fork_child([&] { waiting_server(path); });
    wirelet_queue *queue = connect_client(path);
    s->finish = [queue, child]() mutable {
        if (queue)
            wirelet_release(queue);
        stop_child(child);
    };
    if (!queue) {
        s->error = "bus server did not start";
        return s;
    }
    wirelet_connection *connection = wirelet_get_first_connection(queue);
    s->step = [connection] {
        wirelet_start_message(connection, int32_t(k_request_port), int32_t(k_reply_port));
        wirelet_send(connection);
        if (wirelet_wait_for_port(connection, int32_t(k_reply_port), 0) != 0)
            return false;
        wirelet_value value;
        for (int i = 0; i < 3; ++i)
            wirelet_read_data(connection, &value);
        return value.type == WIRELET_TYPE_LONG && uint32_t(value.value.as_long) == k_no_error;
    };
    return s;
}

namespace {

struct counting_server {
    wirelet_queue *queue;
    int batch;
    int received = 0;
};

void count_frame(int, int, wirelet_connection *client, void *data)
{
    auto &server = *static_cast<counting_server *>(data);
    if (++server.received % server.batch != 0)
        return;
    wirelet_connection *own = server.queue->own_connection;
    wirelet_start_message(own, int32_t(k_reply_port), 0);
    wirelet_write_long(own, server.received);
    wirelet_server_send(own, client, 0);
}

[[noreturn]] void loop_server(const std::string &path, int batch)
{
    counting_server server{wirelet_init(path.c_str(), 1), batch};
    if (!server.queue)
        _exit(1);
    wirelet_set_closed_connection_callback(server.queue, leave, nullptr);
    wirelet_add_callback(server.queue, int32_t(k_stream_port), count_frame, &server);
    wirelet_run_loop(server.queue);
    _exit(0);
}

} // namespace

// The sender never polls, so each send writes at once; the batch's
// acknowledgement is read with the bus's direct receive.
subject_ptr bus_one_way(size_t blob)
{
    auto s = std::make_unique<subject>();
    const int batch = batch_for(blob);
    const std::string path = scratch_path("bus_oneway");
    unlink(path.c_str());
    pid_t child = fork_child([&] { loop_server(path, batch); });
    wirelet_queue *queue = connect_client(path);
    s->finish = [queue, child]() mutable {
        if (queue)
            wirelet_release(queue);
        stop_child(child);
    };
    if (!queue) {
        s->error = "bus server did not start";
        return s;
    }
    wirelet_connection *connection = wirelet_get_first_connection(queue);
    s->step = [connection, batch, blob, data = noise(blob, 7)] {
        for (int i = 0; i < batch; ++i) {
            wirelet_start_message(connection, int32_t(k_stream_port), 0);
            wirelet_write_blob(connection, data.data(), unsigned(blob));
            if (wirelet_send(connection) != 0)
                return false;
        }
        return wirelet_receive(connection, 0) == 0;
    };
    s->items_per_step = batch;
    s->bytes_per_step = int64_t(batch) * int64_t(blob);
    return s;
}

} // namespace bench
