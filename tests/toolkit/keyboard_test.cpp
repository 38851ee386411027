// The on-screen keyboard: its key tables, the geometry on a 240 x 320
// screen, and text entry against the scripted server.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "toolkit_fixture.hpp"

namespace {

using namespace toolkit_test;

// The key tables carry this same port in each cell, so scripted presses arrive where the keyboard
// listens.
constexpr uint32_t k_press_port = 0x80000002u;
// Buttons of one keyboard in creation order: Enter, Cancel, then the 31
// keys that have a button (cell 29 lies under the wide space key).
constexpr int k_buttons_per_keyboard = 33;
// Enter and Cancel are created before the keys, so they hold the first two indexes of each
// keyboard.
constexpr int k_enter = 0;
constexpr int k_cancel = 1;
// Turns a cell into a button index: 2 for Enter and Cancel, and one less after the covered cell
// 29. Cell 30 gives 31 and cell 31 gives 32, the last of 33. Do not pass 29, which gives the
// button of cell 28. In the symbols layout nothing is covered, so there the index is simply 2 +
// cell.
constexpr int key_button(int cell) { return 2 + (cell < 29 ? cell : cell - 1); }
constexpr int k_back = key_button(30);

// Presses buttons[n] of the latest keyboard (by index among all buttons made)
// at the n-th wait for a press.
void press_in_turn(scripted_server &server, std::vector<int> buttons)
{
    // The indexes go on counting across keyboards. After a change of layout, a press on the new
    // keyboard needs the number of all buttons made before it added. The list is captured by copy
    // because it is used later, during the keyboard call.
    at_each_wait(server, {ZUVO_REQUEST_DESTROY_TAB, ZUVO_REQUEST_SET_LABEL_TEXT},
                 [buttons](session &s, int n) {
                     if (n < static_cast<int>(buttons.size()))
                         s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, buttons[n]), k_press_port);
                 });
}

std::string texts_of(const zuvo_grid_button *table)
{
    std::string all;
    // Stops before cells 30 and 31, Back and the layout key, which have checks of their own.
    for (int i = 0; i < 30; ++i)
        all += table[i].text != nullptr ? table[i].text : "#";
    return all;
}

TEST(KeyTables, LettersSymbolsAndSpecialKeys)
{
    // The end of each string shows the last two cells before Back: in the letter tables a space
    // and then a cell without text, in the symbols table "&" and then the space.
    EXPECT_EQ(texts_of(zuvo_letter_lower), "abcdefghijklmnopqrstuvwxyz., #");
    EXPECT_EQ(texts_of(zuvo_letter_upper), "ABCDEFGHIJKLMNOPQRSTUVWXYZ;: #");
    EXPECT_EQ(texts_of(zuvo_symbols), "1234567890!\"@|/\\+-*?<>_=().$& ");
    // Back and the layout key sit in the same cells of all three tables, so they do not move when
    // the layout changes.
    for (const zuvo_grid_button *table : {zuvo_letter_lower, zuvo_letter_upper, zuvo_symbols}) {
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(table[i].event_port, k_press_port);
            EXPECT_EQ(table[i].picture, nullptr);
        }
        EXPECT_EQ(table[30].kind, 4u);
        EXPECT_EQ(table[30].text, nullptr);
        EXPECT_EQ(table[30].show_text, 0);
        EXPECT_STREQ(table[31].text, "1A/");
        EXPECT_EQ(table[31].color_index, 4);
    }
    // The wide space in cell 28 covers cell 29, which is why that cell shows nothing. The symbols
    // table uses both cells for keys, so it has no span there.
    EXPECT_EQ(zuvo_letter_lower[28].span, 1);
    EXPECT_EQ(zuvo_letter_upper[28].span, 1);
    EXPECT_EQ(zuvo_letter_lower[29].show_text, 0);
    EXPECT_EQ(zuvo_symbols[29].span, 0);
}

