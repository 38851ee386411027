// Keyboards of key tables with roles: the built-in German and French
// tables, the choice by locale, typing UTF-8 on them against the scripted
// server, and the tables that do not fit.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "toolkit_fixture.hpp"

namespace {

using namespace toolkit_test;

// Port that scripted presses are delivered on; the key must have been created with the same event
// port for the press to mean anything to the keyboard.
constexpr uint32_t k_press_port = 0x80000002u;
// The pictures of the Enter, Cancel and Back buttons. press_named matches a button by text or by
// picture, so these can stand in a list of presses next to key texts such as "ä".
const char *const k_enter = "arrow_intro.tga";
const char *const k_cancel = "cancel.tga";
const char *const k_back = "arrow_left.tga";

// The locale variables as a case sets them; unset ones are removed.
struct locale_setting {
    // A null pointer removes the variable, while "" sets it to an empty value. The two are
    // different inputs, and one case below depends on that.
    const char *language, *lc_all, *lc_messages, *lang;
};

// The environment belongs to the whole process, so a value set here stays for later cases and
// tests until it is overwritten or removed.
void set_or_unset(const char *name, const char *value)
{
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

void apply(const locale_setting &setting)
{
    // All four variables are written each time, null ones included. Skipping the null ones would
    // let a value from the case before, or from the shell that started the tests, decide the
    // lookup.
    set_or_unset("LANGUAGE", setting.language);
    set_or_unset("LC_ALL", setting.lc_all);
    set_or_unset("LC_MESSAGES", setting.lc_messages);
    set_or_unset("LANG", setting.lang);
}

// Sets LANG alone and looks the keyboard up at once. The result is nullptr when the locale has no
// table of its own, as with "C"; callers pass that on to mean the ASCII keyboard.
const zuvo_keyboard_layouts *keyboard_of(const char *lang)
{
    apply({nullptr, nullptr, nullptr, lang});
    return zuvo_keyboard_for_locale();
}

// One layout as a line per row: key texts (or labels) joined by spaces, the
// wide space as "__", an empty cell as "#" and Back as "<".
std::string rows_of(const zuvo_keyboard_layouts &keyboard, uint32_t layout)
{
    std::string all;
    const zuvo_key *keys = keyboard.layouts[layout];
    // Cells are stored row by row, so cell n lies in column n % columns. With ten columns, n = 9
    // is the last cell of the first row and gets the line break.
    for (uint32_t n = 0; n < keyboard.columns * keyboard.rows; ++n) {
        const zuvo_key &key = keys[n];
        // The role is tested before the text because Back, empty and space cells are shown by
        // fixed marks. A label wins over the text, which is how the layout key appears as "ABC". A
        // cell that reaches the last branch must have a text, since a std::string cannot be built
        // from null.
        std::string shown = key.role == ZUVO_KEY_BACK    ? "<"
                            : key.role == ZUVO_KEY_EMPTY ? "#"
                            : key.role == ZUVO_KEY_SPACE ? "__"
                            : key.label != nullptr       ? key.label
                                                         : key.text;
        all += shown + ((n + 1) % keyboard.columns == 0 ? "\n" : " ");
    }
    return all;
}

// Compares whole grids as strings, so a moved, missing or wrongly encoded key shows up at its
// place. A wide key is followed by the "#" of the cell it covers: "ABC # , . __ #" is six cells
// but four keys.
TEST(BuiltInKeyboards, TablesOfBothLanguages)
{
    struct expected_keyboard {
        const char *lang;
        uint32_t columns, rows;
        const char *layouts[3];
    };
    const expected_keyboard cases[] = {
        {"de_DE.UTF-8",
         10,
         4,
         {"q w e r t z u i o p\na s d f g h j k l ö\ny x c v b n m ä ü ß\nABC # , . __ # - ? ! <\n",
          "Q W E R T Z U I O P\nA S D F G H J K L Ö\nY X C V B N M Ä Ü ẞ\n123 # ; : __ # \" ' & "
          "<\n",
          "1 2 3 4 5 6 7 8 9 0\n€ @ # % & * + - = /\n§ $ \" ' ( ) < > _ \\\nabc # , . __ # ; : ? "
          "<\n"}},
        {"fr_FR.UTF-8",
         10,
         5,
         {"a z e r t y u i o p\nq s d f g h j k l m\nw x c v b n , . ' -\né è à ç ù ê â î ô û\n"
          "ABC # ë ï __ # ? ! : <\n",
          "A Z E R T Y U I O P\nQ S D F G H J K L M\nW X C V B N , . ' -\nÉ È À Ç Ù Ê Â Î Ô Û\n"
          "123 # Ë Ï __ # ? ! : <\n",
          "1 2 3 4 5 6 7 8 9 0\n€ @ # % & * + - = /\n$ £ \" « » ( ) < > _\n§ ° ~ \\ | [ ] { } ^\n"
          "abc # , . __ # ; : ? <\n"}},
    };
    for (const expected_keyboard &c : cases) {
        SCOPED_TRACE(c.lang);
        const zuvo_keyboard_layouts *keyboard = keyboard_of(c.lang);
        ASSERT_NE(keyboard, nullptr);
        // The table holds just the language code, so only the first two letters of a locale such
        // as "de_DE.UTF-8" are compared.
        EXPECT_EQ(strncmp(keyboard->language, c.lang, 2), 0);
        // This must stop the test on failure, because the loop below reads layouts 0 to 2.
        ASSERT_EQ(keyboard->layout_count, 3u);
        EXPECT_EQ(keyboard->columns, c.columns);
        EXPECT_EQ(keyboard->rows, c.rows);
        // The span check in this loop compares a number with a condition: the condition counts as
        // 1 for the space and layout keys and 0 for other roles, which are the expected spans.
        for (uint32_t l = 0; l < 3; ++l) {
            EXPECT_EQ(rows_of(*keyboard, l), c.layouts[l]);
            const zuvo_key *keys = keyboard->layouts[l];
            for (uint32_t n = 0; n < c.columns * c.rows; ++n) {
                const zuvo_key &key = keys[n];
                // The space and the layout key are two cells wide.
                EXPECT_EQ(key.span, key.role == ZUVO_KEY_SPACE || key.role == ZUVO_KEY_LAYOUT) << n;
                // A text key without a label shows exactly what it inserts, so the grid strings
                // above also prove what typing gives.
                if (key.role == ZUVO_KEY_TEXT) {
                    EXPECT_EQ(key.label, nullptr) << n;
                }
            }
        }
    }
}

// The order of precedence is LC_ALL, then LC_MESSAGES, then LANG, with LANGUAGE going before them
// unless the locale they give is plain C. So LC_ALL=de_AT with LC_MESSAGES=fr_FR gives "de", and
// LANGUAGE=fr:de with LANG=de_DE gives "fr", the first name in its list.
TEST(BuiltInKeyboards, ChosenByTheMessagesLocale)
{
    struct locale_case {
        locale_setting setting;
        const char *language; // nullptr: the ASCII keyboard
    };
    // The language code must match as a whole: "fr" and "fr_CA" find the French table, but "deu"
    // does not find the German one merely because it begins with "de".
    const locale_case cases[] = {
        {{nullptr, nullptr, nullptr, "de_DE.UTF-8"}, "de"},
        {{nullptr, nullptr, nullptr, "fr_CA"}, "fr"},
        {{nullptr, nullptr, nullptr, "fr"}, "fr"},
        {{nullptr, nullptr, "fr_FR.UTF-8", "de_DE.UTF-8"}, "fr"},
        {{nullptr, "de_AT.UTF-8", "fr_FR.UTF-8", nullptr}, "de"},
        {{"fr:de", nullptr, nullptr, "de_DE.UTF-8"}, "fr"},
        {{"de", "C.UTF-8", nullptr, nullptr}, "de"}, // as the demo runs a German manager
        {{"de", nullptr, nullptr, "C"}, nullptr},    // plain C ignores LANGUAGE
        {{nullptr, nullptr, "", "de_CH"}, "de"},     // an empty variable counts as unset
        {{nullptr, nullptr, nullptr, "en_GB.UTF-8"}, nullptr},
        {{nullptr, nullptr, nullptr, "deu"}, nullptr},
        {{nullptr, nullptr, nullptr, nullptr}, nullptr},
    };
    for (const locale_case &c : cases) {
        // Null values are shown as "-" because a std::string must not be made from a null pointer.
        // An empty variable shows as nothing between two spaces, so the two stay distinct in a
        // failure message.
        SCOPED_TRACE(std::string(c.setting.language ? c.setting.language : "-") + " " +
                     (c.setting.lc_all ? c.setting.lc_all : "-") + " " +
                     (c.setting.lc_messages ? c.setting.lc_messages : "-") + " " +
                     (c.setting.lang ? c.setting.lang : "-"));
        apply(c.setting);
        const zuvo_keyboard_layouts *keyboard = zuvo_keyboard_for_locale();
        // The null case is kept apart since the other branch reads the table's language field.
        if (c.language == nullptr) {
            EXPECT_EQ(keyboard, nullptr);
        } else {
            ASSERT_NE(keyboard, nullptr) << c.language;
            EXPECT_STREQ(keyboard->language, c.language);
        }
    }
    // Leaves the four variables removed for the tests that follow, so the last case does not
    // choose their keyboard.
    apply({nullptr, nullptr, nullptr, nullptr});
}

// Presses, at each wait for a key, the latest button whose text or picture
// is the next name.
void press_named(scripted_server &server, std::vector<std::string> names)
{
    // This only installs the script; the presses happen later, while the keyboard call waits. The
    // names are therefore captured by copy. Once they run out nothing more is pressed, so a list
    // has to end with a key that ends the entry, Enter or Cancel.
    at_each_wait(server, {ZUVO_REQUEST_DESTROY_TAB, ZUVO_REQUEST_SET_LABEL_TEXT},
                 [names](session &s, int n) {
                     if (n < static_cast<int>(names.size()))
                         s.press(button_named(s, names[n]), k_press_port);
                 });
}

// The text that typing presses on keyboard (NULL: ASCII) from start gives;
// "(null)" when the entry gives none.
std::string typed(const zuvo_keyboard_layouts *keyboard, const char *start,
                  std::vector<std::string> presses, connected &client)
{
    // The script has to be in place before the next call, which returns only when the entry ends.
    press_named(client.server, std::move(presses));
    char *text = zuvo_keyboard_intro_layouts(client.system, start, keyboard);
    // The text is copied before it is freed, as the caller owns what the keyboard returns. Null
    // becomes "(null)" so that a cancelled entry cannot be mistaken for an empty one, and free
    // accepts null.
    std::string result = text != nullptr ? text : "(null)";
    free(text);
    return result;
}

// Typed text has to survive each change of layout, and Back has to work on all of them. For
// example "ABC", "123", "€", " ", "§", Back, "\\" loses the two bytes of "§" and gives "€ \\".
TEST(KeyboardLayouts, TypingEveryLayoutGivesUtf8)
{
    struct typing_case {
        const char *lang;
        std::vector<std::string> presses;
        const char *text;
    };
    // A layout key is labelled with the layout it leads to, so "ABC", "123", "abc" in that order
    // goes once round the cycle. Naming a label that is not on the current layout would not follow
    // the keyboard's order.
    const typing_case cases[] = {
        {"de_DE",
         {"q", "ü", "ß", "ABC", "Ä", "ẞ", "123", "€", "§", "abc", " ", "ö", k_enter},
         "qüßÄẞ€§ ö"},
        {"de_DE", {"ä", "ABC", "123", "abc", "z", k_enter}, "äz"}, // the layout key cycles
        {"fr_FR",
         {"é", "è", "à", "ç", "ù", "ê", "â", "î", "ô", "û", "ë", "ï", k_enter},
         "éèàçùêâîôûëï"},
        {"fr_FR", {"a", "ABC", "É", "Û", "123", "«", "£", "abc", " ", "m", k_enter}, "aÉÛ«£ m"},
        {"fr_FR", {"é", k_cancel}, "(null)"},
        // On every layout: its space, its Back after a character of several
        // bytes, and the layout key that leads there.
        {"de_DE", {"ä", " ", "ß", k_back, "ö", k_enter}, "ä ö"},
        {"de_DE", {"ABC", "Ä", " ", "ẞ", k_back, "Ü", k_enter}, "Ä Ü"},
        {"de_DE", {"ABC", "123", "€", " ", "§", k_back, "\\", k_enter}, "€ \\"},
        {"de_DE", {"ü", k_cancel}, "(null)"},
        {"fr_FR", {"é", " ", "ç", k_back, "ù", k_enter}, "é ù"},
        {"fr_FR", {"ABC", "É", " ", "Ç", k_back, "Ë", k_enter}, "É Ë"},
        {"fr_FR", {"ABC", "123", "«", " ", "£", k_back, "»", k_enter}, "« »"},
    };
    for (const typing_case &c : cases) {
        SCOPED_TRACE(c.text);
        // Each case gets its own connection, so the buttons searched by name and the count of
        // waits start afresh.
        connected client;
        ASSERT_NE(client.system, nullptr);
        EXPECT_EQ(typed(keyboard_of(c.lang), "", c.presses, client), c.text);
    }
}

// Back has to find where the last character begins. "x€" ends in the bytes E2 82 AC, and all three
// go. "x\xE2\x82" ends in a sequence that lacks its third byte, so only 82 goes and "x\xE2" is
// left. An empty text stays empty.
TEST(KeyboardLayouts, BackRemovesOneWholeCharacter)
{
    struct back_case {
        const char *start, *left;
    };
    const back_case cases[] = {
        {"xa", "x"},
        {"xä", "x"},
        {"x€", "x"},
        {"x\xF0\x9F\x98\x80", "x"}, // a character of four bytes
        {"äöü", "äö"},
        {"x\xA4", "x"},         // a stray continuation byte goes alone
        {"x\xE2\x82", "x\xE2"}, // so does one of a cut sequence
        {"", ""},
    };
    // Both lookups run before the loop starts, so the German table is used after LANG has already
    // been changed to "C". The second entry is nullptr and selects the ASCII keyboard, which must
    // handle multi-byte start texts as well.
    for (const zuvo_keyboard_layouts *keyboard : {keyboard_of("de_DE"), keyboard_of("C")}) {
        for (const back_case &c : cases) {
            SCOPED_TRACE(std::string(keyboard != nullptr ? "de " : "ascii ") + c.start);
            connected client;
            ASSERT_NE(client.system, nullptr);
            EXPECT_EQ(typed(keyboard, c.start, {k_back, k_enter}, client), c.left);
        }
    }
}

// The start text holds a four-byte character that the German table cannot type; it must come back
// unchanged in front of the typed letters.
TEST(KeyboardLayouts, MultiByteTextRoundTripsAndShowsOnTheLabel)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    EXPECT_EQ(typed(keyboard_of("de_DE"), "€😀", {"ä", "ö", k_back, "ü", k_enter}, client), "€😀äü");
    // Each key that edits the text sends one label update, with "|" as the cursor after the text.
    // Of the five presses, ä, ö, Back and ü give four updates, and Enter gives none.
    std::vector<std::string> labels;
    for (const request &r : client.server.requests_of(ZUVO_REQUEST_SET_LABEL_TEXT))
        labels.push_back(text_of<ZUVO_REQUEST_SET_LABEL_TEXT>(r, "text"));
    EXPECT_EQ(labels, (std::vector<std::string>{"€😀ä|", "€😀äö|", "€😀ä|", "€😀äü|"}));
    // The start text is not sent as an update: it is part of the request that creates the label.
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_LABEL>(
                  client.server.requests_of(ZUVO_REQUEST_NEW_LABEL).at(0), "text"),
              "€😀|");
}

