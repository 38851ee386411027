// Value decoding and wirelet_read_params on arbitrary frames. The first byte
// of the input picks a format for wirelet_read_params; the rest is the
// payload. Every decoded value must lie inside the frame, strings must end
// with their NUL inside it, and the read position must only move forward.
#include "common.hpp"

namespace {

constexpr char k_letters[] = "abslcnx";

void walk_values(wirelet_connection *connection)
{
    const unsigned char *frame = connection->receive_buffer;
    const int end = connection->receive_length + 2;
    for (;;) {
        int before = connection->read_pos;
        wirelet_value value{};
        int result = wirelet_read_data(connection, &value);
        if (result == -2) {
            fuzz::check(value.type == WIRELET_TYPE_END && before >= end);
            return;
        }
        fuzz::check(result == 0);
        if (value.type == WIRELET_TYPE_UNKNOWN) {
            // Not consumed: a reader can never get past it.
            fuzz::check(connection->read_pos == before);
            return;
        }
        fuzz::check(value.type >= WIRELET_TYPE_BYTE && value.type <= WIRELET_TYPE_BLOB);
        fuzz::check(connection->read_pos > before && connection->read_pos <= end);
        if (value.type == WIRELET_TYPE_STRING || value.type == WIRELET_TYPE_BLOB) {
            auto *at = static_cast<const unsigned char *>(value.value.as_pointer);
            fuzz::check(at > frame + before && at + value.length <= frame + end);
            if (value.type == WIRELET_TYPE_STRING)
                fuzz::check(at[value.length] == 0 &&
                            strlen(reinterpret_cast<const char *>(at)) == value.length);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > WIRELET_MAX_PAYLOAD)
        return 0;
    static fuzz::link link;
    wirelet_connection *connection = link.connection;

    fuzz::hold_payload(connection, data + 1, size - 1);
    walk_values(connection);

    // The format: up to 7 letters from the selector byte and the payload's
    // first bytes, one of them possibly not a format letter.
    char format[8]{};
    size_t letters = data[0] % 8;
    for (size_t i = 0; i < letters; ++i)
        format[i] = k_letters[(i + 1 < size ? data[i + 1] : data[0]) % (sizeof k_letters - 1)];
    connection->read_pos = 2;
    int error = 0;
    wirelet_value *values = wirelet_read_params(connection, format, &error);
    if (values) {
        fuzz::check(values[letters].type == WIRELET_TYPE_END);
        // Only 'a' (any) accepts an unrecognised value.
        for (size_t i = 0; i < letters; ++i)
            fuzz::check(values[i].type >= WIRELET_TYPE_BYTE &&
                        (values[i].type <= WIRELET_TYPE_BLOB ||
                         (values[i].type == WIRELET_TYPE_UNKNOWN && format[i] == 'a')));
        free(values);
    } else {
        fuzz::check(error == -2 || error == -3 || error == -4);
    }
    return 0;
}
