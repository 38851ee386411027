// The choice dialog and the button grids against the scripted server.
#include <stdlib.h>

#include "toolkit_fixture.hpp"

// A seam for the allocation failures that no real machine produces on
// demand: calloc of exactly k_failing_count words fails while armed. The
// sanitizers own calloc, so the seam exists only without them.
#if !defined(__SANITIZE_ADDRESS__)
#define TOOLKIT_CALLOC_SEAM 1
// glibc's own name for its allocator. The calloc below replaces the usual name for the whole
// program, so it needs this one to reach the real function.
extern "C" void *__libc_calloc(size_t count, size_t size);
namespace {
// Set around a single library call at a time. The server's thread allocates during that call too,
// which is why the failure is tied to one unusual size.
bool g_fail_calloc = false;
// The tests must pass exactly this many buttons or cells, so that the library's uid array has the
// size that fails.
constexpr size_t k_failing_count = 777;
} // namespace
// Both arguments must match, since the same number of bytes asked for in another shape should
// succeed. Memory from the call below can go to the ordinary free.
extern "C" void *calloc(size_t count, size_t size)
{
    if (g_fail_calloc && count == k_failing_count && size == sizeof(uint32_t))
        return nullptr;
    return __libc_calloc(count, size);
}
#endif

namespace {

using namespace toolkit_test;
using zuvo::testing::long_value;
using zuvo::testing::string_value;

// The layout test expects this event port in each button, and scripted presses must use it to
// reach the waiting dialog.
constexpr uint32_t k_dialog_port = 0x80000003u;

// The first button relies on its stock id for its picture, while the second brings its own text
// and picture. The values 7 and 3 differ from each other and from -1, so a result shows which
// button ended the dialog, or that none did.
const zuvo_dialog_button k_two_buttons[] = {
    {ZUVO_STOCK_CANCEL, nullptr, nullptr, 7},
    {0, "Shutdown", "turnoff.tga", 3},
};

TEST(Dialog, LayoutForTwoScreenSizesAndThePressedButtonsValue)
{
    // Borders and the gap between buttons are 5 pixels. Two buttons on 240 pixels get (240 - 15) /
    // 2 = 112, rounded down, and the second starts at 5 + 112 + 5 = 122. A single button gets 240
    // - 10 = 230.
    struct layout_case {
        uint16_t width, height, count;
        int button_width;
        std::vector<int> xs;
    } const cases[] = {
        {240, 320, 2, 112, {5, 122}},
        {320, 240, 2, 152, {5, 162}},
        {240, 320, 1, 230, {5}},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.count);
        // A new server and client for each case: the screen size is fixed at startup, and rules,
        // records and uid counters start afresh.
        connected client(screen(c.width, c.height));
        ASSERT_NE(client.system, nullptr);
        // Press the last button once the dialog waits.
        client.server.on(ZUVO_REQUEST_REPAINT_SCREEN).then([&](session &s, const request &) {
            s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, c.count - 1), k_dialog_port);
        });
        // Drops what connecting has recorded, so the order checked below begins with the dialog's
        // first request.
        client.server.clear_requests();
        EXPECT_EQ(zuvo_show_dialog(client.system, "Question?", 0xB00, k_two_buttons, c.count),
                  k_two_buttons[c.count - 1].value);

        std::vector<uint32_t> expected_order{ZUVO_REQUEST_NEW_TAB, ZUVO_REQUEST_NEW_LABEL,
                                             ZUVO_REQUEST_SET_TAB_BG};
        for (int i = 0; i < c.count; ++i)
            expected_order.push_back(ZUVO_REQUEST_NEW_BUTTON);
        // The tab's destruction is requested before the repaint, and the press is sent only on the
        // repaint. The dialog therefore asks for it before a choice is made, not after.
        for (uint32_t code :
             {ZUVO_REQUEST_SET_VISIBLE_TAB, ZUVO_REQUEST_DESTROY_TAB, ZUVO_REQUEST_REPAINT_SCREEN})
            expected_order.push_back(code);
        EXPECT_EQ(codes_of(client.server.requests()), expected_order);

        widget label = label_of(client.server.requests_of(ZUVO_REQUEST_NEW_LABEL).at(0));
        EXPECT_EQ(label.x, 5);
        EXPECT_EQ(label.y, 5);
        EXPECT_EQ(label.width, c.width - 10);
        EXPECT_EQ(label.height, c.height - 45);
        EXPECT_EQ(label.flags, 0xB00u);
        EXPECT_EQ(label.text, "Question?");
        request background = client.server.requests_of(ZUVO_REQUEST_SET_TAB_BG).at(0);
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(background.number(i), 0xFFu);

        std::vector<widget> buttons =
            buttons_of(client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON));
        ASSERT_EQ(buttons.size(), c.xs.size());
        for (size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i].x, c.xs[i]);
            // On a screen 320 high the buttons run from 277 to 315, which leaves the same 5 pixels
            // below them as at the sides.
            EXPECT_EQ(buttons[i].y, c.height - 43);
            EXPECT_EQ(buttons[i].width, c.button_width);
            EXPECT_EQ(buttons[i].height, 38);
            EXPECT_EQ(buttons[i].flags, 0x804u);
            EXPECT_EQ(buttons[i].event_port, k_dialog_port);
        }
        // The stock button was given no picture, so this name comes from its stock id.
        EXPECT_EQ(buttons[0].picture, "cancel.tga");
        if (c.count > 1) {
            EXPECT_EQ(buttons[1].picture, "turnoff.tga");
            EXPECT_EQ(buttons[1].text, "Shutdown");
        }

        request show = client.server.requests_of(ZUVO_REQUEST_SET_VISIBLE_TAB).at(0);
        EXPECT_EQ(number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(show, "mode"), 0u);
        EXPECT_EQ(number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(show, "notify_port"),
                  0u); // no notification
        request destroy = client.server.requests_of(ZUVO_REQUEST_DESTROY_TAB).at(0);
        // The request holds only the low 16 bits of the uid, so the class bits are masked off:
        // 0x20000001 would be compared as 1.
        EXPECT_EQ(number_of<ZUVO_REQUEST_DESTROY_TAB>(destroy, "tab"),
                  client.server.created(ZUVO_REQUEST_NEW_TAB, 0) & 0xFFFF);
        EXPECT_EQ(number_of<ZUVO_REQUEST_DESTROY_TAB>(destroy, "destroy_flags"), 8u);
    }
}