TEST(KeyboardLayouts, GermanKeyboardOnA240By320Screen)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    // Requests are counted from here, so index 0 below is the first button of this keyboard.
    client.server.clear_requests();
    zuvo_keyboard *keyboard =
        zuvo_new_keyboard_layouts(client.system, keyboard_of("de_DE"), 0, "ä|", 1);
    ASSERT_NE(keyboard, nullptr);
    std::vector<request> buttons = client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON);
    // Enter, Cancel, then 38 keys: the cells beside the wide layout key and
    // the wide space have none.
    ASSERT_EQ(buttons.size(), 40u);
    EXPECT_EQ(button_of(buttons[0]).picture, k_enter);
    EXPECT_EQ(button_of(buttons[1]).picture, k_cancel);
    // Ten columns over 236 pixels with 2-pixel gaps, four rows over 268.
    auto key = [&](int n) { return button_of(buttons[2 + n - (n > 31) - (n > 35)]); };
    // Samples the four corners, the end of the third row and both wide keys, 30 and 34. Cells 31
    // and 35 must stay out: they have no button, and key(31) would return the button of cell 32.
    for (int n : {0, 9, 29, 30, 34, 39}) {
        SCOPED_TRACE(n);
        int column = n % 10, row = n / 10;
        // Here span counts cells, unlike the span field of a key, where it is a set of bits.
        int span = n == 30 || n == 34 ? 2 : 1;
        // Each edge is multiplied first and then divided, and a width is the distance between two
        // rounded edges less the gap. Rounding errors therefore do not add up. Column 9 starts at
        // 2 + 214 = 216 and is 238 - 214 - 2 = 22 wide, ending at 238; the wide space is 142 - 95
        // - 2 = 45.
        EXPECT_EQ(key(n).x, 2 + column * 238 / 10);
        EXPECT_EQ(key(n).y, 50 + row * 270 / 4);
        EXPECT_EQ(key(n).width, (column + span) * 238 / 10 - column * 238 / 10 - 2);
        EXPECT_EQ(key(n).height, (row + 1) * 270 / 4 - row * 270 / 4 - 2);
    }
    EXPECT_EQ(key(27).text, "ä");
    EXPECT_EQ(key(29).text, "ß");
    EXPECT_EQ(key(34).text, " ");
    EXPECT_EQ(key(39).picture, k_back);
    EXPECT_EQ(key(39).flags & 0x20000u, 0x20000u); // the stock text suppressed
    EXPECT_EQ(key(30).text, "ABC");
    // No cell before 30 is covered, so the plain offset of 2 for Enter and Cancel is enough here
    // and for cell 27 below.
    EXPECT_EQ(number_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[2 + 30], "red"),
              0xA4u); // the layout key's colour
    EXPECT_EQ(keyboard->keys[27].text, std::string("ä"));
    // The array of uids is indexed by cell, not by button, so a covered cell keeps its entry and
    // holds 0.
    EXPECT_EQ(keyboard->key_uids[31], 0u);
    EXPECT_EQ(keyboard->key_uids[35], 0u);
    EXPECT_EQ(keyboard->key_uids[27], client.server.created(ZUVO_REQUEST_NEW_BUTTON, 2 + 27));
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_LABEL>(
                  client.server.requests_of(ZUVO_REQUEST_NEW_LABEL).at(0), "text"),
              "ä|");
    // Keys and record are one allocation, freed as zuvo_new_keyboard's are.
    free(keyboard->key_uids);
    free(keyboard);
}

