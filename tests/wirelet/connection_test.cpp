// Endpoints and framed transfer over real sockets.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <thread>

#include "fixtures.hpp"

using namespace wirelet_test;

namespace {

// Checks how endpoints are opened, accepted and released, and how frames cross real sockets.
// path_link gives a server and a client joined through a socket path, while socketpair_link leaves
// the peer end to the test, which can then write partial frames or read raw bytes. Most transfer
// tests compose with wirelet_start_message, send, receive, and compare held_frame with bytes built
// by message_frame. The last test runs the two ends in separate processes while timer signals
// interrupt both.
bool is_cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Copies the frame with its two-byte length prefix, which receive_length leaves out, so that it
// compares directly with message_frame. The connection must hold a received frame.
bytes held_frame(const wirelet_connection *c)
{
    return bytes(c->receive_buffer, c->receive_buffer + c->receive_length + 2);
}

// A server and a client on a path in a temporary folder, and the server's
// accepted connection.
struct path_link {
    // The order of these members matters: path needs dir, the server must listen before the client
    // connects, and dir, destroyed last, outlives both queues.
    temp_dir dir;
    std::string path = dir.file("bus");
    wirelet_queue *server = wirelet_init(path.c_str(), 1);
    wirelet_queue *client = wirelet_init(path.c_str(), 0);
    wirelet_connection *accepted = nullptr;

    // The client's connect only leaves it waiting at the listening socket; the accept puts its
    // connection into the server's list, from where accepted is taken.
    path_link()
    {
        EXPECT_NE(server, nullptr);
        EXPECT_NE(client, nullptr);
        EXPECT_EQ(wirelet_accept(server), 0);
        accepted = wirelet_get_first_connection(server);
        EXPECT_NE(accepted, nullptr);
    }
    // The accepted connection is in the server's list and is not released on its own.
    ~path_link()
    {
        wirelet_release(client);
        wirelet_release(server);
    }
    wirelet_connection *client_connection() const { return wirelet_get_first_connection(client); }
};

} // namespace

TEST(Init, RefusalsPrintTheirMessageAndLeaveNothing)
{
    temp_dir dir;
    std::string nowhere = dir.file("nobody-listens");
    // 205 characters, well over the 108 bytes that a Unix socket address holds for its path on
    // Linux.
    std::string too_long = "/tmp/" + std::string(200, 'p');
    std::string missing_folder = dir.file("no/such/folder/bus");
    struct refusal {
        const char *path;
        int is_server;
        const char *message;
    };
    // The rows keep bare pointers into the strings above, which therefore must outlive the table.
    const refusal cases[] = {
        {nowhere.c_str(), 0, "Can't do connect for init queue\n"},
        {too_long.c_str(), 0, "Can't use a path this long for init queue\n"},
        {too_long.c_str(), 1, "Can't use a path this long for init queue\n"},
        {missing_folder.c_str(), 1, "Can't do bind for init queue\n"},
        {"", 1, "Can't do bind for init queue\n"},
    };
    int descriptors = open_descriptor_count();
    for (const refusal &r : cases) {
        SCOPED_TRACE(r.message);
        testing::internal::CaptureStdout();
        EXPECT_EQ(wirelet_init(r.path, r.is_server), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.message);
        EXPECT_EQ(open_descriptor_count(), descriptors);
        // A refused init must not leave a socket file at the path either.
        EXPECT_NE(access(r.path, F_OK), 0);
    }
}

TEST(Init, ServerReplacesStaleSocketAndOpensItToAll)
{
    temp_dir dir;
    std::string path = dir.file("bus");
    wirelet_queue *first = wirelet_init(path.c_str(), 1);
    ASSERT_NE(first, nullptr);
    wirelet_release(first); // leaves the socket file behind
    ASSERT_EQ(access(path.c_str(), F_OK), 0);
    int descriptors = open_descriptor_count();

    // A bind fails on a path that already exists, so this succeeds only because init removes the
    // old socket file first.
    wirelet_queue *server = wirelet_init(path.c_str(), 1);
    ASSERT_NE(server, nullptr);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // All three groups may read and write whatever the umask says; on Linux, connecting to a
    // socket takes write permission on its file.
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    EXPECT_EQ(server->is_server, 1);
    EXPECT_GT(server->listen_fd, 0);
    EXPECT_NE(server->own_connection, nullptr);
    EXPECT_NE(server->own_connection->send_buffer, nullptr);
    // A server's own connection has a send buffer to compose in but no socket, and 0 marks that.
    EXPECT_EQ(server->own_connection->fd, 0);
    EXPECT_EQ(server->connections.first, nullptr);
    EXPECT_EQ(server->timed_out, 2);
    EXPECT_EQ(server->running, 1);
    EXPECT_EQ(server->exit_requested, 0);
    EXPECT_EQ(server->closed_connection_callback, wirelet_default_closed_connection_callback);
    EXPECT_EQ(wirelet_get_first_connection(server), nullptr);
    wirelet_release(server);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(wirelet_release(nullptr), -1);
}