// Each act runs on the server's thread when the repaint arrives, while zuvo_show_dialog blocks the
// test's thread.
TEST(Dialog, WaitEndsWithoutAChoice)
{
    struct wait_case {
        const char *name;
        std::function<void(session &)> act;
        // An exit and a press of an unknown widget both end the wait with -1. A message that is no
        // widget event must leave the dialog waiting, so the press after it still returns the
        // second button's value, 3.
        int result;
    } const cases[] = {
        {"exit", [](session &s) { s.send_exit(); }, -1},
        {"press of no button", [](session &s) { s.press(0x10000FFF, k_dialog_port); }, -1},
        {"unreadable message skipped",
         [](session &s) {
             s.send(k_dialog_port, 0, {string_value("not a widget event")});
             s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, 1), k_dialog_port);
         },
         3},
    };
    for (const wait_case &c : cases) {
        SCOPED_TRACE(c.name);
        connected client;
        ASSERT_NE(client.system, nullptr);
        client.server.on(ZUVO_REQUEST_REPAINT_SCREEN).then([&](session &s, const request &) {
            c.act(s);
        });
        EXPECT_EQ(zuvo_show_dialog(client.system, "Q", 0, k_two_buttons, 2), c.result);
    }
}

// Bad arguments must be caught before the first request, which the empty record proves. The
// refusing rule is added only afterwards, so the two kinds of failure stay apart.
TEST(Dialog, RefusalsSendNothingOrStopAtTheTab)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    client.server.clear_requests();
    EXPECT_EQ(zuvo_show_dialog(nullptr, "Q", 0, k_two_buttons, 2), -1);
    EXPECT_EQ(zuvo_show_dialog(client.system, nullptr, 0, k_two_buttons, 2), -1);
    EXPECT_EQ(zuvo_show_dialog(client.system, "Q", 0, nullptr, 2), -1);
    EXPECT_EQ(zuvo_show_dialog(client.system, "Q", 0, k_two_buttons, 0), -1);
    EXPECT_TRUE(client.server.requests().empty());

    client.server.on(ZUVO_REQUEST_NEW_TAB).reply_error(ERROR_CANT_CREATE_TAB);
    EXPECT_EQ(zuvo_show_dialog(client.system, "Q", 0, k_two_buttons, 2), -1);
    // No destroy request may follow, because a refused tab leaves nothing to give back.
    EXPECT_EQ(codes_of(client.server.requests()), std::vector<uint32_t>{ZUVO_REQUEST_NEW_TAB});
}

