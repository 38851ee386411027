// The protocol's table held against the protocol as its documentation gives
// it, written out here independently: a wrong code, a missing value or two
// values swapped in the table fail here, and with them the client's checks,
// the server's decoder and the traces that the table feeds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zuvo_protocol/code_names.hpp"
#include "zuvo_protocol/describe.hpp"
#include "zuvo_protocol/table.hpp"
#include "zuvo_server/protocol.hpp"

namespace {

namespace protocol = zuvo::protocol;
using zuvo::server::value;
using zuvo::server::value_type;

// The letters of a list of fields: b byte, s short, l long, c string, r blob.
std::string letters(protocol::fields values)
{
    // One letter a field, in table order, so a whole list compares as one short string: a tab, two
    // shorts and two longs come out as "sssll". Swapped, missing or extra fields then show up
    // directly in the failure text, unless the swapped fields have the same type; the names test
    // covers some of those.
    std::string out;
    for (const protocol::field &f : values)
        out += protocol::letter(f.type);
    return out;
}

// Joins the field names with single spaces, in table order. The separator is added only once
// something has been written, so there is no leading space and an empty list gives an empty
// string. The conversion to std::string makes the + a concatenation.
std::string names(protocol::fields values)
{
    std::string out;
    for (const protocol::field &f : values)
        out += (out.empty() ? "" : " ") + std::string(f.name);
    return out;
}

// One row of the independent copy of the protocol. The rows are typed out and not derived from the
// table, since a copy generated from it would agree with any mistake in it.
struct documented_request {
    uint32_t code;
    const char *function;
    // Uses the alphabet of letters(): "lc" is a long followed by a string, and "" is a request
    // with no values of its own.
    const char *wire; // the wire values after the port and the answer port
    // Class of the uid that the request makes, 0 when it makes none. The class is the leading hex
    // digit of the uids used in these tests: 1 for widgets such as 0x10000004, 2 for tabs such as
    // 0x20000003, 3 for timers such as 0x30000009.
    uint32_t creates;
};

// Every request code, in order, with the wire values its documentation
// lists. The window definition is its count; its group is checked apart.
const documented_request k_documented[] = {
    {0x80000000, "zuvo_init_system", "lc", 0},
    {0x80000001, "zuvo_define_windows", "l", 0},
    {0x80000002, "zuvo_set_client_window", "lb", 0},
    {0x80000003, "zuvo_set_window_visibility", "bb", 0},
    {0x80000004, "zuvo_set_fg_app", "l", 0},
    {0x80000005, "zuvo_new_tab", "", 2},
    {0x80000006, "zuvo_destroy_tab", "sl", 0},
    {0x80000007, "zuvo_set_visible_tab", "sbl", 0},
    {0x80000008, "zuvo_set_tab_bg", "sbbbb", 0},
    {0x80000009, "zuvo_set_tab_offset", "sssll", 0},
    {0x8000000A, "zuvo_set_tab_size", "sssssb", 0},
    {0x8000000B, "zuvo_set_tab_margins", "sssss", 0},
    {0x8000000C, "zuvo_get_visible_tab", "", 0},
    {0x8000000D, "zuvo_new_sharemem", "ssbc", 4},
    {0x8000000E, "zuvo_destroy_sharemem", "l", 0},
    {0x8000000F, "zuvo_new_picture", "sssllc", 1},
    {0x80000010, "zuvo_set_picture", "lc", 0},
    {0x80000011, "zuvo_new_label", "sssssllcbbb", 1},
    {0x80000012, "zuvo_set_label_text", "llc", 0},
    {0x80000013, "zuvo_new_button", "sssssllccbbbbbbb", 1},
    {0x80000014, "zuvo_new_color_area", "sssssllbbbb", 1},
    {0x80000015, "zuvo_new_drawable", "ssssslll", 1},
    {0x80000016, "zuvo_update_drawable", "lllr", 0},
    {0x80000017, "zuvo_set_visibility", "lb", 0},
    {0x80000018, "zuvo_set_widget_position", "lss", 0},
    {0x80000019, "zuvo_repaint_screen", "", 0},
    {0x8000001A, "zuvo_create_timer", "llb", 3},
    {0x8000001B, "zuvo_delete_timer", "s", 0},
    {0x8000001C, "zuvo_close_client", "l", 0},
    {0x8000001D, "zuvo_register_bus", "cl", 0},
    {0x8000001E, "zuvo_unregister_bus", "c", 0},
    {0x8000001F, "zuvo_subscribe_to_bus", "c", 0},
    {0x80000020, "zuvo_unsubscribe_to_bus", "c", 0},
};

// Walks both tables in step, so row i of one must be row i of the other. A request added to the
// protocol needs a row in k_documented at the same position.
TEST(Table, EveryRequestCodeWithItsFunctionAndWireValues)
{
    // Must be an ASSERT: the loop below indexes both arrays with one counter, and with different
    // sizes it would read past the end of the shorter one.
    ASSERT_EQ(std::size(protocol::k_requests), std::size(k_documented));
    for (size_t i = 0; i < std::size(k_documented); ++i) {
        const documented_request &d = k_documented[i];
        const protocol::request_entry &entry = protocol::k_requests[i];
        SCOPED_TRACE(d.function);
        EXPECT_EQ(entry.code, d.code) << "the table is in code order, one entry a code";
        EXPECT_STREQ(entry.function, d.function);
        EXPECT_EQ(letters(entry.values), d.wire);
        EXPECT_EQ(entry.creates, d.creates);
        // Compares addresses, not contents: the lookup has to return the table's own entry, so a
        // duplicate code that led to another row would fail here.
        EXPECT_EQ(protocol::find_request(d.code), &entry);
        // Only the window definition carries a repeated group. For the other requests the group
        // must be empty, otherwise their values would be read as a count with groups after it.
        EXPECT_EQ(entry.repeated.count != 0, d.code == 0x80000001);
    }
    // The codes just past the last entry and just before the first, where a lookup that computes
    // an index from the code would go wrong by one. Both must give null and not a neighbouring
    // entry.
    EXPECT_EQ(protocol::find_request(0x80000021), nullptr);
    EXPECT_EQ(protocol::find_request(0x7FFFFFFF), nullptr);

    // On the wire this request is one long, the count, then that many groups of these five values.
    // Two windows therefore travel as 1 + 2 * 5 = 11 values.
    const protocol::request_entry *windows = protocol::find_request(ZUVO_REQUEST_DEFINE_WINDOWS);
    EXPECT_EQ(letters(windows->repeated), "ssssb");
    EXPECT_EQ(names(windows->repeated), "x y width height shown");
}

// The names that the documentation gives to values, where it gives them.
TEST(Table, ValuesCarryTheirDocumentedNames)
{
    // Names matter beyond printing: the readers and request_index find values by them, so renaming
    // a field in the table affects those callers too. Letters alone would not notice x and y
    // exchanged, both being shorts.
    const struct {
        uint32_t code;
        const char *names;
    } cases[] = {
        {ZUVO_REQUEST_SET_TAB_OFFSET, "tab x y notify_port move_value"},
        {ZUVO_REQUEST_SET_TAB_SIZE, "tab size_1 size_2 size_3 size_4 size_flag"},
        {ZUVO_REQUEST_SET_TAB_MARGINS, "tab margin_1 margin_2 margin_3 margin_4"},
        {ZUVO_REQUEST_DESTROY_TAB, "tab destroy_flags"},
        {ZUVO_REQUEST_SET_VISIBLE_TAB, "tab mode notify_port"},
        {ZUVO_REQUEST_NEW_PICTURE, "tab x y flags event_port picture"},
        {ZUVO_REQUEST_SET_LABEL_TEXT, "widget flags text"},
        {ZUVO_REQUEST_NEW_DRAWABLE, "tab x y width height block flags event_port"},
        {ZUVO_REQUEST_UPDATE_DRAWABLE, "widget first flags pixels"},
        {ZUVO_REQUEST_SET_WIDGET_POSITION, "widget x y"},
        {ZUVO_REQUEST_REGISTER_BUS, "name bus_value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names);
        // The lookup's result is dereferenced directly, so a code listed above must have an entry
        // in the table.
        EXPECT_EQ(names(protocol::find_request(c.code)->values), c.names);
    }
}

TEST(Table, ServerMessagesWithTheirDocumentedPayloads)
{
    // Each row points at the table's entry itself and states its route, code and payload. Code 0
    // marks the two messages that travel without a code, the widget event and the bus notice;
    // their route is what tells them apart.
    const struct {
        const protocol::message_entry *entry;
        protocol::route via;
        uint32_t code;
        const char *wire;
    } cases[] = {
        {&protocol::k_init_event, protocol::route::event, 0x80000000, "llllbbblbblbblbbl"},
        {&protocol::k_resolution_event, protocol::route::event, 0x80000002, "ssss"},
        {&protocol::k_new_client_event, protocol::route::event, 0x80000003, "lc"},
        {&protocol::k_destroyed_client_event, protocol::route::event, 0x80000004, "lbb"},
        {&protocol::k_moved_to_bg_event, protocol::route::event, 0x80000005, ""},
        {&protocol::k_moved_to_fg_event, protocol::route::event, 0x80000006, ""},
        {&protocol::k_touch_event, protocol::route::event, 0x80000007, "ll"},
        {&protocol::k_exit_event, protocol::route::event, 0x80000008, ""},
        {&protocol::k_timer_event, protocol::route::event, 0x80000009, "ll"},
        {&protocol::k_scroll_notification, protocol::route::notification, 0x8000000A, "lssl"},
        {&protocol::k_error_reply, protocol::route::reply, 0x80000001, "l"},
        {&protocol::k_uid_reply, protocol::route::reply, 0x8000000D, "l"},
        {&protocol::k_widget_event, protocol::route::widget_event, 0, "lblllll"},
        {&protocol::k_bus_notice, protocol::route::bus_notice, 0, "llc"},
    };
    // Ties the number of rows to the size of the table, so a message added there without a row
    // here fails even though the loop would never reach it.
    ASSERT_EQ(std::size(protocol::k_messages), std::size(cases));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry->name);
        EXPECT_EQ(c.entry->via, c.via);
        EXPECT_EQ(c.entry->code, c.code);
        EXPECT_EQ(letters(c.entry->values), c.wire);
        // Events bear the names that the library prints for their codes.
        if (c.via == protocol::route::event || c.via == protocol::route::notification ||
            c.via == protocol::route::reply) {
            // Limited to the routes whose messages have a code. The widget event and the bus
            // notice both hold 0, which cannot stand for a name.
            EXPECT_STREQ(c.entry->name, zuvo::names::event_name(c.code));
        }
        if (c.via == protocol::route::event || c.via == protocol::route::notification) {
            // Replies are left out of the lookup check, as are the two messages without a code. As
            // with requests, the address is compared, so the entry found must be the table's own.
            EXPECT_EQ(protocol::find_event(c.code), c.entry);
        }
    }
    EXPECT_EQ(protocol::find_event(0x8000000C), nullptr);
    // Positions count from zero within the payload and leave out the leading code. In "lblllll"
    // the widget is the third value, hence 2; client_uid is at 1 here but at 2 in a built init
    // event, where the code comes first.
    EXPECT_EQ(protocol::index_of(protocol::k_widget_event.values, "widget"), 2u);
    EXPECT_EQ(protocol::index_of(protocol::k_init_event.values, "client_uid"), 1u);
}