TEST(Accept, NewConnectionCallbackAndCloseOnExec)
{
    path_link link;
    wirelet_connection *client = link.client_connection();
    EXPECT_EQ(link.client->is_server, 0);
    EXPECT_EQ(link.client->listen_fd, 0);
    EXPECT_EQ(link.client->own_connection, nullptr);
    EXPECT_EQ(wirelet_get_uid(client), client->fd);
    // No buffer here, because a server composes in own_connection and sends over the accepted
    // socket.
    EXPECT_EQ(link.accepted->send_buffer, nullptr);
    EXPECT_TRUE(is_cloexec(link.server->listen_fd));
    EXPECT_TRUE(is_cloexec(client->fd));
    EXPECT_TRUE(is_cloexec(link.accepted->fd));

    struct seen {
        wirelet_connection *connection = nullptr;
        void *data = nullptr;
    } got;
    // The callback gets the address of slot and follows it to got, so the data pointer must arrive
    // exactly as it was registered.
    void *slot = &got;
    // Set after path_link has accepted its client, so only the second client is reported.
    wirelet_set_new_connection_callback(
        link.server,
        [](wirelet_connection *c, void *data) {
            auto *s = *static_cast<seen **>(data);
            s->connection = c;
            s->data = data;
        },
        &slot);
    wirelet_queue *second = wirelet_init(link.path.c_str(), 0);
    ASSERT_EQ(wirelet_accept(link.server), 0);
    ASSERT_NE(got.connection, nullptr);
    EXPECT_EQ(got.data, &slot);
    // A new connection goes to the end of the list, so wirelet_get_first_connection still gives
    // the earlier one.
    EXPECT_EQ(link.server->connections.last->data, got.connection);
    EXPECT_EQ(got.connection->queue, link.server);
    EXPECT_EQ(wirelet_accept(link.client), 0); // not a server: nothing to do
    EXPECT_EQ(wirelet_accept(nullptr), -1);
    wirelet_release(second);
}

TEST(Transfer, ServerComposesInItsOwnConnection)
{
    path_link link;
    wirelet_connection *own = link.server->own_connection;
    wirelet_start_message(own, 5, 6);
    EXPECT_EQ(wirelet_send(own), -2); // no socket of its own
    EXPECT_EQ(own->send_length, 10);  // refused: the message stays
    // With 0 as the last argument, the message composed in own goes out over the accepted
    // connection's socket. Afterwards own is empty again, its write position just behind the
    // length prefix.
    EXPECT_EQ(wirelet_server_send(own, link.accepted, 0), 0);
    EXPECT_EQ(own->send_length, 0);
    EXPECT_EQ(own->send_pos, 2);
    wirelet_connection *client = link.client_connection();
    ASSERT_EQ(wirelet_receive(client, 1000), 0);
    EXPECT_EQ(held_frame(client), message_frame(5, 6));
    EXPECT_EQ(client->read_pos, 2);
    EXPECT_EQ(wirelet_server_send(nullptr, link.accepted, 0), -1);
    EXPECT_EQ(wirelet_server_send(own, nullptr, 0), -1);
}

TEST(Transfer, EmptyMessageRefusedThenNextSendWorks)
{
    socketpair_link link;
    EXPECT_EQ(wirelet_send(link.connection), -3);
    wirelet_start_message(link.connection, 1, 2);
    wirelet_write_byte(link.connection, 3);
    EXPECT_EQ(wirelet_send(link.connection), 0);
    // 14 bytes: the prefix of 2, two longs of 5 each and the byte value of 2.
    EXPECT_EQ(link.peer_read(14), message_frame(1, 2, {enc_byte(3)}));
    EXPECT_EQ(wirelet_server_send(link.connection, link.connection, 1), -3); // no frame held
}

