// The loop, dispatch, listeners, waits and the held-back messages, over
// socketpairs; each case drives the loop to a known end.
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"

using namespace wirelet_test;

namespace {

// What callbacks saw, in order.
struct journal {
    std::vector<std::string> entries;
    wirelet_queue *queue = nullptr;
    int stop_after = -1; // exit the loop after this many entries

    void note(const std::string &entry)
    {
        entries.push_back(entry);
        if (stop_after >= 0 && static_cast<int>(entries.size()) >= stop_after)
            wirelet_exit_loop(queue);
    }
};

std::string body_text(wirelet_connection *c)
{
    wirelet_value v;
    if (wirelet_read_data(c, &v) == 0 && v.type == WIRELET_TYPE_STRING)
        return static_cast<const char *>(v.value.as_pointer);
    return "-";
}

void note_port(int port, int answer, wirelet_connection *c, void *data)
{
    static_cast<journal *>(data)->note("port " + std::to_string(port) + "/" +
                                       std::to_string(answer) + " " + body_text(c));
}

void note_default(int port, int answer, wirelet_connection *c, void *data)
{
    static_cast<journal *>(data)->note("default " + std::to_string(port) + "/" +
                                       std::to_string(answer) + " " + body_text(c));
}

struct loop_fixture : over_back_ends {
    socketpair_link link;
    journal log;
    void SetUp() override { log.queue = link.queue; }
    void send_from_peer(int port, int answer, const char *text)
    {
        link.peer_write(message_frame(port, answer, {enc_string(text)}));
    }
};

} // namespace

TEST_P(loop_fixture, TheQueueWaitsWithItsCasesBackEnd)
{
    // Only the readiness set has a descriptor to watch: a case meant for
    // poll(2) that ran on epoll (or the reverse) shows here.
    EXPECT_EQ(wirelet_get_fd(link.queue) >= 0, GetParam() == back_end::epoll);
}

TEST_P(loop_fixture, DispatchDefaultReplaceAndRemove)
{
    journal first;
    first.queue = link.queue;
    ASSERT_EQ(wirelet_add_callback(link.queue, 5, note_port, &first), 0);
    ASSERT_EQ(wirelet_add_callback(link.queue, 5, note_port, &log), 0); // replaces
    EXPECT_EQ(wirelet_add_callback(link.queue, 6, nullptr, &log), -2);
    wirelet_set_default_callback(link.queue, note_default, &log);
    log.stop_after = 3;
    send_from_peer(5, 50, "a");
    send_from_peer(9, 90, "b");
    link.peer_write(frame_of({enc_string("no port"), enc_long(1)}));        // never dispatched
    link.peer_write(frame_of({enc_long(5), enc_string("no answer port")})); // nor this
    send_from_peer(5, 51, "c");
    EXPECT_EQ(wirelet_run_loop(link.queue), 0);
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"port 5/50 a", "default 9/90 b", "port 5/51 c"}));
    EXPECT_TRUE(first.entries.empty());
    EXPECT_EQ(link.queue->fds, nullptr); // the loop takes its poll set away
    EXPECT_EQ(link.queue->running, 0);

    EXPECT_EQ(wirelet_remove_callback(link.queue, 5), 0);
    EXPECT_EQ(wirelet_remove_callback(link.queue, 5), -1);
    log.entries.clear();
    log.stop_after = 1;
    send_from_peer(5, 52, "d");
    wirelet_run_loop(link.queue);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"default 5/52 d"}));

    // Without a default callback the message is dropped quietly.
    wirelet_set_default_callback(link.queue, nullptr, nullptr);
    wirelet_add_callback(link.queue, 7, note_port, &log);
    log.entries.clear();
    send_from_peer(5, 0, "dropped");
    send_from_peer(7, 0, "e");
    wirelet_run_loop(link.queue);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"port 7/0 e"}));
}

