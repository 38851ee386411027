// The on-screen keyboard: three key tables of 8 x 4 keys, a text bar with
// Cancel and Enter, and the modal text entry that cycles the layouts.
#include <stdint.h>
#include <string.h>

#include "keyboard.hpp"

namespace {

using namespace zuvo::toolkit;

// The product of these two, 32, must equal the length of each key table below. It is also the
// number of cells that wait_for_key searches, so the three tables and these constants change
// together.
constexpr uint32_t k_columns = 8;
constexpr uint32_t k_rows = 4;
constexpr uint32_t k_key_count = k_columns * k_rows;

// Key text colour, tab background, text bar, text, layout key text.
constexpr uint8_t k_keyboard_colors[5][4] = {
    {0xFF, 0xFF, 0xFF, 0xFF}, {0xEF, 0xEF, 0xEF, 0xFF}, {0xBF, 0xBF, 0xBF, 0xFF},
    {0x00, 0x00, 0x00, 0xFF}, {0xA4, 0xDF, 0x45, 0xFF},
};

} // namespace

// A plain key: what it shows is also what it types, since ascii_meaning inserts the key's own
// text. The 0 before the last field is its index into k_keyboard_colors.
#define ZUVO_KEY(text)                                                                             \
    {                                                                                              \
        0, text, nullptr, 1, 0x80000002u, 0, 0                                                     \
    }
// The last field is the span, which makes the key take the next column too. The table entry after
// it has to be ZUVO_COVERED, so that the following keys keep their cells.
#define ZUVO_WIDE_SPACE                                                                            \
    {                                                                                              \
        0, " ", nullptr, 1, 0x80000002u, 0, 1                                                      \
    }
// Holds the place under the second half of the wide space. It keeps the table at 32 entries, where
// the index of a key is row * 8 + column.
#define ZUVO_COVERED                                                                               \
    {                                                                                              \
        0, nullptr, nullptr, 0, 0x80000002u, 0, 0                                                  \
    }
// Has a stock kind and no text, so ascii_meaning has to recognise it by its kind.
#define ZUVO_BACK_KEY                                                                              \
    {                                                                                              \
        ZUVO_STOCK_BACK, nullptr, nullptr, 0, 0x80000002u, 0, 0                                    \
    }
// Recognised by its text alone: "1A/" has to stay equal to k_layout_text, or a press would type it
// instead of changing the layout. Colour index 4 sets it apart from the other keys, which use 0.
#define ZUVO_LAYOUT_KEY                                                                            \
    {                                                                                              \
        0, "1A/", nullptr, 1, 0x80000002u, 4, 0                                                    \
    }

