// The request time-out against a server that leaves requests unanswered or
// answers them late, and reconnecting to a server that went away.
#include "fixture.hpp"

#include <chrono>
#include <cstring>
#include <optional>

namespace zuvo_test {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr uint32_t k_first_timed_port = 0x80000100;

long long elapsed_ms(clock_type::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count();
}

uint32_t answer_port_of_last(scripted_server &server, uint32_t code)
{
    auto sent = server.requests_of(code);
    return sent.empty() ? 0 : sent.back().answer_port;
}

class RequestTimeout : public connected_client {};

TEST_F(RequestTimeout, AnUnansweredRequestGivesUpAndTheNextOneSucceeds)
{
    start();
    server->on(ZUVO_REQUEST_NEW_TAB).nth(0).no_reply();
    zuvo_set_request_timeout(system, 200);

    auto begun = clock_type::now();
    EXPECT_EQ(zuvo_new_tab(system, 0), ERROR_TIMED_OUT);
    EXPECT_GE(elapsed_ms(begun), 190);
    EXPECT_EQ(answer_port_of_last(*server, ZUVO_REQUEST_NEW_TAB), k_first_timed_port);

    // The port owed a reply is not used again; the next request is answered
    // on a port of its own.
    uint32_t tab = zuvo_new_tab(system, 0);
    EXPECT_EQ(ZUVO_UID_CLASS(tab), ZUVO_UID_TAB);
    EXPECT_EQ(tab, server->created(ZUVO_REQUEST_NEW_TAB, -1));
    EXPECT_EQ(answer_port_of_last(*server, ZUVO_REQUEST_NEW_TAB), k_first_timed_port + 1);
    EXPECT_EQ(zuvo_repaint_screen(system, 0), ZUVO_NO_ERROR);

    // Without a time-out the requests are those of the protocol again.
    zuvo_set_request_timeout(system, 0);
    EXPECT_EQ(zuvo_repaint_screen(system, 0), ZUVO_NO_ERROR);
    EXPECT_EQ(answer_port_of_last(*server, ZUVO_REQUEST_REPAINT_SCREEN), ZUVO_PORT_REPLY);
}

// The server answers the first request only after the client gave up (its
// second request is the proof), just before it answers the second: the late
// reply must not pass for the second's, and once it has been dropped its
// port serves again.
TEST_F(RequestTimeout, ALateReplyIsDroppedAndNeverTakenForTheNextRequests)
{
    start();
    constexpr uint32_t k_late_uid = 0x2000BEEF;
    constexpr uint32_t k_own_uid = 0x20000042;
    server->on(ZUVO_REQUEST_NEW_TAB).nth(0).no_reply();
    server->on(ZUVO_REQUEST_NEW_TAB).nth(1).no_reply().then([](session &s, const request &r) {
        s.send(k_first_timed_port, 0, {long_value(ZUVO_SR_NEW_WIDGET), long_value(k_late_uid)});
        s.send(r.answer_port, 0, {long_value(ZUVO_SR_NEW_WIDGET), long_value(k_own_uid)});
    });
    zuvo_set_request_timeout(system, 300);
    EXPECT_EQ(zuvo_new_tab(system, 0), ERROR_TIMED_OUT);
    // The time-out only bounds a hang here: the second reply is on its way
    // once the server has read the request.
    zuvo_set_request_timeout(system, 30000);
    EXPECT_EQ(zuvo_new_tab(system, 0), k_own_uid);

    // The late reply was held back for the loop, which drops it.
    wirelet_run_pending_callbacks(system->queue, system->connection);
    EXPECT_EQ(zuvo_repaint_screen(system, 0), ZUVO_NO_ERROR);
    EXPECT_EQ(answer_port_of_last(*server, ZUVO_REQUEST_REPAINT_SCREEN), k_first_timed_port);
}

// A server that answers nothing: once eight requests are owed their replies,
// further ones give up at once without being sent.
TEST_F(RequestTimeout, EveryPortOwedGivesUpWithoutSending)
{
    start();
    server->on(ZUVO_REQUEST_REPAINT_SCREEN).no_reply();
    zuvo_set_request_timeout(system, 30);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(zuvo_repaint_screen(system, 0), ERROR_TIMED_OUT);
    ASSERT_TRUE(server->wait_for(ZUVO_REQUEST_REPAINT_SCREEN, 8));
    EXPECT_EQ(zuvo_repaint_screen(system, 0), ERROR_TIMED_OUT);
    EXPECT_EQ(zuvo_get_visible_tab(system, 0), ERROR_TIMED_OUT);
    EXPECT_FALSE(server->wait_for(ZUVO_REQUEST_REPAINT_SCREEN, 9, 100ms));
    EXPECT_FALSE(server->wait_for(ZUVO_REQUEST_GET_VISIBLE_TAB, 1, 100ms));
}

TEST_F(RequestTimeout, TheReplyReadersOnTheCallersPortsAreBoundedToo)
{
    start();
    server->on(ZUVO_REQUEST_GET_VISIBLE_TAB).no_reply();
    zuvo_set_request_timeout(system, 50);
    EXPECT_EQ(zuvo_get_visible_tab(system, 0x300), ERROR_ASYNC_RESPONSE);
    EXPECT_EQ(zuvo_wait_for_error(system, 0x300), ERROR_TIMED_OUT);
    // The handshake's reader, used on a port nothing comes to, too.
    uint32_t code = 0;
    auto begun = clock_type::now();
    EXPECT_EQ(zuvo_wait_for_error_2(system, 0x301, &code), 1);
    EXPECT_GE(elapsed_ms(begun), 45);
    // Records the library did not make keep no time-out; NULL is ignored.
    zuvo_system by_hand{};
    zuvo_set_request_timeout(&by_hand, 50);
    zuvo_set_request_timeout(nullptr, 50);
}

// ---------------------------------------------------------------------------
// Reconnecting

struct lost_record {
    int calls = 0;
};

void on_lost(wirelet_connection *connection, void *user_data)
{
    ++static_cast<lost_record *>(user_data)->calls;
    wirelet_exit_loop(connection->queue);
}

int g_presses = 0;
void on_press(int, int, wirelet_connection *connection, void *)
{
    zuvo_widget_event press;
    if (zuvo_read_widget_event(connection, &press) == 0)
        ++g_presses;
    wirelet_exit_loop(connection->queue);
}

void on_event(zuvo_system *, uint32_t, void *) {}

class Reconnect : public ::testing::Test {
protected:
    void TearDown() override
    {
        zuvo_destroy_system(system);
        server.reset();
    }

