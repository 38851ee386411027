// Doubly linked lists of untyped pointers.
#include <cstdlib>

#include "alloc.hpp"
#include "guards.hpp"
#include "wirelet.h"

using namespace wirelet::detail;

namespace {

// The node comes back unlinked, so on a null return the list is unchanged. Its count starts at
// one, so a single wirelet_list_decref removes it.
wirelet_list_node *new_node(wirelet_list *list, void *data)
{
    auto *node = allocate_zeroed<wirelet_list_node>();
    if (!node)
        return nullptr;
    node->data = data;
    node->list = list;
    node->refcount = 1;
    return node;
}

// Requires before to be a node of this list. The list's last pointer needs no update, since before
// still follows the new node.
void link_before(wirelet_list *list, wirelet_list_node *node, wirelet_list_node *before)
{
    node->next = before;
    node->prev = before->prev;
    if (before->prev)
        before->prev->next = node;
    else
        list->first = node;
    before->prev = node;
}

void link_last(wirelet_list *list, wirelet_list_node *node)
{
    node->next = nullptr;
    node->prev = list->last;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
}

} // namespace

extern "C" {

wirelet_list *wirelet_list_init(wirelet_list *list, wirelet_destroy_function destroy,
                                wirelet_compare_function compare)
{
    if (!list)
        return nullptr;
    list->first = nullptr;
    list->last = nullptr;
    list->destroy = destroy;
    list->compare = compare;
    return list;
}

wirelet_list_node *wirelet_list_add(wirelet_list *list, void *data)
{
    if (!list)
        return nullptr;
    wirelet_list_node *node = new_node(list, data);
    if (node)
        link_last(list, node);
    return node;
}

wirelet_list_node *wirelet_list_add_sorted(wirelet_list *list, void *data)
{
    if (!list || !list->compare)
        return nullptr;
    wirelet_list_node *node = new_node(list, data);
    if (!node)
        return nullptr;
    for (wirelet_list_node *at = list->first; at; at = at->next) {
        // A nonzero compare puts the new data ahead of the node at hand. With a strict less-than,
        // adding 5 to 3, 5, 8 stops at 8, so equal entries keep their order of arrival.
        if (list->compare(data, at->data)) {
            link_before(list, node, at);
            return node;
        }
    }
    link_last(list, node);
    return node;
}

int wirelet_list_append(wirelet_list *list, wirelet_list *other)
{
    if (!list || !other)
        return -1;
    // The moved nodes will be destroyed by this list's function, so both lists must share the same
    // one.
    if (list->destroy != other->destroy)
        return -2;
    // Joining a list to itself would link its tail to its own head and then clear it.
    if (!other->first || list == other)
        return 0;
    // Removal finds the head through node->list, so each moved node must name its new list. This
    // runs before the chains are joined, while the walk still ends at the other list's tail.
    for (wirelet_list_node *node = other->first; node; node = node->next)
        node->list = list;
    // The moved nodes go in front of the ones already held.
    other->last->next = list->first;
    if (list->first)
        list->first->prev = other->last;
    else
        list->last = other->last;
    list->first = other->first;
    // The other list ends up empty but usable, and freeing it no longer reaches the moved nodes.
    // Appending A, B to a list holding C gives A, B, C.
    other->first = nullptr;
    other->last = nullptr;
    return 0;
}

wirelet_list_node *wirelet_find_data(wirelet_list *list, void *data)
{
    if (!list)
        return nullptr;
    for (wirelet_list_node *node = list->first; node; node = node->next) {
        if (node->data == data)
            return node;
    }
    return nullptr;
}

void wirelet_list_remove(wirelet_list_node *node, int destroy_data)
{
    if (!node)
        return;
    wirelet_list *list = node->list;
    // Done while the node's links are intact, so that a cursor due to take it next can move on
    // before the memory is freed.
    cursors_forget_node(node);
    if (list) {
        if (node->prev)
            node->prev->next = node->next;
        else
            list->first = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            list->last = node->prev;
    }
    // Unlinked first, so a destroy function that walks the list never meets
    // the node that is going away.
    if (destroy_data && list && list->destroy)
        list->destroy(node->data);
    std::free(node);
}

// Removes just the first node holding this pointer; duplicates further on stay.
int wirelet_list_remove_data(wirelet_list *list, void *data, int destroy_data)
{
    wirelet_list_node *node = wirelet_find_data(list, data);
    if (!node)
        return -1;
    wirelet_list_remove(node, destroy_data);
    return 0;
}

int wirelet_list_incref(wirelet_list_node *node)
{
    if (!node)
        return 0;
    return ++node->refcount;
}

// Returns the references left. After one wirelet_list_incref on a new node, the first call returns
// 1 and the second destroys the data and returns 0.
int wirelet_list_decref(wirelet_list_node *node)
{
    if (!node)
        return 0;
    if (--node->refcount > 0)
        return node->refcount;
    wirelet_list_remove(node, 1);
    return 0;
}

// Frees the nodes but not the list structure, which stays with the caller.
void wirelet_list_free(wirelet_list *list)
{
    if (!list)
        return;
    // Detach the chain first: the head is valid (and empty) while the
    // destroy functions run, and may be refilled by them.
    wirelet_list_node *node = list->first;
    cursors_forget_list(list);
    list->first = nullptr;
    list->last = nullptr;
    wirelet_destroy_function destroy = list->destroy;
    while (node) {
        // Read before the node is freed below.
        wirelet_list_node *next = node->next;
        if (destroy)
            destroy(node->data);
        std::free(node);
        node = next;
    }
}

} // extern "C"
