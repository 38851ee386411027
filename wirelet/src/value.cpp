// Typed values: composing them in a connection's send buffer and decoding
// them from its held frame.
#include <cstdint>
#include <cstring>

#include "alloc.hpp"
#include "wirelet.h"

using namespace wirelet::detail;

namespace {

// The first byte of each encoded value. wirelet_read_data() hands it out unchanged as the value's
// type, so these numbers must agree with the WIRELET_TYPE constants that wirelet_read_params()
// compares against.
enum tag : uint8_t {
    tag_byte = 1,
    tag_short = 2,
    tag_long = 3,
    tag_string = 4,
    tag_blob = 5,
    // Only ever written; the decoder reports it as an unrecognised value.
    tag_double = 6,
};

// Where the next value of encoded_size bytes goes, or NULL when the payload
// has no room for it. The sizes are compared without adding them first, so
// a huge string or blob cannot wrap the test.
unsigned char *room_for(wirelet_connection *connection, size_t encoded_size)
{
    int used = connection->send_length;
    if (used < 0 || used > WIRELET_MAX_PAYLOAD)
        return nullptr;
    if (encoded_size > static_cast<size_t>(WIRELET_MAX_PAYLOAD - used))
        return nullptr;
    // send_length counts payload only; the two bytes skipped are the size prefix, filled in last.
    return connection->send_buffer + 2 + used;
}

// Call only after room_for() has granted the same size. From a reset buffer, a five-byte long
// moves send_length from 0 to 5 and send_pos from 2 to 7.
void commit(wirelet_connection *connection, size_t encoded_size)
{
    connection->send_length += static_cast<int>(encoded_size);
    connection->send_pos = connection->send_length + 2;
}

// Works by shifts, so the result does not depend on the host's byte order: 0x1234 is stored as 12
// 34.
template <typename Unsigned> void store_big_endian(unsigned char *at, Unsigned value)
{
    for (size_t i = sizeof(Unsigned); i > 0; --i) {
        at[i - 1] = static_cast<unsigned char>(value & 0xFF);
        value = static_cast<Unsigned>(value >> 8);
    }
}

template <typename Unsigned> Unsigned load_big_endian(const unsigned char *at)
{
    Unsigned value = 0;
    for (size_t i = 0; i < sizeof(Unsigned); ++i)
        value = static_cast<Unsigned>((value << 8) | at[i]);
    return value;
}

// Shared by the fixed-size writers: a tag, then the number, so a short takes three bytes and a
// double nine. On -1 (no connection or buffer) or -2 (no room) nothing has been written, and the
// message so far stays intact.
template <typename Unsigned>
int write_number(wirelet_connection *connection, tag value_tag, Unsigned value)
{
    if (!connection || !connection->send_buffer)
        return -1;
    constexpr size_t size = 1 + sizeof(Unsigned);
    unsigned char *at = room_for(connection, size);
    if (!at)
        return -2;
    at[0] = value_tag;
    store_big_endian(at + 1, value);
    commit(connection, size);
    return 0;
}

} // namespace

