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
    // A flag of 0 silences the success code and values below it, such as 0x20000001, but not
    // errors. The unknown rows include gaps inside the table (0xC0000011, 0xC000001A) and the
    // first code past its end (0xC0000027). Numbers print in upper-case hexadecimal without a
    // prefix.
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
        {0xC0000026, 0, "ERROR_TIMED_OUT\n"},
        {0xC0000027, 0, "Unknown error C0000027\n"},
        {0xFFFFFFFF, 0, "Unknown error FFFFFFFF\n"},
    };
    for (const print_case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(captured_stdout([&] { zuvo_print_error(c.code, c.print_success); }), c.printed);
    }
}

TEST(Print, EventNames)
{
    // Event names print without a newline, unlike error names. Unknown events print as signed
    // decimals: 0x8000000C is 2147483660, and less 2^32 that is -2147483636. It is also a gap
    // between two named events.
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
    // The zero byte inside the blob ends the printed text early: the length shown is 4 but only
    // 'ab' follows.
    char blob[] = {'a', 'b', '\0', 'c'};
    // There is no terminator, and the row below gives a length of 2, so a printer that ran past
    // the length would show the 'z'.
    char unterminated[] = {'x', 'y', 'z'};
    auto make = [](int type, uint32_t number, void *pointer, uint16_t length) {
        wirelet_value v{};
        v.type = type;
        // The number has to go into the union member that matches the type, since that is the one
        // the printer reads; string, blob and the remaining types take the pointer instead.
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
    // Each printed value ends in a space so that several can follow one another on a line. The end
    // marker and the unknown type print nothing.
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
        // The expected text serves as the label, so the two rows that print nothing share an empty
        // one.
        SCOPED_TRACE(printed);
        EXPECT_EQ(captured_stdout([&] { zuvo_print_type(&v); }), printed);
    }
}

// Each named code next to the spelling of its macro: the name a program gets
// back is the one it would write in its source.
#define NAMED(code)                                                                                \
    {                                                                                              \
        code, #code                                                                                \
    }
// In NAMED, #code keeps the argument's spelling while the plain code expands to its value, so a
// pair cannot drift apart. The macro has to be given the code's own name directly; passed through
// another macro, it would already be expanded to a number. Codes defined without a name, such as
// ERROR_INVALID_ARGUMENT, stay out of this table and are checked for null further down.
const std::pair<uint32_t, const char *> k_named_results[] = {
    NAMED(ERROR_ASYNC_RESPONSE),
    NAMED(ERROR_CANT_SEND_DATA),
    NAMED(ERROR_CANT_READ_DATA),
    NAMED(ERROR_INCORRECT_FORMAT),
    NAMED(ERROR_INCORRECT_ANSWER_FORMAT),
    NAMED(ERROR_CANT_LOAD_PICTURE),
    NAMED(ERROR_TOO_MANY_WIDGETS),
    NAMED(ERROR_NO_MEMORY),
    NAMED(ERROR_INVALID_WINDOW_SIZE),
    NAMED(ERROR_RESTRICTED_COMMAND),
    NAMED(ERROR_WINDOW_OUT_OF_RANGE),
    NAMED(ERROR_INVALID_UID),
    NAMED(ERROR_INVALID_TAB_UID),
    NAMED(ERROR_NO_VISIBLE_TAB),
    NAMED(ERROR_CANT_CREATE_TAB),
    NAMED(ERROR_DESTROY_DELAYED),
    NAMED(ERROR_FILE_NOT_FOUND),
    NAMED(ERROR_OLD_WINDOW_HAS_NO_FG),
    NAMED(ERROR_INVALID_SWAP_MODE),
    NAMED(ZUVO_ERROR_INCORRECT_BLOB_SIZE),
    NAMED(ERROR_SHMEM_IN_USE),
    NAMED(ERROR_INVALID_SHAREMEM_UID),
    NAMED(ERROR_SHAREMEM_HAS_NO_ALPHA),
    NAMED(ERROR_CANT_SHARE_MEM),
    NAMED(ZUVO_ERROR_BUS_ALREADY_REGISTERED),
    NAMED(ZUVO_ERROR_CANT_RESERVE_UID),
    NAMED(ZUVO_ERROR_INVALID_BUS),
    NAMED(ZUVO_ERROR_NO_OWNER),
    NAMED(ZUVO_ERROR_ALREADY_SUBSCRIBED),
    NAMED(ZUVO_ERROR_NOT_SUBSCRIBED),
    NAMED(ZUVO_ERROR_NOT_ALLOWED_TO_SEND),
    NAMED(ZUVO_ERROR_INVALID_IPC_PORT),
    NAMED(ZUVO_ERROR_INVALID_IPC_ANSWER_PORT),
    NAMED(ZUVO_ERROR_INVALID_IPC_MESSAGE_FORMAT),
    NAMED(ERROR_TIMED_OUT),
};
// These values are not contiguous: 0x8000000C, between ZUVO_SR_TAB_DRAG and ZUVO_SR_NEW_WIDGET,
// has no name.
const std::pair<uint32_t, const char *> k_named_events[] = {
    NAMED(ZUVO_SR_INIT),
    NAMED(ZUVO_SR_ERROR),
    NAMED(ZUVO_SR_NEW_RESOLUTION),
    NAMED(ZUVO_SR_NEW_CLIENT),
    NAMED(ZUVO_SR_DESTROYED_CLIENT),
    NAMED(ZUVO_SR_MOVED_TO_BG),
    NAMED(ZUVO_SR_MOVED_TO_FG),
    NAMED(ZUVO_SR_TOUCH_EVENT),
    NAMED(ZUVO_SR_EXIT),
    NAMED(ZUVO_SR_TIMER),
    NAMED(ZUVO_SR_SCROLL),
    NAMED(ZUVO_SR_TAB_DRAG),
    NAMED(ZUVO_SR_NEW_WIDGET),
};
#undef NAMED

