#include "server.hpp"

#include "requests.hpp"

#include <cstdint>

namespace sim
{
namespace
{

using zuvo::server::client;
using zuvo::server::hello;
using zuvo::server::request;

uint32_t uid_of(const client &c)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.user_data));
}

constexpr uint16_t k_depth = 16; // first value of NEW_RESOLUTION: bits per pixel

} // namespace

Server::~Server()
{
    m_endpoint.close();
}

bool Server::open(const std::string &socket_path)
{
    zuvo::server::endpoint::handlers h;
    h.handshake = [this](client &c, const hello &hi) { on_handshake(c, hi); };
    h.request = [this](client &c, const request &r) { on_request(c, r); };
    h.closed = [this](client &c) { on_closed(c); };
    if (!m_endpoint.open(socket_path.c_str(), std::move(h)))
        return false;
    wirelet_set_timeout_callback(m_endpoint.queue(), timeout, this);
    return true;
}

int Server::run()
{
    return m_endpoint.run();
}
void Server::stop()
{
    m_endpoint.stop();
}

const std::string &Server::name_of(uint32_t uid) const
{
    static const std::string none;
    const Client *c = m_scene.client(uid);
    return c ? c->name : none;
}

void Server::on_handshake(client &c, const hello &hi)
{
    if (!hi.well_formed) {
        if (m_trace)
            m_trace->handshake(0, hi);
        c.reply_handshake(ERROR_INCORRECT_FORMAT);
        if (m_trace)
            m_trace->handshake_reply(0, hi.name, ERROR_INCORRECT_FORMAT);
        return;
    }
    ++m_activity;
    uint32_t uid = m_scene.add_client(static_cast<int32_t>(hi.client_kind), hi.name);
    c.user_data = reinterpret_cast<void *>(static_cast<uintptr_t>(uid));
    m_clients[uid] = &c;
    if (m_trace)
        m_trace->handshake(uid, hi);
    // The screen size first: applications read it as soon as start-up
    // returns, which is once both INIT and the reply are in.
    zuvo::server::init_values init = zuvo::server::default_init(uid);
    init[0] = 1; // protocol version
    init[2] = hi.client_kind;
    c.send_resolution(m_scene.width(), m_scene.height(), k_depth, 0);
    c.send_init(init);
    c.reply_handshake(ZUVO_NO_ERROR);
    if (m_trace) {
        Message res{uid,
                    MessageKind::event,
                    static_cast<int32_t>(ZUVO_PORT_EVENT),
                    0,
                    {zuvo::server::long_value(ZUVO_SR_NEW_RESOLUTION),
                     zuvo::server::short_value(k_depth), zuvo::server::short_value(0),
                     zuvo::server::short_value(m_scene.width()),
                     zuvo::server::short_value(m_scene.height())}};
        m_trace->outgoing(uid, hi.name, res);
        Message in{uid,
                   MessageKind::event,
                   static_cast<int32_t>(ZUVO_PORT_EVENT),
                   0,
                   {zuvo::server::long_value(ZUVO_SR_INIT)}};
        for (uint32_t v : init)
            in.values.push_back(zuvo::server::long_value(v));
        m_trace->outgoing(uid, hi.name, in);
        m_trace->handshake_reply(uid, hi.name, ZUVO_NO_ERROR);
    }
    flush();
}

void Server::on_request(client &c, const request &r)
{
    uint32_t uid = uid_of(c);
    ++m_activity;
    m_last_request = m_scene.now();
    if (m_trace)
        m_trace->request(uid, name_of(uid), r);
    // A client that was refused, or never said hello, gets nothing done.
    Reply reply = uid == 0 || !m_scene.client(uid) ? reply_error(ERROR_RESTRICTED_COMMAND)
                                                   : serve_request(m_scene, uid, r);
    if (r.answer_port != 0) {
        if (reply.kind == ZUVO_SR_NEW_WIDGET)
            c.reply_uid(r.answer_port, reply.value);
        else
            c.reply_error(r.answer_port, reply.value);
        if (m_trace)
            m_trace->reply(uid, name_of(uid), r.answer_port, reply.kind, reply.value);
    }
    flush();
}

void Server::on_closed(client &c)
{
    uint32_t uid = uid_of(c);
    if (uid == 0)
        return;
    ++m_activity;
    m_clients.erase(uid);
    m_scene.remove_client(uid);
    flush();
}

void Server::flush()
{
    auto outbox = m_scene.take_outbox();
    if (!outbox.empty())
        ++m_activity;
    for (const Message &m : outbox) {
        auto it = m_clients.find(m.client);
        if (it == m_clients.end())
            continue;
        if (m_trace)
            m_trace->outgoing(m.client, name_of(m.client), m);
        it->second->send(static_cast<uint32_t>(m.port), static_cast<uint32_t>(m.answer_port),
                         m.values);
    }
}

int Server::timeout(wirelet_queue *, int, void *self)
{
    auto *s = static_cast<Server *>(self);
    for (auto &f : s->m_idle)
        f();
    s->m_scene.advance();
    s->flush();
    int best = s->m_scene.next_timeout();
    for (auto &f : s->m_timeouts) {
        int t = f();
        if (t >= 0 && (best < 0 || t < best))
            best = t;
    }
    return best;
}

} // namespace sim
