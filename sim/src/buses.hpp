// Application buses: a name that one client registers and others join.
// The owner may ask, with a notice port, to hear who joins and leaves.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "message.hpp"
#include "reply.hpp"

namespace sim {

struct bus {
    std::string name;
    uint32_t owner = 0;
    int32_t notice_port = 0; // 0: the owner hears nothing
    std::set<uint32_t> subscribers;
};

// A request that names no bus passes a null name; it is refused as an
// unknown bus.
class bus_registry {
public:
    // Buses one client may own (ZUVO_ERROR_CANT_RESERVE_UID beyond): each
    // keeps a name of up to a whole message.
    static constexpr size_t k_max_buses_per_client = 64;

    reply register_bus(uint32_t c, const std::string *name, int32_t notice_port);
    reply unregister_bus(uint32_t c, const std::string *name);
    reply subscribe(uint32_t c, const std::string *name, std::vector<message> &outbox);
    reply unsubscribe(uint32_t c, const std::string *name, std::vector<message> &outbox);
    // A client that leaves the server loses its buses and leaves the others,
    // which their owners hear of.
    void forget_client(uint32_t c, std::vector<message> &outbox);

    const bus *find(const std::string &name) const;
    const std::map<std::string, bus> &all() const { return m_buses; }

private:
    std::map<std::string, bus> m_buses;
    owner_index<std::string> m_owned;  // buses per owner
    owner_index<std::string> m_joined; // buses each client joined
};

} // namespace sim
