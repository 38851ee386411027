#include "guards.hpp"

namespace wirelet::detail {

// Each thread's active guards form a plain stack. Applications use the bus
// from one thread, but a process may hold queues on several (a test server
// beside its client), and one thread's walks must never see another's.
// Initial-exec access needs no help from the dynamic loader, so libc stays
// the only run-time dependency.
[[gnu::tls_model("initial-exec")]] static thread_local list_cursor *active_cursors = nullptr;
[[gnu::tls_model("initial-exec")]] static thread_local connection_watch *active_watches = nullptr;

list_cursor::list_cursor(wirelet_list_node *first) : next(first), outer(active_cursors)
{
    active_cursors = this;
}

list_cursor::~list_cursor() { active_cursors = outer; }

wirelet_list_node *list_cursor::take()
{
    wirelet_list_node *node = next;
    if (node)
        next = node->next;
    return node;
}

void cursors_forget_node(wirelet_list_node *node)
{
    for (list_cursor *cursor = active_cursors; cursor; cursor = cursor->outer) {
        if (cursor->next == node)
            cursor->next = node->next;
    }
}

void cursors_forget_list(wirelet_list *list)
{
    for (list_cursor *cursor = active_cursors; cursor; cursor = cursor->outer) {
        if (cursor->next && cursor->next->list == list)
            cursor->next = nullptr;
    }
}

connection_watch::connection_watch(wirelet_connection *watched)
    : connection(watched), gone(false), outer(active_watches)
{
    active_watches = this;
}

connection_watch::~connection_watch() { active_watches = outer; }

void watches_forget_connection(wirelet_connection *connection)
{
    for (connection_watch *watch = active_watches; watch; watch = watch->outer) {
        if (watch->connection == connection)
            watch->gone = true;
    }
}

} // namespace wirelet::detail
