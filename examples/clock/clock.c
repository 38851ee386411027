/*
 * clock: the smallest complete application. It shows the time in a label
 * that a display-server timer refreshes once a second, a button that
 * switches between 24-hour and 12-hour time, and an Exit button.
 *
 * The pattern every application follows:
 *   1. zuvo_init_system connects and waits until the server knows us;
 *   2. build a tab with widgets, show it;
 *   3. run the bus loop; presses arrive on the event port we gave our
 *      buttons, server events (timers, EXIT) through event_callback;
 *   4. leave the loop on Exit or ZUVO_SR_EXIT, and free the record.
 * Closing the connection is all it takes to give the screen back: the
 * server tells the manager, which slides its main screen in again.
 *
 * The clock also outlives a restart of the display server: its own
 * closed-connection callback keeps the process alive, zuvo_reconnect joins
 * the server again once it is back, and the screen and the timer are built
 * anew, since the server has forgotten them. A time-out on every request
 * keeps a stalled server from freezing it.
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "sample_start.h"

/* Our own port for button presses; any number the library does not use. */
#define PORT_BUTTONS 100
#define TICK_MS 1000
#define REQUEST_TIMEOUT_MS 5000
/* How long to wait for a server that went away to come back. */
#define RETRY_MS 250
#define RETRIES 80

/* Label flags: centred both ways, and in the larger type. */
#define LABEL_BIG_CENTRED (ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE | ZUVO_LABEL_LARGE)
#define LABEL_CENTRED (ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE)

typedef struct clock_app {
    zuvo_system *system;
    uint32_t tab;
    uint32_t time_label;
    uint32_t date_label;
    uint32_t mode_button;
    uint32_t exit_button;
    uint32_t timer;
    int twelve_hour;
    int server_lost;
} clock_app;

static void show_time(clock_app *app)
{
    time_t now = time(NULL);
    struct tm local;
    char text[32];
    localtime_r(&now, &local);
    strftime(text, sizeof text, app->twelve_hour ? "%I:%M:%S %p" : "%H:%M:%S", &local);
    zuvo_set_label_text(app->system, 0, app->time_label, text, LABEL_BIG_CENTRED);
    strftime(text, sizeof text, "%A %d %B %Y", &local);
    zuvo_set_label_text(app->system, 0, app->date_label, text, LABEL_CENTRED);
    /* Changes are drawn at the next repaint; ask for it once per update. */
    zuvo_repaint_screen(app->system, 0);
}

/* Timer expiries come as ZUVO_SR_TIMER events carrying the timer's uid. */
static void on_event(zuvo_system *system, uint32_t code, void *user_data)
{
    clock_app *app = user_data;
    if (code != ZUVO_SR_TIMER)
        return;
    zuvo_timer_event expiry;
    if (zuvo_read_timer_event(system->connection, &expiry) == 0 && expiry.timer == app->timer)
        show_time(app);
}

/* Presses on our buttons arrive on PORT_BUTTONS as widget events. */
static void on_button(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    clock_app *app = user_data;
    (void)port;
    (void)answer_port;
    zuvo_widget_event press;
    if (zuvo_read_widget_event(connection, &press) != 0)
        return;
    uint32_t uid = press.widget;
    if (uid == app->exit_button) {
        wirelet_exit_loop(app->system->queue);
    } else if (uid == app->mode_button) {
        app->twelve_hour = !app->twelve_hour;
        show_time(app);
    }
}