extern "C" {

wirelet_connection *wirelet_send_reset(wirelet_connection *connection)
{
    if (connection) {
        connection->send_length = 0;
        connection->send_pos = 2;
    }
    return connection;
}

// Returns 1 on success and 0 on failure, unlike the writers below, where 0 is success. The two
// ports are ordinary tagged longs and take the first ten payload bytes.
int wirelet_start_message(wirelet_connection *connection, int32_t port, int32_t answer_port)
{
    if (!connection || !connection->send_buffer)
        return 0;
    wirelet_send_reset(connection);
    wirelet_write_long(connection, port);
    wirelet_write_long(connection, answer_port);
    return 1;
}

int wirelet_write_byte(wirelet_connection *connection, uint8_t value)
{
    return write_number(connection, tag_byte, value);
}

int wirelet_write_short(wirelet_connection *connection, uint16_t value)
{
    return write_number(connection, tag_short, value);
}

int wirelet_write_long(wirelet_connection *connection, int32_t value)
{
    // Unsigned, so the shifts work on a plain bit pattern: -1 travels as FF FF FF FF and the
    // reader's cast restores it.
    return write_number(connection, tag_long, static_cast<uint32_t>(value));
}

int wirelet_write_double(wirelet_connection *connection, double value)
{
    uint64_t image;
    static_assert(sizeof image == sizeof value);
    // Copying the bytes is the defined way to get at the bits; reading the double through an
    // integer pointer is not.
    std::memcpy(&image, &value, sizeof image);
    return write_number(connection, tag_double, image);
}

int wirelet_write_string(wirelet_connection *connection, const char *text)
{
    if (!connection || !connection->send_buffer || !text)
        return -1;
    size_t length = std::strlen(text);
    if (length > WIRELET_MAX_PAYLOAD)
        return -2;
    // The tag and the closing NUL add two bytes: "hi" takes four. The NUL is sent because the
    // reader finds the end of the text by it.
    unsigned char *at = room_for(connection, length + 2);
    if (!at)
        return -2;
    at[0] = tag_string;
    std::memcpy(at + 1, text, length + 1);
    commit(connection, length + 2);
    return 0;
}

// Encoded as tag, 16-bit count and bytes, so the data may contain zeros. A null pointer is
// accepted when count is 0.
int wirelet_write_blob(wirelet_connection *connection, const void *bytes, unsigned int count)
{
    if (!connection || !connection->send_buffer || (!bytes && count > 0))
        return -1;
    if (count > WIRELET_MAX_PAYLOAD)
        return -2;
    // Widened before the addition so that it is done in size_t, as room_for() expects.
    unsigned char *at = room_for(connection, size_t{count} + 3);
    if (!at)
        return -2;
    at[0] = tag_blob;
    store_big_endian(at + 1, static_cast<uint16_t>(count));
    if (count > 0)
        std::memcpy(at + 3, bytes, count);
    commit(connection, size_t{count} + 3);
    return 0;
}

// Call once, after the last value. A ten-byte payload gets the prefix 00 0A and send_length
// becomes 12, the whole frame; a second call would count the prefix again. Reset before composing
// the next message.
void wirelet_fill_size(wirelet_connection *connection)
{
    if (!connection || !connection->send_buffer)
        return;
    store_big_endian(connection->send_buffer, static_cast<uint16_t>(connection->send_length));
    connection->send_length += 2;
}

// Returns 0 for an unrecognised value too, so callers must look at the type. As such a value is
// not consumed, a loop that waits only for the end would read it forever. Strings and blobs are
// not copied: their pointers lead into the receive buffer and last no longer than the frame held
// there.
int wirelet_read_data(wirelet_connection *connection, wirelet_value *value)
{
    if (!connection || !value)
        return -1;
    const unsigned char *frame = connection->receive_buffer;
    if (!frame)
        return -2;
    // read_pos counts from the start of the frame, prefix included, while receive_length leaves
    // the prefix out.
    int end = connection->receive_length + 2;
    int pos = connection->read_pos;
    if (pos < 0 || pos >= end) {
        value->type = WIRELET_TYPE_END;
        return -2;
    }
    // Every value is checked against the end of the held frame: a value
    // whose bytes would run past it is left unconsumed and reported as
    // unrecognised, like an unknown tag.
    const unsigned char *at = frame + pos;
    // Bytes after the tag. With a ten-byte payload end is 12, so a long at position 7 has exactly
    // the four it needs.
    int left = end - pos - 1;
    int size = 0;
    switch (at[0]) {
    case tag_byte:
        if (left < 1)
            break;
        value->value.as_byte = at[1];
        size = 2;
        break;
    case tag_short:
        if (left < 2)
            break;
        value->value.as_short = load_big_endian<uint16_t>(at + 1);
        size = 3;
        break;
    case tag_long:
        if (left < 4)
            break;
        value->value.as_long = static_cast<int32_t>(load_big_endian<uint32_t>(at + 1));
        size = 5;
        break;
    case tag_string: {
        // The search is bounded by the frame, so text without a NUL is refused rather than read
        // past the end.
        const void *nul = std::memchr(at + 1, 0, static_cast<size_t>(left));
        if (!nul)
            break;
        auto length = static_cast<int>(static_cast<const unsigned char *>(nul) - (at + 1));
        value->value.as_pointer = const_cast<unsigned char *>(at + 1);
        value->length = static_cast<uint16_t>(length);
        size = length + 2;
        break;
    }
    case tag_blob: {
        if (left < 2)
            break;
        int count = load_big_endian<uint16_t>(at + 1);
        // The count field itself uses two of the remaining bytes: a count of 5 needs left to be at
        // least 7.
        if (count > left - 2)
            break;
        value->value.as_pointer = const_cast<unsigned char *>(at + 3);
        value->length = static_cast<uint16_t>(count);
        size = count + 3;
        break;
    }
    default: break;
    }
    // Every decoded value takes at least two bytes, so zero can only mean that a case gave up.
    if (size == 0) {
        value->type = WIRELET_TYPE_UNKNOWN;
        return 0;
    }
    value->type = at[0];
    connection->read_pos = pos + size;
    return 0;
}

// Reads one value per format letter into an array the caller must free. On failure it returns NULL
// with a code in error: -1 no memory, -2 no value to read, -3 wrong type, -4 bad format. Success
// leaves error untouched. Values read before a failure stay consumed, as read_pos is not put back.
wirelet_value *wirelet_read_params(wirelet_connection *connection, const char *format, int *error)
{
    auto fail = [error](wirelet_value *values, int code) -> wirelet_value * {
        std::free(values);
        if (error)
            *error = code;
        return nullptr;
    };
    if (!format)
        return fail(nullptr, -4);
    size_t count = std::strlen(format);
    // One extra element holds the end marker, so an empty format still yields a valid array.
    auto *values = static_cast<wirelet_value *>(allocate((count + 1) * sizeof(wirelet_value)));
    if (!values)
        return fail(nullptr, -1);
    for (size_t i = 0; i < count; ++i) {
        // Runs before the letter is examined, so a bad letter past the end of the frame gives -2,
        // not -4.
        if (wirelet_read_data(connection, &values[i]) != 0)
            return fail(values, -2);
        int wanted;
        switch (format[i]) {
        // Negative switches off the type check below, so even an unrecognised value passes; the
        // next letter then meets the same bytes.
        case 'a': wanted = -1; break;
        case 'b': wanted = WIRELET_TYPE_BYTE; break;
        case 's': wanted = WIRELET_TYPE_SHORT; break;
        case 'l': wanted = WIRELET_TYPE_LONG; break;
        case 'c': wanted = WIRELET_TYPE_STRING; break;
        case 'n': wanted = WIRELET_TYPE_BLOB; break;
        default: return fail(values, -4);
        }
        if (wanted >= 0 && values[i].type != wanted)
            return fail(values, -3);
    }
    values[count].type = WIRELET_TYPE_END;
    return values;
}

} // extern "C"