TEST(Keyboard, GeometryOnA240By320Screen)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    // The press must be scripted before the call, which waits for a key. Cancelling ends the call
    // at once, and the requests it sent stay recorded for the checks.
    press_in_turn(client.server, {k_cancel});
    client.server.clear_requests();
    EXPECT_EQ(zuvo_keyboard_intro(client.system, ""), nullptr);

    std::vector<request> buttons = client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON);
    // Stops the test on a wrong count, since the indexes below rely on it.
    ASSERT_EQ(buttons.size(), static_cast<size_t>(k_buttons_per_keyboard));
    widget enter = button_of(buttons[k_enter]), cancel = button_of(buttons[k_cancel]);
    EXPECT_EQ((std::vector<int>{enter.x, enter.y, enter.width, enter.height}),
              (std::vector<int>{210, 2, 28, 46}));
    EXPECT_EQ((std::vector<int>{cancel.x, cancel.y, cancel.width, cancel.height}),
              (std::vector<int>{2, 2, 28, 46}));
    EXPECT_EQ(enter.picture, "arrow_intro.tga");
    EXPECT_EQ(cancel.picture, "cancel.tga");
    EXPECT_EQ(enter.flags, 0x20804u);

    // The bar fills the width with 2-pixel gaps: Cancel ends at 30, the area runs from 32 to 208,
    // and Enter from 210 to 238. The bar ends at 48, so the keys begin at 50.
    request area = client.server.requests_of(ZUVO_REQUEST_NEW_COLOR_AREA).at(0);
    EXPECT_EQ((std::vector<uint32_t>{number_of<ZUVO_REQUEST_NEW_COLOR_AREA>(area, "x"),
                                     number_of<ZUVO_REQUEST_NEW_COLOR_AREA>(area, "y"),
                                     number_of<ZUVO_REQUEST_NEW_COLOR_AREA>(area, "width"),
                                     number_of<ZUVO_REQUEST_NEW_COLOR_AREA>(area, "height")}),
              (std::vector<uint32_t>{32, 2, 176, 46}));
    // The label lies 2 pixels inside the area on each side, so its width is 176 - 4 = 172.
    widget label = label_of(client.server.requests_of(ZUVO_REQUEST_NEW_LABEL).at(0));
    EXPECT_EQ((std::vector<int>{label.x, label.y, label.width, label.height}),
              (std::vector<int>{34, 4, 172, 42}));
    EXPECT_EQ(label.flags, 0x10000u);
    // With no start text the label holds the cursor alone.
    EXPECT_EQ(label.text, "|");

    // Eight columns over 236 pixels with 2-pixel gaps, four rows over 268.
    const int lefts[] = {0, 29, 59, 89, 119, 148, 178, 208};
    // The left edges are column * 238 / 8 rounded down, so key widths differ by a pixel: the first
    // is 29 - 0 - 2 = 27 and the second 59 - 29 - 2 = 28.
    for (int cell = 0; cell < 32; ++cell) {
        if (cell == 29)
            continue;
        SCOPED_TRACE(cell);
        widget key = button_of(buttons[key_button(cell)]);
        int column = cell % 8, row = cell / 8;
        EXPECT_EQ(key.x, 2 + lefts[column]);
        EXPECT_EQ(key.y, 50 + row * 270 / 4);
        // The wide space begins in column 4 and ends where column 6 starts, which makes it 178 -
        // 119 - 2 = 57 wide. Column 7 has no next column and ends at the full 238.
        int right = cell == 28 ? lefts[6] : (column == 7 ? 238 : lefts[column + 1]);
        EXPECT_EQ(key.width, right - lefts[column] - 2);
        EXPECT_EQ(key.height, (row + 1) * 270 / 4 - row * 270 / 4 - 2);
    }
    widget first = button_of(buttons[key_button(0)]);
    EXPECT_EQ((std::vector<int>{first.x, first.y, first.width, first.height}),
              (std::vector<int>{2, 50, 27, 65}));
    EXPECT_EQ(button_of(buttons[key_button(0)]).text, "a");
    EXPECT_EQ(number_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[key_button(31)], "red"),
              0xA4u); // layout key text colour

    request show = client.server.requests_of(ZUVO_REQUEST_SET_VISIBLE_TAB).at(0);
    EXPECT_EQ(number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(show, "mode"), 3u);
    EXPECT_EQ(number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(show, "notify_port"), 0x80000003u);
    // A cancelled keyboard still removes its tab.
    request destroy = client.server.requests_of(ZUVO_REQUEST_DESTROY_TAB).at(0);
    EXPECT_EQ(number_of<ZUVO_REQUEST_DESTROY_TAB>(destroy, "destroy_flags"), 8u);
}

