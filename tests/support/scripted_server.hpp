// A display server for tests: a bus server on "/tmp/zuvo_queue" that runs in
// a thread of the test process, while the client under test runs in the
// test's own thread.
//
// It keeps the server's contract: it admits (or refuses) each client and
// sends INIT and NEW_RESOLUTION in the order the test chooses, answers every
// request that names an answer port once (a new uid of the right class for
// creating requests, ZUVO_NO_ERROR otherwise, or what a rule says), sends the
// notification of a visible-tab or tab-offset request that names a notify
// port, and records every request decoded, so that tests assert exact wire
// values. Rules script what happens when a request arrives; the test thread
// can also send events and widget events at any time.
//
// While it lives it holds an exclusive lock on "/tmp/zuvo_queue.lock", so
// that test processes of several builds on one machine take turns on the
// fixed socket path.
//
// Usage:
//
//     zuvo::testing::scripted_server server;           // admits, 240 x 320
//     // When the dialog shows its tab, press its second button.
//     server.on(ZUVO_REQUEST_SET_VISIBLE_TAB).then([](auto &s, const auto &) {
//         s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, 1), 0x80000003);
//     });
//     zuvo_system *system = server.connect();          // zuvo_init_system(0, ...)
//     ... call the code under test ...
//     auto labels = server.requests_of(ZUVO_REQUEST_NEW_LABEL);
//     EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_LABEL>(labels[0], "text"), "Question");
//     zuvo_destroy_system(system);
//
// Rules run on the server's thread, after the reply; a session gives them
// the client and what the server has handed out so far.
#pragma once

#include "kit.hpp"
#include "zuvo.h"
#include "zuvo_server/protocol.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zuvo::testing {

using zuvo::server::blob_value;
using zuvo::server::byte_value;
using zuvo::server::is_message;
using zuvo::server::long_value;
using zuvo::server::number_of;
using zuvo::server::request;
using zuvo::server::short_value;
using zuvo::server::string_value;
using zuvo::server::text_of;
using zuvo::server::value;

// What the server sends in answer to a handshake, in order.
enum class startup_step {
    reply,            // the handshake reply (admitting or refusing)
    init,             // ZUVO_SR_INIT with the client uid
    zero_init,        // ZUVO_SR_INIT with client uid 0
    resolution,       // ZUVO_SR_NEW_RESOLUTION with the screen size
    wrong_kind_reply, // a handshake reply of kind ZUVO_SR_NEW_WIDGET
};

struct startup_options {
    uint32_t handshake_code = ZUVO_NO_ERROR; // anything else refuses
    std::vector<startup_step> steps{startup_step::resolution, startup_step::reply,
                                    startup_step::init};
    uint32_t client_uid = 5;
    uint16_t width = 240;
    uint16_t height = 320;
};

class scripted_server;

// The server's view while a rule runs (on the server's thread).
class session {
public:
    // Sends a widget event for widget_uid to event_port.
    void press(uint32_t widget_uid, uint32_t event_port);
    // Sends an event; port 0 (library_only) or ZUVO_PORT_EVENT.
    void send_event(uint32_t code, const std::vector<value> &payload = {},
                    bool library_only = false);
    // ZUVO_SR_EXIT on port 0, which a waiting request or modal piece sees.
    void send_exit() { send_event(ZUVO_SR_EXIT, {}, true); }
    void send(uint32_t port, uint32_t answer_port, const std::vector<value> &values);
    // The uid handed out for the index-th request of code (0 first, -1 the
    // latest); 0 when there is none.
    uint32_t created(uint32_t code, int index) const;
    // Every request so far.
    const std::vector<request> &requests() const;
    zuvo::server::client &client() { return *m_client; }

private:
    friend class scripted_server;
    session(scripted_server &server, zuvo::server::client &client)
        : m_server(server), m_client(&client)
    {
    }
    scripted_server &m_server;
    zuvo::server::client *m_client;
};

using action = std::function<void(session &, const request &)>;

