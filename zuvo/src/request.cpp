// The end of every request and the reply decoder, and the modal waits that
// the toolkit builds on.
#include "internal.hpp"

namespace zuvo::detail {

uint32_t finish_request(zuvo_system *system, uint32_t answer_port, int send_result)
{
    if (send_result != 0)
        return ERROR_CANT_SEND_DATA;
    if (answer_port != 0)
        return ERROR_ASYNC_RESPONSE;
    return zuvo_wait_for_error(system, ZUVO_PORT_REPLY);
}

int wait_widget_event(zuvo_system *system, uint32_t port, uint32_t *uid)
{
    if (system == nullptr || system->connection == nullptr)
        return -1;
    for (;;) {
        if (connection_lost(system))
            return -1;
        if (wirelet_wait_for_port(system->connection, static_cast<int>(port), 0) != 0)
            return -1;
        if (system->queue->exit_requested || connection_lost(system))
            return -1;
        int error = 0;
        wirelet_value *values = wirelet_read_params(
            system->connection, protocol::k_widget_event_wait_format.c_str(), &error);
        if (values == nullptr)
            continue; // not a widget event: keep waiting
        if (uid != nullptr)
            *uid = static_cast<uint32_t>(values[3].value.as_long);
        std::free(values);
        if (system->queue->exit_requested)
            return -1;
        return 0;
    }
}

uint32_t show_tab_and_wait(zuvo_system *system, uint32_t tab, uint8_t mode, uint32_t notify_port)
{
    uint32_t result = zuvo_set_visible_tab(system, 0, tab, mode, notify_port);
    if (notify_port == 0)
        return result;
    if ((result == ZUVO_NO_ERROR || result == ERROR_DESTROY_DELAYED) && !connection_lost(system))
        wirelet_wait_for_port(system->connection, static_cast<int>(notify_port), 0);
    else
        zuvo_print_error(result, 1);
    return result;
}

} // namespace zuvo::detail

extern "C" {

ZUVO_API uint32_t zuvo_wait_for_error(zuvo_system *system, uint32_t port)
{
    if (system == nullptr || system->connection == nullptr || zuvo::detail::connection_lost(system))
        return ERROR_CANT_READ_DATA;
    if (wirelet_wait_for_port(system->connection, static_cast<int>(port), 0) != 0)
        return ERROR_INCORRECT_ANSWER_FORMAT;
    if (zuvo::detail::connection_lost(system))
        return ERROR_CANT_READ_DATA;
    int error = 0;
    wirelet_value *head = wirelet_read_params(system->connection, "ll", &error);
    if (head == nullptr)
        return ERROR_INCORRECT_ANSWER_FORMAT;
    uint32_t kind = static_cast<uint32_t>(head[1].value.as_long);
    std::free(head);
    if (kind < 0x80000000u)
        return ERROR_INCORRECT_ANSWER_FORMAT;
    if (kind != ZUVO_SR_ERROR && kind != ZUVO_SR_NEW_WIDGET)
        return kind;
    wirelet_value *body = wirelet_read_params(system->connection, "l", &error);
    if (body == nullptr)
        return ERROR_INCORRECT_ANSWER_FORMAT;
    uint32_t value = static_cast<uint32_t>(body[0].value.as_long);
    std::free(body);
    zuvo_print_error(value, 0);
    return value;
}

} // extern "C"