#ifdef TOOLKIT_CALLOC_SEAM
// Issue 4: a dialog whose uid array cannot be allocated gives its tab back,
// and a grid in the same state returns NULL before sending anything.
TEST(Dialog, NoMemoryForTheUidsDestroysTheTab)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    // Enough buttons to make the dialog's uid array hit the failing size; their content does not
    // matter, as none is created.
    std::vector<zuvo_dialog_button> many(k_failing_count, k_two_buttons[0]);
    client.server.clear_requests();
    // Armed for this one call and disarmed before the checks, so that a failure cannot strike the
    // test's own code.
    g_fail_calloc = true;
    int result = zuvo_show_dialog(client.system, "Q", 0, many.data(), k_failing_count);
    g_fail_calloc = false;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(codes_of(client.server.requests()),
              (std::vector<uint32_t>{ZUVO_REQUEST_NEW_TAB, ZUVO_REQUEST_DESTROY_TAB}));
    request destroy = client.server.requests_of(ZUVO_REQUEST_DESTROY_TAB).at(0);
    EXPECT_EQ(number_of<ZUVO_REQUEST_DESTROY_TAB>(destroy, "tab"),
              client.server.created(ZUVO_REQUEST_NEW_TAB, 0) & 0xFFFF);
    // The tab was never shown here, and the flags are 0, unlike the 8 expected for a dialog that
    // was.
    EXPECT_EQ(number_of<ZUVO_REQUEST_DESTROY_TAB>(destroy, "destroy_flags"), 0u);

    std::vector<zuvo_grid_button> cells(k_failing_count,
                                        zuvo_grid_button{0, "x", nullptr, 1, 40, 0, 0});
    // No colour table is needed, and the tab uid passed below need not exist: the call has to give
    // up before it uses either.
    zuvo_grid grid{cells.data(), nullptr, 56, 40};
    client.server.clear_requests();
    g_fail_calloc = true;
    uint32_t *uids =
        zuvo_paint_grid_buttons(client.system, 0x20000001, 0, 1, k_failing_count, &grid, 1);
    g_fail_calloc = false;
    EXPECT_EQ(uids, nullptr);
    EXPECT_TRUE(client.server.requests().empty());
}
#endif

// --- Grids ------------------------------------------------------------------

const uint8_t k_colors[][4] = {{1, 2, 3, 255}, {9, 8, 7, 255}};

// The defaults show the text in colour row 0. The 40 is the event port, which the layout test
// checks in the request.
zuvo_grid_button cell(const char *text, uint8_t show_text = 1, uint8_t color = 0)
{
    return {0, text, "icon.tga", show_text, 40, color, 0};
}

// The comparison lets whole lists be checked at once, so a missing or extra button fails as well
// as a misplaced one.
struct position {
    int x, y;
    bool operator==(const position &) const = default;
};

// Keeps the order of the requests, so comparing the result also checks the order in which the
// buttons were made.
std::vector<position> positions_of(const std::vector<widget> &buttons)
{
    std::vector<position> result;
    for (const widget &b : buttons)
        result.push_back({b.x, b.y});
    return result;
}

