// Accepting clients, telling handshakes from requests, and composing what
// the server sends back.
#include "zuvo_server/protocol.hpp"

#include <algorithm>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::server {

// ---------------------------------------------------------------------------
// Client

int client::send(uint32_t port, uint32_t answer_port, const std::vector<value> &values)
{
    // The other senders of this class end here, so their results are those of send_values too.
    return send_values(m_connection, port, answer_port, values);
}

// The handshake's reply has the form of a request's error reply.
int client::reply_handshake(uint32_t code)
{
    return send(ZUVO_PORT_HANDSHAKE, 0, error_reply(code));
}

// Fields that the table does not give as long are cut to a byte on the way: 0x1FF travels as 0xFF.
int client::send_init(const init_values &values)
{
    return send(ZUVO_PORT_EVENT, 0, init_event(values));
}

int client::send_resolution(uint16_t width, uint16_t height, uint16_t first, uint16_t second)
{
    // The size comes first in the call but last in the message: send_resolution(480, 800) sends 0,
    // 0, 480, 800 after the event code.
    return send(ZUVO_PORT_EVENT, 0, resolution_event(first, second, width, height));
}

int client::reply_error(uint32_t answer_port, uint32_t code)
{
    // The request's answer port becomes the destination; the 0 says that no reply to the reply is
    // expected.
    return send(answer_port, 0, error_reply(code));
}

int client::reply_uid(uint32_t answer_port, uint32_t uid)
{
    return send(answer_port, 0, uid_reply(uid));
}

// Nothing is put in front of the values, so the caller supplies the reply kind as the first one.
int client::reply_raw(uint32_t answer_port, const std::vector<value> &after_answer_port)
{
    return send(answer_port, 0, after_answer_port);
}

// The payload follows the code as given, without a check against the table.
int client::send_event(uint32_t code, const std::vector<value> &payload, bool library_only)
{
    std::vector<value> values{long_value(code)};
    values.insert(values.end(), payload.begin(), payload.end());
    return send(library_only ? 0 : ZUVO_PORT_EVENT, 0, values);
}

int client::send_widget_event(uint32_t event_port, uint32_t widget_uid, uint32_t first,
                              uint8_t second, std::array<uint32_t, 4> rest)
{
    // Only the type changes, to suit the builder: 0xFFFFFFFF becomes -1 here and is sent as
    // 0xFFFFFFFF again.
    auto as_long = [](uint32_t v) { return static_cast<int32_t>(v); };
    return send(event_port, 0,
                widget_event(as_long(first), second, widget_uid, as_long(rest[0]), as_long(rest[1]),
                             as_long(rest[2]), as_long(rest[3])));
}

int client::notify(uint32_t port, const std::vector<value> &payload)
{
    return send(port, 0, payload);
}

// ---------------------------------------------------------------------------
// Endpoint

endpoint::~endpoint() { close(); }

bool endpoint::open(const char *path, handlers callbacks)
{
    // Must run before m_path and m_inode are overwritten, because close() uses them to remove the
    // previous socket file.
    close();
    m_handlers = std::move(callbacks);
    m_path = path;
    // A socket file left by a server that did not end cleanly would make
    // the bind fail.
    ::unlink(path);
    m_queue = wirelet_init(path, 1);
    if (m_queue == nullptr)
        return false;
    struct stat st;
    m_inode = ::stat(path, &st) == 0 ? st.st_ino : 0;
    // The bus keeps this bare pointer for its callbacks, so the endpoint must stay at one address
    // while the queue lives.
    wirelet_set_new_connection_callback(m_queue, on_connection, this);
    wirelet_set_closed_connection_callback(m_queue, on_closed, this);
    wirelet_set_default_callback(m_queue, on_message, this);
    return true;
}

void endpoint::close()
{
    if (m_queue == nullptr)
        return;
    // Released while the client records still exist, since connections hold plain pointers to
    // them. Clearing the list below does not call the closed handler.
    wirelet_release(m_queue);
    m_queue = nullptr;
    m_clients.clear();
    m_watched.clear();
    // A server started with --replace may own the path by now: only our
    // own socket file is removed.
    struct stat st;
    // The inode tells the files apart: if we bound 100 and the path now leads to 101, the file
    // stays.
    if (::stat(m_path.c_str(), &st) == 0 && st.st_ino == m_inode)
        ::unlink(m_path.c_str());
}

