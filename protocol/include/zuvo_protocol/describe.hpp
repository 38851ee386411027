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

#include "zuvo_protocol/code_names.hpp"
#include "zuvo_protocol/table.hpp"

namespace zuvo::protocol {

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
class fixed_text {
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

// The length of the well-formed UTF-8 sequence at text (shortest form, no
// surrogate, at most U+10FFFF), or 0 when the byte there starts none.
constexpr size_t utf8_sequence(const unsigned char *text, size_t left)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || length > left)
        return 0;
    // The second byte's range also rules out the overlong forms, the
    // surrogates and what lies beyond U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (text[1] < low || text[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

// A text in double quotes on one line, whatever its bytes: quotes and
// backslashes escaped, control characters and bytes that are not UTF-8 as
// \xNN, so that a reader tells "\xFF" sent from a broken text apart from
// what a terminal would make of it. The trace and the scene dump both print
// texts through this.
template <class Sink> void append_quoted(Sink &out, const char *bytes, size_t length)
{
    out.append("\"", 1);
    const auto *text = reinterpret_cast<const unsigned char *>(bytes);
    size_t i = 0;
    while (i < length) {
        const unsigned char ch = text[i];
        size_t sequence = utf8_sequence(text + i, length - i);
        if (sequence == 0 || ch < 0x20 || ch == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(ch));
            out.append(escaped, 4);
            ++i;
            continue;
        }
        if (ch == '"' || ch == '\\')
            out.append("\\", 1);
        out.append(bytes + i, sequence);
        i += sequence;
    }
    out.append("\"", 1);
}

// Strings quoted as above, so that a message stays one line; blobs by size.
template <class Sink> void append_value(Sink &out, const shown_value &v)
{
    switch (v.type) {
    case wire::string: append_quoted(out, v.bytes, v.length); return;
    case wire::blob: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "<%zu bytes>", v.length);
        append(out, buffer);
        return;
    }
    default: append_number(out, v.type, v.number); return;
    }
}

// How a named number reads best: ports, flags and uids as the hexadecimal
// that the headers use, positions signed, the rest as counted. Tabs and
// timers travel as the low 16 bits of their uid and read as the whole uid,
// as the server's dump and the client's calls have them.
enum class number_style : uint8_t { plain, hex, position, tab_uid, timer_uid };

constexpr uint32_t k_tab_uid_bits = 0x20000000;
constexpr uint32_t k_timer_uid_bits = 0x30000000;

constexpr bool ends_with(const char *text, const char *tail)
{
    size_t a = 0, b = 0;
    while (text[a] != '\0')
        ++a;
    while (tail[b] != '\0')
        ++b;
    if (b > a)
        return false;
    for (size_t i = 0; i < b; ++i)
        if (text[a - b + i] != tail[i])
            return false;
    return true;
}

constexpr number_style style_of(const char *name)
{
    if (same_name(name, "tab"))
        return number_style::tab_uid;
    if (same_name(name, "timer"))
        return number_style::timer_uid;
    if (ends_with(name, "port") || ends_with(name, "flags") || ends_with(name, "flag") ||
        ends_with(name, "uid") || same_name(name, "widget") || same_name(name, "block") ||
        same_name(name, "bus_value") || same_name(name, "request"))
        return number_style::hex;
    if (same_name(name, "x") || same_name(name, "y") || ends_with(name, "_x") ||
        ends_with(name, "_y"))
        return number_style::position;
    return number_style::plain;
}

template <class Sink> void append_styled_value(Sink &out, number_style style, const shown_value &v)
{
    char buffer[24];
    if (v.type == wire::string || v.type == wire::blob)
        style = number_style::plain;
    switch (style) {
    case number_style::tab_uid:
    case number_style::timer_uid: {
        uint32_t bits = style == number_style::tab_uid ? k_tab_uid_bits : k_timer_uid_bits;
        std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(v.number | bits));
        append(out, buffer);
        return;
    }
    case number_style::hex:
        std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(v.number));
        append(out, buffer);
        return;
    case number_style::position:
        // A short travels unsigned; a position of -20 arrives as 65516.
        std::snprintf(buffer, sizeof buffer, "%d",
                      v.type == wire::short_ ? static_cast<int>(static_cast<int16_t>(v.number))
                                             : static_cast<int>(static_cast<int32_t>(v.number)));
        append(out, buffer);
        return;
    case number_style::plain: break;
    }
    append_value(out, v);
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
            append_styled_value(out, style_of(f->name), value_at(i));
        } else {
            append_value(out, value_at(i));
        }
    }
}

