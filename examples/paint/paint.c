/*
 * paint: finger painting on a drawable that shows a shared-memory block.
 *
 * The pixels live in memory that this program and the display server both
 * map, so drawing sends no pixel data at all: zuvo_update_sharemem writes
 * into the block, and one repaint request makes the server show it.
 * Touch a colour on the left, then the canvas.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sample_start.h"

#define PORT_BUTTONS 100
#define PORT_CANVAS 101
#define BRUSH_RADIUS 5
#define COLORS 4
#define MARGIN 4
#define SWATCH 36 /* width and height of a colour swatch */

static const uint8_t k_palette[COLORS][4] = {
    {220, 40, 40, 255}, {40, 170, 60, 255}, {40, 90, 220, 255}, {20, 20, 20, 255}};
static const uint8_t k_paper[3] = {255, 255, 255};

typedef struct paint_app {
    zuvo_system *system;
    zuvo_sharemem *canvas;
    char canvas_file[64]; /* the block's file, removed when we leave */
    uint32_t tab;
    uint32_t swatches[COLORS];
    uint32_t marker;
    uint32_t clear_button;
    uint32_t exit_button;
    uint32_t drawable;
    int color;
} paint_app;

/* Sets pixels [first, first + count) of the canvas to one colour. Pixels
 * are numbered row after row; the library clips a span that runs past the
 * end of the block. */
static void fill_span(paint_app *app, uint32_t first, uint32_t count, const uint8_t *rgb)
{
    uint8_t row[3 * 512];
    if (count > sizeof row / 3)
        count = sizeof row / 3;
    for (uint32_t i = 0; i < count; ++i)
        memcpy(&row[3 * i], rgb, 3);
    zuvo_update_sharemem(app->system, app->canvas, first, count, row, 0);
}

static void clear_canvas(paint_app *app)
{
    for (uint32_t y = 0; y < app->canvas->height; ++y)
        fill_span(app, y * app->canvas->width, app->canvas->width, k_paper);
}

/* A filled disc, one span per row, kept inside the canvas. */
static void dab(paint_app *app, int cx, int cy)
{
    int w = (int)app->canvas->width, h = (int)app->canvas->height;
    for (int dy = -BRUSH_RADIUS; dy <= BRUSH_RADIUS; ++dy) {
        int y = cy + dy;
        if (y < 0 || y >= h)
            continue;
        int half = 0;
        while ((half + 1) * (half + 1) + dy * dy <= BRUSH_RADIUS * BRUSH_RADIUS)
            ++half;
        int left = cx - half < 0 ? 0 : cx - half;
        int right = cx + half >= w ? w - 1 : cx + half;
        if (left <= right)
            fill_span(app, (uint32_t)(y * w + left), (uint32_t)(right - left + 1),
                      k_palette[app->color]);
    }
}

static void select_color(paint_app *app, int index)
{
    app->color = index;
    /* The marker is a light square behind the chosen swatch. */
    zuvo_set_widget_position(app->system, 0, app->marker, MARGIN - 2,
                             (uint16_t)(MARGIN - 2 + index * (SWATCH + MARGIN)));
}

static void on_button(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    paint_app *app = user_data;
    (void)port;
    (void)answer_port;
    zuvo_widget_event press;
    if (zuvo_read_widget_event(connection, &press) != 0)
        return;
    uint32_t uid = press.widget;
    if (uid == app->exit_button) {
        wirelet_exit_loop(app->system->queue);
        return;
    }
    if (uid == app->clear_button)
        clear_canvas(app);
    for (int i = 0; i < COLORS; ++i)
        if (uid == app->swatches[i])
            select_color(app, i);
    zuvo_repaint_screen(app->system, 0);
}

/* A press on the canvas: the server reports, after the widget uid, where
 * the press landed relative to the widget. */
static void on_canvas(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    paint_app *app = user_data;
    (void)port;
    (void)answer_port;
    zuvo_widget_event press;
    if (zuvo_read_widget_event(connection, &press) != 0)
        return;
    dab(app, press.x, press.y);
    zuvo_repaint_screen(app->system, 0);
}

static int build_screen(paint_app *app)
{
    zuvo_system *s = app->system;
    uint16_t w = zuvo_screen_width(s), h = zuvo_screen_height(s);
    static const uint8_t background[4] = {60, 60, 66, 255};
    static const uint8_t marker[4] = {240, 240, 240, 255};
    uint16_t left = 2 * MARGIN + SWATCH;

    /* The file name the library will use: remembered to remove it later. */
    snprintf(app->canvas_file, sizeof app->canvas_file, "/dev/shm/%u_%d", (unsigned)s->client_uid,
             (int)s->sharemem_count);
    uint32_t result = zuvo_new_sharemem(s, 0, (uint16_t)(w - left - MARGIN),
                                        (uint16_t)(h - 2 * MARGIN), 0, &app->canvas);
    if (result >= ZUVO_NO_ERROR) {
        unlink(app->canvas_file);
        return -1;
    }
    clear_canvas(app);

    app->tab = zuvo_new_tab(s, 0);
    zuvo_set_tab_bg(s, 0, app->tab, background);
    app->marker = zuvo_new_color_area(s, 0, app->tab, MARGIN - 2, MARGIN - 2, SWATCH + 4,
                                      SWATCH + 4, marker, 0, 0);
    for (int i = 0; i < COLORS; ++i)
        app->swatches[i] =
            zuvo_new_color_area(s, 0, app->tab, MARGIN, (uint16_t)(MARGIN + i * (SWATCH + MARGIN)),
                                SWATCH, SWATCH, k_palette[i], 0, PORT_BUTTONS);
    app->clear_button = zuvo_new_button(s, 0, app->tab, MARGIN, h - 2 * (SWATCH + MARGIN), SWATCH,
                                        SWATCH, 0, "cancel.tga", NULL, NULL, NULL, 0, PORT_BUTTONS);
    app->exit_button = zuvo_new_button(s, 0, app->tab, MARGIN, h - SWATCH - MARGIN, SWATCH, SWATCH,
                                       ZUVO_STOCK_EXIT, NULL, NULL, NULL, NULL, 0, PORT_BUTTONS);
    app->drawable =
        zuvo_new_drawable_from_sharemem(s, 0, app->tab, left, MARGIN, app->canvas, 0, PORT_CANVAS);
    zuvo_set_visible_tab(s, 0, app->tab, ZUVO_SWAP_AT_ONCE, 0);
    zuvo_repaint_screen(s, 0);
    return 0;
}

int main(int argc, char **argv)
{
    paint_app app = {0};
    app.system = sample_start(argc, argv, "paint");
    if (!app.system)
        return 1;
    wirelet_add_callback(app.system->queue, PORT_BUTTONS, on_button, &app);
    wirelet_add_callback(app.system->queue, PORT_CANVAS, on_canvas, &app);
    if (build_screen(&app) != 0) {
        fprintf(stderr, "paint: no shared memory for the canvas\n");
        zuvo_destroy_system(app.system);
        return 1;
    }

    wirelet_run_loop(app.system->queue);

    /* Tell the server we are done with the block, unless it is ending us
     * anyway; whatever it did not take back we unmap and free ourselves. */
    if (app.system->queue->exit_requested ||
        zuvo_destroy_sharemem(app.system, 0, app.canvas) != ZUVO_NO_ERROR) {
        munmap(app.canvas->pixels, app.canvas->size);
        free(app.canvas);
    }
    /* The library never removes the block's file: that is ours to do. */
    unlink(app.canvas_file);
    zuvo_destroy_system(app.system);
    return 0;
}
