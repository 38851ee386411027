// The file selector's pieces that both its ways of listing a folder share:
// the rows' geometry, the header, the tab shown last, and the filters.
#ifndef ZUVO_FILE_SELECTOR_HPP
#define ZUVO_FILE_SELECTOR_HPP

#include "toolkit.hpp"

namespace zuvo::toolkit::selector {

inline constexpr uint16_t k_first_row = 49;
inline constexpr uint16_t k_row_pitch = 36;
inline constexpr uint16_t k_row_height = 34;

// The mode tells the server which way the new tab comes in.
inline constexpr uint8_t k_mode_first = 3;
inline constexpr uint8_t k_mode_down = 2;
inline constexpr uint8_t k_mode_up = 1;
inline constexpr uint8_t k_mode_swap = 0;

bool kind_listed(const int32_t *kinds, int kind);
const char *picture_for(int kind);
bool is_dot_or_dot_dot(const char *name);

struct header_buttons {
    uint32_t up = 0;
    uint32_t cancel = 0;
    uint32_t select = 0;
};

// A new selector tab with its background and margins; above ZUVO_NO_ERROR
// when the server refuses it.
uint32_t new_selector_tab(zuvo_system *system);

// The header of the tab showing path; parent receives the way up.
header_buttons paint_header_for(zuvo_system *system, uint32_t tab, const char *path,
                                const char *start_path, uint32_t flags, malloc_ptr<char> &parent);

// The tab shown last: each new one replaces it, and the last is left to the
// server to destroy once the caller shows its own.
class shown_tab {
public:
    void show(zuvo_system *system, uint32_t tab, uint8_t mode);
    void finish(zuvo_system *system);

private:
    uint32_t m_tab = 0;
    bool m_shown = false;
};

// zuvo_select_file with ZUVO_SELECT_PAGES.
char *select_in_pages(zuvo_system *system, const char *start_path, uint32_t flags,
                      const int32_t *kinds);

} // namespace zuvo::toolkit::selector

#endif