TEST(Transfer, ForwardSendsTheHeldFrameUnchanged)
{
    path_link link;
    socketpair_link other;
    bytes original = message_frame(0x70, 0x71, {enc_string("forward me"), enc_byte(1)});
    other.peer_write(original);
    ASSERT_EQ(wirelet_receive(other.connection, 1000), 0);
    wirelet_value port;
    wirelet_read_data(other.connection, &port);    // reading does not change the copy
    wirelet_start_message(other.connection, 1, 1); // composed, and reset by the send
    // With 1 as the last argument, the frame held in the receive buffer is sent, not the composed
    // message, which is dropped.
    EXPECT_EQ(wirelet_server_send(other.connection, link.accepted, 1), 0);
    EXPECT_EQ(other.connection->send_length, 0);
    ASSERT_EQ(wirelet_receive(link.client_connection(), 1000), 0);
    EXPECT_EQ(held_frame(link.client_connection()), original);
}

TEST(Transfer, FramesInOrderAndAssembledFromSingleBytes)
{
    socketpair_link link;
    bytes first = message_frame(1, 0, {enc_string("one")});
    bytes second = message_frame(2, 0, {enc_string("two")});
    bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    // Both frames arrive in one write, so the first receive must stop at the frame's end and leave
    // the second for the next call.
    link.peer_write(both);
    ASSERT_EQ(wirelet_receive(link.connection, 1000), 0);
    EXPECT_EQ(held_frame(link.connection), first);
    ASSERT_EQ(wirelet_receive(link.connection, 1000), 0);
    EXPECT_EQ(held_frame(link.connection), second);
    EXPECT_EQ(wirelet_receive(link.connection, 10), 1); // nothing more

    // Prefix and first body byte, then one byte per call.
    link.peer_write(bytes(first.begin(), first.begin() + 3));
    EXPECT_EQ(wirelet_receive_part(link.connection), 1);
    EXPECT_EQ(link.connection->receive_state, WIRELET_RECEIVE_READING);
    // The frame has 17 bytes: 2 for the prefix and 5 for each of its three values. Indexes 3 to 15
    // give 1, for more to come; index 16 completes it and gives 0, with received at 17.
    for (size_t i = 3; i < first.size(); ++i) {
        link.peer_write(bytes{first[i]});
        EXPECT_EQ(wirelet_receive_part(link.connection), i + 1 < first.size() ? 1 : 0);
        EXPECT_EQ(link.connection->received, static_cast<int>(i + 1));
    }
    EXPECT_EQ(link.connection->receive_state, WIRELET_RECEIVE_COMPLETE);
    EXPECT_EQ(link.connection->frame_size, static_cast<int>(first.size()));
    EXPECT_EQ(held_frame(link.connection), first);
}

TEST(Transfer, ZeroLengthFrameIsDroppedAndTheNextIsRead)
{
    socketpair_link link;
    bytes next = message_frame(4, 0);
    bytes data{0, 0};
    data.insert(data.end(), next.begin(), next.end());
    link.peer_write(data);
    // A length of zero gives 2 and returns the state to idle, so the next frame starts at its own
    // prefix.
    EXPECT_EQ(wirelet_receive_part(link.connection), 2);
    EXPECT_EQ(link.connection->receive_state, WIRELET_RECEIVE_IDLE);
    ASSERT_EQ(wirelet_receive(link.connection, 1000), 0);
    EXPECT_EQ(held_frame(link.connection), next);
}

TEST(Transfer, EndOfStreamAndUnusableConnections)
{
    socketpair_link link;
    bytes frame = message_frame(4, 0);
    // Only 4 of the frame's 12 bytes, so the stream ends inside the body. The receive gives -2 and
    // forgets the partial frame.
    link.peer_write(bytes(frame.begin(), frame.begin() + 4));
    link.hang_up();
    EXPECT_EQ(wirelet_receive(link.connection, 1000), -2);
    EXPECT_EQ(link.connection->receive_state, WIRELET_RECEIVE_IDLE);
    EXPECT_EQ(link.connection->receive_length, 0);
    EXPECT_EQ(wirelet_receive(nullptr, 0), -1);
    link.connection->closed = 1;
    EXPECT_EQ(wirelet_receive(link.connection, 0), -1);
    // A connection made without a socket: receiving from it gives -1, sending -2.
    wirelet_connection *no_socket = wirelet_init_conn(link.queue, 1);
    EXPECT_EQ(wirelet_receive(no_socket, 0), -1);
    wirelet_start_message(no_socket, 1, 1);
    EXPECT_EQ(wirelet_send(no_socket), -2);
    wirelet_close_connection(no_socket);
}

