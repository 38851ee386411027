// Start-up, event dispatch and reply decoding against the scripted server.
#include "fixture.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zuvo_test {
namespace {

using step = startup_step;

// Start-up needs three things, the resolution, the reply and the init event, and must accept them
// in different orders. In two of the orders a zero init comes first; it must not count as the real
// one, and the uid expected is still 77.
TEST(Startup, CompletesWhateverTheOrderOfInitAndReply)
{
    const std::vector<step> orders[] = {
        {step::resolution, step::reply, step::init},
        {step::resolution, step::init, step::reply},
        {step::init, step::resolution, step::reply},
        {step::resolution, step::reply, step::zero_init, step::init},
        {step::zero_init, step::resolution, step::reply, step::init},
    };
    for (const auto &steps : orders) {
        SCOPED_TRACE(::testing::PrintToString(steps.size()));
        startup_options options;
        options.steps = steps;
        options.client_uid = 77;
        options.width = 320;
        options.height = 240;
        // A new server for each order, because the steps are fixed when it is built. It outlives
        // the system, which is destroyed at the end of the round.
        scripted_server server(options);
        zuvo_system *system = server.connect();
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(system->client_uid, 77u);
        // The record keeps four numbers, with the width and height in the last two places.
        EXPECT_EQ(system->resolution[2], 320);
        EXPECT_EQ(system->resolution[3], 240);
        EXPECT_NE(system->connection, nullptr);
        // Callbacks and counters must start out empty, since an application sets only the ones it
        // wants.
        EXPECT_EQ(system->event_callback, nullptr);
        EXPECT_EQ(system->sharemem_count, 0);
        zuvo_destroy_system(system);
    }
}

TEST(Startup, AnnouncesKindAndBareProgramName)
{
    // Whether a name was sent is kept apart from the name itself: no arguments at all sends an
    // empty string, while an argument without a path component sends no string.
    struct name_case {
        std::vector<std::string> argv;
        bool has_name;
        const char *name;
    };
    // The name starts at the last component of the path, and a slash behind that component stays,
    // so "./bin/player/" gives "player/".
    const name_case cases[] = {
        {{"/usr/local/bin/player"}, true, "player"},
        {{"player"}, true, "player"},
        {{"./bin/player/"}, true, "player/"},
        {{}, true, ""},    // argc 0
        {{""}, false, ""}, // no component: the long alone
        {{"/"}, false, ""},
    };
    scripted_server server;
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "argc 0" : c.argv[0]);
        // The library takes writable char pointers, so the strings are copied. The copies must not
        // be added to or moved once the pointers are taken, because a short string keeps its
        // characters inside the object.
        std::vector<std::string> storage = c.argv;
        std::vector<char *> argv;
        for (auto &a : storage)
            argv.push_back(a.data());
        // The closing NULL is there as in main, but is not counted in argc. With no arguments the
        // array holds just this NULL.
        argv.push_back(nullptr);
        zuvo_system *system = zuvo_init_system(3, static_cast<int>(storage.size()), argv.data());
        ASSERT_NE(system, nullptr);
        // The server is shared by the rows and keeps the earlier greetings, so the latest one is
        // the one to check.
        auto hello = server.hellos().back();
        EXPECT_EQ(hello.client_kind, 3u);
        EXPECT_EQ(hello.has_name, c.has_name);
        EXPECT_EQ(hello.name, c.name);
        zuvo_destroy_system(system);
    }
}

TEST(Startup, RefusedClientGetsNullAndLeavesNothingOpen)
{
    // Counted around the whole server: its loop opens its own readiness
    // descriptor when it first runs, which may come after the count.
    const std::set<int> before = open_descriptor_numbers();
    // Declared outside the block because it is checked after the server is gone. The block ends
    // the server first, so the second count covers both sides of the connection.
    std::string printed;
    {
        startup_options options;
        options.handshake_code = ERROR_RESTRICTED_COMMAND;
        scripted_server server(options);
        printed = captured_stdout([&] { EXPECT_EQ(server.connect(), nullptr); });
        // The server notices the closed connection in its own time, so the test waits for that
        // before the server is taken down.
        EXPECT_TRUE(server.wait_for_no_clients());
    }
    EXPECT_EQ(open_descriptor_numbers(), before);
    // A refusal is silent, unlike a missing server, where the bus prints a message.
    EXPECT_EQ(printed, "");
}