std::vector<std::string> label_texts(const scripted_server &server)
{
    std::vector<std::string> texts;
    for (const request &r : server.requests_of(ZUVO_REQUEST_SET_LABEL_TEXT))
        texts.push_back(text_of<ZUVO_REQUEST_SET_LABEL_TEXT>(r, "text"));
    return texts;
}

TEST(Keyboard, TypingBackAndEnter)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    // The text goes a, ab, a, ac. Enter returns it without a further label update, so five presses
    // leave four updates.
    press_in_turn(client.server, {key_button(0), key_button(1), k_back, key_button(2), k_enter});
    char *text = zuvo_keyboard_intro(client.system, "");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ac");
    free(text);
    EXPECT_EQ(label_texts(client.server), (std::vector<std::string>{"a|", "ab|", "a|", "ac|"}));
}

// Back on an empty text changes nothing but still sends the label again, hence two updates with
// just the cursor. Enter then returns an empty string and not null, which is kept for cancelling.
TEST(Keyboard, BackOnEmptyTextAndStartTextReturnedAtOnce)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    press_in_turn(client.server, {k_back, k_back, k_enter});
    char *text = zuvo_keyboard_intro(client.system, "");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    free(text);
    EXPECT_EQ(label_texts(client.server), (std::vector<std::string>{"|", "|"}));
}

TEST(Keyboard, LayoutKeyCyclesThroughThreeLayouts)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    // The first button of each keyboard; the symbols layout has no covered
    // cell and so one button more. Press each layout key, then Enter.
    const int bases[] = {0, 33, 66, 100};
    // The button just before the next keyboard's base is the last one of the current keyboard, its
    // layout key. The presses are thus 32, 65 and 99, and then 100, Enter on the fourth keyboard.
    press_in_turn(client.server, {bases[1] - 1, bases[2] - 1, bases[3] - 1, bases[3] + k_enter});
    char *text = zuvo_keyboard_intro(client.system, "abc");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    free(text);

    std::vector<request> shows = client.server.requests_of(ZUVO_REQUEST_SET_VISIBLE_TAB);
    ASSERT_EQ(shows.size(), 4u);
    // Only the first keyboard is shown with mode 3; those that replace it on a layout change use
    // 0.
    const uint32_t modes[] = {3, 0, 0, 0};
    for (size_t i = 0; i < shows.size(); ++i)
        EXPECT_EQ(number_of<ZUVO_REQUEST_SET_VISIBLE_TAB>(shows[i], "mode"), modes[i]);
    // Each change of layout builds a new label, and the text typed so far has to appear in it from
    // the start.
    std::vector<request> labels = client.server.requests_of(ZUVO_REQUEST_NEW_LABEL);
    ASSERT_EQ(labels.size(), 4u);
    for (const request &label : labels)
        EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_LABEL>(label, "text"), "abc|");
    std::vector<request> buttons = client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON);
    const char *first_keys[] = {"a", "A", "1", "a"};
    // 33 + 33 + 34 + 33: the symbols keyboard has the one extra button.
    ASSERT_EQ(buttons.size(), 133u);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[bases[k] + key_button(0)], "text"),
                  first_keys[k]);
    // In the symbols layout "&" takes cell 28 and the space is one cell wide.
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[bases[2] + 2 + 28], "text"), "&");
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[bases[2] + 2 + 29], "text"), " ");
    // An ordinary one-cell width in column 5: 178 - 148 - 2 = 28.
    EXPECT_EQ(button_of(buttons[bases[2] + 2 + 29]).width, 28);
}