TEST_P(loop_fixture, TimeoutCallbackChoosesEachPoll)
{
    struct timing {
        std::vector<int> seen;
    } t;
    wirelet_set_timeout_callback(
        link.queue,
        [](wirelet_queue *q, int timed_out, void *data) {
            static_cast<timing *>(data)->seen.push_back(timed_out);
            if (timed_out == 1)
                wirelet_exit_loop(q);
            return 20;
        },
        &t);
    EXPECT_EQ(wirelet_run_loop(link.queue), 0);
    EXPECT_EQ(t.seen, (std::vector<int>{2, 1}));
    EXPECT_EQ(link.queue->timed_out, 1);

    // A message resets timed_out to 0 for the next poll.
    t.seen.clear();
    link.queue->timed_out = 2;
    log.stop_after = -1;
    wirelet_set_default_callback(link.queue, note_default, &log);
    send_from_peer(3, 0, "x");
    wirelet_run_loop(link.queue);
    EXPECT_EQ(t.seen, (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(wirelet_read_message(link.queue, 0, nullptr, 1), 0); // not running
}

TEST_P(loop_fixture, ReadMessageWithoutRecordReportsTimeout)
{
    wirelet_set_timeout_callback(
        link.queue, [](wirelet_queue *, int, void *) { return 5; }, nullptr);
    link.queue->fds = wirelet_fill_polling(link.queue, 0);
    EXPECT_EQ(wirelet_read_message(link.queue, 0, nullptr, 1), 2);
    EXPECT_EQ(link.queue->timed_out, 1);
    wirelet_destroy_polling(link.queue);
    EXPECT_EQ(link.connection->pollfd, nullptr);
}

TEST_P(loop_fixture, ListenerOnAPipe)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    struct pipe_state {
        int fd;
        int calls = 0;
        int revents = 0;
        wirelet_queue *queue;
    } state{pipe_ends[0], 0, 0, link.queue};
    ASSERT_EQ(wirelet_add_listener(
                  link.queue, pipe_ends[0], POLLIN,
                  [](int fd, int revents, void *data) {
                      auto *s = static_cast<pipe_state *>(data);
                      EXPECT_EQ(fd, s->fd);
                      s->revents = revents;
                      char byte;
                      if (read(fd, &byte, 1) == 1 && ++s->calls == 3)
                          wirelet_exit_loop(s->queue);
                  },
                  &state),
              0);
    wirelet_connection *entry =
        static_cast<wirelet_connection *>(link.queue->connections.last->data);
    EXPECT_EQ(entry->is_listener, 1);
    EXPECT_EQ(entry->send_buffer, nullptr);
    ASSERT_EQ(write(pipe_ends[1], "abc", 3), 3);
    EXPECT_EQ(wirelet_run_loop(link.queue), 0);
    EXPECT_EQ(state.calls, 3);
    EXPECT_EQ(state.revents, POLLIN);

    // The poll set: socket entries first, then listeners, with their events.
    link.queue->fds = wirelet_fill_polling(link.queue, 0);
    EXPECT_EQ(link.queue->nfds_all, 2);
    EXPECT_EQ(link.queue->nfds_sockets, 1);
    EXPECT_EQ(link.queue->fds[0].fd, link.connection->fd);
    EXPECT_EQ(link.queue->fds[0].events, 17);
    EXPECT_EQ(link.queue->fds[1].fd, pipe_ends[0]);
    EXPECT_EQ(link.queue->fds[1].events, POLLIN);
    EXPECT_EQ(link.connection->pollfd, &link.queue->fds[0]);

    EXPECT_EQ(wirelet_remove_listener(link.queue, pipe_ends[0]), 0);
    EXPECT_EQ(link.queue->nfds_all, 1);
    EXPECT_EQ(wirelet_remove_listener(link.queue, pipe_ends[0]), -1);
    EXPECT_EQ(wirelet_add_listener(link.queue, pipe_ends[0], POLLIN, nullptr, nullptr), -1);
    EXPECT_NE(fcntl(pipe_ends[0], F_GETFD), -1); // still the application's
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST_P(loop_fixture, SendsWithAPollSetGoOutAtOnceOrQueueBehindAFullSocket)
{
    link.queue->fds = wirelet_fill_polling(link.queue, 0);
    // With room the frame is written within the send, from the send buffer.
    wirelet_start_message(link.connection, 3, 4);
    ASSERT_EQ(wirelet_send(link.connection), 0);
    EXPECT_EQ(link.connection->send_queue.first, nullptr);
    EXPECT_EQ(link.connection->pollfd->events, 17);
    EXPECT_EQ(link.peer_read(12), message_frame(3, 4));

    // Without, it is queued and the loop watches for room.
    size_t filler = link.fill_socket();
    wirelet_start_message(link.connection, 1, 2);
    ASSERT_EQ(wirelet_send(link.connection), 0);
    EXPECT_NE(link.connection->send_queue.first, nullptr);
    EXPECT_EQ(link.connection->pollfd->events, 21);

    // The peer answers once the request has reached it.
    bytes request;
    std::thread peer([&] {
        link.peer_read(filler);
        request = link.peer_read(12);
        send_from_peer(100, 0, "reply");
    });
    EXPECT_EQ(wirelet_wait_for_port(link.connection, 100, 0), 0);
    peer.join();
    EXPECT_EQ(request, message_frame(1, 2));
    EXPECT_EQ(link.connection->send_queue.first, nullptr);
    EXPECT_NE(link.queue->fds, nullptr); // a wait keeps its poll set
}

TEST_P(loop_fixture, WaitHoldsBackOthersAndTheLoopReplaysThemInOrder)
{
    wirelet_add_callback(link.queue, 5, note_port, &log);
    wirelet_add_callback(link.queue, 0, note_port, &log);
    wirelet_set_default_callback(link.queue, note_default, &log);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    int listener_calls = 0;
    wirelet_add_listener(
        link.queue, pipe_ends[0], POLLIN, [](int, int, void *data) { ++*static_cast<int *>(data); },
        &listener_calls);
    ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);

    send_from_peer(5, 1, "first");
    send_from_peer(0, 2, "event");
    send_from_peer(6, 3, "second");
    send_from_peer(100, 4, "reply");
    EXPECT_EQ(wirelet_wait_for_port(link.connection, 0, 0), -2);
    ASSERT_EQ(wirelet_wait_for_port(link.connection, 100, 0), 0);
    // Port 0 ran during the wait; the rest waits; the listener was not watched.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"port 0/2 event"}));
    EXPECT_EQ(listener_calls, 0);
    EXPECT_EQ(link.queue->running, 1); // the loop never ran: running stays
    wirelet_value answer;
    wirelet_read_data(link.connection, &answer);
    EXPECT_EQ(answer.value.as_long, 4); // only the port was consumed
    EXPECT_EQ(body_text(link.connection), "reply");

    auto *held = static_cast<wirelet_message_element *>(link.connection->pending.first->data);
    EXPECT_EQ(held->port, 5);
    EXPECT_EQ(held->read_pos, 7);

    log.stop_after = 4;
    send_from_peer(5, 5, "third");
    EXPECT_EQ(wirelet_run_loop(link.queue), 0);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"port 0/2 event", "port 5/1 first",
                                                     "default 6/3 second", "port 5/5 third"}));
    EXPECT_EQ(link.connection->pending.first, nullptr);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST_P(loop_fixture, WaitWithAllDispatchesAndWatchesListeners)
{
    wirelet_set_default_callback(link.queue, note_default, &log);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // The listener's turn comes once the socket is quiet; it has the peer
    // send the reply, so the wait can only end after the listener ran.
    struct listener_state {
        int calls;
        loop_fixture *fixture;
    } state{0, this};
    wirelet_add_listener(
        link.queue, pipe_ends[0], POLLIN,
        [](int fd, int, void *data) {
            auto *s = static_cast<listener_state *>(data);
            char byte;
            if (read(fd, &byte, 1) == 1 && ++s->calls == 1)
                s->fixture->send_from_peer(100, 4, "reply");
        },
        &state);
    ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);
    send_from_peer(6, 3, "other");
    ASSERT_EQ(wirelet_wait_for_port(link.connection, 100, 1), 0);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"default 6/3 other"}));
    EXPECT_EQ(state.calls, 1);
    EXPECT_EQ(link.connection->pending.first, nullptr);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST_P(loop_fixture, RunningRulesOfWaits)
{
    struct stopper {
        wirelet_queue *queue;
    } s{link.queue};
    wirelet_add_callback(
        link.queue, 8, [](int, int, wirelet_connection *c, void *) { wirelet_exit_loop(c->queue); },
        &s);
    // A wait stopped by a callback ends with 0 and leaves running cleared.
    send_from_peer(8, 0, "stop");
    EXPECT_EQ(wirelet_wait_for_port(link.connection, 100, 1), 0);
    EXPECT_EQ(link.queue->running, 0);
    // After a loop has ended, a wait leaves running at 0 again.
    send_from_peer(100, 0, "reply");
    EXPECT_EQ(wirelet_wait_for_port(link.connection, 100, 0), 0);
    EXPECT_EQ(link.queue->running, 0);
    EXPECT_EQ(wirelet_exit_loop(nullptr), -1);
    EXPECT_EQ(wirelet_wait_for_port(nullptr, 1, 0), -1);
}

