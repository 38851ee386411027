// Frames as the loop reads them from a stream: cut anywhere, many to a
// read, and peers that stall in the middle of one.
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"

using namespace wirelet_test;

namespace {

struct LoopReading : over_back_ends {};

// Every body the loop dispatched, in order.
struct bodies {
    std::vector<bytes> seen;
};

void keep_body(int port, int, wirelet_connection *c, void *data)
{
    wirelet_value value;
    bytes body{static_cast<unsigned char>(port)};
    if (wirelet_read_data(c, &value) == 0 && value.type == WIRELET_TYPE_BLOB) {
        auto *at = static_cast<const unsigned char *>(value.value.as_pointer);
        body.insert(body.end(), at, at + value.length);
    }
    static_cast<bodies *>(data)->seen.push_back(body);
}

// Runs the loop until it has dispatched all that the socket holds now.
void drain(wirelet_queue *queue)
{
    wirelet_set_timeout_callback(
        queue,
        [](wirelet_queue *q, int timed_out, void *) {
            if (timed_out == 1)
                wirelet_exit_loop(q);
            return 0;
        },
        nullptr);
    queue->timed_out = 2;
    ASSERT_EQ(wirelet_run_loop(queue), 0);
}

bytes blob_of(size_t size, unsigned char seed)
{
    bytes blob(size);
    for (size_t i = 0; i < size; ++i)
        blob[i] = static_cast<unsigned char>(seed + i * 7);
    return blob;
}

bytes enc_blob(const bytes &blob)
{
    bytes out{5, static_cast<unsigned char>(blob.size() >> 8),
              static_cast<unsigned char>(blob.size())};
    out.insert(out.end(), blob.begin(), blob.end());
    return out;
}

// Compares without printing thousands of frames: the count and the first
// frame that differs.
void expect_frames(const std::vector<bytes> &got, const std::vector<bytes> &expected)
{
    EXPECT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i) {
        if (got[i] != expected[i]) {
            ADD_FAILURE() << "frame " << i << " differs: port " << int(got[i][0]) << ", "
                          << got[i].size() << " bytes; expected port " << int(expected[i][0])
                          << ", " << expected[i].size();
            return;
        }
    }
}

struct stream {
    bytes wire;
    std::vector<bytes> expected;
    void add(int port, const bytes &blob)
    {
        bytes frame = message_frame(port, 0, {enc_blob(blob)});
        wire.insert(wire.end(), frame.begin(), frame.end());
        bytes body{static_cast<unsigned char>(port)};
        body.insert(body.end(), blob.begin(), blob.end());
        expected.push_back(body);
    }
};

} // namespace

TEST_P(LoopReading, FramesCutAtAnyByteAreDeliveredWholeAndInOrder)
{
    // Small frames, cut at every byte; a frame long enough to be read
    // straight into its buffer, cut where the prefix, the read-ahead and
    // that buffer meet.
    stream small;
    small.add(1, blob_of(1, 1));
    small.add(2, blob_of(0, 0));
    small.add(3, blob_of(20, 3));
    stream large;
    large.add(4, blob_of(3, 4));
    large.add(5, blob_of(40000, 5));
    large.add(6, blob_of(2, 6));
    struct cut_case {
        const stream *data;
        std::vector<size_t> cuts;
    };
    std::vector<size_t> every;
    for (size_t at = 0; at <= small.wire.size(); ++at)
        every.push_back(at);
    size_t large_start = 2 + 10 + 6; // the first frame
    const cut_case cases[] = {
        {&small, every},
        {&large,
         {1, large_start + 1, large_start + 2, large_start + 3, large_start + 2048,
          large_start + 4096, large_start + 4097, large_start + 16000, large_start + 16384,
          large_start + 40010, large.wire.size() - 1}},
    };
    for (const cut_case &c : cases) {
        for (size_t cut : c.cuts) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            socketpair_link link;
            int size = 1 << 20;
            setsockopt(link.peer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            bodies got;
            wirelet_set_default_callback(link.queue, keep_body, &got);
            const bytes &wire = c.data->wire;
            link.peer_write(bytes(wire.begin(), wire.begin() + static_cast<long>(cut)));
            drain(link.queue);
            // Only whole frames were dispatched, and the loop did not wait
            // for the rest of the one it had begun.
            ASSERT_LE(got.seen.size(), c.data->expected.size());
            link.peer_write(bytes(wire.begin() + static_cast<long>(cut), wire.end()));
            drain(link.queue);
            expect_frames(got.seen, c.data->expected);
        }
    }
}

