// The toggle and the progress bar of zuvo.h, header-inline C, against the
// scripted server.
#include "toolkit_fixture.hpp"

namespace {

using namespace toolkit_test;

constexpr uint32_t k_port = 100;

// The visibility each uid has after every SET_VISIBILITY so far (made shown).
std::vector<bool> visible(const scripted_server &server, const std::vector<uint32_t> &uids)
{
    // A uid that no request names counts as shown, so the vector starts out all true.
    std::vector<bool> shown(uids.size(), true);
    constexpr uint32_t k = ZUVO_REQUEST_SET_VISIBILITY;
    // The requests are replayed in the order sent, so the last one for a uid decides: hidden and
    // then shown again reads as true.
    for (const request &r : server.requests_of(k))
        for (size_t i = 0; i < uids.size(); ++i)
            if (number_of<k>(r, "widget") == uids[i])
                shown[i] = number_of<k>(r, "visible") != 0;
    return shown;
}

// A toggle is two buttons at the same place, of which one is visible. zuvo_toggle_pressed returns
// 1 when the uid is one of its own and swaps them, and 0 otherwise.
TEST(CToggle, TwoButtonsInOnePlaceAndAPressFlipsThem)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    uint32_t tab = zuvo_new_tab(client.system, 0);
    zuvo_toggle toggle;
    ASSERT_EQ(zuvo_new_toggle(client.system, tab, 10, 20, 80, 40, "Off", "On", 0, k_port, &toggle),
              ZUVO_NO_ERROR);
    std::vector<widget> buttons = buttons_of(client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON));
    ASSERT_EQ(buttons.size(), 2u);
    for (const widget &b : buttons) {
        EXPECT_EQ(b.x, 10);
        EXPECT_EQ(b.y, 20);
        EXPECT_EQ(b.width, 80);
        EXPECT_EQ(b.event_port, k_port);
    }
    EXPECT_EQ(buttons[0].text, "Off");
    EXPECT_EQ(buttons[1].text, "On");
    // Off comes first, so {true, false} below means that Off is seen and On is hidden.
    std::vector<uint32_t> uids{toggle.off_button, toggle.on_button};
    EXPECT_EQ(visible(client.server, uids), (std::vector<bool>{true, false}));

    // The count is taken after creation, so the later comparison covers just the two presses that
    // must be ignored.
    size_t before = client.server.requests().size();
    EXPECT_EQ(zuvo_toggle_pressed(client.system, &toggle, 0x10000FFFu), 0);
    EXPECT_EQ(zuvo_toggle_pressed(client.system, &toggle, 0), 0);
    EXPECT_EQ(client.server.requests().size(), before); // another widget's press sends nothing
    EXPECT_EQ(zuvo_toggle_pressed(client.system, &toggle, toggle.off_button), 1);
    EXPECT_EQ(toggle.on, 1);
    EXPECT_EQ(visible(client.server, uids), (std::vector<bool>{false, true}));
    EXPECT_EQ(zuvo_toggle_pressed(client.system, &toggle, toggle.on_button), 1);
    EXPECT_EQ(toggle.on, 0);
    EXPECT_EQ(visible(client.server, uids), (std::vector<bool>{true, false}));
}

// The rule's count starts at 0, so nth(1) refuses the second button, On, after Off has been made.
TEST(CToggle, ARefusedButtonIsReported)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    client.server.on(ZUVO_REQUEST_NEW_BUTTON).nth(1).reply_error(ERROR_TOO_MANY_WIDGETS);
    zuvo_toggle toggle;
    EXPECT_EQ(zuvo_new_toggle(client.system, zuvo_new_tab(client.system, 0), 0, 0, 9, 9, "a", "b",
                              1, k_port, &toggle),
              ERROR_TOO_MANY_WIDGETS);
    // The toggle still holds the uid of the button that was made, and 0 for the refused one.
    EXPECT_NE(toggle.off_button, 0u);
    EXPECT_EQ(toggle.on_button, 0u);
    // With on_button at 0, a press of uid 0 would match if uids were merely compared; it must
    // still count as no press.
    EXPECT_EQ(zuvo_toggle_pressed(client.system, &toggle, 0), 0);
}

