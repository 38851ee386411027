// Composing values in the send buffer and decoding them from a held frame.
#include <string>

#include "fixtures.hpp"

using namespace wirelet_test;

namespace {

// Owns a connection that belongs to no queue; the second argument, 1, gives it the send buffer the
// writers need. Pass a composer by reference, since a copy would close the same connection twice.
struct composer {
    wirelet_connection *connection;
    composer() : connection(wirelet_init_conn(nullptr, 1)) {}
    ~composer() { wirelet_close_connection(connection); }
    // Fills the payload with byte values until exactly room bytes are left.
    void leave_room(int room)
    {
        wirelet_send_reset(connection);
        int target = WIRELET_MAX_PAYLOAD - room;
        // Bytes take 2, shorts 3: bytes down to 3 or 4 left, then finish.
        while (target - connection->send_length >= 5)
            ASSERT_EQ(wirelet_write_byte(connection, 0xAA), 0);
        // For a target of 9 the loop goes 9, 7, 5, 3 and one short finishes it; for 10 it goes 10,
        // 8, 6, 4 and the two bytes written below do.
        if (target - connection->send_length == 3) {
            ASSERT_EQ(wirelet_write_short(connection, 1), 0);
        }
        while (target - connection->send_length >= 2)
            ASSERT_EQ(wirelet_write_byte(connection, 0xAA), 0);
        // An ASSERT returns only from the function it stands in, so this one must return void, and
        // a failure here does not stop the test that called it.
        ASSERT_EQ(connection->send_length, target);
    }
};

} // namespace

TEST(Compose, ExactPayloadBytes)
{
    composer c;
    // Starting a message returns 1 on success, where the writers return 0. Both ports have the top
    // bit set, to show that negative values keep all 32 bits.
    ASSERT_EQ(wirelet_start_message(c.connection, static_cast<int32_t>(0x80000000),
                                    static_cast<int32_t>(0x80000001)),
              1);
    ASSERT_EQ(wirelet_write_string(c.connection, "ab"), 0);
    // Each value is a tag byte followed by its data, high byte first: two longs of 5 bytes, then
    // tag, text and NUL for 4, which makes 14.
    EXPECT_EQ(composed_payload(c.connection),
              (bytes{3, 0x80, 0, 0, 0, 3, 0x80, 0, 0, 1, 4, 'a', 'b', 0}));
    // The first two bytes of the buffer are kept for the size prefix, so the write position is 14
    // + 2.
    EXPECT_EQ(c.connection->send_pos, 16);

    wirelet_send_reset(c.connection);
    EXPECT_EQ(c.connection->send_length, 0);
    EXPECT_EQ(c.connection->send_pos, 2);
    const unsigned char blob[] = {9, 8, 7};
    EXPECT_EQ(wirelet_write_byte(c.connection, 0xFE), 0);
    EXPECT_EQ(wirelet_write_short(c.connection, 0x1234), 0);
    EXPECT_EQ(wirelet_write_long(c.connection, -2), 0);
    EXPECT_EQ(wirelet_write_string(c.connection, ""), 0);
    EXPECT_EQ(wirelet_write_blob(c.connection, blob, 3), 0);
    EXPECT_EQ(wirelet_write_blob(c.connection, nullptr, 0), 0);
    EXPECT_EQ(wirelet_write_double(c.connection, 1.0), 0);
    // The sizes are 2 + 3 + 5 + 2 + 6 + 3 + 9 = 30. An empty string still takes its tag and NUL,
    // an empty blob its tag and two count bytes.
    EXPECT_EQ(composed_payload(c.connection),
              (bytes{1, 0xFE, 2, 0x12, 0x34, 3, 0xFF, 0xFF, 0xFF, 0xFE, 4, 0, 5, 0, 3,
                     9, 8,    7, 5,    0,    0, 6,    0x3F, 0xF0, 0,    0, 0, 0, 0, 0}));

    // The prefix receives the payload size, 30, high byte first. After this send_length counts the
    // whole frame, prefix included, and so becomes 32.
    wirelet_fill_size(c.connection);
    EXPECT_EQ(c.connection->send_buffer[0], 0);
    EXPECT_EQ(c.connection->send_buffer[1], 30);
    EXPECT_EQ(c.connection->send_length, 32);
}

