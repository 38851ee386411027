// Frames sent from callbacks are gathered and written together: where the
// gathering is written (the pass, a nested wait, the end of the loop, of a
// dispatch and of the process, a full buffer), that the stream stays whole
// and in order whatever the sizes, and that the output limit and lent
// bytes keep their meaning. Issue 27.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"

using namespace wirelet_test;

namespace {

struct Gathering : over_back_ends {};

// What the gathering buffer holds, in bytes, as the library sizes it.
constexpr size_t k_gather_bytes = 16 * 1024;

bytes blob_of(size_t size, unsigned char seed)
{
    bytes blob(size);
    for (size_t i = 0; i < size; ++i)
        blob[i] = static_cast<unsigned char>(seed + i * 7);
    return blob;
}

// The frame wirelet_send() makes for a blob of size bytes on port.
bytes blob_frame(int port, size_t size, unsigned char seed)
{
    bytes blob = blob_of(size, seed);
    bytes value{5, static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    value.insert(value.end(), blob.begin(), blob.end());
    return message_frame(port, 0, {value});
}

int send_blob(wirelet_connection *c, int port, size_t size, unsigned char seed)
{
    bytes blob = blob_of(size, seed);
    wirelet_start_message(c, port, 0);
    wirelet_write_blob(c, blob.data(), static_cast<unsigned>(size));
    return wirelet_send(c);
}

// Everything the peer can read without waiting.
bytes read_now(int fd)
{
    bytes got;
    unsigned char chunk[65536];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0)
            return got;
        got.insert(got.end(), chunk, chunk + n);
    }
}

// Runs body from a port callback of a wait that dispatches (the trigger
// comes on port 5); body gets the connection.
struct in_callback {
    std::function<void(wirelet_connection *)> body;

    static void call(int, int, wirelet_connection *connection, void *self)
    {
        static_cast<in_callback *>(self)->body(connection);
    }
    void run_in_wait(socketpair_link &link)
    {
        wirelet_add_callback(link.queue, 5, call, this);
        link.peer_write(message_frame(5, 0));
        EXPECT_EQ(wirelet_wait_for_port_timeout(link.connection, 99, 1, 300),
                  WIRELET_WAIT_TIMED_OUT);
    }
};

} // namespace

TEST_P(Gathering, FramesFromACallbackGoOutWithThePassWholeAndInOrder)
{
    // Sizes that cut the buffer at every kind of boundary: many tiny frames,
    // frames that fill it exactly, one that passes it by a byte, one larger
    // than the buffer itself. The first frame since the pass wrote goes at
    // once (a reply is never held back by its callback's further work); the
    // others wait for the pass.
    struct size_case {
        const char *name;
        std::vector<size_t> sizes;
    };
    const size_t fill = k_gather_bytes / 4 - 15; // four frames of it fill the buffer
    const size_case cases[] = {
        {"tiny frames", std::vector<size_t>(300, 1)},
        {"the buffer filled exactly", {8, fill, fill, fill, fill, 3}},
        {"one byte past the buffer", {8, fill, fill, fill, fill + 1, 3}},
        {"a frame larger than the buffer", {8, 20, 40000, 20}},
        {"mixed", {1, 3000, 17, 9000, 65000, 2, 5000, 5000, 5000, 5000}},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.name);
        socketpair_link link;
        int big = 1 << 20;
        setsockopt(link.connection->fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        bytes expected;
        bytes seen_in_callback;
        // Two small frames at the end, which the pass must write even when a
        // frame before them passed the buffer and wrote it.
        std::vector<size_t> sizes = c.sizes;
        sizes.insert(sizes.end(), {3, 3});
        in_callback sender{[&](wirelet_connection *connection) {
            for (size_t i = 0; i < sizes.size(); ++i) {
                ASSERT_EQ(send_blob(connection, 7, sizes[i], static_cast<unsigned char>(i)), 0);
                bytes frame = blob_frame(7, sizes[i], static_cast<unsigned char>(i));
                expected.insert(expected.end(), frame.begin(), frame.end());
            }
            seen_in_callback = read_now(link.peer);
        }};
        sender.run_in_wait(link);
        bytes all = seen_in_callback;
        bytes rest = read_now(link.peer);
        all.insert(all.end(), rest.begin(), rest.end());
        EXPECT_TRUE(all == expected) << "the stream differs from what was sent";
        // Something was held for the pass: the peer had less than all of it
        // while the callback ran, and at least the first frame.
        EXPECT_LE(seen_in_callback.size() + 2 * blob_frame(7, 3, 0).size(), expected.size());
        EXPECT_GE(seen_in_callback.size(), blob_frame(7, c.sizes[0], 0).size());
        EXPECT_EQ(link.connection->send_queue.first, nullptr);
    }
}

