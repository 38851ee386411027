// Records that callbacks may free while the library still walks or waits on
// them. Callbacks run in the middle of list walks (listener callbacks) and
// inside waits, and may close connections, remove listeners or start nested
// waits; these guards let the caller notice instead of touching freed memory.
#pragma once

#include "wirelet.h"

namespace wirelet::detail {

// A walk over a list that survives removals made while it runs: removing the
// node that the walk would visit next moves the cursor on to its successor.
struct list_cursor {
    explicit list_cursor(wirelet_list_node *first);
    ~list_cursor();
    list_cursor(const list_cursor &) = delete;
    list_cursor &operator=(const list_cursor &) = delete;

    // The next node to visit, or NULL; advances past it.
    wirelet_list_node *take();

    wirelet_list_node *next;
    list_cursor *outer;
};

// Called by the list operations before a node is freed.
void cursors_forget_node(wirelet_list_node *node);
void cursors_forget_list(wirelet_list *list);

// Notes whether a connection record is freed while it is watched.
struct connection_watch {
    explicit connection_watch(wirelet_connection *connection);
    ~connection_watch();
    connection_watch(const connection_watch &) = delete;
    connection_watch &operator=(const connection_watch &) = delete;

    wirelet_connection *connection;
    bool gone;
    connection_watch *outer;
};

// Called by wirelet_close_connection before the record is freed.
void watches_forget_connection(wirelet_connection *connection);

} // namespace wirelet::detail