TEST_P(loop_fixture, BoundedWaitTellsAStopFromItsFrame)
{
    // Issue 26: the caller must not have to read the frame to learn which
    // of the two ended the wait. Stopped by a port callback (dispatched, or
    // on port 0 while others are held back) and by the timeout callback,
    // with and without a limit; a frame held at hand is the callback's.
    enum class stopper { port_callback, port_zero, timeout_callback };
    struct stop_case {
        const char *name;
        stopper by;
        int all;
        int timeout_ms;
    };
    const stop_case cases[] = {
        {"port callback, all 1, no limit", stopper::port_callback, 1, -1},
        {"port callback, all 1, bounded", stopper::port_callback, 1, 5000},
        {"port 0, all 0, bounded", stopper::port_zero, 0, 5000},
        {"timeout callback, all 0, no limit", stopper::timeout_callback, 0, -1},
        {"timeout callback, all 1, bounded", stopper::timeout_callback, 1, 5000},
    };
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.name);
        socketpair_link local;
        auto stop = [](int, int, wirelet_connection *connection, void *) {
            wirelet_exit_loop(connection->queue);
        };
        if (c.by == stopper::timeout_callback) {
            wirelet_set_timeout_callback(
                local.queue,
                [](wirelet_queue *queue, int, void *) {
                    wirelet_exit_loop(queue);
                    return 10;
                },
                nullptr);
        } else {
            int port = c.by == stopper::port_zero ? 0 : 8;
            wirelet_add_callback(local.queue, port, stop, nullptr);
            local.peer_write(message_frame(port, 0, {enc_string("stop")}));
        }
        EXPECT_EQ(wirelet_wait_for_port_timeout(local.connection, 100, c.all, c.timeout_ms),
                  WIRELET_WAIT_STOPPED);
        EXPECT_EQ(local.queue->running, 0);
        // The port's frame, when it comes, is taken as ever.
        wirelet_set_timeout_callback(local.queue, nullptr, nullptr);
        local.peer_write(message_frame(100, 5, {enc_string("reply")}));
        ASSERT_EQ(wirelet_wait_for_port_timeout(local.connection, 100, c.all, c.timeout_ms),
                  WIRELET_WAIT_TAKEN);
        wirelet_value answer;
        wirelet_read_data(local.connection, &answer);
        EXPECT_EQ(answer.value.as_long, 5);
        EXPECT_EQ(body_text(local.connection), "reply");
    }
}

