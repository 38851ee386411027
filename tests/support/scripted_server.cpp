/*
 * Runs a bus endpoint on its own thread and lets the test's thread reach it through a queue of
 * closures. A caller queues a closure under m_mutex and writes a byte to a pipe that the endpoint
 * watches; drain then runs it on the server's thread. Handshakes and requests are recorded under
 * the same mutex, then answered from the startup options and the rules. m_changed signals startup,
 * finished closures, new records and client counts alike, so its waiters test a predicate of their
 * own.
 */
#include "scripted_server.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zuvo::testing {

namespace {

constexpr const char k_socket_path[] = "/tmp/zuvo_queue";

// Ends the process instead of throwing, because serve also calls it on the server's thread, where
// an escaping exception would reach std::terminate anyway.
[[noreturn]] void give_up(const char *what)
{
    std::fprintf(stderr, "scripted server: %s\n", what);
    std::abort();
}

} // namespace

// ---------------------------------------------------------------------------
// Lock

// ---------------------------------------------------------------------------
// Session

void session::press(uint32_t widget_uid, uint32_t event_port)
{
    m_client->send_widget_event(event_port, widget_uid);
}

void session::send_event(uint32_t code, const std::vector<value> &payload, bool library_only)
{
    m_client->send_event(code, payload, library_only);
}

void session::send(uint32_t port, uint32_t answer_port, const std::vector<value> &values)
{
    m_client->send(port, answer_port, values);
}

// Takes the server's mutex itself, so the caller must not hold it. Rules may call this because
// on_request has released the lock before it runs them.
uint32_t session::created(uint32_t code, int index) const
{
    std::lock_guard lock(m_server.m_mutex);
    return m_server.created_locked(code, index);
}

// Needs no lock: on_request appends to this copy on the same thread that runs rules and sessions.
// clear_requests leaves it alone, so it still holds requests the test has cleared.
const std::vector<request> &session::requests() const { return m_server.m_thread_requests; }

// ---------------------------------------------------------------------------
// Server

scripted_server::scripted_server(startup_options options) : m_options(std::move(options))
{
    // A client that hangs up while a reply is on its way must not end the
    // test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (!m_lock.ok())
        give_up("cannot lock /tmp/zuvo_queue.lock");
    // The pipe must exist before the thread starts, since serve hands its read end to the
    // endpoint.
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        give_up("cannot make a pipe");
    m_thread = std::thread([this] { serve(); });
    // Waits until the socket is open and the pipe is watched, so that a connect right after
    // construction finds a listener. The flag covers a thread that got there first.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_ready; });
}

scripted_server::~scripted_server()
{
    // The stop goes through the queue so that it runs on the endpoint's own thread, after closures
    // queued earlier. Nothing waits for it here because the join does, and the pipe may be closed
    // only after that join.
    post([this] { m_endpoint.stop(); }, false);
    m_thread.join();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void scripted_server::serve()
{
    zuvo::server::endpoint::handlers handlers;
    handlers.connected = [this](zuvo::server::client &) {
        std::lock_guard lock(m_mutex);
        ++m_clients;
        m_changed.notify_all();
    };
    handlers.closed = [this](zuvo::server::client &) {
        std::lock_guard lock(m_mutex);
        --m_clients;
        m_changed.notify_all();
    };
    handlers.handshake = [this](auto &c, const auto &h) { on_handshake(c, h); };
    handlers.request = [this](auto &c, const auto &r) { on_request(c, r); };
    if (!m_endpoint.open(k_socket_path, std::move(handlers)))
        give_up("cannot listen on /tmp/zuvo_queue");
    m_endpoint.watch(m_wake[0], [this] { drain(); });
    {
        std::lock_guard lock(m_mutex);
        m_ready = true;
        m_changed.notify_all();
    }
    m_endpoint.run();
    m_endpoint.close();
}

// With wait set, blocks until fn has run. It must then not be called from the server's thread, for
// example from a rule: that thread would wait for a closure only it can run.
void scripted_server::post(std::function<void()> fn, bool wait)
{
    bool done = false;
    {
        std::lock_guard lock(m_mutex);
        // done lives in the caller's stack frame. The closure touches it only when wait is set,
        // which is when the caller stays to see it. fn runs before the lock is taken, so it may
        // lock m_mutex itself.
        m_posted.push_back([this, fn = std::move(fn), &done, wait] {
            fn();
            if (wait) {
                std::lock_guard inner(m_mutex);
                done = true;
                m_changed.notify_all();
            }
        });
    }
    // Written after the push, so a wake-up caused by this byte finds the closure queued unless an
    // earlier pass has already run it.
    char byte = 1;
    if (::write(m_wake[1], &byte, 1) != 1)
        give_up("cannot wake the server thread");
    if (!wait)
        return;
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return done; });
}

