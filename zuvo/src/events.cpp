// Server events: record updates and the application's callbacks.
#include "internal.hpp"

namespace zuvo::detail {
// Never defined: naming a value that a message of the table lacks does
// not compile.
void no_such_value_in_the_message();
} // namespace zuvo::detail

namespace {

using zuvo::protocol::message_entry;

// Where the value called name stands in the message's values.
consteval size_t at(const message_entry &entry, const char *name)
{
    size_t i = zuvo::protocol::index_of(entry.values, name);
    if (i == entry.values.count)
        zuvo::detail::no_such_value_in_the_message();
    return i;
}

// Reads a message's values in the order and types of its table entry, all
// or none. They stay on the stack: an event must not be lost for want of
// memory, least of all INIT, which the start-up waits for.
struct payload {
    static constexpr size_t k_max_values = 17;
    wirelet_value values[k_max_values] = {};
    bool read = false;
    payload(wirelet_connection *connection, const message_entry &entry)
    {
        if (entry.values.count > k_max_values)
            return;
        for (size_t i = 0; i < entry.values.count; ++i) {
            // The table's wire types are the bus's value types.
            if (wirelet_read_data(connection, &values[i]) != 0 ||
                values[i].type != static_cast<int>(entry.values[i].type))
                return;
        }
        read = true;
    }
    explicit operator bool() const { return read; }
    uint32_t u32(size_t i) const { return static_cast<uint32_t>(values[i].value.as_long); }
    int32_t s32(size_t i) const { return values[i].value.as_long; }
    uint8_t byte(size_t i) const { return values[i].value.as_byte; }
    uint16_t word(size_t i) const { return values[i].value.as_short; }
    // Two bytes of the event joined into one field, the first as high byte.
    uint16_t pair(size_t high, size_t low) const
    {
        return static_cast<uint16_t>(byte(high) << 8 | byte(low));
    }
};

static_assert(zuvo::protocol::k_init_event.values.count <= payload::k_max_values);

constexpr const message_entry &k_init = zuvo::protocol::k_init_event;

void store_init(zuvo_system *system, const payload &p)
{
    system->init_long_1 = p.s32(at(k_init, "init_long_1"));
    system->client_uid = p.u32(at(k_init, "client_uid"));
    system->init_long_3 = p.s32(at(k_init, "init_long_3"));
    system->init_long_4 = p.s32(at(k_init, "init_long_4"));
    system->init_byte_5 = p.byte(at(k_init, "init_byte_5"));
    system->init_word_6 = p.pair(at(k_init, "init_byte_6"), at(k_init, "init_byte_7"));
    system->init_long_8 = p.s32(at(k_init, "init_long_8"));
    system->init_word_9 = p.pair(at(k_init, "init_byte_9"), at(k_init, "init_byte_10"));
    system->init_long_11 = p.s32(at(k_init, "init_long_11"));
    system->init_word_12 = p.pair(at(k_init, "init_byte_12"), at(k_init, "init_byte_13"));
    system->init_long_14 = p.s32(at(k_init, "init_long_14"));
    system->init_word_15 = p.pair(at(k_init, "init_byte_15"), at(k_init, "init_byte_16"));
    system->init_long_17 = p.s32(at(k_init, "init_long_17"));
}

// Handles the code's payload. false when it cannot be read.
bool handle_event(zuvo_system *system, wirelet_connection *connection, uint32_t code)
{
    using namespace zuvo::protocol;
    switch (code) {
    case ZUVO_SR_INIT: {
        payload p(connection, k_init_event);
        if (!p)
            return false;
        store_init(system, p);
        return true;
    }
    case ZUVO_SR_NEW_RESOLUTION: {
        constexpr const message_entry &e = k_resolution_event;
        payload p(connection, e);
        if (!p)
            return false;
        system->resolution[0] = p.word(at(e, "resolution_1"));
        system->resolution[1] = p.word(at(e, "resolution_2"));
        system->resolution[2] = p.word(at(e, "width"));
        system->resolution[3] = p.word(at(e, "height"));
        return true;
    }
    case ZUVO_SR_NEW_CLIENT: {
        constexpr const message_entry &e = k_new_client_event;
        payload p(connection, e);
        if (!p)
            return false;
        if (system->new_client_callback != nullptr) {
            const auto *name = static_cast<const char *>(p.values[at(e, "name")].value.as_pointer);
            system->new_client_callback(system, p.u32(at(e, "client_uid")), name ? name : "",
                                        system->new_client_data);
        }
        return true;
    }
    case ZUVO_SR_DESTROYED_CLIENT: {
        constexpr const message_entry &e = k_destroyed_client_event;
        payload p(connection, e);
        if (!p)
            return false;
        if (system->destroyed_client_callback != nullptr)
            system->destroyed_client_callback(
                system, p.u32(at(e, "client_uid")), p.byte(at(e, "window")),
                p.byte(at(e, "was_foreground")) ? 1 : 0, system->destroyed_client_data);
        return true;
    }
    case ZUVO_SR_MOVED_TO_BG: system->in_foreground = 0; return true;
    case ZUVO_SR_MOVED_TO_FG: system->in_foreground = 1; return true;
    case ZUVO_SR_EXIT:
        if (system->exit_callback != nullptr)
            system->exit_callback(system, system->exit_data);
        system->queue->exit_requested = 1;
        wirelet_exit_loop(system->queue);
        return true;
    default: return true;
    }
}

// The public reader of widget events reads the table's values.
constexpr bool same_format(const char *a, const char *b)
{
    for (; *a != '\0' || *b != '\0'; ++a, ++b)
        if (*a != *b)
            return false;
    return true;
}
static_assert(same_format(ZUVO_WIDGET_EVENT_FORMAT,
                          zuvo::protocol::k_widget_event_callback_format.c_str()),
              "ZUVO_WIDGET_EVENT_FORMAT differs from the protocol's table");

} // namespace

extern "C" {

ZUVO_API int zuvo_main_callback(int port, int answer_port, wirelet_connection *connection,
                                void *user_data)
{
    (void)answer_port;
    auto *system = static_cast<zuvo_system *>(user_data);
    if (system == nullptr || connection == nullptr)
        return -1;
    wirelet_value value{};
    // The code is the first value; reading it here leaves the connection at the payload that
    // handle_event reads.
    if (wirelet_read_data(connection, &value) != 0 || value.type != WIRELET_TYPE_LONG)
        return -1;
    uint32_t code = static_cast<uint32_t>(value.value.as_long);
    if (!handle_event(system, connection, code))
        return -1;
    // Runs after handle_event, so it sees the updated record. The two client events are left out
    // even when their own callbacks are unset, as is anything arriving on port 0.
    if (system->event_callback != nullptr && code != ZUVO_SR_NEW_CLIENT &&
        code != ZUVO_SR_DESTROYED_CLIENT && port != 0)
        system->event_callback(system, code, system->event_data);
    return 0;
}

} // extern "C"
