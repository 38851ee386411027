/* A C11 program of the kind applications are: it includes the header, uses
 * the records' fields directly and drives a server and a client. Exits 0
 * when every step gave what it should. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "layout.h"
#include "wirelet.h"

/* Drives the library from plain C in one process and one thread, counting failed checks in
   failures, which decides the exit status. After the list, string and path helpers, main opens a
   server and a client on a socket in a temporary folder. The client sends before the server's loop
   starts, so the message waits in the socket until the loop accepts and reads it. The callback
   then checks the message and ends the loop. */
static int failures = 0;
/* Evaluates cond once, so conditions may have effects such as expected++. The do-while makes it
   one statement, usable as an unbraced loop body. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);                             \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* Nonzero puts the new item ahead of the existing one. For 3, 1, 2: 1 goes before 3, then 2 stays
   behind 1 but goes before 3. */
static int ascending(void *new_data, void *existing)
{
    return *(int *)existing >= *(int *)new_data;
}

static void on_greeting(int port, int answer_port, wirelet_connection *connection, void *user_data)
{
    int *seen = (int *)user_data;
    wirelet_value value;
    CHECK(port == 42 && answer_port == 43);
    CHECK(wirelet_read_data(connection, &value) == 0 && value.type == WIRELET_TYPE_STRING);
    CHECK(strcmp((const char *)value.value.as_pointer, "from C") == 0 && value.length == 6);
    *seen = 1;
    wirelet_exit_loop(connection->queue);
}

int main(void)
{
    int numbers[] = {3, 1, 2};
    wirelet_list list;
    wirelet_list_node *node;
    int expected = 1;
    size_t i;
    wirelet_list_init(&list, NULL, ascending);
    for (i = 0; i < 3; ++i)
        CHECK(wirelet_list_add_sorted(&list, &numbers[i]) != NULL);
    for (node = list.first; node; node = node->next)
        CHECK(*(int *)node->data == expected++ && node->list == &list && node->refcount == 1);
    CHECK(list.last->prev->prev == list.first);
    wirelet_list_free(&list);

    wirelet_dstring *text = wirelet_new_dstring("ab");
    wirelet_append_dstring(text, "cd");
    /* The text now needs five bytes with its terminator, and growing takes the capacity to 256 at
       once. */
    CHECK(text->len == 4 && text->capacity == 256 && strcmp(text->text, "abcd") == 0);
    wirelet_destroy_dstring(text, 1);

    char *joined = wirelet_path_join("dir/", "file");
    CHECK(joined && strcmp(joined, "dir/file") == 0);
    free(joined);

    char folder[] = "/tmp/wirelet-c-XXXXXX";
    CHECK(mkdtemp(folder) != NULL);
    char *path = wirelet_path_join(folder, "bus");
    wirelet_queue *server = wirelet_init(path, 1);
    wirelet_queue *client = wirelet_init(path, 0);
    CHECK(server && client);
    if (!server || !client)
        return 1;
    server->closed_connection_callback = NULL;
    CHECK(client->timed_out == 2 && client->running == 1 && client->exit_requested == 0);

    wirelet_connection *connection = wirelet_get_first_connection(client);
    CHECK(connection->queue == client && connection->send_pos == 2 &&
          connection->receive_state == 3);
    CHECK(wirelet_start_message(connection, 42, 43) == 1);
    CHECK(wirelet_write_string(connection, "from C") == 0);
    /* Two longs of 5 bytes each, then the string's type byte, six letters and terminator: 5 + 5 +
       8 = 18. */
    CHECK(connection->send_length == 18);
    CHECK(wirelet_send(connection) == 0);

    int seen = 0;
    CHECK(wirelet_add_callback(server, 42, on_greeting, &seen) == 0);
    wirelet_callback *record = (wirelet_callback *)server->callbacks.first->data;
    CHECK(record->port == 42 && record->function == on_greeting && record->user_data == &seen);
    CHECK(wirelet_run_loop(server) == 0);
    CHECK(seen == 1 && server->fds == NULL && server->running == 0);

    wirelet_release(client);
    wirelet_release(server);
    /* Releasing the server leaves the socket file, and rmdir removes only an empty folder, so the
       file goes first. */
    unlink(path);
    rmdir(folder);
    free(path);
    return failures == 0 ? 0 : 1;
}