TEST(Compose, RoomLimitsOfEveryWriter)
{
    struct room_case {
        const char *name;
        int size; // encoded size
        int (*write)(wirelet_connection *);
    };
    // These are static because the writers in the table are plain function pointers: a lambda
    // converts to one only if it captures nothing, and it can use static variables without
    // capturing them.
    static const std::string text_of_3(3, 't');
    static const unsigned char blob_bytes[4] = {};
    const room_case cases[] = {
        {"byte", 2, [](wirelet_connection *c) { return wirelet_write_byte(c, 1); }},
        {"short", 3, [](wirelet_connection *c) { return wirelet_write_short(c, 1); }},
        {"long", 5, [](wirelet_connection *c) { return wirelet_write_long(c, 1); }},
        {"double", 9, [](wirelet_connection *c) { return wirelet_write_double(c, 1.5); }},
        {"string", 5,
         [](wirelet_connection *c) { return wirelet_write_string(c, text_of_3.c_str()); }},
        {"blob", 7, [](wirelet_connection *c) { return wirelet_write_blob(c, blob_bytes, 4); }},
    };
    composer c;
    for (const room_case &rc : cases) {
        SCOPED_TRACE(rc.name);
        // With one byte too few the write must fail with -2 and leave payload and position as they
        // were; with exactly enough it must succeed and fill the frame to its last byte.
        c.leave_room(rc.size - 1);
        bytes before = composed_payload(c.connection);
        EXPECT_EQ(rc.write(c.connection), -2);
        EXPECT_EQ(composed_payload(c.connection), before);
        EXPECT_EQ(c.connection->send_pos, c.connection->send_length + 2);
        c.leave_room(rc.size);
        EXPECT_EQ(rc.write(c.connection), 0);
        EXPECT_EQ(c.connection->send_length, WIRELET_MAX_PAYLOAD);
        EXPECT_EQ(c.connection->send_pos, WIRELET_FRAME_SIZE);
    }
}

TEST(Compose, OversizedValuesAndBadArgumentsAreRefused)
{
    composer c;
    // A string costs two bytes beyond its text, tag and NUL, so the longest is the maximum payload
    // less 2. A blob costs three, tag and count, hence the limit of less 3 further down.
    std::string biggest(WIRELET_MAX_PAYLOAD - 2, 's');
    std::string too_big(WIRELET_MAX_PAYLOAD - 1, 's');
    std::vector<unsigned char> blob(WIRELET_MAX_PAYLOAD, 0);
    EXPECT_EQ(wirelet_write_string(c.connection, too_big.c_str()), -2);
    EXPECT_EQ(wirelet_write_blob(c.connection, blob.data(), WIRELET_MAX_PAYLOAD - 2), -2);
    // Adding the 3 bytes of overhead to this length in 32 bits would wrap round to 2 and seem to
    // fit.
    EXPECT_EQ(wirelet_write_blob(c.connection, blob.data(), 0xFFFFFFFFu), -2);
    EXPECT_EQ(c.connection->send_length, 0);
    EXPECT_EQ(wirelet_write_string(c.connection, biggest.c_str()), 0);
    // The string filled the payload, and the largest blob needs all of it again.
    wirelet_send_reset(c.connection);
    EXPECT_EQ(wirelet_write_blob(c.connection, blob.data(), WIRELET_MAX_PAYLOAD - 3), 0);

    // The blob has just filled the payload, so -1 instead of -2 shows that a null argument is told
    // apart from a lack of room.
    EXPECT_EQ(wirelet_write_string(c.connection, nullptr), -1);
    EXPECT_EQ(wirelet_write_long(nullptr, 1), -1);
    EXPECT_EQ(wirelet_start_message(nullptr, 1, 2), 0);
    EXPECT_EQ(wirelet_send_reset(nullptr), nullptr);
}