// Requests whose client function takes their values in another order than
// the wire carries them: the wire positions in the order of the function's
// arguments, so that a trace line reads like the call that sent it.
struct argument_order {
    uint32_t code;
    uint8_t positions[16];
    size_t count;
};

inline constexpr argument_order k_argument_orders[] = {
    // tab, x, y, picture, flags, event_port
    {ZUVO_REQUEST_NEW_PICTURE, {0, 1, 2, 5, 3, 4}, 6},
    // tab, x, y, width, height, text, colour, flags, event_port
    {ZUVO_REQUEST_NEW_LABEL, {0, 1, 2, 3, 4, 7, 8, 9, 10, 5, 6}, 11},
    // widget, text, flags
    {ZUVO_REQUEST_SET_LABEL_TEXT, {0, 2, 1}, 3},
    // tab, x, y, width, height, picture, text, colours, flags, event_port
    {ZUVO_REQUEST_NEW_BUTTON, {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 5, 6}, 16},
    // tab, x, y, width, height, colour, flags, event_port
    {ZUVO_REQUEST_NEW_COLOR_AREA, {0, 1, 2, 3, 4, 7, 8, 9, 10, 5, 6}, 11},
    // widget, first, the pixels, flags
    {ZUVO_REQUEST_UPDATE_DRAWABLE, {0, 1, 3, 2}, 4},
    // the interval (timer_value_1), the value (timer_value_2), the flag
    {ZUVO_REQUEST_CREATE_TIMER, {1, 0, 2}, 3},
};

// Null when the function takes the values as the wire carries them.
constexpr const argument_order *find_argument_order(uint32_t code)
{
    for (const argument_order &order : k_argument_orders)
        if (order.code == code)
            return &order;
    return nullptr;
}

// Each order names every value of its request once.
constexpr bool orders_are_permutations()
{
    for (const argument_order &order : k_argument_orders) {
        size_t at = request_position(order.code);
        if (at == k_request_count || k_requests[at].values.count != order.count ||
            k_requests[at].repeated.count != 0)
            return false;
        for (size_t value = 0; value < order.count; ++value) {
            size_t seen = 0;
            for (size_t i = 0; i < order.count; ++i)
                seen += order.positions[i] == value;
            if (seen != 1)
                return false;
        }
    }
    return true;
}
static_assert(orders_are_permutations());

