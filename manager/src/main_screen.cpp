// The main screen: one screen-sized tab with a grid of icon buttons, one per
// catalogue application, and the shutdown button. It slides in from the left
// and out to the left again.

#include <stdio.h>

#include "manager.hpp"

namespace {

constexpr uint8_t k_background_colour[4] = {63, 63, 63, 192};
constexpr uint8_t k_running_colour[4] = {0, 192, 192, 255};
constexpr uint8_t k_idle_colour[4] = {15, 15, 15, 192};

constexpr int k_cell = 56;
constexpr int k_button = 52;
constexpr int32_t k_move_value = 80;
constexpr char k_no_icon[] = "noicon.tga";
constexpr char k_shutdown_picture[] = "shutdown.tga";

// The screen cut into cols × rows cells of 2·hx × 2·hy pixels, each button
// centred in its cell.
struct grid {
    uint16_t cols;
    uint16_t rows;
    int hx;
    int hy;

    int x(unsigned column) const { return hx - k_button / 2 + static_cast<int>(column) * 2 * hx; }
    int y(unsigned row) const { return hy - k_button / 2 + static_cast<int>(row) * 2 * hy; }
};

grid make_grid(uint16_t width, uint16_t height)
{
    grid g{};
    g.cols = static_cast<uint16_t>(width / k_cell);
    g.rows = static_cast<uint16_t>(height / k_cell);
    // A screen smaller than one cell still gets one column and one row, so
    // that the shutdown button stays reachable and nothing divides by zero.
    if (g.cols == 0)
        g.cols = 1;
    if (g.rows == 0)
        g.rows = 1;
    g.hx = width / (2 * g.cols);
    g.hy = height / (2 * g.rows);
    return g;
}

unsigned count_running_apps()
{
    unsigned count = 0;
    for (wirelet_list_node *node = app_list.first; node; node = node->next) {
        if (static_cast<manager_app *>(node->data)->running)
            ++count;
    }
    return count;
}

uint32_t new_app_button(zuvo_system *record, int x, int y, const char *picture,
                        const uint8_t *colour)
{
    return zuvo_new_button(record, 0, current_tab, static_cast<uint16_t>(x),
                           static_cast<uint16_t>(y), k_button, k_button, 0, picture, "", nullptr,
                           colour, 0, manager_port_launch);
}

void build_main(zuvo_system *record, uint16_t width, uint16_t height)
{
    uint32_t old_tab = current_tab;
    current_tab = zuvo_new_tab(record, 0);
    zuvo_new_color_area(record, 0, current_tab, 0, 0, width, height, k_background_colour, 2,
                        manager_port_background);

    const grid g = make_grid(width, height);
    // The shutdown button keeps the bottom right cell whatever the catalogue
    // holds: below the screen it could not be pressed and the system could
    // not be shut down. Applications take the other cells; those beyond them
    // get no button on this screen (there is no scrolling), and the message
    // says how many.
    const unsigned cells = static_cast<unsigned>(g.cols) * g.rows - 1u;
    unsigned k = 0;
    unsigned skipped = 0;
    for (wirelet_list_node *node = app_list.first; node; node = node->next, ++k) {
        auto *app = static_cast<manager_app *>(node->data);
        if (k >= cells) {
            app->button = 0;
            ++skipped;
            continue;
        }
        const int x = g.x(k % g.cols);
        const int y = g.y(k / g.cols);
        const uint8_t *colour = app->running ? k_running_colour : k_idle_colour;
        app->button = new_app_button(record, x, y, app->icon, colour);
        if (app->button == ERROR_CANT_LOAD_PICTURE) {
            printf("Can't locate picture %s\n", app->icon);
            fflush(stdout);
            app->button = new_app_button(record, x, y, k_no_icon, colour);
        }
    }

    if (skipped != 0) {
        printf("Main screen full, applications left out: %u\n", skipped);
        fflush(stdout);
    }
    zuvo_new_button(record, 0, current_tab, static_cast<uint16_t>(g.x(g.cols - 1u)),
                    static_cast<uint16_t>(g.y(g.rows - 1u)), k_button, k_button, 0,
                    k_shutdown_picture, "", nullptr, nullptr, 0, manager_port_shutdown);

    const int16_t off_screen = static_cast<int16_t>(-static_cast<int>(width));
    if (visible) {
        zuvo_set_visible_tab(record, 0, current_tab, ZUVO_SWAP_AT_ONCE, 0);
        zuvo_destroy_tab(record, 0, old_tab, ZUVO_DESTROY_AT_ONCE);
    } else {
        zuvo_set_tab_offset(record, 0, current_tab, off_screen, 0, 0, 0);
        zuvo_set_visible_tab(record, 0, current_tab, ZUVO_SWAP_AT_ONCE, 0);
        visible = 1;
        zuvo_set_tab_offset(record, 0, current_tab, 0, 0, manager_port_scroll, k_move_value);
    }
    zuvo_set_window_visibility(record, 0, 1, 1);
    zuvo_repaint_screen(record, 0);
}

} // namespace

void manager_show_main(zuvo_system *record, uint8_t force)
{
    // Sizes are read at each step, so that a later NEW_RESOLUTION counts.
    const uint16_t width = record->resolution[2];
    const uint16_t height = record->resolution[3];
    if (count_running_apps() == 0)
        force = 1;
    if (!force) {
        if (visible) {
            visible = 0;
            zuvo_set_tab_offset(record, 0, current_tab,
                                static_cast<int16_t>(-static_cast<int>(width)), 0,
                                manager_port_scroll, k_move_value);
        }
        return;
    }
    build_main(record, width, height);
}

int manager_scroll_cb(int, int, wirelet_connection *, void *user_data)
{
    auto *record = static_cast<zuvo_system *>(user_data);
    // The end of a slide-in needs nothing; after a slide-out the tab goes.
    if (visible)
        return 0;
    zuvo_destroy_tab(record, 0, current_tab, ZUVO_DESTROY_AT_ONCE);
    zuvo_set_window_visibility(record, 0, 1, 0);
    zuvo_repaint_screen(record, 0);
    return 0;
}

void manager_cb_port0(zuvo_system *record, uint32_t code, void *)
{
    if (code == ZUVO_SR_TOUCH_EVENT)
        manager_show_main(record, visible ? 0 : 1);
}