// One pass runs everything queued, including closures added meanwhile. The byte of such a late
// closure may cause another pass, which finds the queue empty and returns.
void scripted_server::drain()
{
    // Only emptying the wake-up pipe: how many bytes it held does not matter.
    char bytes[64];
    if (::read(m_wake[0], bytes, sizeof bytes) < 0) {
    }
    for (;;) {
        std::function<void()> fn;
        {
            // The lock covers only the removal. Holding it during fn would deadlock, as closures
            // lock the same non-recursive mutex.
            std::lock_guard lock(m_mutex);
            if (m_posted.empty())
                return;
            fn = std::move(m_posted.front());
            m_posted.pop_front();
        }
        fn();
    }
}

zuvo_system *scripted_server::connect(int32_t client_kind)
{
    char name[] = "test";
    char *argv[] = {name, nullptr};
    return zuvo_init_system(client_kind, 1, argv);
}

// The reference stays valid while more rules are added because m_rules is a list. Chained calls
// such as then change the rule after the lock is released, so finish them before a matching
// request can arrive.
rule &scripted_server::on(uint32_t code)
{
    std::lock_guard lock(m_mutex);
    m_rules.push_back(rule(code));
    return m_rules.back();
}

std::vector<request> scripted_server::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<request> scripted_server::requests_of(uint32_t code) const
{
    std::lock_guard lock(m_mutex);
    std::vector<request> found;
    for (const request &r : m_requests)
        if (r.code == code)
            found.push_back(r);
    return found;
}

void scripted_server::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

std::vector<zuvo::server::hello> scripted_server::hellos() const
{
    std::lock_guard lock(m_mutex);
    return m_hellos;
}

uint32_t scripted_server::created(uint32_t code, int index) const
{
    std::lock_guard lock(m_mutex);
    return created_locked(code, index);
}

// The caller holds m_mutex. With three uids recorded for a code, index -1 becomes 2, the latest;
// index -4 becomes -1 and gives 0, as does index 3.
uint32_t scripted_server::created_locked(uint32_t code, int index) const
{
    std::vector<uint32_t> uids;
    for (const created_uid &c : m_created)
        if (c.code == code)
            uids.push_back(c.uid);
    if (index < 0)
        index += static_cast<int>(uids.size());
    if (index < 0 || static_cast<size_t>(index) >= uids.size())
        return 0;
    return uids[static_cast<size_t>(index)];
}

// For the server's thread only, which owns the endpoint's list of clients.
zuvo::server::client *scripted_server::latest_client()
{
    const auto &clients = m_endpoint.clients();
    return clients.empty() ? nullptr : clients.back().get();
}

// Returns once fn has finished. Without a connected client fn is skipped, and the caller is not
// told.
void scripted_server::run_on_server(std::function<void(session &)> fn)
{
    post(
        [this, fn = std::move(fn)] {
            if (zuvo::server::client *c = latest_client()) {
                session s(*this, *c);
                fn(s);
            }
        },
        true);
}

void scripted_server::press(uint32_t widget_uid, uint32_t event_port)
{
    run_on_server([=](session &s) { s.press(widget_uid, event_port); });
}

void scripted_server::send_event(uint32_t code, const std::vector<value> &payload,
                                 bool library_only)
{
    run_on_server([=](session &s) { s.send_event(code, payload, library_only); });
}

void scripted_server::send_event(const std::vector<value> &event)
{
    run_on_server([=](session &s) { s.send(ZUVO_PORT_EVENT, 0, event); });
}

void scripted_server::send(uint32_t port, uint32_t answer_port, const std::vector<value> &values)
{
    run_on_server([=](session &s) { s.send(port, answer_port, values); });
}

// Counts what is recorded now, not what is new: one earlier match satisfies a count of 1 at once
// unless clear_requests came between. A request is recorded before its reply goes out, so true
// does not mean that it was answered.
bool scripted_server::wait_for(uint32_t code, size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const request &r : m_requests)
            if (code == 0 || r.code == code)
                ++n;
        return n >= count;
    });
}

bool scripted_server::wait_for_no_clients(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return m_clients == 0; }))
            return false;
    }
    // The count drops in the closed-connection callback, before the bus
    // closes the socket; a task that the server's thread runs after it finds
    // the close finished, so the caller may count descriptors at once.
    post([] {}, true);
    return true;
}

size_t scripted_server::client_count() const
{
    std::lock_guard lock(m_mutex);
    return m_clients;
}

