// Named application buses kept by the display server.
#include "internal.hpp"

using namespace zuvo::detail;

extern "C" {

// Turns each call into one request sent through the given system and returns that request's result
// unchanged. Nothing about registrations or subscriptions is stored here, so these functions have
// no state of their own to keep in step.
ZUVO_API uint32_t zuvo_register_bus(zuvo_system *system, uint32_t answer_port, const char *name,
                                    int32_t bus_value)
{
    // The signed value goes out as an unsigned 32-bit long, modulo 2^32: -1 is sent as 4294967295,
    // so a reader must convert it back to signed.
    return request<ZUVO_REQUEST_REGISTER_BUS>(system, answer_port, wire_string{name},
                                              wire_long{static_cast<uint32_t>(bus_value)});
}

ZUVO_API uint32_t zuvo_unregister_bus(zuvo_system *system, uint32_t answer_port, const char *name)
{
    // Only the name identifies the bus here; the value given at registration is not sent.
    return request<ZUVO_REQUEST_UNREGISTER_BUS>(system, answer_port, wire_string{name});
}

ZUVO_API uint32_t zuvo_subscribe_to_bus(zuvo_system *system, uint32_t answer_port, const char *name)
{
    return request<ZUVO_REQUEST_SUBSCRIBE_TO_BUS>(system, answer_port, wire_string{name});
}

ZUVO_API uint32_t zuvo_unsubscribe_to_bus(zuvo_system *system, uint32_t answer_port,
                                          const char *name)
{
    return request<ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS>(system, answer_port, wire_string{name});
}

} // extern "C"