TEST(Startup, HandshakeReplyOfAnotherKindGivesNull)
{
    startup_options options;
    // The resolution and the init event do arrive, so the wrong kind of the reply is the only
    // thing that can make start-up fail.
    options.steps = {step::resolution, step::init, step::wrong_kind_reply};
    scripted_server server(options);
    EXPECT_EQ(server.connect(), nullptr);
    EXPECT_TRUE(server.wait_for_no_clients());
}

TEST(Startup, NoServerGivesNull)
{
    // Without a listener the bus prints its own message and start-up fails.
    queue_lock lock;
    ::unlink("/tmp/zuvo_queue");
    // The name is a local array and not a literal, since argv holds pointers to writable
    // characters.
    std::string printed = captured_stdout([] {
        char name[] = "test";
        char *argv[] = {name, nullptr};
        EXPECT_EQ(zuvo_init_system(0, 1, argv), nullptr);
    });
    EXPECT_FALSE(printed.empty());
}

// A server that accepts and then falls silent, before its reply or between
// the reply and INIT, is given up on within the handshake's time.
TEST(Startup, AServerThatNeverAnswersIsGivenUpOn)
{
    const std::vector<step> silences[] = {{}, {step::resolution, step::reply}};
    ::setenv("ZUVO_HANDSHAKE_TIMEOUT_MS", "300", 1);
    for (const auto &steps : silences) {
        SCOPED_TRACE(steps.size());
        startup_options options;
        options.steps = steps;
        scripted_server server(options);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(server.connect(), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(server.wait_for_no_clients());
    }
    ::unsetenv("ZUVO_HANDSHAKE_TIMEOUT_MS");
}

// Another user's server on the display socket would read every request:
// the client does not join it, and says so.
TEST(Startup, AServerOfAnotherUserIsNotJoined)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the server as another user";
    queue_lock lock;
    ::unlink("/tmp/zuvo_queue");
    pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        wirelet_queue *queue = wirelet_init("/tmp/zuvo_queue", 1);
        if (queue == nullptr)
            ::_exit(3);
        wirelet_run_loop(queue);
        ::_exit(0);
    }
    struct stat info {};
    for (int i = 0; i < 500 && ::stat("/tmp/zuvo_queue", &info) != 0; ++i)
        ::usleep(10000);
    ::setenv("ZUVO_HANDSHAKE_TIMEOUT_MS", "2000", 1);
    std::string printed = captured_stdout([] {
        char name[] = "test";
        char *argv[] = {name, nullptr};
        EXPECT_EQ(zuvo_init_system(0, 1, argv), nullptr);
    });
    ::unsetenv("ZUVO_HANDSHAKE_TIMEOUT_MS");
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    ::unlink("/tmp/zuvo_queue");
    EXPECT_EQ(printed, "Display server of another user: not joined\n");
}

// ---------------------------------------------------------------------------
// Event dispatch

struct dispatch_log {
    // The dispatcher reads the system from here, as it is registered with no data pointer of its
    // own.
    zuvo_system *system = nullptr;
    // Messages still to be dispatched; the loop is stopped when this reaches zero.
    int remaining = 0;
    std::vector<int> results;
    std::vector<uint32_t> events;
    std::vector<std::string> calls;
};
// Global because the callbacks are plain functions without captures. SetUp resets it, so nothing
// is carried from one test to the next.
dispatch_log g_log;

void counting_dispatch(int port, int answer_port, wirelet_connection *connection, void *)
{
    // Hands the message on to the library's real handler and keeps its result, 0 for a handled
    // event and -1 for a malformed one.
    g_log.results.push_back(zuvo_main_callback(port, answer_port, connection, g_log.system));
    // Stops at exactly zero. A test that wants the loop to end for another reason sets a larger
    // number, as the exit test does with 100.
    if (--g_log.remaining == 0)
        wirelet_exit_loop(g_log.system->queue);
}