TEST_P(loop_fixture, HangUpAfterDataDispatchesTheDataFirst)
{
    wirelet_set_default_callback(link.queue, note_default, &log);
    wirelet_set_closed_connection_callback(
        link.queue,
        [](wirelet_connection *c, void *data) {
            auto *j = static_cast<journal *>(data);
            EXPECT_EQ(c->closed, 1);
            wirelet_start_message(c, 1, 1);
            // A send to the connection that is going away is refused.
            j->note(std::string("closed, send ") + std::to_string(wirelet_server_send(c, c, 0)));
            wirelet_exit_loop(c->queue);
        },
        &log);
    send_from_peer(4, 0, "one");
    send_from_peer(4, 0, "two");
    link.hang_up();
    EXPECT_EQ(wirelet_run_loop(link.queue), 0);
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"default 4/0 one", "default 4/0 two", "closed, send -2"}));
    EXPECT_EQ(link.queue->connections.first, nullptr);
}

TEST_P(loop_fixture, DefaultClosedConnectionCallbackExitsWith255)
{
    // Hung up here, so that no process holds the peer end open.
    link.hang_up();
    EXPECT_EXIT(
        {
            link.queue->closed_connection_callback = wirelet_default_closed_connection_callback;
            wirelet_run_loop(link.queue);
            exit(0);
        },
        testing::ExitedWithCode(255), "");
}

TEST_P(loop_fixture, WaitEndsWhenItsOwnConnectionCloses)
{
    enum class on_close { off, returns, stops_loop };
    struct closed_case {
        const char *name;
        on_close callback;
        int timeout_ms; // negative: the unbounded wait
    };
    // A callback that stops the loop (as a reconnecting application's
    // does) must not turn the lost connection into "the reply is here".
    const closed_case cases[] = {
        {"callback off", on_close::off, -1},
        {"callback returns", on_close::returns, -1},
        {"callback stops the loop", on_close::stops_loop, -1},
        {"callback stops the loop, bounded wait", on_close::stops_loop, 5000},
    };
    for (const closed_case &c : cases) {
        SCOPED_TRACE(c.name);
        socketpair_link local;
        int calls = 0;
        if (c.callback == on_close::returns)
            wirelet_set_closed_connection_callback(
                local.queue, [](wirelet_connection *, void *d) { ++*static_cast<int *>(d); },
                &calls);
        if (c.callback == on_close::stops_loop)
            wirelet_set_closed_connection_callback(
                local.queue,
                [](wirelet_connection *connection, void *d) {
                    ++*static_cast<int *>(d);
                    wirelet_exit_loop(connection->queue);
                },
                &calls);
        local.hang_up();
        int waited = c.timeout_ms < 0
                         ? wirelet_wait_for_port(local.connection, 100, 0)
                         : wirelet_wait_for_port_timeout(local.connection, 100, 0, c.timeout_ms);
        EXPECT_EQ(waited, -1);
        EXPECT_EQ(calls, c.callback == on_close::off ? 0 : 1);
        EXPECT_EQ(local.queue->connections.first, nullptr);
        EXPECT_EQ(local.queue->nfds_all, 0);
    }
}

TEST_P(loop_fixture, AcceptWithNewConnectionCallbackInTheLoop)
{
    temp_dir dir;
    std::string path = dir.file("bus");
    wirelet_queue *server = wirelet_init(path.c_str(), 1);
    ASSERT_NE(server, nullptr);
    wirelet_set_closed_connection_callback(server, nullptr, nullptr);
    log.queue = server;
    wirelet_set_new_connection_callback(
        server, [](wirelet_connection *, void *d) { static_cast<journal *>(d)->note("new"); },
        &log);
    wirelet_add_callback(server, 2, note_port, &log);
    log.stop_after = 2;
    wirelet_queue *client = wirelet_init(path.c_str(), 0);
    wirelet_connection *c = wirelet_get_first_connection(client);
    wirelet_start_message(c, 2, 0);
    wirelet_write_string(c, "hi");
    wirelet_send(c);
    EXPECT_EQ(wirelet_run_loop(server), 0);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"new", "port 2/0 hi"}));
    wirelet_release(client);
    wirelet_release(server);
}

namespace {

// A held-back message whose callback makes a request: it reads its own
// message, sends, and waits for the reply on the same connection, during
// which one more message is held back.
struct nested_state {
    journal *log;
    int peer;
};

void request_from_callback(int port, int, wirelet_connection *c, void *data)
{
    auto *s = static_cast<nested_state *>(data);
    std::string own = body_text(c);
    wirelet_start_message(c, 50, 101);
    wirelet_send(c);
    // The reply comes behind one more message, which the wait holds back.
    bytes later = message_frame(7, 0, {enc_string("held during replay")});
    bytes reply = message_frame(101, 0, {enc_string("answer")});
    later.insert(later.end(), reply.begin(), reply.end());
    if (write(s->peer, later.data(), later.size()) != static_cast<ssize_t>(later.size()))
        ADD_FAILURE();
    int waited = wirelet_wait_for_port(c, 101, 0);
    wirelet_value answer;
    wirelet_read_data(c, &answer);
    s->log->note("request from " + std::to_string(port) + " (" + own + ") -> " +
                 std::to_string(waited) + " " + body_text(c));
}

} // namespace