extern "C" {

// Keys run row by row, eight to a row, although the source breaks them six to a line. The bottom
// row is cells 24 to 31: y, z, full stop, comma, the space over cells 28 and 29, back, layout.
ZUVO_API zuvo_grid_button zuvo_letter_lower[32] = {
    ZUVO_KEY("a"), ZUVO_KEY("b"),   ZUVO_KEY("c"), ZUVO_KEY("d"), ZUVO_KEY("e"),   ZUVO_KEY("f"),
    ZUVO_KEY("g"), ZUVO_KEY("h"),   ZUVO_KEY("i"), ZUVO_KEY("j"), ZUVO_KEY("k"),   ZUVO_KEY("l"),
    ZUVO_KEY("m"), ZUVO_KEY("n"),   ZUVO_KEY("o"), ZUVO_KEY("p"), ZUVO_KEY("q"),   ZUVO_KEY("r"),
    ZUVO_KEY("s"), ZUVO_KEY("t"),   ZUVO_KEY("u"), ZUVO_KEY("v"), ZUVO_KEY("w"),   ZUVO_KEY("x"),
    ZUVO_KEY("y"), ZUVO_KEY("z"),   ZUVO_KEY("."), ZUVO_KEY(","), ZUVO_WIDE_SPACE, ZUVO_COVERED,
    ZUVO_BACK_KEY, ZUVO_LAYOUT_KEY,
};

ZUVO_API zuvo_grid_button zuvo_letter_upper[32] = {
    ZUVO_KEY("A"), ZUVO_KEY("B"),   ZUVO_KEY("C"), ZUVO_KEY("D"), ZUVO_KEY("E"),   ZUVO_KEY("F"),
    ZUVO_KEY("G"), ZUVO_KEY("H"),   ZUVO_KEY("I"), ZUVO_KEY("J"), ZUVO_KEY("K"),   ZUVO_KEY("L"),
    ZUVO_KEY("M"), ZUVO_KEY("N"),   ZUVO_KEY("O"), ZUVO_KEY("P"), ZUVO_KEY("Q"),   ZUVO_KEY("R"),
    ZUVO_KEY("S"), ZUVO_KEY("T"),   ZUVO_KEY("U"), ZUVO_KEY("V"), ZUVO_KEY("W"),   ZUVO_KEY("X"),
    ZUVO_KEY("Y"), ZUVO_KEY("Z"),   ZUVO_KEY(";"), ZUVO_KEY(":"), ZUVO_WIDE_SPACE, ZUVO_COVERED,
    ZUVO_BACK_KEY, ZUVO_LAYOUT_KEY,
};

// Here the space is one column wide: cell 28 goes to the ampersand and cell 29 is an ordinary key,
// so there is no covered cell.
ZUVO_API zuvo_grid_button zuvo_symbols[32] = {
    ZUVO_KEY("1"), ZUVO_KEY("2"),   ZUVO_KEY("3"), ZUVO_KEY("4"),  ZUVO_KEY("5"), ZUVO_KEY("6"),
    ZUVO_KEY("7"), ZUVO_KEY("8"),   ZUVO_KEY("9"), ZUVO_KEY("0"),  ZUVO_KEY("!"), ZUVO_KEY("\""),
    ZUVO_KEY("@"), ZUVO_KEY("|"),   ZUVO_KEY("/"), ZUVO_KEY("\\"), ZUVO_KEY("+"), ZUVO_KEY("-"),
    ZUVO_KEY("*"), ZUVO_KEY("?"),   ZUVO_KEY("<"), ZUVO_KEY(">"),  ZUVO_KEY("_"), ZUVO_KEY("="),
    ZUVO_KEY("("), ZUVO_KEY(")"),   ZUVO_KEY("."), ZUVO_KEY("$"),  ZUVO_KEY("&"), ZUVO_KEY(" "),
    ZUVO_BACK_KEY, ZUVO_LAYOUT_KEY,
};

} // extern "C"

#undef ZUVO_KEY
#undef ZUVO_WIDE_SPACE
#undef ZUVO_COVERED
#undef ZUVO_BACK_KEY
#undef ZUVO_LAYOUT_KEY

namespace {

// The order is the one the layout key steps through. Painting and ascii_meaning both look up the
// layout here, so a key's label and its effect come from the same entry.
zuvo_grid_button *const k_layouts[3] = {zuvo_letter_lower, zuvo_letter_upper, zuvo_symbols};

// The cell's edge: each of count cells owns an equal share of length.
uint32_t share(uint32_t index, uint32_t length, uint32_t count)
{
    // Multiplying before dividing spreads the rounding: 318 pixels over 8 cells give edges 0, 39,
    // 79, 119, 159, 198, 238, 278, 318, so cells differ by one pixel at most and the last ends
    // exactly at length. The 64-bit product cannot overflow.
    return static_cast<uint32_t>(static_cast<uint64_t>(index) * length / count);
}

zuvo_keyboard *build_ascii(zuvo_system *system, const void *, uint32_t layout, const char *text,
                           uint8_t animate)
{
    return zuvo_new_keyboard(system, static_cast<uint8_t>(layout), text, animate);
}

// Tells enter_text what a pressed cell does. The cell must be below 32, and the text returned
// points into the key table, so it is not the receiver's to free.
key_meaning ascii_meaning(const void *, uint32_t layout, uint32_t cell)
{
    const zuvo_grid_button &key = k_layouts[layout % 3][cell];
    // Tested before the text, because the back key has none and would otherwise count as a key
    // without meaning.
    if (key.kind == ZUVO_STOCK_BACK)
        return {key_action::back, nullptr};
    if (key.text == nullptr)
        return {key_action::none, nullptr};
    if (strcmp(key.text, k_layout_text) == 0)
        return {key_action::next_layout, nullptr};
    return {key_action::insert, key.text};
}

} // namespace

