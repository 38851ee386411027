// Digit entry against the scripted server: the layout of one screen, the
// arrows' wrap-around and limits, and the screens that follow a change.
#include "toolkit_fixture.hpp"

namespace {

using namespace toolkit_test;

// Presses go to the port that the arrows carry as their event port, which ScreenLayout checks. The
// show request names 0x80000004 for its notice, so the two values must not be swapped.
constexpr uint32_t k_port = 0x80000003u;
// Buttons in creation order: Cancel, confirm, then up and down per digit.
constexpr int k_cancel = 0;
constexpr int k_confirm = 1;
// Digit 0 is the units digit: its arrows are buttons 2 and 3, and those of the thousands digit, 3,
// are buttons 8 and 9.
constexpr int up_button(int digit) { return 2 + 2 * digit; }
constexpr int down_button(int digit) { return 3 + 2 * digit; }

// Presses the index-th button of the latest screen once it waits (after the
// tab's deferred destruction was asked for).
void press_when_waiting(scripted_server &server, int index, int screen = -1)
{
    auto &rule = server.on(ZUVO_REQUEST_DESTROY_TAB);
    // Without a screen number the rule is left unrestricted, which suits the tests that show one
    // screen; otherwise it is tied to one destroy request, and there is one per screen.
    if (screen >= 0)
        rule.nth(screen);
    // The index is captured by value because the rule runs later, inside the toolkit call, when
    // this function has already returned.
    rule.then([index](session &s, const request &) {
        // The latest screen's buttons are those made since its tab.
        int total = 0, since_tab = 0;
        for (const request &r : s.requests()) {
            if (r.code == ZUVO_REQUEST_NEW_TAB)
                since_tab = 0;
            else if (r.code == ZUVO_REQUEST_NEW_BUTTON) {
                ++total;
                ++since_tab;
            }
        }
        // total - since_tab is the number of buttons made before the latest tab. With three digits
        // a screen has 8 buttons, so confirm on the second screen is 16 - 8 + 1, the button
        // created at index 9.
        s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, total - since_tab + index), k_port);
    });
}

