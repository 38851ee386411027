// Number entry by touch: one to four digit pictures, each with an up and a
// down arrow, rebuilt as a new screen after every change.
#include <stdio.h>

#include "toolkit.hpp"

namespace {

using namespace zuvo::toolkit;

constexpr uint32_t k_max_digits = 4;
constexpr int32_t k_column_width = 70;
constexpr uint16_t k_small_button = 34;
// The result of one screen: an arrow press carries the next number above
// the range of confirmed numbers.
constexpr uint32_t k_next_screen = 0x10000;

constexpr uint8_t k_black[3] = {0, 0, 0};
constexpr uint32_t k_title_flags = 0x800;

constexpr uint32_t power_of_ten(uint32_t exponent)
{
    uint32_t result = 1;
    while (exponent-- > 0)
        result *= 10;
    return result;
}

// Digit i rises by one, 9 wrapping to 0, and no other digit changes.
constexpr uint32_t digit_up(uint32_t number, uint32_t i)
{
    uint32_t d = power_of_ten(i), m = power_of_ten(i + 1);
    uint32_t low = number % m;
    return number - low + (low + d) % m;
}

// Digit i falls by one, 0 wrapping to 9, and no other digit changes.
constexpr uint32_t digit_down(uint32_t number, uint32_t i)
{
    uint32_t d = power_of_ten(i), m = power_of_ten(i + 1);
    uint32_t low = number % m;
    uint32_t lowered = low >= d ? low - d : low + m - d;
    return number - low + lowered;
}

static_assert(digit_up(109, 0) == 100 && digit_down(109, 1) == 199 && digit_up(95, 1) == 5);

struct digit_buttons {
    uint32_t up[k_max_digits];
    uint32_t down[k_max_digits];
};

// The digit columns are centred as a block; a block wider than the screen
// starts left of its edge, so the positions are signed.
int32_t column_x(uint32_t screen, uint32_t digits, uint32_t i)
{
    int32_t block = k_column_width * static_cast<int32_t>(digits);
    int32_t spare = static_cast<int32_t>(screen) - block;
    int32_t half = spare >= 0 ? spare / 2 : -((-spare + 1) / 2);
    int32_t right = block + half;
    return right - k_column_width - k_column_width * static_cast<int32_t>(i);
}

uint16_t as_position(int32_t value) { return static_cast<uint16_t>(static_cast<int16_t>(value)); }

uint32_t arrow(zuvo_system *system, uint32_t tab, int32_t x, uint16_t y, uint32_t kind)
{
    return zuvo_new_button(system, 0, tab, as_position(x), y, k_small_button, k_small_button, kind,
                           nullptr, nullptr, nullptr, nullptr, k_button_no_text, k_dialog_port);
}

// The part of the screen that uid is, or -1 (uid 0 is never a button).
int part_of(const zuvo::detail::digit_screen &screen, uint32_t uid)
{
    for (int i = 0; uid != 0 && i < 10; ++i)
        if (screen.uids[i] == uid)
            return i;
    return -1;
}

} // namespace

extern "C" {

ZUVO_API int zuvo_create_digits(zuvo_system *system, const char *title, uint32_t digits,
                                uint32_t value, uint32_t min, uint32_t max, uint32_t ok_kind)
{
    if (digits - 1 > k_max_digits - 1 || system == nullptr)
        return -1;
    uint8_t mode = 2;
    if (value >= k_next_screen) {
        value -= k_next_screen;
        mode = 0;
    }
    const uint32_t number = value;
    const uint32_t width = screen_width(system);

    uint32_t tab = zuvo_new_tab(system, 0);
    zuvo_set_tab_bg(system, 0, tab, k_white);
    zuvo_new_label(system, 0, tab, 38, 2, static_cast<uint16_t>(width - 76), 32, title, k_black,
                   k_title_flags, 0);
    uint32_t cancel =
        zuvo_new_button(system, 0, tab, 2, 2, k_small_button, k_small_button, ZUVO_STOCK_CANCEL,
                        nullptr, nullptr, nullptr, nullptr, k_button_no_text, k_dialog_port);
    uint32_t confirm = zuvo_new_button(system, 0, tab, static_cast<uint16_t>(width - 36), 2,
                                       k_small_button, k_small_button, ok_kind, nullptr, nullptr,
                                       nullptr, nullptr, k_button_no_text, k_dialog_port);
    digit_buttons arrows{};
    for (uint32_t i = 0; i < digits; ++i) {
        int32_t x = column_x(width, digits, i);
        char picture[16];
        snprintf(picture, sizeof picture, "%u.tga", number / power_of_ten(i) % 10);
        zuvo_new_picture(system, 0, tab, as_position(x), 102, picture, 0, 0);
        arrows.up[i] = arrow(system, tab, x + 17, 66, ZUVO_STOCK_UP);
        arrows.down[i] = arrow(system, tab, x + 17, 204, ZUVO_STOCK_DOWN);
    }

    zuvo::detail::show_tab_and_wait(system, tab, mode, k_digit_notify_port);
    zuvo_repaint_screen(system, 0);
    zuvo_destroy_tab(system, 0, tab, k_destroy_when_hidden);

    zuvo::detail::digit_screen shown;
    shown.digits = static_cast<uint8_t>(digits);
    shown.uids[0] = cancel;
    shown.uids[1] = confirm;
    for (uint32_t i = 0; i < digits; ++i) {
        shown.uids[2 + i] = arrows.up[i];
        shown.uids[6 + i] = arrows.down[i];
    }
    zuvo::detail::client_state *state = zuvo::detail::state_of(system);
    if (state != nullptr)
        state->digit_screens[state->next_digit_screen++ % 8] = shown;

    for (;;) {
        uint32_t uid = 0;
        if (zuvo::detail::wait_widget_event(system, k_dialog_port, &uid) != 0)
            return -1;
        int part = part_of(shown, uid);
        // A button of a screen this one replaced, laid out alike.
        for (int k = 0; state != nullptr && part < 0 && k < 8; ++k)
            if (state->digit_screens[k].digits == digits)
                part = part_of(state->digit_screens[k], uid);
        if (part == 0)
            return -1;
        if (part == 1)
            return static_cast<int>(number);
        // An up press is limited by max only, a down press by min only.
        if (part >= 2 && part < 6) {
            uint32_t next = digit_up(number, static_cast<uint32_t>(part - 2));
            return static_cast<int>((next < max ? next : max) + k_next_screen);
        }
        if (part >= 6) {
            uint32_t next = digit_down(number, static_cast<uint32_t>(part - 6));
            return static_cast<int>((next > min ? next : min) + k_next_screen);
        }
    }
}

ZUVO_API int zuvo_ask_for_digit(zuvo_system *system, const char *title, uint32_t digits,
                                uint32_t value, uint32_t min, uint32_t max, uint32_t ok_kind)
{
    if (value > max)
        value = max;
    else if (min >= value)
        value = min;
    int result = zuvo_create_digits(system, title, digits, value, min, max, ok_kind);
    while (result > 0xFFFF)
        result = zuvo_create_digits(system, title, digits, static_cast<uint32_t>(result), min, max,
                                    ok_kind);
    return result;
}

} // extern "C"
