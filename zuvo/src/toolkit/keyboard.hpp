// What the ASCII keyboard and the keyboards of key tables with roles share:
// the tab with its bar, the wait for a key, the UTF-8 rules of the text and
// the loop that edits the text.
#ifndef ZUVO_KEYBOARD_HPP
#define ZUVO_KEYBOARD_HPP

#include <stddef.h>
#include <stdint.h>

#include "toolkit.hpp"

namespace zuvo::toolkit {

inline constexpr uint32_t k_label_flags = 0x10000;
inline constexpr const char *k_cursor = "|";
inline constexpr const char *k_layout_text = "1A/";
inline constexpr uint8_t k_span_wide = 1;
inline constexpr uint8_t k_span_high = 2;
inline constexpr uint8_t k_layout_color = 4;

// Builds the bar and the columns x rows keys of keyboard->keys on a new tab
// and shows it, filling in the rest of the record. false when the uid array
// cannot be made (the tab is destroyed then).
bool show_keyboard(zuvo_system *system, zuvo_keyboard *keyboard, uint32_t columns, uint32_t rows,
                   const char *text, uint8_t animate);

// Bytes of the character that ends text[0, length): a whole UTF-8 sequence
// when the text ends in one, otherwise the single last byte, so that text
// that is not UTF-8 still shrinks by one byte per press.
constexpr size_t last_character_bytes(const char *text, size_t length)
{
    if (length == 0)
        return 0;
    size_t start = length - 1;
    while (start > 0 && length - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80)
        --start;
    const auto lead = static_cast<uint8_t>(text[start]);
    const size_t expected = lead < 0x80    ? 1
                            : lead >= 0xF0 ? 4
                            : lead >= 0xE0 ? 3
                            : lead >= 0xC0 ? 2
                                           : 0;
    return expected == length - start ? expected : 1;
}

// Whether text holds at most max bytes of well-formed UTF-8 (no overlong
// forms, no surrogates, nothing past U+10FFFF).
bool is_utf8(const char *text, size_t max);

// What a pressed key does to the text.
enum class key_action : uint8_t { none, insert, back, next_layout, cancel, enter };
struct key_meaning {
    key_action action;
    const char *text; // for insert
};

enum class key_press : uint8_t { cancel, enter, key };

// Waits for a press on Cancel, Enter or one of the cells keys of keyboard,
// or of replaced (the keyboard it took the place of, or NULL): presses made
// while the application was held up name the keys the user saw. *from_replaced
// tells which. Any other press is ignored. An exit request counts as Cancel.
key_press wait_for_key(zuvo_system *system, const zuvo_keyboard *keyboard,
                       const zuvo_keyboard *replaced, uint32_t cells, uint32_t *cell,
                       bool *from_replaced);

// The record and its uid array; the tab is already handed to deferred
// destruction.
inline void free_keyboard(zuvo_keyboard *keyboard)
{
    if (keyboard == nullptr)
        return;
    free(keyboard->key_uids);
    free(keyboard);
}

// How a keyboard of some kind is built and read by enter_text.
struct keyboard_kind {
    uint32_t layouts;  // cycled by the layout key
    uint32_t cells;    // keys per layout
    size_t text_limit; // longest text that keys may make
    zuvo_keyboard *(*build)(zuvo_system *, const void *source, uint32_t layout, const char *text,
                            uint8_t animate);
    key_meaning (*meaning)(const void *source, uint32_t layout, uint32_t cell);
    const void *source;
};

// The modal text entry: edits text on the keyboards of kind until Enter
// (the text, malloc'ed) or Cancel (NULL).
char *enter_text(zuvo_system *system, const char *text, const keyboard_kind &kind);

} // namespace zuvo::toolkit

#endif
