/*
 * hello: the first application. A label and an Exit button on a tab of its
 * own; Exit ends the loop, and closing the connection gives the screen back
 * to the manager.
 */
#include "sample_start.h"

/* Our port for presses: any from 1 to 0x7FFFFFFF; the library keeps the rest. */
#define PORT_BUTTONS 100

/* Presses of our buttons come to PORT_BUTTONS; Exit is the only one. */
static void on_press(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    zuvo_system *system = user_data;
    (void)port;
    (void)answer_port;
    if (zuvo_read_widget_event(connection, NULL) == 0)
        wirelet_exit_loop(system->queue);
}

int main(int argc, char **argv)
{
    zuvo_system *system = sample_start(argc, argv, "hello");
    if (!system)
        return 1;
    uint16_t w = zuvo_screen_width(system), h = zuvo_screen_height(system);
    static const uint8_t sky[4] = {30, 60, 90, 255}, white[3] = {255, 255, 255};

    uint32_t tab = zuvo_new_tab(system, 0);
    zuvo_set_tab_bg(system, 0, tab, sky);
    zuvo_new_label(system, 0, tab, /* place */ 0, 0, w, h - 56, _("Hello, world!"), white,
                   ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE | ZUVO_LABEL_LARGE, /* no presses */ 0);
    zuvo_new_button(system, 0, tab, /* place */ 8, h - 48, w - 16, 40,
                    /* picture and text of the library's */ ZUVO_STOCK_EXIT, NULL, NULL,
                    /* default colours */ NULL, NULL, ZUVO_BUTTON_TEXT, PORT_BUTTONS);
    zuvo_set_visible_tab(system, 0, tab, ZUVO_SWAP_AT_ONCE, 0);
    /* Changes show once the screen is repainted. */
    zuvo_repaint_screen(system, 0);

    wirelet_add_callback(system->queue, PORT_BUTTONS, on_press, system);
    wirelet_run_loop(system->queue);
    zuvo_destroy_system(system);
    return 0;
}
