// The application manager's records, globals and operations, shared by the
// program and by the tests that drive its logic in-process.
#pragma once

#include <stdint.h>

#include "wirelet.h"
#include "zuvo.h"

// Ports of the manager's own queue.
inline constexpr int manager_port_launch = 10;        // application buttons
inline constexpr int manager_port_scroll = 11;        // end of a move of the main tab
inline constexpr int manager_port_shutdown = 12;      // the shutdown button
inline constexpr int manager_port_next_page = 13;     // the main screen's next page
inline constexpr int manager_port_previous_page = 14; // and its previous one
inline constexpr int manager_port_background = 20;

struct manager_running;

// One installed application, made from one description file.
struct manager_app {
    manager_running *running; // the client most recently announced for it
    char *program;
    char *icon;
    uint32_t button; // widget uid on the current main screen, or an error code
};

// One client that the display server announced.
struct manager_running {
    uint32_t client;
    char *name; // NULL when the announced name was empty
    manager_app *app;
};

// Catalogue, clients and screen state. The program has exactly one of each,
// and every callback runs on its one thread.
extern wirelet_list app_list;
extern wirelet_list running_list;
extern uint8_t global_exit;
extern uint8_t visible;
extern uint32_t current_tab;
extern unsigned main_page; // the main screen's page shown, or to show at its next build
extern uint16_t screen_width;
extern uint16_t screen_height;

// Catalogue.
manager_app *manager_new_app(const char *program, const char *icon);
manager_app *manager_new_app_from_file(const char *path);
void manager_destroy_app(manager_app *app);
manager_running *manager_new_running(uint32_t client, const char *name);
void manager_destroy_running(manager_running *running);
int manager_fill_apps();

// Launching, client tracking and the end of the process.
int manager_launch_cb(int port, int answer_port, wirelet_connection *connection, void *user_data);
void manager_new_client(zuvo_system *record, uint32_t client, const char *name, void *user_data);
void manager_destroy_client(zuvo_system *record, uint32_t client, uint8_t value, int flag,
                            void *user_data);
// A C name, so that a test can stand in for it at link time (the process
// ends here, which would end the test without a verdict).
extern "C" [[noreturn]] void cb_closed_connection(wirelet_connection *connection, void *user_data);
void kill_handler(int signal_number);

// Main screen and shutdown dialog.
void manager_show_main(zuvo_system *record, uint8_t force);
int manager_scroll_cb(int port, int answer_port, wirelet_connection *connection, void *user_data);
// Ports 13 and 14: the main screen turns to its next or previous page
// (next past the last comes back to the first).
int manager_page_cb(int port, int answer_port, wirelet_connection *connection, void *user_data);
void manager_turn_page(zuvo_system *record, int step);
// The next build shows the page that holds app.
void manager_show_page_of(const manager_app *app);
void manager_cb_port0(zuvo_system *record, uint32_t code, void *user_data);
int manager_shutdown_cb(int port, int answer_port, wirelet_connection *connection, void *user_data);
int manager_show_dialog(zuvo_system *record, const char *text, uint32_t label_flags,
                        const zuvo_dialog_button *buttons, uint16_t count);

// Both windows cover the screen as it was at start-up; window 0 is always
// shown, window 1 (the manager's own) as second_shown says.
void manager_define_windows(zuvo_system *record, uint8_t second_shown);

// Start-up, in the order main runs it. manager_reset empties both lists and
// sets every global to its start-up value; manager_install_reaper installs
// kill_handler for SIGCHLD (0, or -1 when sigaction fails); manager_start
// takes a joined record through window set-up, the catalogue and the first
// build of the main screen; manager_main is the whole program.
void manager_reset();
int manager_install_reaper();
void manager_start(zuvo_system *record);
int manager_main(int argc, char **argv);
