// The choice dialog: a full-screen question with a row of buttons, modal
// until one of them is pressed.
#include "toolkit.hpp"

namespace {

using namespace zuvo::toolkit;

constexpr uint16_t k_margin = 5;
constexpr uint16_t k_button_height = 38;
// Height of the button row and its margins below the question.
constexpr uint16_t k_label_bottom_space = 45;
constexpr uint16_t k_button_row_offset = 43;

} // namespace

extern "C" ZUVO_API int zuvo_show_dialog(zuvo_system *system, const char *text,
                                         uint32_t label_flags, const zuvo_dialog_button *buttons,
                                         uint16_t count)
{
    if (system == nullptr || text == nullptr || buttons == nullptr || count == 0)
        return -1;
    uint32_t tab = zuvo_new_tab(system, 0);
    if (tab > ZUVO_NO_ERROR)
        return -1;
    malloc_ptr<uint32_t> uids(allocate_array<uint32_t>(count));
    if (!uids) {
        // Nothing will ever show this tab; hand it back at once.
        zuvo_destroy_tab(system, 0, tab, 0);
        return -1;
    }

    const uint32_t width = screen_width(system);
    const uint32_t height = screen_height(system);
    zuvo_new_label(system, 0, tab, k_margin, k_margin, static_cast<uint16_t>(width - 2 * k_margin),
                   static_cast<uint16_t>(height - k_label_bottom_space), text, nullptr, label_flags,
                   0);
    zuvo_set_tab_bg(system, 0, tab, k_white);

    // The buttons share the width less a 5-pixel margin, each followed by
    // a 5-pixel gap.
    const uint32_t row_width = width - k_margin;
    const uint16_t button_width = static_cast<uint16_t>(row_width / count - k_margin);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t x = row_width * i / count + k_margin;
        uids.get()[i] =
            zuvo_new_button(system, 0, tab, static_cast<uint16_t>(x),
                            static_cast<uint16_t>(height - k_button_row_offset), button_width,
                            k_button_height, buttons[i].kind, buttons[i].picture, buttons[i].text,
                            nullptr, nullptr, k_button_text, k_dialog_port);
    }

    zuvo::detail::show_tab_and_wait(system, tab, 0, 0);
    zuvo_destroy_tab(system, 0, tab, k_destroy_when_hidden);
    zuvo_repaint_screen(system, 0);

    uint32_t choice = 0;
    if (zuvo::detail::wait_widget_event(system, k_dialog_port, &choice) != 0)
        return -1;
    // Only the first readable press counts, even one that names no button.
    for (uint32_t i = 0; i < count; ++i)
        if (uids.get()[i] == choice)
            return buttons[i].value;
    return -1;
}
