// Outgoing bus messages of the stand-in server, kept as typed values so
// that the scene can be tested without sockets and the trace can print
// exactly what is sent.
#pragma once

#include <cstdint>
#include <vector>

#include "zuvo_server/protocol.hpp"

namespace sim {

using zuvo::server::value;

// Events for the application arrive on the library's event port.
constexpr int32_t k_event_port = static_cast<int32_t>(ZUVO_PORT_EVENT);

// reply: a request's answer, or the handshake's: the reply kind and its
// value.
enum class message_kind { event, widget_event, notification, bus_notice, reply };

struct message {
    uint32_t client = 0; // client uid the message goes to
    message_kind kind = message_kind::event;
    int32_t port = 0;
    int32_t answer_port = 0;
    std::vector<value> values; // after port and answer port
};

// A message to a client; values come from the protocol's builders
// (zuvo::server::timer_event and the others).
inline message message_to(uint32_t client, message_kind kind, int32_t port,
                          std::vector<value> values)
{
    return message{client, kind, port, 0, std::move(values)};
}

} // namespace sim
