/*
 * Sends one message from a client queue to a server queue in the same thread, then runs the
 * server's loop until the callback has copied the message out and asked the loop to stop. The send
 * comes before the callback is registered and before the loop starts, so the message has to wait
 * until the loop picks it up.
 */
#include "fixtures.hpp"

using namespace wirelet_test;

namespace {

struct smoke_state {
    int port = 0;
    int answer = 0;
    std::string text;
};

void record_message(int port, int answer, wirelet_connection *connection, void *user_data)
{
    auto *state = static_cast<smoke_state *>(user_data);
    state->port = port;
    state->answer = answer;
    wirelet_value value;
    // The text is copied into the state because the decoded pointer leads into the connection's
    // receive buffer.
    if (wirelet_read_data(connection, &value) == 0 && value.type == WIRELET_TYPE_STRING)
        state->text = static_cast<const char *>(value.value.as_pointer);
    wirelet_exit_loop(connection->queue);
}

} // namespace

TEST(Smoke, ClientMessageReachesServerCallback)
{
    temp_dir dir;
    std::string path = dir.file("bus");
    wirelet_queue *server = wirelet_init(path.c_str(), 1);
    ASSERT_NE(server, nullptr);
    wirelet_queue *client = wirelet_init(path.c_str(), 0);
    ASSERT_NE(client, nullptr);
    wirelet_connection *connection = wirelet_get_first_connection(client);
    ASSERT_EQ(wirelet_start_message(connection, 7, 9), 1);
    ASSERT_EQ(wirelet_write_string(connection, "hello"), 0);
    ASSERT_EQ(wirelet_send(connection), 0);

    smoke_state state;
    ASSERT_EQ(wirelet_add_callback(server, 7, record_message, &state), 0);
    EXPECT_EQ(wirelet_run_loop(server), 0);
    EXPECT_EQ(state.port, 7);
    EXPECT_EQ(state.answer, 9);
    EXPECT_EQ(state.text, "hello");
    wirelet_release(client);
    wirelet_release(server);
}