    // Connects to a first server, sets the application's callbacks, and
    // lets that server go away.
    void lose_first_server()
    {
        server = std::make_unique<scripted_server>();
        system = server->connect(ZUVO_CLIENT_MANAGER);
        ASSERT_NE(system, nullptr);
        system->event_callback = on_event;
        system->event_data = &lost;
        wirelet_set_closed_connection_callback(system->queue, on_lost, &lost);
        ASSERT_EQ(wirelet_add_callback(system->queue, 100, on_press, nullptr), 0);
        zuvo_set_request_timeout(system, 5000);
        server.reset();
        wirelet_run_loop(system->queue);
        ASSERT_EQ(lost.calls, 1);
    }

    lost_record lost;
    std::unique_ptr<scripted_server> server;
    zuvo_system *system = nullptr;
};

TEST_F(Reconnect, AfterTheServerWentAwayTheRecordJoinsTheNextOne)
{
    lose_first_server();
    // The lost connection is never written through again.
    EXPECT_EQ(zuvo_new_tab(system, 0), ERROR_CANT_SEND_DATA);
    EXPECT_EQ(system->connection, nullptr);

    startup_options second;
    second.client_uid = 9;
    second.width = 320;
    second.height = 240;
    second.steps = {startup_step::reply, startup_step::resolution, startup_step::init};
    server = std::make_unique<scripted_server>(second);
    ASSERT_EQ(zuvo_reconnect(system), ZUVO_NO_ERROR);

    // Introduced as before, named anew by the new server.
    auto hellos = server->hellos();
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0].client_kind, uint32_t{ZUVO_CLIENT_MANAGER});
    EXPECT_EQ(hellos[0].name, "test");
    EXPECT_EQ(system->client_uid, 9u);
    EXPECT_EQ(system->resolution[2], 320);
    EXPECT_EQ(system->connection, wirelet_get_first_connection(system->queue));
    EXPECT_EQ(system->event_callback, on_event);
    EXPECT_EQ(system->event_data, &lost);

    // Requests, the application's port callback and its closed-connection
    // callback all work on the new queue; so does the time-out.
    uint32_t tab = zuvo_new_tab(system, 0);
    EXPECT_EQ(tab, server->created(ZUVO_REQUEST_NEW_TAB, -1));
    EXPECT_EQ(answer_port_of_last(*server, ZUVO_REQUEST_NEW_TAB), k_first_timed_port);
    server->press(0x10000001, 100);
    wirelet_run_loop(system->queue);
    EXPECT_EQ(g_presses, 1);
    server.reset();
    wirelet_run_loop(system->queue);
    EXPECT_EQ(lost.calls, 2);
}

