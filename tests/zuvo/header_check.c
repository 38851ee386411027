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