TEST(Transfer, LargestFrameThroughSmallSocketBuffers)
{
    socketpair_link link;
    // Buffers far smaller than the frame make it cross in many pieces, so both directions must
    // carry on after partial transfers.
    int small = 2048;
    for (int fd : {link.connection->fd, link.peer}) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    // Leaves room for the two longs (10 bytes) and the 3 bytes ahead of the blob's data, so that
    // the payload is exactly the largest allowed.
    std::vector<unsigned char> blob(WIRELET_MAX_PAYLOAD - 10 - 3);
    // The second term keeps the pattern from repeating every 256 bytes: index 0 gives 0, but index
    // 256 gives 1792 + 1, which is 1 as a byte. A piece put in the wrong place therefore shows.
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<unsigned char>(i * 7 + i / 251);
    wirelet_start_message(link.connection, 9, 0);
    ASSERT_EQ(wirelet_write_blob(link.connection, blob.data(), static_cast<unsigned>(blob.size())),
              0);
    ASSERT_EQ(link.connection->send_length, WIRELET_MAX_PAYLOAD);

    bytes on_the_wire;
    // The frame does not fit in the socket buffers, so someone must read while the send runs; in a
    // single thread it could not finish.
    std::thread reader([&] { on_the_wire = link.peer_read(WIRELET_FRAME_SIZE); });
    EXPECT_EQ(wirelet_send(link.connection), 0);
    reader.join();
    ASSERT_EQ(on_the_wire.size(), static_cast<size_t>(WIRELET_FRAME_SIZE));
    // The prefix is big-endian, and 0xFFFF is 65535, the largest length two bytes can hold.
    EXPECT_EQ(on_the_wire[0], 0xFF);
    EXPECT_EQ(on_the_wire[1], 0xFF);
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), on_the_wire.begin() + 2 + 13));

    // And back, read in as many pieces as the socket delivers.
    std::thread writer([&] { link.peer_write(on_the_wire); });
    EXPECT_EQ(wirelet_receive(link.connection, 0), 0);
    writer.join();
    EXPECT_EQ(held_frame(link.connection), on_the_wire);
}

TEST(Transfer, ClosingDropsQueuedFramesUnwritten)
{
    socketpair_link link;
    pollfd entry{};
    link.connection->pollfd = &entry; // as if a poll set existed: a full socket queues
    size_t filler = link.fill_socket();
    for (int i = 0; i < 3; ++i) {
        wirelet_start_message(link.connection, i + 1, 0);
        ASSERT_EQ(wirelet_send(link.connection), 0);
    }
    EXPECT_TRUE(entry.events & POLLOUT);
    EXPECT_NE(link.connection->send_queue.first, nullptr);
    // Taking the connection out of the list closes it, which must not try to write the three
    // queued frames.
    wirelet_list_remove_data(&link.queue->connections, link.connection, 1);
    EXPECT_EQ(link.peer_read(filler).size(), filler);
    char byte;
    // The filler has been read in full, so any byte of a queued frame would make this read return
    // 1.
    EXPECT_EQ(read(link.peer, &byte, 1), 0); // end of stream, nothing of the frames written
}

TEST(Transfer, WriteToVanishedPeerDoesNotRaiseSigpipe)
{
    // Runs in a child process with the default SIGPIPE action, so a raised signal would end the
    // child before it could exit with 7. The send itself still returns 0.
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_DFL);
            socketpair_link link;
            link.hang_up();
            wirelet_start_message(link.connection, 1, 2);
            int direct = wirelet_send(link.connection); // the failed write drops the frame
            bool dropped = link.connection->send_queue.first == nullptr;
            exit(direct == 0 && dropped ? 7 : 1);
        },
        testing::ExitedWithCode(7), "");
}