// A table of one layout of 2 x 2 keys, or two layouts, for the cases below.
struct small_table {
    // There is room for 64 cells although the table uses four, because cases below raise the size
    // in the record alone. The largest, 17 columns by 2 rows, takes 34 cells and stays inside the
    // array.
    zuvo_key keys[2][64];
    // These pointers lead into the object itself, so a copy would still point at the keys of the
    // original. The cases therefore change a table by reference.
    const zuvo_key *layouts[2] = {keys[0], keys[1]};
    zuvo_keyboard_layouts record{"xx", layouts, 1, 2, 2};
    small_table()
    {
        // Zeroed cells count as empty ones. A case that makes the grid larger than 2 x 2 thus adds
        // empty cells and not keys of random content.
        memset(keys, 0, sizeof keys);
        // Both layouts are filled although the record starts with one, so that raising
        // layout_count to 2 gives a complete second layout.
        for (auto &layout : keys) {
            layout[0] = {"a", nullptr, ZUVO_KEY_TEXT, 0};
            layout[1] = {nullptr, nullptr, ZUVO_KEY_LAYOUT, 0};
            layout[2] = {nullptr, nullptr, ZUVO_KEY_BACK, 0};
            layout[3] = {nullptr, nullptr, ZUVO_KEY_ENTER, 0};
        }
    }
};

