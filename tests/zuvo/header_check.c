/* Compiled as C11: the public header must stay plain C. */
#include "zuvo.h"

int zuvo_header_c_check(void);

int zuvo_header_c_check(void)
{
    zuvo_window window = {10, 2, 3, 4, 1};
    zuvo_system system = {0};
    system.resolution[2] = (uint16_t)(window.x + window.y);
    return zuvo_screen_width(&system) + zuvo_screen_height(&system) + window.width + window.height +
           window.shown;
}

/* The header's readers compile as C and their records hold what they read. */
int zuvo_header_c_readers(wirelet_connection *connection);

int zuvo_header_c_readers(wirelet_connection *connection)
{
    zuvo_widget_event press = {ZUVO_WIDGET_PRESS, 0, 0, 0, 0, 0, 0};
    zuvo_timer_event expiry = {0, 0};
    int read = zuvo_read_widget_event(connection, &press) +
               zuvo_read_widget_event_after_wait(connection, &press) +
               zuvo_read_timer_event(connection, &expiry);
    return read + (int)(ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE) + ZUVO_SWAP_FROM_BOTTOM +
           ZUVO_DESTROY_WHEN_REPLACED + ZUVO_TIMER_ONCE + ZUVO_CLIENT_MANAGER;
}

/* The toggle and the progress bar, header-inline, compile as C. */
int zuvo_header_c_widgets(zuvo_system *system);

int zuvo_header_c_widgets(zuvo_system *system)
{
    static const uint8_t green[4] = {0, 200, 0, 255};
    zuvo_toggle toggle;
    zuvo_progress bar;
    uint32_t made =
        zuvo_new_toggle(system, 0x20000001u, 0, 0, 10, 10, "off", "on", 1, 100, &toggle) +
        zuvo_new_progress(system, 0x20000001u, 0, 20, 10, 4, 5, green, NULL, &bar);
    return (int)made + zuvo_toggle_pressed(system, &toggle, toggle.on_button) +
           (int)zuvo_set_progress(system, &bar, 1, 2);
}