TEST(Compose, WithoutSendBufferStoresNothing)
{
    wirelet_connection *accepted = wirelet_init_conn(nullptr, 0);
    ASSERT_EQ(accepted->send_buffer, nullptr);
    EXPECT_EQ(wirelet_start_message(accepted, 1, 2), 0);
    EXPECT_EQ(wirelet_write_byte(accepted, 1), -1);
    EXPECT_EQ(wirelet_write_short(accepted, 1), -1);
    EXPECT_EQ(wirelet_write_long(accepted, 1), -1);
    EXPECT_EQ(wirelet_write_double(accepted, 1), -1);
    EXPECT_EQ(wirelet_write_string(accepted, "x"), -1);
    EXPECT_EQ(wirelet_write_blob(accepted, "x", 1), -1);
    // On a connection that can send, this call would add the prefix to send_length; here the
    // length must stay 0.
    wirelet_fill_size(accepted);
    EXPECT_EQ(accepted->send_length, 0);
    EXPECT_EQ(accepted->send_pos, 2);
    EXPECT_EQ(wirelet_create_send_message_element(accepted), nullptr);
    wirelet_close_connection(accepted);
}

TEST(Decode, EveryTypeThenTheEnd)
{
    composer c;
    const unsigned char blob[] = {1, 0, 2};
    // The text "hi" starts at payload index 11, after 2 + 3 + 5 bytes of numbers and its own tag;
    // the pointer check below relies on that offset.
    hold_payload(c.connection,
                 bytes{1,   200, 2, 0xAB, 0xCD, 3, 0x80, 0, 0,       1,       4,
                       'h', 'i', 0, 4,    0,    5, 0,    3, blob[0], blob[1], blob[2]});
    wirelet_value v{};
    ASSERT_EQ(wirelet_read_data(c.connection, &v), 0);
    EXPECT_EQ(v.type, WIRELET_TYPE_BYTE);
    EXPECT_EQ(v.value.as_byte, 200);
    ASSERT_EQ(wirelet_read_data(c.connection, &v), 0);
    EXPECT_EQ(v.type, WIRELET_TYPE_SHORT);
    EXPECT_EQ(v.value.as_short, 0xABCD);
    ASSERT_EQ(wirelet_read_data(c.connection, &v), 0);
    EXPECT_EQ(v.type, WIRELET_TYPE_LONG);
    EXPECT_EQ(v.value.as_long, static_cast<int32_t>(0x80000001));
    ASSERT_EQ(wirelet_read_data(c.connection, &v), 0);
    EXPECT_EQ(v.type, WIRELET_TYPE_STRING);
    EXPECT_STREQ(static_cast<const char *>(v.value.as_pointer), "hi");
    EXPECT_EQ(v.length, 2);
    // The pointer is into the held frame: nothing is copied.
    EXPECT_EQ(v.value.as_pointer, c.connection->receive_buffer + 2 + 11);
    ASSERT_EQ(wirelet_read_data(c.connection, &v), 0);
    EXPECT_EQ(v.type, WIRELET_TYPE_STRING);
    EXPECT_EQ(v.length, 0);
    ASSERT_EQ(wirelet_read_data(c.connection, &v), 0);
    EXPECT_EQ(v.type, WIRELET_TYPE_BLOB);
    EXPECT_EQ(v.length, 3);
    EXPECT_EQ(memcmp(v.value.as_pointer, blob, 3), 0);
    int end_pos = c.connection->read_pos;
    // The type is spoiled before each call to prove that the call itself writes the end marker.
    // Reading at the end can be repeated and does not move the position.
    for (int again = 0; again < 2; ++again) {
        v.type = 99;
        EXPECT_EQ(wirelet_read_data(c.connection, &v), -2);
        EXPECT_EQ(v.type, WIRELET_TYPE_END);
        EXPECT_EQ(c.connection->read_pos, end_pos);
    }
    EXPECT_EQ(wirelet_read_data(c.connection, nullptr), -1);
    EXPECT_EQ(wirelet_read_data(nullptr, &v), -1);
    // The pointer is cleared as well as freed, because the connection lives on until the composer
    // closes it. With no frame held the result is also -2, but the value is left untouched, unlike
    // at the end of a frame.
    free(c.connection->receive_buffer);
    c.connection->receive_buffer = nullptr;
    v.type = 99;
    EXPECT_EQ(wirelet_read_data(c.connection, &v), -2);
    EXPECT_EQ(v.type, 99);
}