extern "C" {

// Paints the keys into the rectangle and, if asked, hands the caller an array with one uid per
// cell in table order. Null is returned on failure but also when no uids were wanted, so only a
// caller that wants them can tell failure by it.
ZUVO_API uint32_t *zuvo_paint_keyboard(zuvo_system *system, uint32_t tab, uint16_t x, uint16_t y,
                                       uint16_t width, uint16_t height, uint16_t gap_x,
                                       uint16_t gap_y, const zuvo_key_grid *key_grid,
                                       uint8_t want_uids)
{
    if (system == nullptr || key_grid == nullptr)
        return nullptr;
    const uint32_t columns = key_grid->columns;
    const uint32_t rows = key_grid->rows;
    // Keeps the byte size of the uid array within size_t; the test for zero rows guards the
    // division.
    if (rows != 0 && columns > SIZE_MAX / sizeof(uint32_t) / rows)
        return nullptr;
    const size_t cells = static_cast<size_t>(columns) * rows;
    malloc_ptr<uint32_t> uids;
    if (want_uids) {
        uids.reset(allocate_array<uint32_t>(cells));
        if (!uids)
            return nullptr;
    }
    // Without a key table nothing is painted, but a caller that wants uids still gets its array.
    if (cells != 0 && key_grid->keys == nullptr)
        return uids.release();

    // The rectangle is widened by one gap so that every cell can give up a
    // gap on its right and bottom and the keys still reach the far edges.
    const uint16_t wide = static_cast<uint16_t>(width + gap_x);
    const uint16_t high = static_cast<uint16_t>(height + gap_y);
    size_t n = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < columns; ++c, ++n) {
            const zuvo_grid_button &key = key_grid->keys[n];
            if (is_empty_cell(key))
                continue; // its result stays 0
            uint32_t top = share(r, high, rows);
            // A key spanning two rows ends where the row after next begins, so it also takes in
            // the gap between them. It must not stand in the last row, where its bottom edge would
            // pass the rectangle.
            uint32_t bottom = share(r + ((key.span & k_span_high) ? 2 : 1), high, rows);
            uint32_t left = share(c, wide, columns);
            // With the edges 0, 39, 79 and so on from 318 pixels, the wide space in column 4 runs
            // from 159 to 238. Less a gap of 2 it is 77 pixels wide.
            uint32_t right = share(c + ((key.span & k_span_wide) ? 2 : 1), wide, columns);
            const uint8_t *color =
                key_grid->colors != nullptr ? key_grid->colors[key.color_index] : nullptr;
            uint32_t uid = zuvo_new_button(
                system, 0, tab, static_cast<uint16_t>(x + left), static_cast<uint16_t>(y + top),
                static_cast<uint16_t>(right - left - gap_x),
                static_cast<uint16_t>(bottom - top - gap_y), key.kind, key.picture, key.text, color,
                nullptr, key.show_text ? k_button_text : k_button_no_text, key.event_port);
            // Stored under the cell's index, which lets wait_for_key turn a pressed uid back into
            // a place in the key table.
            if (want_uids)
                uids.get()[n] = uid;
        }
    }
    return uids.release();
}

// Any layout number is accepted and wraps round the three tables. On failure the record is
// released here, and show_keyboard has by then destroyed its tab.
ZUVO_API zuvo_keyboard *zuvo_new_keyboard(zuvo_system *system, uint8_t layout, const char *text,
                                          uint8_t animate)
{
    if (system == nullptr)
        return nullptr;
    malloc_ptr<zuvo_keyboard> keyboard(zuvo::detail::allocate_record<zuvo_keyboard>());
    if (!keyboard)
        return nullptr;
    // Has to be set before show_keyboard, which paints from this pointer.
    keyboard->keys = k_layouts[layout % 3];
    if (!show_keyboard(system, keyboard.get(), k_columns, k_rows, text, animate))
        return nullptr;
    return keyboard.release();
}

// Blocks until the user finishes. The result is a new string that passes to the caller, or null on
// cancel or failure.
ZUVO_API char *zuvo_keyboard_intro(zuvo_system *system, const char *text)
{
    if (system == nullptr || text == nullptr)
        return nullptr;
    // SIZE_MAX as the text limit leaves the length of the entry unbounded.
    const keyboard_kind ascii{3, k_key_count, SIZE_MAX, build_ascii, ascii_meaning, nullptr};
    return enter_text(system, text, ascii);
}

} // extern "C"