int endpoint::run() { return m_queue ? wirelet_run_loop(m_queue) : -1; }

void endpoint::stop()
{
    if (m_queue != nullptr)
        wirelet_exit_loop(m_queue);
}

bool endpoint::watch(int fd, std::function<void()> ready)
{
    if (m_queue == nullptr)
        return false;
    // The entry stays until close() empties the list.
    m_watched.emplace_back(fd, std::move(ready));
    return wirelet_add_listener(m_queue, fd, POLLIN, on_ready, this) == 0;
}

client *endpoint::find(wirelet_connection *connection)
{
    return static_cast<client *>(wirelet_get_connection_data(connection));
}

client &endpoint::add(wirelet_connection *connection)
{
    m_clients.push_back(std::make_unique<client>(connection));
    client &c = *m_clients.back();
    // List iterators stay valid while other clients come and go, so on_closed can erase this one
    // without a search.
    c.m_place = std::prev(m_clients.end());
    wirelet_set_connection_data(connection, &c);
    return c;
}

void endpoint::on_connection(wirelet_connection *connection, void *self)
{
    auto *e = static_cast<endpoint *>(self);
    client &c = e->add(connection);
    if (e->m_handlers.connected)
        e->m_handlers.connected(c);
}

void endpoint::on_closed(wirelet_connection *connection, void *self)
{
    auto *e = static_cast<endpoint *>(self);
    client *c = e->find(connection);
    if (c == nullptr)
        return;
    // From here find() gives NULL for this connection, while the handler still gets a live client.
    // The erase below destroys it, so the handler must drop any reference it kept and release what
    // user_data points to.
    wirelet_set_connection_data(connection, nullptr);
    if (e->m_handlers.closed)
        e->m_handlers.closed(*c);
    e->m_clients.erase(c->m_place);
}

void endpoint::on_message(int port, int answer_port, wirelet_connection *connection, void *self)
{
    auto *e = static_cast<endpoint *>(self);
    client *c = e->find(connection);
    if (c == nullptr) // a connection that the bus accepted without telling us
        c = &e->add(connection);
    std::vector<value> values = read_values(connection);
    const auto code = static_cast<uint32_t>(port);
    // Only the first handshake on a connection is taken here; a repeated one goes on as an
    // ordinary request.
    if (!c->handshake_done && code == ZUVO_REQUEST_HANDSHAKE) {
        hello h;
        // A long alone or a long and a string pass. A long and a byte do not, yet the handler
        // still gets the kind, with has_name false.
        h.well_formed =
            !values.empty() && values[0].type == value_type::long_ &&
            (values.size() == 1 || (values.size() == 2 && values[1].type == value_type::string));
        if (!values.empty())
            h.client_kind = values[0].number;
        if (values.size() >= 2 && values[1].type == value_type::string) {
            h.has_name = true;
            h.name = values[1].bytes;
        }
        // Set before the handler runs and for a malformed handshake too; admitting or refusing is
        // left to the handler.
        c->handshake_done = true;
        c->announced = h;
        if (e->m_handlers.handshake)
            e->m_handlers.handshake(*c, h);
        return;
    }
    request r;
    r.code = code;
    r.answer_port = static_cast<uint32_t>(answer_port);
    // Checked before the move below empties values. A malformed request is still delivered, with
    // the flag false.
    r.well_formed = well_formed(code, values);
    r.values = std::move(values);
    if (e->m_handlers.request)
        e->m_handlers.request(*c, r);
}

void endpoint::on_ready(int fd, int revents, void *self)
{
    (void)revents;
    auto *e = static_cast<endpoint *>(self);
    for (auto &[watched, ready] : e->m_watched) {
        if (watched == fd) {
            // A copy: the function may watch another descriptor meanwhile.
            auto function = ready;
            function();
            // The loop must end here: a watch() inside the function may have moved the vector's
            // elements, leaving the loop's iterators invalid.
            return;
        }
    }
}

} // namespace zuvo::server
