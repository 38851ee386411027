// Values as they travel: decoding a held frame, composing a message, and
// their text form for traces and test failures.
#include "zuvo_server/protocol.hpp"

#include <cstdio>

namespace zuvo::server {

std::string to_string(const value &v)
{
    // Ample for the longest number text, "l 0xFFFFFFFF", which takes 13 characters with its NUL.
    // Strings and blobs do not pass through it.
    char number[32];
    switch (v.type) {
    case value_type::byte:
        std::snprintf(number, sizeof number, "b %u", static_cast<unsigned>(v.number));
        return number;
    case value_type::short_:
        std::snprintf(number, sizeof number, "s %u", static_cast<unsigned>(v.number));
        return number;
    case value_type::long_:
        // Only longs are shown in hexadecimal: 16 reads "s 16" as a short and "l 0x10" as a long.
        std::snprintf(number, sizeof number, "l 0x%X", static_cast<unsigned>(v.number));
        return number;
    case value_type::string: return "c '" + v.bytes + "'";
    case value_type::blob: return "r " + std::to_string(v.bytes.size()) + " bytes";
    }
    // Reached only when the type holds a number outside the five enumerators.
    return "?";
}

std::string to_string(const std::vector<value> &values)
{
    std::string text;
    for (const value &v : values) {
        // The text of a value is never empty, so this holds back the comma for the first value
        // alone. An empty list gives "{}".
        if (!text.empty())
            text += ", ";
        text += to_string(v);
    }
    return "{" + text + "}";
}

std::ostream &operator<<(std::ostream &out, const value &v) { return out << to_string(v); }

std::vector<value> read_values(wirelet_connection *connection)
{
    std::vector<value> values;
    for (;;) {
        // Cleared on each round, so that nothing from the previous value remains in fields that
        // the decoder leaves untouched.
        wirelet_value decoded{};
        if (wirelet_read_data(connection, &decoded) != 0)
            break;
        // Has a meaning only for strings and blobs; the numeric cases do not use it.
        const auto *bytes = static_cast<const char *>(decoded.value.as_pointer);
        switch (decoded.type) {
        case WIRELET_TYPE_BYTE: values.push_back(byte_value(decoded.value.as_byte)); break;
        case WIRELET_TYPE_SHORT: values.push_back(short_value(decoded.value.as_short)); break;
        case WIRELET_TYPE_LONG:
            values.push_back(long_value(static_cast<uint32_t>(decoded.value.as_long)));
            break;
        case WIRELET_TYPE_STRING:
            // A null pointer becomes an empty string, since std::string must not be built from
            // one. Otherwise the bytes are copied, and the result does not depend on the
            // connection's buffer.
            values.push_back(string_value(bytes ? std::string(bytes, decoded.length) : ""));
            break;
        case WIRELET_TYPE_BLOB:
            values.push_back(blob_value(bytes ? std::string(bytes, decoded.length) : ""));
            break;
        default: return values; // unknown or truncated: nothing more can be read
        }
    }
    // The caller gets whatever was decoded up to the stop and no error, so a message cut short
    // shows only when its values are checked against the expected types.
    return values;
}

int send_values(wirelet_connection *target, uint32_t port, uint32_t answer_port,
                const std::vector<value> &values)
{
    // A connection that a server accepted has no send buffer: the server
    // composes in its own connection and sends from there to the client.
    wirelet_connection *connection = target;
    // A target with a send buffer of its own composes and sends by itself; the same holds when the
    // queue has no own connection to borrow.
    if (target && !target->send_buffer && target->queue && target->queue->own_connection)
        connection = target->queue->own_connection;
    // Success is 1 here, whereas the write functions below report it as 0.
    if (wirelet_start_message(connection, static_cast<int32_t>(port),
                              static_cast<int32_t>(answer_port)) != 1)
        return -1;
    for (const value &v : values) {
        // Starts as a failure, so a value whose type matches no case ends the message instead of
        // being left out silently.
        int written = -1;
        switch (v.type) {
        case value_type::byte:
            written = wirelet_write_byte(connection, static_cast<uint8_t>(v.number));
            break;
        case value_type::short_:
            written = wirelet_write_short(connection, static_cast<uint16_t>(v.number));
            break;
        case value_type::long_:
            written = wirelet_write_long(connection, static_cast<int32_t>(v.number));
            break;
        // A string is passed without a length and ends at its first NUL, so data that may contain
        // NUL bytes has to travel as a blob, which passes its size.
        case value_type::string: written = wirelet_write_string(connection, v.bytes.c_str()); break;
        case value_type::blob:
            written = wirelet_write_blob(connection, v.bytes.data(),
                                         static_cast<unsigned>(v.bytes.size()));
            break;
        }
        if (written != 0) {
            // The composing connection may be the server's own, shared by its clients, so a
            // half-written message must be reset before the next one is started there.
            wirelet_send_reset(connection);
            return -5;
        }
    }
    // When the message was composed in the server's connection, the target has to be named
    // separately, as the buffer does not belong to it.
    return connection == target ? wirelet_send(connection)
                                : wirelet_server_send(connection, target, 0);
}

} // namespace zuvo::server