TEST(Table, WidgetEventReadFormats)
{
    // A waiting reader still has the answer port before it; a port callback
    // does not.
    EXPECT_STREQ(protocol::k_widget_event_wait_format.c_str(), "llblllll");
    EXPECT_STREQ(protocol::k_widget_event_callback_format.c_str(), "lblllll");
}

// ---------------------------------------------------------------------
// The server's decoder and builders

std::vector<value> of_types(const char *letters)
{
    // The reverse of letters(): builds values of the given types with placeholder contents.
    // Numbers are all 1, so a test that cares about one value overwrites it, and a read from the
    // wrong position shows up as 1.
    std::vector<value> out;
    for (const char *p = letters; *p; ++p) {
        switch (*p) {
        case 'b': out.push_back(zuvo::server::byte_value(1)); break;
        case 's': out.push_back(zuvo::server::short_value(1)); break;
        case 'l': out.push_back(zuvo::server::long_value(1)); break;
        case 'c': out.push_back(zuvo::server::string_value("x")); break;
        // Stands for 'r', but takes any other letter as well, so a mistyped letter in a test
        // becomes a blob and is not reported.
        default: out.push_back(zuvo::server::blob_value("xy")); break;
        }
    }
    return out;
}

TEST(Decoder, WellFormedIsWhatTheTableLists)
{
    // Each row is a code and the values that came with it. Most of the failing rows differ from a
    // valid request in one respect only, so a failure points at the rule that broke.
    const struct {
        const char *name;
        uint32_t code;
        std::vector<value> values;
        bool well_formed;
    } cases[] = {
        {"as listed", ZUVO_REQUEST_NEW_BUTTON, of_types("sssssllccbbbbbbb"), true},
        {"a value short", ZUVO_REQUEST_NEW_BUTTON, of_types("sssssllccbbbbbb"), false},
        {"a value too many", ZUVO_REQUEST_SET_PICTURE, of_types("lcl"), false},
        {"two values swapped", ZUVO_REQUEST_SET_LABEL_TEXT, of_types("lcl"), false},
        {"no values", ZUVO_REQUEST_NEW_TAB, {}, true},
        {"no request", 0x80000021, {}, false},
        {"no windows", ZUVO_REQUEST_DEFINE_WINDOWS, {zuvo::server::long_value(0)}, true},
        {"two windows", ZUVO_REQUEST_DEFINE_WINDOWS,
         [] {
             // of_types fills the count with 1, so it has to be set to the two groups that follow:
             // 1 + 2 * 5 = 11 values in all.
             auto v = of_types("lssssbssssb");
             v[0].number = 2;
             return v;
         }(),
         true},
        {"a count larger than the windows", ZUVO_REQUEST_DEFINE_WINDOWS,
         [] {
             // Claims two windows, ten values, with only five behind the count. Accepting it would
             // let a reader of the second window run past the end of the values.
             auto v = of_types("lssssb");
             v[0].number = 2;
             return v;
         }(),
         false},
        {"a window cut short", ZUVO_REQUEST_DEFINE_WINDOWS,
         [] {
             // One window needs five values and four follow: the last, the shown byte, is missing.
             auto v = of_types("lssss");
             v[0].number = 1;
             return v;
         }(),
         false},
        // 858,993,460 windows of five values are 2^32 + 4 values: a 32-bit
        // product would wrap to the four that follow.
        {"a count whose values wrap in 32 bits", ZUVO_REQUEST_DEFINE_WINDOWS,
         [] {
             auto v = of_types("lssss");
             v[0].number = 858993460;
             return v;
         }(),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The check looks at types and numbers of values against the entry. A code without an
        // entry is refused even with no values at all, while a known request that takes none, such
        // as a new tab, is accepted with an empty list.
        EXPECT_EQ(zuvo::server::well_formed(c.code, c.values), c.well_formed);
    }
    EXPECT_STREQ(zuvo::server::request_name(ZUVO_REQUEST_NEW_TAB), "zuvo_new_tab");
    EXPECT_EQ(zuvo::server::created_class(ZUVO_REQUEST_NEW_SHAREMEM),
              zuvo::server::k_sharemem_class);
    // Zero-based position among the request's own values: the tab is at 0 and the four bytes of
    // the background at 1 to 4, alpha last. The two ports are not counted.
    EXPECT_EQ(zuvo::server::request_index<ZUVO_REQUEST_SET_TAB_BG>("alpha"), 4u);
}

TEST(Builders, ComposeWhatTheTableLists)
{
    using namespace zuvo::server;
    // Turns built values back into letters. The cast holds only while value_type and
    // protocol::wire give the same number to the same type, so a change to either enumeration has
    // to be made in both.
    auto types = [](const std::vector<value> &values) {
        std::string out;
        for (const value &v : values)
            out += protocol::letter(static_cast<protocol::wire>(v.type));
        return out;
    };
    // The argument becomes the client's uid, which is found below at index 2: position 1 in the
    // payload, moved up by the code in front.
    init_values init = default_init(7);
    std::vector<value> built = init_event(init);
    EXPECT_EQ(types(built), "lllllbbblbblbblbbl"); // the code, then the seventeen values
    EXPECT_EQ(built[0].number, ZUVO_SR_INIT);
    EXPECT_EQ(built[2].number, 7u);

    // A negative value travels as its 32-bit two's complement, so -1 becomes 0xFFFFFFFF. The
    // expected vectors compare types as well as numbers.
    EXPECT_EQ(timer_event(0x30000001, -1),
              (std::vector<value>{long_value(ZUVO_SR_TIMER), long_value(0x30000001),
                                  long_value(0xFFFFFFFF)}));
    // Positions are sent as 16 bits: -320 is 0x10000 - 0x140 = 0xFEC0. The last value is a long
    // and keeps its full width.
    EXPECT_EQ(scroll_notification(0x20000002, -320, 5, 80),
              (std::vector<value>{long_value(ZUVO_SR_SCROLL), long_value(0x20000002),
                                  short_value(0xFEC0), short_value(5), long_value(80)}));
    EXPECT_EQ(error_reply(ERROR_INVALID_UID),
              (std::vector<value>{long_value(ZUVO_SR_ERROR), long_value(ERROR_INVALID_UID)}));
    // No code before a widget event or a bus notice.
    EXPECT_EQ(types(widget_event(1, 1, 0x10000003, 4, 5, 6, 7)), "lblllll");
    // Index 2 is the name, the third value of "llc", because nothing precedes the payload.
    EXPECT_EQ(bus_notice(ZUVO_REQUEST_SUBSCRIBE_TO_BUS, 3, "music")[2].bytes, "music");
}

TEST(Readers, ReadByNameOnlyWhatIsThatRequestOrMessage)
{
    using namespace zuvo::server;
    // The values are tab, x, y, notify_port and move_value. Only y and move_value are changed
    // below; the rest stay 1, so a reader that picks a neighbour returns 1 and fails.
    request offset{ZUVO_REQUEST_SET_TAB_OFFSET, 0, of_types("sssll"), true};
    offset.values[2].number = 7;
    offset.values[4].number = 99;
    EXPECT_EQ(number_of<ZUVO_REQUEST_SET_TAB_OFFSET>(offset, "y"), 7u);
    EXPECT_EQ(number_of<ZUVO_REQUEST_SET_TAB_OFFSET>(offset, "move_value"), 99u);
    // The same position in a request of another code reads as nothing.
    EXPECT_EQ(number_of<ZUVO_REQUEST_SET_TAB_MARGINS>(offset, "margin_2"), 0u);
    // The text is the last value on the wire, after the widget and the flags, and is read from the
    // value's bytes and not from its number.
    request label{
        ZUVO_REQUEST_SET_LABEL_TEXT, 0, {long_value(1), long_value(0), string_value("a")}, true};
    EXPECT_EQ(text_of<ZUVO_REQUEST_SET_LABEL_TEXT>(label, "text"), "a");

    // The vector starts with the code, so "timer" is the first field of the entry but the second
    // element here. The reader has to allow for that shift.
    const std::vector<value> timer = timer_event(0x30000001, -1);
    EXPECT_TRUE(is_message<protocol::k_timer_event>(timer));
    EXPECT_EQ(number_of<protocol::k_timer_event>(timer, "timer"), 0x30000001u);
    EXPECT_EQ(number_of<protocol::k_timer_event>(timer, "value"), 0xFFFFFFFFu);
    // A bus notice has no code in front, so its fields are read without the shift that the timer
    // event needs. Together the two cover both layouts.
    const std::vector<value> notice = bus_notice(ZUVO_REQUEST_SUBSCRIBE_TO_BUS, 3, "music");
    EXPECT_EQ(number_of<protocol::k_bus_notice>(notice, "client_uid"), 3u);
    EXPECT_EQ(text_of<protocol::k_bus_notice>(notice, "name"), "music");

    // Another code, a value short, a value of another type: not the message.
    const std::vector<value> not_timers[] = {
        scroll_notification(0x20000002, 0, 0, 80),
        {long_value(ZUVO_SR_TIMER), long_value(1)},
        {long_value(ZUVO_SR_TIMER), long_value(1), short_value(2)},
    };
    // In each of these vectors the element where the timer's uid would be holds something other
    // than 0, so reading 0 shows that the message was refused. A caller for whom 0 is a possible
    // value has to ask is_message first.
    for (const auto &values : not_timers) {
        SCOPED_TRACE(to_string(values));
        EXPECT_FALSE(is_message<protocol::k_timer_event>(values));
        EXPECT_EQ(number_of<protocol::k_timer_event>(values, "timer"), 0u);
    }
}

// ---------------------------------------------------------------------
// The printer

TEST(Describe, NamesAndValuesOfARequest)
{
    // One value of each kind of display: the tab's short 3 is shown as the whole uid 0x20000003, x
    // as signed, and the port and the move value in hex. y keeps the 1 from of_types and prints in
    // decimal.
    std::vector<value> values = of_types("sssll");
    values[0].number = 3;
    values[1].number = 0xFEC0; // a position travels as an unsigned short and reads signed
    values[3].number = 0xFFFFFFFE;
    values[4].number = 0x80000004;
    std::string text;
    // The printer needs no more of its output than append(bytes, count), so a local struct will
    // do. It holds a reference, and the result is read from the outer string afterwards.
    struct sink {
        std::string &text;
        void append(const char *b, size_t n) { text.append(b, n); }
    } out{text};
    // The printer asks for values by index through the callback. What it gets points into the
    // strings held in values, with no copy made, so values has to outlive the call.
    protocol::append_request_fields(
        out, protocol::find_request(ZUVO_REQUEST_SET_TAB_OFFSET), values.size(), [&](size_t i) {
            return protocol::shown_value{static_cast<protocol::wire>(values[i].type),
                                         values[i].number, values[i].bytes.data(),
                                         values[i].bytes.size()};
        });
    EXPECT_EQ(text, "tab=0x20000003 x=-320 y=1 notify_port=0xFFFFFFFE move_value=0x80000004");
}

// A sink that owns its text; each case below makes a new one, so no output carries over to the
// next.
struct string_sink {
    std::string text;
    void append(const char *b, size_t n) { text.append(b, n); }
};

// Shorthands for the two kinds of value used below: a number has no bytes, and a string has 0 as
// its number. text() keeps the pointer it is given, so its argument must live as long as the
// value; the literals used here do.
protocol::shown_value number(protocol::wire type, uint32_t n) { return {type, n, nullptr, 0}; }
protocol::shown_value text(const char *t) { return {protocol::wire::string, 0, t, std::strlen(t)}; }

// A request reads like the call that sent it: values in the order of the
// function's arguments (not the wire's), tabs and timers as their whole
// uids. A request whose values do not match its entry reads as it came.
TEST(Describe, RequestsReadInTheOrderOfTheirFunctionsArguments)
{
    using protocol::wire;
    struct request_case {
        uint32_t code;
        std::vector<protocol::shown_value> values; // in wire order
        const char *expected;
    };
    // The timer shows the reordering: the wire carries value 7, interval 1000, repeat 1, and the
    // line prints interval before value. In the picture, 0xFFFE prints as -2, and a deleted
    // timer's short 9 prints as the uid 0x30000009.
    const request_case cases[] = {
        {ZUVO_REQUEST_CREATE_TIMER,
         {number(wire::long_, 7), number(wire::long_, 1000), number(wire::byte, 1)},
         "zuvo_create_timer answer_port=0x80000003 interval=1000 value=7 repeat=1"},
        {ZUVO_REQUEST_SET_LABEL_TEXT,
         {number(wire::long_, 0x10000004), number(wire::long_, 0x10000), text("After")},
         "zuvo_set_label_text answer_port=0x80000003 widget=0x10000004 text=\"After\" "
         "flags=0x10000"},
        {ZUVO_REQUEST_NEW_PICTURE,
         {number(wire::short_, 2), number(wire::short_, 5), number(wire::short_, 0xFFFE),
          number(wire::long_, 0), number(wire::long_, 0x64), text("ok.tga")},
         "zuvo_new_picture answer_port=0x80000003 tab=0x20000002 x=5 y=-2 picture=\"ok.tga\" "
         "flags=0x0 event_port=0x64"},
        {ZUVO_REQUEST_DELETE_TIMER,
         {number(wire::short_, 9)},
         "zuvo_delete_timer answer_port=0x80000003 timer=0x30000009"},
        // One value short: as it came, named by position.
        {ZUVO_REQUEST_SET_LABEL_TEXT,
         {number(wire::long_, 0x10000004), number(wire::long_, 0)},
         "zuvo_set_label_text answer_port=0x80000003 widget=0x10000004 flags=0x0"},
        {0x7FFF, {}, "unknown-request answer_port=0x80000003"},
    };
    for (const request_case &c : cases) {
        SCOPED_TRACE(c.expected);
        string_sink out;
        // The answer port is passed apart from the values and is printed even for an unknown code.
        // The count is passed too, so that a request with too few values can be recognised before
        // they are put in argument order.
        protocol::append_request_line(out, c.code, 0x80000003, c.values.size(),
                                      [&](size_t i) { return c.values[i]; });
        EXPECT_EQ(out.text, c.expected);
    }
}

TEST(Describe, FixedTextKeepsWhatFitsAndSaysSo)
{
    // Seven bytes without the terminator: a quote and a backslash, which get a backslash in front,
    // and a newline, which becomes \x0A so that the text stays on one line.
    const char quoted[] = "a\"b\\c\nd";
    // The size is the room given to the printer, with the terminator included: six bytes leave
    // five characters of 0x12345678, which is "0x123". Some literals are split in two because a
    // hex escape takes in each hex digit that follows, so a or b directly after one would become
    // part of it.
    const struct {
        const char *name;
        protocol::shown_value v;
        size_t size;
        const char *expected;
        bool truncated;
    } cases[] = {
        {"string escaped on one line",
         {protocol::wire::string, 0, quoted, 7},
         64,
         "\"a\\\"b\\\\c\\x0Ad\"",
         false},
        {"UTF-8 as it is",
         {protocol::wire::string, 0, "\xCE\xB1\xE4\xB8\xAD\xF0\x9F\x98\x80", 9},
         64,
         "\"\xCE\xB1\xE4\xB8\xAD\xF0\x9F\x98\x80\"",
         false},
        // A stray byte, a cut sequence, an overlong slash, a surrogate and a
        // code point past U+10FFFF: each byte of them escaped, what follows kept.
        {"bytes that are not UTF-8",
         {protocol::wire::string, 0,
          "\xFF"
          "a\xE4\xB8"
          "b\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\x7F",
          15},
         128,
         "\"\\xFFa\\xE4\\xB8b\\xC0\\xAF\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80\\x7F\"",
         false},
        {"blob by its size", {protocol::wire::blob, 0, "xyz", 3}, 64, "<3 bytes>", false},
        {"byte in decimal", {protocol::wire::byte, 200, nullptr, 0}, 64, "200", false},
        {"cut to the buffer", {protocol::wire::long_, 0x12345678, nullptr, 0}, 6, "0x123", true},
        {"a buffer of one byte", {protocol::wire::long_, 7, nullptr, 0}, 1, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Backs every case, so no size in the table may exceed 128.
        char buffer[128];
        protocol::fixed_text out(buffer, c.size);
        protocol::append_value(out, c.v);
        // Compared as a C string, so the text must be terminated even when cut. With one byte of
        // room only the terminator fits: the text is empty and truncated() is the only sign that
        // something was lost.
        EXPECT_STREQ(out.c_str(), c.expected);
        EXPECT_EQ(out.truncated(), c.truncated);
    }
}

} // namespace