TEST(Keyboard, CancelAndExitGiveNull)
{
    // Both ways out are tried after a key has been pressed, so neither the start text nor the
    // typed letter may be returned.
    for (bool exit : {false, true}) {
        SCOPED_TRACE(exit ? "exit" : "cancel");
        connected client;
        ASSERT_NE(client.system, nullptr);
        at_each_wait(client.server, {ZUVO_REQUEST_DESTROY_TAB, ZUVO_REQUEST_SET_LABEL_TEXT},
                     [exit](session &s, int n) {
                         if (n == 0)
                             s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, key_button(3)),
                                     k_press_port);
                         else if (exit)
                             s.send_exit();
                         else
                             s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, k_cancel), k_press_port);
                     });
        EXPECT_EQ(zuvo_keyboard_intro(client.system, "typed"), nullptr);
    }
}

TEST(Keyboard, PaintKeyboardSpansAndUidArray)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    uint32_t tab = zuvo_new_tab(client.system, 0);
    // The first key has both span bits, 1 for wide and 2 for high, and so covers the other three
    // cells of the 2 x 2 grid. Those must be empty and get no button.
    zuvo_grid_button keys[4] = {
        {0, "w", nullptr, 1, 9, 0, 3},
        {0, nullptr, nullptr, 0, 9, 0, 0},
        {0, nullptr, nullptr, 0, 9, 0, 0},
        {0, nullptr, nullptr, 0, 9, 0, 0},
    };
    const uint8_t colors[][4] = {{5, 6, 7, 255}};
    zuvo_key_grid grid{keys, colors, 2, 2};
    client.server.clear_requests();
    // The last argument asks for the array of uids, one entry for each cell, which the caller has
    // to free.
    uint32_t *uids = zuvo_paint_keyboard(client.system, tab, 10, 20, 98, 48, 2, 2, &grid, 1);
    ASSERT_NE(uids, nullptr);
    EXPECT_EQ(uids[0], client.server.created(ZUVO_REQUEST_NEW_BUTTON, 0));
    // The three values are joined with "or", so the result is 0 only if each covered cell has
    // none.
    EXPECT_EQ(uids[1] | uids[2] | uids[3], 0u);
    free(uids);
    std::vector<request> made = client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON);
    ASSERT_EQ(made.size(), 1u);
    widget key = button_of(made[0]);
    // Two cells wide and two high: the whole rectangle.
    EXPECT_EQ((std::vector<int>{key.x, key.y, key.width, key.height}),
              (std::vector<int>{10, 20, 98, 48}));
    EXPECT_EQ(key.event_port, 9u);
    EXPECT_EQ(number_of<ZUVO_REQUEST_NEW_BUTTON>(made[0], "red"), 5u);

    // A grid without cells is no error: the call still returns an array to be freed, and paints
    // nothing.
    zuvo_key_grid none{keys, colors, 0, 2};
    uids = zuvo_paint_keyboard(client.system, tab, 0, 0, 100, 100, 0, 0, &none, 1);
    EXPECT_NE(uids, nullptr);
    free(uids);
    // Without the request for uids the result is null although the key is painted. The count of 2
    // below shows it: one button from the first call, none from the empty grid, one from this
    // call.
    EXPECT_EQ(zuvo_paint_keyboard(client.system, tab, 0, 0, 100, 100, 0, 0, &grid, 0), nullptr);
    EXPECT_EQ(client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON).size(), 2u);
}

} // namespace
