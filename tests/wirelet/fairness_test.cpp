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
        wirelet_destroy_polling(server);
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

TEST_P(Fairness, HeldBackMessagesTakeTurnsWithOtherConnections)
{
    // A wait on one connection holds back hundreds of its messages; then
    // another connection sends one. The loop replays the held-back ones in
    // the first connection's turns, so the other's message comes after a
    // few of them, not after all; the rest follow in their order, and what
    // the first connection sent after them comes after them.
    constexpr int k_reply_port = 99;
    constexpr int k_held = 500;
    constexpr int k_later = 20;
    server_fixture f;
    ASSERT_NE(f.server, nullptr);
    wirelet_queue *holder = wirelet_init(f.path.c_str(), 0);
    ASSERT_NE(holder, nullptr);
    f.accept_until(1);
    ASSERT_EQ(f.connection_count(), 1);
    auto *held_on = static_cast<wirelet_connection *>(f.server->connections.first->data);
    wirelet_queue *other = wirelet_init(f.path.c_str(), 0);
    ASSERT_NE(other, nullptr);
    f.accept_until(2);
    ASSERT_EQ(f.connection_count(), 2);

    auto numbered = [](int from, int count) {
        bytes frames;
        for (int i = from; i < from + count; ++i) {
            bytes frame = message_frame(k_flood_port, i);
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        return frames;
    };
    int holder_fd = wirelet_get_first_connection(holder)->fd;
    bytes first = numbered(0, k_held);
    bytes reply = message_frame(k_reply_port, 0);
    first.insert(first.end(), reply.begin(), reply.end());
    ASSERT_EQ(write(holder_fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(wirelet_wait_for_port_timeout(held_on, k_reply_port, 0, 5000), WIRELET_WAIT_TAKEN);
    bytes later = numbered(k_held, k_later);
    ASSERT_EQ(write(holder_fd, later.data(), later.size()), static_cast<ssize_t>(later.size()));
    wirelet_connection *c = wirelet_get_first_connection(other);
    wirelet_start_message(c, k_stop_port, 0);
    ASSERT_EQ(wirelet_send(c), 0);

    struct order {
        std::vector<int> answers;
        long before_stop = -1;
    } seen;
    wirelet_add_callback(
        f.server, k_flood_port,
        [](int, int answer, wirelet_connection *, void *d) {
            static_cast<order *>(d)->answers.push_back(answer);
        },
        &seen);
    wirelet_add_callback(
        f.server, k_stop_port,
        [](int, int, wirelet_connection *from, void *d) {
            auto *o = static_cast<order *>(d);
            o->before_stop = static_cast<long>(o->answers.size());
            wirelet_exit_loop(from->queue);
        },
        &seen);
    EXPECT_EQ(wirelet_run_loop(f.server), 0);
    ASSERT_GE(seen.before_stop, 0);
    EXPECT_LT(seen.before_stop, 50) << "the other connection waited behind the held-back messages";

    for (int tries = 0; tries < 200 && seen.answers.size() < size_t{k_held + k_later}; ++tries)
        ASSERT_GE(wirelet_dispatch(f.server), 0);
    std::vector<int> expected(k_held + k_later);
    for (int i = 0; i < k_held + k_later; ++i)
        expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(seen.answers, expected);
    EXPECT_EQ(held_on->pending.first, nullptr);
    wirelet_release(other);
    wirelet_release(holder);
}

TEST_P(Fairness, AMessageHeldBackFromAnotherConnectionStaysThatConnections)
{
    // A server waits for a reply on one connection while another sends it
    // a message: the message is held back as the sender's, and the loop
    // later gives it to its callback as coming from the sender, whose
    // answer then goes to the sender.
    server_fixture f;
    ASSERT_NE(f.server, nullptr);
    wirelet_queue *waited_on = wirelet_init(f.path.c_str(), 0);
    ASSERT_NE(waited_on, nullptr);
    f.accept_until(1);
    auto *first = static_cast<wirelet_connection *>(f.server->connections.first->data);
    wirelet_queue *sender = wirelet_init(f.path.c_str(), 0);
    ASSERT_NE(sender, nullptr);
    f.accept_until(2);
    ASSERT_EQ(f.connection_count(), 2);
    auto *second = static_cast<wirelet_connection *>(f.server->connections.first->next->data);

    wirelet_connection *c = wirelet_get_first_connection(sender);
    wirelet_start_message(c, k_request_port, 5);
    ASSERT_EQ(wirelet_send(c), 0);
    EXPECT_EQ(wirelet_wait_for_port_timeout(first, 99, 0, 200), WIRELET_WAIT_TIMED_OUT);
    EXPECT_EQ(first->pending.first, nullptr);
    EXPECT_NE(second->pending.first, nullptr);

    wirelet_connection *answered = nullptr;
    wirelet_add_callback(
        f.server, k_request_port,
        [](int, int answer, wirelet_connection *from, void *d) {
            *static_cast<wirelet_connection **>(d) = from;
            wirelet_connection *own = from->queue->own_connection;
            wirelet_start_message(own, answer, 0);
            wirelet_server_send(own, from, 0);
            wirelet_exit_loop(from->queue);
        },
        &answered);
    EXPECT_EQ(wirelet_run_loop(f.server), 0);
    EXPECT_EQ(answered, second);
    EXPECT_EQ(wirelet_wait_for_port_timeout(c, 5, 0, 5000), WIRELET_WAIT_TAKEN);
    wirelet_release(sender);
    wirelet_release(waited_on);
}

WIRELET_OVER_BACK_ENDS(Fairness);
