// Outgoing bus messages of the stand-in server, kept as typed values so
// that the scene can be tested without sockets and the trace can print
// exactly what is sent.
#pragma once

#include <cstdint>
#include <vector>

#include "zuvo_server/protocol.hpp"

namespace sim
{

using zuvo::server::value;

enum class MessageKind { event, widget_event, notification, bus_notice };

struct Message {
    uint32_t client = 0; // client uid the message goes to
    MessageKind kind = MessageKind::event;
    int32_t port = 0;
    int32_t answer_port = 0;
    std::vector<value> values; // after port and answer port
};

} // namespace sim
