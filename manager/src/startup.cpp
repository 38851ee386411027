// The program's globals and its start-up: join the display server, claim the
// screen for two windows, read the catalogue and slide the main screen in.

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "manager.hpp"

wirelet_list app_list;
wirelet_list running_list;
uint8_t global_exit;
uint8_t visible;
uint32_t current_tab;
unsigned main_page;
uint16_t screen_width;
uint16_t screen_height;

namespace {

// Before the first build current_tab holds a value that is no tab uid.
constexpr uint32_t k_no_tab = 2;
constexpr uint8_t k_manager_window = 1;

// The manager's one connection lives until the process ends; held here, it
// stays reachable after main has returned without releasing it. volatile:
// the pointer is only ever stored, and an optimising build would drop the
// store and leave the record unreachable (a leak to every checker).
zuvo_system *volatile s_record;

// The bus ignores a port callback's result; these adapt the manager's
// callbacks, whose results the tests look at, to its signature.
void launch_port(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    manager_launch_cb(port, answer_port, connection, user_data);
}

void scroll_port(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    manager_scroll_cb(port, answer_port, connection, user_data);
}

void shutdown_port(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    manager_shutdown_cb(port, answer_port, connection, user_data);
}

void page_port(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    manager_page_cb(port, answer_port, connection, user_data);
}

} // namespace

void manager_reset()
{
    // Applications first: destroying one also drops the client linked to it.
    if (app_list.destroy)
        wirelet_list_free(&app_list);
    if (running_list.destroy)
        wirelet_list_free(&running_list);
    wirelet_list_init(
        &app_list, [](void *app) { manager_destroy_app(static_cast<manager_app *>(app)); },
        nullptr);
    wirelet_list_init(
        &running_list,
        [](void *running) { manager_destroy_running(static_cast<manager_running *>(running)); },
        nullptr);
    global_exit = 0;
    visible = 0;
    current_tab = k_no_tab;
    main_page = 0;
    screen_width = 0;
    screen_height = 0;
}

int manager_install_reaper()
{
    // No SA_RESTART: interrupted calls come back with EINTR, which every
    // read, write and poll of the bus and of the manager retries.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = kill_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(SIGCHLD, &action, nullptr);
}

void manager_define_windows(zuvo_system *record, uint8_t second_shown)
{
    const zuvo_window windows[2] = {
        {0, 0, screen_width, screen_height, 1},
        {0, 0, screen_width, screen_height, second_shown},
    };
    zuvo_define_windows(record, 0, 2, windows);
}

void manager_start(zuvo_system *record)
{
    record->event_callback = manager_cb_port0;
    record->new_client_callback = manager_new_client;
    record->destroyed_client_callback = manager_destroy_client;
    wirelet_set_closed_connection_callback(record->queue, cb_closed_connection, nullptr);
    wirelet_add_callback(record->queue, manager_port_launch, launch_port, record);
    wirelet_add_callback(record->queue, manager_port_scroll, scroll_port, record);
    wirelet_add_callback(record->queue, manager_port_shutdown, shutdown_port, record);
    wirelet_add_callback(record->queue, manager_port_next_page, page_port, record);
    wirelet_add_callback(record->queue, manager_port_previous_page, page_port, record);

    screen_width = record->resolution[2];
    screen_height = record->resolution[3];
    visible = 0;
    manager_define_windows(record, 0);
    zuvo_set_client_window(record, 0, record->client_uid, k_manager_window);
    manager_fill_apps();
    manager_show_main(record, 0);
}

int manager_main(int argc, char **argv)
{
    manager_reset();
    manager_install_reaper();
    zuvo_system *record = zuvo_init_system(ZUVO_CLIENT_MANAGER, argc, argv);
    if (!record) {
        printf("Can't init system. Aborting.\n");
        return -1;
    }
    s_record = record;
    manager_start(record);
    wirelet_run_loop(record->queue);
    // Nothing is released and no client is closed: the process ends here.
    return 0;
}
