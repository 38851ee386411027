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

// Events for the application arrive on the library's event port.
constexpr int32_t k_event_port = static_cast<int32_t>(ZUVO_PORT_EVENT);

enum class message_kind { event, widget_event, notification, bus_notice };

struct message {
    uint32_t client = 0; // client uid the message goes to
    message_kind kind = message_kind::event;
    int32_t port = 0;
    int32_t answer_port = 0;
    std::vector<value> values; // after port and answer port
};

// A server event: its code first, then what the code carries.
inline message event_message(uint32_t client, int32_t port, uint32_t code,
                             std::vector<value> payload)
{
    message m;
    m.client = client;
    m.kind = message_kind::event;
    m.port = port;
    m.values.reserve(payload.size() + 1);
    m.values.push_back(zuvo::server::long_value(code));
    for (auto &v : payload)
        m.values.push_back(std::move(v));
    return m;
}

inline value signed_long_value(int32_t v)
{
    return zuvo::server::long_value(static_cast<uint32_t>(v));
}

} // namespace sim
