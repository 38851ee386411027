// Every request of the protocol: arguments in, code and wire values out,
// the uid checks that send nothing, the asynchronous answer port and the
// send failure.
#include "fixture.hpp"

#include <atomic>
#include <functional>
#include <sys/socket.h>

namespace zuvo_test {
namespace {

using values = std::vector<value>;
using call = std::function<uint32_t(zuvo_system *)>;

// The tests make these uids up; no request creates them first. What matters is the class in the
// high digit: a request for tabs accepts 0x2..., and one for widgets or timers turns it away. Tab
// and timer uids are cut to their low 16 bits on the wire, so 0x20000007 goes out as S(7), while a
// widget uid goes out whole, as L(k_widget).
constexpr uint32_t k_tab = 0x20000007; // travels as the short 7
constexpr uint32_t k_widget = 0x10000042;
constexpr uint32_t k_timer = 0x30010009;   // travels as the short 9
// This and k_created are marks for the result column of request_case. The loop that runs the rows
// tests for them before it compares, so a row can't use either number as a result it really
// expects.
constexpr uint32_t k_any = 0xFFFFFFFF;     // result not checked
constexpr uint32_t k_created = 0xFFFFFFFE; // result is the uid the server made

// These short names let a wire list read like the message itself: {S(7), L(8)} is a short followed
// by a long. The width is part of what is expected, so pick the wrapper by what travels, not by
// the size of the argument in the call.
value L(uint32_t v) { return long_value(v); }
value S(uint16_t v) { return short_value(v); }
value B(uint8_t v) { return byte_value(v); }
value C(const char *v) { return string_value(v); }

// Gives what follows a button's numbers when both colour arguments are NULL: the two strings,
// three bytes for the first colour and four for the second. A row that passes its own colours
// can't use this and must spell out the whole tail, as "new_button colours" does.
values button_tail(const char *picture, const char *text)
{
    return {C(picture), C(text), B(255), B(255), B(255), B(15), B(15), B(15), B(192)};
}

// The first list is taken by value, so a braced list at the call becomes a copy of its own that
// can grow and be returned.
values concat(values a, const values &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row of the table. The call is stored and runs only when the test hands it a connected
// system. The wire list must be complete and in order, because it is compared as a whole, and the
// result is either an exact number or one of the two marks above.
struct request_case {
    const char *name;
    call make;
    uint32_t code;
    values wire;
    uint32_t result;
};

// Two records are enough even for the row with count 256. That row expects L(0) and no window
// values behind it, since the low byte of 256 is 0.
const zuvo_window k_windows[] = {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 0}};
// The bytes differ from each other, so a swapped or repeated colour component shows up in the
// comparison.
const uint8_t k_rgb[] = {9, 8, 7};
const uint8_t k_rgba[] = {1, 2, 3, 4};
// Six bytes are two pixels of three bytes each. The update_drawable row passes first pixel 3,
// count 2 and flags 0, and so expects L(3), L(0) and a blob of exactly these six bytes.
const uint8_t k_pixels[] = {10, 20, 30, 40, 50, 60};

// Arguments are mostly distinct small numbers, so that two swapped values can't cancel out.
// Negative arguments show their two's complement form: the offset -240 travels as the short 0xFF10
// (65536 - 240 = 65296), and the bus argument -2 as the long 0xFFFFFFFE. In the timer rows the
// first two numbers change places and the flag is inverted: 500, 7, 0 becomes 7, 500, 1, and a
// flag of 3 becomes 0.
std::vector<request_case> request_cases()
{
    // Only the uid is filled in, because it is the one field of the block that appears in the
    // expected message. The row that uses it must capture the block by value: the table outlives
    // this function, and a reference would dangle by the time the call runs.
    zuvo_sharemem block{};
    block.uid = 0x40000003;
    return {
        {"define_windows",
         [](auto s) { return zuvo_define_windows(s, 0, 2, k_windows); },
         ZUVO_REQUEST_DEFINE_WINDOWS,
         {L(2), S(1), S(2), S(3), S(4), B(1), S(5), S(6), S(7), S(8), B(0)},
         ZUVO_NO_ERROR},
        {"define_windows none",
         [](auto s) { return zuvo_define_windows(s, 0, 0, k_windows); },
         ZUVO_REQUEST_DEFINE_WINDOWS,
         {L(0)},
         ZUVO_NO_ERROR},
        {"define_windows count 256 sends 0",
         [](auto s) { return zuvo_define_windows(s, 0, 256, k_windows); },
         ZUVO_REQUEST_DEFINE_WINDOWS,
         {L(0)},
         ZUVO_NO_ERROR},
        {"set_client_window",
         [](auto s) { return zuvo_set_client_window(s, 0, 5, 1); },
         ZUVO_REQUEST_SET_CLIENT_WINDOW,
         {L(5), B(1)},
         ZUVO_NO_ERROR},
        {"set_window_visibility",
         [](auto s) { return zuvo_set_window_visibility(s, 0, 1, 0); },
         ZUVO_REQUEST_SET_WINDOW_VISIBILITY,
         {B(1), B(0)},
         ZUVO_NO_ERROR},
        {"set_fg_app",
         [](auto s) { return zuvo_set_fg_app(s, 0, 9); },
         ZUVO_REQUEST_SET_FG_APP,
         {L(9)},
         ZUVO_NO_ERROR},
        {"new_tab", [](auto s) { return zuvo_new_tab(s, 0); }, ZUVO_REQUEST_NEW_TAB, {}, k_created},
        {"destroy_tab",
         [](auto s) { return zuvo_destroy_tab(s, 0, k_tab, 8); },
         ZUVO_REQUEST_DESTROY_TAB,
         {S(7), L(8)},
         ZUVO_NO_ERROR},
        {"set_visible_tab",
         [](auto s) { return zuvo_set_visible_tab(s, 0, k_tab, 3, 0); },
         ZUVO_REQUEST_SET_VISIBLE_TAB,
         {S(7), B(3), L(0)},
         ZUVO_NO_ERROR},
        {"set_tab_bg",
         [](auto s) { return zuvo_set_tab_bg(s, 0, k_tab, k_rgba); },
         ZUVO_REQUEST_SET_TAB_BG,
         {S(7), B(1), B(2), B(3), B(4)},
         ZUVO_NO_ERROR},
        {"set_tab_bg NULL colour",
         [](auto s) { return zuvo_set_tab_bg(s, 0, k_tab, nullptr); },
         ZUVO_REQUEST_SET_TAB_BG,
         {S(7), B(0), B(0), B(0), B(0)},
         ZUVO_NO_ERROR},
        {"set_tab_offset",
         [](auto s) { return zuvo_set_tab_offset(s, 0, k_tab, -240, 3, 0, 80); },
         ZUVO_REQUEST_SET_TAB_OFFSET,
         {S(7), S(0xFF10), S(3), L(0), L(80)},
         ZUVO_NO_ERROR},
        {"set_tab_size",
         [](auto s) { return zuvo_set_tab_size(s, 0, k_tab, 1, 2, 3, 4, 5); },
         ZUVO_REQUEST_SET_TAB_SIZE,
         {S(7), S(1), S(2), S(3), S(4), B(5)},
         ZUVO_NO_ERROR},
        {"set_tab_margins",
         [](auto s) { return zuvo_set_tab_margins(s, 0, k_tab, 0, 5, 0, 9); },
         ZUVO_REQUEST_SET_TAB_MARGINS,
         {S(7), S(0), S(5), S(0), S(9)},
         ZUVO_NO_ERROR},
        {"get_visible_tab",
         [](auto s) { return zuvo_get_visible_tab(s, 0); },
         ZUVO_REQUEST_GET_VISIBLE_TAB,
         {},
         k_any},
        {"repaint_screen",
         [](auto s) { return zuvo_repaint_screen(s, 0); },
         ZUVO_REQUEST_REPAINT_SCREEN,
         {},
         ZUVO_NO_ERROR},
        {"create_timer swaps and inverts",
         [](auto s) { return zuvo_create_timer(s, 0, 500, 7, 0); },
         ZUVO_REQUEST_CREATE_TIMER,
         {L(7), L(500), B(1)},
         k_created},
        {"create_timer flag set",
         [](auto s) { return zuvo_create_timer(s, 0, 1, 2, 3); },
         ZUVO_REQUEST_CREATE_TIMER,
         {L(2), L(1), B(0)},
         k_created},
        {"delete_timer",
         [](auto s) { return zuvo_delete_timer(s, 0, k_timer); },
         ZUVO_REQUEST_DELETE_TIMER,
         {S(9)},
         ZUVO_NO_ERROR},
        {"close_client",
         [](auto s) { return zuvo_close_client(s, 0, 12); },
         ZUVO_REQUEST_CLOSE_CLIENT,
         {L(12)},
         ZUVO_NO_ERROR},
        {"new_picture",
         [](auto s) { return zuvo_new_picture(s, 0, k_tab, 10, 20, "pic.tga", 1, 0x80000002); },
         ZUVO_REQUEST_NEW_PICTURE,
         {S(7), S(10), S(20), L(1), L(0x80000002), C("pic.tga")},
         k_created},
        {"set_picture",
         [](auto s) { return zuvo_set_picture(s, 0, k_widget, "b.tga"); },
         ZUVO_REQUEST_SET_PICTURE,
         {L(k_widget), C("b.tga")},
         ZUVO_NO_ERROR},
        {"new_label",
         [](auto s) { return zuvo_new_label(s, 0, k_tab, 1, 2, 3, 4, "Hi", k_rgb, 0x803, 0); },
         ZUVO_REQUEST_NEW_LABEL,
         {S(7), S(1), S(2), S(3), S(4), L(0x803), L(0), C("Hi"), B(9), B(8), B(7)},
         k_created},
        {"new_label NULL colour",
         [](auto s) { return zuvo_new_label(s, 0, k_tab, 1, 2, 3, 4, "", nullptr, 0, 5); },
         ZUVO_REQUEST_NEW_LABEL,
         {S(7), S(1), S(2), S(3), S(4), L(0), L(5), C(""), B(0), B(0), B(0)},
         k_created},
        {"set_label_text",
         [](auto s) { return zuvo_set_label_text(s, 0, k_widget, "t", 0x10000); },
         ZUVO_REQUEST_SET_LABEL_TEXT,
         {L(k_widget), L(0x10000), C("t")},
         ZUVO_NO_ERROR},
        {"new_button plain with defaults",
         [](auto s) {
             // Flags of 0 are expected as 0x4, so that bit is added to what the caller gave. The
             // NULL picture and text travel as empty strings, and the NULL colours as the fixed
             // bytes of button_tail.
             return zuvo_new_button(s, 0, k_tab, 1, 2, 3, 4, 0, nullptr, nullptr, nullptr, nullptr,
                                    0, 0x80000003);
         },
         ZUVO_REQUEST_NEW_BUTTON,
         concat({S(7), S(1), S(2), S(3), S(4), L(0x4), L(0x80000003)}, button_tail("", "")),
         k_created},
        {"new_button stock kind replaces picture and text",
         [](auto s) {
             // Kind 2 has a picture and text of its own, which win over the caller's "mine.tga"
             // and "Mine". The caller's flags survive beside the added bit: 0x800 | 0x4 = 0x804.
             return zuvo_new_button(s, 0, k_tab, 1, 2, 3, 4, 2, "mine.tga", "Mine", nullptr,
                                    nullptr, 0x800, 10);
         },
         ZUVO_REQUEST_NEW_BUTTON,
         concat({S(7), S(1), S(2), S(3), S(4), L(0x804), L(10)},
                button_tail("cancel.tga", "Cancel")),
         k_created},
        {"new_button stock kind without text",
         [](auto s) {
             // With 0x20000 in the flags the stock picture stays but the text is sent empty, so
             // neither "Cancel" nor the caller's "Mine" appears. The flag itself still travels, as
             // 0x20004.
             return zuvo_new_button(s, 0, k_tab, 1, 2, 3, 4, 2, "mine.tga", "Mine", nullptr,
                                    nullptr, 0x20000, 10);
         },
         ZUVO_REQUEST_NEW_BUTTON,
         concat({S(7), S(1), S(2), S(3), S(4), L(0x20004), L(10)}, button_tail("cancel.tga", "")),
         k_created},
        {"new_button kind 9 is no stock kind",
         [](auto s) {
             // A kind without stock values leaves the caller's picture and text alone, and it is
             // not refused as an error.
             return zuvo_new_button(s, 0, k_tab, 1, 2, 3, 4, 9, "mine.tga", "Mine", nullptr,
                                    nullptr, 0, 10);
         },
         ZUVO_REQUEST_NEW_BUTTON,
         concat({S(7), S(1), S(2), S(3), S(4), L(0x4), L(10)}, button_tail("mine.tga", "Mine")),
         k_created},
        {"new_button colours",
         [](auto s) {
             // The three-byte colour comes first and the four-byte one after it, both taking the
             // place of the default bytes.
             return zuvo_new_button(s, 0, k_tab, 1, 2, 3, 4, 0, "p", "t", k_rgb, k_rgba, 0, 10);
         },
         ZUVO_REQUEST_NEW_BUTTON,
         {S(7), S(1), S(2), S(3), S(4), L(0x4), L(10), C("p"), C("t"), B(9), B(8), B(7), B(1), B(2),
          B(3), B(4)},
         k_created},
        {"new_color_area NULL colour",
         [](auto s) { return zuvo_new_color_area(s, 0, k_tab, 1, 2, 3, 4, nullptr, 2, 20); },
         ZUVO_REQUEST_NEW_COLOR_AREA,
         {S(7), S(1), S(2), S(3), S(4), L(2), L(20), B(0), B(0), B(0), B(255)},
         k_created},
        {"new_color_area",
         [](auto s) { return zuvo_new_color_area(s, 0, k_tab, 1, 2, 3, 4, k_rgba, 3, 0); },
         ZUVO_REQUEST_NEW_COLOR_AREA,
         {S(7), S(1), S(2), S(3), S(4), L(3), L(0), B(1), B(2), B(3), B(4)},
         k_created},
        {"new_drawable",
         [](auto s) { return zuvo_new_drawable(s, 0, k_tab, 1, 2, 3, 4, 5, 0x80000002); },
         ZUVO_REQUEST_NEW_DRAWABLE,
         {S(7), S(1), S(2), S(3), S(4), L(0), L(5), L(0x80000002)},
         k_created},
        {"new_drawable_from_sharemem",
         [block](auto s) {
             // This shares the request code of new_drawable. The size shorts are 0 and the block's
             // uid fills the long that new_drawable sends as 0, so the two calls differ on the
             // wire only in these values.
             return zuvo_new_drawable_from_sharemem(s, 0, k_tab, 1, 2, &block, 5, 6);
         },
         ZUVO_REQUEST_NEW_DRAWABLE,
         {S(7), S(1), S(2), S(0), S(0), L(0x40000003), L(5), L(6)},
         k_created},
        {"update_drawable",
         [](auto s) { return zuvo_update_drawable(s, 0, k_widget, 3, 2, k_pixels, 0); },
         ZUVO_REQUEST_UPDATE_DRAWABLE,
         {L(k_widget), L(3), L(0), blob_value(std::string(k_pixels, k_pixels + 6))},
         ZUVO_NO_ERROR},
        {"set_visibility",
         [](auto s) { return zuvo_set_visibility(s, 0, k_widget, 1); },
         ZUVO_REQUEST_SET_VISIBILITY,
         {L(k_widget), B(1)},
         ZUVO_NO_ERROR},
        {"set_widget_position",
         [](auto s) { return zuvo_set_widget_position(s, 0, k_widget, 5, 6); },
         ZUVO_REQUEST_SET_WIDGET_POSITION,
         {L(k_widget), S(5), S(6)},
         ZUVO_NO_ERROR},
        {"register_bus",
         [](auto s) { return zuvo_register_bus(s, 0, "bus", -2); },
         ZUVO_REQUEST_REGISTER_BUS,
         {C("bus"), L(0xFFFFFFFE)},
         ZUVO_NO_ERROR},
        {"unregister_bus",
         [](auto s) { return zuvo_unregister_bus(s, 0, "bus"); },
         ZUVO_REQUEST_UNREGISTER_BUS,
         {C("bus")},
         ZUVO_NO_ERROR},
        {"subscribe_to_bus empty name",
         [](auto s) { return zuvo_subscribe_to_bus(s, 0, ""); },
         ZUVO_REQUEST_SUBSCRIBE_TO_BUS,
         {C("")},
         ZUVO_NO_ERROR},
        {"unsubscribe_to_bus",
         [](auto s) { return zuvo_unsubscribe_to_bus(s, 0, "bus"); },
         ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS,
         {C("bus")},
         ZUVO_NO_ERROR},
    };
}

class Requests : public connected_client {};

// The rows share one connection and run in table order. Each call with answer port 0 returns only
// after its reply, so the server's record of the request is complete when it is read.
TEST_F(Requests, EachSendsItsCodeAndValuesInWireOrder)
{
    start();
    for (const request_case &c : request_cases()) {
        SCOPED_TRACE(c.name);
        // Without this the record would grow from row to row, and the check for exactly one
        // message would fail at the second row.
        server->clear_requests();
        uint32_t result = c.make(system);
        auto sent = server->requests();
        // An assertion rather than an expectation, since the lines below index the first element.
        // A failure here ends the whole test, not just the row.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, c.code);
        // The rows pass 0 as their answer port, which stands for waiting inside the call; on the
        // wire it becomes the library's own reply port.
        EXPECT_EQ(sent[0].answer_port, ZUVO_PORT_REPLY);
        EXPECT_EQ(sent[0].values, c.wire) << zuvo::server::to_string(sent[0].values);
        EXPECT_TRUE(sent[0].well_formed);
        // The server picks new uids, so the expected one has to be asked for after the call. Codes
        // such as the label, button and drawable ones occur in several rows, which is why the
        // latest uid made for the code is wanted and not the first.
        if (c.result == k_created) {
            EXPECT_EQ(result, server->created(c.code, -1));
        } else if (c.result != k_any) {
            EXPECT_EQ(result, c.result);
        }
    }
}

// A port given by the caller turns a request into two steps: the call returns ERROR_ASYNC_RESPONSE
// as soon as it has sent, and the result is fetched later by waiting on that port. The rows mix
// requests that create something with requests that only report success.
TEST_F(Requests, CallerAnswerPortReturnsAtOnceAndTheReplyGoesThere)
{
    start();
    struct async_case {
        const char *name;
        call make;
        uint32_t code;
    };
    const async_case cases[] = {
        {"new_tab", [](auto s) { return zuvo_new_tab(s, 0x80000002); }, ZUVO_REQUEST_NEW_TAB},
        {"define_windows", [](auto s) { return zuvo_define_windows(s, 0x80000002, 2, k_windows); },
         ZUVO_REQUEST_DEFINE_WINDOWS},
        {"register_bus", [](auto s) { return zuvo_register_bus(s, 0x80000002, "bus", 1); },
         ZUVO_REQUEST_REGISTER_BUS},
        {"new_button",
         [](auto s) {
             return zuvo_new_button(s, 0x80000002, k_tab, 0, 0, 1, 1, 1, nullptr, nullptr, nullptr,
                                    nullptr, 0, 0);
         },
         ZUVO_REQUEST_NEW_BUTTON},
        {"update_drawable",
         [](auto s) { return zuvo_update_drawable(s, 0x80000002, k_widget, 0, 1, k_pixels, 0); },
         ZUVO_REQUEST_UPDATE_DRAWABLE},
    };
    for (const async_case &c : cases) {
        SCOPED_TRACE(c.name);
        server->clear_requests();
        EXPECT_EQ(c.make(system), ERROR_ASYNC_RESPONSE);
        // The reply must be collected before the next row starts, because the rows share the port
        // and the next wait would otherwise find this one's answer. Its arrival also shows that
        // the server has handled the request, so its record can be read now.
        uint32_t reply = zuvo_wait_for_error(system, 0x80000002);
        auto sent = server->requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, c.code);
        EXPECT_EQ(sent[0].answer_port, 0x80000002u);
        uint32_t made = server->created(c.code, -1);
        // For a code that creates nothing, created_class gives zero and the uid looked up above is
        // ignored. So new_tab expects the uid of its tab, and register_bus expects ZUVO_NO_ERROR.
        EXPECT_EQ(reply, zuvo::server::created_class(c.code) ? made : ZUVO_NO_ERROR);
    }
}

// Each row passes a uid whose low part is fine but whose class is wrong for the request. The check
// has to happen on the client, before sending: tabs and timers travel as bare shorts, so the class
// is no longer visible on the other side.
TEST_F(Requests, WrongUidClassReturnsInvalidUidAndSendsNothing)
{
    start();
    // A real block, though an empty one, so that the row using it can only be refused for its uid.
    // A NULL block has an error of its own, ERROR_INVALID_ARGUMENT.
    zuvo_sharemem block{};
    const std::pair<const char *, call> cases[] = {
        {"destroy_tab widget", [](auto s) { return zuvo_destroy_tab(s, 0, k_widget, 0); }},
        {"set_visible_tab timer", [](auto s) { return zuvo_set_visible_tab(s, 0, k_timer, 0, 0); }},
        {"set_tab_bg widget", [](auto s) { return zuvo_set_tab_bg(s, 0, k_widget, nullptr); }},
        {"set_tab_offset widget",
         [](auto s) { return zuvo_set_tab_offset(s, 0, k_widget, 0, 0, 0, 0); }},
        {"set_tab_size timer",
         [](auto s) { return zuvo_set_tab_size(s, 0, k_timer, 0, 0, 0, 0, 0); }},
        {"set_tab_margins widget",
         [](auto s) { return zuvo_set_tab_margins(s, 0, k_widget, 0, 0, 0, 0); }},
        {"delete_timer tab", [](auto s) { return zuvo_delete_timer(s, 0, k_tab); }},
        {"new_picture timer",
         [](auto s) { return zuvo_new_picture(s, 0, k_timer, 0, 0, "p", 0, 0); }},
        {"set_picture tab", [](auto s) { return zuvo_set_picture(s, 0, k_tab, "p"); }},
        {"new_label widget",
         [](auto s) { return zuvo_new_label(s, 0, k_widget, 0, 0, 0, 0, "t", nullptr, 0, 0); }},
        {"set_label_text tab", [](auto s) { return zuvo_set_label_text(s, 0, k_tab, "t", 0); }},
        {"new_button widget",
         [](auto s) {
             return zuvo_new_button(s, 0, k_widget, 0, 0, 0, 0, 1, nullptr, nullptr, nullptr,
                                    nullptr, 0, 0);
         }},
        {"new_color_area timer",
         [](auto s) { return zuvo_new_color_area(s, 0, k_timer, 0, 0, 0, 0, nullptr, 0, 0); }},
        {"new_drawable widget",
         [](auto s) { return zuvo_new_drawable(s, 0, k_widget, 0, 0, 0, 0, 0, 0); }},
        {"new_drawable_from_sharemem widget",
         [&block](auto s) {
             // Capturing by reference is enough here, unlike in request_cases, because the block
             // and the table live in the same function.
             return zuvo_new_drawable_from_sharemem(s, 0, k_widget, 0, 0, &block, 0, 0);
         }},
        {"update_drawable tab",
         [](auto s) { return zuvo_update_drawable(s, 0, k_tab, 0, 1, k_pixels, 0); }},
        {"set_visibility tab", [](auto s) { return zuvo_set_visibility(s, 0, k_tab, 1); }},
        {"set_widget_position timer",
         [](auto s) { return zuvo_set_widget_position(s, 0, k_timer, 0, 0); }},
    };
    for (const auto &[name, make] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(make(system), ERROR_INVALID_UID);
        // Asked in each round, so that a message sent by mistake is reported under the name of the
        // row that sent it.
        EXPECT_TRUE(sent_since_last().empty());
    }
}

TEST_F(Requests, MissingRecordsAreRefusedBeforeSending)
{
    start();
    // The tab uid is of the right class, which leaves the missing block as the only reason for the
    // refusal.
    EXPECT_EQ(zuvo_new_drawable_from_sharemem(system, 0, k_tab, 0, 0, nullptr, 0, 0),
              ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zuvo_destroy_sharemem(system, 0, nullptr), ERROR_INVALID_ARGUMENT);
    // Without a system, a request and a wait fail differently: the request reports a bad argument,
    // the wait reports that nothing could be read.
    EXPECT_EQ(zuvo_new_tab(nullptr, 0), ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zuvo_wait_for_error(nullptr, ZUVO_PORT_REPLY), ERROR_CANT_READ_DATA);
    EXPECT_TRUE(sent_since_last().empty());
}

TEST_F(Requests, FailedSendReturnsCantSendData)
{
    start();
    // A connection marked closed refuses every send.
    system->connection->closed = 1;
    // The three calls cover a request that waits for a new uid, one with a caller's port and one
    // that carries records. The second matters most: if it returned ERROR_ASYNC_RESPONSE, the
    // caller would go on to wait for a reply to a message that was never sent.
    EXPECT_EQ(zuvo_new_tab(system, 0), ERROR_CANT_SEND_DATA);
    EXPECT_EQ(zuvo_register_bus(system, 0x80000002, "bus", 0), ERROR_CANT_SEND_DATA);
    EXPECT_EQ(zuvo_define_windows(system, 0, 1, k_windows), ERROR_CANT_SEND_DATA);
    system->connection->closed = 0;
    EXPECT_TRUE(sent_since_last().empty());
}

// ---------------------------------------------------------------------------
// Waits that the loop's stop ends before their reply came

// The application's timeout callback stops the loop at every pass once
// armed, as a program that quits from its timer does.
int stop_when_armed(wirelet_queue *queue, int, void *armed)
{
    // The pointer must be that of a std::atomic<bool>. It is atomic because a server callback may
    // set the mark while the client is inside its wait.
    if (static_cast<std::atomic<bool> *>(armed)->load())
        wirelet_exit_loop(queue);
    return 10; // looks at the mark again soon, whatever the wait
}

// The mark starts out clear, so an installed timer does nothing until a test arms it. The callback
// belongs to the queue of the current system; stop_from_timer therefore has to follow start(), and
// has to be called again after a restart.
class StoppedWait : public connected_client {
protected:
    std::atomic<bool> armed{false};
    void stop_from_timer() { wirelet_set_timeout_callback(system->queue, stop_when_armed, &armed); }
};

// What a stopped request finds at hand is shaped like a reply that names a
// uid: a request that read it would return that uid as its own.
TEST_F(StoppedWait, ARequestStoppedBeforeItsReplyReadsNothingAtHand)
{
    // This has the class of a tab but is never handed out by the server, so a request that returns
    // it must have read leftover values.
    constexpr uint32_t k_foreign = 0x20000063;
    const values reply_shaped = {L(0), L(ZUVO_SR_NEW_WIDGET), L(k_foreign)};
    // The arrange step runs after start(), since it needs the server and system of its own round.
    struct stop_case {
        const char *name;
        std::function<void()> arrange;
    };
    const stop_case cases[] = {
        {"the server's exit, with more values behind its code",
         [&] {
             // Only the first new_tab is left without a reply. The second one, sent further down
             // to show that the record still works, gets the server's normal answer.
             server->on(ZUVO_REQUEST_NEW_TAB)
                 .nth(0)
                 .no_reply()
                 .then([&](session &s, const request &) {
                     s.send_event(ZUVO_SR_EXIT, reply_shaped, true);
                 });
         }},
        {"the application's timer, an earlier reply's last values at hand",
         [&] {
             // The client takes the first two of these five values as the reply and returns
             // 0x20000001. The other three stay unread in the same message, and they are what the
             // stopped request must not pick up.
             values longer = {L(ZUVO_SR_NEW_WIDGET), L(0x20000001)};
             longer.insert(longer.end(), reply_shaped.begin(), reply_shaped.end());
             server->on(ZUVO_REQUEST_REPAINT_SCREEN).nth(0).reply_raw(longer);
             server->on(ZUVO_REQUEST_NEW_TAB).nth(0).no_reply();
             ASSERT_EQ(zuvo_repaint_screen(system, 0), 0x20000001u);
             // The timer comes after the repaint, which needs its reply, and arming comes last, so
             // that the stop hits the new_tab that follows.
             stop_from_timer();
             armed = true;
         }},
    };
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh server, as the scripted replies count requests from the start
        // and one case ends with the server's exit. The round is closed by calling TearDown by
        // hand; the framework calls it once more after the test, so it must bear being run twice.
        start();
        c.arrange();
        EXPECT_EQ(zuvo_new_tab(system, 0), ERROR_INCORRECT_ANSWER_FORMAT);
        // The record stays usable once the loop may run again.
        armed = false;
        uint32_t tab = zuvo_new_tab(system, 0);
        EXPECT_EQ(tab, server->created(ZUVO_REQUEST_NEW_TAB, -1));
        EXPECT_NE(tab, k_foreign);
        TearDown();
    }
}

