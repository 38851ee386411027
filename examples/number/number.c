/*
 * number: sets a value from 0 to 99 with the digit entry, which needs no
 * keyboard: an arrow above and below each digit changes it by one.
 */
#include <stdio.h>
#include <stdlib.h>

#include "sample_start.h"

#define PORT_BUTTONS 100
#define DIGITS 2
#define MINIMUM 0
#define MAXIMUM 99

#define LABEL_CENTRED (ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE)
#define LABEL_BIG_CENTRED (ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE | ZUVO_LABEL_LARGE)

typedef struct number_app {
    zuvo_system *system;
    uint32_t value;
    uint32_t tab;
    uint32_t value_label;
    uint32_t set_button;
    uint32_t exit_button;
} number_app;

static void show_value(number_app *app)
{
    /* Room for any 32-bit value: at most ten digits and the terminator. */
    char text[16];
    snprintf(text, sizeof text, "%u", (unsigned)app->value);
    zuvo_set_label_text(app->system, 0, app->value_label, text, LABEL_BIG_CENTRED);
}

static void set_value(number_app *app)
{
    int chosen = zuvo_ask_for_digit(app->system, _("Volume"), DIGITS, app->value, MINIMUM, MAXIMUM,
                                    ZUVO_STOCK_OK);
    /* Told to exit during the entry: the answer is dropped and nothing more is drawn. */
    if (app->system->queue->exit_requested)
        return;
    if (chosen >= 0) /* -1: cancelled, keep the old value */
        app->value = (uint32_t)chosen;
    show_value(app);
    /* Done after a cancel too, so that our own tab is the one shown again. */
    zuvo_set_visible_tab(app->system, 0, app->tab, ZUVO_SWAP_AT_ONCE, 0);
    zuvo_repaint_screen(app->system, 0);
}

static void on_button(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    number_app *app = user_data;
    (void)port;
    (void)answer_port;
    zuvo_widget_event press;
    if (zuvo_read_widget_event(connection, &press) != 0)
        return;
    uint32_t uid = press.widget;
    if (uid == app->exit_button)
        wirelet_exit_loop(app->system->queue);
    else if (uid == app->set_button)
        set_value(app);
}

static void build_screen(number_app *app)
{
    zuvo_system *s = app->system;
    uint16_t w = zuvo_screen_width(s), h = zuvo_screen_height(s);
    static const uint8_t background[4] = {30, 60, 90, 255};
    static const uint8_t green[3] = {120, 230, 140};
    static const uint8_t pale[3] = {190, 210, 230};

    app->tab = zuvo_new_tab(s, 0);
    zuvo_set_tab_bg(s, 0, app->tab, background);
    zuvo_new_label(s, 0, app->tab, 0, 8, w, 24, _("Volume"), pale, LABEL_CENTRED, 0);
    app->value_label =
        zuvo_new_label(s, 0, app->tab, 0, h / 2 - 40, w, 60, "", green, LABEL_BIG_CENTRED, 0);
    app->set_button = zuvo_new_button(s, 0, app->tab, 8, h - 48, w / 2 - 12, 40, 0, "number.tga",
                                      _("Set"), NULL, NULL, ZUVO_BUTTON_TEXT, PORT_BUTTONS);
    app->exit_button =
        zuvo_new_button(s, 0, app->tab, w / 2 + 4, h - 48, w / 2 - 12, 40, ZUVO_STOCK_EXIT, NULL,
                        NULL, NULL, NULL, ZUVO_BUTTON_TEXT, PORT_BUTTONS);
    show_value(app);
    zuvo_set_visible_tab(s, 0, app->tab, ZUVO_SWAP_AT_ONCE, 0);
    zuvo_repaint_screen(s, 0);
}

int main(int argc, char **argv)
{
    number_app app = {0};
    app.value = 50;
    app.system = sample_start(argc, argv, "number");
    if (!app.system)
        return 1;
    wirelet_add_callback(app.system->queue, PORT_BUTTONS, on_button, &app);
    build_screen(&app);

    wirelet_run_loop(app.system->queue);

    zuvo_destroy_system(app.system);
    return 0;
}