TEST_P(loop_fixture, HeldBackMessageWhoseCallbackMakesARequest)
{
    nested_state state{&log, link.peer};
    wirelet_add_callback(link.queue, 5, request_from_callback, &state);
    wirelet_set_default_callback(link.queue, note_default, &log);
    send_from_peer(5, 0, "press one");
    send_from_peer(6, 0, "plain");
    send_from_peer(5, 0, "press two");
    send_from_peer(100, 0, "reply");
    ASSERT_EQ(wirelet_wait_for_port(link.connection, 100, 0), 0);
    EXPECT_EQ(body_text(link.connection), "-"); // answer port first
    log.stop_after = 5;
    EXPECT_EQ(wirelet_run_loop(link.queue), 0);
    const std::vector<std::string> expected{
        "request from 5 (press one) -> 0 answer", "default 6/0 plain",
        "request from 5 (press two) -> 0 answer", "default 7/0 held during replay",
        "default 7/0 held during replay",
    };
    EXPECT_EQ(log.entries, expected);
    EXPECT_EQ(link.connection->pending.first, nullptr);
    // Both requests went out whole, each once, from the nested waits' passes.
    EXPECT_EQ(link.connection->send_queue.first, nullptr);
    bytes request = message_frame(50, 101);
    bytes both = request;
    both.insert(both.end(), request.begin(), request.end());
    EXPECT_EQ(link.peer_read(both.size()), both);
    pollfd more{link.peer, POLLIN, 0};
    EXPECT_EQ(poll(&more, 1, 0), 0);
}

TEST_P(loop_fixture, ListenerCallbackRemovesEntriesAndClosesConnections)
{
    int first[2], second[2];
    ASSERT_EQ(pipe(first), 0);
    ASSERT_EQ(pipe(second), 0);
    struct removal {
        wirelet_queue *queue;
        int first_fd;
        int second_fd;
        wirelet_connection *socket;
        int second_calls = 0;
    };
    removal r{link.queue, first[0], second[0], link.connection};
    auto remove_all = [](int fd, int, void *data) {
        auto *s = static_cast<removal *>(data);
        EXPECT_EQ(fd, s->first_fd);
        EXPECT_EQ(wirelet_remove_listener(s->queue, s->second_fd), 0);
        EXPECT_EQ(wirelet_remove_listener(s->queue, s->first_fd), 0);
        wirelet_list_remove_data(&s->queue->connections, s->socket, 1);
        wirelet_exit_loop(s->queue);
    };
    // The socket connection comes after the listeners in the walk, with
    // input waiting, so a walk that kept going would touch freed records.
    wirelet_list_remove_data(&link.queue->connections, link.connection, 0);
    wirelet_add_listener(link.queue, first[0], POLLIN, remove_all, &r);
    wirelet_add_listener(
        link.queue, second[0], POLLIN,
        [](int, int, void *data) { ++static_cast<removal *>(data)->second_calls; }, &r);
    wirelet_list_add(&link.queue->connections, link.connection);
    ASSERT_EQ(write(first[1], "x", 1), 1);
    ASSERT_EQ(write(second[1], "x", 1), 1);
    send_from_peer(3, 0, "unread");
    EXPECT_EQ(wirelet_run_loop(link.queue), 0);
    EXPECT_EQ(r.second_calls, 0);
    EXPECT_EQ(link.queue->connections.first, nullptr);
    for (int fd : {first[0], first[1], second[0], second[1]})
        close(fd);
}

TEST_P(loop_fixture, CallbackClosesItsOwnConnection)
{
    wirelet_add_callback(
        link.queue, 5,
        [](int, int, wirelet_connection *c, void *) {
            wirelet_queue *q = c->queue;
            wirelet_list_remove_data(&q->connections, c, 1);
            wirelet_exit_loop(q);
        },
        nullptr);
    send_from_peer(5, 0, "bye");
    EXPECT_EQ(wirelet_run_loop(link.queue), 0);
    EXPECT_EQ(link.queue->connections.first, nullptr);
}

