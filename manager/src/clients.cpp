// Launching applications, tracking the clients that the display server
// announces, reaping finished children, and the end of the process when the
// server goes away.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "manager.hpp"

namespace {

manager_app *find_app_by_button(uint32_t button)
{
    for (wirelet_list_node *node = app_list.first; node; node = node->next) {
        auto *app = static_cast<manager_app *>(node->data);
        if (app->button == button)
            return app;
    }
    return nullptr;
}

manager_app *find_app_by_program(const char *name)
{
    if (!name)
        return nullptr;
    for (wirelet_list_node *node = app_list.first; node; node = node->next) {
        auto *app = static_cast<manager_app *>(node->data);
        if (strcmp(app->program, name) == 0)
            return app;
    }
    return nullptr;
}

wirelet_list_node *find_running_node(uint32_t client)
{
    for (wirelet_list_node *node = running_list.first; node; node = node->next) {
        if (static_cast<manager_running *>(node->data)->client == client)
            return node;
    }
    return nullptr;
}

// Clients that come and go faster than the manager answers (each notice
// costs it several requests, and the bus holds every notice back while it
// waits for their replies) would pile up past what the bus holds for it,
// and the bus would drop the connection. A client whose end is already
// waiting behind its arrival changes nothing on the screen, so both its
// notices are passed over.

// Whether a notice of client's end waits among the messages held back on
// the connection. Each is read in the connection's place, and the frame
// being dispatched (which the announced name points into) is put back.
bool end_waits(wirelet_connection *connection, uint32_t client)
{
    unsigned char *held = connection->receive_buffer;
    const int held_length = connection->receive_length;
    const int held_pos = connection->read_pos;
    const int held_state = connection->receive_state;
    bool found = false;
    for (wirelet_list_node *node = connection->pending.first; node && !found; node = node->next) {
        const auto *element = static_cast<const wirelet_message_element *>(node->data);
        if (element->data == nullptr ||
            (element->port != 0 && static_cast<uint32_t>(element->port) != ZUVO_PORT_EVENT))
            continue;
        connection->receive_buffer = element->data;
        connection->receive_length = element->length;
        connection->read_pos = element->read_pos;
        connection->receive_state = WIRELET_RECEIVE_COMPLETE;
        wirelet_value values[3];
        bool read = true;
        for (wirelet_value &v : values)
            read = read && wirelet_read_data(connection, &v) == 0 && v.type == WIRELET_TYPE_LONG;
        found = read &&
                static_cast<uint32_t>(values[1].value.as_long) == ZUVO_SR_DESTROYED_CLIENT &&
                static_cast<uint32_t>(values[2].value.as_long) == client;
    }
    connection->receive_buffer = held;
    connection->receive_length = held_length;
    connection->read_pos = held_pos;
    connection->receive_state = held_state;
    return found;
}

// The clients whose arrival was passed over, so that their end is too; the
// oldest are forgotten first.
uint32_t s_passed_over[1024];
unsigned s_passed_next;

bool forget_passed_over(uint32_t client)
{
    for (uint32_t &passed : s_passed_over) {
        if (passed == client && client != 0) {
            passed = 0;
            return true;
        }
    }
    return false;
}

void launch(const manager_app *app)
{
    char *argv[2] = {strdup(app->program), nullptr};
    if (!argv[0])
        return;
    // The child is not followed: it shows up again as an announced client,
    // and kill_handler reaps it whatever becomes of it.
    zuvo_launch_child(argv, nullptr);
    free(argv[0]);
}

} // namespace

int manager_launch_cb(int, int, wirelet_connection *connection, void *user_data)
{
    auto *record = static_cast<zuvo_system *>(user_data);
    zuvo_widget_event event;
    if (zuvo_read_widget_event(connection, &event) != 0)
        return -1;
    const uint32_t widget = event.widget;

    manager_app *app = find_app_by_button(widget);
    if (!app)
        return 0;
    if (app->running) {
        zuvo_set_fg_app(record, 0, app->running->client);
        manager_show_main(record, 0);
        zuvo_repaint_screen(record, 0);
        return 0;
    }
    launch(app);
    return 0;
}

void manager_new_client(zuvo_system *record, uint32_t client, const char *name, void *)
{
    if (client != 0 && end_waits(record->connection, client)) {
        s_passed_over[s_passed_next++ % (sizeof s_passed_over / sizeof s_passed_over[0])] = client;
        return;
    }
    manager_running *running = manager_new_running(client, name);
    if (!running)
        return;
    if (!wirelet_list_add(&running_list, running)) {
        manager_destroy_running(running);
        return;
    }
    // name lives in the received frame, which the requests below release, so
    // the link is made first.
    if (manager_app *app = find_app_by_program(name)) {
        running->app = app;
        app->running = running;
    }
    zuvo_set_fg_app(record, 0, client);
    manager_show_main(record, 0);
    zuvo_repaint_screen(record, 0);
}

void manager_destroy_client(zuvo_system *record, uint32_t client, uint8_t, int flag, void *)
{
    if (forget_passed_over(client))
        return;
    if (wirelet_list_node *node = find_running_node(client)) {
        auto *running = static_cast<manager_running *>(node->data);
        if (running->app) {
            running->app->running = nullptr;
            manager_show_page_of(running->app);
        }
        wirelet_list_remove(node, 1);
    }
    if (global_exit) {
        // Shutting down: the manager ends once the last client has gone.
        if (!running_list.first)
            wirelet_exit_loop(record->connection->queue);
        return;
    }
    if (flag) {
        if (running_list.first)
            zuvo_set_fg_app(record, 0,
                            static_cast<manager_running *>(running_list.first->data)->client);
        zuvo_repaint_screen(record, 0);
    }
    manager_show_main(record, visible);
}

void cb_closed_connection(wirelet_connection *, void *)
{
    // Without the display server there is nothing left to manage; running
    // applications are left as they are. exit rather than _exit, so that the
    // messages already written to standard output are not lost.
    exit(0);
}

void kill_handler(int)
{
    // The handler may interrupt any call between its failure and the test of
    // its error code, so it leaves errno as it found it.
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}