class Events : public connected_client {
protected:
    void SetUp() override
    {
        start();
        // The log is emptied before the system is stored, and both come after start(), which makes
        // the system.
        g_log = {};
        g_log.system = system;
        // Each callback checks that it gets the data pointer registered with it, and then only
        // notes the call, so the tests can compare order and arguments afterwards.
        system->event_callback = [](zuvo_system *s, uint32_t code, void *data) {
            EXPECT_EQ(s, g_log.system);
            EXPECT_EQ(data, &g_log);
            g_log.events.push_back(code);
        };
        system->event_data = &g_log;
        system->exit_callback = [](zuvo_system *, void *data) {
            EXPECT_EQ(data, &g_log);
            g_log.calls.push_back("exit");
        };
        system->exit_data = &g_log;
        system->new_client_callback = [](zuvo_system *, uint32_t uid, const char *name,
                                         void *data) {
            EXPECT_EQ(data, &g_log);
            g_log.calls.push_back("new " + std::to_string(uid) + " " + name);
        };
        system->new_client_data = &g_log;
        system->destroyed_client_callback = [](zuvo_system *, uint32_t uid, uint8_t value, int flag,
                                               void *data) {
            EXPECT_EQ(data, &g_log);
            g_log.calls.push_back("destroyed " + std::to_string(uid) + " " + std::to_string(value) +
                                  " " + std::to_string(flag));
        };
        system->destroyed_client_data = &g_log;
        // The counting function takes over on both ports where events arrive. If one were left
        // out, messages sent to it would not be counted and deliver would wait on.
        wirelet_add_callback(system->queue, 0, counting_dispatch, nullptr);
        wirelet_add_callback(system->queue, static_cast<int>(ZUVO_PORT_EVENT), counting_dispatch,
                             nullptr);
    }

    // Sends the messages, then runs the event loop until all were dispatched.
    void deliver(const std::vector<std::pair<uint32_t, std::vector<value>>> &messages)
    {
        // Set before the loop runs. The list needs at least one message: the counter is tested
        // only after a dispatch, so with none it would never bring the loop to its end.
        g_log.remaining = static_cast<int>(messages.size());
        for (const auto &[port, values] : messages)
            server->send(port, 0, values);
        ASSERT_EQ(wirelet_run_loop(system->queue), 0);
    }
};

std::vector<value> init_payload()
{
    // One letter for each value behind the event code, l for a long and b for a byte. A long at
    // index i holds 1000 + i and a byte holds i + 1, so a value stored in the wrong field can be
    // traced to its place.
    const char format[] = "llllbbblbblbblbbl";
    std::vector<value> values{long_value(ZUVO_SR_INIT)};
    for (int i = 0; i < 17; ++i)
        values.push_back(format[i] == 'l' ? long_value(1000 + i)
                                          : byte_value(static_cast<uint8_t>(i + 1)));
    return values;
}

TEST_F(Events, InitStoresAllSeventeenValues)
{
    deliver({{ZUVO_PORT_EVENT, init_payload()}});
    EXPECT_EQ(g_log.results, std::vector<int>{0});
    EXPECT_EQ(system->init_long_1, 1000);
    EXPECT_EQ(system->client_uid, 1001u);
    EXPECT_EQ(system->init_long_3, 1002);
    EXPECT_EQ(system->init_long_4, 1003);
    EXPECT_EQ(system->init_byte_5, 5);
    // Two neighbouring bytes form one word with the first as the high byte: places 6 and 7 hold 6
    // and 7, which gives 0x0607.
    EXPECT_EQ(system->init_word_6, 0x0607);
    EXPECT_EQ(system->init_long_8, 1007);
    EXPECT_EQ(system->init_word_9, 0x090A);
    EXPECT_EQ(system->init_long_11, 1010);
    EXPECT_EQ(system->init_word_12, 0x0C0D);
    EXPECT_EQ(system->init_long_14, 1013);
    EXPECT_EQ(system->init_word_15, 0x0F10);
    EXPECT_EQ(system->init_long_17, 1016);
}

