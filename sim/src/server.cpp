#include "server.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "requests.hpp"

#include <cstdint>

namespace sim {
namespace {

using zuvo::server::hello;
using zuvo::server::request;

constexpr uint16_t k_depth = 16; // first value of NEW_RESOLUTION: bits per pixel

} // namespace

// Closed while the other members still exist: m_clients is declared after m_endpoint and so
// destroyed before it, and a handler run that late would touch a dead map.
transport::~transport() { m_endpoint.close(); }

bool transport::open(const std::string &socket_path)
{
    zuvo::server::endpoint::handlers h;
    h.connected = [this](zuvo::server::client &c) { on_connected(c); };
    h.handshake = [this](zuvo::server::client &c, const hello &hi) { on_handshake(c, hi); };
    h.request = [this](zuvo::server::client &c, const request &r) { on_request(c, r); };
    h.closed = [this](zuvo::server::client &c) { on_closed(c); };
    if (!m_endpoint.open(socket_path.c_str(), std::move(h)))
        return false;
    wirelet_set_timeout_callback(m_endpoint.queue(), timeout, this);
    return true;
}

int transport::run() { return m_endpoint.run(); }
void transport::stop() { m_endpoint.stop(); }

const std::string &transport::name_of(uint32_t uid) const
{
    // The result is a reference, so an unknown uid needs a string that outlives the call. For a
    // known client it lasts only as long as the scene's entry.
    static const std::string none;
    const client *c = m_scene.find_client(uid);
    return c ? c->name : none;
}

namespace {

// The peer's uid as the kernel tells it; unknown credentials grant nothing.
uint32_t peer_user(const zuvo::server::client &c)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (c.connection() == nullptr ||
        ::getsockopt(c.connection()->fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return k_unknown_user;
    return peer.uid;
}

// The manager may close every client and owns the windows, so only a peer
// of the server's own user, or root, gets the role; anyone else announcing
// kind 1 is an ordinary client.
bool may_manage(uint32_t user) { return user == ::geteuid() || user == 0; }

} // namespace

namespace {

message handshake_reply(uint32_t uid, uint32_t code)
{
    return {uid, message_kind::reply, static_cast<int32_t>(ZUVO_PORT_HANDSHAKE), 0,
            zuvo::server::error_reply(code)};
}

message to_event_port(uint32_t uid, std::vector<zuvo::server::value> values)
{
    return message_to(uid, message_kind::event, static_cast<int32_t>(ZUVO_PORT_EVENT),
                      std::move(values));
}

} // namespace

// Everything the server sends goes out here, so that the trace shows each
// message once, built as it was sent.
void transport::send(zuvo::server::client &c, const std::string &name, const message &m)
{
    if (m_trace)
        m_trace->outgoing(m.client, name, m);
    if (auto *p = static_cast<peer *>(c.user_data))
        p->sent_round = m_round;
    c.send(static_cast<uint32_t>(m.port), static_cast<uint32_t>(m.answer_port), m.values);
}

uint32_t transport::uid_of(const zuvo::server::client &c)
{
    const auto *p = static_cast<const peer *>(c.user_data);
    return p ? p->uid : 0;
}

// Every connection holds a descriptor of the server's: a user other than
// root and the server's own may hold only its share, so that no user can
// lock the others out by connecting again and again. One past it is shut
// down at once, before it holds anything else; the bus then sees it hang up
// and closes it the usual way (closing it inside the bus's callback would
// leave the bus a freed record).
void transport::on_connected(zuvo::server::client &c)
{
    const uint32_t user = peer_user(c);
    user_shares &shares = m_scene.shares();
    if (!shares.admit(user, share::descriptors, 1)) {
        ++m_refused;
        c.user_data = &m_turned_away;
        ::shutdown(c.connection()->fd, SHUT_RDWR);
        return;
    }
    shares.take(user, share::descriptors, 1);
    peer &p = m_peers[&c];
    p.user = user;
    c.user_data = &p;
}

void transport::on_handshake(zuvo::server::client &c, const hello &hi)
{
    if (!hi.well_formed) {
        if (m_trace) {
            m_trace->connected(0, hi.name);
            m_trace->handshake(0, hi);
        }
        send(c, hi.name, handshake_reply(0, ERROR_INCORRECT_FORMAT));
        return;
    }
    ++m_activity;
    if (c.user_data == &m_turned_away)
        return;                 // closing
    if (c.user_data == nullptr) // a connection the bus accepted without telling
        on_connected(c);
    auto known = m_peers.find(&c);
    if (known == m_peers.end())
        return;
    peer &p = known->second;
    if (!m_scene.admit_client(p.user, hi.name)) {
        // The name does not fit the user's share of texts.
        send(c, hi.name, handshake_reply(0, ERROR_NO_MEMORY));
        return;
    }
    int32_t kind = static_cast<int32_t>(hi.client_kind);
    if (kind == 1 && !may_manage(p.user))
        kind = 0;
    uint32_t uid = m_scene.add_client(kind, hi.name, p.user);
    p.uid = uid;
    m_clients[uid] = &c;
    if (m_trace) {
        m_trace->connected(uid, hi.name);
        m_trace->handshake(uid, hi);
    }
    // The screen size first: applications read it as soon as start-up
    // returns, which is once both INIT and the reply are in.
    zuvo::server::init_values init = zuvo::server::default_init(uid);
    init[0] = 1; // protocol version
    init[2] = hi.client_kind;
    send(c, hi.name,
         to_event_port(
             uid, zuvo::server::resolution_event(k_depth, 0, m_scene.width(), m_scene.height())));
    send(c, hi.name, to_event_port(uid, zuvo::server::init_event(init)));
    send(c, hi.name, handshake_reply(uid, ZUVO_NO_ERROR));
    flush();
}

void transport::on_request(zuvo::server::client &c, const request &r)
{
    uint32_t uid = uid_of(c);
    ++m_activity;
    m_last_request = m_scene.now();
    if (uid != 0)
        m_last_request_of[uid] = m_last_request;
    if (m_trace)
        m_trace->request(uid, name_of(uid), r);
    // A client that was refused, or never said hello, gets nothing done.
    reply answer = uid == 0 || !m_scene.find_client(uid) ? reply_error(ERROR_RESTRICTED_COMMAND)
                                                         : serve_request(m_scene, uid, r);
    // A delayed destruction is done as far as the client can tell: not a
    // refusal.
    if (answer.kind != ZUVO_SR_NEW_WIDGET && answer.value != ZUVO_NO_ERROR &&
        answer.value != ERROR_DESTROY_DELAYED) {
        ++m_refusal_count;
        if (m_refusals.size() == k_max_refusals)
            m_refusals.pop_front();
        m_refusals.push_back(
            {m_last_request, uid, name_of(uid), trace_log::describe_request(r), answer.value});
    }
    if (r.answer_port != 0)
        send(c, name_of(uid),
             {uid, message_kind::reply, static_cast<int32_t>(r.answer_port), 0,
              answer.kind == ZUVO_SR_NEW_WIDGET ? zuvo::server::uid_reply(answer.value)
                                                : zuvo::server::error_reply(answer.value)});
    flush();
}

void transport::on_closed(zuvo::server::client &c)
{
    uint32_t uid = uid_of(c);
    if (m_trace)
        m_trace->hung_up(uid, name_of(uid));
    if (auto known = m_peers.find(&c); known != m_peers.end()) {
        m_scene.shares().give_back(known->second.user, share::descriptors, 1);
        m_peers.erase(known);
        c.user_data = nullptr;
    }
    if (uid == 0)
        return;
    ++m_activity;
    m_clients.erase(uid);
    m_last_request_of.erase(uid);
    m_scene.remove_client(uid);
    flush();
}

void transport::flush()
{
    auto outbox = m_scene.take_outbox();
    if (!outbox.empty())
        ++m_activity;
    for (const message &m : outbox) {
        auto it = m_clients.find(m.client);
        if (it == m_clients.end())
            continue;
        send(*it->second, name_of(m.client), m);
    }
}

int64_t transport::last_request(uint32_t client) const
{
    auto it = m_last_request_of.find(client);
    return it == m_last_request_of.end() ? 0 : it->second;
}

bool transport::delivered(uint32_t client) const
{
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return true; // gone: nothing more will reach it
    const wirelet_connection *connection = it->second->connection();
    if (connection == nullptr)
        return true;
    // Inside the loop the bus gathers a burst of frames to one client and
    // writes them only once the loop's idle work is done, where neither the
    // queue nor the socket shows them: what was sent since then counts as
    // not yet written.
    if (const auto *p = static_cast<const peer *>(it->second->user_data);
        p != nullptr && p->sent_round == m_round)
        return false;
    if (connection->send_queue.first != nullptr)
        return false;
    int unread = 0;
    return ::ioctl(connection->fd, SIOCOUTQ, &unread) != 0 || unread == 0;
}

int transport::timeout(wirelet_queue *, int, void *self)
{
    return static_cast<transport *>(self)->run_idle();
}

int transport::run_idle()
{
    for (auto &f : m_idle)
        f();
    m_scene.advance();
    flush();
    int best = m_scene.next_timeout();
    for (auto &f : m_timeouts) {
        int t = f();
        if (t >= 0 && (best < 0 || t < best))
            best = t;
    }
    // The bus writes what it gathered right after this returns.
    ++m_round;
    return best;
}

} // namespace sim