// The handshake is recorded before any step is sent, so a client that has its reply can already
// find it in hellos. A step missing from the list is not sent.
void scripted_server::on_handshake(zuvo::server::client &c, const zuvo::server::hello &h)
{
    {
        std::lock_guard lock(m_mutex);
        m_hellos.push_back(h);
        m_changed.notify_all();
    }
    for (startup_step step : m_options.steps) {
        switch (step) {
        case startup_step::reply: c.reply_handshake(m_options.handshake_code); break;
        case startup_step::init:
            c.send_init(zuvo::server::default_init(m_options.client_uid));
            break;
        case startup_step::zero_init: c.send_init(zuvo::server::default_init(0)); break;
        case startup_step::resolution: c.send_resolution(m_options.width, m_options.height); break;
        case startup_step::wrong_kind_reply:
            c.reply_raw(ZUVO_PORT_HANDSHAKE, {long_value(ZUVO_SR_NEW_WIDGET), long_value(0)});
            break;
        }
    }
}

// The class fills the top four bits and a counter per class the rest: the first uid of class 2 is
// 0x20000001. Counting from 1 keeps the number part nonzero. uid_class indexes m_next, so it must
// stay below 5.
uint32_t scripted_server::next_uid(uint32_t uid_class)
{
    return (uid_class << 28) | ++m_next[uid_class];
}

void scripted_server::normal_reply(zuvo::server::client &c, const request &r, uint32_t &uid)
{
    if (uid != 0) {
        c.reply_uid(r.answer_port, uid);
        return;
    }
    if (r.code == ZUVO_REQUEST_GET_VISIBLE_TAB) {
        c.reply_uid(r.answer_port, m_visible_tab);
        return;
    }
    c.reply_error(r.answer_port, ZUVO_NO_ERROR);
}

// The order matters: match and record under the lock, then reply, notify and run the rule's action
// with the lock released.
void scripted_server::on_request(zuvo::server::client &c, const request &r)
{
    const rule *matched = nullptr;
    uint32_t uid = 0;
    {
        std::lock_guard lock(m_mutex);
        // Counted before this request is added, so the first of its code has index 0.
        // clear_requests restarts this count for nth, but not the indexes of created.
        int index = 0;
        for (const request &seen : m_requests)
            if (seen.code == r.code)
                ++index;
        for (const rule &candidate : m_rules) {
            if (candidate.m_code == r.code && (candidate.m_nth < 0 || candidate.m_nth == index)) {
                matched = &candidate;
                break;
            }
        }
        // A request with a scripted reply, or none, gets no uid. If the first of two button
        // requests is refused, created(code, 0) names the second one's button.
        bool replaced = matched != nullptr && (matched->m_reply || matched->m_silent);
        uint32_t uid_class = zuvo::server::created_class(r.code);
        if (!replaced && uid_class != 0 && r.answer_port != 0) {
            uid = next_uid(uid_class);
            m_created.push_back({r.code, uid});
        }
        m_requests.push_back(r);
        m_changed.notify_all();
    }
    m_thread_requests.push_back(r);

    // A rule that only has an action still leaves the normal reply and notification in place.
    bool normal = matched == nullptr || (!matched->m_reply && !matched->m_silent);
    if (r.answer_port != 0 && (matched == nullptr || !matched->m_silent)) {
        if (matched != nullptr && matched->m_reply)
            c.reply_raw(r.answer_port, *matched->m_reply);
        else
            normal_reply(c, r, uid);
    }
    // A swap or a move ends at once here: its notification follows the
    // request.
    constexpr uint32_t show = ZUVO_REQUEST_SET_VISIBLE_TAB, move = ZUVO_REQUEST_SET_TAB_OFFSET;
    if (normal && r.well_formed && r.code == show) {
        // The request carries the tab's number without its class, so the class bits are put back
        // before the uid is stored for later queries.
        m_visible_tab = (ZUVO_UID_TAB << 28) | number_of<show>(r, "tab");
        if (uint32_t port = number_of<show>(r, "notify_port"))
            c.notify(port, zuvo::server::scroll_notification(m_visible_tab, 0, 0,
                                                             int32_t(number_of<show>(r, "mode"))));
    } else if (normal && r.well_formed && r.code == move) {
        // Port 0 asks for no notification. The casts below restore the sign of the offsets: 0xFFFF
        // becomes -1.
        if (uint32_t port = number_of<move>(r, "notify_port"))
            c.notify(port, zuvo::server::scroll_notification(
                               (ZUVO_UID_TAB << 28) | number_of<move>(r, "tab"),
                               int16_t(number_of<move>(r, "x")), int16_t(number_of<move>(r, "y")),
                               int32_t(number_of<move>(r, "move_value"))));
    }
    // Runs last, so what the action sends follows the reply and the notification.
    if (matched != nullptr && matched->m_then) {
        session s(*this, c);
        matched->m_then(s, r);
    }
}

} // namespace zuvo::testing