// What happens when a request arrives. Built with server.on(code).
class rule {
public:
    // Only the index-th request of this code (0 first) matches.
    rule &nth(int index)
    {
        m_nth = index;
        return *this;
    }
    // Replies ZUVO_SR_ERROR with code instead of the normal reply.
    rule &reply_error(uint32_t code)
    {
        m_reply = {long_value(ZUVO_SR_ERROR), long_value(code)};
        return *this;
    }
    // Replies with these values after the answer port (any shape at all).
    rule &reply_raw(std::vector<value> values)
    {
        m_reply = std::move(values);
        return *this;
    }
    // Sends no reply: the client keeps waiting.
    rule &no_reply()
    {
        m_silent = true;
        return *this;
    }
    // Runs after the reply (or in its place with no_reply).
    rule &then(action run)
    {
        m_then = std::move(run);
        return *this;
    }

private:
    friend class scripted_server;
    explicit rule(uint32_t code) : m_code(code) {}
    uint32_t m_code;
    int m_nth = -1;
    std::optional<std::vector<value>> m_reply;
    bool m_silent = false;
    action m_then;
};

class scripted_server {
public:
    explicit scripted_server(startup_options options = {});
    ~scripted_server();
    scripted_server(const scripted_server &) = delete;
    scripted_server &operator=(const scripted_server &) = delete;

    // zuvo_init_system with a program name of "test"; NULL when refused.
    zuvo_system *connect(int32_t client_kind = 0);

    // A rule for requests with this code; the first matching rule wins.
    rule &on(uint32_t code);

    // Recorded requests (a copy, safe from the test's thread).
    std::vector<request> requests() const;
    std::vector<request> requests_of(uint32_t code) const;
    void clear_requests();
    // The handshakes seen so far.
    std::vector<zuvo::server::hello> hellos() const;
    // The uid handed out for the index-th request of code (-1 the latest).
    uint32_t created(uint32_t code, int index) const;

    // Sent from the server's thread to the latest client; they return once
    // the message is on its way.
    void press(uint32_t widget_uid, uint32_t event_port);
    void send_event(uint32_t code, const std::vector<value> &payload = {},
                    bool library_only = false);
    // An event as its builder composes it, code first, to ZUVO_PORT_EVENT:
    // server.send_event(zuvo::server::new_client_event(30, "clock")).
    void send_event(const std::vector<value> &event);
    void send(uint32_t port, uint32_t answer_port, const std::vector<value> &values);
    // Runs fn on the server's thread with a session for the latest client.
    void run_on_server(std::function<void(session &)> fn);

    // Waits until count requests of code were recorded (any code when 0);
    // false after the timeout.
    bool wait_for(uint32_t code, size_t count,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until no client is connected any more and the server has closed
    // their sockets.
    bool wait_for_no_clients(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    size_t client_count() const;

private:
    friend class session;
    struct created_uid {
        uint32_t code;
        uint32_t uid;
    };

    void serve();
    void post(std::function<void()> fn, bool wait);
    void drain();
    void on_handshake(zuvo::server::client &c, const zuvo::server::hello &h);
    void on_request(zuvo::server::client &c, const request &r);
    void normal_reply(zuvo::server::client &c, const request &r, uint32_t &uid);
    uint32_t next_uid(uint32_t uid_class);
    uint32_t created_locked(uint32_t code, int index) const;
    zuvo::server::client *latest_client();

    startup_options m_options;
    queue_lock m_lock;
    int m_wake[2] = {-1, -1};
    zuvo::server::endpoint m_endpoint;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<std::function<void()>> m_posted;
    std::list<rule> m_rules;
    std::vector<request> m_requests;
    std::vector<created_uid> m_created;
    std::vector<zuvo::server::hello> m_hellos;
    size_t m_clients = 0;
    uint32_t m_next[5] = {0, 0, 0, 0, 0};
    uint32_t m_visible_tab = 0;
    bool m_ready = false;
    // The server thread's copy of the requests, for sessions.
    std::vector<request> m_thread_requests;
};

} // namespace zuvo::testing
