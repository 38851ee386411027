// The round trips of one synchronous request, measured as one group in
// interleaved rounds: the floors, the peers developers would otherwise use,
// the bus and the client library, every ratio of the table taken within a
// round.
#include "figures.hpp"

namespace bench {

void register_round_trips()
{
    std::vector<member> members = {
        {"floor/socketpair_rtt", socketpair_round_trip},
        {"floor/framed_rtt", framed_round_trip},
        {"peer/dbus_rtt", dbus_round_trip},
        {"peer/wayland_rtt", wayland_round_trip},
        {"bus/rtt", bus_round_trip},
        {"bus/rtt/blocking", bus_round_trip_blocking},
        {"zuvo/repaint_rtt/minimal", [] { return repaint_round_trip(display_kind::minimal, 1); }},
    };
    for (int clients : {10, 50, 200})
        members.push_back({"zuvo/repaint_rtt/clients:" + std::to_string(clients), [clients] {
                               return repaint_round_trip(display_kind::minimal, clients);
                           }});
    if (sim_available())
        members.push_back(
            {"zuvo/repaint_rtt/sim", [] { return repaint_round_trip(display_kind::sim, 1); }});
    // About 250 us for a step of every member: a round takes about 0.1 s,
    // short against the drift of this machine's speed.
    register_group("rtt/interleaved", std::move(members), {41, 400});

    // Across CPUs, as an unpinned desktop or a device with several cores
    // runs client and server: the floors pay a wake-up of another CPU each
    // way, which the bus may avoid by spinning briefly.
    register_group("rtt_across/interleaved",
                   {{"floor/socketpair_rtt/across", [] { return across(socketpair_round_trip); }},
                    {"floor/framed_rtt/across", [] { return across(framed_round_trip); }},
                    {"bus/rtt/across", [] { return across(bus_round_trip); }},
                    {"bus/rtt/across/blocking", [] { return across(bus_round_trip_blocking); }}},
                   {21, 400});
}

} // namespace bench
