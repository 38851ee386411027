#include "trace.hpp"

#include <cstring>

#include "code_names.hpp"
#include "zuvo.h"

namespace sim
{
namespace
{

using zuvo::server::value;
using zuvo::server::value_type;

// Names of each request's values, in wire order; a trailing "*" repeats
// the group before it (the windows of a definition).
const char *const k_fields[] = {
    "kind name",
    "count x y width height shown *",
    "client window",
    "window visible",
    "client",
    "",
    "tab flags",
    "tab mode notify_port",
    "tab red green blue alpha",
    "tab x y notify_port move_value",
    "tab size_1 size_2 size_3 size_4 size_flag",
    "tab margin_1 margin_2 margin_3 margin_4",
    "",
    "width height alpha path",
    "sharemem",
    "tab x y flags event_port picture",
    "widget picture",
    "tab x y width height flags event_port text red green blue",
    "widget flags text",
    "tab x y width height flags event_port picture text red green blue bg_red bg_green bg_blue "
    "bg_alpha",
    "tab x y width height flags event_port red green blue alpha",
    "tab x y width height sharemem flags event_port",
    "widget first flags pixels",
    "widget visible",
    "widget x y",
    "",
    "value interval repeat",
    "timer",
    "client",
    "name notice_port",
    "name",
    "name",
    "name",
};

std::vector<std::string> split(const char *text)
{
    std::vector<std::string> out;
    std::string word;
    for (const char *p = text;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!word.empty())
                out.push_back(word);
            word.clear();
            if (*p == '\0')
                break;
            continue;
        }
        word += *p;
    }
    return out;
}

std::string number(uint32_t v, value_type type)
{
    char buffer[24];
    int32_t as_signed = static_cast<int32_t>(v);
    if (type == value_type::long_ && as_signed < 0 && as_signed >= -0xFFFF)
        std::snprintf(buffer, sizeof buffer, "%d", as_signed);
    else if (v >= 0x10000)
        std::snprintf(buffer, sizeof buffer, "0x%X", v);
    else
        std::snprintf(buffer, sizeof buffer, "%u", v);
    return buffer;
}

std::string show(const value &v)
{
    switch (v.type) {
    case value_type::string: {
        std::string out = "\"";
        for (char ch : v.bytes) {
            if (ch == '"' || ch == '\\')
                out += '\\';
            out += static_cast<unsigned char>(ch) < 0x20 ? '?' : ch;
        }
        return out + "\"";
    }
    case value_type::blob:
        return "<" + std::to_string(v.bytes.size()) + " bytes>";
    default:
        return number(v.number, v.type);
    }
}

std::string with_names(const std::vector<value> &values, const std::vector<std::string> &names,
                       size_t from = 0)
{
    std::string out;
    size_t repeat_start = names.size();
    for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == "*")
            repeat_start = 1; // only the window definition repeats, after its count
    for (size_t i = from; i < values.size(); ++i) {
        size_t k = i;
        std::string name;
        if (repeat_start < names.size() && k >= repeat_start) {
            size_t group = names.size() - 1 - repeat_start;
            name = names[repeat_start + (k - repeat_start) % group];
        } else if (k < names.size() && names[k] != "*") {
            name = names[k];
        }
        if (!out.empty())
            out += ' ';
        out += name.empty() ? show(values[i]) : name + "=" + show(values[i]);
    }
    return out;
}

} // namespace

const char *event_name(uint32_t code) { return zuvo::names::event_name(code); }

const char *error_name(uint32_t code) { return zuvo::names::result_name(code); }

std::unique_ptr<trace_log> trace_log::open(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "w");
    if (!file)
        return nullptr;
    return std::unique_ptr<trace_log>(new trace_log(file));
}

trace_log::~trace_log()
{
    std::fclose(m_file);
}

void trace_log::line(uint32_t client, const std::string &name, const char *arrow,
                 const std::string &text)
{
    std::fprintf(m_file, "client %u \"%s\" %s %s\n", client, name.c_str(), arrow, text.c_str());
    // Line by line, so that a developer can follow it with tail -f.
    std::fflush(m_file);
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
    const char *name = zuvo::server::request_name(r.code);
    char head[64];
    std::snprintf(head, sizeof head, "%s answer_port=0x%X", name ? name : "unknown-request",
                  r.answer_port);
    std::string text = head;
    uint32_t index = r.code - ZUVO_REQUEST_HANDSHAKE;
    std::vector<std::string> names;
    if (name && index < std::size(k_fields))
        names = split(k_fields[index]);
    std::string values = with_names(r.values, names);
    if (!values.empty())
        text += " " + values;
    if (!r.well_formed)
        text += " (malformed)";
    return text;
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
    switch (m.kind) {
    case message_kind::widget_event:
        std::snprintf(head, sizeof head, "widget-event port=%s",
                      number(port, value_type::long_).c_str());
        return head + std::string(" ") +
               with_names(m.values, split("kind buttons widget x y screen_x screen_y"));
    case message_kind::notification:
        std::snprintf(head, sizeof head, "notification port=%s ",
                      number(port, value_type::long_).c_str());
        return head + std::string(event_name(ZUVO_SR_SCROLL)) + " " +
               with_names(m.values, split("code tab x y value"), 1);
    case message_kind::bus_notice:
        std::snprintf(head, sizeof head, "bus-notice port=%s",
                      number(port, value_type::long_).c_str());
        return head + std::string(" ") + with_names(m.values, split("request client name"));
    case message_kind::event:
        break;
    }
    uint32_t code = m.values.empty() ? 0 : m.values[0].number;
    const char *e = event_name(code);
    std::snprintf(head, sizeof head, "event port=%s %s", port == 0 ? "0" : "0x80000000",
                  e ? e : "unknown-event");
    std::vector<std::string> names;
    switch (code) {
    case ZUVO_SR_NEW_CLIENT:
        names = split("code client name");
        break;
    case ZUVO_SR_DESTROYED_CLIENT:
        names = split("code client was_foreground window");
        break;
    case ZUVO_SR_TOUCH_EVENT:
        names = split("code x y");
        break;
    case ZUVO_SR_TIMER:
        names = split("code timer value");
        break;
    case ZUVO_SR_NEW_RESOLUTION:
        names = split("code depth rotation width height");
        break;
    default:
        break;
    }
    std::string rest = with_names(m.values, names, 1);
    return rest.empty() ? head : head + std::string(" ") + rest;
}

void trace_log::outgoing(uint32_t client, const std::string &name, const message &m)
{
    line(client, name, "<-", describe_outgoing(m));
}

} // namespace sim
