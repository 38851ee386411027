// The shutdown dialog: Cancel, or close every client and end the manager
// once the last one has gone.

#include <libintl.h>
#include <locale.h>
#include <stdlib.h>

#include "manager.hpp"

namespace {

constexpr uint32_t k_dialog_label_flags = ZUVO_LABEL_WRAP | ZUVO_LABEL_LARGE | ZUVO_LABEL_MIDDLE;

const char *translate(const char *text) { return dcgettext(nullptr, text, LC_MESSAGES); }

// The uids are taken before the first request: a client's end announced
// while a close request waits for its reply removes its record at once, so
// the list must not be walked across those waits.
void close_all_clients(zuvo_system *record)
{
    size_t count = 0;
    for (wirelet_list_node *node = running_list.first; node; node = node->next)
        ++count;
    uint32_t on_stack[64];
    uint32_t *clients = on_stack;
    if (count > sizeof on_stack / sizeof on_stack[0]) {
        clients = static_cast<uint32_t *>(malloc(count * sizeof(uint32_t)));
        if (!clients) {
            clients = on_stack; // close as many as fit; better than none
            count = sizeof on_stack / sizeof on_stack[0];
        }
    }
    size_t taken = 0;
    for (wirelet_list_node *node = running_list.first; node && taken < count; node = node->next)
        clients[taken++] = static_cast<manager_running *>(node->data)->client;
    for (size_t i = 0; i < taken; ++i)
        zuvo_close_client(record, 0, clients[i]);
    if (clients != on_stack)
        free(clients);
}

} // namespace

int manager_show_dialog(zuvo_system *record, const char *text, uint32_t label_flags,
                        const zuvo_dialog_button *buttons, uint16_t count)
{
    // The dialog stands in front of everything, the manager's window too.
    manager_define_windows(record, 1);
    int result = zuvo_show_dialog(record, text, label_flags, buttons, count);
    zuvo_set_visible_tab(record, 0, current_tab, ZUVO_SWAP_AT_ONCE, 0);
    zuvo_repaint_screen(record, 0);
    manager_define_windows(record, visible);
    return result;
}

int manager_shutdown_cb(int, int, wirelet_connection *connection, void *user_data)
{
    auto *record = static_cast<zuvo_system *>(user_data);
    const zuvo_dialog_button buttons[2] = {
        {ZUVO_STOCK_CANCEL, nullptr, nullptr, 0},
        {0, translate("Shutdown"), "turnoff.tga", 1},
    };
    int choice =
        manager_show_dialog(record, translate("Choose action"), k_dialog_label_flags, buttons, 2);
    // A failed or interrupted dialog counts as the shutdown choice.
    if (choice == 0)
        return 0;
    global_exit = 1;
    if (running_list.first)
        close_all_clients(record);
    else
        wirelet_exit_loop(connection->queue);
    return 0;
}