static void build_screen(clock_app *app)
{
    zuvo_system *s = app->system;
    uint16_t w = zuvo_screen_width(s), h = zuvo_screen_height(s);
    static const uint8_t background[4] = {20, 40, 70, 255};
    static const uint8_t white[3] = {255, 255, 255};
    static const uint8_t pale[3] = {170, 200, 230};

    app->tab = zuvo_new_tab(s, 0);
    zuvo_set_tab_bg(s, 0, app->tab, background);
    zuvo_new_label(s, 0, app->tab, 0, 8, w, 24, _("Clock"), pale, LABEL_CENTRED, 0);
    app->time_label =
        zuvo_new_label(s, 0, app->tab, 0, h / 2 - 50, w, 50, "", white, LABEL_BIG_CENTRED, 0);
    app->date_label = zuvo_new_label(s, 0, app->tab, 0, h / 2, w, 24, "", pale, LABEL_CENTRED, 0);
    app->mode_button = zuvo_new_button(s, 0, app->tab, 8, h - 48, w / 2 - 12, 40, 0, NULL,
                                       "12 / 24 h", NULL, NULL, ZUVO_BUTTON_TEXT, PORT_BUTTONS);
    app->exit_button =
        zuvo_new_button(s, 0, app->tab, w / 2 + 4, h - 48, w / 2 - 12, 40, ZUVO_STOCK_EXIT, NULL,
                        NULL, NULL, NULL, ZUVO_BUTTON_TEXT, PORT_BUTTONS);
    zuvo_set_visible_tab(s, 0, app->tab, ZUVO_SWAP_AT_ONCE, 0);
}

/* The server hung up. The bus frees the connection after this returns;
 * leave the loop and join again from main. */
static void on_server_lost(wirelet_connection *connection, void *user_data)
{
    clock_app *app = user_data;
    (void)connection;
    app->server_lost = 1;
    wirelet_exit_loop(app->system->queue);
}

/* The server knows nothing of us any more: every uid is void. */
static void start_screen(clock_app *app)
{
    build_screen(app);
    /* Interval first, then the value each expiry brings back. */
    app->timer = zuvo_create_timer(app->system, 0, TICK_MS, 1, ZUVO_TIMER_REPEAT);
    if (app->timer >= ZUVO_NO_ERROR)
        fprintf(stderr, "clock: no timer (%s)\n",
                zuvo_error_name(app->timer) ? zuvo_error_name(app->timer) : "unknown error");
    show_time(app);
}

static int reconnect(clock_app *app)
{
    struct timespec pause = {0, RETRY_MS * 1000000L};
    for (int i = 0; i < RETRIES; ++i) {
        uint32_t result = zuvo_reconnect(app->system);
        if (result == ZUVO_NO_ERROR)
            return 0;
        /* Refused: this server will not have us. */
        if (result != ERROR_CANT_SEND_DATA && result != ERROR_CANT_READ_DATA &&
            result != ERROR_TIMED_OUT) {
            fprintf(stderr, "clock: the display server refused us (%s)\n",
                    zuvo_error_name(result) ? zuvo_error_name(result) : "unknown error");
            return -1;
        }
        nanosleep(&pause, NULL);
    }
    fprintf(stderr, "clock: the display server did not come back\n");
    return -1;
}

int main(int argc, char **argv)
{
    clock_app app = {0};
    app.system = sample_start(argc, argv, "clock");
    if (!app.system)
        return 1;
    app.system->event_callback = on_event;
    app.system->event_data = &app;
    zuvo_set_request_timeout(app.system, REQUEST_TIMEOUT_MS);
    /* Both stay with the record across reconnects. */
    wirelet_add_callback(app.system->queue, PORT_BUTTONS, on_button, &app);
    wirelet_set_closed_connection_callback(app.system->queue, on_server_lost, &app);

    int status = 0;
    for (;;) {
        start_screen(&app);
        /* The server may have gone while the screen was being built. */
        if (!app.server_lost)
            wirelet_run_loop(app.system->queue);
        /* A server that ended us and then went away is not waited for. */
        if (!app.server_lost || app.system->queue->exit_requested)
            break;
        app.server_lost = 0;
        if (reconnect(&app) != 0) {
            status = 1;
            break;
        }
    }

    /* After ZUVO_SR_EXIT the server is ending us: ask nothing more of it. */
    if (status == 0 && !app.system->queue->exit_requested && app.timer < ZUVO_NO_ERROR)
        zuvo_delete_timer(app.system, 0, app.timer);
    zuvo_destroy_system(app.system);
    return status;
}
