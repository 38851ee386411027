// Out-of-memory paths: the library's sources linked with the tests' one
// allocation seam, so that a chosen allocation fails.
#include "alloc_seam.hpp"
#include "fixtures.hpp"

using namespace wirelet_test;
using zuvo::testing::failing_allocation;

// Makes a chosen allocation fail inside a library call, then checks the call's result and the
// state it leaves behind. A failing_allocation lives in a scope of its own around the call, so
// that later checks and cleanup have memory again. Its argument counts the allocations that still
// succeed first: 0 fails the next one, 2 the third. The tests go from sending and settling lent
// frames to init and accept, then to the containers and the decoder.
TEST(OutOfMemory, QueuedCopyFailsWithNothingQueued)
{
    // The copy's bytes, its element record and its list node, one by one.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        socketpair_link link;
        pollfd entry{};
        // With a poll entry set, a send to a full socket queues its frame; the entry also shows
        // whether POLLOUT was asked for.
        link.connection->pollfd = &entry;
        size_t filler = link.fill_socket(); // so that the frame must be queued
        wirelet_start_message(link.connection, 1, 2);
        wirelet_write_string(link.connection, "kept");
        bytes composed = composed_payload(link.connection);
        {
            failing_allocation fail(which);
            EXPECT_EQ(wirelet_send(link.connection), -4);
        }
        EXPECT_EQ(link.connection->send_queue.first, nullptr);
        EXPECT_EQ(composed_payload(link.connection), composed);
        // The write position counts the two-byte length prefix: the payload is 5 + 5 + 6 = 16
        // bytes, so send_pos must still be 18.
        EXPECT_EQ(link.connection->send_pos, link.connection->send_length + 2);
        EXPECT_EQ(entry.events & POLLOUT, 0);
        // Memory again: the same message goes out as composed.
        link.connection->pollfd = nullptr;
        // The filler went into the socket first, so it must be read first; that also makes room
        // for the 18-byte frame.
        EXPECT_EQ(link.peer_read(filler).size(), filler);
        EXPECT_EQ(wirelet_send(link.connection), 0);
        EXPECT_EQ(link.peer_read(18), message_frame(1, 2, {enc_string("kept")}));
    }
}

TEST(OutOfMemory, SettlingWithoutMemoryDropsTheLentFramesAndClosesTheConnection)
{
    socketpair_link link;
    // The poll set must exist before the send, or the full socket would not leave the lent frame
    // in the queue.
    link.queue->fds = wirelet_fill_polling(link.queue, 0);
    link.fill_socket();
    unsigned char blob[100] = {};
    wirelet_start_message(link.connection, 1, 0);
    ASSERT_EQ(wirelet_send_lent(link.connection, blob, sizeof blob), 0);
    ASSERT_NE(link.connection->send_queue.first, nullptr);
    {
        failing_allocation fail(0);
        EXPECT_EQ(wirelet_settle_lent(link.connection), -4);
    }
    EXPECT_EQ(link.connection->send_queue.first, nullptr);
    wirelet_start_message(link.connection, 2, 0);
    EXPECT_EQ(wirelet_send(link.connection), -2); // being closed
    int closed = 0;
    // A counter rather than a flag, so that a second report of the same connection would show as
    // 2.
    wirelet_set_closed_connection_callback(
        link.queue, [](wirelet_connection *, void *data) { ++*static_cast<int *>(data); }, &closed);
    EXPECT_EQ(wirelet_dispatch(link.queue), 0);
    EXPECT_EQ(closed, 1);
}

TEST(OutOfMemory, InitAndAcceptPrintTheirMessages)
{
    temp_dir dir;
    std::string path = dir.file("bus");
    struct init_case {
        int after;
        int is_server;
        const char *message;
    };
    // The first number is how many allocations succeed before the failing one. Only the client row
    // reaches a list node: a client's connection goes into the queue's list, while a server's
    // stands alone in own_connection.
    const init_case cases[] = {
        {0, 1, "Can't do malloc for init queue\n"},
        {1, 1, "Can't do malloc for init connection\n"}, // the record
        {2, 1, "Can't do malloc for init connection\n"}, // its send buffer
        {3, 0, "Can't do malloc for init connection\n"}, // its list node
    };
    wirelet_queue *listening = nullptr;
    int descriptors = open_descriptor_count();
    for (const init_case &c : cases) {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStdout();
        {
            failing_allocation fail(c.after);
            EXPECT_EQ(wirelet_init(path.c_str(), c.is_server), nullptr);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(open_descriptor_count(), descriptors);
    }
    listening = wirelet_init(path.c_str(), 1);
    ASSERT_NE(listening, nullptr);
    wirelet_queue *client = wirelet_init(path.c_str(), 0);
    ASSERT_NE(client, nullptr);
    // Counted anew, since the listening socket and the client's socket are now open and belong to
    // the baseline.
    descriptors = open_descriptor_count();
    testing::internal::CaptureStdout();
    {
        failing_allocation fail(0);
        EXPECT_EQ(wirelet_accept(listening), -1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't accept a connection\n");
    EXPECT_EQ(open_descriptor_count(), descriptors); // the accepted socket is not kept
    EXPECT_EQ(listening->connections.first, nullptr);
    wirelet_release(client);
    wirelet_release(listening);
}

TEST(OutOfMemory, ContainersAndDecoderReportFailure)
{
    // Capacity 4 is the three letters and the terminator. Appending four more needs 8 bytes, so
    // the append must allocate, and its failure must leave text, length and capacity alone.
    wirelet_dstring *d = wirelet_new_dstring("abc");
    {
        failing_allocation fail(0);
        wirelet_append_dstring(d, "defg");
    }
    for (int which = 0; which < 2; ++which) {
        failing_allocation fail(which); // the record, then its text
        EXPECT_EQ(wirelet_new_dstring("x"), nullptr);
    }
    {
        failing_allocation fail(0);
        EXPECT_EQ(wirelet_path_join("a", "b"), nullptr);
    }
    EXPECT_STREQ(d->text, "abc");
    EXPECT_EQ(d->len, 3);
    EXPECT_EQ(d->capacity, 4);
    wirelet_destroy_dstring(d, 1);

    wirelet_connection *c = wirelet_init_conn(nullptr, 1);
    hold_payload(c, enc_long(1));
    int error = 0;
    {
        failing_allocation fail(0);
        EXPECT_EQ(wirelet_read_params(c, "l", &error), nullptr);
    }
    EXPECT_EQ(error, -1);
    for (int which = 0; which < 2; ++which) {
        failing_allocation fail(which); // the record, then its send buffer
        EXPECT_EQ(wirelet_init_conn(nullptr, 1), nullptr);
    }
    wirelet_close_connection(c);
}
