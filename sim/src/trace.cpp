#include "trace.hpp"

#include <cstring>

#include "zuvo_protocol/code_names.hpp"
#include "zuvo_protocol/describe.hpp"
#include "zuvo.h"

namespace sim
{
namespace
{

using zuvo::server::value;
using zuvo::server::value_type;
namespace protocol = zuvo::protocol;

// Appends to a std::string, for the table's printer.
struct text_sink {
    std::string text;
    void append(const char *bytes, size_t length) { text.append(bytes, length); }
};

protocol::shown_value shown(const value &v)
{
    return {static_cast<protocol::wire>(v.type), v.number, v.bytes.data(), v.bytes.size()};
}

std::string number(uint32_t v, value_type type)
{
    text_sink out;
    protocol::append_number(out, static_cast<protocol::wire>(type), v);
    return out.text;
}

std::string show(const value &v)
{
    text_sink out;
    protocol::append_value(out, shown(v));
    return out.text;
}

// The values of a server message from its first one after the code (or
// after the answer port, for a message without a code).
std::string message_fields(const protocol::message_entry *entry, const std::vector<value> &values,
                           size_t from)
{
    text_sink out;
    size_t count = values.size() > from ? values.size() - from : 0;
    protocol::append_message_fields(out, entry, count,
                                    [&](size_t i) { return shown(values[from + i]); });
    return out.text;
}

} // namespace

const char *event_name(uint32_t code) { return zuvo::names::event_name(code); }

const char *error_name(uint32_t code) { return zuvo::names::result_name(code); }

std::unique_ptr<trace_log> trace_log::open(const std::string &path)
{
    common::unique_file file(std::fopen(path.c_str(), "w"));
    if (!file)
        return nullptr;
    return std::unique_ptr<trace_log>(new trace_log(std::move(file)));
}

trace_log::~trace_log() = default;

void trace_log::line(uint32_t client, const std::string &name, const char *arrow,
                 const std::string &text)
{
    std::fprintf(m_file.get(), "client %u \"%s\" %s %s\n", client, name.c_str(), arrow,
                 text.c_str());
    // Line by line, so that a developer can follow it with tail -f.
    std::fflush(m_file.get());
}

void trace_log::handshake(uint32_t client, const zuvo::server::hello &hello)
{
    std::string text = "zuvo_init_system kind=" + number(hello.client_kind, value_type::long_);
    if (hello.has_name)
        text += " name=" + show(zuvo::server::string_value(hello.name));
    line(client, hello.name, "->", text);
}

void trace_log::handshake_reply(uint32_t client, const std::string &name, uint32_t code)
{
    const char *e = error_name(code);
    line(client, name, "<-", "handshake-reply ZUVO_SR_ERROR " + std::string(e ? e : "?"));
}

std::string trace_log::describe_request(const zuvo::server::request &r)
{
    const protocol::request_entry *entry = protocol::find_request(r.code);
    char head[64];
    std::snprintf(head, sizeof head, "%s answer_port=0x%X",
                  entry ? entry->function : "unknown-request", r.answer_port);
    text_sink out{head};
    if (!r.values.empty())
        out.append(" ", 1);
    protocol::append_request_fields(out, entry, r.values.size(),
                                    [&](size_t i) { return shown(r.values[i]); });
    if (!r.well_formed)
        protocol::append(out, " (malformed)");
    return out.text;
}

void trace_log::request(uint32_t client, const std::string &name, const zuvo::server::request &r)
{
    line(client, name, "->", describe_request(r));
}

void trace_log::reply(uint32_t client, const std::string &name, uint32_t answer_port, uint32_t kind,
                  uint32_t v)
{
    char text[128];
    if (kind == ZUVO_SR_NEW_WIDGET) {
        std::snprintf(text, sizeof text, "reply port=0x%X ZUVO_SR_NEW_WIDGET uid=0x%X", answer_port,
                      v);
    } else {
        const char *e = error_name(v);
        std::snprintf(text, sizeof text, "reply port=0x%X ZUVO_SR_ERROR %s", answer_port,
                      e ? e : "?");
    }
    line(client, name, "<-", text);
}

std::string trace_log::describe_outgoing(const message &m)
{
    char head[64];
    uint32_t port = static_cast<uint32_t>(m.port);
    const protocol::message_entry *entry = nullptr;
    std::string text;
    switch (m.kind) {
    case message_kind::widget_event:
    case message_kind::bus_notice:
        entry = m.kind == message_kind::widget_event ? &protocol::k_widget_event
                                                    : &protocol::k_bus_notice;
        std::snprintf(head, sizeof head, "%s port=%s", entry->name,
                      number(port, value_type::long_).c_str());
        return head + std::string(" ") + message_fields(entry, m.values, 0);
    case message_kind::notification:
        std::snprintf(head, sizeof head, "notification port=%s",
                      number(port, value_type::long_).c_str());
        text = head;
        break;
    case message_kind::event:
        std::snprintf(head, sizeof head, "event port=%s", port == 0 ? "0" : "0x80000000");
        text = head;
        break;
    }
    uint32_t code = m.values.empty() ? 0 : m.values[0].number;
    entry = protocol::find_event(code);
    const char *e = event_name(code);
    text += std::string(" ") + (e ? e : "unknown-event");
    std::string rest = message_fields(entry, m.values, 1);
    return rest.empty() ? text : text + " " + rest;
}

void trace_log::outgoing(uint32_t client, const std::string &name, const message &m)
{
    line(client, name, "<-", describe_outgoing(m));
}

} // namespace sim