TEST(Decode, UnknownAndTruncatedValuesAreNotConsumed)
{
    // Each payload starts with a long (consumed) and ends with a value whose
    // bytes would run past the frame, or whose tag is unknown.
    struct truncation {
        const char *name;
        bytes tail;
    };
    // The double has all its 8 data bytes and is still expected as unknown: the writers can encode
    // tag 6, but this reader does not decode it.
    const truncation cases[] = {
        {"unknown tag", {9, 1, 2}},
        {"double tag", {6, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"byte without data", {1}},
        {"short with one byte", {2, 1}},
        {"long with three bytes", {3, 1, 2, 3}},
        {"string without NUL", {4, 'a', 'b'}},
        {"string tag alone", {4}},
        {"blob count cut", {5, 0}},
        {"blob longer than frame", {5, 0, 4, 1, 2, 3}},
        {"blob count huge", {5, 0xFF, 0xFF}},
    };
    composer c;
    for (const truncation &t : cases) {
        SCOPED_TRACE(t.name);
        bytes payload = enc_long(7);
        payload.insert(payload.end(), t.tail.begin(), t.tail.end());
        hold_payload(c.connection, payload);
        wirelet_value v{};
        ASSERT_EQ(wirelet_read_data(c.connection, &v), 0);
        // The call returns 0 for such a value and stays at position 7, the prefix plus the 5-byte
        // long. A reader that watches only the return value would loop for ever, so it must check
        // the type too.
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(wirelet_read_data(c.connection, &v), 0);
            EXPECT_EQ(v.type, WIRELET_TYPE_UNKNOWN);
            EXPECT_EQ(c.connection->read_pos, 7);
        }
    }
}

TEST(Decode, ReadParamsResultsAndErrors)
{
    struct params_case {
        const char *format;
        bytes payload;
        int error;    // 0: success
        int read_pos; // after the call
    };
    bytes two_longs = enc_long(1);
    bytes second = enc_long(2);
    two_longs.insert(two_longs.end(), second.begin(), second.end());
    // The error is -2 when the values run out, -3 when a value has another type than its letter
    // asks for, and -4 for a letter that is not known. The letter "a" accepts even an unknown
    // value, which is not consumed, so the position stays at 2. In "lc" the long and the 3-byte
    // string lead to 2 + 5 + 3 = 10.
    const params_case cases[] = {
        {"ll", two_longs, 0, 12},
        {"lx", two_longs, -4, 12}, // both longs consumed before the letter is judged
        {"lll", two_longs, -2, 12},
        {"lb", two_longs, -3, 12},
        {"a", enc_byte(5), 0, 4},
        {"", two_longs, 0, 2},
        {"a", {9}, 0, 2},
        {"b", {9}, -3, 2},
        {"lc", {3, 0, 0, 0, 1, 4, 'x', 0}, 0, 10},
    };
    composer c;
    for (const params_case &pc : cases) {
        SCOPED_TRACE(pc.format);
        hold_payload(c.connection, pc.payload);
        int error = 12345;
        wirelet_value *values = wirelet_read_params(c.connection, pc.format, &error);
        EXPECT_EQ(c.connection->read_pos, pc.read_pos);
        if (pc.error) {
            EXPECT_EQ(values, nullptr);
            EXPECT_EQ(error, pc.error);
            continue;
        }
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(error, 12345); // untouched on success
        // The array has one element more than the format has letters, so even an empty format
        // yields an array holding just the end marker. The caller owns it and releases it with
        // free.
        EXPECT_EQ(values[strlen(pc.format)].type, WIRELET_TYPE_END);
        free(values);
    }
    // The error pointer is optional and may be null.
    hold_payload(c.connection, enc_byte(5));
    wirelet_value *values = wirelet_read_params(c.connection, "a", nullptr);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values[0].type, WIRELET_TYPE_BYTE);
    EXPECT_EQ(values[0].value.as_byte, 5);
    free(values);
    int error = 0;
    // A null connection reports -2, the same code as running out of values.
    EXPECT_EQ(wirelet_read_params(nullptr, "l", &error), nullptr);
    EXPECT_EQ(error, -2);
}