TEST_P(Gathering, WrittenWhereverTheCallbacksEnd)
{
    // Where the gathered frames are written: a nested wait before it
    // polls, a full buffer at once, and the end of the loop and of a
    // dispatch, which no later pass follows.
    enum class where { nested_wait, full_buffer, loop_end, dispatch_end };
    struct where_case {
        const char *name;
        where at;
    };
    const where_case cases[] = {
        {"a nested wait", where::nested_wait},
        {"a full buffer", where::full_buffer},
        {"the end of the loop", where::loop_end},
        {"the end of a dispatch", where::dispatch_end},
    };
    for (const where_case &c : cases) {
        SCOPED_TRACE(c.name);
        socketpair_link link;
        int big = 1 << 20;
        setsockopt(link.connection->fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        bytes expected;
        size_t seen_before_return = 0;
        in_callback sender{[&](wirelet_connection *connection) {
            int count = c.at == where::full_buffer ? 40 : 3;
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(send_blob(connection, 7, 1000, static_cast<unsigned char>(i)), 0);
                bytes frame = blob_frame(7, 1000, static_cast<unsigned char>(i));
                expected.insert(expected.end(), frame.begin(), frame.end());
            }
            if (c.at == where::nested_wait) {
                EXPECT_EQ(wirelet_wait_for_port_timeout(connection, 98, 1, 0),
                          WIRELET_WAIT_TIMED_OUT);
            }
            if (c.at == where::loop_end)
                wirelet_exit_loop(connection->queue);
            seen_before_return = read_now(link.peer).size();
        }};
        wirelet_add_callback(link.queue, 5, in_callback::call, &sender);
        link.peer_write(message_frame(5, 0));
        if (c.at == where::loop_end) {
            EXPECT_EQ(wirelet_run_loop(link.queue), 0);
        } else if (c.at == where::dispatch_end) {
            ASSERT_GE(wirelet_get_fd(link.queue), -1);
            pollfd entry{link.connection->fd, POLLIN, 0};
            ASSERT_EQ(poll(&entry, 1, 5000), 1);
            EXPECT_EQ(wirelet_dispatch(link.queue), 1);
        } else {
            EXPECT_EQ(wirelet_wait_for_port_timeout(link.connection, 99, 1, 300),
                      WIRELET_WAIT_TIMED_OUT);
        }
        size_t after = read_now(link.peer).size();
        if (c.at == where::nested_wait) {
            EXPECT_EQ(seen_before_return, expected.size());
        } else if (c.at == where::full_buffer) {
            // Past the buffer's size the frames went out before the pass.
            EXPECT_GE(seen_before_return, k_gather_bytes);
            EXPECT_EQ(seen_before_return + after, expected.size());
        } else {
            EXPECT_LT(seen_before_return, expected.size());
            EXPECT_EQ(seen_before_return + after, expected.size());
        }
    }
}

TEST_P(Gathering, FramesSentBeforeTheProcessExitsAreWritten)
{
    // A callback that sends its last words and ends the process: the end of
    // the process writes what no pass will. The child makes its own queue;
    // a queue it inherited through fork() would be its parent's to write.
    temp_dir dir;
    std::string path = dir.file("exit");
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(listener);
        wirelet_queue *queue = wirelet_init(path.c_str(), 0);
        if (!queue)
            _exit(1);
        wirelet_add_callback(
            queue, 5,
            [](int, int, wirelet_connection *connection, void *) {
                for (int i = 0; i < 3; ++i)
                    send_blob(connection, 7, 100, static_cast<unsigned char>(i));
                exit(3);
            },
            nullptr);
        wirelet_wait_for_port(wirelet_get_first_connection(queue), 99, 1);
        _exit(1);
    }
    int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ASSERT_GE(peer, 0);
    bytes trigger = message_frame(5, 0);
    ASSERT_EQ(write(peer, trigger.data(), trigger.size()), static_cast<ssize_t>(trigger.size()));
    bytes got;
    unsigned char chunk[4096];
    for (ssize_t n; (n = read(peer, chunk, sizeof chunk)) > 0;)
        got.insert(got.end(), chunk, chunk + n);
    close(peer);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    bytes expected;
    for (int i = 0; i < 3; ++i) {
        bytes frame = blob_frame(7, 100, static_cast<unsigned char>(i));
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
}