TEST(Names, EveryNamedCodeGivesItsMacrosSpelling)
{
    // Success is checked apart from the table because its text is a phrase and not the spelling of
    // its macro.
    EXPECT_STREQ(zuvo_error_name(ZUVO_NO_ERROR), "No error");
    for (const auto &[code, name] : k_named_results) {
        SCOPED_TRACE(name);
        EXPECT_STREQ(zuvo_error_name(code), name);
    }
    for (const auto &[code, name] : k_named_events) {
        SCOPED_TRACE(name);
        EXPECT_STREQ(zuvo_event_name(code), name);
    }
}

TEST(Names, CodesWithoutANameGiveNull)
{
    // The values sit on both sides of the table's edges and in its gaps: 0xBFFFFFFF is one below
    // the success code, 0xC0000027 one past the last named error. A braced list in a loop needs a
    // single element type, hence the explicit uint32_t around the two macros.
    for (uint32_t code :
         {0u, 5u, 0x10000004u, 0xBFFFFFFFu, 0xC0000011u, uint32_t{ERROR_PIXEL_OUT_OF_RANGE},
          uint32_t{ERROR_INVALID_ARGUMENT}, 0xC0000027u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(zuvo_error_name(code), nullptr);
    }
    // 0x7FFFFFFF lies just below the first event, and 0xC0000000 is the success code, which has a
    // name as a result but none as an event.
    for (uint32_t code : {0u, 7u, 0x7FFFFFFFu, 0x8000000Cu, 0x8000000Eu, 0xC0000000u}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(zuvo_event_name(code), nullptr);
    }
}

// The printing functions and the names agree over the whole range around the
// tables, so a program that formats its own messages says what they would.
TEST(Names, AgreeWithThePrintingFunctions)
{
    // This covers 0xC0000000 to 0xC000003F, which takes in the whole table, its gaps and a stretch
    // past the last name at 0xC0000026.
    for (uint32_t code = ZUVO_NO_ERROR; code < ZUVO_NO_ERROR + 0x40; ++code) {
        SCOPED_TRACE(code);
        const char *name = zuvo_error_name(code);
        std::string expected;
        if (name != nullptr) {
            expected = std::string(name) + "\n";
        } else {
            // The longest line, "Unknown error FFFFFFFF" with its newline and terminator, takes 24
            // bytes.
            char line[32];
            std::snprintf(line, sizeof line, "Unknown error %X\n", static_cast<unsigned>(code));
            expected = line;
        }
        // The flag must be 1: with 0 the success code would print nothing, while its name is "No
        // error".
        EXPECT_EQ(captured_stdout([&] { zuvo_print_error(code, 1); }), expected);
    }
    for (uint32_t code = ZUVO_SR_INIT; code < ZUVO_SR_INIT + 0x20; ++code) {
        SCOPED_TRACE(code);
        const char *name = zuvo_event_name(code);
        // The cast to a signed type matches the printer: 0x8000000E has to read -2147483634, where
        // the unsigned value would give 2147483662. No newline is added here, since the event
        // printer writes none.
        std::string expected = name != nullptr
                                   ? std::string(name)
                                   : "Unknown event " + std::to_string(static_cast<int32_t>(code));
        EXPECT_EQ(captured_stdout([&] { zuvo_print_event(code); }), expected);
    }
}

} // namespace
} // namespace zuvo_test