TEST_P(LoopReading, ManyFramesToOneReadArriveInOrder)
{
    // More frames in one write than the read-ahead holds, so frames straddle
    // the end of every read.
    stream many;
    for (int i = 0; i < 3000; ++i)
        many.add(1 + i % 200, blob_of(static_cast<size_t>(i % 37), static_cast<unsigned char>(i)));
    socketpair_link link;
    int size = 1 << 20;
    setsockopt(link.peer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    bodies got;
    wirelet_set_default_callback(link.queue, keep_body, &got);
    link.peer_write(many.wire);
    drain(link.queue);
    expect_frames(got.seen, many.expected);

    // What the loop read ahead is there for a direct receive afterwards.
    link.peer_write(bytes(many.wire.begin(), many.wire.begin() + 200));
    got.seen.clear();
    wirelet_queue *queue = link.queue;
    // One pass takes one message; the rest stays read ahead.
    wirelet_add_callback(
        queue, 1, [](int, int, wirelet_connection *c, void *) { wirelet_exit_loop(c->queue); },
        nullptr);
    wirelet_set_timeout_callback(queue, nullptr, nullptr);
    ASSERT_EQ(wirelet_run_loop(queue), 0);
    ASSERT_EQ(wirelet_receive(link.connection, 1000), 0);
    wirelet_value port;
    wirelet_read_data(link.connection, &port);
    EXPECT_EQ(port.value.as_long, 2);
}

TEST_P(LoopReading, StalledPeerHoldsUpNobody)
{
    // A server loop with two clients: one sends part of a frame and stalls;
    // the other's round trip goes through while it does.
    temp_dir dir;
    std::string path = dir.file("bus");
    struct stall_case {
        const char *name;
        size_t bytes_sent;
    };
    bytes frame = message_frame(7, 0, {enc_string("never finished")});
    const stall_case cases[] = {
        {"one byte of the prefix", 1}, {"the prefix", 2}, {"part of the body", 9}};
    for (const stall_case &c : cases) {
        SCOPED_TRACE(c.name);
        wirelet_queue *server = wirelet_init(path.c_str(), 1);
        ASSERT_NE(server, nullptr);
        wirelet_set_closed_connection_callback(server, nullptr, nullptr);
        // Echo on port 10: answer on the answer port.
        wirelet_add_callback(
            server, 10,
            [](int, int answer, wirelet_connection *c, void *) {
                wirelet_connection *own = c->queue->own_connection;
                wirelet_start_message(own, answer, 0);
                wirelet_write_string(own, "echo");
                wirelet_server_send(own, c, 0);
            },
            nullptr);
        wirelet_add_callback(
            server, 11,
            [](int, int, wirelet_connection *c, void *) { wirelet_exit_loop(c->queue); }, nullptr);
        std::thread loop([&] { wirelet_run_loop(server); });

        wirelet_queue *hostile = wirelet_init(path.c_str(), 0);
        ASSERT_NE(hostile, nullptr);
        int hostile_fd = wirelet_get_first_connection(hostile)->fd;
        ASSERT_EQ(write(hostile_fd, frame.data(), c.bytes_sent),
                  static_cast<ssize_t>(c.bytes_sent));
        usleep(20000); // the server reads what came and must not wait for the rest

        wirelet_queue *client = wirelet_init(path.c_str(), 0);
        ASSERT_NE(client, nullptr);
        wirelet_connection *conn = wirelet_get_first_connection(client);
        wirelet_start_message(conn, 10, 99);
        ASSERT_EQ(wirelet_send(conn), 0);
        // Generous: a loaded machine answers in milliseconds, a held loop never.
        EXPECT_EQ(wirelet_wait_for_port_timeout(conn, 99, 1, 10000), 0);

        wirelet_start_message(conn, 11, 0);
        wirelet_send(conn);
        while (conn->send_queue.first)
            wirelet_wait_for_port_timeout(conn, 99, 1, 10);
        loop.join();
        wirelet_set_closed_connection_callback(client, nullptr, nullptr);
        wirelet_release(client);
        wirelet_release(hostile);
        wirelet_release(server);
    }
}

TEST_P(LoopReading, ServerStallingMidReplyLeavesTheWaitResponsive)
{
    // The reply's prefix and half its body, then nothing: a bounded wait
    // ends on time, and the listener it watches keeps being served.
    socketpair_link link;
    bytes reply = message_frame(99, 0, {enc_string("a reply cut short")});
    link.peer_write(bytes(reply.begin(), reply.begin() + 12));
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    int calls = 0;
    wirelet_add_listener(
        link.queue, pipe_ends[0], POLLIN,
        [](int fd, int, void *data) {
            char byte;
            if (read(fd, &byte, 1) == 1)
                ++*static_cast<int *>(data);
        },
        &calls);
    ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);
    EXPECT_EQ(wirelet_wait_for_port_timeout(link.connection, 99, 1, 200), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(link.connection->receive_state, WIRELET_RECEIVE_READING);
    EXPECT_EQ(link.connection->received, 12);
    // The rest comes; the frame is whole.
    link.peer_write(bytes(reply.begin() + 12, reply.end()));
    ASSERT_EQ(wirelet_wait_for_port_timeout(link.connection, 99, 1, 5000), 0);
    wirelet_value answer;
    wirelet_read_data(link.connection, &answer);
    wirelet_value text;
    ASSERT_EQ(wirelet_read_data(link.connection, &text), 0);
    EXPECT_STREQ(static_cast<const char *>(text.value.as_pointer), "a reply cut short");
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

WIRELET_OVER_BACK_ENDS(LoopReading);
