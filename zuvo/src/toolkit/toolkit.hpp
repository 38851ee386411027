// Internals shared by the toolkit pieces: the ports and numbers that the
// modal pieces agree on, and the screen size they lay themselves out in.
#ifndef ZUVO_TOOLKIT_HPP
#define ZUVO_TOOLKIT_HPP

#include <stdint.h>
#include <stdlib.h>

#include "../internal.hpp"

namespace zuvo::toolkit {

using detail::malloc_ptr;

// Ports on which the modal pieces receive presses and show notifications.
inline constexpr uint32_t k_selector_notify_port = 0x80000001u;
inline constexpr uint32_t k_press_port = 0x80000002u;
inline constexpr uint32_t k_dialog_port = 0x80000003u;
inline constexpr uint32_t k_digit_notify_port = 0x80000004u;

// Keeps the tab while it is shown and has the server destroy it once
// another tab replaces it, so a piece can still wait for presses on it.
inline constexpr int32_t k_destroy_when_hidden = 8;

// Button flags: the text shown, or suppressed.
inline constexpr uint32_t k_button_text = 0x800u;
inline constexpr uint32_t k_button_no_text = 0x20800u;

inline constexpr uint8_t k_white[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// Screen width and height as the last NEW_RESOLUTION event gave them.
inline uint16_t screen_width(const zuvo_system *system) { return system->resolution[2]; }
inline uint16_t screen_height(const zuvo_system *system) { return system->resolution[3]; }

// Zero-filled and never of size 0, so that an empty array is still an
// allocation that the caller can free.
template <typename T> T *allocate_array(size_t count)
{
    return static_cast<T *>(calloc(count == 0 ? 1 : count, sizeof(T)));
}

inline bool is_empty_cell(const zuvo_grid_button &button)
{
    return button.text == nullptr && button.picture == nullptr && button.kind == 0;
}

} // namespace zuvo::toolkit

#endif
