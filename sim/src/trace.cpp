/*
 * Writes a text log of what passes between the server and its clients. The describe functions turn
 * a request or message into text through the protocol printers, which append to a string sink and
 * fetch values by index through a callback. line then puts the time, client and arrow in front and
 * flushes. The arrow gives the direction: "->" from a client, "<-" to it, and "--" for the
 * connection itself.
 */
#include "trace.hpp"

#include <cstring>

#include "quoting.hpp"
#include "zuvo.h"
#include "zuvo_protocol/code_names.hpp"
#include "zuvo_protocol/describe.hpp"

namespace sim {
namespace {

using zuvo::server::value;
namespace protocol = zuvo::protocol;

// Appends to a std::string, for the table's printer.
struct text_sink {
    std::string text;
    void append(const char *bytes, size_t length) { text.append(bytes, length); }
};

protocol::shown_value shown(const value &v)
{
    // The cast relies on the server's value types and the protocol's wire types using the same
    // numbers, so the two enums have to change together.
    return {static_cast<protocol::wire>(v.type), v.number, v.bytes.data(), v.bytes.size()};
}

} // namespace

const char *event_name(uint32_t code) { return zuvo::names::event_name(code); }

const char *error_name(uint32_t code) { return zuvo::names::result_name(code); }

std::unique_ptr<trace_log> trace_log::open(const std::string &path)
{
    // Mode "w" empties an existing file, so a new trace replaces the one at that path.
    common::unique_file file(std::fopen(path.c_str(), "w"));
    if (!file)
        return nullptr;
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<trace_log>(new trace_log(std::move(file)));
}

trace_log::~trace_log() = default;

void trace_log::line(uint32_t client, const std::string &name, const char *arrow,
                     const std::string &text)
{
    // Milliseconds since the server started, so that slow steps stand out.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - m_start)
                  .count();
    // The time is padded to six columns, so 1234 ms takes two leading spaces and longer times
    // simply widen the line. The cast gives %lld the exact type it expects whatever count()
    // returns.
    std::fprintf(m_file.get(), "%6lld client %u %s %s %s\n", static_cast<long long>(ms), client,
                 quoted(name).c_str(), arrow, text.c_str());
    // Line by line, so that a developer can follow it with tail -f.
    std::fflush(m_file.get());
}

void trace_log::connected(uint32_t client, const std::string &name)
{
    line(client, name, "--", client ? "connected" : "connected, refused");
}

void trace_log::hung_up(uint32_t client, const std::string &name)
{
    line(client, name, "--", "hung up");
}

void trace_log::handshake(uint32_t client, const zuvo::server::hello &hello)
{
    // Both values are built in any case; the count passed below is 1 when the hello carried no
    // name, which leaves the second one out.
    value values[] = {zuvo::server::long_value(hello.client_kind),
                      zuvo::server::string_value(hello.name)};
    text_sink out;
    protocol::append_request_line(out, ZUVO_REQUEST_HANDSHAKE, ZUVO_PORT_HANDSHAKE,
                                  hello.has_name ? 2 : 1,
                                  [&](size_t i) { return shown(values[i]); });
    line(client, hello.name, "->", out.text);
}

std::string trace_log::describe_request(const zuvo::server::request &r)
{
    text_sink out;
    protocol::append_request_line(out, r.code, r.answer_port, r.values.size(),
                                  [&](size_t i) { return shown(r.values[i]); });
    // A malformed request is still shown with the values it holds, and the mark goes at the end.
    if (!r.well_formed)
        protocol::append(out, " (malformed)");
    return out.text;
}

void trace_log::request(uint32_t client, const std::string &name, const zuvo::server::request &r)
{
    line(client, name, "->", describe_request(r));
}

std::string trace_log::describe_outgoing(const message &m)
{
    // A reply is described by the numbers of its first two values, with 0 for one that is absent:
    // a reply holding just 7 is passed on as 7 and 0.
    if (m.kind == message_kind::reply) {
        text_sink out;
        protocol::append_reply_line(out, static_cast<uint32_t>(m.port),
                                    m.values.size() > 0 ? m.values[0].number : 0,
                                    m.values.size() > 1 ? m.values[1].number : 0);
        return out.text;
    }
    // Plain events keep this starting value. The switch has no default label, so a compiler that
    // warns about unhandled enumerators points here when message_kind grows.
    protocol::route via = protocol::route::event;
    switch (m.kind) {
    case message_kind::widget_event: via = protocol::route::widget_event; break;
    case message_kind::bus_notice: via = protocol::route::bus_notice; break;
    case message_kind::notification: via = protocol::route::notification; break;
    case message_kind::event:
    case message_kind::reply: break;
    }
    text_sink out;
    protocol::append_message_line(out, via, static_cast<uint32_t>(m.port), m.values.size(),
                                  [&](size_t i) { return shown(m.values[i]); });
    return out.text;
}

void trace_log::outgoing(uint32_t client, const std::string &name, const message &m)
{
    line(client, name, "<-", describe_outgoing(m));
}

} // namespace sim
