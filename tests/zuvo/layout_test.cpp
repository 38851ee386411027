// The public records keep their layout on 32-bit ARM and on the host.
#include <gtest/gtest.h>

#include "zuvo.h"

#include <cstddef>

namespace {

// 4 on 32-bit ARM and 8 on a 64-bit host; writing offsets in terms of P lets one set of checks
// cover both.
constexpr size_t P = sizeof(void *);

// Ten pointers come first, so these offsets are multiples of P. A field added, removed or moved in
// the record stops the build here.
static_assert(offsetof(zuvo_system, connection) == 0);
static_assert(offsetof(zuvo_system, queue) == P);
static_assert(offsetof(zuvo_system, event_callback) == 2 * P);
static_assert(offsetof(zuvo_system, exit_callback) == 3 * P);
static_assert(offsetof(zuvo_system, new_client_callback) == 4 * P);
static_assert(offsetof(zuvo_system, destroyed_client_callback) == 5 * P);
static_assert(offsetof(zuvo_system, event_data) == 6 * P);
static_assert(offsetof(zuvo_system, exit_data) == 7 * P);
static_assert(offsetof(zuvo_system, new_client_data) == 8 * P);
static_assert(offsetof(zuvo_system, destroyed_client_data) == 9 * P);
// From here on the distances no longer depend on the pointer size: client_uid is at 40 or 80, and
// the later fields follow at the same steps on both.
static_assert(offsetof(zuvo_system, client_uid) == 10 * P);
static_assert(offsetof(zuvo_system, init_long_3) == 10 * P + 4);
static_assert(offsetof(zuvo_system, init_long_1) == 10 * P + 8);
static_assert(offsetof(zuvo_system, resolution) == 10 * P + 12);
static_assert(offsetof(zuvo_system, sharemem_count) == 10 * P + 20);
static_assert(offsetof(zuvo_system, in_foreground) == 10 * P + 24);
static_assert(offsetof(zuvo_system, init_long_4) == 10 * P + 28);
static_assert(offsetof(zuvo_system, init_byte_5) == 10 * P + 32);
// One byte of padding follows init_byte_5, and two bytes follow each of the 16-bit words below, to
// align the next field.
static_assert(offsetof(zuvo_system, init_word_6) == 10 * P + 34);
static_assert(offsetof(zuvo_system, init_long_8) == 10 * P + 36);
static_assert(offsetof(zuvo_system, init_word_9) == 10 * P + 40);
static_assert(offsetof(zuvo_system, init_long_11) == 10 * P + 44);
static_assert(offsetof(zuvo_system, init_word_12) == 10 * P + 48);
static_assert(offsetof(zuvo_system, init_long_14) == 10 * P + 52);
static_assert(offsetof(zuvo_system, init_word_15) == 10 * P + 56);
static_assert(offsetof(zuvo_system, init_long_17) == 10 * P + 60);
// 104 bytes with 4-byte pointers and 144 with 8-byte ones.
static_assert(sizeof(zuvo_system) == 10 * P + 64);

static_assert(offsetof(zuvo_window, x) == 0 && offsetof(zuvo_window, y) == 2);
static_assert(offsetof(zuvo_window, width) == 4 && offsetof(zuvo_window, height) == 6);
static_assert(offsetof(zuvo_window, shown) == 8 && sizeof(zuvo_window) == 10);

static_assert(offsetof(zuvo_sharemem, width) == 0 && offsetof(zuvo_sharemem, height) == 4);
static_assert(offsetof(zuvo_sharemem, has_alpha) == 8);
// The pointer needs its own alignment, so the gap after has_alpha grows with 8-byte pointers.
static_assert(offsetof(zuvo_sharemem, pixels) == (P == 4 ? 12 : 16));
static_assert(offsetof(zuvo_sharemem, alpha) == offsetof(zuvo_sharemem, pixels) + P);
static_assert(offsetof(zuvo_sharemem, uid) == offsetof(zuvo_sharemem, alpha) + P);
static_assert(offsetof(zuvo_sharemem, size) == offsetof(zuvo_sharemem, uid) + 4);

static_assert(offsetof(zuvo_widget_event, buttons) == 4 &&
              offsetof(zuvo_widget_event, widget) == 8);
static_assert(offsetof(zuvo_widget_event, screen_y) == 24 && sizeof(zuvo_widget_event) == 28);
static_assert(offsetof(zuvo_timer_event, value) == 4 && sizeof(zuvo_timer_event) == 8);
static_assert(offsetof(zuvo_toggle, on_button) == 4 && offsetof(zuvo_toggle, on) == 8 &&
              sizeof(zuvo_toggle) == 12);
// The cells end the record, four bytes for each possible step, so changing ZUVO_PROGRESS_MAX_STEPS
// changes its size.
static_assert(offsetof(zuvo_progress, filled) == 8 && offsetof(zuvo_progress, cells) == 12 &&
              sizeof(zuvo_progress) == 12 + 4 * ZUVO_PROGRESS_MAX_STEPS);

// C linkage ties this declaration to the function defined in header_check.c, although it stands
// inside a namespace.
extern "C" int zuvo_header_c_check(void);

// The C function stores x + y = 12 in resolution[2] of a zeroed system and reads it back through
// the screen size functions, then adds 3, 4 and 1, which makes 20.
TEST(Header, CompilesAsC11)
{
    // The C translation unit fills a window record through the header.
    EXPECT_EQ(zuvo_header_c_check(), 10 + 2 + 3 + 4 + 1);
}

} // namespace