// The values of a request after its answer port, in the order of its
// function's arguments; a request with more or fewer values than its entry
// (malformed) in the order they came.
template <class Sink, class ValueAt>
void append_request_fields(Sink &out, const request_entry *entry, size_t count, ValueAt value_at)
{
    const argument_order *order = entry ? find_argument_order(entry->code) : nullptr;
    auto wire_position = [&](size_t i) {
        return order && count == order->count ? size_t(order->positions[i]) : i;
    };
    append_fields(
        out, count, [&](size_t i) { return entry ? field_at(*entry, wire_position(i)) : nullptr; },
        [&](size_t i) { return value_at(wire_position(i)); });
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

// ---------------------------------------------------------------------------
// Whole lines, the same for the server's trace and the client's debug trace

// "zuvo_new_tab answer_port=0x80000003" and the space before the values.
template <class Sink>
void append_request_head(Sink &out, const char *function, uint32_t answer_port, size_t count)
{
    char head[24];
    append(out, function ? function : "unknown-request");
    std::snprintf(head, sizeof head, " answer_port=0x%X", static_cast<unsigned>(answer_port));
    append(out, head);
    if (count > 0)
        out.append(" ", 1);
}

// "zuvo_new_tab answer_port=0x80000003 ..." for a request.
template <class Sink, class ValueAt>
void append_request_line(Sink &out, uint32_t code, uint32_t answer_port, size_t count,
                         ValueAt value_at)
{
    const request_entry *entry = find_request(code);
    append_request_head(out, entry ? entry->function : nullptr, answer_port, count);
    append_request_fields(out, entry, count, value_at);
}

// "reply port=0x80000003 ZUVO_SR_NEW_WIDGET uid=0x10000004" for a reply.
template <class Sink> void append_reply_line(Sink &out, uint32_t port, uint32_t kind, uint32_t v)
{
    char text[48];
    std::snprintf(text, sizeof text, "reply port=0x%X ", static_cast<unsigned>(port));
    append(out, text);
    if (kind == ZUVO_SR_NEW_WIDGET) {
        std::snprintf(text, sizeof text, "ZUVO_SR_NEW_WIDGET uid=0x%X", static_cast<unsigned>(v));
        append(out, text);
        return;
    }
    append(out, "ZUVO_SR_ERROR ");
    const char *name = zuvo::names::result_name(v);
    append(out, name ? name : "?");
}

// The start of a message the server sends on its own: an event or a
// notification (whose code comes first among the values and is printed by
// name), a widget event or a bus notice (no code). Returns how many values
// the head took.
template <class Sink>
size_t append_message_head(Sink &out, route via, uint32_t port, uint32_t code, size_t count)
{
    const char *head = via == route::widget_event   ? k_widget_event.name
                       : via == route::bus_notice   ? k_bus_notice.name
                       : via == route::notification ? "notification"
                                                    : "event";
    char text[24];
    std::snprintf(text, sizeof text, " port=0x%X", static_cast<unsigned>(port));
    append(out, head);
    append(out, port == 0 ? " port=0" : text);
    size_t from = 0;
    if (via == route::event || via == route::notification) {
        const char *name = zuvo::names::event_name(code);
        out.append(" ", 1);
        append(out, name ? name : "unknown-event");
        from = count > 0 ? 1 : 0;
    }
    if (count > from)
        out.append(" ", 1);
    return from;
}

template <class Sink, class ValueAt>
void append_message_line(Sink &out, route via, uint32_t port, size_t count, ValueAt value_at)
{
    uint32_t code = count > 0 ? value_at(0).number : 0;
    size_t from = append_message_head(out, via, port, code, count);
    const message_entry *entry = via == route::widget_event ? &k_widget_event
                                 : via == route::bus_notice ? &k_bus_notice
                                                            : find_event(code);
    append_message_fields(out, entry, count - from, [&](size_t i) { return value_at(from + i); });
}

// Reads the values of a payload as encoded on the bus, for a trace that
// sees only bytes. False at the end or at a value that does not decode.
class payload_reader {
public:
    payload_reader(const unsigned char *bytes, size_t length) : m_p(bytes), m_end(bytes + length) {}
    bool next(shown_value &v)
    {
        if (m_p >= m_end)
            return false;
        size_t left = size_t(m_end - m_p) - 1;
        const unsigned char *d = m_p + 1;
        v = {static_cast<wire>(*m_p), 0, nullptr, 0};
        size_t used;
        switch (v.type) {
        case wire::byte:
            used = 1;
            if (left < used)
                return false;
            v.number = d[0];
            break;
        case wire::short_:
            used = 2;
            if (left < used)
                return false;
            v.number = uint32_t(d[0]) << 8 | d[1];
            break;
        case wire::long_:
            used = 4;
            if (left < used)
                return false;
            v.number = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
            break;
        case wire::string: {
            const void *nul = std::memchr(d, 0, left);
            if (!nul)
                return false;
            v.bytes = reinterpret_cast<const char *>(d);
            v.length = size_t(static_cast<const unsigned char *>(nul) - d);
            used = v.length + 1;
            break;
        }
        case wire::blob:
            if (left < 2 || left - 2 < (size_t(d[0]) << 8 | d[1]))
                return false;
            v.length = size_t(d[0]) << 8 | d[1];
            v.bytes = reinterpret_cast<const char *>(d + 2);
            used = v.length + 2;
            break;
        default: return false;
        }
        m_p = d + used;
        return true;
    }

private:
    const unsigned char *m_p;
    const unsigned char *m_end;
};

} // namespace zuvo::protocol