namespace {

void ignore_signal(int) {}

// Interrupts every poll of the thread with SIGALRM every 10 ms while it
// lives, without restarting the interrupted calls.
struct interrupting_timer {
    struct sigaction old_action {};
    interrupting_timer()
    {
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigaction(SIGALRM, &action, &old_action);
        itimerval every{{0, 10000}, {0, 10000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~interrupting_timer()
    {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_action, nullptr);
    }
};

long long now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

TEST_P(loop_fixture, BoundedWait)
{
    enum class peer { silent, answers_in_time, answers_late };
    struct bounded_case {
        const char *name;
        peer behaviour;
        int all;
    };
    const bounded_case cases[] = {
        {"never answered, all 0", peer::silent, 0},
        {"never answered, all 1", peer::silent, 1},
        {"answer first, all 0", peer::answers_in_time, 0},
        {"answer first, all 1", peer::answers_in_time, 1},
        {"late answer, all 0", peer::answers_late, 0},
        {"late answer, all 1", peer::answers_late, 1},
    };
    for (const bounded_case &c : cases) {
        SCOPED_TRACE(c.name);
        socketpair_link local;
        journal seen;
        seen.queue = local.queue;
        wirelet_set_default_callback(local.queue, note_default, &seen);
        // The queue's own timeout choice must not stretch the wait.
        wirelet_set_timeout_callback(
            local.queue, [](wirelet_queue *, int, void *) { return 10000; }, nullptr);
        std::thread answer;
        if (c.behaviour == peer::answers_in_time)
            answer = std::thread([&] {
                usleep(30000);
                local.peer_write(message_frame(100, 7, {enc_string("reply")}));
            });
        long long started = now_ms();
        int result;
        {
            interrupting_timer signals;
            result = wirelet_wait_for_port_timeout(
                local.connection, 100, c.all, c.behaviour == peer::answers_in_time ? 5000 : 150);
        }
        long long took = now_ms() - started;
        if (answer.joinable())
            answer.join();
        if (c.behaviour == peer::answers_in_time) {
            ASSERT_EQ(result, 0);
            wirelet_value answer_port;
            wirelet_read_data(local.connection, &answer_port);
            EXPECT_EQ(answer_port.value.as_long, 7);
            EXPECT_EQ(body_text(local.connection), "reply");
            EXPECT_LT(took, 4000);
            continue;
        }
        EXPECT_EQ(result, 1);
        EXPECT_GE(took, 150);
        EXPECT_LT(took, 4000); // generous: a loaded machine, not a speed check
        EXPECT_EQ(local.queue->running, 1);
        if (c.behaviour != peer::answers_late)
            continue;
        // The reply comes after its wait gave up; the next wait, for
        // another port, treats it as it treats any other message.
        local.peer_write(message_frame(100, 7, {enc_string("late")}));
        local.peer_write(message_frame(200, 8, {enc_string("next")}));
        ASSERT_EQ(wirelet_wait_for_port_timeout(local.connection, 200, c.all, 5000), 0);
        wirelet_value answer_port;
        wirelet_read_data(local.connection, &answer_port);
        EXPECT_EQ(body_text(local.connection), "next");
        if (c.all) {
            EXPECT_EQ(seen.entries, (std::vector<std::string>{"default 100/7 late"}));
            EXPECT_EQ(local.connection->pending.first, nullptr);
        } else {
            EXPECT_TRUE(seen.entries.empty());
            ASSERT_NE(local.connection->pending.first, nullptr);
            EXPECT_EQ(
                static_cast<wirelet_message_element *>(local.connection->pending.first->data)->port,
                100);
        }
    }
    EXPECT_EQ(wirelet_wait_for_port_timeout(link.connection, 0, 0, 10), -2);
    EXPECT_EQ(wirelet_wait_for_port_timeout(nullptr, 1, 0, 10), -1);
}

TEST_P(loop_fixture, BoundedWaitIsNotStretchedByOtherMessages)
{
    // A peer that keeps sending on other ports: the wait still ends on time.
    wirelet_set_default_callback(link.queue, note_default, &log);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        bytes frame = message_frame(9, 0, {enc_string("noise")});
        while (!stop) {
            if (write(link.peer, frame.data(), frame.size()) < 0)
                break;
            usleep(1000);
        }
    });
    long long started = now_ms();
    EXPECT_EQ(wirelet_wait_for_port_timeout(link.connection, 100, 1, 100), 1);
    long long took = now_ms() - started;
    stop = true;
    flood.join();
    EXPECT_GE(took, 100);
    EXPECT_LT(took, 4000);
    EXPECT_FALSE(log.entries.empty());
}

TEST_P(loop_fixture, ConnectionsReadyTogetherAreServedInTheirOrder)
{
    // Three clients whose messages are all waiting when the server looks:
    // however the kernel reports them, they are dispatched in the order of
    // the server's connections, not in the order they became ready.
    temp_dir dir;
    std::string path = dir.file("bus");
    wirelet_queue *server = wirelet_init(path.c_str(), 1);
    ASSERT_NE(server, nullptr);
    std::vector<wirelet_queue *> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(wirelet_init(path.c_str(), 0));
        ASSERT_NE(clients.back(), nullptr);
    }
    struct numbering {
        int next = 0;
    } numbers;
    wirelet_set_new_connection_callback(
        server,
        [](wirelet_connection *c, void *data) {
            wirelet_set_connection_data(c, reinterpret_cast<void *>(static_cast<intptr_t>(
                                               ++static_cast<numbering *>(data)->next)));
        },
        &numbers);
    wirelet_set_timeout_callback(
        server, [](wirelet_queue *, int, void *) { return 50; }, nullptr);
    server->fds = wirelet_fill_polling(server, server->listen_fd);
    while (numbers.next < 3)
        ASSERT_EQ(wirelet_read_message(server, server->listen_fd, nullptr, 1), 2);
    for (int i = 2; i >= 0; --i) {
        wirelet_connection *c = wirelet_get_first_connection(clients[static_cast<size_t>(i)]);
        wirelet_start_message(c, 5, i + 1);
        ASSERT_EQ(wirelet_send(c), 0);
        usleep(5000);
    }
    wirelet_set_timeout_callback(server, nullptr, nullptr);
    journal order;
    order.queue = server;
    order.stop_after = 3;
    wirelet_set_default_callback(
        server,
        [](int, int answer, wirelet_connection *c, void *data) {
            auto from = reinterpret_cast<intptr_t>(wirelet_get_connection_data(c));
            static_cast<journal *>(data)->note(std::to_string(from) + "/" + std::to_string(answer));
        },
        &order);
    EXPECT_EQ(wirelet_run_loop(server), 0);
    EXPECT_EQ(order.entries, (std::vector<std::string>{"1/1", "2/2", "3/3"}));
    for (wirelet_queue *client : clients)
        wirelet_release(client);
    wirelet_release(server);
}

