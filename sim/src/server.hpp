// The transport: a bus server on the display socket that admits clients,
// hands their requests to the scene, sends the replies and whatever the
// scene queued, and drives the scene's clock from the bus loop.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "scene.hpp"
#include "trace.hpp"
#include "zuvo_server/protocol.hpp"

namespace sim {

class transport {
public:
    transport(scene_model &scene, trace_log *trace) : m_scene(scene), m_trace(trace) {}
    ~transport();

    bool open(const std::string &socket_path);
    int run();
    void stop();
    wirelet_queue *queue() const { return m_endpoint.queue(); }

    // Sends what the scene queued (after input or a control command).
    void flush();
    // What the loop does before every poll: the idle functions, the
    // scene's clock, what that queued. Returns the milliseconds until the
    // next work, -1 for none. Also for driving the server without a loop.
    int run_idle();
    // Runs before every poll of the loop, outside any walk of the bus.
    void on_idle(std::function<void()> function) { m_idle.push_back(std::move(function)); }
    // Milliseconds until a part of the server outside the scene has work,
    // or -1 for none; the loop wakes for the nearest.
    void add_timeout_source(std::function<int()> function)
    {
        m_timeouts.push_back(std::move(function));
    }
    // Grows with everything that may change the screen: requests, clients
    // coming and going, messages sent.
    uint64_t activity() const { return m_activity; }
    size_t client_count() const { return m_clients.size(); }
    // The scene's time of the last request from any client, or from one
    // (0 when it sent none).
    int64_t last_request() const { return m_last_request; }
    int64_t last_request(uint32_t client) const;
    // True once a client has read everything sent to it: nothing waits in
    // the bus's queue, its gathered burst, nor the socket.
    bool delivered(uint32_t client) const;

    // A request the server refused: a failing UI test lists them.
    struct refusal {
        int64_t time;
        uint32_t client;
        std::string name;    // the client's, as it announced itself
        std::string request; // as the trace prints it
        uint32_t code;
    };
    // The latest refusals, oldest first, at most k_max_refusals.
    static constexpr size_t k_max_refusals = 64;
    const std::deque<refusal> &refusals() const { return m_refusals; }
    // How many were refused in all, those no longer kept included.
    uint64_t refusal_count() const { return m_refusal_count; }

    // Connections turned away because their user held its share of the
    // server's descriptors.
    uint64_t refused_connections() const { return m_refused; }

private:
    // What the transport keeps of a connection: its client's uid once
    // admitted, and the peer's user as the kernel tells it.
    struct peer {
        uint32_t uid = 0;
        uint32_t user = 0;
        uint64_t sent_round = ~uint64_t{0}; // m_round when last sent to
    };
    // The uid of an admitted client; 0 before its handshake, or when it
    // was refused.
    static uint32_t uid_of(const zuvo::server::client &c);
    void on_connected(zuvo::server::client &c);
    void on_handshake(zuvo::server::client &c, const zuvo::server::hello &hello);
    void on_request(zuvo::server::client &c, const zuvo::server::request &r);
    void on_closed(zuvo::server::client &c);
    void send(zuvo::server::client &c, const std::string &name, const message &m);
    static int timeout(wirelet_queue *queue, int timed_out, void *self);
    const std::string &name_of(uint32_t uid) const;

    scene_model &m_scene;
    trace_log *m_trace;
    zuvo::server::endpoint m_endpoint;
    std::map<uint32_t, zuvo::server::client *> m_clients;
    // One a connection, reached through its client's user_data.
    std::unordered_map<const zuvo::server::client *, peer> m_peers;
    uint64_t m_refused = 0;
    peer m_turned_away; // the record of every connection turned away
    std::vector<std::function<void()>> m_idle;
    std::vector<std::function<int()>> m_timeouts;
    uint64_t m_activity = 0;
    // Counts the loop's idle passes.
    uint64_t m_round = 0;
    int64_t m_last_request = 0;
    std::map<uint32_t, int64_t> m_last_request_of;
    std::deque<refusal> m_refusals;
    uint64_t m_refusal_count = 0;
};

} // namespace sim
