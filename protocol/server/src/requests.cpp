// Requests checked against the protocol's table.
#include "zuvo_server/protocol.hpp"

namespace zuvo::server {

namespace {

using protocol::wire;

// A long count, then per window four shorts and a byte; the count must say
// how many windows follow.
bool windows_well_formed(const protocol::request_entry &entry, const std::vector<value> &values)
{
    if (values.empty() || values[0].type != value_type::long_)
        return false;
    // In 64 bits: a count near 2^32 / 5 would otherwise wrap on a 32-bit
    // server and pass for one window.
    if (uint64_t{values.size()} != 1 + uint64_t{values[0].number} * entry.repeated.count)
        return false;
    return has_types(entry, values);
}

} // namespace

bool has_types(const protocol::request_entry &entry, const std::vector<value> &values)
{
    // Requests are bounded by the frame size; a longer list cannot match.
    wire types[256];
    // Guards the fixed array below: 256 values still fit, 257 are refused before anything is
    // written.
    if (values.size() > std::size(types))
        return false;
    // The cast relies on both enumerations giving the same number to the same type; a type added
    // to one needs its match in the other.
    for (size_t i = 0; i < values.size(); ++i)
        types[i] = static_cast<wire>(values[i].type);
    return protocol::carries(entry, types, values.size());
}

const char *request_name(uint32_t code)
{
    const protocol::request_entry *entry = protocol::find_request(code);
    return entry ? entry->function : nullptr;
}

uint32_t created_class(uint32_t code)
{
    const protocol::request_entry *entry = protocol::find_request(code);
    // An unknown code also gives 0, so the result alone does not tell it from a request that
    // creates nothing.
    return entry ? entry->creates : 0;
}

bool well_formed(uint32_t code, const std::vector<value> &values)
{
    const protocol::request_entry *entry = protocol::find_request(code);
    if (entry == nullptr)
        return false;
    // A repeated group has no fixed length, so the length is checked against the count before the
    // types are compared.
    if (entry->repeated.count != 0)
        return windows_well_formed(*entry, values);
    return has_types(*entry, values);
}

std::vector<value> init_event(const init_values &values)
{
    const protocol::fields &fields = protocol::k_init_event.values;
    // Ties the array to the protocol's table, so that the loop below cannot run past the end of
    // either.
    static_assert(std::tuple_size_v<init_values> == std::size(protocol::detail::k_init));
    std::vector<value> out{long_value(ZUVO_SR_INIT)};
    // Fields that are not longs go out as bytes and keep only the low eight bits: 0x1FF would
    // travel as 0xFF.
    for (size_t i = 0; i < values.size(); ++i)
        out.push_back(fields[i].type == protocol::wire::long_
                          ? long_value(values[i])
                          : byte_value(static_cast<uint8_t>(values[i])));
    return out;
}

init_values default_init(uint32_t client_uid)
{
    // The braces zero all the values, so everything but the client uid starts as 0.
    init_values values{};
    values[1] = client_uid;
    return values;
}

} // namespace zuvo::server
