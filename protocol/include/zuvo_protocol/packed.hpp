// The protocol's table packed at compile time into one array of characters,
// for the client library's debug trace: the same names and value types as
// the table, but no pointers, so that the shared library carries neither
// pointer arrays nor their relocations for a trace that is mostly off.
//
// An entry is its name and a NUL, then one tag byte and a NUL-terminated
// name per value, then a NUL. A tag holds the wire type (bits 0-2), the
// number style (bits 4-5) and, for the repeated group of a request, bit 7.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zuvo_protocol/describe.hpp"

namespace zuvo::protocol {

namespace packing {

constexpr size_t length_of(const char *s)
{
    size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

constexpr size_t fields_size(fields values)
{
    size_t n = 0;
    for (const field &f : values)
        n += 1 + length_of(f.name) + 1;
    return n;
}

constexpr size_t requests_size()
{
    size_t n = 1;
    for (const request_entry &r : k_requests)
        n += length_of(r.function) + 1 + fields_size(r.values) + fields_size(r.repeated) + 1;
    return n;
}

constexpr size_t messages_size()
{
    size_t n = 1;
    for (const message_entry *m : k_messages)
        n += length_of(m->name) + 1 + fields_size(m->values) + 1;
    return n;
}

constexpr uint8_t k_repeated = 0x80;

constexpr char tag_of(const field &f, bool repeated)
{
    return static_cast<char>(static_cast<uint8_t>(f.type) |
                             static_cast<uint8_t>(static_cast<uint8_t>(style_of(f.name)) << 4) |
                             (repeated ? k_repeated : 0));
}

template <size_t N> struct text {
    char bytes[N] = {};
};

template <size_t N> constexpr void put(text<N> &t, size_t &at, const char *s)
{
    for (size_t i = 0; s[i] != '\0'; ++i)
        t.bytes[at++] = s[i];
    t.bytes[at++] = '\0';
}

template <size_t N> constexpr void put_fields(text<N> &t, size_t &at, fields values, bool repeated)
{
    for (const field &f : values) {
        t.bytes[at++] = tag_of(f, repeated);
        put(t, at, f.name);
    }
}

constexpr auto pack_requests()
{
    text<requests_size()> t;
    size_t at = 0;
    for (const request_entry &r : k_requests) {
        put(t, at, r.function);
        put_fields(t, at, r.values, false);
        put_fields(t, at, r.repeated, true);
        t.bytes[at++] = '\0';
    }
    return t;
}

constexpr auto pack_messages()
{
    text<messages_size()> t;
    size_t at = 0;
    for (const message_entry *m : k_messages) {
        put(t, at, m->name);
        put_fields(t, at, m->values, false);
        t.bytes[at++] = '\0';
    }
    return t;
}

struct message_key {
    uint32_t code;
    route via;
};

constexpr auto message_keys()
{
    struct keys {
        message_key items[sizeof k_messages / sizeof k_messages[0]];
    } k{};
    for (size_t i = 0; i < sizeof k_messages / sizeof k_messages[0]; ++i)
        k.items[i] = {k_messages[i]->code, k_messages[i]->via};
    return k;
}

} // namespace packing

inline constexpr auto k_packed_requests = packing::pack_requests();
inline constexpr auto k_packed_messages = packing::pack_messages();
inline constexpr auto k_message_keys = packing::message_keys();

// An entry of the packed text: its name, then its values' tags and names.
struct packed_entry {
    const char *name = nullptr;
    const char *values = nullptr; // the first tag; a NUL tag ends the entry
};

inline const char *skip_string(const char *p)
{
    while (*p != '\0')
        ++p;
    return p + 1;
}

inline packed_entry packed_at(const char *text, size_t index)
{
    const char *p = text;
    for (size_t i = 0; i < index; ++i) {
        p = skip_string(p);
        while (*p != '\0')
            p = skip_string(p + 1);
        ++p;
    }
    return {p, skip_string(p)};
}

// Requests are in code order from the handshake on.
inline packed_entry packed_request(uint32_t code)
{
    size_t count = sizeof k_requests / sizeof k_requests[0];
    if (code < ZUVO_REQUEST_HANDSHAKE || code - ZUVO_REQUEST_HANDSHAKE >= count)
        return {};
    return packed_at(k_packed_requests.bytes, code - ZUVO_REQUEST_HANDSHAKE);
}

// The message of that route (and, for events and notifications, code).
inline packed_entry packed_message(route via, uint32_t code)
{
    for (size_t i = 0; i < sizeof k_message_keys.items / sizeof k_message_keys.items[0]; ++i) {
        const packing::message_key &k = k_message_keys.items[i];
        bool coded = via == route::event || via == route::notification;
        if ((coded && (k.via == route::event || k.via == route::notification) && k.code == code) ||
            (!coded && k.via == via))
            return packed_at(k_packed_messages.bytes, i);
    }
    return {};
}

// "name=value" for each value as append_fields prints them, the names and
// styles from a packed entry, a repeated group over again. Values come as
// an array, so that one copy of this code serves every line.
template <class Sink>
void append_packed_fields(Sink &out, const packed_entry &entry, const shown_value *values,
                          size_t count)
{
    const char *p = entry.values;
    const char *group = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            out.append(" ", 1);
        if (p && *p == '\0' && group)
            p = group;
        if (!p || *p == '\0') {
            append_value(out, values[i]);
            continue;
        }
        uint8_t tag = static_cast<uint8_t>(*p);
        if ((tag & packing::k_repeated) && !group)
            group = p;
        append(out, p + 1);
        out.append("=", 1);
        append_styled_value(out, static_cast<number_style>((tag >> 4) & 3), values[i]);
        p = skip_string(p + 1);
    }
}

// The lines of describe.hpp from the packed table, for the values of a
// payload after its port and answer port.
template <class Sink>
void append_packed_request_line(Sink &out, uint32_t code, uint32_t answer_port,
                                const shown_value *values, size_t count)
{
    packed_entry entry = packed_request(code);
    append_request_head(out, entry.name, answer_port, count);
    append_packed_fields(out, entry, values, count);
}

template <class Sink>
void append_packed_message_line(Sink &out, route via, uint32_t port, const shown_value *values,
                                size_t count)
{
    uint32_t code = count > 0 ? values[0].number : 0;
    size_t from = append_message_head(out, via, port, code, count);
    append_packed_fields(out, packed_message(via, code), values + from, count - from);
}

} // namespace zuvo::protocol