// Under a time-out the stopped request's reply still comes, later: its
// port stays owed, so the next request is not answered with it.
TEST_F(StoppedWait, ATimedRequestStoppedBeforeItsReplyLeavesItsPortOwed)
{
    // With a time-out set, a request waits on a port of its own instead of the common reply port.
    // The numbers go up by one per request, so the second one uses 0x80000101.
    constexpr uint32_t k_first_timed_port = 0x80000100;
    constexpr uint32_t k_late = 0x20000063;
    constexpr uint32_t k_own = 0x20000064;
    start();
    // Must come before the first request, which would otherwise use the common port. Five seconds
    // is far longer than the timer needs to stop the wait, so the stop and not the time-out ends
    // it.
    zuvo_set_request_timeout(system, 5000);
    server->on(ZUVO_REQUEST_NEW_TAB).nth(0).no_reply();
    // The late reply reaches the client just before the second request's own.
    server->on(ZUVO_REQUEST_NEW_TAB).nth(1).no_reply().then([](session &s, const request &r) {
        // The order is the point of the test: a client that took whatever came first would return
        // k_late. It has to pass over the message for the old port and go on to its own.
        s.send(k_first_timed_port, 0, {L(ZUVO_SR_NEW_WIDGET), L(k_late)});
        s.send(r.answer_port, 0, {L(ZUVO_SR_NEW_WIDGET), L(k_own)});
    });
    stop_from_timer();
    armed = true;
    EXPECT_EQ(zuvo_new_tab(system, 0), ERROR_INCORRECT_ANSWER_FORMAT);
    // Cleared before the second request, or the timer would stop that wait as well.
    armed = false;
    EXPECT_EQ(zuvo_new_tab(system, 0), k_own);
    auto sent = server->requests_of(ZUVO_REQUEST_NEW_TAB);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].answer_port, k_first_timed_port);
    EXPECT_EQ(sent[1].answer_port, k_first_timed_port + 1);
}

