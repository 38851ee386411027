// Messages that a wait met but did not wait for. The library's own ports
// carry more than one kind of message (a piece's buttons send their presses
// to the port its requests' replies come on, and a tab's notice may come
// before the reply to the request that asked for it), so every wait tells
// its message by its shape and keeps the others, in arrival order, where the
// bus keeps what a wait holds back: on the connection's pending list. The
// next wait looks there first, and the loop dispatches whatever no wait took.
#include "internal.hpp"

namespace zuvo::detail {

namespace {

using protocol::format;

// The types of the first values of the held frame, after its port, read
// without consuming them, and the second value as a number.
struct peeked {
    static constexpr size_t k_most = 8;
    int types[k_most] = {};
    size_t count = 0;
    uint32_t second = 0; // the code or reply kind, after the answer port

    explicit peeked(wirelet_connection *connection)
    {
        const int start = connection->read_pos;
        for (; count < k_most; ++count) {
            wirelet_value value{};
            if (wirelet_read_data(connection, &value) != 0)
                break;
            types[count] = value.type;
            if (count == 1 && value.type == WIRELET_TYPE_LONG)
                second = static_cast<uint32_t>(value.value.as_long);
        }
        connection->read_pos = start;
    }

    static int type_of(char letter)
    {
        switch (letter) {
        case 'b': return WIRELET_TYPE_BYTE;
        case 's': return WIRELET_TYPE_SHORT;
        case 'l': return WIRELET_TYPE_LONG;
        default: return WIRELET_TYPE_STRING;
        }
    }

    // Whether the values begin as the format says (more may follow).
    bool begins_as(const format &f) const
    {
        size_t i = 0;
        for (; f.letters[i] != '\0'; ++i)
            if (i >= count || types[i] != type_of(f.letters[i]))
                return false;
        return true;
    }
};

inline constexpr format k_notice_format =
    protocol::format_of(protocol::k_scroll_notification.values, 2);

// What a kept message costs, as the bus counts what it holds back.
long cost_of(const wirelet_message_element *element) { return long{element->length} + 64; }

// A kept message that a wait took: its frame went to the connection, and
// the empty element stays in the list until the loop passes it, which then
// dispatches nothing (a message without a frame has no answer port).
bool is_taken(const wirelet_message_element *element) { return element->data == nullptr; }

} // namespace

message_shape shape_of(wirelet_connection *connection)
{
    const peeked p(connection);
    if (p.begins_as(protocol::k_widget_event_wait_format))
        return message_shape::widget_event;
    if (p.second == protocol::k_scroll_notification.code && p.begins_as(k_notice_format))
        return message_shape::notice;
    // Anything else is a reply, whose decoder judges what it holds.
    return message_shape::reply;
}

bool take_kept(wirelet_connection *connection, uint32_t port, message_shape wanted)
{
    // Mid-frame, the connection's buffer is the next frame's: nothing can
    // be loaded in its place until the bus has read it whole.
    if (connection->receive_state == WIRELET_RECEIVE_READING)
        return false;
    for (wirelet_list_node *node = connection->pending.first; node; node = node->next) {
        auto *element = static_cast<wirelet_message_element *>(node->data);
        if (is_taken(element) || static_cast<uint32_t>(element->port) != port)
            continue;
        // Looked at in the connection's place, as the bus would load it.
        unsigned char *held = connection->receive_buffer;
        const int held_length = connection->receive_length;
        const int held_pos = connection->read_pos;
        const int held_state = connection->receive_state;
        connection->receive_buffer = element->data;
        connection->receive_length = element->length;
        connection->read_pos = element->read_pos;
        connection->receive_state = WIRELET_RECEIVE_COMPLETE;
        if (shape_of(connection) != wanted) {
            connection->receive_buffer = held;
            connection->receive_length = held_length;
            connection->read_pos = held_pos;
            connection->receive_state = held_state;
            continue;
        }
        std::free(held);
        element->data = nullptr;
        // Once only taken messages are left, the bus lets them go, and with
        // them what it counts against its limit of held-back bytes.
        bool only_taken = true;
        for (wirelet_list_node *n = connection->pending.first; n && only_taken; n = n->next)
            only_taken = is_taken(static_cast<wirelet_message_element *>(n->data));
        if (only_taken)
            wirelet_run_pending_callbacks(connection->queue, connection);
        return true;
    }
    return false;
}

void keep_held(wirelet_connection *connection, uint32_t port)
{
    // What the library keeps is bounded apart from the bus's own count,
    // which only sees what the bus held back itself: a server that floods a
    // port with what no wait wants costs at most this.
    constexpr long k_kept_limit = 512L * 1024;
    long kept = long{connection->receive_length} + 64;
    for (wirelet_list_node *node = connection->pending.first; node; node = node->next) {
        const auto *element = static_cast<const wirelet_message_element *>(node->data);
        if (!is_taken(element))
            kept += cost_of(element);
    }
    if (kept > k_kept_limit)
        return; // dropped, as the bus drops what it has no room for
    wirelet_message_element *element =
        wirelet_create_receive_message_element(connection, static_cast<int>(port));
    if (element != nullptr && wirelet_list_add(&connection->pending, element) == nullptr)
        wirelet_destroy_message_element(element);
}

} // namespace zuvo::detail