TEST_P(loop_fixture, WaitWithoutPollSurvivesSignalsAndSeesTheHangUp)
{
    // One socket, no timeout callback, no listener: the wait reads without
    // polling; signals interrupt the read, which starts again. A bounded
    // wait polls instead.
    std::thread answer([&] {
        usleep(50000);
        send_from_peer(100, 7, "reply");
    });
    {
        interrupting_timer signals;
        EXPECT_EQ(wirelet_wait_for_port(link.connection, 100, 0), 0);
    }
    answer.join();
    wirelet_value answer_port;
    wirelet_read_data(link.connection, &answer_port);
    EXPECT_EQ(answer_port.value.as_long, 7);
    EXPECT_EQ(body_text(link.connection), "reply");
    EXPECT_EQ(link.queue->timed_out, 0);

    // Bounded, the same wait must not sit in the read: it gives up on time.
    // The peer answers only when it has not heard of the end long after, so
    // a wait that forgot its time ends with that answer instead of hanging.
    std::mutex guard;
    std::condition_variable ended;
    bool gave_up = false;
    std::thread late([&] {
        std::unique_lock<std::mutex> lock(guard);
        if (!ended.wait_for(lock, std::chrono::seconds(20), [&] { return gave_up; }))
            send_from_peer(100, 7, "too late");
    });
    long long started = now_ms();
    int bounded;
    {
        interrupting_timer signals;
        bounded = wirelet_wait_for_port_timeout(link.connection, 100, 0, 150);
    }
    long long took = now_ms() - started;
    {
        std::lock_guard<std::mutex> lock(guard);
        gave_up = true;
    }
    ended.notify_one();
    late.join();
    EXPECT_EQ(bounded, 1);
    EXPECT_GE(took, 150);

    int closed = 0;
    wirelet_set_closed_connection_callback(
        link.queue, [](wirelet_connection *, void *d) { ++*static_cast<int *>(d); }, &closed);
    link.hang_up();
    EXPECT_EQ(wirelet_wait_for_port(link.connection, 100, 0), -1);
    EXPECT_EQ(closed, 1);
}

TEST_P(loop_fixture, EmbeddingInAnotherLoop)
{
    wirelet_set_default_callback(link.queue, note_default, &log);
    int fd = wirelet_get_fd(link.queue);
    if (fd < 0)
        GTEST_SKIP() << "no readiness set here (poll(2) is in use)";
    EXPECT_EQ(wirelet_get_fd(link.queue), fd); // the same for the queue's life
    auto readable = [fd](int timeout) {
        pollfd entry{fd, POLLIN, 0};
        return poll(&entry, 1, timeout) == 1;
    };
    // Idle: nothing to show, nothing to wait for, and a dispatch returns
    // at once.
    EXPECT_FALSE(readable(0));
    EXPECT_EQ(wirelet_get_timeout(link.queue), -1);
    long long started = now_ms();
    EXPECT_EQ(wirelet_dispatch(link.queue), 0);
    EXPECT_LT(now_ms() - started, 1000);

    // Three messages in one write: the descriptor shows them, one dispatch
    // takes them all, in order.
    bytes three = message_frame(4, 1, {enc_string("a")});
    for (const char *text : {"b", "c"}) {
        bytes more = message_frame(4, 1, {enc_string(text)});
        three.insert(three.end(), more.begin(), more.end());
    }
    link.peer_write(three);
    EXPECT_TRUE(readable(5000));
    EXPECT_EQ(wirelet_dispatch(link.queue), 3);
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"default 4/1 a", "default 4/1 b", "default 4/1 c"}));
    EXPECT_FALSE(readable(0));

    // A listener's descriptor wakes it as well.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    int calls = 0;
    wirelet_add_listener(
        link.queue, pipe_ends[0], POLLIN,
        [](int listened, int, void *data) {
            char byte;
            if (read(listened, &byte, 1) == 1)
                ++*static_cast<int *>(data);
        },
        &calls);
    ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);
    EXPECT_TRUE(readable(5000));
    EXPECT_EQ(wirelet_dispatch(link.queue), 0);
    EXPECT_EQ(calls, 1);

    // A send from outside a callback goes out at once when the socket has
    // room. Behind a full one it is queued; the timeout says to dispatch
    // now, and the dispatch writes it once the peer has read.
    wirelet_start_message(link.connection, 8, 2);
    ASSERT_EQ(wirelet_send(link.connection), 0);
    EXPECT_EQ(wirelet_get_timeout(link.queue), -1);
    EXPECT_EQ(link.peer_read(12), message_frame(8, 2));
    size_t filler = link.fill_socket();
    wirelet_start_message(link.connection, 9, 2);
    ASSERT_EQ(wirelet_send(link.connection), 0);
    EXPECT_EQ(wirelet_get_timeout(link.queue), 0);
    EXPECT_EQ(link.peer_read(filler).size(), filler);
    wirelet_dispatch(link.queue);
    EXPECT_EQ(link.peer_read(12), message_frame(9, 2));
    EXPECT_EQ(wirelet_get_timeout(link.queue), -1);

    wirelet_set_timeout_callback(
        link.queue, [](wirelet_queue *, int, void *) { return 40; }, nullptr);
    EXPECT_EQ(wirelet_get_timeout(link.queue), 40);
    EXPECT_EQ(wirelet_get_fd(nullptr), -1);
    EXPECT_EQ(wirelet_dispatch(nullptr), -1);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