TEST(DigitEntry, ScreenLayout)
{
    // Pictures and positions are listed units digit first, so 47 gives 7 and then 4. Each further
    // digit lies 70 to the left, which puts the fourth at -20, partly beyond the left edge.
    struct layout_case {
        uint32_t digits, value, ok_kind;
        std::vector<int> picture_x;
        std::vector<std::string> pictures;
        std::string confirm_picture;
    } const cases[] = {
        {2, 47, 1, {120, 50}, {"7.tga", "4.tga"}, "ok.tga"},
        {4, 1234, 8, {190, 120, 50, -20}, {"4.tga", "3.tga", "2.tga", "1.tga"}, "arrow_intro.tga"},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.digits);
        connected client;
        ASSERT_NE(client.system, nullptr);
        // The press has to be arranged before the call, which does not return until a button or an
        // exit ends it.
        press_when_waiting(client.server, k_confirm);
        // Drops what connecting asked for, so that the comparison of the whole request order
        // starts at the new tab.
        client.server.clear_requests();
        // Confirm returns the bare value, without the 0x10000 that an arrow press adds.
        EXPECT_EQ(zuvo_create_digits(client.system, "Year", c.digits, c.value, 0, 9999, c.ok_kind),
                  static_cast<int>(c.value));

        std::vector<uint32_t> order{ZUVO_REQUEST_NEW_TAB, ZUVO_REQUEST_SET_TAB_BG,
                                    ZUVO_REQUEST_NEW_LABEL, ZUVO_REQUEST_NEW_BUTTON,
                                    ZUVO_REQUEST_NEW_BUTTON};
        // This order per digit, picture, up, down, is what up_button and down_button count on. Two
        // digits make 5 + 6 + 3 = 14 requests, four make 20.
        for (uint32_t i = 0; i < c.digits; ++i)
            for (uint32_t code :
                 {ZUVO_REQUEST_NEW_PICTURE, ZUVO_REQUEST_NEW_BUTTON, ZUVO_REQUEST_NEW_BUTTON})
                order.push_back(code);
        for (uint32_t code :
             {ZUVO_REQUEST_SET_VISIBLE_TAB, ZUVO_REQUEST_REPAINT_SCREEN, ZUVO_REQUEST_DESTROY_TAB})
            order.push_back(code);
        EXPECT_EQ(codes_of(client.server.requests()), order);

        // The title fills the space between the two buttons: Cancel covers 2 to 36, the title 38
        // to 202, and confirm starts at 204.
        widget title = label_of(client.server.requests_of(ZUVO_REQUEST_NEW_LABEL).at(0));
        EXPECT_EQ((std::vector<int>{title.x, title.y, title.width, title.height}),
                  (std::vector<int>{38, 2, 164, 32}));
        EXPECT_EQ(title.text, "Year");
        EXPECT_EQ(title.flags, 0x800u);

        std::vector<widget> buttons =
            buttons_of(client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON));
        EXPECT_EQ(
            (std::vector<int>{buttons[k_cancel].x, buttons[k_cancel].y, buttons[k_cancel].width}),
            (std::vector<int>{2, 2, 34}));
        EXPECT_EQ(buttons[k_cancel].picture, "cancel.tga");
        EXPECT_EQ((std::vector<int>{buttons[k_confirm].x, buttons[k_confirm].y}),
                  (std::vector<int>{204, 2}));
        EXPECT_EQ(buttons[k_confirm].picture, c.confirm_picture);
        std::vector<request> pictures = client.server.requests_of(ZUVO_REQUEST_NEW_PICTURE);
        for (uint32_t i = 0; i < c.digits; ++i) {
            SCOPED_TRACE(i);
            // The field is read back as an unsigned number, so the cast is needed to compare the
            // fourth digit's -20 as a negative position.
            EXPECT_EQ(static_cast<int16_t>(number_of<ZUVO_REQUEST_NEW_PICTURE>(pictures[i], "x")),
                      c.picture_x[i]);
            EXPECT_EQ(number_of<ZUVO_REQUEST_NEW_PICTURE>(pictures[i], "y"), 102u);
            EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_PICTURE>(pictures[i], "picture"), c.pictures[i]);
            const widget &up = buttons[up_button(i)], &down = buttons[down_button(i)];
            EXPECT_EQ((std::vector<int>{up.x, up.y, down.x, down.y}),
                      (std::vector<int>{c.picture_x[i] + 17, 66, c.picture_x[i] + 17, 204}));
            EXPECT_EQ(up.picture, "arrow_up.tga");
            EXPECT_EQ(down.picture, "arrow_down.tga");
            EXPECT_EQ(up.flags, 0x20804u);
            EXPECT_EQ(up.event_port, k_port);
        }
        request show = client.server.requests_of(ZUVO_REQUEST_SET_VISIBLE_TAB).at(0);
        EXPECT_EQ(number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(show, "mode"), 2u);
        EXPECT_EQ(number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(show, "notify_port"), 0x80000004u);
        EXPECT_EQ(number_of<ZUVO_REQUEST_DESTROY_TAB>(
                      client.server.requests_of(ZUVO_REQUEST_DESTROY_TAB).at(0), "destroy_flags"),
                  8u);
    }
}

TEST(DigitEntry, ArrowsWrapOneDigitAndRespectOneLimit)
{
    // One arrow press ends zuvo_create_digits. The changed digit wraps without a carry into its
    // neighbour, so 19 goes up to 10 and not 20, and 9999 with its thousands digit raised becomes
    // 0999.
    struct arrow_case {
        uint32_t digits, value, min, max;
        int button;
        // The value without the change mark. For 97 with a maximum of 97 it equals the start
        // value, yet the call still reports a change.
        int next;
    } const cases[] = {
        {3, 109, 0, 999, up_button(0), 100},   // 9 wraps to 0
        {3, 109, 0, 999, down_button(1), 199}, // 0 wraps to 9, limited by min only
        {2, 95, 10, 99, up_button(1), 5},      // up is not raised to min
        {2, 95, 0, 97, up_button(0), 96},
        {2, 97, 0, 97, up_button(0), 97}, // 98 cut back to max
        {2, 19, 0, 99, up_button(0), 10},
        {2, 12, 11, 99, down_button(0), 11},
        {2, 10, 5, 99, down_button(0), 19},
        {4, 9999, 0, 9999, up_button(3), 999},
    };
    for (const arrow_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " button " << c.button);
        connected client;
        ASSERT_NE(client.system, nullptr);
        press_when_waiting(client.server, c.button);
        // 0x10000 lies above the largest four-digit value, so the mark and the value cannot
        // overlap: 109 going to 100 returns 65536 + 100 = 65636.
        EXPECT_EQ(zuvo_create_digits(client.system, "n", c.digits, c.value, c.min, c.max, 1),
                  0x10000 + c.next);
    }
}