TEST(CProgress, StepsTileTheTrackAndOnlyThoseThatChangeAreSent)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    uint32_t tab = zuvo_new_tab(client.system, 0);
    const uint8_t fill[4] = {0, 200, 0, 255}, track[4] = {50, 50, 50, 255};
    // Clearing drops the tab's own requests, so what follows belongs to the bar.
    client.server.clear_requests();
    zuvo_progress bar;
    ASSERT_EQ(zuvo_new_progress(client.system, tab, 10, 5, 100, 8, 7, fill, track, &bar),
              ZUVO_NO_ERROR);
    constexpr uint32_t k = ZUVO_REQUEST_NEW_COLOR_AREA;
    std::vector<request> areas = client.server.requests_of(k);
    // One area for the track and seven for the steps, with the track first.
    ASSERT_EQ(areas.size(), 8u);
    EXPECT_EQ(number_of<k>(areas[0], "width"), 100u);
    EXPECT_EQ(number_of<k>(areas[0], "red"), 50u);
    // 100 does not divide evenly by 7, so no fixed step width is expected. Each step must begin
    // where the one before ended, and the last must end at 10 + 100 = 110.
    uint32_t right = 10;
    for (size_t i = 1; i < areas.size(); ++i) {
        EXPECT_EQ(number_of<k>(areas[i], "x"), right);
        EXPECT_EQ(number_of<k>(areas[i], "green"), 200u);
        right += number_of<k>(areas[i], "width");
    }
    EXPECT_EQ(right, 110u);
    for (const request &area : areas)
        EXPECT_EQ(number_of<k>(area, "event_port"), 0u); // presses reach what lies beneath
    std::vector<uint32_t> cells(bar.cells, bar.cells + bar.steps_made);
    EXPECT_EQ(visible(client.server, cells), std::vector<bool>(7, false));

    // Each row starts from the state the row before left, so their order matters. The filled count
    // runs 0, 3, 3, 4, 7, 0, and the requests are the differences: 3, 0, 1, 3, 7. Half of 7 is 3.5
    // and fills 4, while 9 of 7 is held at 7.
    struct step {
        uint32_t value, total, filled, requests;
    } const steps[] = {{3, 7, 3, 3}, {3, 7, 3, 0}, {1, 2, 4, 1}, {9, 7, 7, 3}, {0, 7, 0, 7}};
    for (const step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.value << "/" << s.total);
        size_t before = client.server.requests().size();
        EXPECT_EQ(zuvo_set_progress(client.system, &bar, s.value, s.total), ZUVO_NO_ERROR);
        EXPECT_EQ(bar.filled, s.filled);
        EXPECT_EQ(client.server.requests().size() - before, s.requests);
        std::vector<bool> want(7, false);
        for (uint32_t i = 0; i < s.filled; ++i)
            want[i] = true;
        EXPECT_EQ(visible(client.server, cells), want);
    }
    // A total of 0 has no fraction to show and is refused.
    EXPECT_EQ(zuvo_set_progress(client.system, &bar, 1, 0), ERROR_INVALID_ARGUMENT);
}

TEST(CProgress, StepsOutOfRangeSendNothing)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    uint32_t tab = zuvo_new_tab(client.system, 0);
    client.server.clear_requests();
    zuvo_progress bar;
    // With a width of 10, eleven steps would leave one without a whole pixel.
    for (uint32_t steps : {0u, ZUVO_PROGRESS_MAX_STEPS + 1u, 11u}) {
        SCOPED_TRACE(steps);
        EXPECT_EQ(zuvo_new_progress(client.system, tab, 0, 0, 10, 4, steps, nullptr, nullptr, &bar),
                  ERROR_INVALID_ARGUMENT);
        // The bar is not initialised here, so the 0 must be written by the refused call itself.
        EXPECT_EQ(bar.steps_made, 0u);
    }
    EXPECT_TRUE(client.server.requests().empty());
}

} // namespace
