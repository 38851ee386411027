// The way out and what a queue keeps: queued frames written in bursts and
// in order, peers that never read, floods of held-back messages, and a
// server that runs out of descriptors.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"

using namespace wirelet_test;

namespace {

// Two suites so that each is run over the back ends by its own WIRELET_OVER_BACK_ENDS line at the
// end: Limits covers what a queue refuses or drops, SendSide the order and content of what leaves.
struct Limits : over_back_ends {};
struct SendSide : over_back_ends {};

// A closed-connection callback. data must point to an int that outlives the queue's use of it; the
// tests pass a local and read it after the wait or the loop has ended.
void count_call(wirelet_connection *, void *data) { ++*static_cast<int *>(data); }

// Builds the expected frame by hand, apart from the library's composing code: tag 5, the size in
// two bytes with the high one first, then the bytes. A size of 300 gives 5, 1, 44. Sizes above
// 65535 would lose their upper bits.
bytes blob_frame(int port, size_t size, unsigned char seed)
{
    bytes blob{5, static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    for (size_t i = 0; i < size; ++i)
        blob.push_back(static_cast<unsigned char>(seed + i));
    return message_frame(port, 0, {blob});
}

// Leaves the message composed but unsent, so that a caller can pick wirelet_send() or
// wirelet_server_send(). The bytes count up from seed and wrap at 256; the pattern must stay the
// same as in blob_frame(), or the stream comparisons fail.
void compose_blob(wirelet_connection *c, int port, size_t size, unsigned char seed)
{
    std::vector<unsigned char> blob(size);
    for (size_t i = 0; i < size; ++i)
        blob[i] = static_cast<unsigned char>(seed + i);
    wirelet_start_message(c, port, 0);
    wirelet_write_blob(c, blob.data(), static_cast<unsigned>(size));
}

} // namespace

TEST_P(SendSide, QueuedFramesGoOutWholeAndInOrderThroughASmallSocket)
{
    // Many frames queued at once leave in gathering writes that a small
    // socket cuts anywhere; the peer reads them back byte for byte.
    socketpair_link link;
    int small = 4096;
    setsockopt(link.connection->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(link.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // With a poll set, a send queues what the socket refuses instead of waiting. The loop below
    // needs that: nobody reads until its 300 sends are done.
    link.queue->fds = wirelet_fill_polling(link.queue, 0);
    bytes expected;
    for (int i = 0; i < 300; ++i) {
        // Spreads the sizes over 1 to 3000 without a pattern that lines up with the socket buffer:
        // i = 0 to 4 give 1, 978, 1955, 2932 and 909.
        size_t size = static_cast<size_t>(1 + (i * 977) % 3000);
        compose_blob(link.connection, 1 + i % 50, size, static_cast<unsigned char>(i));
        ASSERT_EQ(wirelet_send(link.connection), 0);
        bytes frame = blob_frame(1 + i % 50, size, static_cast<unsigned char>(i));
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    // Started only after the sends, so that a real backlog has built up. Port 99 is written once
    // the whole stream has been read, which makes it the signal that the queue must be empty.
    std::thread peer([&] {
        bytes got = link.peer_read(expected.size());
        EXPECT_TRUE(got == expected) << "the stream differs from what was sent";
        link.peer_write(message_frame(99, 0));
    });
    // This wait does the writing too: it drains the queue while it looks for port 99. The timeout
    // only bounds a failed run.
    EXPECT_EQ(wirelet_wait_for_port_timeout(link.connection, 99, 1, 20000), 0);
    peer.join();
    EXPECT_EQ(link.connection->send_queue.first, nullptr);
    EXPECT_EQ(link.connection->send_done, 0);
}

// Queues one frame with a poll set, then takes the poll set away and sends another. The second
// send has to write the queued frame before its own, or the peer would see port 2 ahead of port 1.
TEST_P(SendSide, DirectSendKeepsItsPlaceBehindQueuedFrames)
{
    socketpair_link link;
    link.queue->fds = wirelet_fill_polling(link.queue, 0);
    // The filler lies ahead of the frames in the stream, so its size is kept to read past it and
    // to find where the frames begin.
    size_t filler = link.fill_socket();
    compose_blob(link.connection, 1, 10, 1);
    ASSERT_EQ(wirelet_send(link.connection), 0); // queued: the socket is full
    EXPECT_NE(link.connection->send_queue.first, nullptr);
    wirelet_destroy_polling(link.queue);
    bytes expected = blob_frame(1, 10, 1);
    bytes second = blob_frame(2, 10, 2);
    expected.insert(expected.end(), second.begin(), second.end());
    bytes got;
    // Must be running before the next send: without a poll set that send waits for room, and the
    // socket is still full. got belongs to this thread until the join.
    std::thread peer([&] { got = link.peer_read(filler + expected.size()); });
    compose_blob(link.connection, 2, 10, 2);
    ASSERT_EQ(wirelet_send(link.connection), 0); // written within the call, after the first
    peer.join();
    EXPECT_EQ(bytes(got.begin() + static_cast<long>(filler), got.end()), expected);
    EXPECT_EQ(link.connection->send_queue.first, nullptr);
    EXPECT_EQ(link.connection->send_length, 0);
}

namespace {

// The frame a lent send must produce: a long of 7, then the blob with tag 5 and its size, high
// byte first. A size of 60000 is written as 234, 96.
bytes lent_frame(int port, const unsigned char *blob, size_t size)
{
    bytes value(size + 3);
    value[0] = 5;
    value[1] = static_cast<unsigned char>(size >> 8);
    value[2] = static_cast<unsigned char>(size);
    if (size > 0)
        std::memcpy(value.data() + 3, blob, size);
    return message_frame(port, 0, {enc_long(7), value});
}

} // namespace

// Sends three lent blobs per case, settles, then destroys the blobs while frames may still be
// queued. The peer must nevertheless receive what the copying calls would have sent.
TEST_P(SendSide, LentBytesGoOutAsTheCopiedFrameAndMayBeFreedOnceSettled)
{
    struct lent_case {
        const char *name;
        // Decides how a send meets a full socket: with a poll set it queues the rest and returns,
        // without one it stays in the call until the bytes are written.
        bool poll_set;
        bool full;   // the peer has not read anything yet
        size_t size; // of each blob
        bool queues; // something is still queued when the sends return
    };
    const lent_case cases[] = {
        {"without a poll set, through a small socket", false, false, 60000, false},
        {"without a poll set, behind a full socket", false, true, 60000, false},
        {"with a poll set, cut by a small socket", true, false, 60000, true},
        {"with a poll set, behind a full socket", true, true, 60000, true},
        {"with a poll set, an empty blob", true, false, 0, false},
    };
    for (const lent_case &c : cases) {
        SCOPED_TRACE(c.name);
        socketpair_link link;
        wirelet_connection *conn = link.connection;
        int small = 4096;
        setsockopt(conn->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(link.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        if (c.poll_set)
            link.queue->fds = wirelet_fill_polling(link.queue, 0);
        size_t filler = c.full ? link.fill_socket() : 0;
        constexpr int k_frames = 3;
        std::vector<std::unique_ptr<unsigned char[]>> blobs;
        bytes expected;
        for (int i = 0; i < k_frames; ++i) {
            // The extra byte keeps the array non-empty for the empty blob, so the scribbling below
            // has something to overwrite in that case too.
            blobs.emplace_back(new unsigned char[c.size + 1]);
            for (size_t j = 0; j < c.size; ++j)
                blobs.back()[j] = static_cast<unsigned char>(i * 31 + j * 7);
            bytes frame = lent_frame(40 + i, blobs.back().get(), c.size);
            expected.insert(expected.end(), frame.begin(), frame.end());
        }
        // The copying path composes the very same frame.
        wirelet_start_message(conn, 40, 0);
        wirelet_write_long(conn, 7);
        wirelet_write_blob(conn, blobs[0].get(), static_cast<unsigned>(c.size));
        // The first two bytes of a frame are its length, which send_length does not count, so the
        // comparison starts behind them. This message is only compared: the first
        // wirelet_start_message() in the sending loop begins anew over it.
        EXPECT_EQ(composed_payload(conn),
                  bytes(expected.begin() + 2, expected.begin() + 2 + conn->send_length));

        bytes got;
        // Reads while the sends run, since those without a poll set cannot return until the peer
        // makes room. Its frame on port 99 ends the wait further down.
        std::thread peer([&] {
            got = link.peer_read(filler + expected.size());
            link.peer_write(message_frame(99, 0));
        });
        for (int i = 0; i < k_frames; ++i) {
            wirelet_start_message(conn, 40 + i, 0);
            wirelet_write_long(conn, 7);
            ASSERT_EQ(wirelet_send_lent(conn, blobs[i].get(), static_cast<unsigned>(c.size)), 0);
            EXPECT_EQ(conn->send_length, 0);
        }
        // Checked before settling, to prove that the cases marked as queueing really have frames
        // that depend on the lent memory.
        EXPECT_EQ(conn->send_queue.first != nullptr, c.queues);
        // The point from which the blobs are the sender's again. It returns 0 whether or not
        // something was still queued.
        EXPECT_EQ(wirelet_settle_lent(conn), 0);
        // Scribbled over and freed: a queued frame still pointing at them
        // would send the scribbles, or read freed memory.
        for (auto &blob : blobs) {
            std::memset(blob.get(), 0x55, c.size + 1);
            blob.reset();
        }
        EXPECT_EQ(wirelet_wait_for_port_timeout(conn, 99, 1, 20000), 0);
        peer.join();
        // Has to stop the test on a short read: the iterator arithmetic below would otherwise run
        // past the end of got.
        ASSERT_EQ(got.size(), filler + expected.size());
        EXPECT_TRUE(bytes(got.begin() + static_cast<long>(filler), got.end()) == expected)
            << "the stream differs from the copied frames";
        EXPECT_EQ(conn->send_queue.first, nullptr);
    }
}

// Walks through the refusals by return value: -1 for no connection, -2 for a closed one, -3 for a
// message or blob that cannot make a frame.
TEST_P(SendSide, LentSendsRefuseWhatASendRefusesAndBlobsThatDoNotFit)
{
    socketpair_link link;
    wirelet_connection *conn = link.connection;
    static unsigned char blob[WIRELET_MAX_PAYLOAD];
    EXPECT_EQ(wirelet_send_lent(nullptr, blob, 1), -1);
    EXPECT_EQ(wirelet_send_lent(conn, blob, 1), -3); // nothing composed
    wirelet_start_message(conn, 1, 0);
    // The header takes 10 bytes, the blob's tag and length 3.
    EXPECT_EQ(wirelet_send_lent(conn, blob, WIRELET_MAX_PAYLOAD - 12), -3);
    // A null pointer is refused when the length is not zero.
    EXPECT_EQ(wirelet_send_lent(conn, nullptr, 1), -3);
    EXPECT_EQ(conn->send_length, 10); // refused sends leave the message composed
    // The largest blob that fits: 10 + 3 + (WIRELET_MAX_PAYLOAD - 13) is exactly the maximum,
    // while the refused size above came to one byte more. No thread reads meanwhile, so the
    // socket's own buffer must hold this one frame.
    ASSERT_EQ(wirelet_send_lent(conn, blob, WIRELET_MAX_PAYLOAD - 13), 0);
    EXPECT_EQ(link.peer_read(WIRELET_FRAME_SIZE).size(), static_cast<size_t>(WIRELET_FRAME_SIZE));
    wirelet_start_message(conn, 1, 0);
    // Set by hand to reach the refusal without a real hang-up, and put back so that the settling
    // call below sees an open connection.
    conn->closed = 1;
    EXPECT_EQ(wirelet_send_lent(conn, blob, 1), -2);
    conn->closed = 0;
    EXPECT_EQ(wirelet_settle_lent(nullptr), -1);
    EXPECT_EQ(wirelet_settle_lent(conn), 0); // nothing lent: nothing to do
}

TEST_P(SendSide, ClosingWithLentBytesQueuedLeavesThemToTheSender)
{
    socketpair_link link;
    link.queue->fds = wirelet_fill_polling(link.queue, 0);
    // With the socket full, neither lent frame can leave at once, so both are still queued when
    // the connection is removed.
    size_t filler = link.fill_socket();
    // Not heap memory: freeing it as a queued frame's would abort.
    unsigned char blob[3000];
    std::memset(blob, 0x21, sizeof blob);
    for (int i = 0; i < 2; ++i) {
        wirelet_start_message(link.connection, 1, 0);
        ASSERT_EQ(wirelet_send_lent(link.connection, blob, sizeof blob), 0);
    }
    ASSERT_NE(link.connection->send_queue.first, nullptr);
    // Removes the connection from its queue, which also closes it. The peer then gets the filler
    // and the end of the stream: the queued frames are dropped, not flushed.
    wirelet_list_remove_data(&link.queue->connections, link.connection, 1);
    EXPECT_EQ(link.peer_read(filler).size(), filler);
    char byte;
    EXPECT_EQ(read(link.peer, &byte, 1), 0);
}

// Three parties share one bus: the server in its own thread, a sink that asks for a flood and
// stops reading, and a client whose round trip shows that the server still answers.
TEST_P(Limits, PeerThatNeverReadsIsDroppedAndTheServerGoesOn)
{
    temp_dir dir;
    std::string path = dir.file("bus");
    wirelet_queue *server = wirelet_init(path.c_str(), 1);
    ASSERT_NE(server, nullptr);
    // A flood frame is 60,015 bytes (2 of length, 10 of header, 3 of tag and size, the blob), so
    // the limit has room for four of them beyond what the socket took.
    constexpr int k_limit = 256 * 1024;
    ASSERT_EQ(wirelet_set_limits(server, k_limit, 0), 0);
    int closed = 0;
    wirelet_set_closed_connection_callback(server, count_call, &closed);
    // Written by the callback in the loop's thread and read here only after the join, so it needs
    // no lock. refused_with stays 0 if no send is refused.
    struct flood_result {
        int accepted = 0;
        int refused_with = 0;
    } flood;
    // Port 20: send the asker 60,000-byte frames until the bus refuses.
    wirelet_add_callback(
        server, 20,
        [](int, int, wirelet_connection *c, void *data) {
            auto *result = static_cast<flood_result *>(data);
            wirelet_connection *own = c->queue->own_connection;
            for (int i = 0; i < 1000; ++i) {
                compose_blob(own, 7, 60000, 0);
                int sent = wirelet_server_send(own, c, 0);
                if (sent != 0) {
                    result->refused_with = sent;
                    // Clears the refused message from the server's own connection, on which the
                    // port 10 callback composes its replies as well.
                    wirelet_send_reset(own);
                    return;
                }
                ++result->accepted;
            }
        },
        &flood);
    // The round trip: the reply goes to the port the client named as its answer port, 99 in the
    // calls below.
    wirelet_add_callback(
        server, 10,
        [](int, int answer, wirelet_connection *c, void *) {
            wirelet_connection *own = c->queue->own_connection;
            wirelet_start_message(own, answer, 0);
            wirelet_server_send(own, c, 0);
        },
        nullptr);
    wirelet_add_callback(
        server, 11, [](int, int, wirelet_connection *c, void *) { wirelet_exit_loop(c->queue); },
        nullptr);
    std::thread loop([&] { wirelet_run_loop(server); });

    wirelet_queue *sink = wirelet_init(path.c_str(), 0);
    ASSERT_NE(sink, nullptr);
    wirelet_connection *sink_connection = wirelet_get_first_connection(sink);
    wirelet_start_message(sink_connection, 20, 0);
    ASSERT_EQ(wirelet_send(sink_connection), 0); // and never reads again

    wirelet_queue *client = wirelet_init(path.c_str(), 0);
    ASSERT_NE(client, nullptr);
    wirelet_set_closed_connection_callback(client, nullptr, nullptr);
    wirelet_connection *conn = wirelet_get_first_connection(client);
    // Gives the flood a head start, so that the client's request meets a server that already has
    // the sink to deal with.
    usleep(50000);
    wirelet_start_message(conn, 10, 99);
    ASSERT_EQ(wirelet_send(conn), 0);
    EXPECT_EQ(wirelet_wait_for_port_timeout(conn, 99, 1, 10000), 0);
    wirelet_start_message(conn, 11, 0);
    wirelet_send(conn);
    // The request to stop may still be queued, and only a wait writes it out. Joining before it
    // has left could block for good, since the loop ends on that message alone.
    while (conn->send_queue.first)
        wirelet_wait_for_port_timeout(conn, 99, 1, 10);
    loop.join();

    // The same value a send on a closed connection returns: passing the limit closes the sink, and
    // the send that did so reports it.
    EXPECT_EQ(flood.refused_with, -2);
    // What the socket took at once plus the limit, not the thousand frames.
    EXPECT_LT(flood.accepted, 200);
    // Exactly one: the sink was dropped, while the client was still connected when the loop ended.
    EXPECT_EQ(closed, 1);
    // The sink reads the end of its stream once the buffered frames are out.
    int sink_fd = sink_connection->fd;
    std::vector<unsigned char> buffer(65536);
    ssize_t got;
    while ((got = read(sink_fd, buffer.data(), buffer.size())) > 0) {
    }
    EXPECT_EQ(got, 0);
    wirelet_release(client);
    wirelet_release(sink);
    wirelet_release(server);
}

// Messages for a port that has neither a callback nor a waiter are kept for later. This fills that
// store past its limit within a single wait.
TEST_P(Limits, FloodOfHeldBackMessagesClosesTheConnection)
{
    socketpair_link link;
    int closed = 0;
    wirelet_set_closed_connection_callback(link.queue, count_call, &closed);
    ASSERT_EQ(wirelet_set_limits(link.queue, 0, 64 * 1024), 0);
    // Enlarged because this thread writes the whole flood before anything reads it; with too small
    // a buffer the write would never return.
    int size = 1 << 20;
    setsockopt(link.peer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    bytes flood;
    // The text alone is 26 bytes, so 3000 messages hold 78,000 bytes of it, past the limit of
    // 65,536 whatever else is counted.
    for (int i = 0; i < 3000; ++i) {
        bytes frame = message_frame(5, 0, {enc_string("nobody waits for this port")});
        flood.insert(flood.end(), frame.begin(), frame.end());
    }
    link.peer_write(flood);
    // The wait's own connection goes: the wait ends as it does on a hang-up.
    EXPECT_EQ(wirelet_wait_for_port_timeout(link.connection, 100, 0, 10000), -1);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(link.queue->connections.first, nullptr);
    EXPECT_EQ(wirelet_set_limits(nullptr, 0, 0), -1);
}

TEST_P(Limits, ServerOutOfDescriptorsNeitherSpinsNorStarvesItsClients)
{
    temp_dir dir;
    std::string path = dir.file("bus");
    // Tells the parent that the child is listening and has its callbacks in place; connecting
    // earlier could find no socket.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The server gets a process of its own so that the descriptor limit binds it alone and its CPU
    // time can be measured apart. The child leaves through _exit() and so never returns into the
    // test runner.
    pid_t server_pid = fork();
    if (server_pid == 0) {
        // Room for a few connections only.
        auto room = static_cast<rlim_t>(open_descriptor_count() + 6);
        rlimit few{room, room};
        setrlimit(RLIMIT_NOFILE, &few);
        wirelet_queue *server = wirelet_init(path.c_str(), 1);
        if (!server)
            _exit(2);
        wirelet_set_closed_connection_callback(server, nullptr, nullptr);
        wirelet_add_callback(
            server, 10,
            [](int, int answer, wirelet_connection *c, void *) {
                wirelet_connection *own = c->queue->own_connection;
                wirelet_start_message(own, answer, 0);
                wirelet_server_send(own, c, 0);
            },
            nullptr);
        wirelet_add_callback(
            server, 11,
            [](int, int, wirelet_connection *c, void *) { wirelet_exit_loop(c->queue); }, nullptr);
        if (write(ready[1], "r", 1) != 1)
            _exit(3);
        wirelet_run_loop(server);
        _exit(0);
    }
    // With the parent's copy closed, a child that dies early makes the read below return 0 and
    // fail, instead of blocking.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);

    // Connects ahead of the crowd, so that it is among the connections the server still has
    // descriptors for.
    wirelet_queue *client = wirelet_init(path.c_str(), 0);
    ASSERT_NE(client, nullptr);
    wirelet_set_closed_connection_callback(client, nullptr, nullptr);
    wirelet_connection *conn = wirelet_get_first_connection(client);
    // Far more connections than the server has descriptors for.
    std::vector<int> crowd;
    for (int i = 0; i < 40; ++i) {
        // Without waiting: once the backlog is full a connect would wait.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Success here means only a place in the backlog, not that the server accepted. Refused
        // sockets are closed and not counted.
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            crowd.push_back(fd);
        else
            close(fd);
    }
    // More than the six descriptors the server had left, so that some connections must stay
    // pending during the measurement.
    ASSERT_GT(crowd.size(), 10u);
    // Over a second the client's round trips keep being answered while the
    // server, unable to accept, uses little of its CPU.
    auto cpu_of = [](pid_t pid) {
        std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
        FILE *file = fopen(stat_path.c_str(), "r");
        long utime = 0, stime = 0;
        if (file) {
            // Skips 13 fields to reach the user and system time, both in clock ticks. The process
            // name is skipped as one word, so a name with a space in it would shift the fields.
            int skipped =
                fscanf(file, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                       &stime);
            (void)skipped;
            fclose(file);
        }
        // Ticks to milliseconds: 30 ticks at 100 a second are 300. A file that cannot be opened
        // gives 0.
        return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
    };
    long cpu_before = cpu_of(server_pid);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int answered = 0;
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still comes out right: 1 second and -400,000,000
        // ns make 1000 - 400 = 600 ms.
        if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 > 1000)
            break;
        wirelet_start_message(conn, 10, 99);
        wirelet_send(conn);
        if (wirelet_wait_for_port_timeout(conn, 99, 1, 5000) == 0)
            ++answered;
        // Keeps the round trips below about a hundred a second, so that answering them does not
        // itself add up to the CPU use of a spinning server.
        usleep(10000);
    }
    long cpu_used = cpu_of(server_pid) - cpu_before;
    EXPECT_GT(answered, 10);
    EXPECT_LT(cpu_used, 500) << "milliseconds of CPU in one second: the server spins";
    for (int fd : crowd)
        close(fd);
    // Written at once without a poll set; the server ends on it.
    wirelet_destroy_polling(client);
    wirelet_start_message(conn, 11, 0);
    wirelet_send(conn);
    int status = 0;
    // Exit status 0 is reached only when the server's loop returns, so this also shows that the
    // last request got through.
    ASSERT_EQ(waitpid(server_pid, &status, 0), server_pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    wirelet_release(client);
}

WIRELET_OVER_BACK_ENDS(Limits);
WIRELET_OVER_BACK_ENDS(SendSide);