// The server hangs up while a request waits, and the application's
// closed-connection callback stops the loop (as one that joins again does):
// the bus frees the connection, which the request must not read.
TEST_F(StoppedWait, ARequestWhoseServerHangsUpNeverReadsTheFreedConnection)
{
    start();
    int calls = 0;
    // The callback is a lambda without captures, so that it converts to a plain function pointer.
    // The counter reaches it through the data pointer and must outlive the connection.
    wirelet_set_closed_connection_callback(
        system->queue,
        [](wirelet_connection *connection, void *count) {
            ++*static_cast<int *>(count);
            wirelet_exit_loop(connection->queue);
        },
        &calls);
    // Shutting the socket down in both directions makes the client see the end of the stream
    // during its wait, while the descriptor still belongs to the server's connection, which closes
    // it in its own time.
    server->on(ZUVO_REQUEST_NEW_TAB).no_reply().then([](session &s, const request &) {
        ::shutdown(s.client().connection()->fd, SHUT_RDWR);
    });
    EXPECT_EQ(zuvo_new_tab(system, 0), ERROR_INCORRECT_ANSWER_FORMAT);
    EXPECT_EQ(calls, 1);
    // The pointer must be cleared along with the connection. The next request then finds no
    // connection and reports that it can't send, instead of touching freed memory.
    EXPECT_EQ(system->connection, nullptr);
    EXPECT_EQ(zuvo_repaint_screen(system, 0), ERROR_CANT_SEND_DATA);
}

// A modal piece whose wait the loop's stop ends gives up as on the
// server's exit, instead of reading the frame at hand again and again.
TEST_F(StoppedWait, ADialogStoppedWhileItWaitsGivesUp)
{
    start();
    // Arming waits for this request, so the requests that build the dialog before it run
    // undisturbed and the stop falls into the wait for a button.
    server->on(ZUVO_REQUEST_SET_VISIBLE_TAB).then([this](session &, const request &) {
        armed = true;
    });
    stop_from_timer();
    // The buttons carry 1 and 2, so -1 can't be mistaken for a choice.
    const zuvo_dialog_button buttons[] = {{0, "Yes", nullptr, 1}, {0, "No", nullptr, 2}};
    EXPECT_EQ(zuvo_show_dialog(system, "Question?", 0, buttons, 2), -1);
    // Giving up is not an exit: the flag that the server's exit sets must stay clear, so that the
    // application's own loop can still run.
    EXPECT_EQ(system->queue->exit_requested, 0);
}

} // namespace
} // namespace zuvo_test
