// The exact output of the printing functions.
#include "fixture.hpp"

namespace zuvo_test {
namespace {

TEST(Print, ErrorNames)
{
    struct print_case {
        uint32_t code;
        uint8_t print_success;
        const char *printed;
    };
    const print_case cases[] = {
        {0xC0000000, 0, ""},
        {0xC0000000, 1, "No error\n"},
        {5, 1, "Not an error: 5\n"},
        {0x2000ABCD, 1, "Not an error: 2000ABCD\n"},
        {0x20000001, 0, ""},
        {0xC0000001, 0, "ERROR_ASYNC_RESPONSE\n"},
        {0xC000000E, 1, "ERROR_NO_VISIBLE_TAB\n"},
        {0xC0000010, 0, "ERROR_DESTROY_DELAYED\n"},
        {0xC0000011, 0, "Unknown error C0000011\n"},
        {0xC0000012, 0, "ERROR_FILE_NOT_FOUND\n"},
        {0xC0000015, 0, "ZUVO_ERROR_INCORRECT_BLOB_SIZE\n"},
        {0xC0000019, 0, "ERROR_CANT_SHARE_MEM\n"},
        {0xC000001A, 0, "Unknown error C000001A\n"},
        {0xC000001B, 1, "Unknown error C000001B\n"},
        {0xC000001C, 0, "ZUVO_ERROR_BUS_ALREADY_REGISTERED\n"},
        {0xC0000025, 0, "ZUVO_ERROR_INVALID_IPC_MESSAGE_FORMAT\n"},
        {0xC0000026, 0, "Unknown error C0000026\n"},
        {0xFFFFFFFF, 0, "Unknown error FFFFFFFF\n"},
    };
    for (const print_case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(captured_stdout([&] { zuvo_print_error(c.code, c.print_success); }), c.printed);
    }
}

TEST(Print, EventNames)
{
    const std::pair<uint32_t, const char *> cases[] = {
        {0x80000000, "ZUVO_SR_INIT"},
        {0x80000004, "ZUVO_SR_DESTROYED_CLIENT"},
        {0x8000000B, "ZUVO_SR_TAB_DRAG"},
        {0x8000000C, "Unknown event -2147483636"},
        {0x8000000D, "ZUVO_SR_NEW_WIDGET"},
        {0x8000000E, "Unknown event -2147483634"},
        {7, "Unknown event 7"},
    };
    for (const auto &[code, printed] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(captured_stdout([&] { zuvo_print_event(code); }), printed);
    }
}

TEST(Print, ValueTypes)
{
    char text[] = "hello";
    char blob[] = {'a', 'b', '\0', 'c'};
    char unterminated[] = {'x', 'y', 'z'};
    auto make = [](int type, uint32_t number, void *pointer, uint16_t length) {
        wirelet_value v{};
        v.type = type;
        if (type == WIRELET_TYPE_BYTE)
            v.value.as_byte = static_cast<uint8_t>(number);
        else if (type == WIRELET_TYPE_SHORT)
            v.value.as_short = static_cast<uint16_t>(number);
        else if (type == WIRELET_TYPE_LONG)
            v.value.as_long = static_cast<int32_t>(number);
        else
            v.value.as_pointer = pointer;
        v.length = length;
        return v;
    };
    const std::pair<wirelet_value, const char *> cases[] = {
        {make(WIRELET_TYPE_BYTE, 0xAB, nullptr, 0), "uint8_t AB "},
        {make(WIRELET_TYPE_SHORT, 0x1F, nullptr, 0), "uint16_t 1F "},
        {make(WIRELET_TYPE_LONG, 0xC0000001, nullptr, 0), "uint32_t C0000001 "},
        {make(WIRELET_TYPE_STRING, 0, text, 5), "string (5) 'hello' "},
        {make(WIRELET_TYPE_BLOB, 0, blob, 4), "BLOB (4) 'ab' "},
        {make(WIRELET_TYPE_BLOB, 0, unterminated, 2), "BLOB (2) 'xy' "},
        {make(WIRELET_TYPE_END, 0, nullptr, 0), ""},
        {make(WIRELET_TYPE_UNKNOWN, 0, nullptr, 0), ""},
    };
    for (const auto &[v, printed] : cases) {
        SCOPED_TRACE(printed);
        EXPECT_EQ(captured_stdout([&] { zuvo_print_type(&v); }), printed);
    }
}

} // namespace
} // namespace zuvo_test
