// The toolkit's records are filled and read by applications directly: pin
// their layouts, for the host and for 32-bit ARM alike.
#include <stddef.h>

#include <gtest/gtest.h>

#include "zuvo.h"

namespace {

// The checks compare field offsets and record sizes at compile time and are written in multiples
// of the pointer size P, so the same lines hold for 4-byte and 8-byte pointers. A mismatch stops
// the build before a test can run. Where tail padding differs between the two widths, the expected
// size is picked by P.
constexpr size_t P = sizeof(void *);

static_assert(offsetof(zuvo_dialog_button, kind) == 0);
static_assert(offsetof(zuvo_dialog_button, text) == P);
static_assert(offsetof(zuvo_dialog_button, picture) == 2 * P);
static_assert(offsetof(zuvo_dialog_button, value) == 3 * P);
static_assert(sizeof(zuvo_dialog_button) == 4 * P);

static_assert(offsetof(zuvo_grid_button, kind) == 0);
static_assert(offsetof(zuvo_grid_button, text) == P);
static_assert(offsetof(zuvo_grid_button, picture) == 2 * P);
static_assert(offsetof(zuvo_grid_button, show_text) == 3 * P);
static_assert(offsetof(zuvo_grid_button, event_port) == 3 * P + 4);
static_assert(offsetof(zuvo_grid_button, color_index) == 3 * P + 8);
static_assert(offsetof(zuvo_grid_button, span) == 3 * P + 9);
// span starts at byte 21 with 4-byte pointers and at 33 with 8-byte ones. Padding up to the
// pointer alignment then gives 24 and 40, which no single multiple of P expresses.
static_assert(sizeof(zuvo_grid_button) == (P == 4 ? 24 : 40));

static_assert(offsetof(zuvo_grid, buttons) == 0);
static_assert(offsetof(zuvo_grid, colors) == P);
static_assert(offsetof(zuvo_grid, cell_width) == 2 * P);
static_assert(offsetof(zuvo_grid, cell_height) == 2 * P + 4);
static_assert(sizeof(zuvo_grid) == 2 * P + 8);

static_assert(offsetof(zuvo_key_grid, keys) == 0);
static_assert(offsetof(zuvo_key_grid, colors) == P);
static_assert(offsetof(zuvo_key_grid, columns) == 2 * P);
static_assert(offsetof(zuvo_key_grid, rows) == 2 * P + 4);

static_assert(offsetof(zuvo_keyboard, key_uids) == 0);
static_assert(offsetof(zuvo_keyboard, tab) == P);
static_assert(offsetof(zuvo_keyboard, text_label) == P + 4);
static_assert(offsetof(zuvo_keyboard, cancel_button) == P + 8);
static_assert(offsetof(zuvo_keyboard, enter_button) == P + 12);
// Four 4-byte fields fill the 16 bytes after key_uids, so keys is aligned at either width without
// padding.
static_assert(offsetof(zuvo_keyboard, keys) == P + 16);
static_assert(sizeof(zuvo_keyboard) == 2 * P + 16);

static_assert(offsetof(zuvo_select_file_object, is_folder) == 0);
static_assert(offsetof(zuvo_select_file_object, uid) == 4);
static_assert(offsetof(zuvo_select_file_object, name) == 8);

static_assert(offsetof(zuvo_key, text) == 0);
static_assert(offsetof(zuvo_key, label) == P);
static_assert(offsetof(zuvo_key, role) == 2 * P);
static_assert(offsetof(zuvo_key, span) == 2 * P + 1);
// role and span take one byte each; the rest of the third pointer slot is padding, which arrays of
// keys depend on for their stride.
static_assert(sizeof(zuvo_key) == 3 * P);

static_assert(offsetof(zuvo_keyboard_layouts, language) == 0);
static_assert(offsetof(zuvo_keyboard_layouts, layouts) == P);
static_assert(offsetof(zuvo_keyboard_layouts, layout_count) == 2 * P);
static_assert(offsetof(zuvo_keyboard_layouts, columns) == 2 * P + 4);
static_assert(offsetof(zuvo_keyboard_layouts, rows) == 2 * P + 8);
static_assert(sizeof(zuvo_keyboard_layouts) == (P == 4 ? 20 : 32));

static_assert(offsetof(zuvo_registry, name) == 0);
static_assert(offsetof(zuvo_registry, elements) == P);

TEST(ToolkitLayout, KeyTablesHoldThirtyTwoKeys)
{
    // sizeof measures the whole array here, so adding or dropping one entry fails the test.
    EXPECT_EQ(sizeof zuvo_letter_lower, 32 * sizeof(zuvo_grid_button));
    EXPECT_EQ(sizeof zuvo_letter_upper, 32 * sizeof(zuvo_grid_button));
    EXPECT_EQ(sizeof zuvo_symbols, 32 * sizeof(zuvo_grid_button));
}

} // namespace
