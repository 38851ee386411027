/*
 * uvticker: an application whose main loop is libuv's, not the bus's. The
 * bus is one descriptor in that loop (wirelet_get_fd) and one timer
 * (wirelet_get_timeout); whenever either fires, wirelet_dispatch runs the
 * callbacks that are due, exactly as wirelet_run_loop would. The same way
 * fits GLib (g_unix_fd_add plus a timeout source) or a select() loop.
 *
 * On screen: a label counting the display server's timer ticks, a button
 * counting its presses, and Exit. Each tick and each press is also printed
 * on standard output ("tick N", "press N"), and every other event by its
 * name ("event ZUVO_SR_MOVED_TO_FG").
 */
#include <stdio.h>
#include <stdlib.h>
#include <uv.h>

#include "sample_start.h"

#define PORT_BUTTONS 100
#define TICK_MS 200

#define LABEL_CENTRED (ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE)

typedef struct ticker {
    zuvo_system *system;
    uv_loop_t *loop;
    uv_poll_t bus_readable;
    uv_timer_t bus_timer;
    uint32_t timer;
    uint32_t count_label;
    uint32_t press_button;
    uint32_t exit_button;
    int ticks;
    int presses;
    int done;
} ticker;

static void show_counts(ticker *app)
{
    char text[64];
    snprintf(text, sizeof text, "%d ticks, %d presses", app->ticks, app->presses);
    zuvo_set_label_text(app->system, 0, app->count_label, text, LABEL_CENTRED);
    zuvo_repaint_screen(app->system, 0);
}

static void on_event(zuvo_system *system, uint32_t code, void *user_data)
{
    ticker *app = user_data;
    zuvo_timer_event expiry;
    if (code != ZUVO_SR_TIMER) {
        /* Any other event, by the name the library's own messages use. */
        const char *name = zuvo_event_name(code);
        printf("event %s\n", name ? name : "unknown");
        return;
    }
    if (zuvo_read_timer_event(system->connection, &expiry) == 0 && expiry.timer == app->timer) {
        printf("tick %d\n", ++app->ticks);
        show_counts(app);
    }
}

static void on_button(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    ticker *app = user_data;
    zuvo_widget_event press;
    (void)port;
    (void)answer_port;
    if (zuvo_read_widget_event(connection, &press) != 0)
        return;
    if (press.widget == app->exit_button) {
        app->done = 1;
    } else if (press.widget == app->press_button) {
        printf("press %d\n", ++app->presses);
        show_counts(app);
    }
}

/* The server went away: nothing more to do. */
static void on_server_lost(wirelet_connection *connection, void *user_data)
{
    ticker *app = user_data;
    (void)connection;
    app->done = 1;
}

static void run_bus(ticker *app);

static void bus_readable(uv_poll_t *handle, int status, int events)
{
    (void)status;
    (void)events;
    run_bus(handle->data);
}

static void bus_timer(uv_timer_t *handle) { run_bus(handle->data); }

/* One dispatch, then either leave libuv's loop or set the bus's timer
 * again: after every dispatch the bus may want to be called back sooner. */
static void run_bus(ticker *app)
{
    wirelet_queue *queue = app->system->queue;
    if (!app->done)
        wirelet_dispatch(queue);
    if (app->done || queue->exit_requested) {
        uv_poll_stop(&app->bus_readable);
        uv_timer_stop(&app->bus_timer);
        uv_stop(app->loop);
        return;
    }
    int timeout = wirelet_get_timeout(queue);
    if (timeout < 0)
        uv_timer_stop(&app->bus_timer);
    else
        uv_timer_start(&app->bus_timer, bus_timer, (uint64_t)timeout, 0);
}

static void build_screen(ticker *app)
{
    zuvo_system *s = app->system;
    uint16_t w = zuvo_screen_width(s), h = zuvo_screen_height(s);
    static const uint8_t background[4] = {30, 30, 30, 255};
    static const uint8_t white[3] = {255, 255, 255};
    uint32_t tab = zuvo_new_tab(s, 0);
    zuvo_set_tab_bg(s, 0, tab, background);
    app->count_label = zuvo_new_label(s, 0, tab, 0, h / 2 - 30, w, 30, "", white, LABEL_CENTRED, 0);
    app->press_button = zuvo_new_button(s, 0, tab, 8, h - 48, w / 2 - 12, 40, 0, NULL,
                                        _("Press me"), NULL, NULL, ZUVO_BUTTON_TEXT, PORT_BUTTONS);
    app->exit_button =
        zuvo_new_button(s, 0, tab, w / 2 + 4, h - 48, w / 2 - 12, 40, ZUVO_STOCK_EXIT, NULL, NULL,
                        NULL, NULL, ZUVO_BUTTON_TEXT, PORT_BUTTONS);
    zuvo_set_visible_tab(s, 0, tab, ZUVO_SWAP_AT_ONCE, 0);
}

int main(int argc, char **argv)
{
    ticker app = {0};
    setvbuf(stdout, NULL, _IOLBF, 0);
    app.system = sample_start(argc, argv, "uvticker");
    if (!app.system)
        return 1;
    app.system->event_callback = on_event;
    app.system->event_data = &app;
    wirelet_add_callback(app.system->queue, PORT_BUTTONS, on_button, &app);
    wirelet_set_closed_connection_callback(app.system->queue, on_server_lost, &app);
    build_screen(&app);
    app.timer = zuvo_create_timer(app.system, 0, TICK_MS, 1, ZUVO_TIMER_REPEAT);
    show_counts(&app);

    int fd = wirelet_get_fd(app.system->queue);
    if (fd < 0) {
        fprintf(stderr, "uvticker: this system cannot give the bus as one descriptor\n");
        zuvo_destroy_system(app.system);
        return 1;
    }
    app.loop = uv_default_loop();
    uv_poll_init(app.loop, &app.bus_readable, fd);
    app.bus_readable.data = &app;
    uv_poll_start(&app.bus_readable, UV_READABLE, bus_readable);
    uv_timer_init(app.loop, &app.bus_timer);
    app.bus_timer.data = &app;
    /* Whatever the start-up left to do (held-back events, queued frames). */
    run_bus(&app);
    uv_run(app.loop, UV_RUN_DEFAULT);

    uv_close((uv_handle_t *)&app.bus_readable, NULL);
    uv_close((uv_handle_t *)&app.bus_timer, NULL);
    uv_run(app.loop, UV_RUN_DEFAULT);
    uv_loop_close(app.loop);
    if (!app.system->queue->exit_requested && app.timer < ZUVO_NO_ERROR)
        zuvo_delete_timer(app.system, 0, app.timer);
    zuvo_destroy_system(app.system);
    return 0;
}