namespace zuvo::toolkit {

// Expects keyboard->keys to hold columns * rows entries and fills in the tab, the widgets and the
// key uids. After success the tab is already marked for destruction once hidden, so the caller has
// only the record to free.
bool show_keyboard(zuvo_system *system, zuvo_keyboard *keyboard, uint32_t columns, uint32_t rows,
                   const char *text, uint8_t animate)
{
    const int32_t width = screen_width(system);
    const int32_t height = screen_height(system);
    // Cancel and Enter are one key column wide, on either end of the bar.
    const int32_t side = (width - 16) / 8;
    const auto &colors = k_keyboard_colors;

    uint32_t tab = zuvo_new_tab(system, 0);
    keyboard->tab = tab;
    zuvo_set_tab_bg(system, 0, tab, colors[1]);
    // On a screen 320 wide, side is 38: Cancel covers 2 to 40, the bar 42 to 278 and Enter 280 to
    // 318, which leaves 2 pixels between neighbours.
    zuvo_new_color_area(system, 0, tab, static_cast<uint16_t>(side + 4), 2,
                        static_cast<uint16_t>(width - 2 * side - 8), 46, colors[2], 0, 0);
    keyboard->enter_button = zuvo_new_button(
        system, 0, tab, static_cast<uint16_t>(width - side - 2), 2, static_cast<uint16_t>(side), 46,
        ZUVO_STOCK_INTRO, nullptr, "", colors[0], nullptr, k_button_no_text, k_press_port);
    keyboard->cancel_button =
        zuvo_new_button(system, 0, tab, 2, 2, static_cast<uint16_t>(side), 46, ZUVO_STOCK_CANCEL,
                        nullptr, "", colors[0], nullptr, k_button_no_text, k_press_port);
    keyboard->text_label = zuvo_new_label(system, 0, tab, static_cast<uint16_t>(side + 6), 4,
                                          static_cast<uint16_t>(width - 2 * side - 12), 42, text,
                                          colors[3], k_label_flags, 0);

    const zuvo_key_grid grid{keyboard->keys, colors, columns, rows};
    // The keys start 2 pixels below the bar, which ends at 48, and stop 2 pixels short of the
    // right and bottom edges.
    keyboard->key_uids = zuvo_paint_keyboard(system, tab, 2, 50, static_cast<uint16_t>(width - 4),
                                             static_cast<uint16_t>(height - 52), 2, 2, &grid, 1);
    // Without the uids no press could be matched to a key, so the tab is dropped at once; it has
    // not been shown yet.
    if (keyboard->key_uids == nullptr) {
        zuvo_destroy_tab(system, 0, tab, 0);
        return false;
    }

    zuvo::detail::show_tab_and_wait(system, tab, animate ? 3 : 0, k_dialog_port);
    zuvo_repaint_screen(system, 0);
    // Comes after the tab is shown: it stays usable while on screen and goes when another takes
    // its place.
    zuvo_destroy_tab(system, 0, tab, k_destroy_when_hidden);
    return true;
}

// Strict check that text is well-formed UTF-8 of at most max bytes; an empty text passes.
bool is_utf8(const char *text, size_t max)
{
    size_t i = 0;
    while (text[i] != '\0') {
        if (i >= max)
            return false;
        const auto lead = static_cast<uint8_t>(text[i]);
        // The lead byte gives the length. 0x80 to 0xBF only continue a character, 0xC0 and 0xC1
        // could only start overlong forms, and bytes above 0xF4 would pass 0x10FFFF.
        size_t length = lead < 0x80                    ? 1
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
        if (length == 0)
            return false;
        // The mask strips the length bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. For E2 82 AC
        // the point goes from 0x2 to 0x82 to 0x20AC.
        uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false; // also stops at the terminating NUL
            point = point << 6 | (next & 0x3F);
        }
        // The smallest point that needs each length, which rules out overlong forms: E0 81 81
        // decodes to 0x41, below 0x800, and is refused. Surrogates are refused as well.
        constexpr uint32_t k_smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < k_smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    // A last character may start before max and end past it: with max 4, three letters and a
    // two-byte character reach 5.
    return i <= max;
}

namespace {

// Which of the keyboard's buttons uid is; false when none.
bool press_on(const zuvo_keyboard *keyboard, uint32_t cells, uint32_t uid, key_press *press,
              uint32_t *cell)
{
    if (keyboard == nullptr || uid == 0)
        return false;
    if (uid == keyboard->cancel_button || uid == keyboard->enter_button) {
        *press = uid == keyboard->cancel_button ? key_press::cancel : key_press::enter;
        return true;
    }
    for (uint32_t i = 0; i < cells; ++i) {
        if (keyboard->key_uids[i] == uid) {
            *cell = i;
            *press = key_press::key;
            return true;
        }
    }
    return false;
}

} // namespace

key_press wait_for_key(zuvo_system *system, const zuvo_keyboard *keyboard,
                       const zuvo_keyboard *replaced, uint32_t cells, uint32_t *cell,
                       bool *from_replaced)
{
    for (;;) {
        uint32_t uid = 0;
        if (zuvo::detail::wait_widget_event(system, k_press_port, &uid) != 0)
            return key_press::cancel;
        key_press press = key_press::cancel;
        *from_replaced = false;
        if (press_on(keyboard, cells, uid, &press, cell))
            return press;
        if (press_on(replaced, cells, uid, &press, cell)) {
            *from_replaced = true;
            return press;
        }
    }
}

namespace {

bool fits_within(const wirelet_dstring *typed, const char *text, size_t limit)
{
    // The limit counts bytes. Comparing length first keeps the subtraction from wrapping when the
    // text already exceeds the limit.
    const size_t length = static_cast<size_t>(typed->len);
    return length <= limit && strlen(text) <= limit - length;
}

} // namespace

char *enter_text(zuvo_system *system, const char *text, const keyboard_kind &kind)
{
    wirelet_dstring *typed = wirelet_new_dstring(text);
    if (typed == nullptr)
        return nullptr;
    uint32_t layout = 0;
    uint8_t animate = 1;
    bool needs_keyboard = true;
    zuvo_keyboard *keyboard = nullptr;
    // The keyboard the shown one replaced, and the layouts of both.
    zuvo_keyboard *replaced = nullptr;
    uint32_t shown_layout = 0, replaced_layout = 0;

    for (;;) {
        wirelet_append_dstring(typed, k_cursor);
        if (needs_keyboard) {
            // The replaced tab is already handed to deferred destruction;
            // its record stays, to read presses on its keys, until the next.
            free_keyboard(replaced);
            replaced = keyboard;
            replaced_layout = shown_layout;
            shown_layout = layout;
            keyboard = kind.build(system, kind.source, layout, typed->text, animate);
            animate = 0;
            needs_keyboard = false;
            if (keyboard == nullptr)
                break;
        } else {
            zuvo_set_label_text(system, 0, keyboard->text_label, typed->text, k_label_flags);
        }
        zuvo_repaint_screen(system, 0);

        uint32_t cell = 0;
        bool from_replaced = false;
        key_press press =
            wait_for_key(system, keyboard, replaced, kind.cells, &cell, &from_replaced);
        wirelet_cut_dstring(typed, 1); // the cursor mark
        if (press == key_press::cancel)
            break;
        key_meaning meaning{key_action::enter, nullptr};
        if (press == key_press::key)
            meaning =
                kind.meaning(kind.source, from_replaced ? replaced_layout : shown_layout, cell);
        if (meaning.action == key_action::cancel)
            break;
        if (meaning.action == key_action::enter) {
            free_keyboard(replaced);
            free_keyboard(keyboard);
            char *result = typed->text;
            wirelet_destroy_dstring(typed, 0);
            return result;
        }
        if (meaning.action == key_action::back) {
            // A character of several bytes goes as a whole, never in part.
            const size_t length = static_cast<size_t>(typed->len);
            wirelet_cut_dstring(typed, static_cast<int>(last_character_bytes(typed->text, length)));
        } else if (meaning.action == key_action::next_layout) {
            layout = (layout + 1) % kind.layouts;
            needs_keyboard = true;
        } else if (meaning.action == key_action::insert &&
                   fits_within(typed, meaning.text, kind.text_limit)) {
            wirelet_append_dstring(typed, meaning.text);
        }
    }
    free_keyboard(replaced);
    free_keyboard(keyboard);
    wirelet_destroy_dstring(typed, 1);
    return nullptr;
}

} // namespace zuvo::toolkit