namespace {

// Written by the signal handler, hence the volatile sig_atomic_t.
volatile sig_atomic_t g_alarms = 0;
void on_alarm(int) { g_alarms = g_alarms + 1; }

// A timer that interrupts the process every few hundred microseconds, with
// a handler installed without SA_RESTART, as the manager's SIGCHLD is.
struct signal_storm {
    struct sigaction previous {};
    // The handler must be in place before the timer starts, since an unhandled SIGALRM ends the
    // process. With no SA_RESTART in the flags, blocking calls can fail with EINTR.
    signal_storm()
    {
        struct sigaction action {};
        action.sa_handler = on_alarm;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &previous);
        itimerval timer{{0, 300}, {0, 300}};
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    // Stops the timer before the old action comes back, for the same reason in reverse.
    ~signal_storm()
    {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous, nullptr);
    }
};

constexpr int k_storm_frames = 24;

// Depends on both frame and position, so mixed or shifted data shows. Byte 0 of frame 1 is 31, and
// byte 4096 of frame 0 is 48, since 4096 % 253 is 48.
unsigned char storm_byte(int frame, size_t i)
{
    return static_cast<unsigned char>(frame * 31 + i % 253);
}

} // namespace

TEST(Transfer, SignalStormNeverDamagesFrames)
{
    temp_dir dir;
    std::string path = dir.file("storm");
    wirelet_queue *server = wirelet_init(path.c_str(), 1);
    ASSERT_NE(server, nullptr);
    // The server already listens here, so the child can connect at once, even before the parent
    // accepts.
    pid_t child = fork();
    if (child == 0) {
        // Timers are not inherited across fork, so each process sets up its own storm.
        signal_storm storm;
        wirelet_queue *client = wirelet_init(path.c_str(), 0);
        if (!client)
            _exit(2);
        wirelet_connection *c = wirelet_get_first_connection(client);
        int small = 4096;
        setsockopt(c->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        std::vector<unsigned char> blob(60000);
        for (int frame = 0; frame < k_storm_frames; ++frame) {
            for (size_t i = 0; i < blob.size(); ++i)
                blob[i] = storm_byte(frame, i);
            // The frame number travels as the answer port, where the parent reads it back as v[1].
            wirelet_start_message(c, 3, frame);
            wirelet_write_blob(c, blob.data(), static_cast<unsigned>(blob.size()));
            if (wirelet_send(c) != 0)
                _exit(3);
        }
        // The server's acknowledgement: every frame arrived whole.
        if (wirelet_receive(c, 0) != 0)
            _exit(4);
        // The acknowledgement's two ports come first, then the count of good frames.
        wirelet_value values[3];
        for (wirelet_value &v : values)
            wirelet_read_data(c, &v);
        // Leaves with _exit, as the other ways out of the child do, so that the destructor of dir
        // does not remove the folder under the parent. The codes 2 to 5 tell which step failed.
        _exit(values[2].type == WIRELET_TYPE_LONG && values[2].value.as_long == k_storm_frames ? 0
                                                                                               : 5);
    }
    ASSERT_GT(child, 0);
    {
        // Ends with this block, so that waitpid below is not interrupted by the timer.
        signal_storm storm;
        ASSERT_EQ(wirelet_accept(server), 0);
        wirelet_connection *accepted = wirelet_get_first_connection(server);
        int small = 4096;
        setsockopt(accepted->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        int good = 0;
        for (int frame = 0; frame < k_storm_frames; ++frame) {
            ASSERT_EQ(wirelet_receive(accepted, 0), 0);
            // Two longs and the blob. The returned array is the caller's to free, so the values
            // are compared before that.
            wirelet_value *v = wirelet_read_params(accepted, "lln", nullptr);
            ASSERT_NE(v, nullptr);
            bool whole = v[1].value.as_long == frame && v[2].length == 60000;
            // Stops at the first wrong byte, and does not start when the number or length is
            // already wrong.
            for (size_t i = 0; whole && i < 60000; ++i)
                whole =
                    static_cast<unsigned char *>(v[2].value.as_pointer)[i] == storm_byte(frame, i);
            good += whole;
            free(v);
        }
        EXPECT_EQ(good, k_storm_frames);
        wirelet_start_message(server->own_connection, 0, 0);
        wirelet_write_long(server->own_connection, good);
        EXPECT_EQ(wirelet_server_send(server->own_connection, accepted, 0), 0);
    }
    // Shows that signals really arrived in this process; the child counts in its own copy.
    EXPECT_GT(g_alarms, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    wirelet_release(server);
}