TEST_F(Reconnect, AFailedAttemptLeavesTheRecordAsItWas)
{
    lose_first_server();
    const zuvo_system before = *system;

    struct attempt {
        const char *name;
        std::optional<startup_options> server;
        uint32_t result;
    };
    startup_options refusing;
    refusing.handshake_code = ERROR_RESTRICTED_COMMAND;
    startup_options silent;
    silent.steps = {startup_step::resolution};
    startup_options wrong_kind;
    wrong_kind.steps = {startup_step::wrong_kind_reply};
    const attempt attempts[] = {
        {"no server", std::nullopt, ERROR_CANT_SEND_DATA},
        {"refused", refusing, ERROR_RESTRICTED_COMMAND},
        {"never answers", silent, ERROR_TIMED_OUT},
        {"unreadable reply", wrong_kind, ERROR_INCORRECT_ANSWER_FORMAT},
    };
    zuvo_set_request_timeout(system, 300);
    for (const attempt &a : attempts) {
        SCOPED_TRACE(a.name);
        if (a.server)
            server = std::make_unique<scripted_server>(*a.server);
        EXPECT_EQ(zuvo_reconnect(system), a.result);
        EXPECT_EQ(std::memcmp(&before, system, sizeof before), 0);
        server.reset();
    }
    EXPECT_EQ(zuvo_reconnect(nullptr), ERROR_INVALID_ARGUMENT);
    zuvo_system by_hand{};
    EXPECT_EQ(zuvo_reconnect(&by_hand), ERROR_INVALID_ARGUMENT);

    // And then a server that admits the client.
    server = std::make_unique<scripted_server>();
    EXPECT_EQ(zuvo_reconnect(system), ZUVO_NO_ERROR);
    EXPECT_EQ(zuvo_repaint_screen(system, 0), ZUVO_NO_ERROR);
}

// Without a request time-out, a rejoin is bounded by the handshake's limit.
TEST_F(Reconnect, ASilentServerIsGivenUpOnWithoutATimeOutSet)
{
    lose_first_server();
    startup_options silent;
    silent.steps = {startup_step::resolution};
    server = std::make_unique<scripted_server>(silent);
    ::setenv("ZUVO_HANDSHAKE_TIMEOUT_MS", "300", 1);
    EXPECT_EQ(zuvo_reconnect(system), ERROR_TIMED_OUT);
    ::unsetenv("ZUVO_HANDSHAKE_TIMEOUT_MS");
}

} // namespace
} // namespace zuvo_test
