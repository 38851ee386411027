// Grids of equally sized buttons, spread evenly across the screen: the free
// pixels left when as many whole cells as possible fit are shared out
// before, between and after the cells.
#include <libintl.h>
#include <locale.h>
#include <stdio.h>

#include "toolkit.hpp"

namespace {

using namespace zuvo::toolkit;

// Creates the button of one cell; 0 for an empty cell.
uint32_t paint_cell(zuvo_system *system, uint32_t tab, const zuvo_grid *grid,
                    const zuvo_grid_button &button, uint32_t x, uint32_t y)
{
    if (is_empty_cell(button))
        return 0;
    const char *text =
        button.text != nullptr ? dcgettext(nullptr, button.text, LC_MESSAGES) : nullptr;
    const uint8_t *color = grid->colors != nullptr ? grid->colors[button.color_index] : nullptr;
    return zuvo_new_button(system, 0, tab, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                           static_cast<uint16_t>(grid->cell_width),
                           static_cast<uint16_t>(grid->cell_height), button.kind, button.picture,
                           text, color, nullptr,
                           button.show_text ? k_button_text : k_button_no_text, button.event_port);
}

// How many cells fit along length, as 16 bits; none for a cell of size 0.
uint32_t cells_across(uint32_t length, uint32_t cell)
{
    return cell == 0 ? 0 : static_cast<uint16_t>(length / cell);
}

} // namespace

extern "C" ZUVO_API uint32_t *zuvo_paint_grid_buttons(zuvo_system *system, uint32_t tab,
                                                      uint16_t start, uint8_t vertical,
                                                      uint16_t count, const zuvo_grid *grid,
                                                      uint8_t want_uids)
{
    if (system == nullptr || grid == nullptr)
        return nullptr;
    malloc_ptr<uint32_t> uids;
    if (want_uids) {
        uids.reset(allocate_array<uint32_t>(count));
        if (!uids)
            return nullptr;
    }
    uint32_t *result = want_uids ? uids.get() : ZUVO_GRID_NO_UIDS;

    const uint32_t width = screen_width(system);
    const uint32_t height = screen_height(system);
    // Rows grow down the screen in the vertical layout, columns across it
    // in the horizontal one; "across" is the direction the cells fill first.
    uint32_t across_length = vertical ? width : height;
    uint32_t cell_across = vertical ? grid->cell_width : grid->cell_height;
    uint32_t cell_along = vertical ? grid->cell_height : grid->cell_width;
    if (!vertical)
        puts("Horizontal");

    uint32_t per_line = cells_across(across_length, cell_across);
    // A cell larger than the screen leaves no line to fill: nothing is made.
    if (per_line == 0 || (count > 0 && grid->buttons == nullptr))
        return want_uids ? uids.release() : result;
    uint32_t gap = (across_length % cell_across) / (per_line + 1);
    if (vertical)
        zuvo_set_tab_margins(system, 0, tab, 0, static_cast<uint16_t>(gap), 0, 0);
    else
        zuvo_set_tab_margins(system, 0, tab, 0, 0, 0, static_cast<uint16_t>(gap));

    uint32_t along = start + gap;
    for (uint32_t n = 0; n < count; ++n) {
        uint32_t index = n % per_line;
        uint32_t offset = gap + index * (across_length - gap) / per_line;
        uint32_t uid = vertical ? paint_cell(system, tab, grid, grid->buttons[n], offset, along)
                                : paint_cell(system, tab, grid, grid->buttons[n], along, offset);
        if (want_uids)
            uids.get()[n] = uid;
        if (index + 1 == per_line)
            along += cell_along + gap;
    }
    return want_uids ? uids.release() : result;
}
