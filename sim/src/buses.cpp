/*
 * Keeps the table of named buses and answers requests to register, drop, join and leave them. Two
 * indexes mirror the table, from a client to the buses it owns and to those it joined, so a change
 * to the table updates them in the same call. Joins and leaves also append a notice for the owner
 * to the caller's outbox, and forget_client undoes both roles when a client goes.
 */
#include "buses.hpp"

namespace sim {
namespace {

// The ports that the client library keeps for itself cannot take notices.
bool is_library_port(int32_t port)
{
    // A negative port becomes a large unsigned number here.
    uint32_t p = static_cast<uint32_t>(port);
    return p >= ZUVO_PORT_EVENT && p <= ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS;
}

// The owner hears of a member with the code of the request it made.
void tell_owner(const bus &b, uint32_t request_code, uint32_t member, std::vector<message> &outbox)
{
    if (b.notice_port == 0)
        return;
    outbox.push_back(message_to(b.owner, message_kind::bus_notice, b.notice_port,
                                zuvo::server::bus_notice(request_code, member, b.name)));
}

} // namespace

reply bus_registry::register_bus(uint32_t c, const std::string *name, int32_t notice_port)
{
    if (!name || name->empty())
        return reply_error(ZUVO_ERROR_INVALID_BUS);
    if (is_library_port(notice_port))
        return reply_error(ZUVO_ERROR_INVALID_IPC_PORT);
    // The assignment below would replace an existing bus together with its subscribers, so a taken
    // name is refused, even to its present owner.
    if (m_buses.count(*name))
        return reply_error(ZUVO_ERROR_BUS_ALREADY_REGISTERED);
    if (m_owned.of(c) >= k_max_buses_per_client)
        return reply_error(ZUVO_ERROR_CANT_RESERVE_UID);
    m_buses[*name] = bus{*name, c, notice_port, {}};
    m_owned.add(c, *name);
    return reply_ok();
}

reply bus_registry::unregister_bus(uint32_t c, const std::string *name)
{
    if (!name)
        return reply_error(ZUVO_ERROR_INVALID_BUS);
    auto b = find_owned(m_buses, *name, c, ZUVO_ERROR_INVALID_BUS, ZUVO_ERROR_NO_OWNER);
    if (!b)
        return b.refusal();
    // The joined index is cleared while the subscriber set still exists; erasing the bus destroys
    // that set.
    for (uint32_t member : b->subscribers)
        m_joined.remove(member, *name);
    m_buses.erase(*name);
    m_owned.remove(c, *name);
    return reply_ok();
}

reply bus_registry::subscribe(uint32_t c, const std::string *name, std::vector<message> &outbox)
{
    bus *b = name ? find_in(m_buses, *name) : nullptr;
    if (!b)
        return reply_error(ZUVO_ERROR_INVALID_BUS);
    // A repeated join stops here, before the index changes or the owner gets a notice.
    if (!b->subscribers.insert(c).second)
        return reply_error(ZUVO_ERROR_ALREADY_SUBSCRIBED);
    m_joined.add(c, *name);
    tell_owner(*b, ZUVO_REQUEST_SUBSCRIBE_TO_BUS, c, outbox);
    return reply_ok();
}

reply bus_registry::unsubscribe(uint32_t c, const std::string *name, std::vector<message> &outbox)
{
    bus *b = name ? find_in(m_buses, *name) : nullptr;
    if (!b)
        return reply_error(ZUVO_ERROR_INVALID_BUS);
    if (!b->subscribers.erase(c))
        return reply_error(ZUVO_ERROR_NOT_SUBSCRIBED);
    m_joined.remove(c, *name);
    tell_owner(*b, ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS, c, outbox);
    return reply_ok();
}

void bus_registry::forget_client(uint32_t c, std::vector<message> &outbox)
{
    // Owned buses go first. This also drops the client's own joins to them, so the second loop
    // sends no notice to the leaving client as owner.
    for (const std::string &name : m_owned.take(c)) {
        auto it = m_buses.find(name);
        if (it == m_buses.end())
            continue;
        for (uint32_t member : it->second.subscribers)
            m_joined.remove(member, name);
        m_buses.erase(it);
    }
    for (const std::string &name : m_joined.take(c)) {
        auto it = m_buses.find(name);
        if (it != m_buses.end() && it->second.subscribers.erase(c))
            tell_owner(it->second, ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS, c, outbox);
    }
}

const bus *bus_registry::find(const std::string &name) const { return find_in(m_buses, name); }

} // namespace sim
