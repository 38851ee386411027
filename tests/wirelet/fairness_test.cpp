// Under overload the loop serves ready connections in turn: a newcomer
// among many busy connections is served, and a connection that floods does
// not hold up another's reply. The bounds are counts of messages and
// generous times, never speeds. Issue 27.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"

using namespace wirelet_test;

namespace {

struct Fairness : over_back_ends {};

constexpr int k_flood_port = 7;
constexpr int k_request_port = 10;
constexpr int k_stop_port = 11;

struct server_fixture {
    temp_dir dir;
    std::string path = dir.file("bus");
    wirelet_queue *server = wirelet_init(path.c_str(), 1);

    server_fixture() { wirelet_set_closed_connection_callback(server, nullptr, nullptr); }
    ~server_fixture() { wirelet_release(server); }
    server_fixture(const server_fixture &) = delete;
    server_fixture &operator=(const server_fixture &) = delete;

    // Accepts until the server holds count connections.
    void accept_until(int count)
    {
        wirelet_set_timeout_callback(
            server, [](wirelet_queue *, int, void *) { return 20; }, nullptr);
        server->fds = wirelet_fill_polling(server, server->listen_fd);
        for (int tries = 0; tries < 500 && connection_count() < count; ++tries)
            wirelet_read_message(server, server->listen_fd, nullptr, 1);
        wirelet_set_timeout_callback(server, nullptr, nullptr);
    }
    int connection_count() const
    {
        int count = 0;
        for (wirelet_list_node *node = server->connections.first; node; node = node->next)
            ++count;
        return count;
    }
};

} // namespace

TEST_P(Fairness, ANewcomerAmongManyBusyConnectionsIsServed)
{
    // Twenty connections with thousands of frames each already waiting,
    // then one more with a single message. Served in turn, the newcomer's
    // message comes after some hundreds of others; a loop that keeps
    // serving the lowest connections that have input would serve all of
    // their 40,000 first.
    constexpr int k_busy = 20;
    constexpr int k_frames_each = 2000;
    server_fixture f;
    ASSERT_NE(f.server, nullptr);
    std::vector<wirelet_queue *> busy;
    for (int i = 0; i < k_busy; ++i) {
        busy.push_back(wirelet_init(f.path.c_str(), 0));
        ASSERT_NE(busy.back(), nullptr);
    }
    f.accept_until(k_busy);
    ASSERT_EQ(f.connection_count(), k_busy);
    bytes burst;
    for (int i = 0; i < k_frames_each; ++i) {
        bytes frame = message_frame(k_flood_port, 0);
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    for (wirelet_queue *client : busy) {
        int fd = wirelet_get_first_connection(client)->fd;
        ASSERT_EQ(write(fd, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    }
    wirelet_queue *newcomer = wirelet_init(f.path.c_str(), 0);
    ASSERT_NE(newcomer, nullptr);
    wirelet_connection *c = wirelet_get_first_connection(newcomer);
    wirelet_start_message(c, k_stop_port, 0);
    ASSERT_EQ(wirelet_send(c), 0);

    struct counts {
        long floods = 0;
    } seen;
    wirelet_add_callback(
        f.server, k_flood_port,
        [](int, int, wirelet_connection *, void *d) { ++static_cast<counts *>(d)->floods; }, &seen);
    wirelet_add_callback(
        f.server, k_stop_port,
        [](int, int, wirelet_connection *from, void *) { wirelet_exit_loop(from->queue); },
        nullptr);
    EXPECT_EQ(wirelet_run_loop(f.server), 0);
    EXPECT_LT(seen.floods, 4000) << "the newcomer waited behind the busy connections";
    wirelet_release(newcomer);
    for (wirelet_queue *client : busy)
        wirelet_release(client);
}

TEST_P(Fairness, AFloodDoesNotHoldUpAnotherConnectionsReply)
{
    // One connection writes frames as fast as the server takes them, for
    // the whole test; another makes requests one after the other. Every
    // reply comes within a generous bound: a loop that served the flood
    // while it had input would never answer.
    server_fixture f;
    ASSERT_NE(f.server, nullptr);
    wirelet_queue *flooder = wirelet_init(f.path.c_str(), 0);
    wirelet_queue *asker = wirelet_init(f.path.c_str(), 0);
    ASSERT_NE(flooder, nullptr);
    ASSERT_NE(asker, nullptr);
    f.accept_until(2);
    ASSERT_EQ(f.connection_count(), 2);
    wirelet_add_callback(
        f.server, k_request_port,
        [](int, int answer, wirelet_connection *from, void *) {
            wirelet_connection *own = from->queue->own_connection;
            wirelet_start_message(own, answer, 0);
            wirelet_server_send(own, from, 0);
        },
        nullptr);
    wirelet_add_callback(
        f.server, k_stop_port,
        [](int, int, wirelet_connection *from, void *) { wirelet_exit_loop(from->queue); },
        nullptr);
    std::thread serving([&] { wirelet_run_loop(f.server); });

    std::atomic<bool> stop{false};
    int flood_fd = wirelet_get_first_connection(flooder)->fd;
    std::thread flood([&] {
        bytes burst;
        for (int i = 0; i < 200; ++i) {
            bytes frame = message_frame(k_flood_port, 0);
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        while (!stop) {
            if (send(flood_fd, burst.data(), burst.size(), MSG_NOSIGNAL) < 0)
                break;
        }
    });
    wirelet_set_closed_connection_callback(asker, nullptr, nullptr);
    wirelet_connection *c = wirelet_get_first_connection(asker);
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        wirelet_start_message(c, k_request_port, 99);
        ASSERT_EQ(wirelet_send(c), 0);
        if (wirelet_wait_for_port_timeout(c, 99, 1, 5000) == WIRELET_WAIT_TAKEN)
            ++answered;
    }
    EXPECT_EQ(answered, 20);
    stop = true;
    flood.join();
    wirelet_start_message(c, k_stop_port, 0);
    wirelet_send(c);
    serving.join();
    wirelet_release(asker);
    wirelet_release(flooder);
}

WIRELET_OVER_BACK_ENDS(Fairness);