TEST(DigitEntry, CancelExitAndBadDigitCounts)
{
    // Counts just outside the range are refused by both functions before any tab is made. No press
    // is arranged, because no screen should be there to wait for it.
    for (uint32_t digits : {0u, 5u}) {
        connected client;
        ASSERT_NE(client.system, nullptr);
        client.server.clear_requests();
        EXPECT_EQ(zuvo_create_digits(client.system, "n", digits, 1, 0, 9, 1), -1);
        EXPECT_EQ(zuvo_ask_for_digit(client.system, "n", digits, 1, 0, 9, 1), -1);
        EXPECT_TRUE(client.server.requests().empty());
    }
    {
        connected client;
        ASSERT_NE(client.system, nullptr);
        press_when_waiting(client.server, k_cancel);
        EXPECT_EQ(zuvo_ask_for_digit(client.system, "n", 2, 5, 0, 99, 1), -1);
    }
    {
        connected client;
        ASSERT_NE(client.system, nullptr);
        // Both events are sent from one rule, since an ignored press leads to no new screen whose
        // requests could trigger a second rule.
        client.server.on(ZUVO_REQUEST_DESTROY_TAB).then([](session &s, const request &) {
            s.press(0x10000FFF, k_port); // no button of the screen: ignored
            s.send_exit();
        });
        EXPECT_EQ(zuvo_create_digits(client.system, "n", 2, 5, 0, 99, 1), -1);
    }
}

TEST(DigitEntry, AskStartsWithinLimitsAndRebuildsAfterEachChange)
{
    // Both start values lie outside their limits: 120 is shown as 100, and 3 as 5.
    struct ask_case {
        uint32_t value, min, max;
        std::vector<std::string> first_screen; // units digit first
    } const cases[] = {
        {120, 0, 100, {"0.tga", "0.tga", "1.tga"}},
        {3, 5, 9, {"5.tga", "0.tga", "0.tga"}},
    };
    for (const ask_case &c : cases) {
        SCOPED_TRACE(c.value);
        connected client;
        ASSERT_NE(client.system, nullptr);
        // Up on the units digit, then confirm on the second screen.
        press_when_waiting(client.server, k_confirm, 1);
        press_when_waiting(client.server, up_button(0), 0);
        // Picks the limit that was passed and adds the one up press. This works only for start
        // values outside the limits; one inside them would be taken for too small.
        int expected = static_cast<int>(c.value > c.max ? c.max : c.min) + 1;
        // 100 + 1 is cut back to 100, while 5 + 1 stays 6.
        if (expected > static_cast<int>(c.max))
            expected = static_cast<int>(c.max);
        EXPECT_EQ(zuvo_ask_for_digit(client.system, "n", 3, c.value, c.min, c.max, 1), expected);

        std::vector<request> pictures = client.server.requests_of(ZUVO_REQUEST_NEW_PICTURE);
        // Two screens of three digits. The assertion is fatal because the loop below indexes the
        // first three.
        ASSERT_EQ(pictures.size(), 6u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_PICTURE>(pictures[i], "picture"), c.first_screen[i]);
        std::vector<request> shows = client.server.requests_of(ZUVO_REQUEST_SET_VISIBLE_TAB);
        ASSERT_EQ(shows.size(), 2u);
        EXPECT_EQ(number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(shows[0], "mode"), 2u);
        EXPECT_EQ(number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(shows[1], "mode"), 0u);
    }
}

} // namespace
