// Printing protocol messages by the table: "zuvo_new_tab answer_port=0x80000003",
// "tab=3 x=0 y=-20 ...". One way of printing for the stand-in server's trace
// and for the client library's debug trace, so both read alike.
//
// Text goes to a sink with append(const char *text, size_t length): the
// server appends to a std::string, the client library to a fixed buffer
// (fixed_text below), as it may use nothing but libc.
#pragma once

#include <cstdio>
#include <cstring>

#include "zuvo_protocol/table.hpp"

namespace zuvo::protocol
{

// A value as the printer sees it: numbers in 32 bits, text and blobs as
// bytes that need no NUL.
struct shown_value {
    wire type;
    uint32_t number;
    const char *bytes;
    size_t length;
};

// A fixed buffer that keeps what fits and stays NUL-terminated; truncated()
// tells whether something was cut.
class fixed_text
{
  public:
    fixed_text(char *buffer, size_t size) : m_buffer(buffer), m_size(size)
    {
        if (m_size > 0)
            m_buffer[0] = '\0';
    }
    void append(const char *text, size_t length)
    {
        if (m_size == 0)
            return;
        size_t room = m_size - 1 - m_used;
        size_t take = length < room ? length : room;
        std::memcpy(m_buffer + m_used, text, take);
        m_used += take;
        m_buffer[m_used] = '\0';
        m_truncated = m_truncated || take < length;
    }
    const char *c_str() const { return m_size > 0 ? m_buffer : ""; }
    size_t size() const { return m_used; }
    bool truncated() const { return m_truncated; }

  private:
    char *m_buffer;
    size_t m_size;
    size_t m_used = 0;
    bool m_truncated = false;
};

template <class Sink> void append(Sink &out, const char *text)
{
    out.append(text, std::strlen(text));
}

// Small negative longs (ports and offsets) as signed numbers, numbers from
// 0x10000 up (uids, ports, codes) in hexadecimal, the rest in decimal.
template <class Sink> void append_number(Sink &out, wire type, uint32_t v)
{
    char buffer[24];
    int32_t as_signed = static_cast<int32_t>(v);
    if (type == wire::long_ && as_signed < 0 && as_signed >= -0xFFFF)
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(as_signed));
    else if (v >= 0x10000)
        std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(v));
    else
        std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(v));
    append(out, buffer);
}

// Strings in quotes, with quotes and backslashes escaped and control
// characters shown as "?", so that a message stays one line; blobs by size.
template <class Sink> void append_value(Sink &out, const shown_value &v)
{
    switch (v.type) {
    case wire::string:
        out.append("\"", 1);
        for (size_t i = 0; i < v.length; ++i) {
            char ch = v.bytes[i];
            if (ch == '"' || ch == '\\')
                out.append("\\", 1);
            if (static_cast<unsigned char>(ch) < 0x20)
                ch = '?';
            out.append(&ch, 1);
        }
        out.append("\"", 1);
        return;
    case wire::blob: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "<%zu bytes>", v.length);
        append(out, buffer);
        return;
    }
    default:
        append_number(out, v.type, v.number);
        return;
    }
}

// "name=value" for each value, separated by spaces. The names come from
// name_at(index), a field or null; a value without one is printed bare.
template <class Sink, class NameAt, class ValueAt>
void append_fields(Sink &out, size_t count, NameAt name_at, ValueAt value_at)
{
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            out.append(" ", 1);
        if (const field *f = name_at(i)) {
            append(out, f->name);
            out.append("=", 1);
        }
        append_value(out, value_at(i));
    }
}

// The values of a request after its answer port.
template <class Sink, class ValueAt>
void append_request_fields(Sink &out, const request_entry *entry, size_t count, ValueAt value_at)
{
    append_fields(
        out, count, [&](size_t i) { return entry ? field_at(*entry, i) : nullptr; }, value_at);
}

// The values of a server message after its code (or after its answer port
// for the routes without a code), value_at(0) being the first of them.
template <class Sink, class ValueAt>
void append_message_fields(Sink &out, const message_entry *entry, size_t count, ValueAt value_at)
{
    append_fields(
        out, count,
        [&](size_t i) -> const field * {
            return entry && i < entry->values.count ? &entry->values[i] : nullptr;
        },
        value_at);
}

} // namespace zuvo::protocol