TEST(KeyboardLayouts, TablesThatDoNotFitAreRefusedBeforeAnythingIsSent)
{
    struct fit_case {
        const char *what;
        // A plain function pointer is enough, since the lambdas capture nothing and get the table
        // to change as their argument.
        void (*change)(small_table &);
        uint16_t width, height;
        bool fits;
    };
    // Each refused case breaks one rule. In a span, 1 means two cells wide and 2 means two high.
    // "\xC3(" lacks its continuation byte, and "\xC0\xAF" spends two bytes on a one-byte
    // character. Eight rows on a screen 190 high share 190 - 50 = 140 pixels, which leaves keys of
    // 17 - 2 = 15.
    const fit_case cases[] = {
        {"the plain table", [](small_table &) {}, 240, 320, true},
        {"a wide key in the last column", [](small_table &t) { t.keys[0][1].span = 1; }, 240, 320,
         false},
        {"a high key in the last row", [](small_table &t) { t.keys[0][2].span = 2; }, 240, 320,
         false},
        {"a wide key over a key", [](small_table &t) { t.keys[0][0].span = 1; }, 240, 320, false},
        {"a wide key over an empty cell",
         [](small_table &t) {
             // The same wide key as in the case before, but now the cell under it is empty. The
             // layout key moves to cell 3 and replaces Enter, which the grid can do without
             // because the bar has its own.
             t.keys[0][0].span = 1;
             t.keys[0][1] = {};
             t.keys[0][3] = {nullptr, nullptr, ZUVO_KEY_LAYOUT, 0};
         },
         240, 320, true},
        {"a span of unknown bits", [](small_table &t) { t.keys[0][0].span = 4; }, 240, 320, false},
        {"an unknown role", [](small_table &t) { t.keys[0][0].role = 7; }, 240, 320, false},
        {"a text key without text", [](small_table &t) { t.keys[0][0].text = nullptr; }, 240, 320,
         false},
        {"a label that is not UTF-8", [](small_table &t) { t.keys[0][0].label = "\xC3("; }, 240,
         320, false},
        {"an overlong encoding", [](small_table &t) { t.keys[0][0].text = "\xC0\xAF"; }, 240, 320,
         false},
        {"a text of 32 bytes",
         [](small_table &t) { t.keys[0][0].text = "0123456789abcdef0123456789abcdef"; }, 240, 320,
         false},
        {"a second layout without a layout key",
         [](small_table &t) {
             // The second layout loses its only layout key, so a user who got there could not
             // leave it.
             t.record.layout_count = 2;
             t.keys[1][1] = {"b", nullptr, ZUVO_KEY_TEXT, 0};
         },
         240, 320, false},
        {"no layouts", [](small_table &t) { t.record.layout_count = 0; }, 240, 320, false},
        {"a missing layout", [](small_table &t) { t.layouts[0] = nullptr; }, 240, 320, false},
        {"17 columns", [](small_table &t) { t.record.columns = 17; }, 320, 240, false},
        // 16 columns leave keys of 12 pixels at 240 wide, of 17 at 320.
        {"16 columns, narrow screen", [](small_table &t) { t.record.columns = 16; }, 240, 320,
         false},
        {"16 columns, wide screen", [](small_table &t) { t.record.columns = 16; }, 320, 240, true},
        {"8 rows, low screen", [](small_table &t) { t.record.rows = 8; }, 320, 190, false},
        {"a screen lower than the bar", [](small_table &) {}, 240, 40, false},
    };
    for (const fit_case &c : cases) {
        SCOPED_TRACE(c.what);
        connected client(screen(c.width, c.height));
        ASSERT_NE(client.system, nullptr);
        // A fresh table for each case keeps one case's change from reaching the next.
        small_table table;
        c.change(table);
        // Drops what connecting has sent, so the check for an empty list speaks of the keyboard
        // call alone.
        client.server.clear_requests();
        zuvo_keyboard *keyboard = zuvo_new_keyboard_layouts(client.system, &table.record, 0, "", 0);
        EXPECT_EQ(keyboard != nullptr, c.fits);
        if (keyboard != nullptr) {
            free(keyboard->key_uids);
            free(keyboard);
        } else {
            EXPECT_TRUE(client.server.requests().empty());
            // No presses are scripted here, so the refusal has to come before any wait for a key.
            EXPECT_EQ(zuvo_keyboard_intro_layouts(client.system, "", &table.record), nullptr);
        }
    }
    // The table is a valid one in these three calls, so the null argument alone is the reason for
    // the refusal.
    connected client;
    small_table table;
    EXPECT_EQ(zuvo_new_keyboard_layouts(client.system, nullptr, 0, "", 0), nullptr);
    EXPECT_EQ(zuvo_new_keyboard_layouts(nullptr, &table.record, 0, "", 0), nullptr);
    EXPECT_EQ(zuvo_keyboard_intro_layouts(client.system, nullptr, &table.record), nullptr);
}