TEST_F(Events, RecordUpdatesAndSpecificCallbacks)
{
    deliver({
        {ZUVO_PORT_EVENT,
         {long_value(ZUVO_SR_NEW_RESOLUTION), short_value(1), short_value(2), short_value(640),
          short_value(480)}},
        {ZUVO_PORT_EVENT, {long_value(ZUVO_SR_MOVED_TO_FG)}},
        {0, {long_value(ZUVO_SR_NEW_CLIENT), long_value(9), string_value("player")}},
        {ZUVO_PORT_EVENT,
         {long_value(ZUVO_SR_DESTROYED_CLIENT), long_value(7), byte_value(5), byte_value(9)}},
        {ZUVO_PORT_EVENT,
         {long_value(ZUVO_SR_DESTROYED_CLIENT), long_value(8), byte_value(0), byte_value(3)}},
    });
    EXPECT_EQ(g_log.results, std::vector<int>(5, 0));
    const uint16_t resolution[] = {1, 2, 640, 480};
    EXPECT_TRUE(std::equal(resolution, resolution + 4, system->resolution));
    EXPECT_EQ(system->in_foreground, 1);
    // The two bytes of a destroyed client arrive as flag and value but are passed on as value and
    // flag, and the flag is reduced to 0 or 1. So 5, 9 on the wire becomes "9 1".
    EXPECT_EQ(g_log.calls,
              (std::vector<std::string>{"new 9 player", "destroyed 7 9 1", "destroyed 8 3 0"}));
    // Sent to port 0 this time: the record is updated from there too.
    deliver({{0, {long_value(ZUVO_SR_MOVED_TO_BG)}}});
    EXPECT_EQ(system->in_foreground, 0);
}

TEST_F(Events, ExitCallsBackRequestsExitAndStopsTheLoop)
{
    // The loop ends through the exit itself: no message is left to count.
    g_log.remaining = 100;
    server->send_event(ZUVO_SR_EXIT);
    ASSERT_EQ(wirelet_run_loop(system->queue), 0);
    EXPECT_EQ(g_log.calls, std::vector<std::string>{"exit"});
    EXPECT_EQ(system->queue->exit_requested, 1);
    // On the application's port the generic callback follows the exit steps.
    EXPECT_EQ(g_log.events, std::vector<uint32_t>{ZUVO_SR_EXIT});
}

TEST_F(Events, MalformedEventsChangeNothing)
{
    // Sixteen of the seventeen values, so that the lack shows only at the very end of the
    // decoding.
    std::vector<value> short_init = init_payload();
    short_init.pop_back();
    const std::vector<std::pair<uint32_t, std::vector<value>>> malformed = {
        {ZUVO_PORT_EVENT, {string_value("x")}},
        {ZUVO_PORT_EVENT, {}},
        {ZUVO_PORT_EVENT, short_init},
        {ZUVO_PORT_EVENT,
         {long_value(ZUVO_SR_NEW_RESOLUTION), short_value(1), short_value(2), short_value(3)}},
        {ZUVO_PORT_EVENT, {long_value(ZUVO_SR_NEW_CLIENT), long_value(9)}},
        {ZUVO_PORT_EVENT, {long_value(ZUVO_SR_DESTROYED_CLIENT), long_value(7), byte_value(1)}},
        {0,
         {long_value(ZUVO_SR_NEW_RESOLUTION), long_value(1), long_value(2), long_value(3),
          long_value(4)}},
    };
    // A copy of the whole record, to catch a handler that stores values while it is still reading.
    // A resolution with three of its four numbers must not leave those three behind.
    zuvo_system before = *system;
    deliver(malformed);
    EXPECT_EQ(g_log.results, std::vector<int>(malformed.size(), -1));
    EXPECT_EQ(std::memcmp(&before, system, sizeof before), 0);
    EXPECT_TRUE(g_log.calls.empty());
    EXPECT_TRUE(g_log.events.empty());
}

TEST_F(Events, WhichEventsReachTheGenericCallback)
{
    deliver({
        {ZUVO_PORT_EVENT, {long_value(ZUVO_SR_TIMER)}},
        {0, {long_value(ZUVO_SR_TIMER)}},
        {ZUVO_PORT_EVENT, {long_value(ZUVO_SR_NEW_CLIENT), long_value(1), string_value("a")}},
        {ZUVO_PORT_EVENT,
         {long_value(ZUVO_SR_DESTROYED_CLIENT), long_value(1), byte_value(0), byte_value(0)}},
        {ZUVO_PORT_EVENT, {long_value(ZUVO_SR_TOUCH_EVENT), long_value(3), long_value(4)}},
        {ZUVO_PORT_EVENT, {long_value(0x80000042)}},
        {ZUVO_PORT_EVENT, init_payload()},
        {0, init_payload()},
    });
    // Of the eight messages four get through. Port 0 never reaches the generic callback here, and
    // the client events don't either, as they have callbacks of their own. The unknown code
    // 0x80000042 is passed on.
    EXPECT_EQ(g_log.events, (std::vector<uint32_t>{ZUVO_SR_TIMER, ZUVO_SR_TOUCH_EVENT, 0x80000042,
                                                   ZUVO_SR_INIT}));
}