TEST(Grid, BothLayoutsSpreadTheCellsAndLeaveHolesForEmptyCells)
{
    // The third cell has neither text nor picture. It takes up a place in the layout but makes no
    // button, so four positions are expected for five cells.
    zuvo_grid_button cells[] = {cell("one"),
                                cell("two", 0, 1),
                                {0, nullptr, nullptr, 1, 40, 0, 0},
                                cell("four"),
                                cell("five")};
    // The gap is the space left over, shared out around the cells: (240 - 4 * 56) / 5 = 3 and (320
    // - 4 * 75) / 5 = 4. The offset of 10 passed to the call shifts the other axis, so the first
    // row is at 10 + 3 = 13 and the second at 13 + 40 + 3 = 56. The first column is at 10 + 4 = 14
    // and the second at 14 + 50 + 4 = 68.
    struct layout_case {
        uint8_t vertical;
        uint32_t cell_width, cell_height;
        std::vector<uint32_t> margins;
        std::vector<position> positions; // of the four buttons made
        const char *printed;
    } const cases[] = {
        // 240 wide, 56-pixel cells: 4 columns, gap 3; the fifth cell starts row 2.
        {1, 56, 40, {0, 3, 0, 0}, {{3, 13}, {62, 13}, {180, 13}, {3, 56}}, ""},
        // 320 high, 75-pixel cells: 4 rows, gap 4; the fifth cell tops column 2.
        {0, 50, 75, {0, 0, 0, 4}, {{14, 4}, {14, 83}, {14, 241}, {68, 4}}, "Horizontal\n"},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.vertical ? "vertical" : "horizontal");
        connected client;
        ASSERT_NE(client.system, nullptr);
        // Made before the records are cleared, so that they hold only what painting the grid
        // sends.
        uint32_t tab = zuvo_new_tab(client.system, 0);
        client.server.clear_requests();
        zuvo_grid grid{cells, k_colors, c.cell_width, c.cell_height};
        // The horizontal layout prints a line and the vertical one prints nothing. The capture
        // ends before the first ASSERT, which could otherwise leave the test with stdout still
        // redirected.
        testing::internal::CaptureStdout();
        uint32_t *uids = zuvo_paint_grid_buttons(client.system, tab, 10, c.vertical, 5, &grid, 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        ASSERT_NE(uids, nullptr);

        request margins = client.server.requests_of(ZUVO_REQUEST_SET_TAB_MARGINS).at(0);
        // The gap is also sent as a margin of the tab, in the second value for the vertical layout
        // and the fourth for the horizontal one.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(margins.number(i + 1), c.margins[i]);
        std::vector<request> made = client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON);
        std::vector<widget> buttons = buttons_of(made);
        EXPECT_EQ(positions_of(buttons), c.positions);
        EXPECT_EQ(uids[0], client.server.created(ZUVO_REQUEST_NEW_BUTTON, 0));
        EXPECT_EQ(uids[1], client.server.created(ZUVO_REQUEST_NEW_BUTTON, 1));
        // The array has a slot for each cell, not for each button. The hole stays 0, and from
        // there on the cell index runs one ahead of the button index: uids[3] is button 2.
        EXPECT_EQ(uids[2], 0u);
        EXPECT_EQ(uids[3], client.server.created(ZUVO_REQUEST_NEW_BUTTON, 2));
        EXPECT_EQ(uids[4], client.server.created(ZUVO_REQUEST_NEW_BUTTON, 3));
        // The array belongs to the caller and is released with free.
        free(uids);

        ASSERT_EQ(made.size(), 4u);
        EXPECT_EQ(buttons[0].width, static_cast<int>(c.cell_width));
        EXPECT_EQ(buttons[0].height, static_cast<int>(c.cell_height));
        EXPECT_EQ(buttons[0].flags, 0x804u);
        // The second cell, which hides its text, carries the bit 0x20000 on top of the first
        // cell's flags.
        EXPECT_EQ(buttons[1].flags, 0x20804u);
        EXPECT_EQ(buttons[0].text, "one");
        EXPECT_EQ(buttons[1].text, ""); // suppressed
        EXPECT_EQ(buttons[0].event_port, 40u);
        // The red values 1 and 9 begin different rows of k_colors, so they show which row each
        // cell used.
        EXPECT_EQ(number_of<ZUVO_REQUEST_NEW_BUTTON>(made[0], "red"),
                  1u); // colour 0 as the text colour
        EXPECT_EQ(number_of<ZUVO_REQUEST_NEW_BUTTON>(made[1], "red"), 9u); // colour 1
    }
}

TEST(Grid, MarkerResultAndEdgeWidths)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    uint32_t tab = zuvo_new_tab(client.system, 0);
    zuvo_grid_button cells[] = {cell("a"), cell("b")};

    client.server.clear_requests();
    zuvo_grid full{cells, k_colors, 240, 30};
    // With the last argument 0 the call returns a marker instead of an array, so the result is
    // only compared and not freed.
    EXPECT_EQ(zuvo_paint_grid_buttons(client.system, tab, 0, 1, 2, &full, 0), ZUVO_GRID_NO_UIDS);
    // Cells as wide as the screen: one column, no gap.
    EXPECT_EQ(positions_of(buttons_of(client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON))),
              (std::vector<position>{{0, 0}, {0, 30}}));

    client.server.clear_requests();
    // One pixel wider than the screen, so not even one column fits. The call still succeeds and
    // returns an array of zeros, which has to be freed like any other.
    zuvo_grid too_wide{cells, k_colors, 241, 30};
    uint32_t *uids = zuvo_paint_grid_buttons(client.system, tab, 0, 1, 2, &too_wide, 1);
    ASSERT_NE(uids, nullptr);
    EXPECT_EQ(uids[0], 0u);
    EXPECT_EQ(uids[1], 0u);
    free(uids);
    EXPECT_TRUE(client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON).empty());
}

} // namespace