TEST(KeyboardLayouts, RolesAnywhereLabelsAndTheTextLimit)
{
    small_table table;
    // A key whose label differs from what it inserts, and Cancel in the grid.
    table.keys[0][0] = {"hello ", "Hi", ZUVO_KEY_TEXT, 0};
    // Cancel takes the place of the layout key, which a table with a single layout does not need.
    table.keys[0][1] = {nullptr, nullptr, ZUVO_KEY_CANCEL, 0};
    {
        // "Hi" inserts "hello " twice, and Back then takes off one character, the final space, not
        // the whole text the key had inserted.
        connected client;
        EXPECT_EQ(typed(&table.record, "", {"Hi", "Hi", k_back, "arrow_intro.tga"}, client),
                  "hello hello");
        // The grid's Enter key is the second Enter on screen and ends it too.
        std::vector<request> buttons = client.server.requests_of(ZUVO_REQUEST_NEW_BUTTON);
        // Two buttons of the bar and four of the grid; the last is cell 3, the grid's Enter.
        ASSERT_EQ(buttons.size(), 6u);
        EXPECT_EQ(button_of(buttons[5]).picture, k_enter);
    }
    {
        connected client;
        EXPECT_EQ(typed(&table.record, "kept", {"Hi", k_cancel}, client), "(null)");
    }
    {
        // The text stops growing at 4096 bytes; a key that would pass it is
        // ignored, a shorter one still fits.
        connected client;
        // Both keys replace earlier ones: "ää" counts four bytes and "b" one, which makes the
        // limit reachable from both sides.
        table.keys[0][1] = {"b", nullptr, ZUVO_KEY_TEXT, 0};
        table.keys[0][0] = {"ää", nullptr, ZUVO_KEY_TEXT, 0};
        table.record.layout_count = 1;
        // Three bytes below the limit: "ää" would give 4097 and is dropped whole, with no half of
        // it kept, and three times "b" then fills the text to exactly 4096.
        std::string start(4093, 'a');
        EXPECT_EQ(typed(&table.record, start.c_str(), {"ää", "b", "b", "b", k_enter}, client),
                  start + "bbb");
    }
}

} // namespace
