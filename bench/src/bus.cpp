// The bus on its own: a round trip with wirelet_send and
// wirelet_wait_for_port on both sides, and one-way streams of frames into a
// server running the event loop, over path sockets in the scratch folder.
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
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

// Across CPUs a wait may spin before it blocks, but only where its process
// may run on two CPUs or more: each side is given a second CPU that the
// other does not use, as a device with several cores lets them run, while
// the two never share one. Returns false (nothing changed) when the
// machine has too few CPUs or the peer shares this process's CPU.
bool give_second_cpus(pid_t peer)
{
    cpu_set_t own, theirs;
    if (sched_getaffinity(0, sizeof own, &own) != 0 || CPU_COUNT(&own) != 1)
        return false;
    // The peer pins itself as it starts; until then it shares this CPU.
    for (int tries = 0;; ++tries) {
        if (sched_getaffinity(peer, sizeof theirs, &theirs) != 0)
            return false;
        if (!CPU_EQUAL(&own, &theirs) || tries == 100)
            break;
        usleep(200);
    }
    if (CPU_COUNT(&theirs) != 1 || CPU_EQUAL(&own, &theirs))
        return false;
    cpu_set_t online;
    CPU_ZERO(&online);
    for (long cpu = 0, n = sysconf(_SC_NPROCESSORS_ONLN); cpu < n && cpu < CPU_SETSIZE; ++cpu)
        CPU_SET(int(cpu), &online);
    int spare[2] = {-1, -1};
    for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
        if (CPU_ISSET(cpu, &online) && !CPU_ISSET(cpu, &own) && !CPU_ISSET(cpu, &theirs))
            spare[found++] = cpu;
    }
    if (spare[1] < 0)
        return false;
    CPU_SET(spare[0], &own);
    CPU_SET(spare[1], &theirs);
    return sched_setaffinity(0, sizeof own, &own) == 0 &&
           sched_setaffinity(peer, sizeof theirs, &theirs) == 0;
}

// Back to the one CPU the benchmark runs on.
void keep_first_cpu()
{
    cpu_set_t own;
    if (sched_getaffinity(0, sizeof own, &own) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &own)) {
            cpu_set_t first;
            CPU_ZERO(&first);
            CPU_SET(cpu, &first);
            sched_setaffinity(0, sizeof first, &first);
            return;
        }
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

namespace {

// With spin false, both sides wait as they did before waits could spin.
subject_ptr round_trip(bool spin)
{
    auto s = std::make_unique<subject>();
    const std::string path = scratch_path("bus_rtt");
    unlink(path.c_str());
    if (!spin)
        setenv("WIRELET_NO_SPIN", "1", 1);
    pid_t child = fork_child([&] { waiting_server(path); });
    const bool widened = spin && give_second_cpus(child);
    wirelet_queue *queue = connect_client(path);
    unsetenv("WIRELET_NO_SPIN");
    s->finish = [queue, child, widened]() mutable {
        if (queue)
            wirelet_release(queue);
        stop_child(child);
        if (widened)
            keep_first_cpu();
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

} // namespace

subject_ptr bus_round_trip() { return round_trip(true); }
subject_ptr bus_round_trip_blocking() { return round_trip(false); }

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

namespace {

// The sender of a one-way stream: its batch is sent from a callback of the
// client's loop (a listener's, as a program streams what a device or a
// timer gives it), and the wait for the batch's acknowledgement writes what
// the callback sent, gathered.
struct one_way_sender {
    wirelet_connection *connection;
    int batch;
    size_t blob;
    std::vector<uint8_t> data;
    int wake[2] = {-1, -1};
    bool failed = false;

    static void send_batch(int fd, int, void *self)
    {
        auto &sender = *static_cast<one_way_sender *>(self);
        char byte;
        if (read(fd, &byte, 1) != 1)
            return;
        for (int i = 0; i < sender.batch; ++i) {
            wirelet_start_message(sender.connection, int32_t(k_stream_port), 0);
            wirelet_write_blob(sender.connection, sender.data.data(), unsigned(sender.blob));
            if (wirelet_send(sender.connection) != 0)
                sender.failed = true;
        }
    }
};

} // namespace

subject_ptr bus_one_way(size_t blob)
{
    auto s = std::make_unique<subject>();
    const int batch = batch_for(blob);
    const std::string path = scratch_path("bus_oneway");
    unlink(path.c_str());
    pid_t child = fork_child([&] { loop_server(path, batch); });
    wirelet_queue *queue = connect_client(path);
    auto sender = std::make_shared<one_way_sender>();
    s->finish = [queue, child, sender]() mutable {
        if (queue)
            wirelet_release(queue);
        stop_child(child);
        for (int fd : sender->wake)
            if (fd >= 0)
                close(fd);
    };
    if (!queue) {
        s->error = "bus server did not start";
        return s;
    }
    sender->connection = wirelet_get_first_connection(queue);
    sender->batch = batch;
    sender->blob = blob;
    sender->data = noise(blob, 7);
    if (pipe2(sender->wake, O_CLOEXEC) != 0 ||
        wirelet_add_listener(queue, sender->wake[0], POLLIN, one_way_sender::send_batch,
                             sender.get()) != 0) {
        s->error = "no listener for the sender";
        return s;
    }
    s->step = [sender] {
        char byte = 1;
        if (write(sender->wake[1], &byte, 1) != 1)
            return false;
        return wirelet_wait_for_port(sender->connection, int32_t(k_reply_port), 1) == 0 &&
               !sender->failed;
    };
    s->items_per_step = batch;
    s->bytes_per_step = int64_t(batch) * int64_t(blob);
    return s;
}

} // namespace bench