// Inside another loop the loop's rules still hold: what a wait held back
// comes first, a burst is taken in slices whose rest is still signalled, a
// stop inside a callback ends the pass, and a peer's last messages come
// before its hang-up. With or without the readiness set.
TEST_P(loop_fixture, DispatchKeepsTheLoopsRules)
{
    wirelet_set_default_callback(link.queue, note_default, &log);
    int fd = wirelet_get_fd(link.queue);
    // The queue's descriptor must show each piece of work; without one,
    // the socket does. Unix sockets deliver at once: the poll only bounds a
    // hang.
    auto input_arrived = [this, fd] {
        pollfd entry{fd >= 0 ? fd : link.connection->fd, POLLIN, 0};
        return poll(&entry, 1, 5000) == 1;
    };

    // Held back by a wait for another port, then dispatched before what
    // came after it.
    send_from_peer(5, 0, "early");
    send_from_peer(100, 7, "reply");
    ASSERT_EQ(wirelet_wait_for_port_timeout(link.connection, 100, 0, 5000), 0);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(wirelet_get_timeout(link.queue), 0);
    send_from_peer(6, 0, "later");
    ASSERT_TRUE(input_arrived());
    wirelet_dispatch(link.queue);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"default 5/0 early", "default 6/0 later"}));
    EXPECT_EQ(wirelet_get_timeout(link.queue), -1);

    // A burst larger than one pass: the rest is read ahead, which the
    // descriptor cannot show, so the timeout must call for the next pass.
    log.entries.clear();
    bytes burst;
    for (int i = 0; i < 100; ++i) {
        bytes one = message_frame(9, i);
        burst.insert(burst.end(), one.begin(), one.end());
    }
    link.peer_write(burst);
    ASSERT_TRUE(input_arrived());
    EXPECT_EQ(wirelet_dispatch(link.queue), 64);
    if (fd >= 0) {
        pollfd entry{fd, POLLIN, 0};
        EXPECT_TRUE(wirelet_get_timeout(link.queue) == 0 || poll(&entry, 1, 0) == 1);
    }
    EXPECT_EQ(wirelet_dispatch(link.queue), 36);
    ASSERT_EQ(log.entries.size(), 100u);
    EXPECT_EQ(log.entries[64], "default 9/64 -");
    EXPECT_EQ(log.entries[99], "default 9/99 -");

    // A stop inside a callback ends the pass; the next pass goes on.
    log.entries.clear();
    log.stop_after = 2;
    for (const char *text : {"a", "b", "c"})
        send_from_peer(4, 0, text);
    ASSERT_TRUE(input_arrived());
    EXPECT_EQ(wirelet_dispatch(link.queue), 2);
    EXPECT_EQ(link.queue->running, 0);
    log.stop_after = -1;
    EXPECT_EQ(wirelet_dispatch(link.queue), 1);
    EXPECT_EQ(log.entries.back(), "default 4/0 c");

    // The messages sent before a hang-up, then the closed-connection
    // callback; then nothing is left and a pass returns at once.
    log.entries.clear();
    wirelet_set_closed_connection_callback(
        link.queue,
        [](wirelet_connection *, void *data) { static_cast<journal *>(data)->note("closed"); },
        &log);
    send_from_peer(4, 0, "one");
    send_from_peer(4, 0, "two");
    link.hang_up();
    for (int pass = 0; pass < 10 && link.queue->connections.first != nullptr; ++pass) {
        ASSERT_TRUE(input_arrived());
        ASSERT_GE(wirelet_dispatch(link.queue), 0);
    }
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"default 4/0 one", "default 4/0 two", "closed"}));
    EXPECT_EQ(link.queue->connections.first, nullptr);
    long long started = now_ms();
    EXPECT_EQ(wirelet_dispatch(link.queue), 0);
    EXPECT_LT(now_ms() - started, 1000);

    // A server's descriptor shows a client to accept, and a pass accepts it.
    temp_dir dir;
    std::string path = dir.file("bus");
    wirelet_queue *server = wirelet_init(path.c_str(), 1);
    ASSERT_NE(server, nullptr);
    int accepted = 0;
    wirelet_set_new_connection_callback(
        server, [](wirelet_connection *, void *data) { ++*static_cast<int *>(data); }, &accepted);
    int server_fd = wirelet_get_fd(server);
    wirelet_queue *client = wirelet_init(path.c_str(), 0);
    ASSERT_NE(client, nullptr);
    if (server_fd >= 0) {
        pollfd entry{server_fd, POLLIN, 0};
        EXPECT_EQ(poll(&entry, 1, 5000), 1);
    }
    EXPECT_EQ(wirelet_dispatch(server), 0);
    EXPECT_EQ(accepted, 1);
    wirelet_release(client);
    wirelet_release(server);
}

WIRELET_OVER_BACK_ENDS(loop_fixture);
