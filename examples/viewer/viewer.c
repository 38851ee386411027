/*
 * viewer: picks a sound file with the file selector and shows its name.
 *
 * The selector browses from the "media" folder of the system's base folder
 * ($ZUVO_BASE_PATH, or the working directory) and lists only the kinds of
 * file this program can play; folders are always listed so that the user
 * can move around.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sample_start.h"

#define PORT_BUTTONS 100

#define LABEL_CENTRED (ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE)
#define LABEL_SHOW_END (LABEL_CENTRED | ZUVO_LABEL_SHOW_END) /* a long path shows its end */

/* Kinds of zuvo_check_extension to list, ended by ZUVO_KIND_END. */
static const int32_t k_sound_kinds[] = {ZUVO_KIND_MP3, ZUVO_KIND_OGA, ZUVO_KIND_OGG, ZUVO_KIND_END};

typedef struct viewer_app {
    zuvo_system *system;
    char *media_folder;
    uint32_t tab;
    uint32_t name_label;
    uint32_t path_label;
    uint32_t open_button;
    uint32_t exit_button;
} viewer_app;

static char *find_media_folder(void)
{
    const char *base = getenv("ZUVO_BASE_PATH");
    if (base && base[0])
        return wirelet_path_join(base, "media");
    return strdup("media");
}

static void show_choice(viewer_app *app, const char *path)
{
    const char *name = NULL;
    if (path)
        free(zuvo_get_upper_path(path, &name)); /* we only want the last part */
    zuvo_set_label_text(app->system, 0, app->name_label, name ? name : _("Nothing chosen"),
                        LABEL_CENTRED);
    zuvo_set_label_text(app->system, 0, app->path_label, path ? path : "", LABEL_SHOW_END);
}

static void choose_file(viewer_app *app)
{
    /* In pages, so that a folder of any size can be browsed. */
    char *path = zuvo_select_file(app->system, app->media_folder, ZUVO_SELECT_PAGES, k_sound_kinds);
    if (app->system->queue->exit_requested) {
        free(path);
        return;
    }
    show_choice(app, path);
    free(path);
    /* The selector leaves its own tab shown. */
    zuvo_set_visible_tab(app->system, 0, app->tab, ZUVO_SWAP_AT_ONCE, 0);
    zuvo_repaint_screen(app->system, 0);
}

static void on_button(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    viewer_app *app = user_data;
    (void)port;
    (void)answer_port;
    zuvo_widget_event press;
    if (zuvo_read_widget_event(connection, &press) != 0)
        return;
    uint32_t uid = press.widget;
    if (uid == app->exit_button)
        wirelet_exit_loop(app->system->queue);
    else if (uid == app->open_button)
        choose_file(app);
}

static void build_screen(viewer_app *app)
{
    zuvo_system *s = app->system;
    uint16_t w = zuvo_screen_width(s), h = zuvo_screen_height(s);
    static const uint8_t background[4] = {235, 240, 245, 255};
    static const uint8_t ink[3] = {20, 30, 40};
    static const uint8_t grey[3] = {90, 100, 110};

    app->tab = zuvo_new_tab(s, 0);
    zuvo_set_tab_bg(s, 0, app->tab, background);
    zuvo_new_label(s, 0, app->tab, 0, 4, w, 24, _("Sound files"), ink, LABEL_CENTRED, 0);
    app->name_label =
        zuvo_new_label(s, 0, app->tab, 8, h / 2 - 40, w - 16, 30, "", ink, LABEL_CENTRED, 0);
    app->path_label =
        zuvo_new_label(s, 0, app->tab, 8, h / 2 - 8, w - 16, 24, "", grey, LABEL_SHOW_END, 0);
    app->open_button = zuvo_new_button(s, 0, app->tab, 8, h - 48, w / 2 - 12, 40, 0, "folder.tga",
                                       _("Open"), NULL, NULL, ZUVO_BUTTON_TEXT, PORT_BUTTONS);
    app->exit_button =
        zuvo_new_button(s, 0, app->tab, w / 2 + 4, h - 48, w / 2 - 12, 40, ZUVO_STOCK_EXIT, NULL,
                        NULL, NULL, NULL, ZUVO_BUTTON_TEXT, PORT_BUTTONS);
    show_choice(app, NULL);
    zuvo_set_visible_tab(s, 0, app->tab, ZUVO_SWAP_AT_ONCE, 0);
    zuvo_repaint_screen(s, 0);
}

int main(int argc, char **argv)
{
    viewer_app app = {0};
    app.system = sample_start(argc, argv, "viewer");
    if (!app.system)
        return 1;
    app.media_folder = find_media_folder();
    if (!app.media_folder) {
        zuvo_destroy_system(app.system);
        return 1;
    }
    wirelet_add_callback(app.system->queue, PORT_BUTTONS, on_button, &app);
    build_screen(&app);

    wirelet_run_loop(app.system->queue);

    zuvo_destroy_system(app.system);
    free(app.media_folder);
    return 0;
}
