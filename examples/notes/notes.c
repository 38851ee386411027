/*
 * notes: one note, typed on the on-screen keyboard and kept in the
 * registry, so that it is there again the next time the program starts.
 *
 * The keyboard is the one of the user's language (German or French, ASCII
 * otherwise). It is modal: zuvo_keyboard_intro_layouts shows its own tab
 * and returns only when the user presses Enter or Cancel (or the server
 * asks us to exit). Its tab is still shown then, so we show ours again.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sample_start.h"

#define PORT_BUTTONS 100
#define REGISTRY_NAME "notes"
#define NOTE_KEY "text"

#define LABEL_CENTRED (ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE)
#define LABEL_WRAPPED (ZUVO_LABEL_LEFT | ZUVO_LABEL_WRAP) /* top left, words broken onto lines */

typedef struct notes_app {
    zuvo_system *system;
    zuvo_registry *registry;
    uint32_t tab;
    uint32_t note_label;
    uint32_t edit_button;
    uint32_t exit_button;
} notes_app;

/* The stored note, or "" when there is none yet. The string belongs to
 * the registry. */
static const char *current_note(notes_app *app)
{
    zuvo_registry_element *entry = zuvo_registry_retrieve_key(app->registry, NOTE_KEY);
    if (!entry || entry->type != WIRELET_TYPE_STRING)
        return "";
    return entry->value.as_pointer;
}

static void show_note(notes_app *app)
{
    const char *note = current_note(app);
    zuvo_set_label_text(app->system, 0, app->note_label,
                        note[0] ? note : "(no note yet: press Edit)", LABEL_WRAPPED);
}

/* The registry copies the value, so the text can be freed afterwards.
 * Storing right away means that nothing typed is lost if we are ended. */
static void save_note(notes_app *app, const char *text)
{
    wirelet_value value = {0};
    value.type = WIRELET_TYPE_STRING;
    value.value.as_pointer = (void *)text;
    value.length = (uint16_t)strlen(text);
    if (zuvo_registry_insert_key(app->registry, NOTE_KEY, &value) == 0)
        zuvo_store_registry(app->registry);
}

static void edit_note(notes_app *app)
{
    char *text =
        zuvo_keyboard_intro_layouts(app->system, current_note(app), zuvo_keyboard_for_locale());
    if (app->system->queue->exit_requested) {
        /* Told to exit while typing: the loop is already stopping. */
        free(text);
        return;
    }
    if (text) {
        save_note(app, text);
        free(text);
    }
    show_note(app);
    zuvo_set_visible_tab(app->system, 0, app->tab, ZUVO_SWAP_AT_ONCE, 0);
    zuvo_repaint_screen(app->system, 0);
}

static void on_button(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    notes_app *app = user_data;
    (void)port;
    (void)answer_port;
    zuvo_widget_event press;
    if (zuvo_read_widget_event(connection, &press) != 0)
        return;
    uint32_t uid = press.widget;
    if (uid == app->exit_button)
        wirelet_exit_loop(app->system->queue);
    else if (uid == app->edit_button)
        edit_note(app);
}

static void build_screen(notes_app *app)
{
    zuvo_system *s = app->system;
    uint16_t w = zuvo_screen_width(s), h = zuvo_screen_height(s);
    static const uint8_t background[4] = {250, 244, 210, 255};
    static const uint8_t paper[4] = {255, 255, 255, 255};
    static const uint8_t ink[3] = {30, 30, 30};

    app->tab = zuvo_new_tab(s, 0);
    zuvo_set_tab_bg(s, 0, app->tab, background);
    zuvo_new_label(s, 0, app->tab, 0, 4, w, 24, _("Notes"), ink, LABEL_CENTRED, 0);
    zuvo_new_color_area(s, 0, app->tab, 8, 32, w - 16, h - 88, paper, 0, 0);
    app->note_label =
        zuvo_new_label(s, 0, app->tab, 14, 36, w - 28, h - 96, "", ink, LABEL_WRAPPED, 0);
    app->edit_button = zuvo_new_button(s, 0, app->tab, 8, h - 48, w / 2 - 12, 40, 0, NULL,
                                       _("Edit"), NULL, NULL, ZUVO_BUTTON_TEXT, PORT_BUTTONS);
    app->exit_button =
        zuvo_new_button(s, 0, app->tab, w / 2 + 4, h - 48, w / 2 - 12, 40, ZUVO_STOCK_EXIT, NULL,
                        NULL, NULL, NULL, ZUVO_BUTTON_TEXT, PORT_BUTTONS);
    show_note(app);
    zuvo_set_visible_tab(s, 0, app->tab, ZUVO_SWAP_AT_ONCE, 0);
    zuvo_repaint_screen(s, 0);
}

int main(int argc, char **argv)
{
    notes_app app = {0};
    app.system = sample_start(argc, argv, "notes");
    if (!app.system)
        return 1;
    /* Read from $ZUVO_BASE_PATH/reg/notes, or reg/notes here. */
    app.registry = zuvo_new_registry(REGISTRY_NAME);
    if (!app.registry) {
        zuvo_destroy_system(app.system);
        return 1;
    }
    wirelet_add_callback(app.system->queue, PORT_BUTTONS, on_button, &app);
    build_screen(&app);

    wirelet_run_loop(app.system->queue);

    zuvo_destroy_system(app.system);
    zuvo_destroy_registry(app.registry);
    return 0;
}
