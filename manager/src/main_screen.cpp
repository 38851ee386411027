// The main screen: one screen-sized tab with a grid of icon buttons, one per
// catalogue application, and the shutdown button. It slides in from the left
// and out to the left again. A catalogue larger than the screen's cells is
// shown in pages of that one tab: every button is made once, those of the
// pages not shown are hidden, and a page turn only changes which are shown.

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
constexpr char k_previous_picture[] = "arrow_left.tga";
constexpr char k_next_picture[] = "arrow_right.tga";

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

// Where each application goes. The shutdown button keeps the bottom right
// cell of every page; with more than one page the next page's button takes
// the cell before it, and on pages after the first the previous page's
// button the cell before that. Applications fill the other cells from the
// top left, in catalogue order, page after page.
struct paging {
    unsigned cells = 1; // of the screen
    unsigned first = 0; // applications on the first page
    unsigned rest = 1;  // on each later page
    unsigned count = 1; // pages
    unsigned shown = 0; // the page on the screen

    unsigned page_of(unsigned k) const { return k < first ? 0 : 1 + (k - first) / rest; }
    unsigned cell_of(unsigned k) const { return k < first ? k : (k - first) % rest; }
    // Applications past what the pages can take (a screen of fewer than four
    // cells has no room for page buttons).
    bool left_out(unsigned k) const { return page_of(k) >= count; }
};

paging make_paging(const grid &g, unsigned apps, unsigned wanted)
{
    paging p;
    p.cells = static_cast<unsigned>(g.cols) * g.rows;
    p.first = p.cells - 1;
    if (apps > p.first && p.cells >= 4) {
        p.first = p.cells - 2;
        p.rest = p.cells - 3;
        p.count = 1 + (apps - p.first + p.rest - 1) / p.rest;
    }
    p.shown = wanted < p.count ? wanted : p.count - 1;
    return p;
}

// The paging of the screen built last, and its page buttons.
paging s_pages;
uint32_t s_previous_button;
uint32_t s_next_button;

unsigned count_apps()
{
    unsigned count = 0;
    for (wirelet_list_node *node = app_list.first; node; node = node->next)
        ++count;
    return count;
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
    s_pages = make_paging(g, count_apps(), main_page);
    main_page = s_pages.shown;
    unsigned k = 0;
    unsigned skipped = 0;
    for (wirelet_list_node *node = app_list.first; node; node = node->next, ++k) {
        auto *app = static_cast<manager_app *>(node->data);
        if (s_pages.left_out(k)) {
            app->button = 0;
            ++skipped;
            continue;
        }
        const unsigned cell = s_pages.cell_of(k);
        const int x = g.x(cell % g.cols);
        const int y = g.y(cell / g.cols);
        const uint8_t *colour = app->running ? k_running_colour : k_idle_colour;
        app->button = new_app_button(record, x, y, app->icon, colour);
        if (app->button == ERROR_CANT_LOAD_PICTURE) {
            printf("Can't locate picture %s\n", app->icon);
            fflush(stdout);
            app->button = new_app_button(record, x, y, k_no_icon, colour);
        }
        if (s_pages.page_of(k) != s_pages.shown)
            zuvo_set_visibility(record, 0, app->button, 0);
    }

    if (skipped != 0) {
        printf("Main screen full, applications left out: %u\n", skipped);
        fflush(stdout);
    }
    zuvo_new_button(record, 0, current_tab, static_cast<uint16_t>(g.x(g.cols - 1u)),
                    static_cast<uint16_t>(g.y(g.rows - 1u)), k_button, k_button, 0,
                    k_shutdown_picture, "", nullptr, nullptr, 0, manager_port_shutdown);
    s_previous_button = s_next_button = 0;
    if (s_pages.count > 1) {
        const unsigned next = s_pages.cells - 2, previous = s_pages.cells - 3;
        s_next_button =
            zuvo_new_button(record, 0, current_tab, static_cast<uint16_t>(g.x(next % g.cols)),
                            static_cast<uint16_t>(g.y(next / g.cols)), k_button, k_button, 0,
                            k_next_picture, "", nullptr, nullptr, 0, manager_port_next_page);
        s_previous_button = zuvo_new_button(
            record, 0, current_tab, static_cast<uint16_t>(g.x(previous % g.cols)),
            static_cast<uint16_t>(g.y(previous / g.cols)), k_button, k_button, 0,
            k_previous_picture, "", nullptr, nullptr, 0, manager_port_previous_page);
        if (s_pages.shown == 0)
            zuvo_set_visibility(record, 0, s_previous_button, 0);
    }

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

void manager_turn_page(zuvo_system *record, int step)
{
    if (s_pages.count < 2)
        return;
    const unsigned from = s_pages.shown;
    const unsigned to =
        step > 0 ? (from + 1) % s_pages.count : (from + s_pages.count - 1) % s_pages.count;
    // Those to be shown first, so that no moment shows an empty page.
    for (unsigned pass = 0; pass < 2; ++pass) {
        unsigned k = 0;
        for (wirelet_list_node *node = app_list.first; node; node = node->next, ++k) {
            const auto *app = static_cast<const manager_app *>(node->data);
            const unsigned page = s_pages.page_of(k);
            if (pass == 0 && page == to)
                zuvo_set_visibility(record, 0, app->button, 1);
            else if (pass == 1 && page == from)
                zuvo_set_visibility(record, 0, app->button, 0);
        }
    }
    zuvo_set_visibility(record, 0, s_previous_button, to > 0 ? 1 : 0);
    s_pages.shown = main_page = to;
    zuvo_repaint_screen(record, 0);
}

int manager_page_cb(int port, int, wirelet_connection *, void *user_data)
{
    manager_turn_page(static_cast<zuvo_system *>(user_data),
                      port == manager_port_next_page ? 1 : -1);
    return 0;
}

void manager_show_page_of(const manager_app *app)
{
    unsigned k = 0;
    for (wirelet_list_node *node = app_list.first; node; node = node->next, ++k)
        if (node->data == app && !s_pages.left_out(k))
            main_page = s_pages.page_of(k);
}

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
