// Server events: record updates and the application's callbacks.
#include "internal.hpp"

namespace {

// Reads a payload in its format (letters b, s, l, c as the bus's), all
// values or none. The values stay on the stack: an event must not be lost
// for want of memory, least of all INIT, which the start-up waits for.
struct payload {
    // The longest format here, INIT's, has 17 letters. A format with more would end the loop early
    // and leave read false, so raise this limit together with such a format.
    static constexpr size_t k_max_values = 17;
    wirelet_value values[k_max_values] = {};
    bool read = false;
    payload(wirelet_connection *connection, const char *format)
    {
        size_t i = 0;
        for (; format[i] != '\0' && i < k_max_values; ++i) {
            // Each read takes the next value from the connection, so a mismatch leaves the earlier
            // values consumed and read false.
            if (wirelet_read_data(connection, &values[i]) != 0 ||
                values[i].type != type_of(format[i]))
                return;
        }
        read = format[i] == '\0';
    }
    static int type_of(char letter)
    {
        switch (letter) {
        case 'b': return WIRELET_TYPE_BYTE;
        case 's': return WIRELET_TYPE_SHORT;
        case 'l': return WIRELET_TYPE_LONG;
        // Any letter but b, s and l counts as a string, so a mistyped letter makes the event fail
        // unless a string arrives.
        default: return WIRELET_TYPE_STRING;
        }
    }
    explicit operator bool() const { return read; }
    // The index is the position in the format and is not checked; the accessor must suit the
    // letter there.
    uint32_t u32(int i) const { return static_cast<uint32_t>(values[i].value.as_long); }
    int32_t s32(int i) const { return values[i].value.as_long; }
    uint8_t byte(int i) const { return values[i].value.as_byte; }
    uint16_t word(int i) const { return values[i].value.as_short; }
    // Two bytes of the event joined into one field, the first as high byte.
    uint16_t pair(int i) const { return static_cast<uint16_t>(byte(i) << 8 | byte(i + 1)); }
};

// Positions count from 0 while the field names count from 1. A pair takes two positions: pair(5)
// joins bytes 5 and 6, 0x12 and 0x34 giving 0x1234, and the next long is at 7.
void store_init(zuvo_system *system, const payload &p)
{
    system->init_long_1 = p.s32(0);
    system->client_uid = p.u32(1);
    system->init_long_3 = p.s32(2);
    system->init_long_4 = p.s32(3);
    system->init_byte_5 = p.byte(4);
    system->init_word_6 = p.pair(5);
    system->init_long_8 = p.s32(7);
    system->init_word_9 = p.pair(8);
    system->init_long_11 = p.s32(10);
    system->init_word_12 = p.pair(11);
    system->init_long_14 = p.s32(13);
    system->init_word_15 = p.pair(14);
    system->init_long_17 = p.s32(16);
}

// Handles the code's payload. false when it cannot be read.
bool handle_event(zuvo_system *system, wirelet_connection *connection, uint32_t code)
{
    switch (code) {
    case ZUVO_SR_INIT: {
        payload p(connection, "llllbbblbblbblbbl");
        // Checked before storing, so an incomplete INIT leaves the record as it was.
        if (!p)
            return false;
        store_init(system, p);
        return true;
    }
    case ZUVO_SR_NEW_RESOLUTION: {
        payload p(connection, "ssss");
        if (!p)
            return false;
        for (int i = 0; i < 4; ++i)
            system->resolution[i] = p.word(i);
        return true;
    }
    case ZUVO_SR_NEW_CLIENT: {
        payload p(connection, "lc");
        if (!p)
            return false;
        if (system->new_client_callback != nullptr) {
            const char *name = static_cast<const char *>(p.values[1].value.as_pointer);
            system->new_client_callback(system, p.u32(0), name ? name : "",
                                        system->new_client_data);
        }
        return true;
    }
    case ZUVO_SR_DESTROYED_CLIENT: {
        payload p(connection, "lbb");
        if (!p)
            return false;
        // The callback takes the third value before the second, and the second as a flag: bytes 5
        // and 9 arrive as 9, 1.
        if (system->destroyed_client_callback != nullptr)
            system->destroyed_client_callback(system, p.u32(0), p.byte(2), p.byte(1) ? 1 : 0,
                                              system->destroyed_client_data);
        return true;
    }
    case ZUVO_SR_MOVED_TO_BG: system->in_foreground = 0; return true;
    case ZUVO_SR_MOVED_TO_FG: system->in_foreground = 1; return true;
    case ZUVO_SR_EXIT:
        // The callback runs before the flag is set and the loop is told to end.
        if (system->exit_callback != nullptr)
            system->exit_callback(system, system->exit_data);
        system->queue->exit_requested = 1;
        wirelet_exit_loop(system->queue);
        return true;
    // Other codes succeed with their payload unread, so the general callback still hears of them.
    default: return true;
    }
}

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