TEST_P(Gathering, LimitsAndLentBytesKeepTheirMeaning)
{
    // A peer that reads is never closed for what was only gathered, even
    // with an output limit below the buffer; one that never reads is still
    // closed once what its socket refused passes the limit.
    for (bool peer_reads : {true, false}) {
        SCOPED_TRACE(peer_reads ? "a peer that reads" : "a peer that never reads");
        socketpair_link link;
        int closed = 0;
        wirelet_set_closed_connection_callback(
            link.queue, [](wirelet_connection *, void *n) { ++*static_cast<int *>(n); }, &closed);
        ASSERT_EQ(wirelet_set_limits(link.queue, 4096, 0), 0);
        if (!peer_reads)
            link.fill_socket();
        int refused = 0;
        in_callback sender{[&](wirelet_connection *connection) {
            for (int i = 0; i < 10; ++i)
                if (send_blob(connection, 7, 1000, static_cast<unsigned char>(i)) != 0)
                    ++refused;
        }};
        wirelet_add_callback(link.queue, 5, in_callback::call, &sender);
        link.peer_write(message_frame(5, 0));
        int waited = wirelet_wait_for_port_timeout(link.connection, 99, 1, 200);
        if (peer_reads) {
            EXPECT_EQ(waited, WIRELET_WAIT_TIMED_OUT);
            EXPECT_EQ(closed, 0);
            EXPECT_EQ(refused, 0);
            EXPECT_EQ(read_now(link.peer).size(), 10 * blob_frame(7, 1000, 0).size());
        } else {
            EXPECT_EQ(waited, -1); // its own connection closed
            EXPECT_EQ(closed, 1);
            EXPECT_GT(refused, 0);
        }
    }

    // Lent bytes go out behind the gathered frames, never copied into the
    // buffer: what the socket refused still points at them until settled.
    socketpair_link link;
    int small = 4096;
    setsockopt(link.connection->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(link.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    bytes lent = blob_of(60000, 3);
    bytes expected;
    in_callback sender{[&](wirelet_connection *connection) {
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(send_blob(connection, 7, 50, static_cast<unsigned char>(i)), 0);
            bytes frame = blob_frame(7, 50, static_cast<unsigned char>(i));
            expected.insert(expected.end(), frame.begin(), frame.end());
        }
        wirelet_start_message(connection, 8, 0);
        ASSERT_EQ(wirelet_send_lent(connection, lent.data(), 60000), 0);
        bytes frame = message_frame(8, 0);
        frame.insert(frame.end(), {5, static_cast<unsigned char>(60000 >> 8),
                                   static_cast<unsigned char>(60000 & 0xFF)});
        frame.insert(frame.end(), lent.begin(), lent.begin() + 60000);
        unsigned payload = static_cast<unsigned>(frame.size() - 2);
        frame[0] = static_cast<unsigned char>(payload >> 8);
        frame[1] = static_cast<unsigned char>(payload & 0xFF);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }};
    sender.run_in_wait(link);
    ASSERT_NE(link.connection->send_queue.first, nullptr) << "the socket took it all";
    EXPECT_EQ(wirelet_settle_lent(link.connection), 0);
    std::memset(lent.data(), 0x55, lent.size());
    std::thread peer([&] {
        bytes got = link.peer_read(expected.size());
        EXPECT_TRUE(got == expected) << "the stream differs from what was sent";
        link.peer_write(message_frame(99, 0));
    });
    EXPECT_EQ(wirelet_wait_for_port_timeout(link.connection, 99, 1, 20000), WIRELET_WAIT_TAKEN);
    peer.join();
}

WIRELET_OVER_BACK_ENDS(Gathering);