TEST_F(Events, ExitOnPortZeroEndsAWaitingRequest)
{
    // The request gets no reply, only the exit, so it can return only if the exit ends its wait.
    server->on(ZUVO_REQUEST_NEW_TAB).no_reply().then([](session &s, const request &) {
        s.send_exit();
    });
    // The library's own handler must see the exit, not the counting one.
    wirelet_add_callback(
        system->queue, 0,
        [](int port, int answer_port, wirelet_connection *c, void *data) {
            zuvo_main_callback(port, answer_port, c, data);
        },
        system);
    EXPECT_EQ(zuvo_new_tab(system, 0), ERROR_INCORRECT_ANSWER_FORMAT);
    EXPECT_EQ(system->queue->exit_requested, 1);
    EXPECT_EQ(g_log.calls, std::vector<std::string>{"exit"});
}

// ---------------------------------------------------------------------------
// Reply decoding

class Replies : public connected_client {};

TEST_F(Replies, DecodingTable)
{
    struct reply_case {
        const char *name;
        std::vector<value> reply;
        uint32_t result;
        const char *printed;
    };
    // After the new-widget and error kinds the second long is the result. Another kind is itself
    // the result if its top bit is set, and a format error if not, as with 5. An error code is
    // printed only when it comes as the value of an error reply; the same sort of code in the
    // place of the kind stays silent.
    const reply_case cases[] = {
        {"new uid", {long_value(ZUVO_SR_NEW_WIDGET), long_value(0x20000007)}, 0x20000007, ""},
        {"success", {long_value(ZUVO_SR_ERROR), long_value(ZUVO_NO_ERROR)}, ZUVO_NO_ERROR, ""},
        {"error code",
         {long_value(ZUVO_SR_ERROR), long_value(0xC000000E)},
         0xC000000E,
         "ERROR_NO_VISIBLE_TAB\n"},
        {"unnamed error code",
         {long_value(ZUVO_SR_ERROR), long_value(0xC0000011)},
         0xC0000011,
         "Unknown error C0000011\n"},
        {"kind below the top bit", {long_value(5)}, ERROR_INCORRECT_ANSWER_FORMAT, ""},
        {"error code as kind", {long_value(0xC000000A)}, 0xC000000A, ""},
        {"other event kind", {long_value(ZUVO_SR_TIMER), long_value(1)}, ZUVO_SR_TIMER, ""},
        {"no kind", {}, ERROR_INCORRECT_ANSWER_FORMAT, ""},
        {"kind not a long", {string_value("x")}, ERROR_INCORRECT_ANSWER_FORMAT, ""},
        {"value missing", {long_value(ZUVO_SR_ERROR)}, ERROR_INCORRECT_ANSWER_FORMAT, ""},
        {"value not a long",
         {long_value(ZUVO_SR_NEW_WIDGET), short_value(3)},
         ERROR_INCORRECT_ANSWER_FORMAT,
         ""},
    };
    start();
    int index = 0;
    // The replies are queued for the first, second and later repaint requests before one is sent,
    // so the loop below must go through the table in the same order.
    for (const reply_case &c : cases)
        server->on(ZUVO_REQUEST_REPAINT_SCREEN).nth(index++).reply_raw(c.reply);
    for (const reply_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The capture helper returns the printed text, so the request's result comes out through
        // this variable. Its starting 0 is not a result that a row expects.
        uint32_t result = 0;
        EXPECT_EQ(captured_stdout([&] { result = zuvo_repaint_screen(system, 0); }), c.printed);
        EXPECT_EQ(result, c.result);
    }
}

} // namespace
} // namespace zuvo_test
